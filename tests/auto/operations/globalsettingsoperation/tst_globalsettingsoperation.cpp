// SPDX-License-Identifier: LGPL-2.1-or-later
#include "inifiletestutils.h"
#include "operationtestutils.h"

#include "globalsettingsoperation.h"
#include "init.h"
#include "updateoperationfactory.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using Ovrin::GlobalSettingsOperation;

// Runs the settings operation on INI files in a temporary directory and compares the files before,
// between and after performing and undoing. initTestCase() first redirects Qt's user and system
// settings into that directory, so that stores named by organization and application land there
// too. Performing records the previous value as "oldvalue", and undoing uses it, in several tests
// after a round trip through XML. The later tests make writing fail and check that the file keeps
// its content.
class tst_GlobalSettingsOperation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void newKey();
    void existingValue_data();
    void existingValue();
    void changedMeanwhile();
    void stores_data();
    void stores();
    void failures();
    void undoWriteFails();
    void shortWrite();

private:
    // Shared by all tests, which therefore use different file or application names; otherwise one
    // test would find the keys of another.
    QTemporaryDir m_dir;
};

void tst_GlobalSettingsOperation::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Must come before the first settings object for an organization and application is created,
    // because setPath() does not affect existing objects.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.filePath("user"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, m_dir.filePath("system"));
    // The library's log handler would hide messages from the test's checks.
    const QtMessageHandler testHandler = qInstallMessageHandler(nullptr);
    Ovrin::init();
    // Puts the handler of Qt Test back over the one in force after init().
    qInstallMessageHandler(testHandler);
    // The factory hands over ownership, so the product goes straight into a smart pointer.
    std::unique_ptr<RivoUpdater::UpdateOperation> op(
        RivoUpdater::UpdateOperationFactory::instance().createProduct("GlobalConfig", nullptr));
    QVERIFY(op);
    QCOMPARE(op->name(), QString("GlobalConfig"));
}

void tst_GlobalSettingsOperation::newKey()
{
    // The directory "new" does not exist yet, so performing has to create it along with the file.
    const QString path = m_dir.filePath("new/settings.conf");
    GlobalSettingsOperation op(nullptr);
    op.setArguments({path, "a/b", "1"});
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
    // "oldvalue" is present but invalid. That pair records that the key did not exist, and undo
    // then removes the key instead of writing a value.
    QVERIFY(op.hasValue("oldvalue"));
    QVERIFY(!op.value("oldvalue").isValid());
    QCOMPARE(QSettings(path, QSettings::IniFormat).value("a/b").toString(), QString("1"));
    if (IniTest::hasPython())
        QCOMPARE(IniTest::readWithConfigParser(path), QString("{\"a\": {\"b\": \"1\"}}"));

    // The maintenance tool undoes the operation restored from its XML form.
    const std::unique_ptr<GlobalSettingsOperation> restored
        = OperationTest::restored<GlobalSettingsOperation>(op);
    QVERIFY(restored);
    QVERIFY(restored->undoOperation());
    QSettings reread(path, QSettings::IniFormat);
    QVERIFY(!reread.contains("a/b"));
    QVERIFY(reread.allKeys().isEmpty());
}

void tst_GlobalSettingsOperation::existingValue_data()
{
    // The values differ in how an INI file stores them: plain, empty, as a list, or with
    // characters that need quoting or escaping.
    QTest::addColumn<QVariant>("old");
    QTest::newRow("number") << QVariant("7");
    // An empty text is a value, not a missing key: undo must write it back and not remove the key.
    QTest::newRow("empty text") << QVariant("");
    QTest::newRow("list") << QVariant(QStringList {"x", "y z"});
    QTest::newRow("special characters") << QVariant("a;b=c \"d\" %e");
}

void tst_GlobalSettingsOperation::existingValue()
{
    QFETCH(QVariant, old);
    // The row name becomes part of the file name, with blanks replaced: "empty text" uses
    // existing-empty-text.conf.
    const QString path
        = m_dir.filePath(QString("existing-%1.conf").arg(QTest::currentDataTag()).replace(' ', '-'));
    {
        // Lives in its own block because the destructor writes the file, and the bytes are read
        // right after it.
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue("G/k", old);
        // Neighbours in the same group and outside any group, so that the byte comparison at the
        // end also covers keys the operation must leave alone.
        settings.setValue("G/other", "stays");
        settings.setValue("top", "level");
    }
    const QByteArray before = OperationTest::readFile(path);
    const QString parsedBefore = IniTest::readWithConfigParser(path);

    GlobalSettingsOperation op(nullptr);
    op.setArguments({path, "G/k", "8"});
    QVERIFY(op.performOperation());
    QCOMPARE(op.value("oldvalue"), old);
    QCOMPARE(QSettings(path, QSettings::IniFormat).value("G/k").toString(), QString("8"));
    if (IniTest::hasPython())
        QVERIFY(!IniTest::readWithConfigParser(path).startsWith("<error>"));

    const std::unique_ptr<GlobalSettingsOperation> restored
        = OperationTest::restored<GlobalSettingsOperation>(op);
    QVERIFY(restored);
    QVERIFY(restored->undoOperation());
    // Stricter than comparing values: order, quoting and the other keys must come back byte for
    // byte.
    QCOMPARE(OperationTest::readFile(path), before);
    QCOMPARE(IniTest::readWithConfigParser(path), parsedBefore);
}

// The value goes from 7 to 8 by the operation and then to 9 by someone else. Since 9 is not what
// the operation wrote, undo succeeds without touching it and 7 does not return.
void tst_GlobalSettingsOperation::changedMeanwhile()
{
    const QString path = m_dir.filePath("changed.conf");
    QSettings(path, QSettings::IniFormat).setValue("k", "7");
    GlobalSettingsOperation op(nullptr);
    op.setArguments({path, "k", "8"});
    QVERIFY(op.performOperation());
    QSettings(path, QSettings::IniFormat).setValue("k", "9");
    QVERIFY(op.undoOperation());
    QCOMPARE(QSettings(path, QSettings::IniFormat).value("k").toString(), QString("9"));
}

void tst_GlobalSettingsOperation::stores_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("file");
    // Four arguments are organization, application, key and value. A fifth, placed first, names
    // the scope; the form with three, used by the other tests, starts with a file path.
    QTest::newRow("organization and application")
        << QStringList {"Org", "App4", "k", "v"} << "user/Org/App4.conf";
    QTest::newRow("system scope") << QStringList {"SystemScope", "Org", "App5", "k", "v"}
                                  << "system/Org/App5.conf";
    // Only the exact word "SystemScope" selects the system store. This spelling and the
    // "UserScope" of the next row both end up below "user".
    QTest::newRow("scope in lower case is the user scope")
        << QStringList {"systemscope", "Org", "App6", "k", "v"} << "user/Org/App6.conf";
    QTest::newRow("other scope word")
        << QStringList {"UserScope", "Org", "App7", "k", "v"} << "user/Org/App7.conf";
}

void tst_GlobalSettingsOperation::stores()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, file);
    const QString path = m_dir.filePath(file);
    GlobalSettingsOperation op(nullptr);
    op.setArguments(arguments);
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
    QCOMPARE(QSettings(path, QSettings::IniFormat).value("k").toString(), QString("v"));
    // A key without a group is stored in the section "General" of the file, although QSettings
    // reads it back as plain "k".
    if (IniTest::hasPython())
        QCOMPARE(IniTest::readWithConfigParser(path), QString("{\"General\": {\"k\": \"v\"}}"));
    QVERIFY(op.undoOperation());
    QVERIFY(!QSettings(path, QSettings::IniFormat).contains("k"));
}

void tst_GlobalSettingsOperation::failures()
{
    GlobalSettingsOperation op(nullptr);
    // Two arguments are one too few and the six below one too many for the range of 3 to 5. The
    // second case goes through undo, which checks the count as well.
    op.setArguments({"a", "b"});
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), 1);
    QCOMPARE(op.errorString(),
             QString("Invalid arguments in GlobalConfig: 2 arguments given, 3 to 5 arguments expected."));
    op.setArguments({"1", "2", "3", "4", "5", "6"});
    QVERIFY(!op.undoOperation());
    QCOMPARE(op.error(), 1);

    GlobalSettingsOperation unwritable(nullptr);
    // Directories cannot be created below /proc, not even by root, so this path fails for every
    // user.
    unwritable.setArguments({"/proc/ovrin/settings.conf", "k", "v"});
    QVERIFY(!unwritable.performOperation());
    QCOMPARE(unwritable.error(), 128);
    QCOMPARE(unwritable.errorString(), QString("Settings are not writable."));
    // Nothing was written, so no old value may be recorded for a later undo.
    QVERIFY(!unwritable.hasValue("oldvalue"));

    const QString path = m_dir.filePath("immutable.conf");
    QSettings(path, QSettings::IniFormat).setValue("k", "old");
    // Created after the old value is in the file, since the file cannot be changed from then on.
    IniTest::ImmutableFile immutable(path);
    // QSKIP leaves the function here, but the checks above have already run.
    if (!immutable.isSet())
        QSKIP("Cannot make a file immutable here");
    GlobalSettingsOperation locked(nullptr);
    locked.setArguments({path, "k", "v"});
    QVERIFY(!locked.performOperation());
    QCOMPARE(locked.errorString(), QString("Settings are not writable."));
    QCOMPARE(QSettings(path, QSettings::IniFormat).value("k").toString(), QString("old"));
}

// The file becomes immutable between performing and undoing. The error text then differs from the
// one for performing: "Failed to write settings." instead of "Settings are not writable."
void tst_GlobalSettingsOperation::undoWriteFails()
{
    const QString path = m_dir.filePath("undo-fails.conf");
    GlobalSettingsOperation op(nullptr);
    op.setArguments({path, "k", "v"});
    QVERIFY(op.performOperation());
    const QByteArray written = OperationTest::readFile(path);
    IniTest::ImmutableFile immutable(path);
    if (!immutable.isSet())
        QSKIP("Cannot make a file immutable here");
    QVERIFY(!op.undoOperation());
    QCOMPARE(op.error(), 128);
    QCOMPARE(op.errorString(), QString("Failed to write settings."));
    QCOMPARE(OperationTest::readFile(path), written);
}

void tst_GlobalSettingsOperation::shortWrite()
{
    // The file system takes only part of the new file: the old one stays whole.
    const QString path = m_dir.filePath("short-write.conf");
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue("G/other", "stays");
        // Makes the file a little over 4096 bytes long, so that a second value of that length
        // doubles it.
        settings.setValue("G/k", QString(4096, 'o'));
    }
    const QByteArray before = OperationTest::readFile(path);
    {
        GlobalSettingsOperation op(nullptr);
        op.setArguments({path, "G/new", QString(4096, 'n')});
        // Leaves room for 64 bytes more than the present file. With the new value the file would
        // need more than 8192 bytes, so the write starts but cannot finish.
        FileTest::FileSizeLimit limit(before.size() + 64);
        QVERIFY(limit.isValid());
        QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), 128);
        QCOMPARE(op.errorString(), QString("Failed to write settings."));
        // As in failures(), a failed attempt must not leave an old value behind.
        QVERIFY(!op.hasValue("oldvalue"));
    }
    QCOMPARE(OperationTest::readFile(path), before);

    // Undo puts the long old value back and meets the limit.
    GlobalSettingsOperation op(nullptr);
    // Replaces the 4096 characters with five, so the file shrinks and the operation now holds the
    // long text as the old value.
    op.setArguments({path, "G/k", "short"});
    QVERIFY(op.performOperation());
    const QByteArray written = OperationTest::readFile(path);
    // Measured from the shrunken file, so it must be set after performing. Putting back 4096
    // characters needs far more than the 64 spare bytes.
    FileTest::FileSizeLimit limit(written.size() + 64);
    QVERIFY(limit.isValid());
    QVERIFY(!op.undoOperation());
    QCOMPARE(op.errorString(), QString("Failed to write settings."));
    QCOMPARE(OperationTest::readFile(path), written);
}

QTEST_GUILESS_MAIN(tst_GlobalSettingsOperation)
#include "tst_globalsettingsoperation.moc"
