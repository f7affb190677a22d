// SPDX-License-Identifier: LGPL-2.1-or-later
#include "operationtestutils.h"

#include "moveoperation.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace OperationTest;
using RivoUpdater::MoveOperation;
using RivoUpdater::UpdateOperation;

// Moves files inside temporary directories and checks the disk, the error code and the error text
// after each step. The usual path is setArguments(), backup(), performOperation() and, where
// rollback matters, undoOperation(). Every test builds its own directory and operation, so the
// slots share no state and can run in any order. Several tests put the operation in an inner block
// and look at the disk again afterwards, because its destruction must neither leave a backup
// behind nor take a restored file away.
class tst_MoveOperation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ontoItself_data();
    void ontoItself();
    void move_data();
    void move();
    void undoWhenSourceReappeared();
    void restoredUndo();
    void sourceNotRemovable_data();
    void sourceNotRemovable();
    void backupFailureKeepsDestination();
    void copyFailure();
    void failedPerformKeepsOldDestination();
    void moveLink();
    void directoryDestination();
    void argumentCount();
};

// The four rows cross two independent choices: whether a file already stands at the destination,
// and whether the move is undone afterwards.
void tst_MoveOperation::move_data()
{
    QTest::addColumn<bool>("existing");
    QTest::addColumn<bool>("undo");
    QTest::newRow("new file, undo") << false << true;
    QTest::newRow("new file, kept") << false << false;
    QTest::newRow("over a file, undo") << true << true;
    QTest::newRow("over a file, kept") << true << false;
}

void tst_MoveOperation::move()
{
    QFETCH(bool, existing);
    QFETCH(bool, undo);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath("from/a.txt");
    const QString destination = dir.filePath("to/b.txt");
    QVERIFY(writeFile(source, "moved"));
    // The destination directory is made by hand, because in the rows without an old file nothing
    // else in the test creates it before the move.
    QVERIFY(QDir().mkpath(dir.filePath("to")));
    if (existing)
        QVERIFY(writeFile(destination, "old"));

    {
        // The block ends the operation's life before the tree is listed. The backup of an old
        // destination may exist while the operation lives, but must be gone once it is destroyed.
        MoveOperation op;
        QCOMPARE(op.name(), QString("Move"));
        op.setArguments({source, destination});
        op.backup();
        QCOMPARE(op.error(), int(UpdateOperation::NoError));
        // The value is set only if there was something to back up, so its presence has to match
        // the row exactly.
        QCOMPARE(op.hasValue("backupOfExistingDestination"), existing);
        if (existing)
            QCOMPARE(readFile(op.value("backupOfExistingDestination").toString()), QByteArray("old"));

        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        QVERIFY(!QFileInfo::exists(source));
        QCOMPARE(readFile(destination), QByteArray("moved"));

        if (undo) {
            QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
            QCOMPARE(readFile(source), QByteArray("moved"));
            if (existing)
                QCOMPARE(readFile(destination), QByteArray("old"));
            else
                QVERIFY(!QFileInfo::exists(destination));
        }
    }

    // Directories are listed with a trailing slash. For "over a file, kept" the result is "from/",
    // "to/" and "to/b.txt": the emptied source directory stays, and an extra entry such as a
    // leftover backup would break the comparison.
    QStringList expected;
    if (undo)
        expected = existing ? QStringList {"from/", "from/a.txt", "to/", "to/b.txt"}
                            : QStringList {"from/", "from/a.txt", "to/"};
    else
        expected = QStringList {"from/", "to/", "to/b.txt"};
    QCOMPARE(tree(dir.path()), expected);
}

void tst_MoveOperation::undoWhenSourceReappeared()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath("a.txt");
    const QString destination = dir.filePath("b.txt");
    QVERIFY(writeFile(source, "moved"));

    MoveOperation op;
    op.setArguments({source, destination});
    op.backup();
    QVERIFY(op.performOperation());
    // A new file at the old source path blocks the way back. Undo must refuse instead of
    // overwriting it.
    QVERIFY(writeFile(source, "reappeared"));

    QVERIFY(!op.undoOperation());
    QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
    // Undo copies in the opposite direction, so the message names the destination first and the
    // source second. Only the start is compared, since the reason after the colon comes from the
    // failed copy.
    QVERIFY2(
        op.errorString().startsWith(QString("Cannot copy file \"%1\" to \"%2\": ").arg(destination, source)),
        qPrintable(op.errorString()));
    QCOMPARE(readFile(source), QByteArray("reappeared"));
    QCOMPARE(readFile(destination), QByteArray("moved"));
}

void tst_MoveOperation::restoredUndo()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath("a.txt");
    const QString destination = dir.filePath("b.txt");
    QVERIFY(writeFile(source, "moved"));
    QVERIFY(writeFile(destination, "old"));

    MoveOperation op;
    op.setArguments({source, destination});
    op.backup();
    QVERIFY(op.performOperation());
    // The backup path is known to the live operation but is left out of its XML. An operation
    // restored from that XML therefore has no record of the old destination.
    QVERIFY(!op.toXml().toString().contains("backupOfExistingDestination"));
    QVERIFY(op.hasValue("backupOfExistingDestination"));

    const std::unique_ptr<MoveOperation> again = restored<MoveOperation>(op);
    QVERIFY(again);
    QVERIFY2(again->undoOperation(), qPrintable(again->errorString()));
    QCOMPARE(readFile(source), QByteArray("moved"));
    // With no backup path to go by, the restored undo only moves the file back. The destination
    // ends up absent instead of holding "old" again, unlike an undo by the original operation.
    QVERIFY(!QFileInfo::exists(destination));
}

void tst_MoveOperation::sourceNotRemovable_data()
{
    QTest::addColumn<bool>("existing");
    QTest::newRow("new destination") << false;
    QTest::newRow("over a file") << true;
}

void tst_MoveOperation::sourceNotRemovable()
{
    QFETCH(bool, existing);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath("locked/a.txt");
    const QString destination = dir.filePath("b.txt");
    QVERIFY(writeFile(source, "moved"));
    if (existing)
        QVERIFY(writeFile(destination, "old"));

    {
        MoveOperation op;
        op.setArguments({source, destination});
        // The lock comes after writeFile(), which needs to create the source in that directory.
        // Being declared after the operation, it is also released first when the block ends,
        // before the operation is destroyed and the temporary directory is cleaned up.
        LockedDirectory lock(dir.filePath("locked"));
        LOCK_OR_SKIP(lock);
        op.backup();
        // The destination lies outside the locked directory, so the copy succeeds and only the
        // removal of the source fails. That is the one point where both files exist and the copy
        // has to be withdrawn.
        QVERIFY(!op.performOperation());
        // Code 128, so that the engine rolls back.
        QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
        QVERIFY2(
            op.errorString().startsWith(QString("Cannot remove file \"%1\": Renaming file ").arg(source)),
            qPrintable(op.errorString()));
        // The copy is taken back and the old destination is where it was.
        QCOMPARE(readFile(source), QByteArray("moved"));
        if (existing)
            QCOMPARE(readFile(destination), QByteArray("old"));
        else
            QVERIFY(!QFileInfo::exists(destination));

        // The rollback's undo then changes nothing.
        QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
    }
    // Checked again after the operation is destroyed, as its cleanup must not delete the
    // destination that was put back or leave a backup next to it.
    QCOMPARE(readFile(source), QByteArray("moved"));
    if (existing)
        QCOMPARE(readFile(destination), QByteArray("old"));
    const QStringList expected = existing ? QStringList {"b.txt", "locked/", "locked/a.txt"}
                                          : QStringList {"locked/", "locked/a.txt"};
    QCOMPARE(tree(dir.path()), expected);
}

void tst_MoveOperation::backupFailureKeepsDestination()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath("a.txt");
    const QString destination = dir.filePath("locked/b.txt");
    QVERIFY(writeFile(source, "moved"));
    QVERIFY(writeFile(destination, "old"));

    MoveOperation op;
    op.setArguments({source, destination});
    {
        LockedDirectory lock(dir.filePath("locked"));
        LOCK_OR_SKIP(lock);
        // backup() has no result to test, so a failure shows only in error() and errorString().
        op.backup();
        QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
        QCOMPARE(op.errorString(), QString("Cannot backup file \"%1\".").arg(destination));
        // Without a backup the old destination could not be restored, so the move is refused
        // before either file is touched. The code changes from OperationFailed to InvalidArguments
        // here.
        QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), int(UpdateOperation::InvalidArguments));
        QCOMPARE(readFile(destination), QByteArray("old"));
        QCOMPARE(readFile(source), QByteArray("moved"));
    }
    // Once the lock is gone, the same operation can be performed without another call to backup().
    // The undo below still brings "old" back, so the earlier failure must not stick and the old
    // file must be secured during this call.
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
    QVERIFY(op.undoOperation());
    QCOMPARE(readFile(destination), QByteArray("old"));
    QCOMPARE(readFile(source), QByteArray("moved"));
}

void tst_MoveOperation::copyFailure()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath("missing.txt");
    const QString destination = dir.filePath("b.txt");

    MoveOperation op;
    op.setArguments({source, destination});
    op.backup();
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
    QVERIFY2(
        op.errorString().startsWith(QString("Cannot copy file \"%1\" to \"%2\": ").arg(source, destination)),
        qPrintable(op.errorString()));
    // A failed copy must not leave an empty or partial destination behind.
    QVERIFY(tree(dir.path()).isEmpty());
}

void tst_MoveOperation::failedPerformKeepsOldDestination()
{
    // The rollback's undo of a move that never happened puts the old destination back and
    // does not try to move anything back.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath("missing.txt");
    const QString destination = dir.filePath("b.txt");
    QVERIFY(writeFile(destination, "old"));
    {
        MoveOperation op;
        op.setArguments({source, destination});
        op.backup();
        QVERIFY(!op.performOperation());
        QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
        QCOMPARE(readFile(destination), QByteArray("old"));
    }
    // The second look comes after destruction, which must not remove the file that undo has just
    // restored.
    QCOMPARE(readFile(destination), QByteArray("old"));
    QCOMPARE(tree(dir.path()), QStringList {"b.txt"});
}

void tst_MoveOperation::moveLink()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(dir.filePath("target.txt"), "target"));
    const QString source = dir.filePath("link");
    const QString destination = dir.filePath("moved");
    // The link holds the relative text "target.txt", and the checks compare that text. A move that
    // followed the link would yield a regular file, and one that resolved it would yield an
    // absolute path.
    QVERIFY(QFile::link("target.txt", source));
    {
        MoveOperation op;
        op.setArguments({source, destination});
        op.backup();
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        // isSymLink() looks at the entry itself, whereas exists() follows a link and would also be
        // false for a dangling one.
        QVERIFY(!QFileInfo(source).isSymLink());
        QCOMPARE(linkTarget(destination), QString("target.txt"));
        QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
        QCOMPARE(linkTarget(source), QString("target.txt"));
        QVERIFY(!QFileInfo(destination).isSymLink());
    }
    QCOMPARE(readFile(dir.filePath("target.txt")), QByteArray("target"));
    // The outer parentheses keep the preprocessor from splitting the braced list at its comma into
    // two macro arguments.
    QCOMPARE(tree(dir.path()), (QStringList {"link", "target.txt"}));
}

void tst_MoveOperation::directoryDestination()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath("a.txt");
    const QString destination = dir.filePath("bin");
    QVERIFY(writeFile(source, "moved"));
    QVERIFY(writeFile(destination + "/tool", "tool"));

    {
        MoveOperation op;
        op.setArguments({source, destination});
        op.backup();
        // The refusal starts in backup(), and performOperation() then repeats the same text under
        // InvalidArguments.
        QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
        // A directory is not taken away to make room for a file.
        QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), int(UpdateOperation::InvalidArguments));
        QCOMPARE(op.errorString(), QString("Cannot backup file \"%1\".").arg(destination));
    }
    QCOMPARE(tree(dir.path()), (QStringList {"a.txt", "bin/", "bin/tool"}));
}

void tst_MoveOperation::argumentCount()
{
    MoveOperation op;
    op.setArguments({"a"});
    // backup() runs before the argument count is reported, so it has to cope with a missing
    // destination argument.
    op.backup();
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), int(UpdateOperation::InvalidArguments));
    QCOMPARE(op.errorString(),
             QString("Invalid arguments in Move: 1 arguments given, exactly 2 arguments expected."));
}


void tst_MoveOperation::ontoItself_data()
{
    QTest::addColumn<QString>("destination");
    // Both rows lead to one file, once by the identical path and once through a link, so comparing
    // path strings alone would not catch the second.
    QTest::newRow("same path") << "file.txt";
    QTest::newRow("link to it") << "link.txt";
}

void tst_MoveOperation::ontoItself()
{
    QFETCH(QString, destination);
    checkOntoItself<MoveOperation>(destination);
}

// The main function creates a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(tst_MoveOperation)
#include "tst_moveoperation.moc"
