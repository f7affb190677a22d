// SPDX-License-Identifier: LGPL-2.1-or-later
#include "environmentguard.h"
#include "operationtestutils.h"

#include "mkdiroperation.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace OperationTest;
using RivoUpdater::MkdirOperation;
using RivoUpdater::UpdateOperation;

// Checks the Mkdir operation on real directory trees, above all how much undo may delete. backup()
// has to run before perform, because it stores as "createddir" the topmost directory that is still
// missing, and undo removes from there downwards. "uninstall-only" makes undo take the argument
// instead, and "forceremoval" lets it delete files as well, though not the targets of links, nor
// the home directory or one above it. Several tests set these values by hand to try undo without a
// preceding perform.
class tst_MkdirOperation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void createdDir_data();
    void createdDir();
    void performAndUndo();
    void undoKeepsFiles();
    void forcedRemoval();
    void createdDirIsLink_data();
    void createdDirIsLink();
    void systemGeneratedFile();
    void uninstallOnly();
    void restoredUndo();
    void forcedRemovalSparesHome_data();
    void forcedRemovalSparesHome();
    void performFailure();
    void argumentCount();
};

void tst_MkdirOperation::createdDir_data()
{
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("created");

    // Only "a" exists, so for a/b/c the first missing directory is a/b; c below it needs no record
    // of its own.
    QTest::newRow("two missing") << QStringList {"a"} << "a/b/c"
                                 << "a/b";
    QTest::newRow("all missing") << QStringList() << "a/b"
                                 << "a";
    QTest::newRow("last missing") << QStringList {"a/b"} << "a/b/c"
                                  << "a/b/c";
    QTest::newRow("trailing slash") << QStringList {"a"} << "a/b/"
                                    << "a/b";
    // Backslashes count as separators, and the recorded path comes out with forward slashes.
    QTest::newRow("backslashes") << QStringList {"a"} << "a\\b\\c"
                                 << "a/b";
    // "f" is a regular file written by the test. As it is no directory, it is recorded as the
    // first missing one.
    QTest::newRow("a file in the way") << QStringList {"a"} << "f/b"
                                       << "f";
}

void tst_MkdirOperation::createdDir()
{
    QFETCH(QStringList, existing);
    QFETCH(QString, argument);
    QFETCH(QString, created);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const QString &path : qAsConst(existing))
        QVERIFY(QDir().mkpath(dir.filePath(path)));
    QVERIFY(writeFile(dir.filePath("f"), "file"));

    MkdirOperation op;
    QCOMPARE(op.name(), QString("Mkdir"));
    // The joining separator follows the style of the argument, so the backslash row has one right
    // after the temporary directory's path too.
    op.setArguments({dir.path() + (argument.contains('\\') ? "\\" : "/") + argument});
    op.backup();
    QCOMPARE(op.value("createddir").toString(), dir.filePath(created));
}

void tst_MkdirOperation::performAndUndo()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir().mkpath(dir.filePath("a")));
    const QString path = dir.filePath("a/b/c");

    MkdirOperation op;
    op.setArguments({path});
    op.backup();
    QCOMPARE(op.value("createddir").toString(), dir.filePath("a/b"));
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
    QVERIFY(QFileInfo(path).isDir());
    QVERIFY2(op.performOperation(), "an existing directory counts as made");

    // Undo removes c and b but stops at the recorded a/b, so "a", which was there before, stays.
    QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
    QCOMPARE(tree(dir.path()), QStringList {"a/"});

    // A directory that already existed as a whole is left alone.
    MkdirOperation existing;
    existing.setArguments({dir.filePath("a")});
    existing.backup();
    // With nothing missing, backup() records the root. Undo must read this as nothing to remove,
    // not as a place to start deleting.
    QCOMPARE(existing.value("createddir").toString(), QString("/"));
    QVERIFY(existing.performOperation());
    QVERIFY(existing.undoOperation());
    QCOMPARE(tree(dir.path()), QStringList {"a/"});
}

void tst_MkdirOperation::undoKeepsFiles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("app/bin");

    MkdirOperation op;
    op.setArguments({path});
    op.backup();
    QVERIFY(op.performOperation());
    QVERIFY(writeFile(dir.filePath("app/bin/tool"), "x"));
    // Perform did not make these, but they lie below the recorded "app". Being empty, they are
    // removed even though undo fails as a whole.
    QVERIFY(QDir().mkpath(dir.filePath("app/empty/deeper")));

    QVERIFY(!op.undoOperation());
    QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
    // The message names "app", the recorded top, and not app/bin, where the file actually lies.
    QCOMPARE(
        op.errorString(),
        QString("Cannot remove directory \"%1\": %2").arg(dir.filePath("app"), systemErrorText(ENOTEMPTY)));
    QCOMPARE(tree(dir.path()), (QStringList {"app/", "app/bin/", "app/bin/tool"}));
}

void tst_MkdirOperation::forcedRemoval()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(dir.filePath("outside/keep.txt"), "keep"));
    QVERIFY(QDir().mkpath(dir.filePath("outside/dir")));

    MkdirOperation op;
    op.setArguments({dir.filePath("app/sub")});
    op.setValue("forceremoval", true);
    op.backup();
    QVERIFY(op.performOperation());
    QVERIFY(writeFile(dir.filePath("app/sub/file"), "x"));
    // QDir leaves hidden entries out of a listing unless asked for them; one overlooked here would
    // keep "app" from being removed.
    QVERIFY(writeFile(dir.filePath("app/.hidden"), "x"));
    QVERIFY(QFile::link(dir.filePath("outside/keep.txt"), dir.filePath("app/sub/link")));
    QVERIFY(QFile::link(dir.filePath("outside/dir"), dir.filePath("app/dirlink")));
    // Existence checks that follow links report a dangling one as absent. Skipping it for that
    // reason would leave "app" non-empty.
    QVERIFY(QFile::link(dir.filePath("nowhere"), dir.filePath("app/dangling")));

    QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
    // Links go as links: their targets stay.
    QCOMPARE(tree(dir.path()), (QStringList {"outside/", "outside/dir/", "outside/keep.txt"}));
    QCOMPARE(readFile(dir.filePath("outside/keep.txt")), QByteArray("keep"));
}

// The slash matters because a path ending in one is resolved to the link's target by POSIX
// systems, so a plain check for a link would miss it.
void tst_MkdirOperation::createdDirIsLink_data()
{
    QTest::addColumn<bool>("force");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("forced") << true << "";
    QTest::newRow("forced, trailing slash") << true << "/";
    QTest::newRow("plain") << false << "";
    QTest::newRow("plain, trailing slash") << false << "/";
}

void tst_MkdirOperation::createdDirIsLink()
{
    // The directory was replaced by a link since: undo never reaches through it.
    QFETCH(bool, force);
    QFETCH(QString, suffix);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(dir.filePath("elsewhere/data.txt"), "data"));
    // Even an unforced undo removes empty directories, so this one would vanish if undo went
    // through the link.
    QVERIFY(QDir().mkpath(dir.filePath("elsewhere/empty")));
    QVERIFY(QDir().mkpath(dir.filePath("app")));
    QVERIFY(QFile::link(dir.filePath("elsewhere"), dir.filePath("app/data")));

    MkdirOperation op;
    op.setArguments({dir.filePath("app/data") + suffix});
    // Set by hand, as neither backup() nor perform runs here.
    op.setValue("createddir", QString(dir.filePath("app/data") + suffix));
    op.setValue("forceremoval", force);
    // The flag doubles as the expected result: a forced undo succeeds by removing the link, a
    // plain one fails.
    QCOMPARE(op.undoOperation(), force);
    QCOMPARE(tree(dir.filePath("elsewhere")), (QStringList {"data.txt", "empty/"}));
    // Forced, the link goes as a link; otherwise it stays.
    QCOMPARE(QFileInfo(dir.filePath("app/data")).isSymLink(), !force);
    if (!force) {
        QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
        QVERIFY2(op.errorString().startsWith("Cannot remove directory \"" + dir.filePath("app/data") + suffix
                                             + "\": "),
                 qPrintable(op.errorString()));
    }
}

void tst_MkdirOperation::systemGeneratedFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    MkdirOperation op;
    op.setArguments({dir.filePath("app")});
    op.backup();
    QVERIFY(op.performOperation());
    // macOS puts this file into folders on its own. Undo must not count it as content, so it
    // succeeds here without "forceremoval".
    QVERIFY(writeFile(dir.filePath("app/.DS_Store"), "x"));
    QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
    QVERIFY(tree(dir.path()).isEmpty());
}

void tst_MkdirOperation::uninstallOnly()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    MkdirOperation op;
    op.setArguments({dir.filePath("a/b/c")});
    op.backup();
    QCOMPARE(op.value("createddir").toString(), dir.filePath("a"));
    QVERIFY(op.performOperation());
    op.setValue("uninstall-only", true);
    op.setValue("forceremoval", true);
    QVERIFY(writeFile(dir.filePath("a/b/c/f"), "x"));

    QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
    // Undo went by the argument a/b/c and not by the recorded "a", so the parents stay although
    // perform made them. The file in c went because of "forceremoval".
    QCOMPARE(tree(dir.path()), (QStringList {"a/", "a/b/"}));
}

void tst_MkdirOperation::restoredUndo()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    MkdirOperation op;
    op.setArguments({dir.filePath("a/b")});
    op.setValue("forceremoval", true);
    op.backup();
    QVERIFY(op.performOperation());
    QVERIFY(writeFile(dir.filePath("a/b/f"), "x"));

    // The restored object never ran backup(), so its undo depends on both values having been
    // stored: without "createddir" it has no starting point, without "forceremoval" the file would
    // stop it.
    const std::unique_ptr<MkdirOperation> again = restored<MkdirOperation>(op);
    QVERIFY(again);
    QCOMPARE(again->value("createddir"), QVariant(dir.filePath("a")));
    QCOMPARE(again->value("forceremoval"), QVariant(true));
    QVERIFY2(again->undoOperation(), qPrintable(again->errorString()));
    QVERIFY(tree(dir.path()).isEmpty());
}

void tst_MkdirOperation::forcedRemovalSparesHome_data()
{
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("createdDir");
    QTest::addColumn<bool>("uninstallOnly");
    QTest::newRow("home itself") << "users/me"
                                 << "users/me" << false;
    QTest::newRow("home with a trailing slash") << "users/me"
                                                << "users/me/" << false;
    // Home is not named here, but deleting "users" would take users/me along.
    QTest::newRow("above home") << "users/me"
                                << "users" << false;
    // The link leads to home, so undo must refuse; a link to another directory is simply removed,
    // as createdDirIsLink() shows.
    QTest::newRow("home through a link") << "users/me"
                                         << "link" << false;
    // With the last column true, undo goes by the argument, so that path needs the same check as
    // "createddir".
    QTest::newRow("home as the argument") << "users/me"
                                          << "users/me" << true;
}

void tst_MkdirOperation::forcedRemovalSparesHome()
{
    QFETCH(QString, home);
    QFETCH(QString, createdDir);
    QFETCH(bool, uninstallOnly);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(dir.filePath(home + "/document.txt"), "precious"));
    QVERIFY(QFile::link(dir.filePath(home), dir.filePath("link")));
    // On Unix Qt takes the home directory from HOME, so users/me in the temporary directory plays
    // that part and the real one is not involved.
    const EnvironmentGuard guard("HOME", QFile::encodeName(dir.filePath(home)));

    MkdirOperation op;
    // Where "uninstall-only" is false, the argument lies inside home and could be removed. The
    // refusal must therefore come from looking at "createddir".
    op.setArguments({uninstallOnly ? dir.filePath(createdDir) : dir.filePath("users/me/app")});
    op.setValue("createddir", dir.filePath(createdDir));
    op.setValue("forceremoval", true);
    op.setValue("uninstall-only", uninstallOnly);
    QVERIFY(!op.undoOperation());
    QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
    QVERIFY2(op.errorString().startsWith("Cannot remove directory"), qPrintable(op.errorString()));
    QCOMPARE(readFile(dir.filePath(home + "/document.txt")), QByteArray("precious"));

    // A directory inside home is removed as usual.
    op.setValue("createddir", dir.filePath(home + "/app"));
    // The last row had set this; undo would otherwise still go by the argument, which is home
    // itself.
    op.setValue("uninstall-only", false);
    QVERIFY(writeFile(dir.filePath(home + "/app/f"), "x"));
    QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
    QVERIFY(!QFileInfo::exists(dir.filePath(home + "/app")));
    QCOMPARE(readFile(dir.filePath(home + "/document.txt")), QByteArray("precious"));
}

void tst_MkdirOperation::performFailure()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(dir.filePath("f"), "x"));
    MkdirOperation op;
    op.setArguments({dir.filePath("f/sub")});
    // As in the row "a file in the way" above, this records "f", a regular file, as the directory
    // to be created.
    op.backup();
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
    QCOMPARE(op.errorString(),
             QString("Cannot create directory \"%1\": Unknown error.").arg(dir.filePath("f/sub")));
    // The file in the way was never a directory that perform made.
    QVERIFY(op.undoOperation());
    QCOMPARE(readFile(dir.filePath("f")), QByteArray("x"));
}

void tst_MkdirOperation::argumentCount()
{
    MkdirOperation op;
    // Without an argument there is no path to examine, so nothing is recorded, and the undo below
    // succeeds with nothing to do.
    op.backup();
    QVERIFY(!op.hasValue("createddir"));
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), int(UpdateOperation::InvalidArguments));
    QVERIFY(op.undoOperation());
}

QTEST_GUILESS_MAIN(tst_MkdirOperation)
#include "tst_mkdiroperation.moc"
