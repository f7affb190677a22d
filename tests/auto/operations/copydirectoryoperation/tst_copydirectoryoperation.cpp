// SPDX-License-Identifier: LGPL-2.1-or-later
#include "operationtestutils.h"

#include "copydirectoryoperation.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace OperationTest;
using Ovrin::CopyDirectoryOperation;
using RivoUpdater::UpdateOperation;

namespace {

// Copies small directory trees, undoes the copies and checks the disk, the value "files" and the
// outputTextChanged() signal against each other. Most tests build a source with makeSource(), copy
// s/data to a place below t and list the result with tree(), where directories end in a slash. The
// value "files" connects the two halves: performOperation() records the files and links it made,
// newest first, and undoOperation() removes them in that order and empties the list once all are
// gone. Directories are not recorded, which decides what undo leaves behind. texts() turns the
// signals caught by a spy into a list for comparison.
QStringList texts(const QSignalSpy &spy)
{
    QStringList result;
    for (const QList<QVariant> &arguments : spy)
        result << arguments.at(0).toString();
    return result;
}

// A small source tree below root/s/data: files, a hidden file and an empty directory.
bool makeSource(const QString &root)
{
    // Nothing creates s/data beforehand, so writeFile() has to make missing parent directories.
    // The chain stops at the first failure and returns false. The hidden file catches a listing
    // that leaves such files out.
    return writeFile(root + "/s/data/top.txt", "top") && writeFile(root + "/s/data/a/b.txt", "b")
        && writeFile(root + "/s/data/a/.hidden", "h") && QDir().mkpath(root + "/s/data/empty");
}

} // namespace

// Holds no data: each test that touches the disk makes its own temporary directory, so the tests
// do not depend on their order.
class tst_CopyDirectoryOperation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void interface();
    void layout_data();
    void layout();
    void fromResources();
    void links();
    void specialFilesAreSkipped();
    void overwrite();
    void failureMidCopy_data();
    void failureMidCopy();
    void invalidArguments_data();
    void invalidArguments();
    void undoRetry();
    void restoredUndo();
};

void tst_CopyDirectoryOperation::interface()
{
    CopyDirectoryOperation op;
    QCOMPARE(op.name(), QString("CopyDirectory"));
    QObject *object = &op;
    // qobject_cast to an interface works only if the class declares it with Q_INTERFACES, and
    // returns null otherwise. The static_cast gives the expected pointer, since the two base parts
    // of the object can have different addresses.
    QCOMPARE(qobject_cast<UpdateOperation *>(object), static_cast<UpdateOperation *>(&op));
    // The way back: code that holds only an UpdateOperation pointer can reach the QObject, and so
    // the signal, through dynamic_cast.
    QCOMPARE(dynamic_cast<QObject *>(static_cast<UpdateOperation *>(&op)), object);
    QVERIFY(op.metaObject()->indexOfSignal("outputTextChanged(QString)") >= 0);
    QCOMPARE(op.parent(), nullptr);
}

void tst_CopyDirectoryOperation::layout_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("copy");

    QTest::newRow("same last names") << "s/data"
                                     << "t/data"
                                     << "t/data";
    // With a slash at the end of both paths the contents go straight into t/inst, with no "data"
    // level between.
    QTest::newRow("both end with a slash") << "s/data/"
                                           << "t/inst/"
                                           << "t/inst";
    // The copy does not go into t/other. It lands beside it, in t/data, under the name of the
    // source.
    QTest::newRow("different last names") << "s/data"
                                          << "t/other"
                                          << "t/data";
}

void tst_CopyDirectoryOperation::layout()
{
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(QString, copy);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(makeSource(dir.path()));
    // All three directories exist for every row, so the outcome depends on how the paths are
    // written and not on which directory happens to be there.
    QVERIFY(QDir().mkpath(dir.filePath("t/data")));
    QVERIFY(QDir().mkpath(dir.filePath("t/inst")));
    QVERIFY(QDir().mkpath(dir.filePath("t/other")));

    CopyDirectoryOperation op;
    op.setArguments({dir.filePath(source), dir.filePath(target)});
    QSignalSpy spy(&op, &CopyDirectoryOperation::outputTextChanged);
    QVERIFY(spy.isValid());
    op.backup();
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));

    const QString root = dir.filePath(copy);
    QCOMPARE(tree(root), (QStringList {"a/", "a/.hidden", "a/b.txt", "empty/", "top.txt"}));
    QCOMPARE(readFile(root + "/a/b.txt"), QByteArray("b"));
    QCOMPARE(readFile(root + "/top.txt"), QByteArray("top"));

    // Newest first, and each one announced as it was made.
    const QStringList files = op.value("files").toStringList();
    // Three files, although the directories a and empty were created too: directories are copied
    // but not listed.
    QCOMPARE(files.size(), 3);
    QStringList announced = texts(spy);
    std::reverse(announced.begin(), announced.end());
    QCOMPARE(files, announced);
    // The order in which a directory is walked is not promised, so the names are compared sorted.
    // The order itself is checked only against the signals.
    QStringList sorted = files;
    sorted.sort();
    QCOMPARE(sorted, (QStringList {root + "/a/.hidden", root + "/a/b.txt", root + "/top.txt"}));

    spy.clear();
    QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
    // The list was read before the undo. Undo works from its front, so what was made last goes
    // first.
    QCOMPARE(texts(spy), files);
    QCOMPARE(op.value("files").toStringList(), QStringList());
    // Empty directories of the source stay, as does one that held only directories.
    QCOMPARE(tree(root), (QStringList {"empty/"}));
    // The list is empty by now, so a second undo has nothing to do and succeeds.
    QVERIFY(op.undoOperation());
    // The source must come through both copy and undo unchanged.
    QCOMPARE(
        tree(dir.filePath("s")),
        (QStringList {"data/", "data/a/", "data/a/.hidden", "data/a/b.txt", "data/empty/", "data/top.txt"}));
}

void tst_CopyDirectoryOperation::fromResources()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir().mkpath(dir.filePath("repository")));

    // Both ending with "/": the contents land in the target itself.
    CopyDirectoryOperation op;
    // A path starting with ":/" lies in the Qt resources compiled into the program, so the source
    // is not on the disk at all.
    op.setArguments({":/metadata/", dir.filePath("repository/")});
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
    QCOMPARE(tree(dir.filePath("repository")), (QStringList {"Updates.xml", "sub/", "sub/script.qs"}));
    QCOMPARE(readFile(dir.filePath("repository/sub/script.qs")), QByteArray("script\n"));
    // Updates.xml and sub/script.qs; the directory sub is not counted.
    QCOMPARE(op.value("files").toStringList().size(), 2);
}

void tst_CopyDirectoryOperation::links()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(makeSource(dir.path()));
    QVERIFY(writeFile(dir.filePath("s/sibling.txt"), "sibling"));
    QVERIFY(writeFile(dir.filePath("sx/elsewhere.txt"), "x"));
    // The copy lies one level deeper than the source, so that a wrong relative target shows.
    QVERIFY(QDir().mkpath(dir.filePath("t/deep/data")));
    const QString s = dir.filePath("s/data");
    // The stored target is relative, so it resolves from s/data, where the link lies.
    QVERIFY(QFile::link("a/b.txt", s + "/relative"));
    QVERIFY(QFile::link(s + "/a", s + "/dirlink"));
    QVERIFY(QFile::link(dir.filePath("s/sibling.txt"), s + "/sibling"));
    // "sx" begins with the same letter as "s". Comparing paths as plain prefixes, without the
    // separator, would take this target for one below s and redirect it.
    QVERIFY(QFile::link(dir.filePath("sx/elsewhere.txt"), s + "/prefix"));
    // The target does not exist, so a copy that tests the link by following it would miss the
    // entry.
    QVERIFY(QFile::link("/nonexistent/target", s + "/dangling"));

    CopyDirectoryOperation op;
    op.setArguments({s, dir.filePath("t/deep/data")});
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));

    const QString t = dir.filePath("t/deep/data");
    // Links below the source's directory point into the copy, others keep their target.
    QCOMPARE(QFileInfo(t + "/relative").symLinkTarget(), t + "/a/b.txt");
    // symLinkTarget() returns an absolute path, so these checks show where a link leads, not
    // whether its stored text is relative.
    QCOMPARE(QFileInfo(t + "/dirlink").symLinkTarget(), t + "/a");
    // s/sibling.txt is outside s/data but below s, the directory that holds the source. That part
    // is swapped for t/deep, so the new link names t/deep/sibling.txt, which was never copied.
    QCOMPARE(QFileInfo(t + "/sibling").symLinkTarget(), dir.filePath("t/deep/sibling.txt"));
    QCOMPARE(QFileInfo(t + "/prefix").symLinkTarget(), dir.filePath("sx/elsewhere.txt"));
    QCOMPARE(QFileInfo(t + "/dangling").symLinkTarget(), QString("/nonexistent/target"));
    QVERIFY(QFileInfo(t + "/dirlink").isSymLink());
    // Three files from makeSource() plus five links. The link to a directory is one entry and is
    // not walked into.
    QCOMPARE(op.value("files").toStringList().size(), 8);

    QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
    QCOMPARE(tree(t), (QStringList {"empty/"}));
    // Removing the links must not reach through them to the files of the source.
    QCOMPARE(readFile(dir.filePath("s/sibling.txt")), QByteArray("sibling"));
    QCOMPARE(readFile(s + "/a/b.txt"), QByteArray("b"));
}

void tst_CopyDirectoryOperation::specialFilesAreSkipped()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(dir.filePath("s/data/f"), "f"));
    // Opening a pipe for reading blocks until a writer appears, so a copy that treated it as an
    // ordinary file would hang.
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("s/data/pipe")).constData(), 0600), 0);
    QVERIFY(QDir().mkpath(dir.filePath("t/data")));

    CopyDirectoryOperation op;
    op.setArguments({dir.filePath("s/data"), dir.filePath("t/data")});
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
    QCOMPARE(tree(dir.filePath("t/data")), QStringList {"f"});
    // The skipped pipe is no error, and it is not listed either, so undo will not look for a copy
    // of it.
    QCOMPARE(op.value("files").toStringList(), QStringList {dir.filePath("t/data/f")});
}

void tst_CopyDirectoryOperation::overwrite()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(makeSource(dir.path()));
    QVERIFY(writeFile(dir.filePath("t/data/a/b.txt"), "old"));

    CopyDirectoryOperation op;
    op.setArguments({dir.filePath("s/data"), dir.filePath("t/data")});
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
    QVERIFY2(
        op.errorString().startsWith(QString("Cannot copy file \"%1\" to \"%2\": ")
                                        .arg(dir.filePath("s/data/a/b.txt"), dir.filePath("t/data/a/b.txt"))),
        qPrintable(op.errorString()));
    QCOMPARE(readFile(dir.filePath("t/data/a/b.txt")), QByteArray("old"));
    // Undo deletes what the list names. If this path were in it, undo would remove a file that the
    // operation never made.
    QVERIFY(!op.value("files").toStringList().contains(dir.filePath("t/data/a/b.txt")));

    // The same object runs again, so files copied by the failed attempt are now in the way as well
    // and have to be replaced too.
    op.setArguments({dir.filePath("s/data"), dir.filePath("t/data"), "forceOverwrite"});
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
    QCOMPARE(readFile(dir.filePath("t/data/a/b.txt")), QByteArray("b"));
    // Each file is listed once, even if the first attempt had already recorded some of them.
    QCOMPARE(op.value("files").toStringList().size(), 3);

    // A directory where the source has a file is not moved off for it.
    QVERIFY(QFile::remove(dir.filePath("t/data/top.txt")));
    // Creating "inside" makes top.txt a directory that is not empty. forceOverwrite replaces
    // files, but it must not clear away a directory with its contents.
    QVERIFY(writeFile(dir.filePath("t/data/top.txt/inside"), "kept"));
    QVERIFY(!op.performOperation());
    QCOMPARE(op.errorString(), QString("Failed to overwrite \"%1\".").arg(dir.filePath("t/data/top.txt")));
    QCOMPARE(readFile(dir.filePath("t/data/top.txt/inside")), QByteArray("kept"));
}

void tst_CopyDirectoryOperation::failureMidCopy_data()
{
    QTest::addColumn<QString>("blocker");
    QTest::addColumn<QString>("message");
    // The blocker is the name of a source entry whose place in the target is taken by a file: here
    // the empty directory, in the next row the link that the test adds.
    QTest::newRow("directory") << "empty"
                               << "Cannot create directory \"%1\".";
    QTest::newRow("link") << "zlink"
                          << "Cannot create symbolic link \"%1\" to \"%2\": ";
}

void tst_CopyDirectoryOperation::failureMidCopy()
{
    QFETCH(QString, blocker);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(makeSource(dir.path()));
    QVERIFY(QFile::link(dir.filePath("s/data/top.txt"), dir.filePath("s/data/zlink")));
    // A file stands where the copy needs its entry.
    QVERIFY(writeFile(dir.filePath("t/data/") + blocker, "in the way"));

    CopyDirectoryOperation op;
    op.setArguments({dir.filePath("s/data"), dir.filePath("t/data")});
    QVERIFY(!op.performOperation());
    // Code 128: the engine keeps the operation and undoes what was made before.
    QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
    // The message names the link's target as changed for the copy, t/data/top.txt, and not the
    // s/data/top.txt that the source link holds.
    QVERIFY2(op.errorString().startsWith(
                 QString(message).arg(dir.filePath("t/data/") + blocker, dir.filePath("t/data/top.txt"))),
             qPrintable(op.errorString()));
    const QStringList files = op.value("files").toStringList();
    // How much was copied before the failure depends on the walking order, so each listed path is
    // checked instead of a set list. isSymLink() comes first because isFile() follows a link and
    // is false if its target is missing.
    for (const QString &path : files)
        QVERIFY2(QFileInfo(path).isSymLink() || QFileInfo(path).isFile(), qPrintable(path));
    // The failed entry must not be listed, or the undo below would delete the file that was in the
    // way.
    QVERIFY(!files.contains(dir.filePath("t/data/") + blocker));

    QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
    QCOMPARE(readFile(dir.filePath("t/data/") + blocker), QByteArray("in the way"));
    for (const QString &path : files)
        QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
}

void tst_CopyDirectoryOperation::invalidArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("one argument")
        << QStringList {"s/data"}
        << "Invalid arguments in CopyDirectory: 1 arguments given, 2 or 3 arguments "
           "expected in the form: <source> <target> [\"forceOverwrite\"].";
    // The third argument is compared with its letter case; another spelling is an error and is not
    // ignored.
    QTest::newRow("letter case") << QStringList {"s/data", "t", "forceoverwrite"}
                                 << "Invalid argument in CopyDirectory: Third argument needs to be "
                                    "forceOverwrite, if specified.";
    // The message names the part of the path before the last slash, so s/none is reported as s.
    QTest::newRow("missing source") << QStringList {"s/none", "t"}
                                    << "Invalid argument in CopyDirectory: Directory \"@/s\" is invalid.";
    QTest::newRow("file as target") << QStringList {"s/data", "t/file"}
                                    << "Invalid argument in CopyDirectory: Directory \"@/t\" is invalid.";
}

void tst_CopyDirectoryOperation::invalidArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(makeSource(dir.path()));
    QVERIFY(writeFile(dir.filePath("t/file"), "x"));

    QStringList args;
    // Arguments with a slash, and the bare "t", are paths and are placed below the temporary
    // directory. Others, such as "forceoverwrite", are passed as they are.
    for (const QString &argument : qAsConst(arguments))
        args << (argument.contains('/') || argument == "t" ? dir.filePath(argument) : argument);
    CopyDirectoryOperation op;
    op.setArguments(args);
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), int(UpdateOperation::InvalidArguments));
    // "@" stands for the temporary directory, whose name is known only at run time.
    QCOMPARE(op.errorString(), QString(message).replace("@", dir.path()));
    // The arguments are checked before anything is copied, so the target still holds just the file
    // made above.
    QCOMPARE(tree(dir.filePath("t")), QStringList {"file"});
}

void tst_CopyDirectoryOperation::undoRetry()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(makeSource(dir.path()));
    QVERIFY(QDir().mkpath(dir.filePath("t/data")));

    CopyDirectoryOperation op;
    op.setArguments({dir.filePath("s/data"), dir.filePath("t/data")});
    QVERIFY(op.performOperation());
    const QStringList files = op.value("files").toStringList();
    {
        // The lock exists only inside this block, so the second undo runs without it. While it
        // holds, the two files in a cannot be removed and undo has to stop there.
        LockedDirectory lock(dir.filePath("t/data/a"));
        LOCK_OR_SKIP(lock);
        QVERIFY(!op.undoOperation());
        QCOMPARE(op.error(), int(UpdateOperation::InvalidArguments));
        QVERIFY2(op.errorString().startsWith("Cannot remove file \"" + dir.filePath("t/data/a/")),
                 qPrintable(op.errorString()));
        // A failed undo keeps the whole list, including paths it has already deleted, so the next
        // attempt goes through all of them again.
        QCOMPARE(op.value("files").toStringList(), files);
    }
    // Paths that the first attempt removed count as removed.
    QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
    QCOMPARE(tree(dir.filePath("t/data")), QStringList {"empty/"});
}

void tst_CopyDirectoryOperation::restoredUndo()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(makeSource(dir.path()));
    QVERIFY(QDir().mkpath(dir.filePath("t/data")));

    CopyDirectoryOperation op;
    op.setArguments({dir.filePath("s/data"), dir.filePath("t/data"), "forceOverwrite"});
    QVERIFY(op.performOperation());
    // The undo runs in a second object that has only what was saved from the first.
    const std::unique_ptr<CopyDirectoryOperation> again = restored<CopyDirectoryOperation>(op);
    QVERIFY(again);
    QCOMPARE(again->arguments(), op.arguments());
    // Without this list the new object would not know which files to remove.
    QCOMPARE(again->value("files"), op.value("files"));
    QVERIFY2(again->undoOperation(), qPrintable(again->errorString()));
    QCOMPARE(tree(dir.filePath("t/data")), QStringList {"empty/"});
}

QTEST_GUILESS_MAIN(tst_CopyDirectoryOperation)
#include "tst_copydirectoryoperation.moc"
