// SPDX-License-Identifier: LGPL-2.1-or-later
// The wizard controller: the control script loaded once however often the wizard restarts, the
// Settings button following the pages, the settings dialog whose changes reset the engine and
// restart the wizard, restarts from the wizard, and the wizard's ownership.
#include "constants.h"
#include "debugrecorder.h"
#include "packagemanagercore.h"
#include "scriptengine.h"
#include "settingsdialog.h"
#include "tabcontroller.h"
#include "wizardtestutils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>
#include <memory>

using namespace Ovrin;

namespace {

// Answers every settings dialog that opens while it lives with the given handling, counting them.
class DialogAnswerer : public QObject
{
public:
    // The tests read the count right after the click, so a dialog has to be answered while that
    // click is still being handled. A timer can do this because its timeouts are still delivered
    // in the nested event loop of a modal dialog.
    explicit DialogAnswerer(std::function<void(SettingsDialog *)> answer) : m_answer(std::move(answer))
    {
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto *dialog = qobject_cast<SettingsDialog *>(QApplication::activeModalWidget());
            // The cast gives null when no modal widget is open or it is of another type. An
            // answered dialog can still be the active one at the next tick, so it is skipped
            // rather than answered and counted twice.
            if (!dialog || dialog == m_last)
                return;
            // Remembered before the answer runs, so a tick arriving during the answer already sees
            // this dialog as handled.
            m_last = dialog;
            ++count;
            m_answer(dialog);
        });
        m_timer.start();
    }
    int count = 0;

private:
    std::function<void(SettingsDialog *)> m_answer;
    QTimer m_timer;
    // A QPointer turns null when the dialog is deleted, so a later dialog that lands on the same
    // address still counts as new.
    QPointer<SettingsDialog> m_last;
};

// Goes through the real button, so the dialog's own handling of OK runs. The dialog must have a
// child named buttonBox with an OK button, as neither lookup is checked.
void clickOk(SettingsDialog *dialog)
{
    dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
}

} // namespace

class tst_TabController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void controlScriptLoadedOnce();
    void withoutControlScript();
    void settingsButtonFollowsPages();
    void settingsDialog_data();
    void settingsDialog();
    void restartFromWizard();
    void ownsWizard();

private:
    // An engine of the kind, a wizard with two pages (the first wants the Settings button) and
    // the controller over them, wired as the launch code does.
    void build(qint64 marker, const QString &script);
    // click() emits its signal synchronously, so slots connected directly have finished when this
    // returns.
    void clickSettings() { m_wizard->wizardButton(QWizard::CustomButton1)->click(); }

    std::unique_ptr<PackageManagerCore> m_core;
    std::unique_ptr<TabController> m_controller;
    // Watches the wizard without owning it. It becomes null once the wizard is deleted, which is
    // how the tests see that the controller took it along.
    QPointer<TestWizard> m_wizard;
    EventLog m_log;
};

// Leaves init() to the caller, so a test can first change the settings or start recording
// messages.
void tst_TabController::build(qint64 marker, const QString &script)
{
    m_core = std::make_unique<PackageManagerCore>(marker);
    // Has to precede init(), which loads the script: the expected events "controller" and "first
    // page" reach the log from there.
    m_core->controlScriptEngine()->addToGlobalObject(&m_log);
    m_wizard = new TestWizard(m_core.get());
    m_wizard->useSettingsButton(true);
    auto *first = new RecordingPage(m_core.get(), QStringLiteral("FirstPage"), nullptr);
    // The second page leaves this unset, and that contrast is what settingsButtonFollowsPages()
    // relies on.
    first->setNeedsSettingsButton(true);
    new QVBoxLayout(first);
    m_wizard->setPage(PageId::Introduction, first);
    auto *second = new RecordingPage(m_core.get(), QStringLiteral("SecondPage"), nullptr);
    new QVBoxLayout(second);
    m_wizard->setPage(PageId::TargetDirectory, second);

    m_controller = std::make_unique<TabController>();
    m_controller->setManager(m_core.get());
    // These are the values the engine gets back when the controller resets it, so settingsDialog()
    // can expect this one to survive in every row.
    m_controller->setManagerParams({{QStringLiteral("FromCommandLine"), QStringLiteral("yes")}});
    m_controller->setControlScript(script);
    m_controller->setGui(m_wizard);
    // With this connection, values set later also reach the controller's parameters and outlive a
    // reset. An installer goes without it: "Later" set to "x" reads as empty after the reset,
    // while in the maintenance tool it is still "x".
    if (marker != InstallerMarker) {
        connect(m_core.get(), &PackageManagerCore::valueChanged, m_controller.get(),
                &TabController::updateManagerParams);
    }
    m_core->setValue(QStringLiteral("FromCommandLine"), QStringLiteral("yes"));
}

// Runs after each test function and each data row. The controller goes first because it takes the
// wizard with it, and the wizard and its pages were built on the core, which must outlive them.
void tst_TabController::cleanup()
{
    m_controller.reset();
    QVERIFY(m_wizard.isNull());
    m_core.reset();
    m_log.events.clear();
}

void tst_TabController::controlScriptLoadedOnce()
{
    const QString script = QFINDTESTDATA("data/control.qs");
    build(InstallerMarker, script);
    DebugRecorder debug;
    QCOMPARE(m_controller->init(), 0);
    QVERIFY(m_wizard->isVisible());
    // The order matters: the script is loaded before the wizard enters its first page.
    QCOMPARE(m_log.events, QStringList({"controller", "first page"}));
    QVERIFY(debug.lines().contains(QStringLiteral("Using control script: \"%1\"").arg(script)));

    for (int restart = 0; restart < 3; ++restart) {
        // Leaving the first page makes the restart observable. Without this step the wait below
        // would succeed at once, before the queued restart had run.
        m_wizard->next();
        QCOMPARE(m_wizard->currentId(), PageId::TargetDirectory);
        Q_EMIT m_wizard->gotRestarted();
        QTRY_COMPARE(m_wizard->currentId(), PageId::Introduction);
    }
    QCOMPARE(m_log.events.count("controller"), 1);
    // One visit from init() plus one for each of the three restarts makes 4.
    QCOMPARE(m_log.events.count("first page"), 4);
    QCOMPARE(debug.lines().filter(QStringLiteral("Using control script:")).size(), 1);

    // One click, one dialog: the connection exists once.
    DialogAnswerer answerer([](SettingsDialog *dialog) { dialog->reject(); });
    // After four starts, a connection added at each of them would open four dialogs here.
    clickSettings();
    QCOMPARE(answerer.count, 1);
}

void tst_TabController::withoutControlScript()
{
    build(InstallerMarker, QString());
    // Created before init(), so that messages from the start are captured.
    DebugRecorder debug;
    QCOMPARE(m_controller->init(), 0);
    QCOMPARE(m_log.events, QStringList());
    QCOMPARE(debug.lines().filter(QStringLiteral("Using control script:")), QStringList());

    // The Settings button has to work without a script too.
    DialogAnswerer answerer([](SettingsDialog *dialog) { dialog->reject(); });
    clickSettings();
    QCOMPARE(answerer.count, 1);
}

void tst_TabController::settingsButtonFollowsPages()
{
    build(InstallerMarker, QString());
    m_controller->init();
    QVERIFY(m_wizard->isSettingsButtonShown());
    m_wizard->next();
    QVERIFY(!m_wizard->isSettingsButtonShown());
    // Going back shows that the button is updated on each page change, not just hidden once.
    m_wizard->back();
    QVERIFY(m_wizard->isSettingsButtonShown());
}

void tst_TabController::settingsDialog_data()
{
    QTest::addColumn<qint64>("marker");
    QTest::addColumn<QString>("answer"); // "cancel", "ok", "proxy" (system proxy, then OK)
    QTest::addColumn<bool>("applied");
    QTest::addColumn<QString>("later"); // the engine's value set after the start, afterwards

    // The markers are cast because a value streamed into a row must have exactly the type its
    // column was declared with.
    QTest::newRow("cancel") << qint64(InstallerMarker) << "cancel" << false << "x";
    QTest::newRow("OK without a change") << qint64(InstallerMarker) << "ok" << false << "x";
    QTest::newRow("changed proxy type, installer: the engine starts from the command line")
        << qint64(InstallerMarker) << "proxy" << true << "";
    QTest::newRow("changed proxy type, maintenance tool: values set later survive")
        << qint64(UninstallerMarker) << "proxy" << true << "x";
}

void tst_TabController::settingsDialog()
{
    QFETCH(qint64, marker);
    QFETCH(QString, answer);
    QFETCH(bool, applied);

    build(marker, QString());
    // Starting from no proxy makes the choice of the system proxy a real change, while OK alone
    // leaves the settings equal.
    m_core->settings().setProxyType(Settings::ProxyNone);
    const QSet<Repository> user {Repository(QUrl(QStringLiteral("http://user.example/r")), false)};
    m_core->settings().setUserRepositories(user);
    m_controller->init();
    // Set after init() and missing from the parameters given in build(), so its fate tells whether
    // the engine was reset and from which values.
    m_core->setValue(QStringLiteral("Later"), QStringLiteral("x"));
    // The test moves to the second page so that a restart shows as a return to the first. That
    // page does not want the button, so it is switched on by hand.
    m_wizard->next();
    m_wizard->showSettingsButton(true);
    // The spies are created after the start, so that they count just what the dialog causes.
    QSignalSpy status(m_core.get(), &PackageManagerCore::statusChanged);
    QSignalSpy network(m_core.get(), &PackageManagerCore::coreNetworkSettingsChanged);

    DialogAnswerer answerer([answer](SettingsDialog *dialog) {
        if (answer == QLatin1String("cancel")) {
            dialog->reject();
            return;
        }
        // The proxy case changes the choice and then falls through to OK, which the plain "ok"
        // case reaches directly.
        if (answer == QLatin1String("proxy"))
            dialog->findChild<QRadioButton *>(QStringLiteral("m_systemProxySettings"))->setChecked(true);
        clickOk(dialog);
    });
    clickSettings();
    QCOMPARE(answerer.count, 1);

    if (!applied) {
        // Lets a wrongly queued restart run, so that still being on the second page means none was
        // requested.
        QCoreApplication::processEvents();
        QCOMPARE(status.count(), 0);
        QCOMPARE(network.count(), 0);
        QCOMPARE(m_wizard->currentId(), PageId::TargetDirectory);
        QCOMPARE(m_core->settings().proxyType(), Settings::ProxyNone);
    } else {
        // Canceled is announced once. The status is back to Unfinished afterwards without a second
        // signal, so the count stays 1.
        QCOMPARE(status.count(), 1);
        QCOMPARE(status.at(0).at(0).value<PackageManagerCore::Status>(), PackageManagerCore::Canceled);
        QCOMPARE(network.count(), 1);
        QCOMPARE(m_core->status(), PackageManagerCore::Unfinished);
        QCOMPARE(m_core->settings().proxyType(), Settings::ProxySystem);
        // The unchanged sets come over from the dialog's copy too.
        QCOMPARE(m_core->settings().userRepositories(), user);
        QTRY_COMPARE(m_wizard->currentId(), PageId::Introduction);
    }
    // Holds in every row: the value is untouched without a reset and refilled from the parameters
    // after one.
    QCOMPARE(m_core->value(QStringLiteral("FromCommandLine")), QStringLiteral("yes"));
    QTEST(m_core->value(QStringLiteral("Later")), "later");
}

void tst_TabController::restartFromWizard()
{
    build(InstallerMarker, QString());
    m_controller->init();
    m_core->setValue(QStringLiteral("Later"), QStringLiteral("x"));
    m_wizard->next();
    QSignalSpy network(m_core.get(), &PackageManagerCore::coreNetworkSettingsChanged);
    Q_EMIT m_wizard->gotRestarted();
    // Queued: the restart happens once control is back in the event loop.
    QCOMPARE(m_wizard->currentId(), PageId::TargetDirectory);
    QTRY_COMPARE(m_wizard->currentId(), PageId::Introduction);
    // The second page had hidden the button, so the restart must have applied the first page's
    // wish again.
    QVERIFY(m_wizard->isSettingsButtonShown());
    // No reset without a change of the network settings.
    QCOMPARE(m_core->value(QStringLiteral("Later")), QStringLiteral("x"));
    QCOMPARE(network.count(), 0);
}

// Resets the controller in the test itself; cleanup() then resets an empty pointer, which does
// nothing.
void tst_TabController::ownsWizard()
{
    build(InstallerMarker, QString());
    m_controller->init();
    QVERIFY(!m_wizard.isNull());
    m_controller.reset();
    QVERIFY(m_wizard.isNull());
}

// With the widgets module in use this creates a QApplication, which the wizard and the search for
// the modal dialog need.
QTEST_MAIN(tst_TabController)

#include "tst_tabcontroller.moc"
