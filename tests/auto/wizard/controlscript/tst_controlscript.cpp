// SPDX-License-Identifier: LGPL-2.1-or-later
// The control script follows the pages through its callbacks and drives the wizard; a failing
// script is reported and leaves the wizard whole.

#include "constants.h"
#include "contexttranslator.h"
#include "debugrecorder.h"
#include "errors.h"
#include "packagemanagercore.h"
#include "scriptengine.h"
#include "wizardtestutils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using namespace Ovrin;
using namespace PageId;

namespace {

// Keeps the lines that contain the part, in their order and with repeats. A comparison with a
// one-element list therefore also proves that the message was written once, and one with an empty
// list that it was not written.
QStringList matching(const QStringList &lines, const QString &part)
{
    QStringList result;
    for (const QString &line : lines) {
        if (line.contains(part))
            result.append(line);
    }
    return result;
}

} // namespace

// Each test builds a core with a wizard of recording pages, loads a script or evaluates a program
// in the control engine, turns pages and then compares m_log or the recorded debug lines. Pages,
// scripts and the engine's page signal write to the same log, so the position of an entry shows
// who acted first.
class tst_ControlScript : public QObject
{
    Q_OBJECT

private:
    // Must run first in a test, as it creates the core, the wizard and the pages. The log enters
    // the script engine's global object before a script is loaded, because a script may write to
    // it from its constructor.
    void build(qint64 marker = InstallerMarker)
    {
        m_core.reset(new PackageManagerCore(marker));
        m_core->controlScriptEngine()->addToGlobalObject(&m_log);
        m_wizard.reset(new TestWizard(m_core.get()));
        const QList<QPair<int, QString>> pages = { { Introduction, QStringLiteral("IntroductionPage") },
                                                   { TargetDirectory, QStringLiteral("TargetDirectoryPage") },
                                                   { ComponentSelection, QStringLiteral("ComponentSelectionPage") },
                                                   { PerformInstallation, QStringLiteral("PerformInstallationPage") } };
        for (const auto &page : pages) {
            auto *recording = new RecordingPage(m_core.get(), page.second, &m_log);
            new QVBoxLayout(recording);
            // The wizard takes ownership of the page, so cleanup() has no pages to delete.
            m_wizard->setPage(page.first, recording);
        }
        // The id is written in hexadecimal: TargetDirectory gives "engine: page 2000", and a page
        // placed just before it gives "engine: page 1fff".
        connect(m_core.get(), &PackageManagerCore::currentPageChanged, this,
                [this](int id) { m_log.fire(QStringLiteral("engine: page %1").arg(id, 0, 16)); });
    }

    // The wizard works on a plain pointer to the core, so the core is declared first and destroyed
    // after it. m_log goes before both, but by then cleanup() has emptied the two pointers.
    std::unique_ptr<PackageManagerCore> m_core;
    std::unique_ptr<TestWizard> m_wizard;
    EventLog m_log;

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void missingCallbacks();
    void withoutControlScript();
    void throwingCallback();
    void clickFromCallback();
    void clickDelay();
    void missingButtons_data();
    void missingButtons();
    void buttonTextTranslated();
    void customPageCallback();
    void loadFailures_data();
    void loadFailures();
};

// A fixed style keeps the wizard's layout and buttons independent of the desktop the tests run on.
void tst_ControlScript::initTestCase()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("fusion")));
}

// Qt Test runs this after each test function and each data row, also after a failure. The wizard
// goes before the core it points to, and the log is emptied last so that entries made during the
// teardown do not reach the next test.
void tst_ControlScript::cleanup()
{
    m_wizard.reset();
    m_core.reset();
    m_log.events.clear();
}

void tst_ControlScript::missingCallbacks()
{
    build();
    const QString path = QFINDTESTDATA("data/other.qs");
    DebugRecorder debug;
    m_wizard->loadControlScript(path);
    m_wizard->show();
    m_wizard->next();
    // Two events come before the script's, hence index 2. With fewer events mid() returns a
    // shorter list, so a missing entry shows as a mismatch.
    QCOMPARE(m_log.events.mid(2, 1), QStringList { QStringLiteral("other controller") });
    QCOMPARE(matching(debug.lines(), QStringLiteral("Loaded control script")),
             QStringList { QStringLiteral("Loaded control script ") + path });
    // The script has no callback for the target-directory page only.
    QCOMPARE(matching(debug.lines(), QStringLiteral("does not exist.")),
             QStringList { QStringLiteral("Control script callback TargetDirectoryPageCallback does not exist.") });
}

// Without a loaded script a page change looks for no callback, so two page changes write no "does
// not exist" line. The search is case-sensitive and matches the capital "Control script" that
// begins that message.
void tst_ControlScript::withoutControlScript()
{
    build();
    DebugRecorder debug;
    m_wizard->show();
    m_wizard->next();
    m_wizard->next();
    QCOMPARE(m_wizard->currentId(), ComponentSelection);
    QCOMPARE(matching(debug.lines(), QStringLiteral("Control script")), QStringList());
}

void tst_ControlScript::throwingCallback()
{
    build();
    const QString path = QFINDTESTDATA("data/controller.qs");
    m_wizard->loadControlScript(path);
    // Loading runs the script's constructor at once; the page callbacks wait for page changes.
    QCOMPARE(m_log.events, QStringList { QStringLiteral("constructed") });
    m_wizard->show();
    m_log.events.clear();

    // The message names the script's file and line; the page change is complete all the same.
    const QString report = QStringLiteral("Error: the target is not ready (%1:10)").arg(path);
    // The expectation has to be set before the page change. It swallows the message and also
    // requires it: the test fails if the report does not come or differs in text.
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(report));
    m_wizard->next();
    // The old page is left completely before the new one is entered, the callback runs on the
    // entered page, and the engine's signal comes last, even though the callback threw.
    QCOMPARE(m_log.events, QStringList({ "IntroductionPage leaving", "IntroductionPage left",
                                         "TargetDirectoryPage entering", "TargetDirectoryPage entered",
                                         "TargetDirectoryPage callback", "engine: page 2000" }));
    QCOMPARE(m_wizard->currentId(), TargetDirectory);
    QVERIFY(m_wizard->currentPage()->isVisible());
    QVERIFY(m_wizard->button(QWizard::BackButton)->isVisible());
    QVERIFY(m_wizard->button(QWizard::BackButton)->isEnabled());
    QVERIFY(m_wizard->button(QWizard::NextButton)->isEnabled());
    // What the script did before it failed stays done.
    QCOMPARE(m_wizard->buttonText(QWizard::NextButton), QStringLiteral("Onwards"));

    // The next changes run their callbacks again, the failing one too.
    m_log.events.clear();
    m_wizard->back();
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(report));
    m_wizard->next();
    // The log was cleared before going back, so the count of 1 belongs to this one return to the
    // page.
    QCOMPARE(m_log.events.count(QStringLiteral("TargetDirectoryPage callback")), 1);
    QCOMPARE(m_wizard->currentId(), TargetDirectory);
    m_wizard->next();
    QCOMPARE(m_wizard->currentId(), ComponentSelection);
    QVERIFY(m_log.events.contains(QStringLiteral("ComponentSelectionPage callback returns on ComponentSelectionPage")));
}

void tst_ControlScript::clickFromCallback()
{
    build();
    m_wizard->loadControlScript(QFINDTESTDATA("data/controller.qs"));
    m_wizard->show();
    // The file path does not matter here, so a pattern stands in for the full report.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("the target is not ready")));
    m_wizard->next();
    m_log.events.clear();

    // The callback's click comes from the event loop, after the callback has returned.
    m_wizard->next();
    // No event loop has run since next() returned, so the click that the callback asked for is
    // still pending and the page is unchanged.
    QCOMPARE(m_wizard->currentId(), ComponentSelection);
    // The first four entries are the leaving, left, entering and entered of the page change; the
    // callback and the engine's signal follow at 4 and 5.
    QCOMPARE(m_log.events.mid(4, 2), QStringList({ "ComponentSelectionPage callback returns on ComponentSelectionPage",
                                                   "engine: page 3000" }));
    // Runs the event loop until the pending click has turned the page.
    QTRY_COMPARE(m_wizard->currentId(), PerformInstallation);
}

void tst_ControlScript::clickDelay()
{
    build();
    m_wizard->show();
    QElapsedTimer clock;
    // Stays -1 while no page change was seen, which the check for 290 below would reject.
    qint64 changedAfter = -1;
    // The lambda refers to local variables; the connection ends with the wizard, which is reset
    // before they go out of scope.
    connect(m_wizard.get(), &QWizard::currentIdChanged, this, [&] { changedAfter = clock.elapsed(); });
    clock.start();
    m_core->controlScriptEngine()->evaluate(QStringLiteral("gui.clickButton(buttons.NextButton, 300)"));
    // evaluate() returns without waiting for the 300 ms, so the page must still be the first one.
    QCOMPARE(m_wizard->currentId(), Introduction);
    QTRY_COMPARE(m_wizard->currentId(), TargetDirectory);
    // The limit is 10 ms under the requested 300 because a timer may fire slightly early.
    QVERIFY2(changedAfter >= 290, qPrintable(QString::number(changedAfter)));

    // A button that goes before its time is not clicked: the timer goes with it.
    m_wizard->clickButton(QWizard::BackButton, 50);
    m_wizard.reset();
    QTimer later;
    later.setSingleShot(true);
    QSignalSpy passed(&later, &QTimer::timeout);
    // 100 ms outlast the 50 ms of the click, so a timer that survived the wizard would fire during
    // this wait.
    later.start(100);
    QVERIFY(passed.wait());
}

void tst_ControlScript::missingButtons_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("name");

    // The column is an int because 42 is no value of the enumeration. Stretch is a layout item
    // with a name of its own; the other two rows share one text.
    QTest::newRow("stretch") << int(QWizard::Stretch) << "QWizard::Stretch";
    QTest::newRow("no button") << int(QWizard::NoButton) << "unknown button";
    QTest::newRow("out of range") << 42 << "unknown button";
}

void tst_ControlScript::missingButtons()
{
    QFETCH(int, button);
    QFETCH(QString, name);

    build();
    m_wizard->show();
    const QByteArray warning = "Button with type: " + name.toLatin1() + " not found!";
    // One expectation covers one message, so it is set again before the second call.
    QTest::ignoreMessage(QtWarningMsg, warning.constData());
    m_wizard->clickButton(button, 0);
    QTest::ignoreMessage(QtWarningMsg, warning.constData());
    QVERIFY(!m_wizard->isButtonEnabled(button));
    // Gives a click with delay 0 the chance to run before the page is checked.
    QCoreApplication::processEvents();
    QCOMPARE(m_wizard->currentId(), Introduction);
}

void tst_ControlScript::buttonTextTranslated()
{
    build();
    ContextTranslator translator;
    // Installing a translator changes the language; the wizard renews its texts from the loop.
    QSignalSpy languageChanged(m_wizard.get(), &PackageManagerGui::languageChanged);
    QTRY_VERIFY(!languageChanged.isEmpty());
    // Drains what is still queued, so that a late renewal of the texts does not interfere with the
    // text set next.
    QCoreApplication::processEvents();

    m_core->controlScriptEngine()->evaluate(QStringLiteral("gui.setButtonText(buttons.CustomButton2, 'Extra')"));
    // The button shows the translated text while the default text stays as the script gave it:
    // "Extra" is displayed with the context in front, but both C++ and the script read back
    // "Extra".
    QCOMPARE(m_wizard->buttonText(QWizard::CustomButton2), QStringLiteral("[Ovrin::PackageManagerGui] Extra"));
    QCOMPARE(m_wizard->defaultButtonText(QWizard::CustomButton2), QStringLiteral("Extra"));
    QCOMPARE(m_core->controlScriptEngine()->evaluate(QStringLiteral("gui.defaultButtonText(buttons.CustomButton2)"))
                 .toString(),
             QStringLiteral("Extra"));
}

void tst_ControlScript::customPageCallback()
{
    build();
    Component *component = formComponent(m_core.get(), QFINDTESTDATA("../forms"));
    // The new page goes before TargetDirectory and gets the id 1fff, one below 2000, so next()
    // from the introduction reaches it first.
    QVERIFY(m_core->addWizardPage(component, QStringLiteral("FormA"), TargetDirectory));
    m_wizard->loadControlScript(QFINDTESTDATA("data/controller.qs"));
    m_wizard->show();
    m_log.events.clear();
    m_wizard->next();
    QCOMPARE(m_wizard->currentPage()->objectName(), QStringLiteral("DynamicFormA"));
    // The two skipped entries come from the introduction page being left. The custom page is no
    // recording page and logs no entering of its own.
    QCOMPARE(m_log.events.mid(2), QStringList({ "DynamicFormA callback, name Ada", "engine: page 1fff" }));
}

void tst_ControlScript::loadFailures_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("error");

    QTest::newRow("missing file") << "missing.qs" << "Cannot open script file at";
    QTest::newRow("no constructor") << "noconstructor.qs" << "Missing Component constructor. Please check your script.";
    // The expected texts are fragments; for a syntax error the file name is enough, whatever the
    // parser's wording is.
    QTest::newRow("syntax error") << "syntaxerror.qs" << "syntaxerror.qs";
}

void tst_ControlScript::loadFailures()
{
    QFETCH(QString, file);
    QFETCH(QString, error);

    build();
    m_wizard->loadControlScript(QFINDTESTDATA("data/other.qs"));
    // The path is put together by hand because QFINDTESTDATA returns an empty string for a file
    // that does not exist, as in the first row.
    const QString path = QFINDTESTDATA("data") + QLatin1Char('/') + file;
    try {
        m_wizard->loadControlScript(path);
        // QFAIL returns from the test and throws nothing, so the handler below does not catch it.
        QFAIL("The control script loaded.");
    } catch (const Error &failure) {
        QVERIFY2(failure.message().contains(error), qPrintable(failure.message()));
    }
    // The script loaded before stays in charge.
    m_wizard->show();
    QCOMPARE(m_log.events.mid(2, 1), QStringList { QStringLiteral("other controller") });
}

// Creates the QApplication before the test object, as widgets need one. The moc include below is
// required because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(tst_ControlScript)

#include "tst_controlscript.moc"
