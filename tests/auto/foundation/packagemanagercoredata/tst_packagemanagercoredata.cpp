// SPDX-License-Identifier: LGPL-2.1-or-later
#include "buildtree.h"
#include "errors.h"
#include "packagemanagercoredata.h"

#include <QDir>
#include <QRegularExpression>
#include <QResource>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using Ovrin::PackageManagerCoreData;

using Variables = QHash<QString, QString>;
// Lets the table travel through QTest columns and QFETCH. The alias is needed because the comma in
// QHash<QString, QString> would split the macro's argument.
Q_DECLARE_METATYPE(Variables)

namespace {

// Each registered .rcc supplies its configuration under this one path, so the tests keep no more
// than one registered at a time.
const QString scConfigPath = QStringLiteral(":/metadata/installer-config/config.xml");

// Registers one of the test's configurations as the program's config.xml while it lives; an
// empty name registers nothing.
class ConfigResource
{
    // A copy would unregister the same resource a second time when it is destroyed.
    Q_DISABLE_COPY(ConfigResource)

public:
    explicit ConfigResource(const QString &name)
    {
        if (name.isEmpty())
            return;
        m_path = BuildTree::path(QStringLiteral(RESOURCE_DIR)) + QLatin1Char('/') + name + QStringLiteral(".rcc");
        // False if the file is missing or is not a resource file; the tests check this through
        // isValid() before they build a store.
        m_registered = QResource::registerResource(m_path);
    }
    ~ConfigResource()
    {
        // Without this the configuration would still be visible to the next test, which expects
        // its own or none.
        if (m_registered)
            QResource::unregisterResource(m_path);
    }
    // For an empty name, valid means that no configuration is visible at all, so a registration
    // left over from another test is noticed.
    bool isValid() const { return m_path.isEmpty() ? !QFile::exists(scConfigPath) : m_registered; }
    QString path() const { return m_path; }

private:
    QString m_path;
    bool m_registered = false;
};

// The complete configuration carries an element the reader does not know.
void expectUnknownElementWarning(const QString &resource)
{
    // QTest fails a test whose announced message never comes, so the warning is announced for this
    // resource alone. Call this before the store is built, once for each store, because one
    // announcement covers one message.
    if (resource == QLatin1String("complete")) {
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral(
                                 "^Ignoring following settings reader error in "
                                 ":/metadata/installer-config/config\\.xml, line \\d+, column \\d+: "
                                 "Unexpected element \"Extra\"\\.$")));
    }
}

// A store without configuration that holds exactly these variables.
PackageManagerCoreData storeWith(const Variables &variables)
{
    // The default constructor reads no configuration. The constructor that takes a table does read
    // one, even if the table is empty, and throws when it cannot.
    PackageManagerCoreData data;
    for (auto it = variables.cbegin(); it != variables.cend(); ++it)
        data.setValue(it.key(), it.value());
    return data;
}

// The expected value of the "os" variable, chosen at compile time; whatever is neither macOS nor
// Windows counts as x11.
QString platformName()
{
#if defined(Q_OS_MACOS)
    return QStringLiteral("mac");
#elif defined(Q_OS_WIN)
    return QStringLiteral("win");
#else
    return QStringLiteral("x11");
#endif
}

} // namespace

// The substitution and lookup tests fill a store by hand and need no configuration. The tests of
// predefined variables, fallback, copying and clearing first register a ConfigResource, then
// announce the warning if "complete" is used, and only then construct the store, which reads the
// configuration at that moment.
class tst_PackageManagerCoreData : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void replaceVariables_data();
    void replaceVariables();
    // The same rows drive the member function and the free function, so both are held to the same
    // substitution rules. A new row in replaceVariables_data() must therefore be true of both.
    void replaceVariablesFromTable_data() { replaceVariables_data(); }
    void replaceVariablesFromTable();
    void value_data();
    void value();
    void setValue();
    void selfReference();

    void predefinedVariables_data();
    void predefinedVariables();
    void configuredTargetDir_data();
    void configuredTargetDir();
    void targetDirFallback();
    void configurationFallback();
    void copies();
    void clear();
    void dynamicVariables();
    void constructionFailures_data();
    void constructionFailures();

    void byteArray_data();
    void byteArray();
    void windowsEnvironment_data();
    void windowsEnvironment();
};

void tst_PackageManagerCoreData::initTestCase()
{
    // QTest runs initTestCase() before the other tests and their data functions. A configuration
    // built into the program would make the "no configuration" case impossible.
    QVERIFY2(!QFile::exists(scConfigPath), "no configuration may be compiled into the test");
    // A home directory of its own, whatever the environment has (CI may have none).
    static QTemporaryDir home;
    // The directory is static so that it still exists after this function returns; the home path
    // is used until the program ends.
    QVERIFY(home.isValid());
    // Several data functions build expected paths from QDir::homePath(), so the variable has to be
    // set before they run. The comparison below proves that Qt picked it up.
    qputenv("HOME", QFile::encodeName(home.path()));
    QCOMPARE(QDir::homePath(), home.path());
    qputenv("OVRIN_TEST_ALPHA", "alpha");
    qputenv("OVRIN_TEST_EMPTY", "");
    // The value itself looks like a reference, to show that inserted text is not expanded a second
    // time.
    qputenv("OVRIN_TEST_PERCENT", "%OVRIN_TEST_ALPHA%");
    // Removes a value the calling environment might carry, since one row relies on this name being
    // unset.
    qunsetenv("OVRIN_TEST_UNSET");
}

void tst_PackageManagerCoreData::replaceVariables_data()
{
    QTest::addColumn<Variables>("variables");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // The entry under the empty name makes a lookup of "@@" visible; without it the result would
    // be the same as for an undefined name.
    const Variables xy {{"x", "X"}, {"y", "Y"}, {"", "<empty name>"}};
    QTest::newRow("no at-sign") << xy << "plain text"
                                << "plain text";
    // The text between the two signs is an empty name and is looked up like another one. The pair
    // is not an escape for a single at-sign.
    QTest::newRow("adjacent at-signs name the empty name") << xy << "a@@b"
                                                           << "a<empty name>b";
    QTest::newRow("adjacent at-signs, nothing stored") << Variables() << "a@@b"
                                                       << "ab";
    QTest::newRow("lone at-sign stays") << xy << "a@x"
                                        << "a@x";
    // Signs are paired from the left: the first two enclose x, the third has no partner, so it and
    // the rest of the text are copied as they are.
    QTest::newRow("lone at-sign after a name") << xy << "@x@ and @y"
                                               << "X and @y";
    // The second sign closes x and the third opens y, so the "@@" in the middle is not read as the
    // empty name.
    QTest::newRow("two names back to back") << xy << "@x@@y@"
                                            << "XY";
    QTest::newRow("undefined name") << xy << "[@Undefined@]"
                                    << "[]";
    QTest::newRow("names are case-sensitive") << xy << "@X@"
                                              << "";
    // "@a@" becomes "@b@" and stays so, although b is defined. One pass also means that circular
    // values cannot loop.
    QTest::newRow("inserted values are not scanned") << Variables {{"a", "@b@"}, {"b", "B"}} << "@a@"
                                                     << "@b@";
    // The value a@b holds an unpaired sign. If the scan ran over inserted text, that sign would
    // pair with the one that opens "@x@" and X would be lost.
    QTest::newRow("value with an at-sign keeps the scan in step")
        << Variables {{"mail", "a@b"}, {"x", "X"}} << "@mail@ @x@"
        << "a@b X";
    QTest::newRow("empty text") << xy << ""
                                << "";
    // A null text has to stay null; the row above covers the empty one.
    QTest::newRow("null text") << xy << QString() << QString();
}

void tst_PackageManagerCoreData::replaceVariables()
{
    QFETCH(Variables, variables);
    QFETCH(QString, text);
    QFETCH(QString, expected);

    const PackageManagerCoreData data = storeWith(variables);
    const QString actual = data.replaceVariables(text);
    QCOMPARE(actual, expected);
    // QCOMPARE treats a null and an empty QString as equal, so the difference needs a check of its
    // own.
    QCOMPARE(actual.isNull(), expected.isNull());
}

void tst_PackageManagerCoreData::replaceVariablesFromTable()
{
    QFETCH(Variables, variables);
    QFETCH(QString, text);
    QFETCH(QString, expected);

    // The free function works on a plain table, so neither a configuration nor the special
    // handling of TargetDir is involved.
    const QString actual = Ovrin::replaceVariables(variables, text);
    QCOMPARE(actual, expected);
    QCOMPARE(actual.isNull(), expected.isNull());
}

void tst_PackageManagerCoreData::value_data()
{
    QTest::addColumn<Variables>("variables");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("defaultValue");
    QTest::addColumn<QVariant>("expected");

    const QString home = QDir::homePath();
    QTest::newRow("variable") << Variables {{"Title", "Hello"}} << "Title" << QVariant("dflt")
                              << QVariant("Hello");
    // For an ordinary key only a missing variable calls for the default; an empty one is a value.
    // TargetDir differs, as the rows further down show.
    QTest::newRow("empty variable wins over the default")
        << Variables {{"Title", ""}} << "Title" << QVariant("dflt") << QVariant("");
    // The default comes back untouched, as a list and not flattened to text.
    QTest::newRow("missing variable gives the default keeping its type")
        << Variables() << "RunProgramArguments" << QVariant(QStringList {"a", "b"})
        << QVariant(QStringList {"a", "b"});
    QTest::newRow("missing variable without default") << Variables() << "Nothing" << QVariant() << QVariant();
    QTest::newRow("keys are case-sensitive")
        << Variables {{"title", "x"}} << "Title" << QVariant("dflt") << QVariant("dflt");

    QTest::newRow("target dir") << Variables {{"TargetDir", "/opt/app"}} << "TargetDir" << QVariant("/x")
                                << QVariant("/opt/app");
    // A leading "~/" is expanded when TargetDir is read, and the next two rows mark the limits:
    // other keys keep it, and "~" needs the slash.
    QTest::newRow("target dir in the home directory")
        << Variables {{"TargetDir", "~/Example"}} << "TargetDir" << QVariant() << QVariant(home + "/Example");
    QTest::newRow("other variable starting with ~/ stays")
        << Variables {{"Other", "~/Example"}} << "Other" << QVariant() << QVariant("~/Example");
    QTest::newRow("~ without a slash stays")
        << Variables {{"TargetDir", "~Example"}} << "TargetDir" << QVariant() << QVariant("~Example");
    // An empty target directory counts as missing, unlike other variables. Its default is also
    // substituted, here from "@Base@/app" to "/srv/app".
    QTest::newRow("empty target dir takes the default with variables replaced")
        << Variables {{"TargetDir", ""}, {"Base", "/srv"}} << "TargetDir" << QVariant("@Base@/app")
        << QVariant("/srv/app");
    // Both steps apply to the default: "~/@Name@" has its name replaced and its "~" expanded to
    // the home directory.
    QTest::newRow("missing target dir, default in the home directory")
        << Variables {{"Name", "Example"}} << "TargetDir" << QVariant("~/@Name@")
        << QVariant(home + "/Example");
    // The result is an empty string and not an invalid QVariant, which is what another missing key
    // gives without a default.
    QTest::newRow("missing target dir without default")
        << Variables() << "TargetDir" << QVariant() << QVariant(QString());
    // While the default is being resolved, the inner reference counts as empty, so
    // "@TargetDir@/app" ends as "/app" instead of asking for itself again.
    QTest::newRow("default that names the target dir itself")
        << Variables {{"TargetDir", ""}} << "TargetDir" << QVariant("@TargetDir@/app") << QVariant("/app");
}

void tst_PackageManagerCoreData::value()
{
    QFETCH(Variables, variables);
    QFETCH(QString, key);
    QFETCH(QVariant, defaultValue);
    QFETCH(QVariant, expected);

    const PackageManagerCoreData data = storeWith(variables);
    const QVariant actual = data.value(key, defaultValue);
    QCOMPARE(actual, expected);
    // Comparing two QVariants may convert between types, so the type is checked separately.
    QCOMPARE(actual.userType(), expected.userType());
}

void tst_PackageManagerCoreData::setValue()
{
    PackageManagerCoreData data;
    // The result tells whether the store changed: true for a new name or a new text, false when
    // the same text is already there.
    QVERIFY(data.setValue("Key", "one"));
    QCOMPARE(data.value("Key").toString(), QString("one"));
    QVERIFY(!data.setValue("Key", "one"));
    QVERIFY(data.setValue("Key", "two"));
    QCOMPARE(data.value("Key").toString(), QString("two"));

    // Storing an empty text creates the variable, which then hides the default.
    QVERIFY(data.setValue("Empty", QString()));
    // The first call created the variable and so counted as a change; the second finds the same
    // empty text.
    QVERIFY(!data.setValue("Empty", QString()));
    QCOMPARE(data.value("Empty", "dflt").toString(), QString());

    // The store keeps text as given; substitution is the caller's business.
    QVERIFY(data.setValue("Raw", "@Key@"));
    QCOMPARE(data.value("Raw").toString(), QString("@Key@"));
    // "@Raw@" gives the stored text "@Key@" and not "two", because the inserted value is not
    // scanned.
    QCOMPARE(data.replaceVariables(QString("@Raw@")), QString("@Key@"));
}

void tst_PackageManagerCoreData::selfReference()
{
    // Variables that refer to themselves or to each other substitute once and stop.
    const PackageManagerCoreData data = storeWith(
        Variables {{"self", "<@self@>"}, {"a", "@b@"}, {"b", "@a@"}, {"TargetDir", "@TargetDir@/x"}});
    QCOMPARE(data.replaceVariables(QString("@self@")), QString("<@self@>"));
    // Each name is replaced by the other's raw text, so the two references change places and
    // nothing goes round in circles.
    QCOMPARE(data.replaceVariables(QString("@a@|@b@")), QString("@b@|@a@"));
    // A target directory that is not empty is returned without substitution; only a default or a
    // configured text has its variables replaced.
    QCOMPARE(data.value("TargetDir").toString(), QString("@TargetDir@/x"));
    QCOMPARE(data.replaceVariables(QString("@TargetDir@")), QString("@TargetDir@/x"));

    const PackageManagerCoreData empty = storeWith(Variables {{"TargetDir", ""}});
    // Both inner references resolve to nothing, which leaves "/x".
    QCOMPARE(empty.value("TargetDir", "@TargetDir@@TargetDir@/x").toString(), QString("/x"));
    // A reference inside a text has no default to offer, so an empty target directory gives an
    // empty text here.
    QCOMPARE(empty.replaceVariables(QString("@TargetDir@")), QString());
}

void tst_PackageManagerCoreData::predefinedVariables_data()
{
    QTest::addColumn<QString>("resource");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    const QString home = QDir::homePath();
    // value(0) gives an empty string if the platform reports no such location, where indexing an
    // empty list would be an error.
    const QString applications
        = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation).value(0);
    // The canonical form is compared because the build path may hold links or relative parts. The
    // test program is expected in the same directory as its .rcc files.
    const QString binaryDir = QFileInfo(BuildTree::path(QStringLiteral(RESOURCE_DIR))).canonicalFilePath();

    QTest::newRow("rootDir") << "complete"
                             << "rootDir" << QDir::rootPath();
    QTest::newRow("homeDir") << "complete"
                             << "homeDir" << home;
    QTest::newRow("RootDir") << "complete"
                             << "RootDir" << QDir::rootPath();
    // The caller passes "/nowhere" for this name; the predefined value must win.
    QTest::newRow("HomeDir replaces the caller's") << "complete"
                                                   << "HomeDir" << home;
    QTest::newRow("ApplicationsDir") << "complete"
                                     << "ApplicationsDir" << applications;
    QTest::newRow("ApplicationsDirX86") << "complete"
                                        << "ApplicationsDirX86" << applications;
    QTest::newRow("ApplicationsDirX64") << "complete"
                                        << "ApplicationsDirX64" << applications;
    QTest::newRow("InstallerDirPath") << "complete"
                                      << "InstallerDirPath" << binaryDir;
    QTest::newRow("InstallerFilePath") << "complete"
                                       << "InstallerFilePath" << binaryDir + "/tst_packagemanagercoredata";
    QTest::newRow("os replaces the caller's") << "complete"
                                              << "os" << platformName();
    QTest::newRow("caller's own variable survives") << "complete"
                                                    << "Custom"
                                                    << "survives";

    QTest::newRow("ProductName") << "complete"
                                 << "ProductName"
                                 << "Example";
    QTest::newRow("ProductVersion") << "complete"
                                    << "ProductVersion"
                                    << "1.2.3";
    QTest::newRow("Title replaces the caller's") << "complete"
                                                 << "Title"
                                                 << "Example Installer";
    QTest::newRow("Publisher") << "complete"
                               << "Publisher"
                               << "Example Ltd";
    QTest::newRow("Url") << "complete"
                         << "Url"
                         << "https://example.org";
    QTest::newRow("StartMenuDir") << "complete"
                                  << "StartMenuDir"
                                  << "Example Menu";
    QTest::newRow("TargetConfigurationFile configured") << "complete"
                                                        << "TargetConfigurationFile"
                                                        << "installed.xml";
    // The relative name is prefixed with the directory of the configuration. The doubled slash is
    // part of the expected text.
    QTest::newRow("LogoPixmap relative") << "complete"
                                         << "LogoPixmap"
                                         << ":/metadata/installer-config//logo.png";
    // This path and the resource path in the next row come back without the prefix.
    QTest::newRow("WatermarkPixmap absolute") << "complete"
                                              << "WatermarkPixmap"
                                              << "/usr/share/example/watermark.png";
    QTest::newRow("BannerPixmap resource") << "complete"
                                           << "BannerPixmap"
                                           << ":/banner.png";
    QTest::newRow("RunProgramDescription") << "complete"
                                           << "RunProgramDescription"
                                           << "Start Example";
    QTest::newRow("TargetDir") << "complete"
                               << "TargetDir" << home + "/Example";
    // The configured text draws on KeepFiles, which predefinedVariables() sets to "false". The
    // caller's variables must therefore be in place when this text is resolved.
    QTest::newRow("RemoveTargetDir with variables replaced") << "complete"
                                                             << "RemoveTargetDir"
                                                             << "false";

    // With nothing configured a built-in name is used, and it still replaces the "caller.xml" that
    // the caller passes.
    QTest::newRow("minimal: TargetConfigurationFile") << "minimal"
                                                      << "TargetConfigurationFile"
                                                      << "components.xml";
    QTest::newRow("minimal: RemoveTargetDir") << "minimal"
                                              << "RemoveTargetDir"
                                              << "true";
    // The variable exists but is empty: a setting absent from the configuration still overwrites
    // the caller's title.
    QTest::newRow("minimal: Title") << "minimal"
                                    << "Title" << QString();
    QTest::newRow("minimal: LogoPixmap") << "minimal"
                                         << "LogoPixmap" << QString();
    QTest::newRow("minimal: TargetDir") << "minimal"
                                        << "TargetDir" << QString();
}

void tst_PackageManagerCoreData::predefinedVariables()
{
    QFETCH(QString, resource);
    QFETCH(QString, key);
    QFETCH(QString, expected);

    const ConfigResource config(resource);
    QVERIFY2(config.isValid(), qPrintable(config.path()));
    // The warning is raised while the store is constructed, so it has to be announced before that.
    expectUnknownElementWarning(resource);

    // Four names here collide with predefined ones, so that each shows which side wins. KeepFiles
    // feeds RemoveTargetDir, and Custom collides with nothing and has to survive.
    const Variables caller {{"os", "amiga"},           {"HomeDir", "/nowhere"},
                            {"Title", "caller title"}, {"TargetConfigurationFile", "caller.xml"},
                            {"KeepFiles", "false"},    {"Custom", "survives"}};
    const PackageManagerCoreData data(caller);
    // value() gives an empty text both for a missing variable and for an empty one, so the rows
    // that expect an empty text would prove little without this check.
    QVERIFY2(data.keys().contains(key), qPrintable(key));
    QCOMPARE(data.value(key).toString(), expected);
}

void tst_PackageManagerCoreData::configuredTargetDir_data()
{
    QTest::addColumn<QString>("resource");
    QTest::addColumn<Variables>("variables");
    QTest::addColumn<QString>("targetDir");
    QTest::addColumn<QString>("removeTargetDir");

    const QString home = QDir::homePath();
    // KeepFiles is "no" here, and RemoveTargetDir takes over exactly that text; it is not reduced
    // to true or false.
    QTest::newRow("variables in the configured directory")
        << "complete" << Variables {{"KeepFiles", "no"}} << home + "/Example"
        << "no";
    // The caller's directory has no effect, and since KeepFiles is not given, RemoveTargetDir
    // resolves to an empty text.
    QTest::newRow("configured directory replaces the caller's")
        << "complete" << Variables {{"TargetDir", "/opt/caller"}} << home + "/Example" << QString();
    // Even a configuration without a target directory discards the caller's, leaving it empty.
    QTest::newRow("no configured directory replaces the caller's too")
        << "minimal" << Variables {{"TargetDir", "/opt/caller"}} << QString() << "true";
    QTest::newRow("configured in the home directory") << "home-target" << Variables() << home + "/Home"
                                                      << "true";
    // The inner reference finds no earlier value and is empty, so only "/sub" remains.
    // RemoveTargetDir ends with the same path in this configuration.
    QTest::newRow("configured directory names itself, nothing given")
        << "self-target" << Variables() << "/sub"
        << "/sub";
    // This is the one case where the caller's directory matters: the configured text refers to it,
    // so "/opt" plus "/sub" gives "/opt/sub".
    QTest::newRow("configured directory names itself, caller's given")
        << "self-target" << Variables {{"TargetDir", "/opt"}} << "/opt/sub"
        << "/opt/sub";
    // The "~/" of the caller's directory is expanded before it is inserted, so no "~" is left in
    // either result.
    QTest::newRow("configured directory names itself, caller's in the home directory")
        << "self-target" << Variables {{"TargetDir", "~/opt"}} << home + "/opt/sub" << home + "/opt/sub";
}

void tst_PackageManagerCoreData::configuredTargetDir()
{
    QFETCH(QString, resource);
    QFETCH(Variables, variables);
    QFETCH(QString, targetDir);
    QFETCH(QString, removeTargetDir);

    const ConfigResource config(resource);
    QVERIFY2(config.isValid(), qPrintable(config.path()));
    expectUnknownElementWarning(resource);

    const PackageManagerCoreData data(variables);
    QCOMPARE(data.value("TargetDir").toString(), targetDir);
    // A reference in a text has to see the same resolved directory as a direct lookup.
    QCOMPARE(data.replaceVariables(QString("@TargetDir@")), targetDir);
    QCOMPARE(data.value("RemoveTargetDir").toString(), removeTargetDir);
}

void tst_PackageManagerCoreData::targetDirFallback()
{
    const QString home = QDir::homePath();
    {
        // Each block has its own resource, so this one is unregistered before the next block
        // registers another configuration under the same path.
        const ConfigResource config("self-target");
        QVERIFY(config.isValid());
        // The braces matter: with parentheses, data(Variables()) would declare a function. An
        // empty table still makes the constructor read the configuration.
        PackageManagerCoreData data {Variables()};
        // The configured text names the target directory itself: the inner reference is empty.
        QVERIFY(data.setValue("TargetDir", ""));
        QCOMPARE(data.value("TargetDir").toString(), QString("/sub"));
        // The order for an empty target directory is the configured text first and the argument
        // only after it, so "/ignored" is not used.
        QCOMPARE(data.value("TargetDir", "/ignored").toString(), QString("/sub"));
        QCOMPARE(data.replaceVariables(QString("[@TargetDir@]")), QString("[/sub]"));

        // Once the variable has a text, it takes precedence over the configured directory, and
        // "~/" is expanded on reading.
        QVERIFY(data.setValue("TargetDir", "~/Example"));
        QCOMPARE(data.value("TargetDir").toString(), home + "/Example");
        QVERIFY(data.setValue("Other", "~/Example"));
        QCOMPARE(data.value("Other").toString(), QString("~/Example"));
    }
    {
        // Without a configured directory the default stands in, with its variables replaced.
        const ConfigResource config("minimal");
        QVERIFY(config.isValid());
        const PackageManagerCoreData data {Variables()};
        // ProductName comes from the configuration as "Minimal", which turns the default into
        // "/srv/Minimal".
        QCOMPARE(data.value("TargetDir", "/srv/@ProductName@").toString(), QString("/srv/Minimal"));
        QCOMPARE(data.value("TargetDir", "~/@ProductName@").toString(), home + "/Minimal");
        QCOMPARE(data.value("TargetDir").toString(), QString());
    }
}

void tst_PackageManagerCoreData::configurationFallback()
{
    const ConfigResource config("complete");
    QVERIFY(config.isValid());
    // One announcement is enough, since the store is built once and later lookups do not read the
    // file again.
    expectUnknownElementWarning("complete");
    PackageManagerCoreData data {Variables()};

    // Elements without a variable of their own are read from the configuration.
    QCOMPARE(data.value("WizardStyle"), QVariant("Modern"));
    // The element named in the warning is ignored by the reader's known settings, yet its text can
    // still be looked up.
    QCOMPARE(data.value("Extra"), QVariant("kept in relaxed mode"));
    // A list setting keeps its type when it is read through value().
    QCOMPARE(data.value("RunProgramArguments"), QVariant(QStringList {"--one", "--two"}));
    QCOMPARE(data.value("Nothing", "dflt"), QVariant("dflt"));
    // The three names come from two elements and from nowhere: "Modern", "Example" and an empty
    // text.
    QCOMPARE(data.replaceVariables(QString("@WizardStyle@|@Name@|@Nothing@")), QString("Modern|Example|"));
    // Configuration texts are not substituted when read.
    QCOMPARE(data.value("RunProgram"), QVariant("@TargetDir@/bin/example"));
    // The configured text is inserted as it stands, so its inner "@TargetDir@" is not resolved in
    // the same pass.
    QCOMPARE(data.replaceVariables(QString("@RunProgram@")), QString("@TargetDir@/bin/example"));

    // keys() lists the variables only, while contains() also looks in the configuration. These
    // elements must appear in the second and not in the first.
    const QStringList keys = data.keys();
    for (const char *element : {"Name", "Version", "WizardStyle", "Extra", "RunProgram", "Prefix"}) {
        QVERIFY2(!keys.contains(element), element);
        QVERIFY2(data.contains(element), element);
    }
    // The text of the Name element is also stored as the variable ProductName, and that is the
    // name keys() reports.
    QVERIFY(keys.contains("ProductName"));
    QVERIFY(data.contains("ProductName"));
    QVERIFY(!data.contains("Nothing"));

    // A variable, even an empty one, hides the configuration's value.
    QVERIFY(data.setValue("Title", ""));
    // The empty variable beats both the configured title and the default argument. TargetDir is
    // the exception to this rule.
    QCOMPARE(data.value("Title", "dflt"), QVariant(QString()));
    // This counts as a change because no variable of that name existed, even though the
    // configuration already had a value for it.
    QVERIFY(data.setValue("WizardStyle", "Classic"));
    QCOMPARE(data.value("WizardStyle"), QVariant("Classic"));
    QVERIFY(!data.setValue("WizardStyle", "Classic"));
    QVERIFY(data.keys().contains("WizardStyle"));
    // The variable only covers the setting for lookups; the settings object still holds what was
    // read from the configuration.
    QCOMPARE(data.settings().wizardStyle(), QString("Modern"));

    QCOMPARE(data.settings().applicationName(), QString("Example"));
    QCOMPARE(data.settings().runProgramArguments(), (QStringList {"--one", "--two"}));
}

void tst_PackageManagerCoreData::copies()
{
    const ConfigResource config("minimal");
    QVERIFY(config.isValid());
    PackageManagerCoreData original {Variables {{"Key", "one"}}};
    PackageManagerCoreData copy = original;

    // The copy is changed in its variables and its settings and is then cleared. Whatever the two
    // stores still shared would show in the original below.
    QVERIFY(copy.setValue("Key", "two"));
    copy.settings().setUrlQueryString("a=b");
    copy.clear();
    QCOMPARE(original.value("Key"), QVariant("one"));
    QCOMPARE(original.value("ProductName"), QVariant("Minimal"));
    QCOMPARE(original.settings().applicationName(), QString("Minimal"));
    // The query string was set through the copy's settings(), so it would appear here if the
    // settings were shared.
    QVERIFY(original.settings().urlQueryString().isEmpty());
}

void tst_PackageManagerCoreData::clear()
{
    const ConfigResource config("complete");
    QVERIFY(config.isValid());
    expectUnknownElementWarning("complete");
    PackageManagerCoreData data {Variables {{"Custom", "x"}}};
    QVERIFY(!data.keys().isEmpty());

    data.clear();
    QVERIFY(data.keys().isEmpty());
    QVERIFY(!data.contains("Custom"));
    // clear() drops the configuration along with the variables, so the lookups that normally fall
    // back to it find nothing.
    QVERIFY(!data.contains("Name"));
    QVERIFY(!data.value("WizardStyle").isValid());
    // With the configured directory gone as well, the default argument is next in line.
    QCOMPARE(data.value("TargetDir", "/d").toString(), QString("/d"));
    QVERIFY(data.settings().applicationName().isEmpty());
    QVERIFY(!data.settings().containsValue("Prefix"));
    // Predefined variables are not put back by clear(); both names are undefined and leave nothing
    // between the brackets.
    QCOMPARE(data.replaceVariables(QString("[@ProductName@@HomeDir@]")), QString("[]"));

    // A cleared store takes new variables as usual.
    QVERIFY(data.setValue("Custom", "y"));
    // The new variable is the only one, which shows that storing a value does not bring the
    // predefined ones back either.
    QCOMPARE(data.keys(), QStringList {"Custom"});
}

void tst_PackageManagerCoreData::dynamicVariables()
{
    const ConfigResource config("minimal");
    QVERIFY(config.isValid());
    PackageManagerCoreData data {Variables()};

    // A maintenance tool overlays the variables saved by an earlier run, then renews these.
    const QStringList dynamic {"rootDir",           "homeDir",         "RootDir",
                               "HomeDir",           "ApplicationsDir", "ApplicationsDirX86",
                               "ApplicationsDirX64"};
    // Each call reports a change because the constructor had already set these names to other
    // values.
    for (const QString &name : dynamic)
        QVERIFY(data.setValue(name, "/old/machine"));
    // These two are predefined as well but are not among the renewed ones, so their saved texts
    // have to survive the call below.
    QVERIFY(data.setValue("ProductName", "Saved"));
    QVERIFY(data.setValue("InstallerDirPath", "/old/dir"));

    data.setDynamicPredefinedVariables();
    const QString applications
        = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation).value(0);
    QCOMPARE(data.value("rootDir").toString(), QDir::rootPath());
    QCOMPARE(data.value("RootDir").toString(), QDir::rootPath());
    QCOMPARE(data.value("homeDir").toString(), QDir::homePath());
    QCOMPARE(data.value("HomeDir").toString(), QDir::homePath());
    for (const char *name : {"ApplicationsDir", "ApplicationsDirX86", "ApplicationsDirX64"})
        QCOMPARE(data.value(name).toString(), applications);
    QCOMPARE(data.value("ProductName").toString(), QString("Saved"));
    QCOMPARE(data.value("InstallerDirPath").toString(), QString("/old/dir"));

    // A store without configuration gets them as well.
    PackageManagerCoreData empty;
    empty.setDynamicPredefinedVariables();
    QCOMPARE(empty.value("HomeDir").toString(), QDir::homePath());
    // The count shows that the call sets the listed names and no others, so a name added to the
    // renewed set must be added to the list above too.
    QCOMPARE(empty.keys().size(), dynamic.size());
}

void tst_PackageManagerCoreData::constructionFailures_data()
{
    QTest::addColumn<QString>("resource");
    QTest::addColumn<QString>("messageStart");

    // The empty resource name registers nothing. The message is compared only up to the colon,
    // because the reason that follows comes from the system.
    QTest::newRow("no configuration")
        << QString() << "Cannot open settings file :/metadata/installer-config/config.xml for reading: ";
    QTest::newRow("missing version")
        << "missing-version"
        << "Missing or empty <Version> tag in :/metadata/installer-config/config.xml.";
    // The position and the parser's wording after "line " are left open.
    QTest::newRow("malformed") << "malformed"
                               << "Error in :/metadata/installer-config/config.xml, line ";
}

void tst_PackageManagerCoreData::constructionFailures()
{
    QFETCH(QString, resource);
    QFETCH(QString, messageStart);

    const ConfigResource config(resource);
    QVERIFY2(config.isValid(), qPrintable(config.path()));
    try {
        // A table with variables does not make up for an unusable configuration: the constructor
        // has to throw.
        const PackageManagerCoreData data {Variables {{"Custom", "x"}}};
        QFAIL("the store was built without a readable configuration");
    } catch (const Ovrin::Error &error) {
        // Comparing the start only is what allows the rows to leave out the variable end of a
        // message.
        QVERIFY2(error.message().startsWith(messageStart), qPrintable(error.message()));
    }
}

void tst_PackageManagerCoreData::byteArray_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("no at-sign") << QByteArray("plain") << QByteArray("plain");
    QTest::newRow("adjacent at-signs") << QByteArray("a@@b") << QByteArray("ab");
    QTest::newRow("lone at-sign stays") << QByteArray("a@x") << QByteArray("a@x");
    QTest::newRow("two names back to back") << QByteArray("@x@@y@") << QByteArray("XY");
    QTest::newRow("undefined name") << QByteArray("[@Undefined@]") << QByteArray("[]");
    // The explicit lengths count the zero that ends each literal: 8 written bytes plus 1 make 9,
    // and 6 plus 1 make 7. The zero bytes and the byte 0xff must pass through without being
    // decoded or cutting the text short.
    QTest::newRow("surrounding bytes copied unchanged")
        << QByteArray("\xff\x00[@x@]\x01", 9) << QByteArray("\xff\x00[X]\x01", 7);
    // The literal is split before "e" because that letter is a hex digit and would be taken into
    // the escape before it. The expected bytes are UTF-8, so the row holds where that is the local
    // encoding.
    QTest::newRow("name and value in the local encoding") << QByteArray("<@gr\xc3\xb6\xc3\x9f"
                                                                        "e@>")
                                                          << QByteArray("<gro\xc3\x9f>");
    // The length 9 covers the zero inside the name, which a plain literal would stop at. The bytes
    // after it are dropped from the name, so x is looked up.
    QTest::newRow("name ends at a zero byte") << QByteArray("@x\0junk@!", 9) << QByteArray("X!");
    // The store in byteArray() has no configuration; the value comes from the variable set there.
    QTest::newRow("configuration value") << QByteArray("@WizardStyle@") << QByteArray("Classic");
    // The special handling of TargetDir applies to byte texts as well, and the expanded path is
    // inserted in the local encoding.
    QTest::newRow("target dir in the home directory")
        << QByteArray("@TargetDir@/bin") << (QDir::homePath() + "/Example/bin").toLocal8Bit();
    QTest::newRow("empty") << QByteArray("") << QByteArray("");
}

void tst_PackageManagerCoreData::byteArray()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);

    PackageManagerCoreData data;
    data.setValue("x", "X");
    data.setValue("y", "Y");
    // Name and value are stored as Unicode, while the row holds encoded bytes, so the lookup has
    // to decode the name and encode the value.
    data.setValue(QString::fromUtf8("gr\xc3\xb6\xc3\x9f"
                                    "e"),
                  QString::fromUtf8("gro\xc3\x9f"));
    data.setValue("WizardStyle", "Classic");
    data.setValue("TargetDir", "~/Example");

    QCOMPARE(data.replaceVariables(text), expected);
    // QCOMPARE would not tell a null array from an empty one, so this case is checked apart from
    // the rows.
    QVERIFY(data.replaceVariables(QByteArray()).isNull());
}

void tst_PackageManagerCoreData::windowsEnvironment_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("variable") << "%OVRIN_TEST_ALPHA%\\bin"
                              << "alpha\\bin";
    QTest::newRow("twice") << "%OVRIN_TEST_ALPHA%%OVRIN_TEST_ALPHA%"
                           << "alphaalpha";
    QTest::newRow("unset variable") << "[%OVRIN_TEST_UNSET%]"
                                    << "[]";
    QTest::newRow("empty variable") << "[%OVRIN_TEST_EMPTY%]"
                                    << "[]";
    // An empty name gives an empty text; the pair does not stand for one percent sign.
    QTest::newRow("adjacent percent signs") << "a%%b"
                                            << "ab";
    // The first two signs enclose the name, and the third finds no partner and stays.
    QTest::newRow("lone percent sign stays") << "%OVRIN_TEST_ALPHA% is 100% done"
                                             << "alpha is 100% done";
    // The name is " of 50", which no environment variable is expected to have, so everything after
    // "100" disappears.
    QTest::newRow("text between two percent signs is a name") << "100% of 50%"
                                                              << "100";
    QTest::newRow("at-signs are not delimiters") << "@OVRIN_TEST_ALPHA@"
                                                 << "@OVRIN_TEST_ALPHA@";
    // The result is the raw value set in initTestCase(), not "alpha": the inserted reference is
    // not expanded.
    QTest::newRow("inserted values are not scanned") << "%OVRIN_TEST_PERCENT%"
                                                     << "%OVRIN_TEST_ALPHA%";
    QTest::newRow("null") << QString() << QString();
}

void tst_PackageManagerCoreData::windowsEnvironment()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);

    // The function reads the process environment and runs on each platform, so these rows depend
    // on what initTestCase() has set there.
    const QString actual = Ovrin::replaceWindowsEnvironmentVariables(text);
    QCOMPARE(actual, expected);
    QCOMPARE(actual.isNull(), expected.isNull());
}

QTEST_GUILESS_MAIN(tst_PackageManagerCoreData)
#include "tst_packagemanagercoredata.moc"
