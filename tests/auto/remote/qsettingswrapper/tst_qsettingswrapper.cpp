// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filetestutils.h"

#include "qsettingswrapper.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using Ovrin::QSettingsWrapper;

namespace {

// Stores settings through the wrapper and checks the outcome from outside, by reading the file
// with plain QSettings or looking at its mode and bytes. The test object's first step points the
// user and system scopes at a temporary folder, and the organization tests depend on that. Several
// tests put the wrapper in an inner block, because its destruction writes pending changes and the
// file may be examined only afterwards. The permission and short-write tests also change limits of
// the whole process, which guard objects hold for a scope.
int modeOf(const QString &path)
{
    struct stat info;
    // No permission value equals -1, so a missing file fails the comparison.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // Drops the file type and special bits: 0100644 becomes 0644.
    return int(info.st_mode & 0777);
}

// The umask belongs to the whole process, and a failed QVERIFY leaves a test early. Restoring it
// in the destructor keeps a changed mask from reaching later tests.
class UmaskGuard
{
public:
    // umask() returns the previous mask while setting the new one, so one call does both.
    explicit UmaskGuard(mode_t mask) : m_old(::umask(mask)) { }
    ~UmaskGuard() { ::umask(m_old); }

private:
    mode_t m_old;
};

} // namespace

class tst_QSettingsWrapper : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void fileStore();
    void groupsAndArrays();
    void organizationStores_data();
    void organizationStores();
    void newFileBecomesReadable();
    void existingFileKeepsPermissions();
    void shortWriteKeepsOldFile();

private:
    // Lives as long as the test object, so the paths set in initTestCase() stay valid for all
    // tests.
    QTemporaryDir m_config;
};

void tst_QSettingsWrapper::initTestCase()
{
    QVERIFY(m_config.isValid());
    // Affects only settings objects made later, so it has to come before the first organization
    // store. Otherwise the tests would use the real settings of the user and the system.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_config.filePath("user"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, m_config.filePath("system"));
}

void tst_QSettingsWrapper::fileStore()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("store.ini");
    {
        QSettingsWrapper settings(path, QSettingsWrapper::IniFormat);
        QCOMPARE(settings.fileName(), path);
        QCOMPARE(settings.format(), QSettingsWrapper::IniFormat);
        QCOMPARE(settings.scope(), QSettingsWrapper::UserScope);
        QVERIFY(settings.isWritable());
        QVERIFY(!settings.contains("a/b"));
        QCOMPARE(settings.value("a/b", "default").toString(), QString("default"));
        settings.setValue("a/b", "1");
        settings.setValue("c", QStringList {"x", "y"});
        QVERIFY(settings.contains("a/b"));
        QStringList keys = settings.allKeys();
        // The order of the keys is not part of the check.
        keys.sort();
        QCOMPARE(keys, QStringList({"a/b", "c"}));
        settings.remove("c");
        settings.sync();
        QCOMPARE(settings.status(), QSettings::NoError);
    }
    // Written on destruction at the latest.
    QSettings reread(path, QSettings::IniFormat);
    // "c" was removed before the sync and must not have reached the file.
    QCOMPARE(reread.allKeys(), QStringList {"a/b"});
    QCOMPARE(reread.value("a/b").toString(), QString("1"));
}

void tst_QSettingsWrapper::groupsAndArrays()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QSettingsWrapper settings(dir.filePath("groups.ini"), QSettingsWrapper::IniFormat);
    settings.beginGroup("G");
    QCOMPARE(settings.group(), QString("G"));
    settings.setValue("k", 1);
    // Array entries are stored as numbered groups counted from 1: index 1 under group G becomes
    // G/list/2/v, with the value 1 * 10 = 10 read back below. The size 2 is stored beside them.
    settings.beginWriteArray("list", 2);
    for (int i = 0; i < 2; ++i) {
        settings.setArrayIndex(i);
        settings.setValue("v", i * 10);
    }
    settings.endArray();
    settings.endGroup();
    QCOMPARE(settings.childGroups(), QStringList {"G"});
    settings.beginGroup("G");
    // Only direct keys are listed; the array "list" counts as a child group.
    QCOMPARE(settings.childKeys(), QStringList {"k"});
    QCOMPARE(settings.beginReadArray("list"), 2);
    settings.setArrayIndex(1);
    QCOMPARE(settings.value("v").toInt(), 10);
    settings.endArray();
    settings.endGroup();
    settings.clear();
    QVERIFY(settings.allKeys().isEmpty());
    settings.setFallbacksEnabled(false);
    QVERIFY(!settings.fallbacksEnabled());
}

void tst_QSettingsWrapper::organizationStores_data()
{
    // Chooses the constructor: 0 takes no scope, 1 takes a scope, 2 takes a format and a scope.
    // For form 0 the scope column serves only as the expected value.
    QTest::addColumn<int>("form");
    QTest::addColumn<int>("scope");
    QTest::addColumn<QString>("expectedFile");
    QTest::newRow("organization and application")
        << 0 << int(QSettingsWrapper::UserScope) << "user/Org/App.conf";
    QTest::newRow("user scope") << 1 << int(QSettingsWrapper::UserScope) << "user/Org/App.conf";
    QTest::newRow("system scope") << 1 << int(QSettingsWrapper::SystemScope) << "system/Org/App.conf";
    QTest::newRow("format and system scope")
        << 2 << int(QSettingsWrapper::SystemScope) << "system/Org/App.conf";
}

void tst_QSettingsWrapper::organizationStores()
{
    QFETCH(int, form);
    QFETCH(int, scope);
    QFETCH(QString, expectedFile);
    std::unique_ptr<QSettingsWrapper> settings;
    if (form == 0)
        settings.reset(new QSettingsWrapper("Org", "App"));
    else if (form == 1)
        settings.reset(new QSettingsWrapper(QSettingsWrapper::Scope(scope), "Org", "App"));
    else
        settings.reset(new QSettingsWrapper(QSettingsWrapper::NativeFormat, QSettingsWrapper::Scope(scope),
                                            "Org", "App"));
    QCOMPARE(settings->organizationName(), QString("Org"));
    QCOMPARE(settings->applicationName(), QString("App"));
    QCOMPARE(int(settings->scope()), scope);
    QCOMPARE(settings->format(), QSettingsWrapper::NativeFormat);
    QCOMPARE(settings->fileName(), m_config.filePath(expectedFile));
    // The first two rows share one file. The row's name as value keeps a leftover of the earlier
    // row from passing as this row's result.
    settings->setValue("written", QString(QTest::currentDataTag()));
    // Destruction writes the file, so this must precede the reading.
    settings.reset();
    // On Unix the native format is INI text, so the .conf file can be read as IniFormat.
    QSettings reread(m_config.filePath(expectedFile), QSettings::IniFormat);
    QCOMPARE(reread.value("written").toString(), QString(QTest::currentDataTag()));
}

void tst_QSettingsWrapper::newFileBecomesReadable()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("new.ini");
    // Under this mask a newly created file would have no rights for group and others, so the 0644
    // below cannot come from the mask.
    UmaskGuard guard(077);
    {
        QSettingsWrapper settings(path, QSettingsWrapper::IniFormat);
        settings.setValue("k", "v");
    }
    QCOMPARE(modeOf(path), 0644);
}

void tst_QSettingsWrapper::existingFileKeepsPermissions()
{
    // A private file, such as one that holds credentials, is never widened.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("private.ini");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Keys of the General section appear without a group, so this one is read back as "old".
    file.write("[General]\nold=1\n");
    file.close();
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    {
        QSettingsWrapper settings(path, QSettingsWrapper::IniFormat);
        settings.setValue("k", "v");
    }
    QCOMPARE(modeOf(path), 0600);
    QSettings reread(path, QSettings::IniFormat);
    QCOMPARE(reread.value("k").toString(), QString("v"));
    QCOMPARE(reread.value("old").toString(), QString("1"));
}

void tst_QSettingsWrapper::shortWriteKeepsOldFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("store.ini");
    const QByteArray before = "[G]\nfirst=kept\n";
    QVERIFY(FileTest::writeFile(path, before));
    {
        QSettingsWrapper settings(path, QSettingsWrapper::IniFormat);
        // Only changes the wrapper's memory; the file is touched at the sync.
        settings.setValue("H/big", QString(4096, 'y'));
        // The old content has 15 bytes, so the limit is 15 + 64 = 79: enough for the old file, far
        // too little for the 4096 characters of the new value.
        FileTest::FileSizeLimit limit(before.size() + 64);
        QVERIFY(limit.isValid());
        settings.sync();
        QCOMPARE(settings.status(), QSettings::AccessError);
        QCOMPARE(FileTest::readFile(path), before);
        // Hidden entries are listed too, so a temporary or lock file left by the failed write
        // would show.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList {"store.ini"});
        // The limit is gone before the wrapper, which then writes the pending change.
    }
    QSettings reread(path, QSettings::IniFormat);
    QCOMPARE(reread.value("G/first").toString(), QString("kept"));
    // The failed sync did not drop the change; the destructor wrote it once the limit was lifted.
    QCOMPARE(reread.value("H/big").toString().size(), 4096);
}

QTEST_GUILESS_MAIN(tst_QSettingsWrapper)
#include "tst_qsettingswrapper.moc"
