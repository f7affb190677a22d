// SPDX-License-Identifier: LGPL-2.1-or-later
#include "operationtestutils.h"

#include "simplemovefileoperation.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

using namespace OperationTest;
using Ovrin::SimpleMoveFileOperation;
using RivoUpdater::UpdateOperation;

// Moves real files in temporary directories and checks what a move, a failed move and an undo
// leave on disk. The tests lay out files with writeFile(), run the operation and compare the
// outcome through readFile() and tree(). Several of them destroy the operation before listing the
// directory, so that anything it set aside and did not clear away would show up as an extra entry.
class tst_SimpleMoveFileOperation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void interface();
    void move_data();
    void move();
    void emptyArguments_data();
    void emptyArguments();
    void targetNotRemovable_data();
    void targetNotRemovable();
    void renameFailureRestoresTarget();
    void restoredUndo();
    void acrossFileSystemsKeepsMode();
    void argumentCount();
};

void tst_SimpleMoveFileOperation::interface()
{
    SimpleMoveFileOperation op;
    QCOMPARE(op.name(), QString("SimpleMoveFile"));
    QObject *object = &op;
    // The cast from QObject must find the UpdateOperation part of the object. The pointers are
    // compared as UpdateOperation pointers, since the address may differ from that of the QObject
    // part.
    QCOMPARE(qobject_cast<UpdateOperation *>(object), static_cast<UpdateOperation *>(&op));
    // Looked up by its text signature, the form that string-based connections depend on.
    QVERIFY(op.metaObject()->indexOfSignal("outputTextChanged(QString)") >= 0);
}

void tst_SimpleMoveFileOperation::move_data()
{
    QTest::addColumn<bool>("existing");
    QTest::addColumn<bool>("undo");
    QTest::newRow("new path, undo") << false << true;
    QTest::newRow("over a file, undo") << true << true;
    QTest::newRow("over a file, kept") << true << false;
}

// Covers a move to a free path and over an existing file, each with undo, and a replacement that
// is kept.
void tst_SimpleMoveFileOperation::move()
{
    QFETCH(bool, existing);
    QFETCH(bool, undo);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath("a.txt");
    const QString target = dir.filePath("sub/b.txt");
    QVERIFY(writeFile(source, "moved"));
    // In the row without an existing target nothing else creates this directory; writeFile() would
    // do so only for the others.
    QVERIFY(QDir().mkpath(dir.filePath("sub")));
    if (existing)
        QVERIFY(writeFile(target, "replaced"));

    {
        SimpleMoveFileOperation op;
        op.setArguments({source, target});
        QSignalSpy spy(&op, &SimpleMoveFileOperation::outputTextChanged);
        QVERIFY(spy.isValid());
        op.backup();
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        QVERIFY(!QFileInfo::exists(source));
        QCOMPARE(readFile(target), QByteArray("moved"));
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QString("Moving file \"%1\" to \"%2\".").arg(source, target));
        // The saved form must not mention the backup of a replaced file.
        QVERIFY(!op.toXml().toString().contains("backupOf"));

        if (undo) {
            QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
            QCOMPARE(readFile(source), QByteArray("moved"));
            // The file the move replaced is back.
            if (existing)
                QCOMPARE(readFile(target), QByteArray("replaced"));
            else
                QVERIFY(!QFileInfo::exists(target));
            QCOMPARE(spy.size(), 2);
            // Undo announces its own move, with source and target swapped.
            QCOMPARE(spy.at(1).at(0).toString(),
                     QString("Moving file \"%1\" to \"%2\".").arg(target, source));
        }
    }

    // Starts with the tree after a move that is kept. Undo adds "a.txt" in front, where the sorted
    // listing has it, and without an earlier target "sub/b.txt" goes, leaving "a.txt" and "sub/".
    // A forgotten backup would be one entry too many.
    QStringList expected = {"sub/", "sub/b.txt"};
    if (undo) {
        expected.prepend("a.txt");
        if (!existing)
            expected.removeLast();
    }
    QCOMPARE(tree(dir.path()), expected);
}

void tst_SimpleMoveFileOperation::emptyArguments_data()
{
    QTest::addColumn<bool>("emptySource");
    QTest::newRow("source") << true;
    QTest::newRow("target") << false;
}

// One path is empty and the other names an existing file, which must survive in either role.
void tst_SimpleMoveFileOperation::emptyArguments()
{
    QFETCH(bool, emptySource);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("a.txt");
    QVERIFY(writeFile(file, "x"));

    SimpleMoveFileOperation op;
    const QString source = emptySource ? QString() : file;
    const QString target = emptySource ? file : QString();
    op.setArguments({source, target});
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
    QCOMPARE(
        op.errorString(),
        QString("None of the arguments can be empty: source \"%1\", target \"%2\".").arg(source, target));
    QCOMPARE(tree(dir.path()), QStringList {"a.txt"});
}

void tst_SimpleMoveFileOperation::targetNotRemovable_data()
{
    QTest::addColumn<bool>("directory");
    QTest::newRow("file in a locked directory") << false;
    QTest::newRow("a directory") << true;
}

// A target that cannot be cleared away must stop the move before the source is touched.
void tst_SimpleMoveFileOperation::targetNotRemovable()
{
    QFETCH(bool, directory);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath("a.txt");
    // The target is either the file inside the directory or the directory itself.
    const QString target = directory ? dir.filePath("locked") : dir.filePath("locked/b.txt");
    QVERIFY(writeFile(source, "moved"));
    QVERIFY(writeFile(dir.filePath("locked/b.txt"), "kept"));

    {
        SimpleMoveFileOperation op;
        op.setArguments({source, target});
        LockedDirectory lock(dir.filePath("locked"));
        // Only the file row needs the lock, so only that row is skipped where locking is
        // impossible. The directory row releases it at once, so that the refusal comes from the
        // target being a directory and not from the lock.
        if (!directory)
            LOCK_OR_SKIP(lock);
        else
            lock.unlock();
        QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
        QCOMPARE(op.errorString(),
                 QString("Cannot move file from \"%1\" to \"%2\", because the target path exists and "
                         "is not removable.")
                     .arg(source, target));
    }
    // Listed after the block, when the lock is lifted and the operation is gone: both files are
    // still in place.
    QCOMPARE(tree(dir.path()), (QStringList {"a.txt", "locked/", "locked/b.txt"}));
    QCOMPARE(readFile(source), QByteArray("moved"));
    QCOMPARE(readFile(dir.filePath("locked/b.txt")), QByteArray("kept"));
}

void tst_SimpleMoveFileOperation::renameFailureRestoresTarget()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Never created, so the move is bound to fail although the target path could be cleared.
    const QString source = dir.filePath("missing.txt");
    const QString target = dir.filePath("b.txt");
    QVERIFY(writeFile(target, "kept"));

    {
        SimpleMoveFileOperation op;
        op.setArguments({source, target});
        QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
        // Only the start is compared, because the reason that follows the colon is not fixed here.
        QVERIFY2(
            op.errorString().startsWith(QString("Cannot move file \"%1\" to \"%2\": ").arg(source, target)),
            qPrintable(op.errorString()));
        QCOMPARE(readFile(target), QByteArray("kept"));

        // Nothing was moved, so the rollback's undo moves nothing back.
        QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
        QCOMPARE(readFile(target), QByteArray("kept"));
        QVERIFY(!QFileInfo::exists(source));
    }
    // With the operation destroyed, the target must be the only entry, with no backup beside it.
    QCOMPARE(tree(dir.path()), QStringList {"b.txt"});
}

void tst_SimpleMoveFileOperation::restoredUndo()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath("a.txt");
    const QString target = dir.filePath("b.txt");
    QVERIFY(writeFile(source, "moved"));

    SimpleMoveFileOperation op;
    op.setArguments({source, target});
    QVERIFY(op.performOperation());
    // Rebuilt from the XML text, as for an undo in a later run; the two paths in the arguments are
    // enough to move the file back.
    const std::unique_ptr<SimpleMoveFileOperation> again = restored<SimpleMoveFileOperation>(op);
    QVERIFY(again);
    QCOMPARE(again->arguments(), op.arguments());
    QVERIFY(again->undoOperation());
    QCOMPARE(readFile(source), QByteArray("moved"));
    QVERIFY(!QFileInfo::exists(target));
    // Undo reports success also when there is nothing to move back.
    QVERIFY(again->undoOperation());
}

void tst_SimpleMoveFileOperation::argumentCount()
{
    SimpleMoveFileOperation op;
    op.setArguments({"a"});
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), int(UpdateOperation::InvalidArguments));
    // Undo reports success even with the wrong number of arguments, as there is no move to take
    // back.
    QVERIFY(op.undoOperation());
}

// A plain rename cannot cross file systems, so the content has to be copied and the source
// deleted. The permissions could get lost on the way, which is what this test watches, in both
// directions.
void tst_SimpleMoveFileOperation::acrossFileSystemsKeepsMode()
{
    QTemporaryDir here;
    QVERIFY(here.isValid());
    struct stat hereInfo;
    QCOMPARE(::stat(QFile::encodeName(here.path()).constData(), &hereInfo), 0);
    std::unique_ptr<QTemporaryDir> there;
    // Takes the first candidate that lies on another device than the temporary directory and
    // accepts a new directory. Paths that do not exist are passed over.
    for (const QString &candidate : {QString("/dev/shm"), QString("/run/user"), QString("/run"), QString("/var/tmp")}) {
        struct stat info;
        if (::stat(QFile::encodeName(candidate).constData(), &info) != 0 || info.st_dev == hereInfo.st_dev)
            continue;
        there.reset(new QTemporaryDir(candidate + "/simplemove-XXXXXX"));
        if (there->isValid())
            break;
        // Cleared so that a null pointer after the loop means that no candidate worked.
        there.reset();
    }
    if (!there)
        QSKIP("No second writable file system here");

    const QString source = here.filePath("tool");
    const QString target = there->filePath("tool");
    QVERIFY(writeFile(source, "#!/bin/sh\n"));
    // A mode that a newly created file would not normally get, so it can only match if it was
    // carried over.
    QCOMPARE(::chmod(QFile::encodeName(source).constData(), 0751), 0);
    // Gives the permission bits without the file type, or -1 when the file cannot be examined,
    // which equals no real mode.
    const auto modeOf = [](const QString &path) {
        struct stat info;
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
    };

    SimpleMoveFileOperation op;
    op.setArguments({source, target});
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
    QVERIFY(!QFileInfo::exists(source));
    QCOMPARE(readFile(target), QByteArray("#!/bin/sh\n"));
    QCOMPARE(modeOf(target), 0751);
    QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
    QVERIFY(!QFileInfo::exists(target));
    // The way back crosses the file systems again, so the mode has to survive a second copy.
    QCOMPARE(modeOf(source), 0751);
}

QTEST_GUILESS_MAIN(tst_SimpleMoveFileOperation)
#include "tst_simplemovefileoperation.moc"
