// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filetestutils.h"
#include "permissionsenforced.h"
#include "environmentguard.h"

#include "createdesktopentryoperation.h"
#include "datadirectories.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using FileTest::readFile;
using FileTest::writeFile;
using Ovrin::CreateDesktopEntryOperation;
using RivoUpdater::UpdateOperation;

// Checks the operation that writes a desktop entry: the bytes and mode of the file, the choice of
// its directory, and backup, undo and restoring from XML. init gives each test a fresh temporary
// directory and an XDG environment that points into it, and cleanup removes both again. Tests pass
// a file name and the entry's lines, call backup before performOperation, and look at the result
// on disk. A bare name goes through a search of the data directories whose result is kept in the
// value "directory", while an absolute path skips that search.
class tst_CreateDesktopEntryOperation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void content_data();
    void content();
    void passesValidation();
    void directoryChoice();
    void firstWritableDirectory();
    void userDirectoryWhenSystemIsClosed();
    void absoluteName();
    void replaceAndRestore();
    void backupFailureKeepsEntry();
    void undoReportsMissingBackup();
    void restoredOperationUsesStoredDirectory();
    void badArguments_data();
    void badArguments();

private:
    // Where a bare file name ends up in the environment made by init. Tests that set XDG_DATA_DIRS
    // themselves have to work out their own path.
    QString systemApplications() const { return m_dir->filePath("system/applications"); }

    // Declared before the environment so that it is destroyed after it, the same order cleanup
    // follows.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<XdgEnvironment> m_environment;
};

// Runs before each data row too, so the four rows of content() do not find each other's
// "app.desktop". If a check here fails, the test function itself is not run.
void tst_CreateDesktopEntryOperation::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    m_environment.reset(new XdgEnvironment(m_dir->path()));
}

void tst_CreateDesktopEntryOperation::cleanup()
{
    m_environment.reset();
    m_dir.reset();
}

// The text is split at line feeds and each piece is written with one line feed after it, below the
// header. "Name=App\n" gives the pieces "Name=App" and "", hence the blank last line, and an empty
// text still gives one empty piece.
void tst_CreateDesktopEntryOperation::content_data()
{
    QTest::addColumn<QString>("lines");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("two lines") << "Name=App\nExec=/bin/app"
                               << QByteArray("[Desktop Entry]\nName=App\nExec=/bin/app\n");
    QTest::newRow("trailing line feed: empty last line") << "Name=App\n"
                                                         << QByteArray("[Desktop Entry]\nName=App\n\n");
    QTest::newRow("empty") << "" << QByteArray("[Desktop Entry]\n\n");
    QTest::newRow("UTF-8, no carriage returns added")
        << QString::fromUtf8("Name=Caf\xc3\xa9") << QByteArray("[Desktop Entry]\nName=Caf\xc3\xa9\n");
}

void tst_CreateDesktopEntryOperation::content()
{
    QFETCH(QString, lines);
    QFETCH(QByteArray, expected);

    CreateDesktopEntryOperation op;
    op.setArguments({"app.desktop", lines});
    op.backup();
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
    const QString path = QDir(systemApplications()).filePath("app.desktop");
    QCOMPARE(readFile(path), expected);
    const QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
        | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    // The User flags describe what the current user may do and so depend on who runs the test.
    // With them masked out, the rest must be exactly 0755.
    QCOMPARE(QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser), mode);
}

void tst_CreateDesktopEntryOperation::passesValidation()
{
    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    if (validator.isEmpty())
        QSKIP("desktop-file-validate is not installed.");

    CreateDesktopEntryOperation op;
    // The last line has no line feed because the operation adds one; a line feed here would leave
    // a blank line at the end of the entry.
    op.setArguments({"org.example.Demo.desktop",
                     "Type=Application\nName=Demo\nComment=Shows things\nExec=/opt/demo/bin/demo %F\n"
                     "Icon=demo\nTerminal=false\nCategories=Utility;"});
    op.backup();
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));

    QProcess process;
    // Sends the validator's error output into the same stream, so that complaints on either
    // channel show up in the failure message.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(validator, {QDir(systemApplications()).filePath("org.example.Demo.desktop")});
    QVERIFY(process.waitForFinished());
    const QByteArray output = process.readAll();
    // The exit code means nothing after a crash, so the exit status is checked along with it.
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, output.constData());
    // Stricter than the exit code: a remark that the validator prints while still reporting
    // success also fails the test.
    QVERIFY2(output.isEmpty(), output.constData());
}

void tst_CreateDesktopEntryOperation::directoryChoice()
{
    // The first data directory lies below a regular file and cannot be made.
    QVERIFY(writeFile(m_dir->filePath("plain"), "x"));
    // The list reads "plain/share", an empty entry, "second", "third". The first cannot be
    // created, the empty one is passed over, and "second" is taken with "applications" appended.
    m_environment->set("XDG_DATA_DIRS",
                       m_dir->filePath("plain/share") + "::" + m_dir->filePath("second") + ":"
                           + m_dir->filePath("third"));

    CreateDesktopEntryOperation op;
    op.setArguments({"app.desktop", "Name=App"});
    const QString expected = m_dir->filePath("second/applications/app.desktop");
    // Asking for the path is enough to run the search. It creates "second/applications" and stores
    // it as "directory", before backup or performOperation is called.
    QCOMPARE(op.absoluteFileName(), expected);
    QCOMPARE(op.value("directory").toString(), m_dir->filePath("second/applications"));
    // The probe leaves nothing behind, and later candidates are not touched.
    QVERIFY(QDir(m_dir->filePath("second/applications")).isEmpty());
    QVERIFY(!QFileInfo::exists(m_dir->filePath("third")));

    op.backup();
    QVERIFY(op.performOperation());
    QVERIFY(QFileInfo::exists(expected));
    QVERIFY(op.undoOperation());
    QVERIFY(!QFileInfo::exists(expected));
    // Undo takes back the entry file but leaves the directory that the search created.
    QVERIFY(QFileInfo(m_dir->filePath("second/applications")).isDir());
}

void tst_CreateDesktopEntryOperation::firstWritableDirectory()
{
    const QDir dir(m_dir->path());
    QVERIFY(dir.mkpath("closed"));
    QVERIFY(writeFile(dir.filePath("plain"), "x"));
    QVERIFY(dir.mkpath("open"));
    QVERIFY(writeFile(dir.filePath("open/entry"), "kept"));

    // Without write permission the directory can be entered and listed, but no file can be created
    // in it, so probing it has to fail.
    PermissionsChanged closed(dir.filePath("closed"), QFile::ReadOwner | QFile::ExeOwner);
    PermissionsEnforced enforced;

    // Skipped: empty, below a file, not writable. A probe file that existed stays.
    QCOMPARE(Ovrin::firstWritableDirectory({"", dir.filePath("plain/x"), dir.filePath("closed"),
                                            dir.filePath("open"), dir.filePath("later")},
                                           "entry"),
             dir.filePath("open"));
    QCOMPARE(readFile(dir.filePath("open/entry")), QByteArray("kept"));
    // The search ends at the first usable candidate, so those after it are not even created.
    QVERIFY(!QFileInfo::exists(dir.filePath("later")));

    // A directory made while probing stays; without any usable one the last stands.
    QCOMPARE(Ovrin::firstWritableDirectory({dir.filePath("made/deep"), dir.filePath("closed")}, "sub/entry"),
             dir.filePath("closed"));
    // "made/deep" was created but turned down, because the probe "sub/entry" needs a "sub"
    // directory that is not made for it. "closed" fails too and is returned as the last candidate,
    // so a result does not prove that the directory is writable.
    QVERIFY(QFileInfo(dir.filePath("made/deep")).isDir());
}

void tst_CreateDesktopEntryOperation::userDirectoryWhenSystemIsClosed()
{
    // The system's data directory is tried before the user's. Where it can be written to, the
    // search would stop there and put a probe file outside the temporary directory.
    if (QFileInfo("/usr/share/applications").isWritable() || QFileInfo("/usr/share").isWritable())
        QSKIP("The system's data directory is writable here; the user's would not be reached.");

    m_environment->set("XDG_DATA_DIRS", m_dir->filePath("plain/share"));
    QVERIFY(writeFile(m_dir->filePath("plain"), "x"));
    CreateDesktopEntryOperation op;
    op.setArguments({"app.desktop", "Name=App"});
    // Reached once "plain/share", which lies below a regular file, and the system's directory have
    // both been turned down.
    QCOMPARE(op.absoluteFileName(), m_dir->filePath("user/applications/app.desktop"));
}

void tst_CreateDesktopEntryOperation::absoluteName()
{
    const QString path = m_dir->filePath("elsewhere/app.desktop");
    QVERIFY(QDir().mkpath(m_dir->filePath("elsewhere")));

    CreateDesktopEntryOperation op;
    op.setArguments({path, "Name=App"});
    op.backup();
    QVERIFY(op.performOperation());
    // No directory was chosen, so none is stored. The checks below show that the search did not
    // run at all, since it would have created one of these directories.
    QVERIFY(!op.hasValue("directory"));
    QVERIFY(QFileInfo::exists(path));
    QVERIFY(!QFileInfo::exists(systemApplications()));
    QVERIFY(!QFileInfo::exists(m_dir->filePath("user/applications")));
    QVERIFY(op.undoOperation());
    QVERIFY(!QFileInfo::exists(path));
}

void tst_CreateDesktopEntryOperation::replaceAndRestore()
{
    QVERIFY(QDir().mkpath(systemApplications()));
    const QString path = QDir(systemApplications()).filePath("app.desktop");
    QVERIFY(writeFile(path, "[Desktop Entry]\nName=Old\n"));

    CreateDesktopEntryOperation op;
    op.setArguments({"app.desktop", "Name=New"});
    op.backup();
    const QString backup = op.value("backupOfExistingDesktopEntry").toString();
    // Checked first because the later checks on the backup path would say nothing useful with an
    // empty one.
    QVERIFY(!backup.isEmpty());
    QCOMPARE(readFile(backup), QByteArray("[Desktop Entry]\nName=Old\n"));

    QVERIFY(op.performOperation());
    QCOMPARE(readFile(path), QByteArray("[Desktop Entry]\nName=New\n"));

    QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
    QCOMPARE(readFile(path), QByteArray("[Desktop Entry]\nName=Old\n"));
    QVERIFY(!QFileInfo::exists(backup));
    // Lists all regular files, so a leftover under some other name would be noticed as well as the
    // known backup.
    QCOMPARE(QDir(systemApplications()).entryList(QDir::Files), QStringList {"app.desktop"});
}

void tst_CreateDesktopEntryOperation::backupFailureKeepsEntry()
{
    QVERIFY(QDir().mkpath(systemApplications()));
    const QString path = QDir(systemApplications()).filePath("app.desktop");
    QVERIFY(writeFile(path, "[Desktop Entry]\nName=Old\n"));

    CreateDesktopEntryOperation op;
    // Uses the absolute path on purpose: with a bare name, the search would pass over the closed
    // directory and write the entry somewhere else instead of failing.
    op.setArguments({path, "Name=New"});
    {
        PermissionsChanged closed(systemApplications(), QFile::ReadOwner | QFile::ExeOwner);
        PermissionsEnforced enforced;
        op.backup();
        QVERIFY(!op.hasValue("backupOfExistingDesktopEntry"));
        // An entry that could not be backed up must not be overwritten, so performOperation gives
        // up instead of going on without a backup.
        QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
        QVERIFY(!op.errorString().isEmpty());
    }
    QCOMPARE(readFile(path), QByteArray("[Desktop Entry]\nName=Old\n"));

    // The rollback of that failure leaves the old entry alone.
    QVERIFY(op.undoOperation());
    QCOMPARE(readFile(path), QByteArray("[Desktop Entry]\nName=Old\n"));
}

void tst_CreateDesktopEntryOperation::undoReportsMissingBackup()
{
    QVERIFY(QDir().mkpath(systemApplications()));
    const QString path = QDir(systemApplications()).filePath("app.desktop");
    QVERIFY(writeFile(path, "old"));

    CreateDesktopEntryOperation op;
    op.setArguments({"app.desktop", "Name=New"});
    op.backup();
    QVERIFY(op.performOperation());
    const QString backup = op.value("backupOfExistingDesktopEntry").toString();
    // Removes the file behind the operation's back while its value still names it, so undo must
    // look at the disk and not just at the value.
    QVERIFY(QFile::remove(backup));

    // The missing backup has to be noticed before the new entry is deleted, otherwise both
    // versions would be lost.
    QVERIFY(!op.undoOperation());
    QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
    QCOMPARE(
        op.errorString(),
        QString("Cannot restore original desktop entry at \"%1\": Backup file \"%2\" does not exist anymore.")
            .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(backup)));
    // What stands there is the only content left: it stays.
    QCOMPARE(readFile(path), QByteArray("[Desktop Entry]\nName=New\n"));
}

void tst_CreateDesktopEntryOperation::restoredOperationUsesStoredDirectory()
{
    // Outlives the first operation, so the second one gets its knowledge from the XML alone. The
    // entry itself must survive the destruction of the first operation.
    QString xml;
    {
        CreateDesktopEntryOperation op;
        op.setArguments({"app.desktop", "Name=App"});
        op.backup();
        QVERIFY(op.performOperation());
        xml = op.toXml().toString();
    }
    const QString path = QDir(systemApplications()).filePath("app.desktop");
    QVERIFY(QFileInfo::exists(path));

    // A later run sees other data directories; the stored one still decides.
    m_environment->set("XDG_DATA_DIRS", m_dir->filePath("other"));
    CreateDesktopEntryOperation restored;
    QVERIFY(restored.fromXml(xml));
    QVERIFY2(restored.undoOperation(), qPrintable(restored.errorString()));
    QVERIFY(!QFileInfo::exists(path));
    // Had undo searched again, probing would have created this directory. Its absence shows that
    // the stored value was used without a search.
    QVERIFY(!QFileInfo::exists(m_dir->filePath("other")));
}

void tst_CreateDesktopEntryOperation::badArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("text");

    QTest::newRow("one argument")
        << QStringList {"app.desktop"}
        << "Invalid arguments in CreateDesktopEntry: 1 arguments given, exactly 2 arguments "
           "expected.";
    // Starting from "system/applications", the two steps up lead to the temporary directory
    // itself, still inside the sandbox if the check were missing. That is why badArguments() looks
    // for "evil.desktop" there and also one level lower, in "system".
    QTest::newRow("leaves the applications directory")
        << QStringList {"../../evil.desktop", "Name=x"}
        << "Invalid Argument: the desktop entry \"../../evil.desktop\" must be a file name inside the "
           "applications "
           "directory.";
}

void tst_CreateDesktopEntryOperation::badArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, text);

    CreateDesktopEntryOperation op;
    op.setArguments(arguments);
    // Called even with bad arguments, as in a normal run. The error that counts is the one
    // performOperation reports afterwards.
    op.backup();
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), int(UpdateOperation::InvalidArguments));
    QCOMPARE(op.errorString(), text);
    QVERIFY(!QFileInfo::exists(m_dir->filePath("evil.desktop")));
    QVERIFY(!QFileInfo::exists(m_dir->filePath("system/evil.desktop")));
    // A rejected operation has done nothing, so its undo reports success rather than a second
    // error.
    QVERIFY(op.undoOperation());
}

QTEST_GUILESS_MAIN(tst_CreateDesktopEntryOperation)

#include "tst_createdesktopentryoperation.moc"
