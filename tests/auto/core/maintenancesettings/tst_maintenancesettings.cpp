// SPDX-License-Identifier: LGPL-2.1-or-later
#include "constants.h"
#include "errors.h"
#include "maintenancesettings.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "settings.h"

#include "enginetestutils.h"
#include "filetestutils.h"

#include <QBuffer>
#include <QNetworkProxy>
#include <QSaveFile>
#include "savefile.h"
#include <QSettings>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

using Ovrin::PackageManagerCore;
using Ovrin::PackageManagerCorePrivate;
using Ovrin::Repository;
using Ovrin::Settings;

namespace {

// The one repository set by configuration. defaultRepositories() tells it apart from stored ones
// by its URL.
const QByteArray config = EngineTest::demoConfig(
    "    <RemoteRepositories>\n        <Repository><Url>https://example.org/configured</Url></Repository>\n"
    "    </RemoteRepositories>\n");

// QFile::permissions() also reports bits for the current user. They are masked out so that the
// result can be compared with plain owner, group and other bits such as ownerOnly.
QFile::Permissions modeOf(const QString &path)
{
    return QFile::permissions(path)
        & (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::WriteGroup
           | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther);
}

const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;

// Without user and password the repository holds no credentials, which decides the mode of the
// file it is written to.
Repository repository(const QString &url, const QString &user = QString(), const QString &password = QString())
{
    Repository result(QUrl(url), false);
    result.setUsername(user);
    result.setPassword(password);
    return result;
}

// An engine in the given mode whose configuration comes from config and whose target is target.
class Engine
{
public:
    // The default marker starts an engine as an uninstaller. The engine is configured here
    // already, so a test can write or read its files straight away.
    Engine(const QString &scratch, const QString &target, qint64 marker = Ovrin::UninstallerMarker)
        : core(marker), d(PackageManagerCorePrivate::get(&core))
    {
        EngineTest::configure(&core, scratch, target, config);
    }

    // Must stay declared before d: members are initialised in this order, and d is obtained from
    // core.
    PackageManagerCore core;
    // Belongs to core and is not deleted here; it gives tests the reading and writing methods that
    // core does not offer itself.
    PackageManagerCorePrivate *d;
};

} // namespace

// Tests of stored settings let one engine write demo.ini and network.xml into the target and read
// them back through another engine or QSettings, so a value left in memory cannot pass for a
// stored one.
class tst_MaintenanceSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, so every row starts with an
    // empty target.
    void init();
    void networkRoundTrip();
    void networkReader_data();
    void networkReader();
    void saveFileModes();
    void saveFileShortWrite();
    void relocation_data();
    void relocation();
    void settingsFileContent();
    void movedInstallation();
    void defaultRepositories();
    void settingsWriteFails();
    void delayedDeletion();
    void delayedDeletionStaysInsideTarget();
    void toolOutsideBundle();
    void damagedSettingsFile();

private:
    // Replaced by init(). Letting go of the old directory removes it with all that a test left in
    // it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Directory of the installation, one level below m_dir, so that tests can put siblings and
    // files outside the target next to it.
    QString m_target;
};

void tst_MaintenanceSettings::init()
{
    // The old directory is deleted only after the new one has been made, so the two never share a
    // path.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    m_target = m_dir->filePath("target");
    QVERIFY(QDir().mkpath(m_target));
}

void tst_MaintenanceSettings::networkRoundTrip()
{
    Settings settings;
    settings.setProxyType(Settings::ProxyUser);
    settings.setFtpProxy(QNetworkProxy(QNetworkProxy::FtpCachingProxy, "ftp.proxy", 2121, "fu", "fp"));
    // The password has characters that XML reserves, so it survives only if the writer escapes
    // them.
    settings.setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "http.proxy", 3128, "hu", "h<&>p"));
    Repository user = repository("https://example.org/user", "name", "secret");
    user.setDisplayName("Shown");
    Repository disabled = repository("file:///srv/repo");
    disabled.setEnabled(false);
    settings.setUserRepositories({user, disabled});
    settings.setDefaultRepositories({repository("https://example.org/default")});

    const QByteArray xml = Ovrin::networkSettingsXml(settings);
    // The proxy type is stored as its number, here 2 for ProxyUser, so the enum values are part of
    // the file format.
    QVERIFY(xml.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Network>\n    <ProxyType>2</ProxyType>"));
    // The default repository's URL contains this word, so the check shows that default
    // repositories do not get into network.xml; they are kept in demo.ini.
    QVERIFY(!xml.contains("default"));

    Settings read;
    // QBuffer takes a non-const pointer, but the buffer is opened for reading only, so xml is not
    // changed.
    QBuffer buffer(const_cast<QByteArray *>(&xml));
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    Ovrin::PackageManagerCorePrivate::readNetworkSettings(&buffer, &read);
    QCOMPARE(read.proxyType(), Settings::ProxyUser);
    // Both proxies come back as HTTP proxies, with every field.
    QCOMPARE(read.ftpProxy(), QNetworkProxy(QNetworkProxy::HttpProxy, "ftp.proxy", 2121, "fu", "fp"));
    QCOMPARE(read.httpProxy(), QNetworkProxy(QNetworkProxy::HttpProxy, "http.proxy", 3128, "hu", "h<&>p"));
    QCOMPARE(read.defaultRepositories().size(), 0);

    const QSet<Repository> repositories = read.userRepositories();
    QCOMPARE(repositories.size(), 2);
    // A set has no fixed order, so the two repositories are told apart by URL.
    for (const Repository &r : repositories) {
        if (r.url() == QUrl("https://example.org/user")) {
            QCOMPARE(r.username(), QString("name"));
            QCOMPARE(r.password(), QString("secret"));
            QVERIFY(r.isEnabled());
            // The display name is not written.
            QCOMPARE(r.displayname(), QString("https://example.org/user"));
        } else {
            QCOMPARE(r.url(), QUrl("file:///srv/repo"));
            QVERIFY(!r.isEnabled());
        }
        // What comes from network.xml counts as a user repository, whichever of the two it is.
        QVERIFY(!r.isDefault());
    }

    // The proxies and one user repository carry passwords, while the default repository has none.
    // The two questions are asked apart because the answers concern two different files.
    QVERIFY(Ovrin::networkSettingsHoldCredentials(settings));
    QVERIFY(!Ovrin::defaultRepositoriesHoldCredentials(settings));
    QVERIFY(!Ovrin::networkSettingsHoldCredentials(Settings()));
}

void tst_MaintenanceSettings::networkReader_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<int>("proxyType");
    QTest::addColumn<int>("httpPort");
    QTest::addColumn<QString>("httpHost");
    QTest::addColumn<QStringList>("repositories");
    // Checked for each repository that was read, so it has no effect in rows without repositories.
    QTest::addColumn<bool>("enabled");

    // Text that is no number reads as 0: the type becomes 0, the port 0, and "yes" leaves the
    // repository disabled. The host beside the bad port is still taken.
    QTest::newRow("numbers that do not parse")
        << QByteArray("<Network><ProxyType>x</ProxyType><Http><Host>h</Host><Port>abc</Port></Http>"
                      "<Repositories><Repository><Host>https://a.example</Host><Enabled>yes</Enabled>"
                      "</Repository></Repositories></Network>")
        << 0 << 0 << "h" << QStringList("https://a.example") << false;
    // An unknown element is skipped with all its content, so the Http inside Other must not set
    // the host. Enabled is read as a number, and 2 counts as enabled just as 1 does.
    QTest::newRow("display name and unknown children")
        << QByteArray("<Network><Other><Http><Host>wrong</Host></Http></Other><ProxyType>1</ProxyType>"
                      "<Repositories><Misc/><Repository><Host>https://b.example</Host>"
                      "<DisplayName>B</DisplayName><Enabled>2</Enabled><Extra>1</Extra></Repository>"
                      "</Repositories></Network>")
        << 1 << 0 << "" << QStringList("https://b.example") << true;
    // Network need not be the root, but only what is inside it counts: the host is "in", not
    // "outside".
    QTest::newRow("elements outside Network")
        << QByteArray("<Root><Http><Host>outside</Host></Http><Network><Http><Port>8080</Port>"
                      "<Host>in</Host></Http></Network></Root>")
        << 0 << 8080 << "in" << QStringList() << false;
    // Later Network elements add to earlier ones: type 2 and the repository from the first remain
    // when the second supplies the host.
    QTest::newRow("several Network elements")
        << QByteArray("<Root><Network><ProxyType>2</ProxyType><Repositories><Repository>"
                      "<Host>https://c.example</Host><Enabled>1</Enabled></Repository></Repositories>"
                      "</Network><Network><Http><Host>second</Host></Http></Network></Root>")
        << 2 << 0 << "second" << QStringList("https://c.example") << true;
    // The input ends inside a tag. Type and host were complete before that and are kept; the
    // broken repository adds nothing.
    QTest::newRow("parse error keeps what was read")
        << QByteArray("<Network><ProxyType>2</ProxyType><Http><Host>kept</Host></Http><Repositories><Broken")
        << 2 << 0 << "kept" << QStringList() << false;
    QTest::newRow("not XML") << QByteArray("\x01\x02garbage") << 0 << 0 << "" << QStringList() << false;
}

void tst_MaintenanceSettings::networkReader()
{
    QFETCH(QByteArray, xml);
    QFETCH(int, proxyType);
    QFETCH(int, httpPort);
    QFETCH(QString, httpHost);
    QFETCH(QStringList, repositories);
    QFETCH(bool, enabled);

    Settings settings;
    QBuffer buffer(&xml);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    Ovrin::PackageManagerCorePrivate::readNetworkSettings(&buffer, &settings);

    QCOMPARE(int(settings.proxyType()), proxyType);
    QCOMPARE(int(settings.httpProxy().port()), httpPort);
    QCOMPARE(settings.httpProxy().hostName(), httpHost);
    QStringList urls;
    // No row has more than one repository, so the order of the set cannot affect the comparison
    // below.
    for (const Repository &r : settings.userRepositories()) {
        urls.append(r.url().toString());
        QCOMPARE(r.isEnabled(), enabled);
    }
    QCOMPARE(urls, repositories);
}

// The second argument of openSaveFile() tells whether the content holds credentials. Together with
// the mode of an existing file it decides who may read the result.
void tst_MaintenanceSettings::saveFileModes()
{
    const QString fresh = m_dir->filePath("fresh");
    const QString secret = m_dir->filePath("secret");

    Ovrin::SaveFile plain(fresh);
    QVERIFY(Ovrin::openSaveFile(&plain, false));
    Ovrin::commitSaveFile(&plain, "a");
    QVERIFY(modeOf(fresh) & QFile::ReadOther);

    Ovrin::SaveFile withCredentials(secret);
    QVERIFY(Ovrin::openSaveFile(&withCredentials, true));
    Ovrin::commitSaveFile(&withCredentials, "password");
    QCOMPARE(modeOf(secret), ownerOnly);

    // A private file is never widened, and a readable one is narrowed for credentials.
    Ovrin::SaveFile again(secret);
    QVERIFY(Ovrin::openSaveFile(&again, false));
    Ovrin::commitSaveFile(&again, "nothing secret");
    QCOMPARE(modeOf(secret), ownerOnly);
    Ovrin::SaveFile narrowed(fresh);
    QVERIFY(Ovrin::openSaveFile(&narrowed, true));
    Ovrin::commitSaveFile(&narrowed, "password");
    QCOMPARE(modeOf(fresh), ownerOnly);

    // The missing parent directory is not created. Opening reports this by its return value and
    // error string, whereas a failed commit throws.
    Ovrin::SaveFile missing(m_dir->filePath("no/such/dir/file"));
    QVERIFY(!Ovrin::openSaveFile(&missing, false));
    QVERIFY(!missing.errorString().isEmpty());
}

void tst_MaintenanceSettings::saveFileShortWrite()
{
    const QString path = m_dir->filePath("network.xml");
    QVERIFY(FileTest::writeFile(path, "old content"));

    // 65536 bytes against a limit of 4096, so the write is bound to stop part way.
    const QByteArray big(64 * 1024, 'x');
    Ovrin::SaveFile file(path);
    QVERIFY(Ovrin::openSaveFile(&file, false));
    {
        // The limit lives only in this block, so it no longer applies when the files are checked.
        FileTest::FileSizeLimit limit(4096);
        QVERIFY(limit.isValid());
        QVERIFY_EXCEPTION_THROWN(Ovrin::commitSaveFile(&file, big), Ovrin::Error);
    }
    // The old file must survive whole, which rules out truncating it and writing in place.
    QCOMPARE(FileTest::readFile(path), QByteArray("old content"));
    // No temporary file may remain. file still exists at this point, so the failed commit itself
    // has to clean up. The target is a directory and is not listed.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList("network.xml"));
}

void tst_MaintenanceSettings::relocation_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("stored");

    QTest::newRow("target itself") << "" << "@RELOCATABLE_PATH@";
    QTest::newRow("below") << "/bin" << "@RELOCATABLE_PATH@/bin";
    // The path is cleaned before it is compared with the target: the doubled slash, "bin/.." and
    // the trailing slash go, leaving "/lib" below the placeholder.
    QTest::newRow("not cleaned") << "//bin/../lib/" << "@RELOCATABLE_PATH@/lib";
    // Whole components only: a sibling whose name starts with the target's is left alone.
    QTest::newRow("sibling") << "-old" << "<target>-old";
    QTest::newRow("elsewhere") << "<none>" << "/usr/share";
}

void tst_MaintenanceSettings::relocation()
{
    QFETCH(QString, relative);
    QFETCH(QString, stored);

    Engine engine(m_dir->path(), m_target);
    // relative is appended without a separator, so "/bin" gives a path below the target and "-old"
    // a sibling of it.
    const QString value = relative == "<none>" ? QString("/usr/share") : m_target + relative;
    engine.core.setValue("Path", value);
    engine.d->writeMaintenanceConfigFiles();

    QSettings ini(m_target + "/demo.ini", QSettings::IniFormat);
    const QVariantHash variables = ini.value("Variables").toHash();
    QCOMPARE(variables.value("Path").toString(), QString(stored).replace("<target>", m_target));
    // TargetDir is stored as the bare placeholder in every row, which is what lets the directory
    // be moved later.
    QCOMPARE(variables.value("TargetDir").toString(), QString("@RELOCATABLE_PATH@"));
}

void tst_MaintenanceSettings::settingsFileContent()
{
    Engine engine(m_dir->path(), m_target);
    // These three variables are set to show that they are left out of the file, while other
    // variables such as installedOperationAreSorted are stored.
    engine.core.setValue("RunProgram", m_target + "/run");
    engine.core.setValue("RunProgramArguments", "--x");
    engine.core.setValue("RunProgramDescription", "Run");
    engine.core.setValue("installedOperationAreSorted", "true");
    // The same path twice, to show that the list is stored as it is, without dropping duplicates.
    engine.d->m_filesForDelayedDeletion = QStringList({m_target + "/a", m_target + "/a"});
    // Keys of other writers stay as they were.
    {
        // The block matters: QSettings writes its changes at the latest when destroyed, so the
        // file is complete before the engine updates it.
        QSettings other(m_target + "/demo.ini", QSettings::IniFormat);
        other.setValue("Foreign/Key", "kept");
        // Variables is replaced as a whole and not merged, so a key left over from an earlier run
        // must disappear.
        other.setValue("Variables", QVariantHash({{"Stale", "gone"}}));
    }
    engine.d->writeMaintenanceConfigFiles();

    QSettings ini(m_target + "/demo.ini", QSettings::IniFormat);
    QCOMPARE(ini.status(), QSettings::NoError);
    const QVariantHash variables = ini.value("Variables").toHash();
    QVERIFY(!variables.contains("RunProgram"));
    QVERIFY(!variables.contains("RunProgramArguments"));
    QVERIFY(!variables.contains("RunProgramDescription"));
    QVERIFY(!variables.contains("Stale"));
    QCOMPARE(variables.value("installedOperationAreSorted").toString(), QString("true"));
    // Unlike variables, these paths are stored in full, without the placeholder.
    QCOMPARE(ini.value("FilesForDelayedDeletion").toStringList(), QStringList({m_target + "/a", m_target + "/a"}));
    QCOMPARE(ini.value("Foreign/Key").toString(), QString("kept"));
    // Nothing was set here, so the one entry is the repository from the configuration.
    QCOMPARE(ini.value("DefaultRepositories").toList().size(), 1);
    // Variables are stored as a hash, not as a map.
    QCOMPARE(ini.value("Variables").userType(), int(QMetaType::QVariantHash));

    QVERIFY(QFileInfo::exists(m_target + "/network.xml"));
    QVERIFY(modeOf(m_target + "/demo.ini") & QFile::ReadOther);
    QVERIFY(modeOf(m_target + "/network.xml") & QFile::ReadOther);
    // Hidden files are listed too, so a leftover temporary or lock file would show up.
    QCOMPARE(QDir(m_target).entryList(QDir::Files | QDir::Hidden), QStringList({"demo.ini", "network.xml"}));
}

void tst_MaintenanceSettings::movedInstallation()
{
    {
        Engine engine(m_dir->path(), m_target);
        engine.core.setValue("Data", m_target + "/share/data");
        engine.core.settings().setProxyType(Settings::ProxySystem);
        // This password and the one of the user repository go into network.xml, which is why its
        // mode is checked below.
        engine.core.settings().setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "p", 8, "user", "pw"));
        engine.core.settings().setUserRepositories({repository("https://example.org/mine", "u", "p")});
        engine.d->writeMaintenanceConfigFiles();
    }
    // With credentials in it, network.xml is for its owner only.
    QCOMPARE(modeOf(m_target + "/network.xml"), ownerOnly);
    // One absolute path left in the file would still point to the old place after the move.
    QVERIFY(!(FileTest::readFile(m_target + "/demo.ini").contains(m_target.toUtf8())));

    const QString moved = m_dir->filePath("moved");
    QVERIFY(QDir().rename(m_target, moved));

    // This engine is set up for another target, so the values below can come only from the
    // directory handed to readMaintenanceConfigFiles().
    Engine engine(m_dir->path(), "/elsewhere");
    engine.d->readMaintenanceConfigFiles(moved);
    QCOMPARE(engine.core.value("TargetDir"), moved);
    // The placeholder is expanded with the directory the file was read from: "/share/data" now
    // lies below moved.
    QCOMPARE(engine.core.value("Data"), moved + "/share/data");
    QCOMPARE(engine.core.settings().proxyType(), Settings::ProxySystem);
    QCOMPARE(engine.core.settings().httpProxy().password(), QString("pw"));
    QCOMPARE(engine.core.settings().userRepositories().size(), 1);
    QCOMPARE(engine.core.settings().userRepositories().begin()->password(), QString("p"));
}

void tst_MaintenanceSettings::defaultRepositories()
{
    {
        Engine engine(m_dir->path(), m_target);
        engine.core.settings().setDefaultRepositories(
            {repository("https://example.org/stored", "user", "pass"), repository("https://example.org/two")});
        engine.d->writeMaintenanceConfigFiles();
    }
    // Credentials of default repositories end up in demo.ini, so here that file is narrowed and
    // not network.xml.
    QCOMPARE(modeOf(m_target + "/demo.ini"), ownerOnly);

    Engine engine(m_dir->path(), m_target);
    engine.d->readMaintenanceConfigFiles(m_target);
    const QSet<Repository> read = engine.core.settings().defaultRepositories();
    // Two and not three: the stored repositories replace the configured one instead of joining it.
    QCOMPARE(read.size(), 2);
    QVERIFY(read.contains(repository("https://example.org/stored", "user", "pass")));

    // An empty stored list leaves the configured repositories in place.
    {
        QSettings ini(m_target + "/demo.ini", QSettings::IniFormat);
        ini.setValue("DefaultRepositories", QVariantList());
    }
    Engine fresh(m_dir->path(), m_target);
    fresh.d->readMaintenanceConfigFiles(m_target);
    // An empty list must not be taken as "no repositories", or the engine would have none at all.
    QCOMPARE(fresh.core.settings().defaultRepositories().size(), 1);
    QCOMPARE(fresh.core.settings().defaultRepositories().begin()->url(), QUrl("https://example.org/configured"));
}

void tst_MaintenanceSettings::settingsWriteFails()
{
    Engine engine(m_dir->path(), m_target);
    engine.d->writeMaintenanceConfigFiles();
    // Both files are kept from a successful run, to show that a failed one changes neither.
    const QByteArray oldIni = FileTest::readFile(m_target + "/demo.ini");
    const QByteArray oldNetwork = FileTest::readFile(m_target + "/network.xml");

    engine.core.setValue("Big", QString(64 * 1024, 'x'));
    // Changes what network.xml would hold, so the comparison with oldNetwork can fail if that file
    // is written despite the error.
    engine.core.settings().setProxyType(Settings::ProxyUser);
    {
        // Leaves room for the old content and 1024 bytes more, far less than the 65536 characters
        // of Big, so demo.ini cannot be completed.
        FileTest::FileSizeLimit limit(oldIni.size() + 1024);
        QVERIFY(limit.isValid());
        try {
            engine.d->writeMaintenanceConfigFiles();
            QFAIL("A write cut short was reported as success");
        } catch (const Ovrin::Error &error) {
            QCOMPARE(error.message(),
                     QString("Cannot write installer configuration to %1: Access error").arg(m_target + "/demo.ini"));
        }
    }
    QCOMPARE(FileTest::readFile(m_target + "/demo.ini"), oldIni);
    // The run stops at demo.ini, and network.xml must not have been replaced before that, or the
    // two files would come from different runs.
    QCOMPARE(FileTest::readFile(m_target + "/network.xml"), oldNetwork);

    // The second way to fail: here the directory does not let a new file be made, instead of the
    // write being cut short.
    FileTest::LockedDirectory lock(m_target);
    LOCK_OR_SKIP(lock);
    QVERIFY_EXCEPTION_THROWN(engine.d->writeMaintenanceConfigFiles(), Ovrin::Error);
    lock.unlock();
    QCOMPARE(FileTest::readFile(m_target + "/demo.ini"), oldIni);
}

void tst_MaintenanceSettings::delayedDeletion()
{
    // Never created, so its entry is about a file that has already disappeared by the time of
    // deletion.
    const QString gone = m_target + "/gone";
    const QString removable = m_target + "/removable";
    // Lies in a directory of its own, so that locking it does not keep removable from being
    // deleted.
    const QString locked = m_target + "/locked/file";
    QVERIFY(FileTest::writeFile(removable, "x"));
    QVERIFY(FileTest::writeFile(locked, "x"));

    Engine engine(m_dir->path(), m_target);
    engine.core.addFilesForDelayedDeletion({gone, removable, locked});
    engine.d->writeMaintenanceConfigFiles();

    Engine next(m_dir->path(), m_target);
    next.d->readMaintenanceConfigFiles(m_target);
    // Reading only fills the list, in the order it was stored, gone included; files are deleted in
    // processFilesForDelayedDeletion().
    QCOMPARE(next.core.filesForDelayedDeletion(), QStringList({gone, removable, locked}));

    FileTest::LockedDirectory lock(m_target + "/locked");
    LOCK_OR_SKIP(lock);
    // The message contains the system's error text, which is taken from the lock, so this has to
    // come after locking.
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QString("Cannot delete file %1: %2").arg(locked, lock.errorText())));
    next.d->processFilesForDelayedDeletion();
    QVERIFY(!QFileInfo::exists(removable));
    QVERIFY(QFileInfo::exists(locked));
    // Only the file that could not be deleted stays listed for another try. The missing one is
    // dropped without a warning.
    QCOMPARE(next.core.filesForDelayedDeletion(), QStringList(locked));

    lock.unlock();
    next.d->processFilesForDelayedDeletion();
    QVERIFY(!QFileInfo::exists(locked));
    QVERIFY(next.core.filesForDelayedDeletion().isEmpty());
}

void tst_MaintenanceSettings::delayedDeletionStaysInsideTarget()
{
    const QString outside = m_dir->filePath("outside");
    // Starts with the same characters as the target, so a plain comparison of prefixes would take
    // it for a file inside.
    const QString sibling = m_target + "-old/file";
    const QString victim = m_dir->filePath("victim/file");
    QVERIFY(FileTest::writeFile(outside, "keep"));
    QVERIFY(FileTest::writeFile(sibling, "keep"));
    QVERIFY(FileTest::writeFile(victim, "keep"));
    // A path through this link looks as if it were below the target but ends up in the victim
    // directory.
    QVERIFY(QFile::link(m_dir->filePath("victim"), m_target + "/linkdir"));
    QVERIFY(QFile::link(victim, m_target + "/link"));

    // A settings file that names files outside the installation.
    const QStringList listed({outside, sibling, m_target + "/../outside", m_target + "/linkdir/file", "relative",
                              m_target + "/link"});
    {
        QSettings ini(m_target + "/demo.ini", QSettings::IniFormat);
        ini.setValue("FilesForDelayedDeletion", listed);
    }
    Engine engine(m_dir->path(), m_target);
    // One warning for each of the five rejected entries; the sixth, the link, must not cause one.
    for (int i = 0; i < 5; ++i)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Ignoring file for delayed deletion outside"));
    engine.d->readMaintenanceConfigFiles(m_target);
    QCOMPARE(engine.core.filesForDelayedDeletion(), QStringList(m_target + "/link"));

    // Added by the program itself and checked again when deleting; a link goes, not its target.
    engine.core.addFilesForDelayedDeletion({outside, m_target + "/linkdir/file"});
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Ignoring file for delayed deletion outside"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Ignoring file for delayed deletion outside"));
    engine.d->processFilesForDelayedDeletion();
    // isSymLink() looks at the link itself, whereas exists() would follow it to the victim.
    QVERIFY(!QFileInfo(m_target + "/link").isSymLink());
    QCOMPARE(FileTest::readFile(victim), QByteArray("keep"));
    QCOMPARE(FileTest::readFile(outside), QByteArray("keep"));
    QCOMPARE(FileTest::readFile(sibling), QByteArray("keep"));
    // Rejected entries are dropped, unlike files that could not be deleted, so they are not tried
    // again on each run.
    QVERIFY(engine.core.filesForDelayedDeletion().isEmpty());
}

void tst_MaintenanceSettings::toolOutsideBundle()
{
    // This program does not run from a bundle, so neither does the tool it writes.
    Engine engine(m_dir->path(), m_target);
    QCOMPARE(engine.core.maintenanceToolName(), m_target + "/DemoMaintenance");

    // The running test program serves as input, since it is a binary that certainly exists.
    QFile input(QCoreApplication::applicationFilePath());
    QVERIFY(input.open(QIODevice::ReadOnly));
    try {
        // The last argument asks for the separate data file that only a bundle has, so the call
        // must throw here.
        engine.d->writeMaintenanceToolBinary(&input, input.size(), true);
        QFAIL("A tool outside a bundle got a bundle's data file");
    } catch (const Ovrin::Error &error) {
        QCOMPARE(error.message(), QString("Maintenance tool is not a bundle"));
    }
    // The check has to come before any writing, so not even a hidden temporary file may be in the
    // target.
    QVERIFY(QDir(m_target).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

void tst_MaintenanceSettings::damagedSettingsFile()
{
    // A stored hash whose count asks for more memory than there is.
    const QString fixture = QFINDTESTDATA("data/variables-huge-count.ini");
    QVERIFY(!fixture.isEmpty());
    // The damaged file takes the place of demo.ini, where the engine looks for its settings.
    QVERIFY(QFile::copy(fixture, m_target + "/demo.ini"));

    Engine engine(m_dir->path(), m_target);
    // Set before reading, to show that a failed read warns and leaves the variables already
    // present alone.
    engine.core.setValue("Kept", "value");
    engine.core.addFilesForDelayedDeletion({m_target + "/a"});
    QTest::ignoreMessage(QtWarningMsg, qPrintable(QString("Cannot read settings file \"%1\".").arg(m_target + "/demo.ini")));
    engine.d->readMaintenanceConfigFiles(m_target);
    QCOMPARE(engine.core.value("Kept"), QString("value"));
    QCOMPARE(engine.core.value("TargetDir"), m_target);
    // The list is emptied even though the file gave no new one, so the path added above is gone,
    // unlike the variable Kept.
    QVERIFY(engine.core.filesForDelayedDeletion().isEmpty());
}

QTEST_GUILESS_MAIN(tst_MaintenanceSettings)

#include "tst_maintenancesettings.moc"
