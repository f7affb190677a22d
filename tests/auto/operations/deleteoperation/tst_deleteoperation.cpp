// SPDX-License-Identifier: LGPL-2.1-or-later
#include "operationtestutils.h"

#include "deleteoperation.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace OperationTest;
using RivoUpdater::DeleteOperation;
using RivoUpdater::UpdateOperation;

// Checks an installer step that deletes one file and can put it back. backup() first copies the
// file to a sibling and records that path in "backupOfExistingFile", performOperation() removes
// the original, and undoOperation() restores it from the copy. The tests follow that order with
// plain files, symbolic links, missing files and locked directories, and compare the directory
// tree afterwards to find leftovers. The lifetime of the operation object matters too, so some
// tests end it before they look at the tree.
class tst_DeleteOperation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void deleteFile_data();
    void deleteFile();
    void deleteLink_data();
    void deleteLink();
    void missingFile();
    void restoredUndoDoesNothing();
    void backupFailureKeepsFile();
    void deleteFailure();
    void argumentCount();
};

void tst_DeleteOperation::deleteFile_data()
{
    QTest::addColumn<bool>("undo");
    // One row undoes the deletion, the other drops the operation without undo; both must leave no
    // backup file behind.
    QTest::newRow("undo") << true;
    QTest::newRow("kept") << false;
}

void tst_DeleteOperation::deleteFile()
{
    QFETCH(bool, undo);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("doomed.txt");
    QVERIFY(writeFile(file, "content"));
    // Narrow permissions differ from the usual defaults, so a restored file with default
    // permissions would be noticed.
    QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    // The permissions are read back instead of reusing the flags above, since Qt can report
    // further flags, such as those of the current user.
    const QFileDevice::Permissions permissions = QFileInfo(file).permissions();

    {
        // The operation lives in its own block, so that the tree check below it runs after its
        // destruction.
        DeleteOperation op;
        QCOMPARE(op.name(), QString("Delete"));
        op.setArguments({file});
        op.backup();
        QCOMPARE(op.error(), int(UpdateOperation::NoError));
        const QString backup = op.value("backupOfExistingFile").toString();
        // Exactly one backup exists and it is the recorded one, so undo and clean-up know about
        // every copy that was made.
        QCOMPARE(backupsOf(file), QStringList {backup});
        QCOMPARE(readFile(backup), QByteArray("content"));
        // The backup is a copy, not a move: the original stays in place until performOperation().
        QCOMPARE(readFile(file), QByteArray("content"));

        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        QVERIFY(!QFileInfo::exists(file));
        // The file went away at once, so nothing is queued for deletion at a later time.
        QVERIFY(op.filesForDelayedDeletion().isEmpty());

        if (undo) {
            QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
            QCOMPARE(readFile(file), QByteArray("content"));
            QCOMPARE(QFileInfo(file).permissions(), permissions);
            // Undo uses the backup up instead of leaving a second copy beside the restored file.
            QVERIFY(!QFileInfo::exists(backup));
        }
    }
    // Without undo the tree is empty, so the backup has gone together with the operation object.
    QCOMPARE(tree(dir.path()), undo ? QStringList {"doomed.txt"} : QStringList());
}

void tst_DeleteOperation::deleteLink_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("link to a file") << "target.txt";
    // Nothing called "nowhere" exists. A check that follows the link would take it for missing,
    // and it would be neither backed up nor deleted.
    QTest::newRow("dangling link") << "nowhere";
}

void tst_DeleteOperation::deleteLink()
{
    // Kept and put back as the link itself, not as a copy of what it points to.
    QFETCH(QString, target);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(dir.filePath("target.txt"), "target"));
    const QString link = dir.filePath("link");
    // The target is stored as relative text, which makes a rewritten or resolved target show up in
    // the comparisons below.
    QVERIFY(QFile::link(target, link));
    {
        DeleteOperation op;
        op.setArguments({link});
        op.backup();
        QVERIFY2(op.error() == UpdateOperation::NoError, qPrintable(op.errorString()));
        QCOMPARE(linkTarget(op.value("backupOfExistingFile").toString()), target);
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        // isSymLink() looks at the link itself. exists() follows links and would be false for the
        // dangling one even if it were still there.
        QVERIFY(!QFileInfo(link).isSymLink());
        QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(linkTarget(link), target);
    }
    // This is repeated after the operation has been destroyed, since its clean-up must not take
    // the restored link away.
    QCOMPARE(linkTarget(link), target);
    QCOMPARE(readFile(dir.filePath("target.txt")), QByteArray("target"));
    QCOMPARE(tree(dir.path()), (QStringList {"link", "target.txt"}));
}

void tst_DeleteOperation::missingFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("missing.txt");

    DeleteOperation op;
    op.setArguments({file});
    op.backup();
    QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
    QVERIFY2(op.errorString().startsWith(QString("Cannot create backup of file \"%1\": ").arg(file)),
             qPrintable(op.errorString()));
    // A value is stored although the backup failed, so its presence alone does not prove that a
    // copy exists.
    QVERIFY(op.hasValue("backupOfExistingFile"));

    // A file that is already gone counts as deleted, so the failed backup does not stop the step.
    // Undo then fails, because there is no copy to restore from.
    QVERIFY(op.performOperation());
    QVERIFY(!op.undoOperation());
    QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
    QVERIFY2(op.errorString().startsWith(QString("Cannot restore backup file for \"%1\": ").arg(file)),
             qPrintable(op.errorString()));
    QVERIFY(tree(dir.path()).isEmpty());
}

void tst_DeleteOperation::restoredUndoDoesNothing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("doomed.txt");
    QVERIFY(writeFile(file, "content"));

    DeleteOperation op;
    op.setArguments({file});
    // With "performUndo" set to false the step is final: the file is deleted and a later undo
    // leaves it deleted.
    op.setValue("performUndo", false);
    op.backup();
    QVERIFY(op.performOperation());
    // The backup path is left out of the stored form but stays in the object, so an operation read
    // back from XML knows nothing of a backup.
    QVERIFY(!op.toXml().toString().contains("backupOfExistingFile"));
    QVERIFY(op.hasValue("backupOfExistingFile"));

    const std::unique_ptr<DeleteOperation> again = restored<DeleteOperation>(op);
    QVERIFY(again);
    QCOMPARE(again->arguments(), QStringList {file});
    QCOMPARE(again->value("performUndo"), QVariant(false));
    // Undo reports success without restoring anything. Treating the absent backup as an error
    // would make an uninstallation fail here.
    QVERIFY(again->undoOperation());
    QVERIFY(!QFileInfo::exists(file));
}

void tst_DeleteOperation::backupFailureKeepsFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("locked/doomed.txt");
    QVERIFY(writeFile(file, "content"));

    DeleteOperation op;
    op.setArguments({file});
    {
        // The lock covers just this block. Creating a backup needs write access to the directory,
        // so backup() fails while the file itself stays readable.
        LockedDirectory lock(dir.filePath("locked"));
        LOCK_OR_SKIP(lock);
        op.backup();
        QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
        // No copy, no deletion: the engine may drop the operation.
        QVERIFY(!op.performOperation());
        // The code differs from the one backup() set, although the message still names the failed
        // backup.
        QCOMPARE(op.error(), int(UpdateOperation::InvalidArguments));
        QVERIFY2(op.errorString().startsWith(QString("Cannot create backup of file \"%1\": ").arg(file)),
                 qPrintable(op.errorString()));
        QCOMPARE(readFile(file), QByteArray("content"));
    }
    // backup() is not called again after the lock is released. performOperation() catches up on
    // the missing copy itself, otherwise the undo below could not bring the content back.
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
    QVERIFY(!QFileInfo::exists(file));
    QVERIFY(op.undoOperation());
    QCOMPARE(readFile(file), QByteArray("content"));
}

void tst_DeleteOperation::deleteFailure()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("locked/doomed.txt");
    QVERIFY(writeFile(file, "content"));

    DeleteOperation op;
    op.setArguments({file});
    op.backup();
    QCOMPARE(op.error(), int(UpdateOperation::NoError));
    // The lock comes after backup(), so the copy exists and the deletion alone is what fails.
    LockedDirectory lock(dir.filePath("locked"));
    LOCK_OR_SKIP(lock);
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
    // The message shows that deleting starts with a rename, which needs write access to the
    // directory just as a removal does.
    QVERIFY2(
        op.errorString().startsWith(QString("Cannot delete file \"%1\": Renaming file \"%1\" to ").arg(file)),
        qPrintable(op.errorString()));
    QCOMPARE(readFile(file), QByteArray("content"));
}

void tst_DeleteOperation::argumentCount()
{
    DeleteOperation op;
    op.setArguments({"a", "b"});
    op.backup();
    // With the wrong number of arguments backup() records nothing and leaves it to
    // performOperation() to report the error.
    QVERIFY(!op.hasValue("backupOfExistingFile"));
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), int(UpdateOperation::InvalidArguments));
    QCOMPARE(op.errorString(),
             QString("Invalid arguments in Delete: 2 arguments given, exactly 1 arguments expected."));
}

QTEST_GUILESS_MAIN(tst_DeleteOperation)
#include "tst_deleteoperation.moc"
