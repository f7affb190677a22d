// SPDX-License-Identifier: LGPL-2.1-or-later
#include "errors.h"
#include "settings.h"

#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using Ovrin::Repository;
using Ovrin::RepositoryUpdate;
using Ovrin::Settings;

Q_DECLARE_METATYPE(Ovrin::Settings::ParseMode)
Q_DECLARE_METATYPE(Ovrin::Settings::Update)
Q_DECLARE_METATYPE(Ovrin::RepositoryUpdate)

namespace {

const QString scPrefix = QStringLiteral(":/metadata/installer-config/");

// Collects warnings while it lives; other messages pass on.
class WarningCollector
{
public:
    WarningCollector()
    {
        s_warnings.clear();
        m_previous = qInstallMessageHandler(handler);
        s_previous = m_previous;
    }
    ~WarningCollector() { qInstallMessageHandler(m_previous); }

    QStringList warnings() const { return s_warnings; }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type == QtWarningMsg)
            s_warnings.append(message);
        else if (s_previous)
            s_previous(type, context, message);
    }

    QtMessageHandler m_previous = nullptr;
    static QtMessageHandler s_previous;
    static QStringList s_warnings;
};

QtMessageHandler WarningCollector::s_previous = nullptr;
QStringList WarningCollector::s_warnings;

QString fixture(const QString &name)
{
    return QFINDTESTDATA("data") + QLatin1Char('/') + name;
}

QString modeName(Settings::ParseMode mode)
{
    return mode == Settings::StrictParsing ? QStringLiteral("strict") : QStringLiteral("relaxed");
}

Repository repository(const QString &url, const QString &username = QString(), bool isDefault = true)
{
    Repository result(QUrl(url), isDefault, false);
    result.setUsername(username);
    return result;
}

QString describe(const QSet<Repository> &repositories)
{
    QStringList items;
    for (const Repository &r : repositories) {
        items << QString::fromLatin1("%1[%2%3%4]")
                     .arg(r.url().toString(), r.username(),
                          r.isEnabled() ? QString() : QStringLiteral(" off"),
                          r.isDefault() ? QStringLiteral(" default") : QString());
    }
    items.sort();
    return items.join(QLatin1String(", "));
}

} // namespace

class tst_Settings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void completeFile_data();
    void completeFile();
    void defaults_data();
    void defaults();
    void legacyNames();
    void readerErrors_data();
    void readerErrors();
    void errorPosition();
    void missingNameOrVersion_data();
    void missingNameOrVersion();
    void relaxedMode_data();
    void relaxedMode();
    void lists_data();
    void lists();
    void remoteRepositories();
    void enabledFlag_data();
    void enabledFlag();
    void paths_data();
    void paths();
    void booleans_data();
    void booleans();
    void lengths_data();
    void lengths();
    void openFailure();
    void overrideFile();

    void runtimeSettings();
    void copyOnWrite();

    void repositoryLists();
    void effectiveRepositories();
    void updates_data();
    void updates();

private:
    QString writeConfig(const QByteArray &content);
    QString writeBody(const QByteArray &body)
    {
        return writeConfig("<Installer><Name>Product</Name><Version>1.0</Version>" + body + "</Installer>");
    }
    Settings read(const QString &path, Settings::ParseMode mode = Settings::StrictParsing)
    {
        return Settings::fromFileAndPrefix(path, scPrefix, mode);
    }
    QString errorOf(const QString &path, Settings::ParseMode mode);

    QTemporaryDir m_dir;
    int m_fileCount = 0;
    int m_lineHeight = 0;
    int m_xHeight = 0;
};

void tst_Settings::initTestCase()
{
    QVERIFY2(m_dir.isValid(), qPrintable(m_dir.errorString()));

    // The resource files register at start-up; only overrideFile() wants them.
    Q_CLEANUP_RESOURCE(override_named);
    Q_CLEANUP_RESOURCE(override_unnamed);
    Q_CLEANUP_RESOURCE(override_broken);
    QVERIFY(!QFile::exists(QStringLiteral(":/overrideconfig.xml")));

    // A font with an odd line height makes half-pixel results of "em" lengths visible.
    QFont font = QApplication::font();
    for (int size = 9; size < 40; ++size) {
        font.setPixelSize(size);
        if (QFontMetrics(font).height() % 2 == 1)
            break;
    }
    QApplication::setFont(font);
    const QFontMetrics metrics(QApplication::font());
    m_lineHeight = metrics.height();
    m_xHeight = metrics.xHeight();
    QVERIFY2(m_lineHeight % 2 == 1, "no font size with an odd line height");
    QVERIFY(m_xHeight > 0);
}

QString tst_Settings::writeConfig(const QByteArray &content)
{
    const QString path = m_dir.filePath(QString::fromLatin1("config-%1.xml").arg(++m_fileCount));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QString tst_Settings::errorOf(const QString &path, Settings::ParseMode mode)
{
    try {
        read(path, mode);
    } catch (const Ovrin::Error &error) {
        return error.message();
    }
    return QString();
}

void tst_Settings::completeFile_data()
{
    QTest::addColumn<Settings::ParseMode>("mode");
    QTest::newRow("strict") << Settings::StrictParsing;
    QTest::newRow("relaxed") << Settings::RelaxedParsing;
}

void tst_Settings::completeFile()
{
    QFETCH(Settings::ParseMode, mode);

    const WarningCollector collector;
    const Settings settings = read(fixture(QStringLiteral("complete.xml")), mode);
    QCOMPARE(collector.warnings(), QStringList());

    QCOMPARE(settings.value(QStringLiteral("Prefix")).toString(), scPrefix);
    QCOMPARE(settings.applicationName(), QStringLiteral("Ovrin Demo"));
    QCOMPARE(settings.version(), QStringLiteral("1.2.3"));
    QCOMPARE(settings.title(), QStringLiteral("Ovrin Demo Installer"));
    QCOMPARE(settings.publisher(), QStringLiteral("Ovrin Team"));
    QCOMPARE(settings.url(), QStringLiteral("https://example.org/demo"));
    QCOMPARE(settings.targetDir(), QStringLiteral("@HomeDir@/Demo"));
    QCOMPARE(settings.adminTargetDir(), QStringLiteral("/opt/Demo"));
    QCOMPARE(settings.installerApplicationIcon(), scPrefix + "/setup" + Settings::systemIconSuffix());
    QCOMPARE(settings.installerWindowIcon(), scPrefix + "/icons/window.png");
    QCOMPARE(settings.logo(), scPrefix + "/logo.png");
    QCOMPARE(settings.watermark(), QStringLiteral("/usr/share/demo/watermark.png"));
    QCOMPARE(settings.banner(), QStringLiteral(":/images/banner.png"));
    QCOMPARE(settings.background(), scPrefix + "/background.png");
    QCOMPARE(settings.startMenuDir(), QStringLiteral("Demo"));
    QCOMPARE(settings.maintenanceToolName(), QStringLiteral("DemoMaintenance"));
    QCOMPARE(settings.maintenanceToolIniFile(), QStringLiteral("demo.ini"));
    QCOMPARE(settings.removeTargetDir(), QStringLiteral("false"));
    QCOMPARE(settings.runProgram(), QStringLiteral("@TargetDir@/demo"));
    QCOMPARE(settings.runProgramArguments(), QStringList({"--first", "second argument"}));
    QCOMPARE(settings.runProgramDescription(), QStringLiteral("Start Demo"));
    QVERIFY(settings.dependsOnLocalInstallerBinary());
    QVERIFY(!settings.allowSpaceInPath());
    QVERIFY(settings.allowNonAsciiCharacters());
    QVERIFY(settings.disableAuthorizationFallback());
    QCOMPARE(settings.wizardStyle(), QStringLiteral("Modern"));
    QCOMPARE(settings.styleSheet(), scPrefix + "/style.qss");
    QCOMPARE(settings.titleColor(), QStringLiteral("#336699"));
    QCOMPARE(settings.wizardDefaultWidth(), 800);
    QCOMPARE(settings.wizardDefaultHeight(), 600);
    QVERIFY(settings.containsValue(QStringLiteral("WizardDefaultWidth")));
    QVERIFY(!settings.repositorySettingsPageVisible());
    QCOMPARE(settings.configurationFileName(), QStringLiteral("installed.xml"));
    QCOMPARE(settings.translations(), QStringList({"de_de", "fr"}));
    QCOMPARE(settings.urlQueryString(), QStringLiteral("a=1&b=2"));
    QCOMPARE(settings.controlScript(), QStringLiteral("controlscript.qs"));
    QVERIFY(settings.createLocalRepository());
    QVERIFY(settings.installActionColumnVisible());
    QVERIFY(!settings.supportsModify());
    QCOMPARE(settings.value(QStringLiteral("tempfiles")).toString(), QStringLiteral("/tmp/demo-files"));

    Repository main = repository(QStringLiteral("https://example.org/repo"), QStringLiteral("alice"));
    main.setPassword(QStringLiteral("s3cret"));
    main.setDisplayName(QStringLiteral("Main repository"));
    Repository mirror = repository(QStringLiteral("http://mirror.example.org/repo"));
    mirror.setEnabled(false);
    const QSet<Repository> expected {main, mirror};
    QVERIFY2(settings.defaultRepositories() == expected,
             qPrintable(describe(settings.defaultRepositories())));
    QVERIFY(!settings.containsValue(QStringLiteral("RemoteRepositories")));
    QVERIFY(settings.userRepositories().isEmpty());
    QVERIFY(settings.temporaryRepositories().isEmpty());
    QCOMPARE(settings.repositories(), expected);
}

void tst_Settings::defaults_data()
{
    completeFile_data();
}

void tst_Settings::defaults()
{
    QFETCH(Settings::ParseMode, mode);

    const WarningCollector collector;
    const Settings settings = read(fixture(QStringLiteral("minimal.xml")), mode);
    QCOMPARE(collector.warnings(), QStringList());

    QCOMPARE(settings.applicationName(), QStringLiteral("Minimal"));
    QCOMPARE(settings.version(), QStringLiteral("0.1"));
    const QString icon = QStringLiteral(":/installer") + Settings::systemIconSuffix();
    QCOMPARE(settings.installerApplicationIcon(), icon);
    QCOMPARE(settings.installerWindowIcon(), icon);
    QCOMPARE(settings.removeTargetDir(), QStringLiteral("true"));
    QCOMPARE(settings.value(QStringLiteral("RemoveTargetDir")).userType(), int(QMetaType::QString));
    QCOMPARE(settings.maintenanceToolName(), QStringLiteral("maintenancetool"));
    QCOMPARE(settings.maintenanceToolIniFile(), QStringLiteral("maintenancetool.ini"));
    QCOMPARE(settings.configurationFileName(), QStringLiteral("components.xml"));
    QVERIFY(settings.repositorySettingsPageVisible());
    QCOMPARE(settings.value(QStringLiteral("RepositorySettingsPageVisible")).userType(),
             int(QMetaType::Bool));
    QVERIFY(settings.allowSpaceInPath());
    QVERIFY(settings.supportsModify());
    QVERIFY(!settings.dependsOnLocalInstallerBinary());
    QVERIFY(!settings.allowNonAsciiCharacters());
    QVERIFY(!settings.disableAuthorizationFallback());
    QVERIFY(!settings.createLocalRepository());
    QVERIFY(!settings.installActionColumnVisible());
    QCOMPARE(settings.wizardDefaultWidth(), 0);
    QCOMPARE(settings.wizardDefaultHeight(), 0);
    QVERIFY(!settings.containsValue(QStringLiteral("WizardDefaultWidth")));
    QVERIFY(settings.translations().isEmpty());
    QVERIFY(settings.runProgramArguments().isEmpty());
    QVERIFY(settings.defaultRepositories().isEmpty());
    QVERIFY(settings.repositories().isEmpty());
    QVERIFY(settings.title().isEmpty());
    QVERIFY(settings.logo().isEmpty());
    QVERIFY(settings.styleSheet().isEmpty());
    QVERIFY(settings.wizardStyle().isEmpty());
    QVERIFY(settings.controlScript().isEmpty());
    QCOMPARE(settings.proxyType(), Settings::ProxyNone);
    QVERIFY(!settings.hasReplacementRepos());

    // "Prefix", the two texts and the eleven stored defaults; nothing else.
    int keys = 0;
    const QStringList all {"Prefix",
                           "Name",
                           "Version",
                           "InstallerApplicationIcon",
                           "InstallerWindowIcon",
                           "RemoveTargetDir",
                           "MaintenanceToolName",
                           "TargetConfigurationFile",
                           "MaintenanceToolIniFile",
                           "DependsOnLocalInstallerBinary",
                           "RepositorySettingsPageVisible",
                           "CreateLocalRepository",
                           "InstallActionColumnVisible"};
    for (const QString &key : all)
        keys += settings.containsValue(key) ? 1 : 0;
    QCOMPARE(keys, all.size());
    QVERIFY(!settings.containsValue(QStringLiteral("AllowSpaceInPath")));
    QVERIFY(!settings.containsValue(QStringLiteral("Repositories")));
}

void tst_Settings::legacyNames()
{
    const QString path = fixture(QStringLiteral("legacy-names.xml"));
    {
        const WarningCollector collector;
        const Settings settings = read(path, Settings::RelaxedParsing);
        QCOMPARE(collector.warnings().size(), 1);
        QVERIFY2(collector.warnings().constFirst().startsWith("Ignoring following settings reader error in "
                                                              + path + ", line 6, column "),
                 qPrintable(collector.warnings().constFirst()));
        QVERIFY(collector.warnings().constFirst().endsWith(": Unexpected element \"UninstallerName\"."));
        QCOMPARE(settings.maintenanceToolName(), QStringLiteral("uninst"));
        QCOMPARE(settings.maintenanceToolIniFile(), QStringLiteral("uninst.ini"));
    }

    const QString iniPath = writeBody("<UninstallerIniFile>old.ini</UninstallerIniFile>");
    {
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("Unexpected element \"UninstallerIniFile\"\\.$"));
        const Settings settings = read(iniPath, Settings::RelaxedParsing);
        QCOMPARE(settings.maintenanceToolName(), QStringLiteral("maintenancetool"));
        QCOMPARE(settings.maintenanceToolIniFile(), QStringLiteral("old.ini"));
    }

    QVERIFY(errorOf(path, Settings::StrictParsing).endsWith(": Unexpected element \"UninstallerName\"."));
    QVERIFY(
        errorOf(iniPath, Settings::StrictParsing).endsWith(": Unexpected element \"UninstallerIniFile\"."));
}

void tst_Settings::readerErrors_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<Settings::ParseMode>("mode");
    // Exact reader message, or empty for a message of the XML reader itself.
    QTest::addColumn<QString>("message");

    const QByteArray head = "<Installer><Name>Product</Name><Version>1.0</Version>";
    const QList<Settings::ParseMode> bothModes {Settings::StrictParsing, Settings::RelaxedParsing};
    for (const Settings::ParseMode mode : bothModes) {
        const QByteArray m = modeName(mode).toLatin1() + ": ";
        QTest::newRow(QByteArray(m + "root in lower case").constData())
            << QByteArray("<installer><Name>a</Name><Version>1</Version></installer>") << mode
            << "Unexpected element \"installer\" as root element.";
        QTest::newRow(QByteArray(m + "other root").constData())
            << QByteArray("<Config><Name>a</Name></Config>") << mode
            << "Unexpected element \"Config\" as root element.";
        QTest::newRow(QByteArray(m + "repeated Title").constData())
            << head + "<Title>a</Title><Title>b</Title></Installer>" << mode
            << "Element \"Title\" has been defined before.";
        QTest::newRow(QByteArray(m + "repeated Translations").constData())
            << head + "<Translations/><Translations><Translation>de</Translation></Translations></Installer>"
            << mode << "Element \"Translations\" has been defined before.";
        QTest::newRow(QByteArray(m + "Prefix element").constData()) << head
                + "<Prefix>/x</Prefix></Installer>" << mode << "Element \"Prefix\" has been defined before.";
        QTest::newRow(QByteArray(m + "Prefix element with attribute").constData())
            << head + "<Prefix a=\"1\">/x</Prefix></Installer>" << mode
            << "Element \"Prefix\" has been defined before.";
        QTest::newRow(QByteArray(m + "empty file").constData()) << QByteArray() << mode << QString();
        QTest::newRow(QByteArray(m + "no element").constData())
            << QByteArray("<?xml version=\"1.0\"?>\n<!-- nothing -->\n") << mode << QString();
        QTest::newRow(QByteArray(m + "truncated").constData())
            << QByteArray("<Installer><Name>a</Name><Version>1</Ver") << mode << QString();
        QTest::newRow(QByteArray(m + "mismatched tags").constData())
            << head + "<Title>a</Titel></Installer>" << mode << QString();
        QTest::newRow(QByteArray(m + "syntax error in arguments").constData()) << head
                + "<RunProgramArguments><Argument>a</Argument><Argument>b</RunProgramArguments></Installer>"
                                                                               << mode << QString();
        QTest::newRow(QByteArray(m + "syntax error in translations").constData())
            << head + "<Translations>de <Translation>x</Translations></Installer>" << mode << QString();
        QTest::newRow(QByteArray(m + "loose text cut short").constData())
            << head + "<Translations>de fr" << mode << QString();
        QTest::newRow(QByteArray(m + "element inside an item").constData())
            << head + "<RunProgramArguments><Argument><b/>x</Argument></RunProgramArguments></Installer>"
            << mode << QString();
        QTest::newRow(QByteArray(m + "element inside a repository child").constData()) << head
                + "<RemoteRepositories><Repository><Url><b>x</b></Url></Repository></RemoteRepositories>"
                  "</Installer>" << mode << QString();
        QTest::newRow(QByteArray(m + "undefined entity").constData())
            << head + "<Title>&nope;</Title></Installer>" << mode << QString();
    }

    QTest::newRow("relaxed: repeated unknown element")
        << head + "<Foo>a</Foo><Foo>b</Foo></Installer>" << Settings::RelaxedParsing
        << "Element \"Foo\" has been defined before.";

    const Settings::ParseMode strict = Settings::StrictParsing;
    QTest::newRow("strict: unknown element")
        << head + "<Foo>bar</Foo></Installer>" << strict << "Unexpected element \"Foo\".";
    QTest::newRow("strict: unknown element with attribute") << head
            + "<Foo x=\"1\">bar</Foo></Installer>" << strict << "Unexpected attribute for element \"Foo\".";
    QTest::newRow("strict: known element with attribute")
        << head + "<Title lang=\"de\">T</Title></Installer>" << strict
        << "Unexpected attribute for element \"Title\".";
    QTest::newRow("strict: element names are case-sensitive")
        << head + "<title>T</title></Installer>" << strict << "Unexpected element \"title\".";
    QTest::newRow("strict: item with attribute")
        << head + "<RunProgramArguments><Argument x=\"1\">a</Argument></RunProgramArguments></Installer>"
        << strict << "Unexpected attribute for element \"Argument\".";
    QTest::newRow("strict: foreign element in a list")
        << head + "<Translations><Translation>de</Translation><Lang>fr</Lang></Translations></Installer>"
        << strict << "Unexpected element \"Lang\".";
    QTest::newRow("strict: argument inside translations")
        << head + "<Translations><Argument>de</Argument></Translations></Installer>" << strict
        << "Unexpected element \"Argument\".";
    QTest::newRow("strict: foreign child of RemoteRepositories")
        << head + "<RemoteRepositories><Mirror>x</Mirror></RemoteRepositories></Installer>" << strict
        << "Unexpected element \"Mirror\".";
    QTest::newRow("strict: foreign child with attribute")
        << head + "<RemoteRepositories><Mirror a=\"b\">x</Mirror></RemoteRepositories></Installer>" << strict
        << "Unexpected attribute for element \"Mirror\".";
    QTest::newRow("strict: foreign child of Repository") << head
            + "<RemoteRepositories><Repository><Host>h</Host></Repository></RemoteRepositories></Installer>"
                                                         << strict << "Unexpected element \"Host\".";
}

void tst_Settings::readerErrors()
{
    QFETCH(QByteArray, content);
    QFETCH(Settings::ParseMode, mode);
    QFETCH(QString, message);

    const QString path = writeConfig(content);
    const WarningCollector collector;
    const QString error = errorOf(path, mode);
    const QString pattern = "^Error in " + QRegularExpression::escape(path) + ", line \\d+, column \\d+: "
        + (message.isEmpty() ? QStringLiteral(".+") : QRegularExpression::escape(message)) + "$";
    QVERIFY2(QRegularExpression(pattern).match(error).hasMatch(), qPrintable(error));
    if (mode == Settings::StrictParsing)
        QCOMPARE(collector.warnings(), QStringList());
}

void tst_Settings::errorPosition()
{
    const QString path = writeConfig("<Installer>\n"
                                     "  <Name>a</Name>\n"
                                     "  <Version>1</Version>\n"
                                     "  <Title>x</Title>\n"
                                     "  <Title>y</Title>\n"
                                     "</Installer>\n");
    QCOMPARE(errorOf(path, Settings::StrictParsing),
             "Error in " + path + ", line 5, column 9: Element \"Title\" has been defined before.");
}

void tst_Settings::missingNameOrVersion_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("missing");

    QTest::newRow("no Name") << QByteArray("<Installer><Version>1</Version></Installer>") << "Name";
    QTest::newRow("empty Name") << QByteArray("<Installer><Name></Name><Version>1</Version></Installer>")
                                << "Name";
    QTest::newRow("empty Name tag") << QByteArray("<Installer><Name/><Version>1</Version></Installer>")
                                    << "Name";
    QTest::newRow("Name with only a child element")
        << QByteArray("<Installer><Name><b>x</b></Name><Version>1</Version></Installer>") << "Name";
    QTest::newRow("both missing") << QByteArray("<Installer><Title>t</Title></Installer>") << "Name";
    QTest::newRow("no Version") << QByteArray("<Installer><Name>a</Name></Installer>") << "Version";
    QTest::newRow("empty Version") << QByteArray("<Installer><Name>a</Name><Version/></Installer>")
                                   << "Version";
}

void tst_Settings::missingNameOrVersion()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, missing);

    const QString path = writeConfig(content);
    const QString expected = "Missing or empty <" + missing + "> tag in " + path + ".";
    QCOMPARE(errorOf(path, Settings::StrictParsing), expected);
    QCOMPARE(errorOf(path, Settings::RelaxedParsing), expected);
}

void tst_Settings::relaxedMode_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");

    QTest::newRow("unknown element kept")
        << QByteArray("<Foo>bar</Foo>") << QStringList {"Unexpected element \"Foo\"."} << "Foo"
        << QVariant("bar");
    QTest::newRow("unknown element with attribute")
        << QByteArray("<Foo x=\"1\">bar</Foo>")
        << QStringList {"Unexpected element \"Foo\".", "Unexpected attribute for element \"Foo\"."} << "Foo"
        << QVariant("bar");
    QTest::newRow("attribute ignored")
        << QByteArray("<Title lang=\"de\">T</Title>")
        << QStringList {"Unexpected attribute for element \"Title\"."} << "Title" << QVariant("T");
    QTest::newRow("unknown element with children")
        << QByteArray("<Foo>a<b>skipped</b>c</Foo><Title>T</Title>")
        << QStringList {"Unexpected element \"Foo\"."} << "Foo" << QVariant("ac");
    QTest::newRow("list ends at a foreign element")
        << QByteArray("<Translations><Translation>de</Translation><Lang>fr</Lang>"
                      "<Translation>it</Translation></Translations><Title>T</Title>")
        << QStringList {"Unexpected element \"Lang\"."} << "Translations" << QVariant(QStringList {"de"});
    QTest::newRow("list ends at an item with attribute")
        << QByteArray("<RunProgramArguments>a <Argument x=\"1\">b</Argument><Argument>c</Argument>"
                      "</RunProgramArguments><Title>T</Title>")
        << QStringList {"Unexpected attribute for element \"Argument\"."} << "RunProgramArguments"
        << QVariant(QStringList {"a"});
    QTest::newRow("foreign child of RemoteRepositories")
        << QByteArray("<RemoteRepositories><Repository><Url>http://a.example.com</Url></Repository>"
                      "<Mirror x=\"1\"><Url>http://m.example.com</Url></Mirror></RemoteRepositories>"
                      "<Title>T</Title>")
        << QStringList {"Unexpected element \"Mirror\".", "Unexpected attribute for element \"Mirror\"."}
        << "Repositories" << QVariant::fromValue(repository("http://a.example.com"));
    QTest::newRow("foreign child of Repository")
        << QByteArray("<RemoteRepositories><Repository><Url>http://a.example.com</Url><Host>h</Host>"
                      "<Username>u</Username></Repository></RemoteRepositories><Title>T</Title>")
        << QStringList {"Unexpected element \"Host\"."} << "Repositories"
        << QVariant::fromValue(repository("http://a.example.com", "u"));
}

void tst_Settings::relaxedMode()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, warnings);
    QFETCH(QString, key);
    QFETCH(QVariant, value);

    const QString path = writeBody(body);
    const WarningCollector collector;
    const Settings settings = read(path, Settings::RelaxedParsing);

    QCOMPARE(collector.warnings().size(), warnings.size());
    const QRegularExpression prefix("^Ignoring following settings reader error in "
                                    + QRegularExpression::escape(path) + ", line \\d+, column \\d+: ");
    for (int i = 0; i < warnings.size(); ++i) {
        QString warning = collector.warnings().at(i);
        QVERIFY2(prefix.match(warning).hasMatch(), qPrintable(warning));
        QCOMPARE(warning.remove(prefix), warnings.at(i));
    }

    if (value.userType() == qMetaTypeId<Repository>()) {
        QCOMPARE(settings.values(key).size(), 1);
        QVERIFY2(settings.value(key).value<Repository>() == value.value<Repository>(),
                 qPrintable(describe(settings.defaultRepositories())));
    } else {
        QCOMPARE(settings.value(key), value);
    }
    // Reading went on after the problem.
    if (body.contains("<Title>T</Title>"))
        QCOMPARE(settings.title(), QStringLiteral("T"));

    // Strict mode rejects the same file.
    QVERIFY(!errorOf(path, Settings::StrictParsing).isEmpty());
}

void tst_Settings::lists_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("translations");

    QTest::newRow("loose text before an item")
        << QByteArray("<RunProgramArguments>--a --b<Argument>x y</Argument></RunProgramArguments>")
        << QStringList {"--a", "--b", "x y"} << QStringList();
    QTest::newRow("items and loose text in document order")
        << QByteArray("<RunProgramArguments><Argument>1</Argument> two\n\tthree <Argument>4</Argument>"
                      "</RunProgramArguments>")
        << QStringList {"1", "two", "three", "4"} << QStringList();
    QTest::newRow("items taken as written")
        << QByteArray("<RunProgramArguments><Argument>  spaced  </Argument><Argument>a&amp;b</Argument>"
                      "<Argument><![CDATA[<x>]]></Argument></RunProgramArguments>")
        << QStringList {"  spaced  ", "a&b", "<x>"} << QStringList();
    QTest::newRow("empty items") << QByteArray("<RunProgramArguments><Argument/><Argument></Argument>"
                                               "</RunProgramArguments>")
                                 << QStringList {"", ""} << QStringList();
    QTest::newRow("comments skipped")
        << QByteArray("<Translations><!-- none --><Translation>fr</Translation><?pi x?></Translations>")
        << QStringList() << QStringList {"fr"};
    QTest::newRow("translation items lower-cased, loose text not")
        << QByteArray("<Translations>DE_de<Translation>De_DE</Translation><Translation>PT_br</Translation>"
                      "</Translations>")
        << QStringList() << QStringList {"DE_de", "de_de", "pt_br"};
    QTest::newRow("arguments not lower-cased")
        << QByteArray("<RunProgramArguments><Argument>--Mode=FULL</Argument></RunProgramArguments>")
        << QStringList {"--Mode=FULL"} << QStringList();
    QTest::newRow("both lists") << QByteArray("<Translations><Translation>de</Translation></Translations>"
                                              "<RunProgramArguments>-v</RunProgramArguments>")
                                << QStringList {"-v"} << QStringList {"de"};
}

void tst_Settings::lists()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, translations);

    const Settings settings = read(writeBody(body));
    QCOMPARE(settings.runProgramArguments(), arguments);
    QCOMPARE(settings.translations(), translations);
}

void tst_Settings::remoteRepositories()
{
    const QString path
        = writeBody("<RemoteRepositories>"
                    "  <Repository><Url>http://a.example.com</Url><Username>u</Username>"
                    "    <Url>http://b.example.com</Url></Repository>"
                    "  <Repository id=\"ignored\"><Url x=\"y\">http://c.example.com</Url></Repository>"
                    "  <Repository/>"
                    "  <Repository><Url>http://c.example.com</Url></Repository>"
                    "</RemoteRepositories>"
                    "<Title>between</Title>"
                    "<RemoteRepositories>"
                    "  <Repository><Url>http://d.example.com</Url></Repository>"
                    "  <Repository><Url>http://c.example.com</Url></Repository>"
                    "</RemoteRepositories>");
    const Settings settings = read(path);

    const Repository withoutUrl(QUrl(), true, false);
    const QSet<Repository> expected {repository("http://b.example.com", "u"),
                                     repository("http://c.example.com"), withoutUrl,
                                     repository("http://d.example.com")};
    QVERIFY2(settings.defaultRepositories() == expected,
             qPrintable(describe(settings.defaultRepositories())));
    // Identical entries of one element count once; a later element adds its own again.
    QCOMPARE(settings.values(QStringLiteral("Repositories")).size(), 5);
    for (const Repository &r : settings.defaultRepositories()) {
        QVERIFY(r.isDefault());
        QVERIFY(r.isEnabled());
        QVERIFY(!r.isCompressed());
    }
    QVERIFY(!withoutUrl.isValid());
}

void tst_Settings::enabledFlag_data()
{
    QTest::addColumn<QByteArray>("element");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("absent") << QByteArray() << true;
    QTest::newRow("1") << QByteArray("<Enabled>1</Enabled>") << true;
    QTest::newRow("2") << QByteArray("<Enabled>2</Enabled>") << true;
    QTest::newRow("-1") << QByteArray("<Enabled>-1</Enabled>") << true;
    QTest::newRow("blanks around 3") << QByteArray("<Enabled> 3 </Enabled>") << true;
    QTest::newRow("0") << QByteArray("<Enabled>0</Enabled>") << false;
    QTest::newRow("00") << QByteArray("<Enabled>00</Enabled>") << false;
    QTest::newRow("true") << QByteArray("<Enabled>true</Enabled>") << false;
    QTest::newRow("hexadecimal") << QByteArray("<Enabled>0x10</Enabled>") << false;
    QTest::newRow("empty") << QByteArray("<Enabled/>") << false;
    QTest::newRow("later one wins") << QByteArray("<Enabled>0</Enabled><Enabled>5</Enabled>") << true;
}

void tst_Settings::enabledFlag()
{
    QFETCH(QByteArray, element);
    QFETCH(bool, enabled);

    const Settings settings = read(writeBody("<RemoteRepositories><Repository><Url>http://a.example.com</Url>"
                                             + element + "</Repository></RemoteRepositories>"));
    const QSet<Repository> repositories = settings.defaultRepositories();
    QCOMPARE(repositories.size(), 1);
    QCOMPARE(repositories.begin()->isEnabled(), enabled);
}

void tst_Settings::paths_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("logo");
    QTest::addColumn<QString>("applicationIcon");

    const QString suffix = Settings::systemIconSuffix();
    QTest::newRow("relative") << scPrefix
                              << QByteArray("<Logo>logo.png</Logo>"
                                            "<InstallerApplicationIcon>setup</InstallerApplicationIcon>")
                              << scPrefix + "/logo.png" << scPrefix + "/setup" + suffix;
    QTest::newRow("relative with directories")
        << scPrefix
        << QByteArray("<Logo>images/logo.png</Logo>"
                      "<InstallerApplicationIcon>icons/setup</InstallerApplicationIcon>")
        << scPrefix + "/images/logo.png" << scPrefix + "/icons/setup" + suffix;
    QTest::newRow("absolute") << scPrefix
                              << QByteArray("<Logo>/usr/share/logo.png</Logo>"
                                            "<InstallerApplicationIcon>/opt/setup</InstallerApplicationIcon>")
                              << "/usr/share/logo.png"
                              << "/opt/setup" + suffix;
    QTest::newRow("resource") << scPrefix
                              << QByteArray("<Logo>:/images/logo.png</Logo>"
                                            "<InstallerApplicationIcon>:/setup</InstallerApplicationIcon>")
                              << ":/images/logo.png"
                              << ":/setup" + suffix;
    QTest::newRow("prefix without trailing slash")
        << "/etc/product" << QByteArray("<Logo>logo.png</Logo>") << "/etc/product/logo.png"
        << ":/installer" + suffix;
    QTest::newRow("empty") << scPrefix << QByteArray("<Logo></Logo><InstallerApplicationIcon/>") << QString()
                           << QString();
}

void tst_Settings::paths()
{
    QFETCH(QString, prefix);
    QFETCH(QByteArray, body);
    QFETCH(QString, logo);
    QFETCH(QString, applicationIcon);

    const Settings settings = Settings::fromFileAndPrefix(writeBody(body), prefix, Settings::StrictParsing);
    QCOMPARE(settings.logo(), logo);
    QCOMPARE(settings.installerApplicationIcon(), applicationIcon);
}

void tst_Settings::booleans_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("value");

    QTest::newRow("true") << QByteArray("true") << true;
    QTest::newRow("1") << QByteArray("1") << true;
    QTest::newRow("no") << QByteArray("no") << true;
    QTest::newRow("yes") << QByteArray("yes") << true;
    QTest::newRow("false with a leading blank") << QByteArray(" false") << true;
    QTest::newRow("0 with a trailing line break") << QByteArray("0\n") << true;
    QTest::newRow("false") << QByteArray("false") << false;
    QTest::newRow("False") << QByteArray("False") << false;
    QTest::newRow("FALSE") << QByteArray("FALSE") << false;
    QTest::newRow("0") << QByteArray("0") << false;
    QTest::newRow("empty") << QByteArray("") << false;
}

void tst_Settings::booleans()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, value);

    // Elements whose absence means true and elements whose absence means false.
    const Settings settings = read(writeBody("<AllowSpaceInPath>" + text
                                             + "</AllowSpaceInPath>"
                                               "<SupportsModify>"
                                             + text
                                             + "</SupportsModify>"
                                               "<RepositorySettingsPageVisible>"
                                             + text
                                             + "</RepositorySettingsPageVisible>"
                                               "<CreateLocalRepository>"
                                             + text
                                             + "</CreateLocalRepository>"
                                               "<DependsOnLocalInstallerBinary>"
                                             + text
                                             + "</DependsOnLocalInstallerBinary>"
                                               "<DisableAuthorizationFallback>"
                                             + text + "</DisableAuthorizationFallback>"));
    QCOMPARE(settings.allowSpaceInPath(), value);
    QCOMPARE(settings.supportsModify(), value);
    QCOMPARE(settings.repositorySettingsPageVisible(), value);
    QCOMPARE(settings.createLocalRepository(), value);
    QCOMPARE(settings.dependsOnLocalInstallerBinary(), value);
    QCOMPARE(settings.disableAuthorizationFallback(), value);
}

void tst_Settings::lengths_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("pixels");

    const int h = m_lineHeight; // odd
    const int x = m_xHeight;
    QTest::newRow("800px") << QByteArray("800px") << 800;
    QTest::newRow("800PX") << QByteArray("800PX") << 800;
    QTest::newRow("800") << QByteArray("800") << 800;
    QTest::newRow("800 between blanks") << QByteArray(" 800 ") << 800;
    QTest::newRow("negative") << QByteArray("-20px") << -20;
    QTest::newRow("800.0") << QByteArray("800.0") << 0;
    QTest::newRow("800.5px") << QByteArray("800.5px") << 0;
    QTest::newRow("abc") << QByteArray("abc") << 0;
    QTest::newRow("empty") << QByteArray("") << 0;
    QTest::newRow("beyond int") << QByteArray("99999999999") << 0;
    QTest::newRow("40em") << QByteArray("40em") << 40 * h;
    QTest::newRow("40EM") << QByteArray("40EM") << 40 * h;
    QTest::newRow("2ex") << QByteArray("2ex") << 2 * x;
    QTest::newRow("0.5em rounds half up") << QByteArray("0.5em") << (h + 1) / 2;
    QTest::newRow("-0.5em rounds half up") << QByteArray("-0.5em") << -(h - 1) / 2;
    QTest::newRow("1.5em") << QByteArray("1.5em") << (3 * h + 1) / 2;
    QTest::newRow("-1.5em") << QByteArray("-1.5em") << -(3 * h - 1) / 2;
    QTest::newRow("em without number") << QByteArray("em") << 0;
    QTest::newRow("unreadable em") << QByteArray("twoem") << 0;
    QTest::newRow("huge em") << QByteArray("1e300em") << 0;
    QTest::newRow("overflowing em") << QByteArray("1e400em") << 0;
    QTest::newRow("infinite ex") << QByteArray("infex") << 0;
    QTest::newRow("nan em") << QByteArray("nanem") << 0;
}

void tst_Settings::lengths()
{
    QFETCH(QByteArray, text);
    QFETCH(int, pixels);

    const Settings settings = read(writeBody("<WizardDefaultWidth>" + text
                                             + "</WizardDefaultWidth>"
                                               "<WizardDefaultHeight>"
                                             + text + "</WizardDefaultHeight>"));
    QCOMPARE(settings.wizardDefaultWidth(), pixels);
    QCOMPARE(settings.wizardDefaultHeight(), pixels);
}

void tst_Settings::openFailure()
{
    const QString missing = m_dir.filePath(QStringLiteral("absent/config.xml"));
    QFile probe(missing);
    QVERIFY(!probe.open(QIODevice::ReadOnly));
    QCOMPARE(errorOf(missing, Settings::RelaxedParsing),
             "Cannot open settings file " + missing + " for reading: " + probe.errorString());

    const QString directory = m_dir.path();
    QFile directoryProbe(directory);
    QVERIFY(!directoryProbe.open(QIODevice::ReadOnly));
    QCOMPARE(errorOf(directory, Settings::StrictParsing),
             "Cannot open settings file " + directory + " for reading: " + directoryProbe.errorString());
}

void tst_Settings::overrideFile()
{
    const QString given = m_dir.filePath(QStringLiteral("not-there.xml"));
    {
        Q_INIT_RESOURCE(override_named);
        const auto cleanup = qScopeGuard([] { Q_CLEANUP_RESOURCE(override_named); });
        const Settings settings = read(given);
        QCOMPARE(settings.applicationName(), QStringLiteral("Override"));
        QCOMPARE(settings.version(), QStringLiteral("2.0"));
    }
    {
        // The missing name is reported for the file actually read.
        Q_INIT_RESOURCE(override_unnamed);
        const auto cleanup = qScopeGuard([] { Q_CLEANUP_RESOURCE(override_unnamed); });
        QCOMPARE(errorOf(given, Settings::StrictParsing),
                 QStringLiteral("Missing or empty <Name> tag in :/overrideconfig.xml."));
    }
    {
        // Reader errors name the path given by the caller.
        Q_INIT_RESOURCE(override_broken);
        const auto cleanup = qScopeGuard([] { Q_CLEANUP_RESOURCE(override_broken); });
        QVERIFY2(
            errorOf(given, Settings::StrictParsing).startsWith("Error in " + given + ", line 1, column "),
            qPrintable(errorOf(given, Settings::StrictParsing)));
    }
    QVERIFY(!QFile::exists(QStringLiteral(":/overrideconfig.xml")));
}

void tst_Settings::runtimeSettings()
{
    Settings settings;
    QCOMPARE(settings.proxyType(), Settings::ProxyNone);
    settings.setProxyType(Settings::ProxyUser);
    QCOMPARE(settings.proxyType(), Settings::ProxyUser);
    QCOMPARE(settings.value(QStringLiteral("ProxyType")), QVariant(2));
    settings.setProxyType(Settings::ProxySystem);
    QCOMPARE(settings.proxyType(), Settings::ProxySystem);
    QCOMPARE(settings.values(QStringLiteral("ProxyType")).size(), 1);
    // Found by fuzzing network.xml: any number is a proxy type, kept as it is.
    settings.setProxyType(Settings::ProxyType(4));
    QCOMPARE(int(settings.proxyType()), 4);
    settings.setProxyType(Settings::ProxySystem);

    QCOMPARE(settings.ftpProxy(), QNetworkProxy());
    const QNetworkProxy ftp(QNetworkProxy::FtpCachingProxy, QStringLiteral("ftp.proxy"), 2121,
                            QStringLiteral("ftpuser"), QStringLiteral("ftppass"));
    const QNetworkProxy http(QNetworkProxy::HttpProxy, QStringLiteral("http.proxy"), 3128,
                             QStringLiteral("user"), QStringLiteral("pass"));
    settings.setFtpProxy(ftp);
    settings.setHttpProxy(http);
    QCOMPARE(settings.ftpProxy(), ftp);
    QCOMPARE(settings.httpProxy(), http);
    QCOMPARE(settings.httpProxy().password(), QStringLiteral("pass"));

    settings.setUrlQueryString(QStringLiteral("a=1"));
    settings.setUrlQueryString(settings.urlQueryString() + QStringLiteral("&b=2"));
    QCOMPARE(settings.urlQueryString(), QStringLiteral("a=1&b=2"));

    settings.setTranslations({"de", "fr"});
    settings.setTranslations({"it"});
    QCOMPARE(settings.translations(), QStringList {"it"});
    QCOMPARE(settings.values(QStringLiteral("Translations")).size(), 1);
    settings.setRunProgramArguments({"--x"});
    QCOMPARE(settings.runProgramArguments(), QStringList {"--x"});

    settings.setRepositorySettingsPageVisible(false);
    QVERIFY(!settings.repositorySettingsPageVisible());

    // A proxy key read from a file holds text, not a proxy.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Unexpected element \"FtpProxy\"\\.$"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Unexpected element \"ProxyType\"\\.$"));
    const Settings fromFile = read(writeBody("<FtpProxy>ftp.proxy:21</FtpProxy><ProxyType>2</ProxyType>"),
                                   Settings::RelaxedParsing);
    QCOMPARE(fromFile.ftpProxy(), QNetworkProxy());
    QCOMPARE(fromFile.proxyType(), Settings::ProxyUser);

    // The type travels in variants by value, as signal arguments do.
    QVERIFY(QMetaType::type("Ovrin::Settings") != QMetaType::UnknownType);
    const QVariant variant = QVariant::fromValue(settings);
    QCOMPARE(variant.value<Settings>().httpProxy(), http);
}

void tst_Settings::copyOnWrite()
{
    const Settings original = read(fixture(QStringLiteral("complete.xml")));
    Settings copy = original;
    copy.setUrlQueryString(QStringLiteral("changed"));
    copy.setDefaultRepositories({});
    copy.setTemporaryRepositories({repository("http://t.example.com")}, true);

    QCOMPARE(original.urlQueryString(), QStringLiteral("a=1&b=2"));
    QCOMPARE(original.defaultRepositories().size(), 2);
    QVERIFY(!original.hasReplacementRepos());
    QVERIFY(original.temporaryRepositories().isEmpty());
    QCOMPARE(copy.urlQueryString(), QStringLiteral("changed"));
    QVERIFY(copy.defaultRepositories().isEmpty());
    QVERIFY(copy.hasReplacementRepos());

    Settings assigned;
    assigned = copy;
    QCOMPARE(assigned.applicationName(), QStringLiteral("Ovrin Demo"));
    assigned.setUrlQueryString(QStringLiteral("again"));
    QCOMPARE(copy.urlQueryString(), QStringLiteral("changed"));
}

void tst_Settings::repositoryLists()
{
    const Repository a = repository("http://a.example.com");
    const Repository b = repository("http://b.example.com", QString(), false);
    const Repository c = repository("http://c.example.com", QString(), false);

    Settings settings;
    settings.addDefaultRepositories({a});
    settings.addDefaultRepositories({a, b});
    // Stored twice, read once.
    QCOMPARE(settings.values(QStringLiteral("Repositories")).size(), 3);
    QCOMPARE(settings.defaultRepositories(), QSet<Repository>({a, b}));
    settings.setDefaultRepositories({c});
    QCOMPARE(settings.defaultRepositories(), QSet<Repository>({c}));
    QCOMPARE(settings.values(QStringLiteral("Repositories")).size(), 1);

    settings.addUserRepositories({a});
    settings.addUserRepositories({b});
    QCOMPARE(settings.userRepositories(), QSet<Repository>({a, b}));
    settings.setUserRepositories({});
    QVERIFY(settings.userRepositories().isEmpty());
    QVERIFY(!settings.containsValue(QStringLiteral("UserRepositories")));

    settings.addTemporaryRepositories({a}, false);
    settings.addTemporaryRepositories({b}, true);
    QCOMPARE(settings.temporaryRepositories(), QSet<Repository>({a, b}));
    QVERIFY(settings.hasReplacementRepos());
    settings.setTemporaryRepositories({c}, false);
    QCOMPARE(settings.temporaryRepositories(), QSet<Repository>({c}));
    QVERIFY(!settings.hasReplacementRepos());

    // Each list keeps to its own key.
    QCOMPARE(settings.defaultRepositories(), QSet<Repository>({c}));
    QVERIFY(settings.userRepositories().isEmpty());
}

void tst_Settings::effectiveRepositories()
{
    const Repository d = repository("http://default.example.com");
    const Repository u = repository("http://user.example.com", QString(), false);
    const Repository t = repository("http://temp.example.com", QString(), false);
    Repository shared = repository("http://shared.example.com", QString(), false);
    Repository sharedOtherUser = shared;
    sharedOtherUser.setUsername(QStringLiteral("other"));

    Settings settings;
    settings.setDefaultRepositories({d, shared});
    settings.setUserRepositories({u, shared, sharedOtherUser});
    QVERIFY2(settings.repositories() == QSet<Repository>({d, u, shared, sharedOtherUser}),
             qPrintable(describe(settings.repositories())));

    settings.setTemporaryRepositories({}, true);
    QVERIFY(settings.hasReplacementRepos());
    QVERIFY(settings.repositories().isEmpty());

    settings.addTemporaryRepositories({t}, true);
    QCOMPARE(settings.repositories(), QSet<Repository>({t}));

    settings.addTemporaryRepositories({}, false);
    QVERIFY(!settings.hasReplacementRepos());
    QVERIFY2(settings.repositories() == QSet<Repository>({d, u, t, shared, sharedOtherUser}),
             qPrintable(describe(settings.repositories())));
}

void tst_Settings::updates_data()
{
    QTest::addColumn<bool>("userList");
    QTest::addColumn<QList<Repository>>("initial");
    QTest::addColumn<RepositoryUpdate>("update");
    QTest::addColumn<Settings::Update>("result");
    QTest::addColumn<QSet<Repository>>("expected");

    const Repository a = repository("http://a.example.com", "ua");
    const Repository a2 = repository("http://a.example.com", "other");
    const Repository b = repository("http://b.example.com", "ub");
    const Repository b2 = repository("http://b.example.com", "changed");
    const Repository c = repository("http://c.example.com");
    const Repository d = repository("http://d.example.com");
    const Repository none;

    const auto change = [](std::initializer_list<std::tuple<const char *, Repository, Repository>> pairs) {
        RepositoryUpdate update;
        for (const auto &pair : pairs)
            update.insert(QLatin1String(std::get<0>(pair)), qMakePair(std::get<1>(pair), std::get<2>(pair)));
        return update;
    };

    for (const bool userList : {false, true}) {
        const QByteArray list = userList ? "user: " : "default: ";
        QTest::newRow(QByteArray(list + "empty update keeps duplicates").constData())
            << userList << QList<Repository> {a, a2} << RepositoryUpdate() << Settings::NoUpdatesApplied
            << QSet<Repository> {a, a2};
        QTest::newRow(QByteArray(list + "remove of an absent URL").constData())
            << userList << QList<Repository> {a, a2} << change({{"remove", c, none}})
            << Settings::NoUpdatesApplied << QSet<Repository> {a, a2};
        QTest::newRow(QByteArray(list + "unknown action").constData())
            << userList << QList<Repository> {a, a2} << change({{"rename", a, c}})
            << Settings::NoUpdatesApplied << QSet<Repository> {a, a2};
        QTest::newRow(QByteArray(list + "remove").constData())
            << userList << QList<Repository> {a, b} << change({{"remove", a, none}})
            << Settings::UpdatesApplied << QSet<Repository> {b};
        QTest::newRow(QByteArray(list + "remove matches by URL").constData())
            << userList << QList<Repository> {a, b} << change({{"remove", a2, none}})
            << Settings::UpdatesApplied << QSet<Repository> {b};
        QTest::newRow(QByteArray(list + "add of a listed URL").constData())
            << userList << QList<Repository> {a, b} << change({{"add", b2, none}})
            << Settings::NoUpdatesApplied << QSet<Repository> {a, b};
        QTest::newRow(QByteArray(list + "add").constData())
            << userList << QList<Repository> {a, b} << change({{"add", c, none}}) << Settings::UpdatesApplied
            << QSet<Repository> {a, b, c};
        QTest::newRow(QByteArray(list + "add to an empty list").constData())
            << userList << QList<Repository>() << change({{"add", c, none}}) << Settings::UpdatesApplied
            << QSet<Repository> {c};
        QTest::newRow(QByteArray(list + "replace of an absent URL").constData())
            << userList << QList<Repository> {a, b} << change({{"replace", c, d}})
            << Settings::NoUpdatesApplied << QSet<Repository> {a, b};
        QTest::newRow(QByteArray(list + "replace by another URL").constData())
            << userList << QList<Repository> {a, b} << change({{"replace", a, c}}) << Settings::UpdatesApplied
            << QSet<Repository> {c, b};
        QTest::newRow(QByteArray(list + "replace by the same URL with new credentials").constData())
            << userList << QList<Repository> {a, b} << change({{"replace", a, a2}})
            << Settings::UpdatesApplied << QSet<Repository> {a2, b};
        QTest::newRow(QByteArray(list + "replacement overwrites a listed URL").constData())
            << userList << QList<Repository> {a, b} << change({{"replace", a, b2}})
            << Settings::UpdatesApplied << QSet<Repository> {b2};
        QTest::newRow(QByteArray(list + "remove and add of one URL").constData())
            << userList << QList<Repository> {a, b} << change({{"add", a2, none}, {"remove", a, none}})
            << Settings::UpdatesApplied << QSet<Repository> {a2, b};
        QTest::newRow(QByteArray(list + "replace before remove").constData())
            << userList << QList<Repository> {a, b} << change({{"remove", a, none}, {"replace", a, a2}})
            << Settings::UpdatesApplied << QSet<Repository> {b};
        QTest::newRow(QByteArray(list + "several removals").constData())
            << userList << QList<Repository> {a, b, c} << change({{"remove", a, none}, {"remove", b, none}})
            << Settings::UpdatesApplied << QSet<Repository> {c};
        // Pairs of one action run newest first: c -> d finds nothing, then a -> c.
        QTest::newRow(QByteArray(list + "several replacements newest first").constData())
            << userList << QList<Repository> {a, b} << change({{"replace", a, c}, {"replace", c, d}})
            << Settings::UpdatesApplied << QSet<Repository> {c, b};
        QTest::newRow(QByteArray(list + "change collapses duplicates, earliest kept").constData())
            << userList << QList<Repository> {a, a2, b} << change({{"add", c, none}})
            << Settings::UpdatesApplied << QSet<Repository> {a, b, c};
        QTest::newRow(QByteArray(list + "change collapses duplicates, other order").constData())
            << userList << QList<Repository> {a2, a, b} << change({{"add", c, none}})
            << Settings::UpdatesApplied << QSet<Repository> {a2, b, c};
    }
}

void tst_Settings::updates()
{
    QFETCH(bool, userList);
    QFETCH(QList<Repository>, initial);
    QFETCH(RepositoryUpdate, update);
    QFETCH(Settings::Update, result);
    QFETCH(QSet<Repository>, expected);

    const Repository other = repository("http://other.example.com");
    Settings settings;
    for (const Repository &r : qAsConst(initial)) {
        if (userList)
            settings.addUserRepositories({r});
        else
            settings.addDefaultRepositories({r});
    }
    // The other list and the temporary ones stay as they are.
    for (int i = 0; i < 2; ++i) {
        if (userList)
            settings.addDefaultRepositories({other});
        else
            settings.addUserRepositories({other});
    }
    settings.setTemporaryRepositories({other}, true);

    const QString key = userList ? QStringLiteral("UserRepositories") : QStringLiteral("Repositories");
    const QVariantList before = settings.values(key);

    const Settings::Update applied
        = userList ? settings.updateUserRepositories(update) : settings.updateDefaultRepositories(update);
    QCOMPARE(applied, result);

    const QSet<Repository> actual = userList ? settings.userRepositories() : settings.defaultRepositories();
    QVERIFY2(actual == expected, qPrintable(describe(actual) + " / expected " + describe(expected)));
    if (result == Settings::NoUpdatesApplied) {
        QCOMPARE(settings.values(key).size(), before.size());
    } else {
        // A rewritten list holds one repository per URL.
        QCOMPARE(settings.values(key).size(), expected.size());
    }

    const QString otherKey = userList ? QStringLiteral("Repositories") : QStringLiteral("UserRepositories");
    QCOMPARE(settings.values(otherKey).size(), 2);
    QVERIFY(settings.hasReplacementRepos());
    QCOMPARE(settings.temporaryRepositories(), QSet<Repository>({other}));
}

QTEST_MAIN(tst_Settings)

#include "tst_settings.moc"
