// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filetestutils.h"
#include "permissionsenforced.h"
#include "operationtestutils.h"

#include "appendfileoperation.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using FileTest::readFile;
using FileTest::writeFile;
using OperationTest::backupsOf;
using RivoUpdater::AppendFileOperation;
using RivoUpdater::UpdateOperation;

// Runs backup(), performOperation() and undoOperation() on an appending operation against real
// files and compares the bytes, links and owners left on disk. init() gives each test function,
// and each data row, an empty temporary directory, so a test can count backups or list the
// directory without meeting another test's files. What ties the steps together is the value
// "backupOfFile": when it is set, undo puts that copy back; when there was no file to copy, undo
// deletes the file that perform created. A failed backup is a third case, in which undo must leave
// the file alone.
class tst_AppendFileOperation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void appendAndUndo_data();
    void appendAndUndo();
    void createAndUndo();
    void encodings_data();
    void encodings();
    void argumentCount();
    void readOnlyFile();
    void backupFailureLeavesFile();
    void missingBackup();
    void restoredOperationUndoes();
    void linkStaysLink();
    void ownerStays();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_AppendFileOperation::init()
{
    // QTemporaryDir deletes its tree on destruction, so reset() also clears what the previous test
    // or data row left behind. The pointer exists to let a new directory replace the old one.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

void tst_AppendFileOperation::appendAndUndo_data()
{
    QTest::addColumn<bool>("runBackup");
    QTest::newRow("backup, then perform") << true;
    // This row skips the explicit backup(), so performOperation() has to make the copy itself. The
    // checks afterwards are the same for both rows.
    QTest::newRow("perform alone backs up") << false;
}

void tst_AppendFileOperation::appendAndUndo()
{
    QFETCH(bool, runBackup);
    const QString path = m_dir->filePath("profile");
    // Not valid UTF-8 and with zero bytes: it must come back byte for byte.
    const QByteArray old("export A=1\n\xff\xfe\x00\x80 end", 17);
    QVERIFY(writeFile(path, old));

    AppendFileOperation op;
    op.setArguments({path, QStringLiteral("export B=2\n")});
    if (runBackup) {
        op.backup();
        QCOMPARE(op.error(), int(UpdateOperation::NoError));
    }
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
    QCOMPARE(readFile(path), old + "export B=2\n");

    const QStringList backups = backupsOf(path);
    // One copy in both rows: after an explicit backup(), performOperation() must use the copy it
    // finds recorded and not make a second one.
    QCOMPARE(backups.size(), 1);
    QCOMPARE(op.value("backupOfFile").toString(), backups.first());
    QCOMPARE(readFile(backups.first()), old);

    // Later changes are lost on undo, the file is exactly as before.
    QVERIFY(writeFile(path, "changed"));
    QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
    QCOMPARE(readFile(path), old);
    QVERIFY(backupsOf(path).isEmpty());

    // The copy is consumed: a second undo has nothing to put back.
    QVERIFY(!op.undoOperation());
    QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
    QCOMPARE(op.errorString(),
             QString("Cannot find backup file for \"%1\".").arg(QDir::toNativeSeparators(path)));
    // The failed undo must not touch the file. With the copy used up, the operation must still
    // know that it did not create this file, or it would delete it.
    QCOMPARE(readFile(path), old);
}

void tst_AppendFileOperation::createAndUndo()
{
    const QString path = m_dir->filePath("new.conf");
    AppendFileOperation op;
    op.setArguments({path, QStringLiteral("line")});
    op.backup();
    // With no file to copy, backup() records nothing. Undo then removes the created file instead
    // of restoring an old one.
    QVERIFY(!op.hasValue("backupOfFile"));
    QVERIFY(op.performOperation());
    QCOMPARE(readFile(path), QByteArray("line"));
    QVERIFY(op.undoOperation());
    QVERIFY(!QFileInfo::exists(path));
    // Looks beyond the file itself: any other visible entry left in the directory fails the test
    // too.
    QVERIFY(QDir(m_dir->path()).isEmpty());
}

void tst_AppendFileOperation::encodings_data()
{
    QTest::addColumn<QByteArray>("old");
    QTest::addColumn<QByteArray>("expected");

    const QString text = QString::fromUtf8("\xc3\xa9\xe2\x82\xac");
    // The appended text is U+00E9 followed by U+20AC. UTF-8 needs 2 + 3 bytes for it and UTF-16
    // needs 2 + 2, so the expected bytes show which encoding the operation chose from the start of
    // the old content.
    QTest::newRow("no mark: UTF-8") << QByteArray("a") << QByteArray("a\xc3\xa9\xe2\x82\xac");
    QTest::newRow("empty file: UTF-8 without mark") << QByteArray() << QByteArray("\xc3\xa9\xe2\x82\xac");
    // The mark and the "a" are separate literals because a hex escape takes in every hex digit
    // that follows, and "a" is one.
    QTest::newRow("UTF-8 mark") << QByteArray("\xef\xbb\xbf"
                                              "a")
                                << QByteArray("\xef\xbb\xbf"
                                              "a\xc3\xa9\xe2\x82\xac");
    // The lengths are given because a plain literal would end at the first zero byte. Low byte
    // first, U+20AC is stored as ac 20. The old content is 2 bytes of mark plus 2 for "a", and the
    // text adds 4, which makes 8.
    QTest::newRow("UTF-16LE mark") << QByteArray("\xff\xfe"
                                                 "a\0",
                                                 4)
                                   << QByteArray("\xff\xfe"
                                                 "a\0"
                                                 "\xe9\0"
                                                 "\xac\x20",
                                                 8);
    // High byte first, U+20AC is stored as 20 ac. The mark must not be repeated before the
    // appended text: 4 old bytes plus 4 new ones make 8.
    QTest::newRow("UTF-16BE mark") << QByteArray("\xfe\xff\0a", 4)
                                   << QByteArray("\xfe\xff\0a\0\xe9\x20\xac", 8);
}

void tst_AppendFileOperation::encodings()
{
    QFETCH(QByteArray, old);
    QFETCH(QByteArray, expected);
    const QString path = m_dir->filePath("text");
    QVERIFY(writeFile(path, old));

    AppendFileOperation op;
    op.setArguments({path, QString::fromUtf8("\xc3\xa9\xe2\x82\xac")});
    op.backup();
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
    QCOMPARE(readFile(path), expected);
}

void tst_AppendFileOperation::argumentCount()
{
    AppendFileOperation op;
    op.setArguments({m_dir->filePath("x")});
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), int(UpdateOperation::InvalidArguments));
    QCOMPARE(op.errorString(),
             QString("Invalid arguments in AppendFile: 1 arguments given, exactly 2 arguments expected."));
    // The count is checked before the file is opened, so the bad call leaves no empty file behind.
    QVERIFY(!QFileInfo::exists(m_dir->filePath("x")));
}

void tst_AppendFileOperation::readOnlyFile()
{
    const QString path = m_dir->filePath("locked");
    QVERIFY(writeFile(path, "keep"));
    // The owner can still read the file, so it can be copied; what has to fail is opening it for
    // writing.
    PermissionsChanged readOnly(path, QFile::ReadOwner);
    PermissionsEnforced enforced;

    AppendFileOperation op;
    op.setArguments({path, QStringLiteral("more")});
    op.backup();
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
    QVERIFY2(op.errorString().startsWith(
                 QString("Cannot open file \"%1\" for writing: ").arg(QDir::toNativeSeparators(path))),
             qPrintable(op.errorString()));
    QCOMPARE(readFile(path), QByteArray("keep"));
    // The operation must not make room for itself by changing the permissions.
    QVERIFY(!(QFile::permissions(path) & QFile::WriteOwner));
}

void tst_AppendFileOperation::backupFailureLeavesFile()
{
    const QString dir = m_dir->filePath("etc");
    const QString path = dir + "/profile";
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(writeFile(path, "original"));

    AppendFileOperation op;
    op.setArguments({path, QStringLiteral("more")});
    {
        // No copy can be made beside the file.
        PermissionsChanged readOnlyDir(dir, QFile::ReadOwner | QFile::ExeOwner);
        PermissionsEnforced enforced;
        op.backup();
        QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
        QVERIFY2(op.errorString().startsWith(
                     QString("Cannot backup file \"%1\": ").arg(QDir::toNativeSeparators(path))),
                 qPrintable(op.errorString()));
        QVERIFY(!op.hasValue("backupOfFile"));

        // Without a copy the file is not changed.
        QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
        // performOperation() tries the copy again and reports that failure, not one from
        // appending.
        QVERIFY(op.errorString().startsWith("Cannot backup file"));
    }
    QCOMPARE(readFile(path), QByteArray("original"));

    // The rollback of that failure must not take the file for one that perform created.
    QVERIFY(op.undoOperation());
    // Undo succeeds and does nothing here. Compare missingBackup(), where a copy was recorded and
    // has vanished, and undo fails.
    QCOMPARE(readFile(path), QByteArray("original"));
}

void tst_AppendFileOperation::missingBackup()
{
    const QString path = m_dir->filePath("file");
    QVERIFY(writeFile(path, "a"));
    AppendFileOperation op;
    op.setArguments({path, QStringLiteral("b")});
    op.backup();
    QVERIFY(op.performOperation());
    // The value still names a copy, but the copy is gone, so undo can neither restore the old
    // content nor treat the file as created by perform.
    QVERIFY(QFile::remove(op.value("backupOfFile").toString()));

    QVERIFY(!op.undoOperation());
    QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
    QCOMPARE(op.errorString(),
             QString("Cannot find backup file for \"%1\".").arg(QDir::toNativeSeparators(path)));
    QCOMPARE(readFile(path), QByteArray("ab"));
}

void tst_AppendFileOperation::restoredOperationUndoes()
{
    const QString existing = m_dir->filePath("existing");
    const QString created = m_dir->filePath("created");
    QVERIFY(writeFile(existing, "old\n"));

    QList<QDomDocument> stored;
    for (const QString &path : {existing, created}) {
        AppendFileOperation op;
        op.setArguments({path, QStringLiteral("new\n")});
        op.backup();
        QVERIFY(op.performOperation());
        // Each operation object dies at the end of its round, so the XML is all that the later
        // undo has to work from. One document describes a file to restore, the other a file to
        // delete.
        stored.append(op.toXml());
    }
    QCOMPARE(readFile(existing), QByteArray("old\nnew\n"));
    QCOMPARE(readFile(created), QByteArray("new\n"));

    // The maintenance tool undoes from the stored form, in another object.
    for (const QDomDocument &doc : qAsConst(stored)) {
        AppendFileOperation restored;
        QVERIFY(restored.fromXml(doc.toString()));
        QVERIFY2(restored.undoOperation(), qPrintable(restored.errorString()));
    }
    QCOMPARE(readFile(existing), QByteArray("old\n"));
    QVERIFY(!QFileInfo::exists(created));
    // A backup copy left beside the file under a visible name would show up in this list.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList {"existing"});
}

void tst_AppendFileOperation::linkStaysLink()
{
    const QString target = m_dir->filePath("dotfiles/bashrc");
    const QString link = m_dir->filePath(".bashrc");
    QVERIFY(QDir().mkpath(m_dir->filePath("dotfiles")));
    QVERIFY(writeFile(target, "alias a=b\n"));
    // The target is relative and so resolves from the link's own directory, not from the working
    // directory of the process.
    QVERIFY(QFile::link("dotfiles/bashrc", link));

    AppendFileOperation op;
    op.setArguments({link, QStringLiteral("alias c=d\n")});
    op.backup();
    QVERIFY(op.performOperation());
    // Writing a new file and renaming it over the path would replace the link with a regular file
    // and leave the target unchanged.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readFile(target), QByteArray("alias a=b\nalias c=d\n"));

    QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
    // Undo has the same duty: moving the copy onto the path would destroy the link.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readFile(target), QByteArray("alias a=b\n"));
}

void tst_AppendFileOperation::ownerStays()
{
    if (geteuid() != 0)
        QSKIP("Only a privileged process can edit a file of another user.");

    const QString path = m_dir->filePath("users-file");
    QVERIFY(writeFile(path, "mine\n"));
    // Owner and group differ from those of the privileged process running the test, so a file that
    // was recreated instead of edited in place would show the wrong ids.
    QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);

    AppendFileOperation op;
    op.setArguments({path, QStringLiteral("more\n")});
    op.backup();
    QVERIFY(op.performOperation());
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    QCOMPARE(info.st_uid, uid_t(65534));
    QCOMPARE(info.st_gid, gid_t(65534));

    QVERIFY(op.undoOperation());
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The copy was made by the privileged process, so restoring by renaming it would hand the file
    // to that user.
    QCOMPARE(info.st_uid, uid_t(65534));
    QCOMPARE(readFile(path), QByteArray("mine\n"));
}

QTEST_GUILESS_MAIN(tst_AppendFileOperation)

#include "tst_appendfileoperation.moc"
