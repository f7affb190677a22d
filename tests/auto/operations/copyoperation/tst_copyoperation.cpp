// SPDX-License-Identifier: LGPL-2.1-or-later
#include "operationtestutils.h"

#include "copyoperation.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace OperationTest;
using RivoUpdater::CopyOperation;
using RivoUpdater::UpdateOperation;

// Runs the copy operation on real files in temporary directories and checks contents, error codes,
// messages and what stays on disk. A usual test writes a source and perhaps an old destination,
// sets two arguments, calls backup, then performOperation, and ends with undoOperation or with the
// operation going out of scope. The value "backupOfExistingDestination" ties these steps together:
// backup stores the path of the moved old file there, and undo puts that file back. Slots ending
// in _data supply rows to the slot of the same name, and the class has no fields through which
// tests could depend on each other.
class tst_CopyOperation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ontoItself_data();
    void ontoItself();
    void backupFileName();
    void copy_data();
    void copy();
    void missingSource();
    void emptySourceUndo();
    void restoredUndoOnlyDeletes();
    void xmlNeverNamesBackup();
    void backupFailureKeepsDestination();
    void copyFailure();
    void directoryInTheWay();
    void argumentCount_data();
    void argumentCount();
};

void tst_CopyOperation::backupFileName()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("file.txt");
    QVERIFY(writeFile(path, "old"));

    // Only a name is asked for here. The pattern below wants the full path, a dot and six
    // characters that are neither dot nor slash, so "file.txt" could become "file.txt.aB3xY9" in
    // the same directory.
    const QString name = RivoUpdater::backupFileName(path);
    QVERIFY2(
        QRegularExpression("^" + QRegularExpression::escape(path) + "\\.[^./]{6}$").match(name).hasMatch(),
        qPrintable(name));
    QVERIFY(!QFileInfo::exists(name));
    // Nothing has taken the first name, yet a second call must give a different one, so a fixed
    // suffix or a counter based on existing files would fail.
    QVERIFY(RivoUpdater::backupFileName(path) != name);
    QCOMPARE(readFile(path), QByteArray("old"));

    // With no directory to hold the backup, the result is an empty string, which callers have to
    // tell apart from a usable name.
    QCOMPARE(RivoUpdater::backupFileName(dir.filePath("missing/file.txt")), QString());
}

// "existing" puts an old file at the destination, "intoDirectory" passes "dst" instead of
// "dst/app.bin" as second argument, and "undo" chooses between rolling back and keeping the copy.
void tst_CopyOperation::copy_data()
{
    QTest::addColumn<bool>("existing");
    QTest::addColumn<bool>("intoDirectory");
    QTest::addColumn<bool>("undo");

    QTest::newRow("new file, undo") << false << false << true;
    QTest::newRow("new file, kept") << false << false << false;
    QTest::newRow("over a file, undo") << true << false << true;
    QTest::newRow("over a file, kept") << true << false << false;
    QTest::newRow("into a directory, undo") << false << true << true;
    QTest::newRow("over a file in a directory, undo") << true << true << true;
    QTest::newRow("over a file in a directory, kept") << true << true << false;
}

void tst_CopyOperation::copy()
{
    QFETCH(bool, existing);
    QFETCH(bool, intoDirectory);
    QFETCH(bool, undo);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath("src/app.bin");
    QVERIFY(writeFile(source, "new content"));
    QVERIFY(QDir().mkpath(dir.filePath("dst")));
    const QString destination = dir.filePath("dst/app.bin");
    if (existing)
        QVERIFY(writeFile(destination, "old content"));

    {
        // The inner block makes the destructor run before the tree is compared. In the rows that
        // keep the copy over an old file no undo takes the backup away, so it must be gone by the
        // end of this block.
        CopyOperation op;
        QCOMPARE(op.name(), QString("Copy"));
        op.setArguments({source, intoDirectory ? dir.filePath("dst") : destination});
        // Both forms of the second argument resolve to the same path: a directory gets the
        // source's file name appended, so "dst" becomes "dst/app.bin".
        QCOMPARE(op.destinationPath(), destination);

        op.backup();
        QCOMPARE(op.error(), int(UpdateOperation::NoError));
        const QStringList backups = backupsOf(destination);
        if (existing) {
            QCOMPARE(backups.size(), 1);
            QCOMPARE(op.value("backupOfExistingDestination").toString(), backups.first());
            QCOMPARE(readFile(backups.first()), QByteArray("old content"));
            // backup moves the old file rather than copying it, so between backup and
            // performOperation there is no file at the destination.
            QVERIFY(!QFileInfo::exists(destination));
        } else {
            QVERIFY(backups.isEmpty());
            QVERIFY(!op.hasValue("backupOfExistingDestination"));
        }

        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        QCOMPARE(readFile(destination), QByteArray("new content"));
        QCOMPARE(readFile(source), QByteArray("new content"));

        if (undo) {
            QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
            if (existing)
                QCOMPARE(readFile(destination), QByteArray("old content"));
            else
                QVERIFY(!QFileInfo::exists(destination));
            QVERIFY(backupsOf(destination).isEmpty());
        }
    }

    // Nothing of the operation is left beside the destination once it is gone.
    QStringList expected = {"dst/", "src/", "src/app.bin"};
    // The copied or restored file is absent only when a new file was undone. Index 1 puts it right
    // after "dst/", the place where the listing from tree() has it.
    if (!undo || existing)
        expected.insert(1, "dst/app.bin");
    QCOMPARE(tree(dir.path()), expected);
    if (!undo)
        QCOMPARE(readFile(destination), QByteArray("new content"));
}

// The missing source is noticed by performOperation, not by backup, so the old destination has
// already been moved aside when the failure is reported. Undo must therefore work after a failed
// perform as well.
void tst_CopyOperation::missingSource()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath("missing.txt");
    const QString destination = dir.filePath("dest.txt");
    QVERIFY(writeFile(destination, "old"));

    CopyOperation op;
    op.setArguments({source, destination});
    op.backup();
    const QString backup = op.value("backupOfExistingDestination").toString();
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
    QCOMPARE(op.errorString(), QString("Cannot copy a non-existent file: %1").arg(source));
    // As backup left it: the old file is aside, not deleted.
    QVERIFY(!QFileInfo::exists(destination));
    QCOMPARE(readFile(backup), QByteArray("old"));

    QVERIFY(op.undoOperation());
    QCOMPARE(readFile(destination), QByteArray("old"));
}

// Calls undo with neither backup nor perform before it. With no backup recorded, undoing means
// deleting the destination, and the empty source path must not turn that into an error.
void tst_CopyOperation::emptySourceUndo()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString destination = dir.filePath("installed.txt");
    QVERIFY(writeFile(destination, "x"));

    CopyOperation op;
    op.setArguments({QString(), destination});
    QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
    QVERIFY(!QFileInfo::exists(destination));
    QVERIFY(tree(dir.path()).isEmpty());
}

void tst_CopyOperation::restoredUndoOnlyDeletes()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath("a.txt");
    const QString destination = dir.filePath("b.txt");
    QVERIFY(writeFile(source, "new"));
    QVERIFY(writeFile(destination, "old"));

    CopyOperation op;
    op.setArguments({source, destination});
    op.backup();
    QVERIFY(op.performOperation());

    // The restored operation has the same arguments but no backup value, so its undo can only
    // delete. "b.txt" ends up absent although it held "old" before the copy; the first operation
    // still knows the backup, the second does not.
    const std::unique_ptr<CopyOperation> again = restored<CopyOperation>(op);
    QVERIFY(again);
    QCOMPARE(again->arguments(), op.arguments());
    QVERIFY(!again->hasValue("backupOfExistingDestination"));
    QVERIFY2(again->undoOperation(), qPrintable(again->errorString()));
    QVERIFY(!QFileInfo::exists(destination));
    QCOMPARE(readFile(source), QByteArray("new"));
}

void tst_CopyOperation::xmlNeverNamesBackup()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString destination = dir.filePath("b.txt");
    QVERIFY(writeFile(dir.filePath("a.txt"), "new"));
    QVERIFY(writeFile(destination, "old"));

    CopyOperation op;
    op.setArguments({dir.filePath("a.txt"), destination});
    // An ordinary value set next to the backup shows that just the backup entry is held back from
    // the XML, not the values as a whole.
    op.setValue("component", "org.example");
    op.backup();
    QVERIFY(op.hasValue("backupOfExistingDestination"));

    const QString xml = op.toXml().toString(1);
    QVERIFY2(!xml.contains("backupOfExistingDestination"), qPrintable(xml));
    QVERIFY2(xml.contains("org.example"), qPrintable(xml));
    // Writing the XML must not remove the value from the live operation, which still needs it for
    // an undo in the same run.
    QVERIFY(op.hasValue("backupOfExistingDestination"));

    // Restored operations have no "installer" value; the backup is then their only value.
    const QString other = dir.filePath("d.txt");
    QVERIFY(writeFile(other, "other"));
    CopyOperation bare;
    QVERIFY(bare.fromXml(QString("<operation><arguments/></operation>")));
    bare.setArguments({dir.filePath("a.txt"), other});
    bare.backup();
    QVERIFY(bare.hasValue("backupOfExistingDestination"));
    // When the backup is the sole value, the whole "values" element is left out instead of being
    // written empty, while "arguments" is still there.
    QVERIFY(bare.toXml().documentElement().firstChildElement("values").isNull());
    QVERIFY(!bare.toXml().documentElement().firstChildElement("arguments").isNull());
    QVERIFY(bare.performOperation());
    // Undo after two toXml calls still brings back "other", so serialising did not cost the
    // operation its backup.
    QVERIFY(bare.undoOperation());
    QCOMPARE(readFile(other), QByteArray("other"));
}

void tst_CopyOperation::backupFailureKeepsDestination()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath("a.txt");
    const QString destination = dir.filePath("locked/b.txt");
    QVERIFY(writeFile(source, "new"));
    QVERIFY(writeFile(destination, "old"));

    CopyOperation op;
    op.setArguments({source, destination});
    {
        // The lock lasts until the end of this block. The retry below depends on that, because it
        // has to move the old file inside the same directory.
        LockedDirectory lock(dir.filePath("locked"));
        LOCK_OR_SKIP(lock);
        op.backup();
        QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
        QCOMPARE(op.errorString(), QString("Cannot backup file \"%1\".").arg(destination));

        // Without a backup the old file is not thrown away: nothing changes, code 1.
        QVERIFY(!op.performOperation());
        // The text is the same as after backup, but the code goes from OperationFailed to
        // InvalidArguments, so a check on the code must know which step failed.
        QCOMPARE(op.error(), int(UpdateOperation::InvalidArguments));
        QCOMPARE(op.errorString(), QString("Cannot backup file \"%1\".").arg(destination));
        QCOMPARE(readFile(destination), QByteArray("old"));
    }

    // A retry once the directory can be changed backs the old file up first.
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
    QCOMPARE(readFile(destination), QByteArray("new"));
    // backup was not called again, so this one file shows that performOperation made up for the
    // failed backup itself. Undo then uses it up.
    QCOMPARE(backupsOf(destination).size(), 1);
    QVERIFY(op.undoOperation());
    QCOMPARE(readFile(destination), QByteArray("old"));
    QVERIFY(backupsOf(destination).isEmpty());
}

// There is no old file, so backup has nothing to move and the failure comes from the copying
// itself.
void tst_CopyOperation::copyFailure()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath("a.txt");
    const QString destination = dir.filePath("locked/b.txt");
    QVERIFY(writeFile(source, "new"));
    QVERIFY(QDir().mkpath(dir.filePath("locked")));

    CopyOperation op;
    op.setArguments({source, destination});
    // Taken after mkpath, since the directory has to exist first. Being declared after the
    // temporary directory, the lock is destroyed before it, so the directory is open again when
    // its contents are removed.
    LockedDirectory lock(dir.filePath("locked"));
    LOCK_OR_SKIP(lock);
    op.backup();
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
    // Just the beginning is compared, because the text after the colon gives the reason for the
    // failure and may differ between systems.
    QVERIFY2(
        op.errorString().startsWith(QString("Cannot copy file \"%1\" to \"%2\": ").arg(source, destination)),
        qPrintable(op.errorString()));
    QVERIFY(!QFileInfo::exists(destination));
}

// The source "lib" copied into "dst" resolves to "dst/lib", which is itself a directory. The name
// is not appended a second time, and the directory must not be moved aside like an old file.
void tst_CopyOperation::directoryInTheWay()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath("lib");
    QVERIFY(writeFile(source, "file"));
    QVERIFY(writeFile(dir.filePath("dst/lib/keep"), "keep"));

    {
        CopyOperation op;
        op.setArguments({source, dir.filePath("dst")});
        QCOMPARE(op.destinationPath(), dir.filePath("dst/lib"));
        op.backup();
        QVERIFY(!op.performOperation());
        QCOMPARE(op.errorString(), QString("Cannot backup file \"%1\".").arg(dir.filePath("dst/lib")));
    }
    // Compared after the operation is destroyed, so neither the failed steps nor the destructor
    // may have touched "keep" or left a backup.
    QCOMPARE(tree(dir.path()), (QStringList {"dst/", "dst/lib/", "dst/lib/keep", "lib"}));
}

void tst_CopyOperation::argumentCount_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("none") << QStringList();
    QTest::newRow("one") << QStringList {"a"};
    QTest::newRow("three") << QStringList {"a", "b", "c"};
}

void tst_CopyOperation::argumentCount()
{
    QFETCH(QStringList, arguments);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The last argument names an existing file that backup must not move away.
    const QString existing = dir.filePath("c");
    QVERIFY(writeFile(existing, "keep"));
    QStringList args = arguments;
    // Replacing the last entry keeps the count: "three" becomes a, b and the existing file, "one"
    // becomes just that file, and "none" stays empty. Code that took the last argument as
    // destination without counting would move the file.
    if (!args.isEmpty())
        args.last() = existing;

    CopyOperation op;
    op.setArguments(args);
    op.backup();
    QCOMPARE(readFile(existing), QByteArray("keep"));
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), int(UpdateOperation::InvalidArguments));
    QCOMPARE(op.errorString(),
             QString("Invalid arguments in Copy: %1 arguments given, exactly 2 arguments expected.")
                 .arg(arguments.size()));
    QCOMPARE(tree(dir.path()), QStringList {"c"});
}


// Three destinations that all lead back to the source: its own name, the directory holding it and
// a link.
void tst_CopyOperation::ontoItself_data()
{
    QTest::addColumn<QString>("destination");
    QTest::newRow("same path") << "file.txt";
    QTest::newRow("its directory") << ".";
    QTest::newRow("link to it") << "link.txt";
}

void tst_CopyOperation::ontoItself()
{
    QFETCH(QString, destination);
    checkOntoItself<CopyOperation>(destination);
}

// Creates a main function with a QCoreApplication, so no display is needed. The moc file has to be
// included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_CopyOperation)
#include "tst_copyoperation.moc"
