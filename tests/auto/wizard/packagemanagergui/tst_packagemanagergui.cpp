// SPDX-License-Identifier: LGPL-2.1-or-later
// The wizard window: the page-change protocol, the engine's page and widget requests, the
// cancel question, the button layout, the Settings button, the look from the configuration and
// the first show.

#include "component.h"
#include "constants.h"
#include "dynamicinstallerpage.h"
#include "enginetestutils.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "scriptengine.h"
#include "titleheaderwidget.h"
#include "wizardtestutils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace Ovrin;
using namespace PageId;

// Drives a real engine and wizard together through the calls, clicks, key presses and scripts that
// reach them in use. A test first makes the pair with build(), usually moves to a page with
// showAt(), then compares the window state, signal counts or recorded events with literal
// expectations. Pages, control scripts and test connections write to the one shared log, so the
// order between them can be checked as well as their presence. Message boxes are answered by a
// hook that a test installs, and cleanup() removes the hook and destroys the wizard before the
// engine. Functions ending in _data supply the rows for the test of the same name.
class tst_PackageManagerGui : public QObject
{
    Q_OBJECT

private:
    // A wizard with recording pages (each with a layout) under the given ids; the page under
    // PerformInstallation is interruptible, as the progress page is. A configuration, when
    // given, is the engine's before the wizard is made.
    void build(qint64 marker = InstallerMarker, const QByteArray &config = QByteArray(),
               const QList<int> &ids = { Introduction, TargetDirectory, ComponentSelection, PerformInstallation,
                                         InstallationFinished })
    {
        // Expects that no wizard is left from before: replacing the engine here destroys the old
        // one, and a wizard made on it would still point to it. cleanup() leaves both pointers
        // empty.
        m_core.reset(new PackageManagerCore(marker));
        // Tests for null, not for empty. QByteArray() skips the configuration altogether, while
        // QByteArray("") is empty but not null and still configures the engine, with nothing added
        // to the demo configuration.
        if (!config.isNull())
            EngineTest::configure(m_core.get(), m_scratch.path(), m_scratch.path(), EngineTest::demoConfig(config));
        // Set before the wizard is made, since construction() expects window titles such as "Demo
        // Setup" straight afterwards. cancelQuestion() expects the same name in the box title
        // "Demo Question".
        m_core->setValue(QStringLiteral("Title"), QStringLiteral("Demo"));
        // Puts the log within reach of control scripts, so that what a script records lands in the
        // same ordered list as the entries of the pages.
        m_core->controlScriptEngine()->addToGlobalObject(&m_log);
        m_wizard.reset(new TestWizard(m_core.get()));
        // A fixed start size. The width leaves room for the stretch in the button row, which
        // buttonLayout() recognises by a gap of more than 60 pixels.
        m_wizard->resize(800, 500);
        const QHash<int, QString> names = { { Introduction, QStringLiteral("IntroductionPage") },
                                            { TargetDirectory, QStringLiteral("TargetDirectoryPage") },
                                            { ComponentSelection, QStringLiteral("ComponentSelectionPage") },
                                            { PerformInstallation, QStringLiteral("PerformInstallationPage") },
                                            { InstallationFinished, QStringLiteral("FinishedPage") } };
        // The order of the ids does not matter: QWizard keeps its pages sorted by id, and by
        // default goes on to the next higher one.
        for (int id : ids) {
            // An id that has no entry in the table gets an empty name from value(), so a new id
            // needs a name there before its log entries can be told apart. setPage() hands the
            // page to the wizard, which then owns it.
            auto *page = new RecordingPage(m_core.get(), names.value(id), &m_log, id == PerformInstallation);
            // The layout installs itself on the page it is given. widgetRequests() needs it,
            // because it looks up the position of an added widget in this layout.
            new QVBoxLayout(page);
            m_wizard->setPage(id, page);
        }
    }

    // Shows the wizard and goes forward to the page.
    void showAt(int id)
    {
        // The first show of a QWizard also starts it, so there is a current page from here on and
        // next() has something to leave.
        m_wizard->show();
        // The id must belong to a page that can be reached by going forward from the current one.
        // The loop ends only there or when no page is current at all (-1).
        while (m_wizard->currentId() != id && m_wizard->currentId() != -1)
            m_wizard->next();
        // A mismatch marks the test as failed but returns only from this helper; the caller
        // carries on with its next line.
        QCOMPARE(m_wizard->currentId(), id);
    }

    // Evaluates a program in the given engine and hands back the result, errors included. An error
    // is printed first, so when the caller's comparison fails, the script's own message stands
    // just above it in the output.
    QJSValue run(ScriptEngine *engine, const QString &program)
    {
        const QJSValue result = engine->evaluate(program);
        if (result.isError())
            qWarning().noquote() << result.toString();
        return result;
    }

    // Declared before the wizard and therefore destroyed after it, which matters because the
    // wizard is constructed with a plain pointer to this engine.
    std::unique_ptr<PackageManagerCore> m_core;
    std::unique_ptr<TestWizard> m_wizard;
    // Outlives the engine and wizard of a single test, since both are handed its address. Only its
    // events are cleared between tests.
    EventLog m_log;
    // One folder for the whole run: a file written by one test or data row is still there for the
    // next, unless it is written over.
    QTemporaryDir m_scratch;

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void construction_data();
    void construction();
    void pageChangeProtocol();
    void customPages();
    void customPageValidator();
    void widgetRequests();
    void pageVisibility();
    void cancelQuestion_data();
    void cancelQuestion();
    void cancelEntryPoints_data();
    void cancelEntryPoints();
    void buttonLayout_data();
    void buttonLayout();
    void settingsButton();
    void wizardStyle_data();
    void wizardStyle();
    void styleSheet_data();
    void styleSheet();
    void firstShow_data();
    void firstShow();
    void languageChange();
};

void tst_PackageManagerGui::initTestCase()
{
    // Gives all platforms the same widget style. QWizard takes its default wizard style from the
    // widget style, and the button positions depend on it too.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("fusion")));
    QVERIFY(m_scratch.isValid());
}

// QtTest calls this after each test function and each data row, also after a failed one, so a test
// may return early without tidying up.
void tst_PackageManagerGui::cleanup()
{
    // The hooks set by the tests capture local variables by reference. Those are gone once the
    // test returns, so the hook has to go before anything else can ask a question.
    MessageBoxHandler::setShowHook(MessageBoxHandler::ShowHook());
    // The wizard goes first because it and its pages were made with a pointer to the engine.
    m_wizard.reset();
    m_core.reset();
    // Cleared last, so that anything recorded while the pages were being destroyed does not show
    // up in the next test.
    m_log.events.clear();
}

void tst_PackageManagerGui::construction_data()
{
    QTest::addColumn<qint64>("marker");
    QTest::addColumn<QString>("title");

    // The cast is needed because QtTest compares the type of each value with the type of its
    // column when the row is filled. The plain literals are turned into QString by QtTest's own
    // overload.
    QTest::newRow("installer") << qint64(InstallerMarker) << "Demo Setup";
    QTest::newRow("uninstaller") << qint64(UninstallerMarker) << "Maintain Demo";
    QTest::newRow("updater") << qint64(UpdaterMarker) << "Maintain Demo";
    QTest::newRow("package manager") << qint64(PackageManagerMarker) << "Maintain Demo";
}

void tst_PackageManagerGui::construction()
{
    QFETCH(qint64, marker);
    QFETCH(QString, title);

    // No configuration is passed, so the titles and button texts checked below come from the
    // marker and the "Title" value alone.
    build(marker);
    QCOMPARE(m_wizard->windowTitle(), title);
    QVERIFY(!m_wizard->windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
    QVERIFY(m_wizard->testOption(QWizard::NoBackButtonOnStartPage));
    QVERIFY(m_wizard->testOption(QWizard::NoBackButtonOnLastPage));
    // The engine has to know its window from the wizard's construction on, without a further call.
    QCOMPARE(m_core->guiObject(), m_wizard.get());
    QVERIFY(m_wizard->automatedPageSwitchEnabled());
    QVERIFY(!m_wizard->isSilent());
    QVERIFY(!m_wizard->isSettingsButtonShown());
    // Relies on the consecutive values of Qt's enumeration: Back, Next, Commit, Finish, Cancel and
    // Help. The texts found at construction must have been kept as the defaults.
    for (int which = QWizard::BackButton; which <= QWizard::HelpButton; ++which)
        QCOMPARE(m_wizard->defaultButtonText(which), m_wizard->buttonText(QWizard::WizardButton(which)));
    // Custom buttons come after Help in the enumeration and have no recorded default; asking for
    // one gives a null or empty string, not a warning or a failure.
    QCOMPARE(m_wizard->defaultButtonText(QWizard::CustomButton1), QString());

    // The engine outlives its window here. It must then report no window, since a kept pointer
    // would lead to a destroyed object.
    m_wizard.reset();
    QVERIFY(!m_core->guiObject());
}

void tst_PackageManagerGui::pageChangeProtocol()
{
    build(InstallerMarker, QByteArray(), { Introduction, TargetDirectory });
    // A page that is no page of the base takes part in nothing.
    m_wizard->setPage(ComponentSelection, new QWizardPage);
    m_wizard->setPage(PerformInstallation, new RecordingPage(m_core.get(), QStringLiteral("PerformInstallationPage"),
                                                             &m_log));
    // Writes the engine's signal into the same log as the page events, which shows that it comes
    // last. The id is written in hexadecimal: 4096 becomes "1000".
    connect(m_core.get(), &PackageManagerCore::currentPageChanged, this,
            [this](int id) { m_log.fire(QStringLiteral("engine: page %1").arg(id, 0, 16)); });
    // Has to come before show(), because the first page is entered during show() and its callback
    // would otherwise be missed.
    m_wizard->loadControlScript(QFINDTESTDATA("data/protocol.qs"));

    m_wizard->show();
    // Nothing is left on the first show, so the list has no leaving events. It fixes the order for
    // a page that is entered: the page's own two steps, the script callback, then the engine's
    // signal.
    QCOMPARE(m_log.events, QStringList({ "IntroductionPage entering", "IntroductionPage entered",
                                         "IntroductionPage callback", "engine: page 1000" }));
    m_log.events.clear();
    m_wizard->next();
    // The old page finishes both leaving steps before the new one begins to enter, so code run on
    // leaving still finds the new page untouched.
    QCOMPARE(m_log.events,
             QStringList({ "IntroductionPage leaving", "IntroductionPage left", "TargetDirectoryPage entering",
                           "TargetDirectoryPage entered", "TargetDirectoryPage callback", "engine: page 2000" }));
    m_log.events.clear();
    m_wizard->next();
    // Moving onto the plain page still tells the engine the new id, but there are no entering
    // events and no callback for it.
    QCOMPARE(m_log.events,
             QStringList({ "TargetDirectoryPage leaving", "TargetDirectoryPage left", "engine: page 3000" }));
    m_log.events.clear();
    m_wizard->next();
    // No callback in the script for this page.
    QCOMPARE(m_log.events, QStringList({ "PerformInstallationPage entering", "PerformInstallationPage entered",
                                         "engine: page 7000" }));
    m_log.events.clear();
    // Two steps back, from 7000 over the plain page 3000 to 2000. Going back uses the same
    // protocol as going forward, and the callback of a page runs again each time the page is
    // entered.
    m_wizard->back();
    m_wizard->back();
    QCOMPARE(m_log.events,
             QStringList({ "PerformInstallationPage leaving", "PerformInstallationPage left", "engine: page 3000",
                           "TargetDirectoryPage entering", "TargetDirectoryPage entered",
                           "TargetDirectoryPage callback", "engine: page 2000" }));
}

void tst_PackageManagerGui::customPages()
{
    build(InstallerMarker, QByteArray(), { Introduction, TargetDirectory, ComponentSelection });
    // A child component, so that the test can delete it.
    Component *root = formComponent(m_core.get(), m_scratch.path(), QStringLiteral("root"));
    Component *component = formComponent(m_core.get(), QFINDTESTDATA("../forms"), QStringLiteral("root.forms"), root);
    ScriptEngine *control = m_core->controlScriptEngine();
    ScriptEngine *scripts = m_core->componentScriptEngine();

    // Below the lowest identifier there is no room: no page is made.
    QTest::ignoreMessage(QtWarningMsg, "No free page identifier below 0 for the page of FormB");
    // The result is true although no page is made: it tells that the component has a form of that
    // name. The unknown name further down gives false.
    QVERIFY(m_core->addWizardPage(component, QStringLiteral("FormB"), 0));
    QCOMPARE(m_wizard->pageIds(), QList<int>({ Introduction, TargetDirectory, ComponentSelection }));
    // The form must be left without a parent, ready for a later request that can be met.
    QCOMPARE(component->userInterface(QStringLiteral("FormB"))->parentWidget(), nullptr);

    // Each new page comes right before the named page, in front of those already there.
    QVERIFY(m_core->addWizardPage(component, QStringLiteral("FormA"), ComponentSelection));
    // The search for an id runs downwards from the named page. FormA took 0x3000 - 1 = 0x2FFF;
    // FormB finds that taken and gets 0x2FFE, so it is shown before FormA.
    QVERIFY(m_core->addWizardPage(component, QStringLiteral("FormB"), ComponentSelection));
    QVERIFY(m_core->addWizardPage(component, QStringLiteral("FormItem"), TargetDirectory));
    QVERIFY(!m_core->addWizardPage(component, QStringLiteral("NoSuchForm"), TargetDirectory));
    QCOMPARE(m_wizard->pageIds(), QList<int>({ Introduction, 0x1FFF, TargetDirectory, 0x2FFE, 0x2FFF,
                                               ComponentSelection }));
    auto *formA = qobject_cast<DynamicInstallerPage *>(m_wizard->page(0x2FFF));
    QVERIFY(formA);
    QCOMPARE(formA->objectName(), QStringLiteral("DynamicFormA"));
    QCOMPARE(formA->widget(), component->userInterface(QStringLiteral("FormA")));
    QCOMPARE(m_wizard->page(0x2FFE)->objectName(), QStringLiteral("DynamicFormB"));
    QCOMPARE(m_wizard->pageByObjectName(QStringLiteral("DynamicFormA")), formA);
    // Looking up the widget of a custom page gives the form inside it, not the page that wraps it.
    QCOMPARE(m_wizard->pageWidgetByObjectName(QStringLiteral("DynamicFormA")), formA->widget());

    // Asked again, the form moves to a new page instead of getting a second one.
    QVERIFY(m_core->addWizardPage(component, QStringLiteral("FormA"), ComponentSelection));
    // Six as before: the old page left the wizard when the new one came in.
    QCOMPARE(m_wizard->pageIds().count(), 6);
    // The same id as before, which shows that the old page is taken out before a free id is looked
    // for. Otherwise 0x2FFF would be occupied and the form would end up at 0x2FFD.
    auto *again = qobject_cast<DynamicInstallerPage *>(m_wizard->page(0x2FFF));
    QVERIFY(again && again != formA);
    QCOMPARE(again->widget(), component->userInterface(QStringLiteral("FormA")));
    // The path runs from the page's global through the form's name to a widget and its property.
    // The new page must have taken over the global name of the old one for this to reach the form.
    QCOMPARE(run(control, QStringLiteral("DynamicFormA.FormA.nameEdit.text")).toString(), QStringLiteral("Ada"));
    // The old page no longer follows the form.
    QSignalSpy oldCompleteChanged(formA, &QWizardPage::completeChanged);
    // In the component engine the form is also a global under its own name. Its "complete"
    // property decides whether the page around it counts as complete.
    run(scripts, QStringLiteral("FormA.complete = false"));
    QVERIFY(!again->isComplete());
    QCOMPARE(oldCompleteChanged.count(), 0);
    run(scripts, QStringLiteral("FormA.complete = true"));

    // The pages in the order the user meets them.
    showAt(Introduction);
    QStringList order;
    // The name is taken before each step, so the sixth next(), called on the last page with
    // nowhere to go, does not disturb the list.
    for (int step = 0; step < 6; ++step) {
        order.append(m_wizard->currentPage()->objectName());
        m_wizard->next();
    }
    QCOMPARE(order, QStringList({ "IntroductionPage", "DynamicFormItem", "TargetDirectoryPage", "DynamicFormB",
                                  "DynamicFormA", "ComponentSelectionPage" }));

    // Removed: out of the wizard and out of both engines; the form's own global stays.
    QVERIFY(m_core->removeWizardPage(component, QStringLiteral("FormB")));
    // The remaining pages keep their ids; the gap at 0x2FFE is not closed up.
    QCOMPARE(m_wizard->pageIds(), QList<int>({ Introduction, 0x1FFF, TargetDirectory, 0x2FFF, ComponentSelection }));
    for (ScriptEngine *engine : { control, scripts }) {
        // typeof gives "undefined" for a name that does not exist, whereas using the name directly
        // would raise a ReferenceError.
        QCOMPARE(run(engine, QStringLiteral("typeof DynamicFormB")).toString(), QStringLiteral("undefined"));
        QCOMPARE(run(engine, QStringLiteral("typeof FormB")).toString(), QStringLiteral("object"));
        QCOMPARE(run(engine, QStringLiteral("typeof DynamicFormA")).toString(), QStringLiteral("object"));
    }
    // Must be announced before the call that prints it. QtTest also fails the test if the message
    // never comes, so this checks the warning as well as hiding it.
    QTest::ignoreMessage(QtWarningMsg, "No page found for object name \"DynamicFormB\"");
    QCOMPARE(m_wizard->pageWidgetByObjectName(QStringLiteral("DynamicFormB")), nullptr);

    // The component goes, and its pages with it.
    delete component;
    QCOMPARE(m_wizard->pageIds(), QList<int>({ Introduction, TargetDirectory, ComponentSelection }));
}

void tst_PackageManagerGui::customPageValidator()
{
    build(InstallerMarker, QByteArray(), { Introduction, ComponentSelection });
    Component *component = formComponent(m_core.get(), QFINDTESTDATA("../forms"));
    component->loadComponentScript(QFINDTESTDATA("data/forms.qs"));
    QVERIFY(m_core->addWizardPage(component, QStringLiteral("FormA"), ComponentSelection));
    // The only custom page takes the first id below its target, 0x2FFF, which is why it can be
    // addressed as ComponentSelection - 1.
    auto *page = qobject_cast<PackageManagerPage *>(m_wizard->page(ComponentSelection - 1));
    QVERIFY(page);

    // A name that matches no page only stores the callback name.
    m_core->setValidatorForCustomPage(component, QStringLiteral("NoSuchForm"), QStringLiteral("validateForm"));
    // The page must not be given a validating component by a request that names another form.
    QCOMPARE(page->validatePageComponent(), nullptr);
    m_core->setValidatorForCustomPage(component, QStringLiteral("FormA"), QStringLiteral("validateForm"));
    QCOMPARE(page->validatePageComponent(), component);

    showAt(ComponentSelection - 1);
    auto *edit = component->userInterface(QStringLiteral("FormA"))->findChild<QLineEdit *>(QStringLiteral("nameEdit"));
    edit->clear();
    // Clicks the button as a user would. With an empty name the callback is expected to refuse, so
    // the page stays current.
    m_wizard->button(QWizard::NextButton)->click();
    QCOMPARE(m_wizard->currentId(), ComponentSelection - 1);
    edit->setText(QStringLiteral("Grace"));
    // A click on a disabled button does nothing, so the refusal before must not have left Next
    // disabled.
    m_wizard->button(QWizard::NextButton)->click();
    QCOMPARE(m_wizard->currentId(), ComponentSelection);
}

void tst_PackageManagerGui::widgetRequests()
{
    build();
    Component *component = formComponent(m_core.get(), QFINDTESTDATA("../forms"));
    QWidget *item = component->userInterface(QStringLiteral("FormItem"));
    QWidget *target = m_wizard->page(TargetDirectory);
    // Puts something into the layout first. With an empty layout, first and last position would be
    // the same, and the check below could not tell that the form is added at the end.
    new QLabel(QStringLiteral("first"), target);
    target->layout()->addWidget(target->findChild<QLabel *>());

    // No page under the id: nothing happens.
    QVERIFY(m_core->addWizardPageItem(component, QStringLiteral("FormItem"), PackageManagerCore::LicenseCheck));
    QCOMPARE(item->parentWidget(), nullptr);

    QVERIFY(m_core->addWizardPageItem(component, QStringLiteral("FormItem"), TargetDirectory));
    QCOMPARE(item->parentWidget(), target);
    QCOMPARE(target->layout()->indexOf(item), target->layout()->count() - 1);
    // Both engines must see the widget under its page: control scripts and component scripts share
    // the same way of reaching it.
    for (ScriptEngine *engine : { m_core->controlScriptEngine(), m_core->componentScriptEngine() }) {
        QCOMPARE(run(engine, QStringLiteral("TargetDirectoryPage.FormItem.extraOption.text")).toString(),
                 QStringLiteral("Also install the examples"));
    }

    QVERIFY(m_core->removeWizardPageItem(component, QStringLiteral("FormItem")));
    QCOMPARE(item->parentWidget(), nullptr);
    // A widget without a parent is a window of its own when visible, so a form taken off its page
    // has to be hidden or it would pop up separately.
    QVERIFY(item->isHidden());
    QCOMPARE(target->layout()->indexOf(item), -1);
    for (ScriptEngine *engine : { m_core->controlScriptEngine(), m_core->componentScriptEngine() })
        QCOMPARE(run(engine, QStringLiteral("typeof FormItem")).toString(), QStringLiteral("undefined"));
}

void tst_PackageManagerGui::pageVisibility()
{
    build();
    // Kept to show later that the very same page object comes back, not a new one in its place.
    QWizardPage *target = m_wizard->page(TargetDirectory);
    showAt(Introduction);

    // Queued: the request takes effect once control is back in the event loop.
    QVERIFY(m_core->setDefaultPageVisible(TargetDirectory, false));
    // Still there right after the request, which proves that the change is not made during the
    // call.
    QCOMPARE(m_wizard->page(TargetDirectory), target);
    // Runs the event loop until the page is gone, or fails after QtTest's time limit. A plain
    // QCOMPARE would look too early.
    QTRY_COMPARE(m_wizard->page(TargetDirectory), nullptr);
    m_wizard->next();
    QCOMPARE(m_wizard->currentId(), ComponentSelection);
    // Hiding an absent page changes nothing.
    m_wizard->wizardPageVisibilityChangeRequested(false, TargetDirectory);

    QVERIFY(m_core->setDefaultPageVisible(TargetDirectory, true));
    QTRY_COMPARE(m_wizard->page(TargetDirectory), target);
    // QWizard goes back by the pages visited, not by id. The restored page lies between the two
    // ids but was never entered, so the step leads from ComponentSelection straight to
    // Introduction.
    m_wizard->back();
    QCOMPARE(m_wizard->currentId(), Introduction);
    // Going forward does use the ids, so now the restored page is met.
    m_wizard->next();
    QCOMPARE(m_wizard->currentPage(), target);
    // Showing a present page changes nothing; a page never kept is refused by the toolkit.
    m_wizard->wizardPageVisibilityChangeRequested(true, TargetDirectory);
    QCOMPARE(m_wizard->page(TargetDirectory), target);
    QTest::ignoreMessage(QtWarningMsg, "QWizard::setPage: Cannot insert null page");
    // Nothing was stored for this id, so a null page reaches QWizard::setPage(), which prints the
    // warning and leaves the wizard as it was.
    m_wizard->wizardPageVisibilityChangeRequested(true, PackageManagerCore::LicenseCheck);
    QVERIFY(!m_wizard->page(PackageManagerCore::LicenseCheck));
}

void tst_PackageManagerGui::cancelQuestion_data()
{
    QTest::addColumn<qint64>("marker");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("outcome");

    // Held as int because the columns are declared as int; an enumeration value streamed in
    // directly would not match the column type.
    const int running = PackageManagerCore::Running;
    const int unfinished = PackageManagerCore::Unfinished;
    const int yes = QMessageBox::Yes;
    const int no = QMessageBox::No;
    const QString quitInstaller = QStringLiteral("Do you want to quit the installer application?");
    // An empty question means that no box may appear. The answer is No on purpose: if a box were
    // shown after all, the wizard would stay and the row would fail.
    QTest::newRow("introduction closes at once")
        << qint64(InstallerMarker) << Introduction << unfinished << no << QString() << "closed";
    QTest::newRow("finished page closes at once")
        << qint64(PackageManagerMarker) << InstallationFinished << unfinished << no << QString() << "closed";
    QTest::newRow("installer, yes") << qint64(InstallerMarker) << TargetDirectory << unfinished << yes
                                    << quitInstaller << "closed";
    QTest::newRow("installer, no") << qint64(InstallerMarker) << TargetDirectory << unfinished << no
                                   << quitInstaller << "stays";
    QTest::newRow("uninstaller") << qint64(UninstallerMarker) << TargetDirectory << unfinished << yes
                                 << "Do you want to quit the uninstaller application?"
                                 << "closed";
    QTest::newRow("package manager") << qint64(PackageManagerMarker) << ComponentSelection << unfinished << yes
                                     << "Do you want to quit the maintenance application?"
                                     << "closed";
    QTest::newRow("updater") << qint64(UpdaterMarker) << ComponentSelection << unfinished << yes
                             << "Do you want to quit the maintenance application?"
                             << "closed";
    // Saying Yes during a run does not close the window. It only interrupts the engine, and the
    // window stays visible.
    QTest::newRow("running installation, yes")
        << qint64(InstallerMarker) << PerformInstallation << running << yes
        << "Do you want to cancel the installation process?"
        << "interrupted";
    QTest::newRow("running installation, no")
        << qint64(InstallerMarker) << PerformInstallation << running << no
        << "Do you want to cancel the installation process?"
        << "stays";
    QTest::newRow("running uninstallation")
        << qint64(UninstallerMarker) << PerformInstallation << running << yes
        << "Do you want to cancel the uninstallation process?"
        << "interrupted";
    // The wording depends on the status and not only on the page: on the same page, but with the
    // run over, the question is about quitting again, and Yes closes the window.
    QTest::newRow("failed run") << qint64(InstallerMarker) << PerformInstallation << int(PackageManagerCore::Failure)
                                << yes << quitInstaller << "closed";
    QTest::newRow("canceled run") << qint64(InstallerMarker) << PerformInstallation
                                  << int(PackageManagerCore::Canceled) << yes << quitInstaller << "closed";
}

void tst_PackageManagerGui::cancelQuestion()
{
    QFETCH(qint64, marker);
    QFETCH(int, page);
    QFETCH(int, status);
    QFETCH(int, answer);
    QFETCH(QString, question);
    QFETCH(QString, outcome);

    build(marker);
    showAt(page);
    // No installation really runs in this test, so the status is set directly. This comes after
    // showAt(), which walks through the earlier pages with the status untouched.
    PackageManagerCorePrivate::get(m_core.get())->setStatus(status);
    // Raised in each row, so that the last check can tell which ways of cancelling clear it.
    m_core->setNeedsHardRestart(true);
    QStringList asked;
    // Stands in for showing the box, which would otherwise wait for a user. Identifier, title and
    // text are joined in one string, so a single comparison also covers how many boxes there were.
    MessageBoxHandler::setShowHook([&](QMessageBox *box, const QString &identifier) {
        asked.append(identifier + QLatin1String(" | ") + box->windowTitle() + QLatin1String(" | ") + box->text());
        return QMessageBox::StandardButton(answer);
    });
    QSignalSpy rejected(m_wizard.get(), &QDialog::rejected);
    QSignalSpy interrupted(m_core.get(), &PackageManagerCore::installationInterrupted);

    m_wizard->button(QWizard::CancelButton)->click();
    QCOMPARE(asked, question.isEmpty()
                 ? QStringList()
                 : QStringList { QStringLiteral("cancelInstallation | Demo Question | ") + question });
    QCOMPARE(rejected.count(), outcome == QLatin1String("closed") ? 1 : 0);
    QCOMPARE(interrupted.count(), outcome == QLatin1String("interrupted") ? 1 : 0);
    QCOMPARE(m_wizard->isVisible(), outcome != QLatin1String("closed"));
    // Closing and interrupting both leave the engine canceled, including on the pages that ask
    // nothing. A No must leave the status exactly as the row set it.
    if (outcome == QLatin1String("closed") || outcome == QLatin1String("interrupted"))
        QCOMPARE(m_core->status(), PackageManagerCore::Canceled);
    else
        QCOMPARE(int(m_core->status()), status);
    // Only the pages that close at once forget the restart request.
    QCOMPARE(m_core->needsHardRestart(), !question.isEmpty());
}

void tst_PackageManagerGui::cancelEntryPoints_data()
{
    QTest::addColumn<QString>("entry");

    QTest::newRow("Cancel button") << "cancel";
    QTest::newRow("window closed") << "close";
    QTest::newRow("Escape key") << "escape";
    QTest::newRow("script") << "script";
    QTest::newRow("title bar") << "title bar";
}

void tst_PackageManagerGui::cancelEntryPoints()
{
    QFETCH(QString, entry);

    build();
    showAt(TargetDirectory);
    int asked = 0;
    QMessageBox::StandardButton answer = QMessageBox::No;
    // The hook holds a reference to the answer, so changing the variable later changes the reply
    // without a new hook. Only questions with the cancel identifier are counted.
    MessageBoxHandler::setShowHook([&](QMessageBox *, const QString &identifier) {
        asked += identifier == QLatin1String("cancelInstallation") ? 1 : 0;
        return answer;
    });
    // The last branch takes any name not matched before it, so a new data row needs its own branch
    // or it will click the title bar button.
    auto trigger = [&] {
        if (entry == QLatin1String("cancel"))
            m_wizard->button(QWizard::CancelButton)->click();
        else if (entry == QLatin1String("close"))
            m_wizard->close();
        else if (entry == QLatin1String("escape"))
            QTest::keyClick(m_wizard.get(), Qt::Key_Escape);
        else if (entry == QLatin1String("script"))
            m_core->controlScriptEngine()->evaluate(QStringLiteral("gui.reject()"));
        else
            m_wizard->headTitle()->findChild<QAbstractButton *>(QStringLiteral("HeadCloseButton"))->click();
    };
    // Needed before the first trigger() because the "title bar" row looks for the close button
    // inside this title.
    m_wizard->showHeadTitle(true, QStringLiteral("Demo"));

    // Answered No: the wizard stays.
    trigger();
    QCOMPARE(asked, 1);
    QVERIFY(m_wizard->isVisible());

    answer = QMessageBox::Yes;
    QSignalSpy rejected(m_wizard.get(), &QDialog::rejected);
    // Exactly one more question and one rejection are expected, whichever way is taken. A path
    // that went through both the close event and reject() could easily ask twice.
    trigger();
    QCOMPARE(asked, 2);
    QCOMPARE(rejected.count(), 1);
    QVERIFY(!m_wizard->isVisible());
}

void tst_PackageManagerGui::buttonLayout_data()
{
    QTest::addColumn<int>("options");
    QTest::addColumn<bool>("settings");
    QTest::addColumn<QString>("layout");

    // Buttons from left to right; "|" marks a stretch.
    QTest::newRow("defaults") << 0 << false << "| Back Next Cancel";
    QTest::newRow("Settings button") << 0 << true << "Settings | Back Next Cancel";
    QTest::newRow("help on the left") << int(QWizard::HaveHelpButton) << false << "Help | Back Next Cancel";
    QTest::newRow("help on the right") << int(QWizard::HaveHelpButton | QWizard::HelpButtonOnRight) << false
                                       << "| Back Next Cancel Help";
    QTest::newRow("cancel on the left") << int(QWizard::CancelButtonOnLeft) << false << "| Cancel Back Next";
    QTest::newRow("no cancel") << int(QWizard::NoCancelButton) << false << "| Back Next";
    // Settings is drawn by custom button 1, so the two other custom buttons keep their place after
    // the stretch while Settings stands before it, next to Help.
    QTest::newRow("everything on the left")
        << int(QWizard::HaveHelpButton | QWizard::HaveCustomButton2 | QWizard::HaveCustomButton3
               | QWizard::CancelButtonOnLeft)
        << true << "Help Settings | Two Three Cancel Back Next";
    QTest::newRow("custom buttons without Settings")
        << int(QWizard::HaveCustomButton2 | QWizard::HaveCustomButton3) << false << "| Two Three Back Next Cancel";
}

void tst_PackageManagerGui::buttonLayout()
{
    QFETCH(int, options);
    QFETCH(bool, settings);
    QFETCH(QString, layout);

    build();
    m_wizard->setButtonText(QWizard::CustomButton2, QStringLiteral("Two"));
    m_wizard->setButtonText(QWizard::CustomButton3, QStringLiteral("Three"));
    m_wizard->setButtonText(QWizard::HelpButton, QStringLiteral("Help"));
    // Replaces the whole set of options, including the two that hide Back on the first and last
    // page. The layout update that follows has to bring those back, which is checked next.
    m_wizard->setOptions(QWizard::WizardOptions(options));
    if (settings)
        m_wizard->showSettingsButton(true);
    else
        m_wizard->updateButtonLayout();
    QVERIFY(m_wizard->testOption(QWizard::NoBackButtonOnStartPage));
    QVERIFY(m_wizard->testOption(QWizard::NoBackButtonOnLastPage));
    // A page in the middle is needed: on the start page Back is hidden, and the expected rows all
    // contain it.
    showAt(TargetDirectory);

    // Turns the row of buttons into words by looking at positions on the screen, so it checks what
    // is really shown and not the list passed to QWizard.
    auto arrangement = [this] {
        QList<QAbstractButton *> shown;
        for (int which = QWizard::BackButton; which <= QWizard::CustomButton3; ++which) {
            QAbstractButton *button = m_wizard->button(QWizard::WizardButton(which));
            if (button->isVisible())
                shown.append(button);
        }
        std::sort(shown.begin(), shown.end(),
                  [](QAbstractButton *a, QAbstractButton *b) { return a->x() < b->x(); });
        QStringList words;
        // Starting at the left edge lets a stretch before the first button count too: if the first
        // button is at x = 500, the gap is 500 and the row begins with "|". A button ending at 580
        // and the next at 586 leave 6, so no mark is added.
        int right = 0;
        for (QAbstractButton *button : qAsConst(shown)) {
            if (button->x() - right > 60)
                words.append(QStringLiteral("|"));
            // Leaves just the first plain word, so shortcut marks and arrows do not matter: "&Next
            // >" becomes "Next ", then "Next".
            words.append(button->text()
                             .remove(QRegularExpression(QStringLiteral("[^A-Za-z ]")))
                             .simplified()
                             .section(QLatin1Char(' '), 0, 0));
            right = button->geometry().right();
        }
        return words.join(QLatin1Char(' '));
    };
    // The layout settles in the event loop, so the arrangement is read again until it matches or
    // time runs out.
    QTRY_COMPARE(arrangement(), layout);
}

void tst_PackageManagerGui::settingsButton()
{
    build();
    QSignalSpy clicked(m_wizard.get(), &PackageManagerGui::settingsButtonClicked);

    // Custom button 1 that is not the Settings button signals nothing here.
    m_wizard->setOption(QWizard::HaveCustomButton1);
    m_wizard->button(QWizard::CustomButton1)->click();
    QCOMPARE(clicked.count(), 0);
    // Taken back so that the option, when tested below, can only have been set by the calls under
    // test.
    m_wizard->setOption(QWizard::HaveCustomButton1, false);

    // Acts as a permission: while it is off, a request to show the button is ignored, and neither
    // the state nor the wizard option changes.
    m_wizard->useSettingsButton(false);
    m_wizard->showSettingsButton(true);
    QVERIFY(!m_wizard->isSettingsButtonShown());
    QVERIFY(!m_wizard->testOption(QWizard::HaveCustomButton1));

    m_wizard->useSettingsButton(true);
    m_wizard->showSettingsButton(true);
    QVERIFY(m_wizard->isSettingsButtonShown());
    QVERIFY(m_wizard->testOption(QWizard::HaveCustomButton1));
    QCOMPARE(m_wizard->buttonText(QWizard::CustomButton1), QStringLiteral("Settings"));
    // The same click that signalled nothing above now gives one signal, so the button's meaning
    // depends on whether it is shown as Settings.
    m_wizard->button(QWizard::CustomButton1)->click();
    QCOMPARE(clicked.count(), 1);
    m_wizard->setSettingsButtonEnabled(false);
    QVERIFY(!m_wizard->button(QWizard::CustomButton1)->isEnabled());

    // Hiding must clear the option as well as the state, or custom button 1 would stay in the row.
    m_wizard->showSettingsButton(false);
    QVERIFY(!m_wizard->testOption(QWizard::HaveCustomButton1));
    QVERIFY(!m_wizard->isSettingsButtonShown());
}

void tst_PackageManagerGui::wizardStyle_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("style");

    const int none = -1; // the toolkit's default
    QTest::newRow("not configured") << QString() << none;
    QTest::newRow("Classic") << "Classic" << int(QWizard::ClassicStyle);
    QTest::newRow("Modern") << "Modern" << int(QWizard::ModernStyle);
    QTest::newRow("Mac") << "Mac" << int(QWizard::MacStyle);
    QTest::newRow("Aero") << "Aero" << int(QWizard::AeroStyle);
    QTest::newRow("N") << "N" << 4;
    // Names are compared with regard to case. "classic" is therefore treated like any unknown name
    // and gives the modern style, not the classic one.
    QTest::newRow("letter case differs") << "classic" << int(QWizard::ModernStyle);
    QTest::newRow("unknown") << "Fancy" << int(QWizard::ModernStyle);
}

void tst_PackageManagerGui::wizardStyle()
{
    QFETCH(QString, name);
    QFETCH(int, style);

    // The conversion is checked by itself first, so a failure below points to the way the
    // configured name reaches the wizard. Without a name there is nothing to convert.
    if (!name.isEmpty())
        QCOMPARE(int(PackageManagerGui::getStyle(name)), style);
    build(InstallerMarker,
          name.isEmpty() ? QByteArray("") : "<WizardStyle>" + name.toUtf8() + "</WizardStyle>");
    // With no style configured, the expected value is read from a fresh QWizard, since the
    // toolkit's default depends on the platform and the widget style.
    QCOMPARE(int(m_wizard->wizardStyle()), style == -1 ? int(QWizard().wizardStyle()) : style);
    // Every style can show the pages.
    showAt(TargetDirectory);
}

void tst_PackageManagerGui::styleSheet_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("styleSheet");

    // Only the text before the first zero byte of the file may be used as the style sheet.
    QTest::newRow("up to the zero byte") << QFINDTESTDATA("data/zero.qss") << QString()
                                          << "QWizard { background: #d0e0f0; }";
    QTest::newRow("missing") << "no-such.qss" << "A style sheet file is specified, but it does not exist."
                             << QString();
    // A folder exists but cannot be opened as a file.
    QTest::newRow("cannot be opened") << "." << "The specified style sheet file can not be opened." << QString();
}

void tst_PackageManagerGui::styleSheet()
{
    QFETCH(QString, file);
    QFETCH(QString, warning);
    QFETCH(QString, styleSheet);

    QImage background(30, 20, QImage::Format_RGB32);
    background.fill(Qt::yellow);
    // Written before build(), because the wizard takes its look from the configuration as it is
    // made, and the configuration names this file without a folder.
    QVERIFY(background.save(m_scratch.filePath(QStringLiteral("background.png"))));
    // Announced before build() for the same reason: the warning is printed during construction.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    build(InstallerMarker,
          "<StyleSheet>" + file.toUtf8() + "</StyleSheet><Background>background.png</Background>");
    // A sheet that cannot be read leaves the style sheet empty; the wizard is still made.
    QCOMPARE(m_wizard->styleSheet(), styleSheet);
    // Checked in each row, so a failing style sheet must not keep the background from being
    // loaded. The unusual size shows that it is this picture.
    QCOMPARE(m_wizard->pixmap(QWizard::BackgroundPixmap).size(), QSize(30, 20));
}

void tst_PackageManagerGui::firstShow_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QSize>("configured");
    QTest::addColumn<bool>("spaceSubTitles");

    // A default QSize is -1 by -1, so the qMax() in the test picks the natural size in both
    // directions.
    QTest::newRow("natural size") << QByteArray() << QSize() << true;
    QTest::newRow("configured size, classic")
        << QByteArray("<WizardDefaultWidth>1100</WizardDefaultWidth><WizardDefaultHeight>800</WizardDefaultHeight>"
                      "<WizardStyle>Classic</WizardStyle>")
        << QSize(1100, 800) << true;
    // The missing height is entered as 0, which also loses against any natural height.
    QTest::newRow("configured width only") << QByteArray("<WizardDefaultWidth>1100</WizardDefaultWidth>")
                                           << QSize(1100, 0) << true;
    // The one row that expects no blank subtitles; it is also the only one with the Aero style.
    QTest::newRow("smaller than natural, aero")
        << QByteArray("<WizardDefaultWidth>10</WizardDefaultWidth><WizardDefaultHeight>10</WizardDefaultHeight>"
                      "<WizardStyle>Aero</WizardStyle>")
        << QSize(10, 10) << false;
}

void tst_PackageManagerGui::firstShow()
{
    QFETCH(QByteArray, config);
    QFETCH(QSize, configured);
    QFETCH(bool, spaceSubTitles);

    build(InstallerMarker, config.isEmpty() ? QByteArray("") : config);
    auto *introduction = static_cast<PackageManagerPage *>(m_wizard->page(Introduction));
    // Set before the first show, so that the page already has a subtitle when the others are given
    // a blank one.
    introduction->setColoredSubTitle(QStringLiteral("Welcome"));
    // Read back and compared as it stands, since the stored text may differ from the plain word
    // passed in.
    const QString welcome = introduction->subTitle();
    const QSize before = m_wizard->size();
    m_wizard->show();

    // Never smaller than the size it had when shown, nor than the configured size.
    QCOMPARE(m_wizard->minimumSize(), before);
    // Each direction is decided separately. From the 800 by 500 asked for in build(), a configured
    // width of 1100 alone gives 1100 by 500, and 10 by 10 leaves 800 by 500.
    QCOMPARE(m_wizard->width(), qMax(before.width(), configured.width()));
    QCOMPARE(m_wizard->height(), qMax(before.height(), configured.height()));
    // A page without a subtitle gets a single space except in the Aero row, where it stays empty.
    QCOMPARE(m_wizard->page(TargetDirectory)->subTitle(), spaceSubTitles ? QStringLiteral(" ") : QString());
    QCOMPARE(introduction->subTitle(), welcome);
}

void tst_PackageManagerGui::languageChange()
{
    build();
    QSignalSpy changed(m_wizard.get(), &PackageManagerGui::languageChanged);
    // Unlike setButtonText(), this call is expected to record the text as the default of the
    // button too, which gives the test a value whose loss can be seen later.
    m_wizard->setButtonText2(QWizard::CustomButton2, QStringLiteral("Extra"));
    QCOMPARE(m_wizard->defaultButtonText(QWizard::CustomButton2), QStringLiteral("Extra"));

    QEvent event(QEvent::LanguageChange);
    // Delivered directly, so the signal must already have been sent when this returns. The event
    // may live on the stack because sendEvent() does not take it over.
    QCoreApplication::sendEvent(m_wizard.get(), &event);
    QCOMPARE(changed.count(), 1);
    // Queued: the texts are renewed from the event loop.
    QCOMPARE(m_wizard->defaultButtonText(QWizard::CustomButton2), QStringLiteral("Extra"));
    // The recorded defaults are built anew from the standard buttons, so the text set for the
    // custom button is gone while Back to Help match their buttons again.
    QTRY_COMPARE(m_wizard->defaultButtonText(QWizard::CustomButton2), QString());
    for (int which = QWizard::BackButton; which <= QWizard::HelpButton; ++which)
        QCOMPARE(m_wizard->defaultButtonText(which), m_wizard->buttonText(QWizard::WizardButton(which)));
}

// Makes the main function with a QApplication, which the widgets need. The moc file has to be
// included below it because the class with Q_OBJECT is declared in this source file and not in a
// header.
QTEST_MAIN(tst_PackageManagerGui)

#include "tst_packagemanagergui.moc"
