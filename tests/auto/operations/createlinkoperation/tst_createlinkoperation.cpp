// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filetestutils.h"

#include "createlinkoperation.h"
#include "symboliclink.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using FileTest::writeFile;
using Ovrin::CreateLinkOperation;
using RivoUpdater::UpdateOperation;


// Drives CreateLinkOperation through perform and undo on real symbolic links, and queries the Link
// class directly. Rows from a _data() function feed the test of the same name, and init() gives
// each run an empty temporary directory. A test passes {link, target} to setArguments(), performs,
// undoes, and then looks at the disk as well as at the return value. The rule running through the
// cases is that undo takes away a link the operation made itself and leaves whatever else occupies
// the path.
class tst_CreateLinkOperation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void createAndUndo_data();
    void createAndUndo();
    void occupiedPath_data();
    void occupiedPath();
    void undoLeavesOthers_data();
    void undoLeavesOthers();
    void restoredOperationUndoes();
    void linkQueries();
    void argumentCount();

private:
    // Replaced by init() before each test function and data row; destroying the old QTemporaryDir
    // deletes its tree, so no row sees files of another.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_CreateLinkOperation::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

void tst_CreateLinkOperation::createAndUndo_data()
{
    // Rows are built before init() makes the directory for them, so absolute targets carry the
    // marker @DIR@, which the test replaces.
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("resolves");

    QTest::newRow("absolute target") << "bin/tool"
                                     << "@DIR@/real/tool" << true;
    // Taken against the current directory (the temporary one), not the link's.
    QTest::newRow("relative target is made absolute") << "bin/tool"
                                                      << "real/tool" << true;
    // Resolves from the temporary directory because both bin and real exist there; taken from the
    // link's own directory it would need bin/bin.
    QTest::newRow("relative target with dots") << "bin/tool"
                                               << "bin/../real/./tool" << true;
    QTest::newRow("missing parents are created") << "a/b/c/tool"
                                                 << "@DIR@/real/tool" << true;
    // Nothing creates "nowhere", so the link must be made although its target is absent.
    QTest::newRow("dangling target") << "bin/tool"
                                     << "@DIR@/nowhere" << false;
}

void tst_CreateLinkOperation::createAndUndo()
{
    QFETCH(QString, link);
    QFETCH(QString, target);
    QFETCH(bool, resolves);

    QDir dir(m_dir->path());
    QVERIFY(dir.mkpath("real"));
    // Only bin is made beforehand; the a/b/c row relies on the operation to create its parents.
    QVERIFY(dir.mkpath("bin"));
    QVERIFY(writeFile(dir.filePath("real/tool"), "binary"));
    link = dir.filePath(link);
    target.replace("@DIR@", m_dir->path());

    const QString current = QDir::currentPath();
    // The working directory belongs to the whole process and decides what a relative target means
    // while the operation runs.
    QVERIFY(QDir::setCurrent(m_dir->path()));
    CreateLinkOperation op;
    op.setArguments({link, target});
    op.backup();
    // Kept in a variable and verified after the old directory is restored: a failing QVERIFY
    // returns at once and would leave the process in the temporary directory.
    const bool performed = op.performOperation();
    // Must be computed before the working directory changes back, or "real/tool" would resolve
    // somewhere else.
    const QString expectedTarget = QFileInfo(target).absoluteFilePath();
    QVERIFY(QDir::setCurrent(current));
    QVERIFY2(performed, qPrintable(op.errorString()));
    QVERIFY(QFileInfo(link).isSymLink());
    QVERIFY(QDir::isAbsolutePath(FileTest::linkTarget(link)));
    QCOMPARE(FileTest::linkTarget(link), expectedTarget);
    // QFileInfo::exists() follows the link, so this asks about the target, while isSymLink() above
    // asks about the link.
    QCOMPARE(QFileInfo::exists(link), resolves);
    if (resolves) {
        QFile file(link);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("binary"));
    }

    QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
    // Both checks are needed: a dangling link left behind gives exists() == false and shows up
    // only through isSymLink().
    QVERIFY(!QFileInfo(link).isSymLink());
    QVERIFY(!QFileInfo::exists(link));
    // Created directories stay; the target is never touched.
    QVERIFY(QFileInfo(QFileInfo(link).absolutePath()).isDir());
    QVERIFY(QFileInfo::exists(dir.filePath("real/tool")));
}

void tst_CreateLinkOperation::occupiedPath_data()
{
    QTest::addColumn<QString>("occupant");
    QTest::addColumn<bool>("succeeds");

    QTest::newRow("a link: kept, and kept by undo") << "link" << true;
    QTest::newRow("a file") << "file" << false;
    QTest::newRow("a directory") << "directory" << false;
}

void tst_CreateLinkOperation::occupiedPath()
{
    QFETCH(QString, occupant);
    QFETCH(bool, succeeds);

    const QString link = m_dir->filePath("tool");
    const QString target = m_dir->filePath("new-target");
    // "old-target" does not exist, so the occupying link is dangling and still has to count as
    // present.
    if (occupant == "link")
        QVERIFY(QFile::link("old-target", link));
    else if (occupant == "file")
        QVERIFY(writeFile(link, "data"));
    else
        QVERIFY(QDir().mkdir(link));

    CreateLinkOperation op;
    op.setArguments({link, target});
    // Expected in the link row as well: the attempt fails there too, yet performOperation()
    // reports success because a link is already in place.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Cannot create a symlink from .* to .* : -1$"));
    QCOMPARE(op.performOperation(), succeeds);
    if (!succeeds) {
        QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
        QCOMPARE(op.errorString(),
                 QString("Cannot create link from \"%1\" to \"%2\".")
                     .arg(QDir::toNativeSeparators(link), QDir::toNativeSeparators(target)));
    }

    // Undo succeeds even after a failed perform, and must not touch an occupant it did not create.
    QVERIFY(op.undoOperation());
    // The old target proves the link was not replaced by one to new-target; the file still has the
    // 4 bytes of "data".
    if (occupant == "link")
        QCOMPARE(FileTest::linkTarget(link), QString("old-target"));
    else if (occupant == "file")
        QCOMPARE(QFileInfo(link).size(), 4);
    else
        QVERIFY(QFileInfo(link).isDir());
}

void tst_CreateLinkOperation::undoLeavesOthers_data()
{
    QTest::addColumn<QString>("afterwards");
    QTest::newRow("link already removed") << "nothing";
    QTest::newRow("a file stands there now") << "file";
}

void tst_CreateLinkOperation::undoLeavesOthers()
{
    QFETCH(QString, afterwards);
    const QString link = m_dir->filePath("tool");

    CreateLinkOperation op;
    op.setArguments({link, m_dir->filePath("target")});
    QVERIFY(op.performOperation());
    // Takes the link away behind the operation's back, so undo meets a path that changed since
    // perform.
    QVERIFY(QFile::remove(link));
    if (afterwards == "file")
        QVERIFY(writeFile(link, "user data"));

    QVERIFY(op.undoOperation());
    // Undo must neither delete the user's file nor bring anything back in the empty case.
    QCOMPARE(QFileInfo::exists(link), afterwards == "file");
}

void tst_CreateLinkOperation::restoredOperationUndoes()
{
    const QString created = m_dir->filePath("created");
    const QString existing = m_dir->filePath("existing");
    QVERIFY(QFile::link("elsewhere", existing));

    QStringList stored;
    for (const QString &link : {created, existing}) {
        CreateLinkOperation op;
        op.setArguments({link, QStringLiteral("target")});
        // This path already holds a link, so performing warns but succeeds without creating one.
        if (link == existing)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Cannot create a symlink"));
        QVERIFY(op.performOperation());
        stored.append(op.toXml().toString());
    }

    // A fresh object knows just the XML, so the difference between a created and a found link has
    // to be stored there.
    for (const QString &xml : qAsConst(stored)) {
        CreateLinkOperation restored;
        QVERIFY(restored.fromXml(xml));
        QVERIFY(restored.undoOperation());
    }
    QVERIFY(!QFileInfo(created).isSymLink());
    QCOMPARE(FileTest::linkTarget(existing), QString("elsewhere"));
}

void tst_CreateLinkOperation::linkQueries()
{
    QDir dir(m_dir->path());
    QVERIFY(writeFile(dir.filePath("file"), QByteArray()));
    QVERIFY(QFile::link(dir.filePath("file"), dir.filePath("good")));
    QVERIFY(QFile::link(dir.filePath("gone"), dir.filePath("dangling")));

    const Link good(dir.filePath("good"));
    QVERIFY(good.exists());
    QVERIFY(good.targetExists());
    QVERIFY(good.isValid());
    QCOMPARE(good.targetPath(), dir.filePath("file"));

    // exists() is about the link itself; isValid() also needs the target.
    Link dangling(dir.filePath("dangling"));
    QVERIFY(dangling.exists());
    QVERIFY(!dangling.targetExists());
    QVERIFY(!dangling.isValid());
    QVERIFY(dangling.remove());
    QVERIFY(!QFileInfo(dir.filePath("dangling")).isSymLink());

    // A regular file is not a link: exists() is false although the path is taken, and remove()
    // refuses and leaves the file.
    Link file(dir.filePath("file"));
    QVERIFY(!file.exists());
    QVERIFY(file.targetPath().isEmpty());
    QVERIFY(!file.remove());
    QVERIFY(QFileInfo::exists(dir.filePath("file")));

    // Parent directories that cannot be made: no link, and a warning.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Cannot create the needed directories"));
    // "file" is a regular file, so no directory "file/sub" can be made below it.
    QVERIFY(!Link::create(dir.filePath("file/sub/link"), dir.filePath("file")).exists());
}

void tst_CreateLinkOperation::argumentCount()
{
    CreateLinkOperation op;
    op.setArguments({m_dir->filePath("link")});
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), int(UpdateOperation::InvalidArguments));
    QCOMPARE(op.errorString(),
             QString("Invalid arguments in CreateLink: 1 arguments given, exactly 2 arguments expected."));
    // Nothing was created, so undo has nothing to do and reports success, even for an operation
    // without arguments.
    QVERIFY(op.undoOperation());

    CreateLinkOperation empty;
    QVERIFY(empty.undoOperation());
}

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(tst_CreateLinkOperation)

#include "tst_createlinkoperation.moc"
