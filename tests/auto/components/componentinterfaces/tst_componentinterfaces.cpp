// SPDX-License-Identifier: LGPL-2.1-or-later
// Component forms, translations and licence texts from a package directory, the checks on the
// file names that package metadata gives, and the unknown-operation question with a GUI.

#include "component.h"
#include "errors.h"
#include "init.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "scriptengine.h"
#include "settings.h"
#include "update.h"

#include <QApplication>
#include <QLineEdit>
#include <QtTest>

using namespace Ovrin;

namespace {

// QFINDTESTDATA looks in several places, such as the build and source directories, and gives an
// empty string when it finds nothing. The paths built on top of it would then start at the root
// directory.
QString metaDirectory()
{
    return QFINDTESTDATA("data/meta");
}

// There is no trailing slash, so a caller adds its own separator: forms are loaded through QDir,
// while licences() appends the slash before it calls loadLicenses().
QString packageDirectory()
{
    return metaDirectory() + QLatin1String("/org.forms");
}

// The source URL is the directory above the packages, not the package itself. The loader adds the
// "Name" value to it, as the path in missingLicence() shows, so a test that expects files to be
// found has to pass "org.forms" as the name.
RivoUpdater::Update package(const QHash<QString, QVariant> &values)
{
    RivoUpdater::UpdateInfo info;
    info.data = values;
    return RivoUpdater::Update(PackageSource(QUrl::fromLocalFile(metaDirectory()), 1), info);
}

// The single entry has the fixed label "Licence" as its key and the file name as its value. The
// tests look up the result of licenses() under that same label, so the two must be changed
// together.
QHash<QString, QVariant> licenseHash(const QString &fileName)
{
    return { { QStringLiteral("Licence"), fileName } };
}

} // namespace

// QtTest runs the private slots by itself: initTestCase() once at the start, cleanup() after each
// test function and each data row, and a slot ending in _data before its namesake to supply the
// rows. Most tests build their own core and component, so what they share is process-wide: the
// default locale, the message box handler and the environment set in main().
class tst_ComponentInterfaces : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void licenceOfSeveralLanguages();
    void forms();
    void formsByPattern();
    void formErrors();
    void formDeletedWithComponent();
    void translations_data();
    void translations();
    void licences_data();
    void licences();
    void missingLicence();
    void hostileNames_data();
    void hostileNames();
    void hostileScriptName();
    void unknownOperationWithGui_data();
    void unknownOperationWithGui();

private:
    QList<QTranslator *> m_installed;
};

void tst_ComponentInterfaces::initTestCase()
{
    // Passing nullptr puts Qt's default handler in place and returns the one QtTest installed.
    // Setting that one again after init() makes sure that QTest::ignoreMessage() keeps seeing the
    // messages, whatever init() does to the handler.
    const QtMessageHandler testHandler = qInstallMessageHandler(nullptr);
    Ovrin::init();
    qInstallMessageHandler(testHandler);
    // These checks test the environment, not the component code. If the system does not honour the
    // language list from main(), the run stops here with the actual list, and not later with a
    // puzzling licence text.
    const QStringList languages = QLocale().uiLanguages();
    QVERIFY2(languages.value(0).startsWith(QLatin1String("fr")), qPrintable(languages.join(QLatin1Char(' '))));
    // Needed in addition to the next check: a missing "de" gives index -1, which would also be
    // less than the index of "en".
    QVERIFY(languages.indexOf(QStringLiteral("de")) >= 0);
    QVERIFY(languages.indexOf(QStringLiteral("de")) < languages.indexOf(QStringLiteral("en")));
}

// The locale and the default action outlive a test. They are put back here and not at the end of
// the tests that change them, because a failing QCOMPARE or QVERIFY returns from the test function
// at once.
void tst_ComponentInterfaces::cleanup()
{
    QLocale::setDefault(QLocale::system());
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Interactive);
}

// This test sets no locale, so it depends on the language list from main() and on cleanup() having
// restored the system locale after any test that ran before it.
void tst_ComponentInterfaces::licenceOfSeveralLanguages()
{
    // French, German, English: no French text, so the German one, under the plain file name.
    PackageManagerCore core;
    Component component(&core);
    component.loadDataFromPackage(package({ { QStringLiteral("Name"), QStringLiteral("org.forms") },
                                            { QStringLiteral("Licenses"), licenseHash(QStringLiteral("license.txt")) } }));
    const auto licences = component.licenses();
    QCOMPARE(licences.count(), 1);
    QCOMPARE(licences.value(QStringLiteral("Licence")).first, QStringLiteral("license.txt"));
    // The bytes c3 a4 are the UTF-8 form of one character, a with diaeresis, so the comparison
    // also fails if the file is decoded in another encoding.
    QCOMPARE(licences.value(QStringLiteral("Licence")).second, QString::fromUtf8("Deutsche Lizenz \xc3\xa4\n"));
}

void tst_ComponentInterfaces::forms()
{
    PackageManagerCore core;
    Component component(&core);
    // The blank after the first comma is deliberate input: the entry must still be read as
    // "first.ui". Three files are named, yet two names result, because first.ui and second.ui both
    // hold a form called SharedForm.
    component.loadDataFromPackage(package({ { QStringLiteral("Name"), QStringLiteral("org.forms") },
                                            { QStringLiteral("UserInterfaces"), QStringLiteral("page.ui, first.ui,second.ui") } }));
    QStringList forms = component.userInterfaces();
    // Sorting keeps the comparison independent of the order in which userInterfaces() returns the
    // names.
    forms.sort();
    QCOMPARE(forms, QStringList({ QStringLiteral("PageForm"), QStringLiteral("SharedForm") }));
    // The same list read through the Qt property system, which is how a script sees it.
    QCOMPARE(component.property("userInterfaces").toStringList().count(), 2);

    QWidget *page = component.userInterface(QStringLiteral("PageForm"));
    QVERIFY(page);
    // The form has no parent widget, so no other widget deletes it. That it goes with the
    // component is checked in formDeletedWithComponent().
    QVERIFY(!page->parent());
    QVERIFY(page->findChild<QLineEdit *>(QStringLiteral("nameEdit")));
    QVERIFY(!component.userInterface(QStringLiteral("NoSuchForm")));

    // Two forms of one object name: one entry, the one read last.
    const QString title = component.userInterface(QStringLiteral("SharedForm"))->windowTitle();
    // One load call reads both files, and the test does not fix which is read last, so either
    // title is accepted. formDeletedWithComponent() uses two calls and can therefore expect an
    // exact title.
    QVERIFY2(title == QLatin1String("first") || title == QLatin1String("second"), qPrintable(title));

    // The form is reachable from the component script engine with its named children.
    QJSValue wrapped = core.componentScriptEngine()->newQObject(page);
    QVERIFY(wrapped.property(QStringLiteral("nameEdit")).isQObject());
}

void tst_ComponentInterfaces::formsByPattern()
{
    PackageManagerCore core;
    Component component(&core);
    // Calls the loader directly with a directory and a pattern, so no package data and no
    // component name are involved.
    component.loadUserInterfaces(QDir(packageDirectory()), { QStringLiteral("*.ui") });
    QStringList forms = component.userInterfaces();
    forms.sort();
    // Names are found exactly as written: Upper.UI does not match *.ui.
    QCOMPARE(forms, QStringList({ QStringLiteral("PageForm"), QStringLiteral("SharedForm") }));

    // A new component for each pattern keeps the forms of the earlier pattern out of the result.
    Component upper(&core);
    upper.loadUserInterfaces(QDir(packageDirectory()), { QStringLiteral("*.UI") });
    QCOMPARE(upper.userInterfaces(), QStringList(QStringLiteral("UpperForm")));

    // A pattern without a match is not an error and leaves the list empty, unlike a licence file
    // that is missing, which throws in missingLicence().
    Component none(&core);
    none.loadUserInterfaces(QDir(packageDirectory()), { QStringLiteral("missing.ui") });
    QVERIFY(none.userInterfaces().isEmpty());
}

void tst_ComponentInterfaces::formErrors()
{
    PackageManagerCore core;
    Component component(&core);
    component.setValue(QStringLiteral("Name"), QStringLiteral("org.broken"));
    // The announcement is also a check: QtTest fails the test if the expected warning does not
    // arrive. It has to stand before the call that causes the warning.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("error has occurred while reading the UI file")));
    try {
        component.loadUserInterfaces(QDir(metaDirectory() + QLatin1String("/org.broken")), { QStringLiteral("*.ui") });
        // QFAIL records the failure and returns from the function, so a load that does not throw
        // cannot slip through to the next part.
        QFAIL("no error");
    } catch (const Error &error) {
        // Only the beginning is compared, because the reason after the colon is left open. The
        // pattern was "*.ui", but the message has to name the file that matched it.
        QVERIFY2(error.message().startsWith(QStringLiteral("Cannot load the requested UI file \"broken.ui\": ")),
                 qPrintable(error.message()));
    }

    // An unreadable form file.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QFile::copy(packageDirectory() + QLatin1String("/page.ui"), dir.filePath(QStringLiteral("locked.ui"))));
    // An empty permission set takes away every right, the owner's included. The file is a copy in
    // a temporary directory, so the test data keeps its own permissions.
    QVERIFY(QFile::setPermissions(dir.filePath(QStringLiteral("locked.ui")), QFileDevice::Permissions()));
    QFile probe(dir.filePath(QStringLiteral("locked.ui")));
    // Some accounts, such as root, can read a file without any permission bits. The expected error
    // could not occur there, so the rest is skipped; the check of the broken form has already run
    // by then.
    if (probe.open(QIODevice::ReadOnly))
        QSKIP("Running with rights that read any file.");
    try {
        component.loadUserInterfaces(QDir(dir.path()), { QStringLiteral("locked.ui") });
        QFAIL("no error");
    } catch (const Error &error) {
        QVERIFY2(error.message().startsWith(QStringLiteral("Cannot open the requested UI file \"locked.ui\": ")),
                 qPrintable(error.message()));
    }
}

void tst_ComponentInterfaces::formDeletedWithComponent()
{
    PackageManagerCore core;
    // A QPointer turns null when its object is destroyed, so the test can ask about the forms
    // after their deletion without touching freed memory.
    QPointer<QWidget> page;
    QPointer<QWidget> replaced;
    {
        // The inner block ends the life of the component while the core, declared outside, is
        // still there.
        Component component(&core);
        component.loadUserInterfaces(QDir(packageDirectory()), { QStringLiteral("first.ui") });
        replaced = component.userInterface(QStringLiteral("SharedForm"));
        // The second call loads another SharedForm into the same component. No event loop runs
        // before the check below, so the old form must be deleted at once; a deferred deletion
        // would still be pending.
        component.loadUserInterfaces(QDir(packageDirectory()), { QStringLiteral("second.ui"), QStringLiteral("page.ui") });
        QCOMPARE(component.userInterface(QStringLiteral("SharedForm"))->windowTitle(), QStringLiteral("second"));
        // The replaced form is not left behind.
        QVERIFY(!replaced);
        page = component.userInterface(QStringLiteral("PageForm"));
        QVERIFY(page);
    }
    // The component has gone out of scope, and the form that was still in use must have gone with
    // it.
    QVERIFY(!page);
}

// An expected value of "Hello" is the source text itself and means that no translation applied. An
// empty configured list sets no limit; a filled one limits which languages may be loaded.
void tst_ComponentInterfaces::translations_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("configured");
    QTest::addColumn<QString>("expected");

    QTest::newRow("de-CH takes de") << QStringLiteral("de_CH") << QStringList() << QStringLiteral("Hallo");
    QTest::newRow("fr takes fr") << QStringLiteral("fr_FR") << QStringList() << QStringLiteral("Bonjour");
    // The list holds the exact locale name, so German is loaded although "fr" comes first. In the
    // next row only "fr" is listed, and a German locale then gets neither German nor French.
    QTest::newRow("listed") << QStringLiteral("de_DE") << QStringList({ QStringLiteral("fr"), QStringLiteral("de_DE") })
                            << QStringLiteral("Hallo");
    QTest::newRow("not listed") << QStringLiteral("de_DE") << QStringList(QStringLiteral("fr")) << QStringLiteral("Hello");
    QTest::newRow("neither") << QStringLiteral("it_IT") << QStringList() << QStringLiteral("Hello");
}

void tst_ComponentInterfaces::translations()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, configured);
    QFETCH(QString, expected);

    // The locale and the configured list are both in place before the package is loaded, since
    // loading is the step that selects and installs the translators.
    QLocale::setDefault(QLocale(locale));
    PackageManagerCore core;
    core.settings().setTranslations(configured);
    {
        Component component(&core);
        // "missing.qm" matches no file. It must neither raise an error nor keep the files found by
        // "*.qm" from being loaded.
        component.loadDataFromPackage(package({ { QStringLiteral("Name"), QStringLiteral("org.forms") },
                                                { QStringLiteral("Translations"), QStringLiteral("*.qm,missing.qm") } }));
        QCOMPARE(QCoreApplication::translate("Fixture", "Hello"), expected);
    }
    // The translators go with the component.
    QCOMPARE(QCoreApplication::translate("Fixture", "Hello"), QStringLiteral("Hello"));
}

// The rows go from the specific to the general: de_CH has a text of its own, de_AT falls back to
// the one for de, and it_IT finds nothing and gets the plain file.
void tst_ComponentInterfaces::licences_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("text");

    QTest::newRow("most specific first") << QStringLiteral("de_CH") << QStringLiteral("license.txt") << QStringLiteral("Schweizer Lizenz\n");
    QTest::newRow("fall-back to the language") << QStringLiteral("de_AT") << QStringLiteral("license.txt")
                                               << QString::fromUtf8("Deutsche Lizenz \xc3\xa4\n");
    QTest::newRow("English is untranslated") << QStringLiteral("en_US") << QStringLiteral("license.txt") << QStringLiteral("English licence\n");
    QTest::newRow("no translation") << QStringLiteral("it_IT") << QStringLiteral("license.txt") << QStringLiteral("English licence\n");
    QTest::newRow("no suffix") << QStringLiteral("de_DE") << QStringLiteral("COPYING") << QStringLiteral("No suffix, German\n");
    // The plain name already contains something that looks like a language code. The German text
    // must still be found for it, and the name must not be taken for an English variant.
    QTest::newRow("two suffixes") << QStringLiteral("de_DE") << QStringLiteral("notice.en.txt") << QStringLiteral("Two suffixes, German\n");
}

void tst_ComponentInterfaces::licences()
{
    QFETCH(QString, locale);
    QFETCH(QString, fileName);
    QFETCH(QString, text);

    QLocale::setDefault(QLocale(locale));
    PackageManagerCore core;
    Component component(&core);
    // The name is set by hand because loadLicenses() is called directly, without package data that
    // would supply it.
    component.setValue(QStringLiteral("Name"), QStringLiteral("org.forms"));
    component.loadLicenses(packageDirectory() + QLatin1Char('/'), licenseHash(fileName));
    // The pair keeps the requested file name even when the text came from a translated file.
    QCOMPARE(component.licenses().value(QStringLiteral("Licence")), qMakePair(fileName, text));
}

void tst_ComponentInterfaces::missingLicence()
{
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    PackageManagerCore core;
    Component component(&core);
    try {
        // The form is listed so that the test can tell how far loading got: it is still there
        // after the failure, so forms are read before licences.
        component.loadDataFromPackage(package(
            { { QStringLiteral("Name"), QStringLiteral("org.forms") },
              { QStringLiteral("UserInterfaces"), QStringLiteral("page.ui") },
              { QStringLiteral("Licenses"), licenseHash(QStringLiteral("absent.txt")) } }));
        QFAIL("no error");
    } catch (const Error &error) {
        // This message carries the full path, whereas the messages for forms name just the file.
        // The system's reason follows the colon and is not compared.
        const QString expected = QStringLiteral("Cannot open the requested license file \"%1/absent.txt\": ")
                                     .arg(packageDirectory());
        QVERIFY2(error.message().startsWith(expected), qPrintable(error.message()));
    }
    // What was loaded before the failure stays.
    QCOMPARE(component.name(), QStringLiteral("org.forms"));
    QCOMPARE(component.userInterfaces(), QStringList(QStringLiteral("PageForm")));
    QVERIFY(component.licenses().isEmpty());
}

void tst_ComponentInterfaces::hostileNames_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("offending");

    // The value is a QVariant because the "Licenses" rows carry a hash while the others carry a
    // string. The last argument is the exact text the error message must quote.
    const auto row = [](const char *name, const QString &key, const QVariant &value, const QString &offending) {
        QTest::newRow(name) << key << value << offending;
    };
    row("name with a separator", QStringLiteral("Name"), QStringLiteral("org/forms"), QStringLiteral("org/forms"));
    row("name is ..", QStringLiteral("Name"), QStringLiteral(".."), QStringLiteral(".."));
    row("name with a back-slash", QStringLiteral("Name"), QStringLiteral("..\\x"), QStringLiteral("..\\x"));
    // The length is given because fromUtf16() would otherwise stop at the NUL: 3 characters, the
    // NUL and 5 more make 9. Without it the name would be a harmless "org".
    row("name with NUL", QStringLiteral("Name"), QString::fromUtf16(u"org\u0000forms", 9), QString::fromUtf16(u"org\u0000forms", 9));
    row("script up and out", QStringLiteral("Script"), QStringLiteral("../../evil.qs"), QStringLiteral("../../evil.qs"));
    row("absolute script", QStringLiteral("Script"), QStringLiteral("/tmp/evil.qs"), QStringLiteral("/tmp/evil.qs"));
    // The first entry is valid, so each entry of the list has to be checked, and the message must
    // quote the bad entry and not the whole list.
    row("form pattern with a directory", QStringLiteral("UserInterfaces"), QStringLiteral("page.ui,org.broken/*.ui"),
        QStringLiteral("org.broken/*.ui"));
    row("translation outside", QStringLiteral("Translations"), QStringLiteral("/usr/share/*.qm"), QStringLiteral("/usr/share/*.qm"));
    row("licence outside", QStringLiteral("Licenses"), QVariant(licenseHash(QStringLiteral("../../../etc/passwd"))),
        QStringLiteral("../../../etc/passwd"));
    // This path stays inside the package directory and is refused all the same: a plain file name
    // is required, not merely a path that does not leave the package.
    row("licence in a subdirectory", QStringLiteral("Licenses"), QVariant(licenseHash(QStringLiteral("sub/license.txt"))),
        QStringLiteral("sub/license.txt"));
    // Resolved step by step, "b/.." cancels out and the second ".." leaves the directory, giving
    // "../c.7z".
    row("downloadable archive", QStringLiteral("DownloadableArchives"), QStringLiteral("a.7z,b/../../c.7z"),
        QStringLiteral("b/../../c.7z"));
}

void tst_ComponentInterfaces::hostileNames()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(QString, offending);

    // These values are valid by themselves. The insert() below adds the key of the row or, for
    // "Name" and "UserInterfaces", replaces the value given here.
    QHash<QString, QVariant> values { { QStringLiteral("Name"), QStringLiteral("org.forms") },
                                      { QStringLiteral("DisplayName"), QStringLiteral("Forms") },
                                      { QStringLiteral("UserInterfaces"), QStringLiteral("page.ui") } };
    values.insert(key, value);
    // Read after the insertion, since the message names the component by the value under test. In
    // the "Name" rows both places in the message therefore hold the same text.
    const QString componentName = values.value(QStringLiteral("Name")).toString();

    PackageManagerCore core;
    Component component(&core);
    try {
        component.loadDataFromPackage(package(values));
        QFAIL("no error");
    } catch (const Error &error) {
        QCOMPARE(error.message(), QStringLiteral("Invalid file name \"%1\" in the package data of component \"%2\".")
                                      .arg(offending, componentName));
    }
    // Nothing was stored and nothing read.
    QVERIFY(component.variables().isEmpty());
    // Except in the row that replaces the form list, page.ui was a valid entry. An empty list
    // shows that the names are checked before any form is read.
    QVERIFY(component.userInterfaces().isEmpty());
    QVERIFY(component.localTempPath().isEmpty());
}

void tst_ComponentInterfaces::hostileScriptName()
{
    // A name that only becomes a path after substitution, set after loading.
    PackageManagerCore core;
    // With this value "@Evil@.qs" becomes "../../x.qs", while the text before substitution
    // contains no separator at all.
    core.setValue(QStringLiteral("Evil"), QStringLiteral("../../x"));
    auto *component = new Component(&core);
    component->loadDataFromPackage(package({ { QStringLiteral("Name"), QStringLiteral("org.forms") } }));
    core.appendRootComponent(component);
    // Setting the value after loading bypasses the check made on package data, so
    // loadComponentScript() has to check the substituted name itself.
    component->setValue(QStringLiteral("Script"), QStringLiteral("@Evil@.qs"));
    try {
        component->loadComponentScript();
        QFAIL("no error");
    } catch (const Error &error) {
        QCOMPARE(error.message(),
                 QStringLiteral("Invalid file name \"../../x.qs\" in the package data of component \"org.forms\"."));
    }
    // An undefined context shows that the script was refused before anything was evaluated.
    QVERIFY(component->scriptContext().isUndefined());

    // Substituted at loading time as well.
    Component loaded(&core);
    // The same placeholder, now in the package data, must be refused while loading. Here the type
    // of the exception is checked and not its text.
    QVERIFY_EXCEPTION_THROWN(
        loaded.loadDataFromPackage(package({ { QStringLiteral("Name"), QStringLiteral("org.forms") },
                                             { QStringLiteral("Script"), QStringLiteral("@Evil@.qs") } })),
        Error);
}

// The action travels as an int, which QtTest can store without registering the enum, and is cast
// back in the test.
void tst_ComponentInterfaces::unknownOperationWithGui_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<bool>("success");

    QTest::newRow("rejected: Abort") << int(MessageBoxHandler::AutoReject) << false;
    QTest::newRow("accepted: Ignore") << int(MessageBoxHandler::AutoAccept) << true;
}

void tst_ComponentInterfaces::unknownOperationWithGui()
{
    QFETCH(int, action);
    QFETCH(bool, success);

    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::DefaultAction(action));
    PackageManagerCore core;
    Component component(&core);
    component.setValue(QStringLiteral("Name"), QStringLiteral("c"));
    // Both announced messages must appear: the first shows that the question was asked, the second
    // which button the handler chose.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("OperationDoesNotExistError.*Error: Operation Missing does not exist")));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(success ? QStringLiteral("with Ignore") : QStringLiteral("with Abort")));
    // addOperation() returns false for either answer. The answer shows only in
    // operationsCreatedSuccessfully(), and the list of operations holds one entry in both cases.
    QVERIFY(!component.addOperation(QStringLiteral("Missing"), QStringList()));
    QCOMPARE(component.operationsCreatedSuccessfully(), success);
    QCOMPARE(component.operations().count(), 1);
}

// Written out instead of using QTEST_MAIN so that the environment can be set before the
// application object exists. It has to be a QApplication because the forms are widgets.
int main(int argc, char *argv[])
{
    // The user's languages, in this order, for the licence fall-back.
    qputenv("LANGUAGE", "fr:de:en");
    QApplication application(argc, argv);
    tst_ComponentInterfaces test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_componentinterfaces.moc"
