// SPDX-License-Identifier: LGPL-2.1-or-later
// The gui script object with a wizard: pages, buttons, window-level widgets and its signals.

#include "constants.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "packagemanagerpage.h"
#include "scriptengine.h"
#include "titleheaderwidget.h"
#include "wizardtestutils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QFileInfo>
#include <QTimer>
#include <QLabel>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using namespace Ovrin;

// Evaluates short script snippets against a real wizard and compares what the scripts return, or
// do, with the state of the wizard and core in C++. A test first calls buildWizard, which sets up
// the core, its control script engine, the wizard with its pages and the recorder as a script
// global; only then can run evaluate anything. Script handlers report back by calling fire on the
// recorder, and its open slot collects URLs that would otherwise reach the desktop. After each
// test function or data row, cleanup takes down the wizard, then the core, and empties the list of
// fired names.
class Recorder : public QObject
{
    Q_OBJECT

public:
    // The scripts refer to this object as "recorder". addToGlobalObject gets no name as an
    // argument, so this object name has to match what the handlers write.
    Recorder() { setObjectName(QStringLiteral("recorder")); }
    // Kept in call order, so a test can compare the whole list and so check the order of signals
    // too.
    QStringList fired;
    // Not emptied by cleanup. openUrl is the one test that fills it, and it compares the complete
    // list.
    QList<QUrl> opened;
    // Q_INVOKABLE puts the method into the meta-object, which is what makes it callable from a
    // script.
    Q_INVOKABLE void fire(const QString &name) { fired.append(name); }

public Q_SLOTS:
    // QDesktopServices calls its handler by name with one QUrl, so the name and the parameter type
    // are both part of the contract with openUrl().
    void open(const QUrl &url) { opened.append(url); }
};

class tst_ScriptObjects : public QObject
{
    Q_OBJECT

private:
    // A wizard with two named pages; the second holds a widget a few levels down.
    void buildWizard(qint64 marker = InstallerMarker)
    {
        // The marker sets the role of the core. Most callers take the installer default;
        // finishButtonMapping passes the others.
        m_core.reset(new PackageManagerCore(marker));
        // The engine is fetched before the wizard exists, so the tests also show that the gui
        // object of an older engine reaches a wizard made later.
        m_engine = m_core->controlScriptEngine();
        m_wizard.reset(new TestWizard(m_core.get()));
        // Created without a parent, because setPage hands the page over to the wizard, which then
        // deletes it.
        auto *introduction = new PackageManagerPage(m_core.get());
        introduction->setObjectName(QStringLiteral("IntroductionPage"));
        m_wizard->setPage(PackageManagerCore::Introduction, introduction);
        auto *target = new PackageManagerPage(m_core.get());
        target->setObjectName(QStringLiteral("TargetDirectoryPage"));
        // The two wrappers stay nameless, so a search for "deep" has to go through page, outer and
        // inner before it reaches the label.
        auto *outer = new QWidget(target);
        auto *inner = new QWidget(outer);
        auto *deep = new QLabel(QStringLiteral("deep text"), inner);
        deep->setObjectName(QStringLiteral("deep"));
        m_wizard->setPage(PackageManagerCore::TargetDirectory, target);
        auto *finished = new PackageManagerPage(m_core.get());
        finished->setObjectName(QStringLiteral("FinishedPage"));
        // Last in the page order: from the introduction, two calls of next() arrive here, which
        // the finish button and signal tests rely on.
        m_wizard->setPage(PackageManagerCore::InstallationFinished, finished);
        m_engine->addToGlobalObject(&m_recorder);
        // Makes the introduction the current page. Several tests never show the wizard, and before
        // a restart or a show a QWizard has no current page.
        m_wizard->restart();
    }

    // An evaluation that throws does not stop the test here: the error is logged and handed back
    // as the result, so the caller's own comparison fails with the script's message above it.
    // Calls made only for their effect need a check on the wizard afterwards.
    QJSValue run(const QString &program)
    {
        const QJSValue result = m_engine->evaluate(program);
        if (result.isError())
            qWarning().noquote() << result.toString();
        return result;
    }

    // Declared ahead of m_wizard because members are destroyed in reverse order, and the wizard
    // works on a raw pointer to the core.
    std::unique_ptr<PackageManagerCore> m_core;
    std::unique_ptr<TestWizard> m_wizard;
    // Borrowed from m_core and set in buildWizard, so use it only between buildWizard and cleanup.
    ScriptEngine *m_engine = nullptr;
    Recorder m_recorder;

private Q_SLOTS:
    void cleanup();

    void pages();
    void buttons();
    // Qt Test ties a data function to its test by the _data suffix, so the two have to be renamed
    // together.
    void finishButtonMapping_data();
    void finishButtonMapping();
    void cancelAsks_data();
    void cancelAsks();
    void windowWidgets();
    void headTitle();
    void styleSheets();
    void textItems();
    void settingsButton();
    void signalsAndLifetime();
    void timersBelongToWizard();
    void finishedRun_data();
    void finishedRun();
    void fileDialogs_data();
    void fileDialogs();
    void openUrl();
};

// Qt Test uses one object for the whole run, so whatever is not reset here carries over into the
// next test.
void tst_ScriptObjects::cleanup()
{
    // The hook from cancelAsks refers to local variables of that function, so it must not outlive
    // the test.
    MessageBoxHandler::setShowHook(MessageBoxHandler::ShowHook());
    // The order matters: the wizard was built on the core and has to go while the core still
    // exists.
    m_wizard.reset();
    m_core.reset();
    m_recorder.fired.clear();
}

void tst_ScriptObjects::pages()
{
    buildWizard();
    QCOMPARE(run(QStringLiteral("gui.pageById(Ovrin.Introduction).objectName")).toString(),
             QStringLiteral("IntroductionPage"));
    // No page is registered under this id. The answer is null rather than undefined, and isNull()
    // would reject undefined.
    QVERIFY(run(QStringLiteral("gui.pageById(Ovrin.LicenseCheck)")).isNull());
    QCOMPARE(run(QStringLiteral("gui.currentPageWidget().objectName")).toString(), QStringLiteral("IntroductionPage"));
    QCOMPARE(run(QStringLiteral("gui.pageByObjectName('TargetDirectoryPage').objectName")).toString(),
             QStringLiteral("TargetDirectoryPage"));
    QCOMPARE(run(QStringLiteral("gui.pageWidgetByObjectName('TargetDirectoryPage').objectName")).toString(),
             QStringLiteral("TargetDirectoryPage"));

    // Covers one message only and has to come before the call, hence the repeat for the second
    // lookup. The test also fails if the warning does not appear.
    QTest::ignoreMessage(QtWarningMsg, "No page found for object name \"Nowhere\"");
    QVERIFY(run(QStringLiteral("gui.pageByObjectName('Nowhere')")).isNull());
    QTest::ignoreMessage(QtWarningMsg, "No page found for object name \"Nowhere\"");
    QVERIFY(run(QStringLiteral("gui.pageWidgetByObjectName('Nowhere')")).isNull());

    // Descendants at any depth, through the gui object and through the page's own findChild.
    QCOMPARE(run(QStringLiteral("gui.findChild(gui.pageById(Ovrin.TargetDirectory), 'deep').text")).toString(),
             QStringLiteral("deep text"));
    QCOMPARE(run(QStringLiteral("gui.pageById(Ovrin.TargetDirectory).findChild('deep').text")).toString(),
             QStringLiteral("deep text"));
    QVERIFY(run(QStringLiteral("gui.pageById(Ovrin.TargetDirectory).findChild('none')")).isNull());
    // The length is 1 because the nameless wrappers around the label do not match.
    QCOMPARE(run(QStringLiteral("gui.findChildren(gui.pageById(Ovrin.TargetDirectory), 'deep').length")).toInt(), 1);
}

void tst_ScriptObjects::buttons()
{
    buildWizard();
    m_wizard->show();
    // Read from the wizard rather than written out, since the default text depends on the style
    // and language in use.
    const QString nextText = m_wizard->buttonText(QWizard::NextButton);
    QCOMPARE(run(QStringLiteral("gui.defaultButtonText(buttons.NextButton)")).toString(), nextText);
    QCOMPARE(run(QStringLiteral("gui.defaultButtonText(buttons.CustomButton2)")).toString(), QString());
    QCOMPARE(run(QStringLiteral("gui.getButton(buttons.NextButton).text")).toString(), nextText);
    // An unknown button gives undefined, unlike an unknown page, which gives null.
    QVERIFY(run(QStringLiteral("gui.getButton(42)")).isUndefined());

    run(QStringLiteral("gui.setButtonText(buttons.NextButton, 'Onwards')"));
    QCOMPARE(m_wizard->buttonText(QWizard::NextButton), QStringLiteral("Onwards"));
    // The default text follows the change: it reports what the wizard holds now, not what it
    // started with.
    QCOMPARE(run(QStringLiteral("gui.defaultButtonText(buttons.NextButton)")).toString(), QStringLiteral("Onwards"));

    QVERIFY(run(QStringLiteral("gui.isButtonEnabled(buttons.NextButton)")).toBool());
    QTest::ignoreMessage(QtWarningMsg, "Button with type: unknown button not found!");
    QVERIFY(!run(QStringLiteral("gui.isButtonEnabled(42)")).toBool());
    QTest::ignoreMessage(QtWarningMsg, "Button with type: unknown button not found!");
    run(QStringLiteral("gui.clickButton(42)"));

    run(QStringLiteral("gui.clickButton(buttons.NextButton)"));
    // The click is not carried out inside the script call. The page is still the old one here, and
    // it changes only once the next check runs the event loop.
    QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::Introduction));
    QTRY_COMPARE(m_wizard->currentId(), int(PackageManagerCore::TargetDirectory));
    run(QStringLiteral("gui.clickButton(buttons.BackButton, 20)"));
    QTRY_COMPARE(m_wizard->currentId(), int(PackageManagerCore::Introduction));
}

void tst_ScriptObjects::finishButtonMapping_data()
{
    QTest::addColumn<qint64>("marker");
    QTest::addColumn<bool>("finishes");

    // The casts are needed because a streamed value must have exactly the type declared for its
    // column.
    QTest::newRow("installer") << qint64(InstallerMarker) << true;
    QTest::newRow("uninstaller") << qint64(UninstallerMarker) << true;
    // In the package manager the finish button acts as cancel, so this row expects rejected
    // instead of accepted.
    QTest::newRow("package manager") << qint64(PackageManagerMarker) << false;
}

void tst_ScriptObjects::finishButtonMapping()
{
    QFETCH(qint64, marker);
    QFETCH(bool, finishes);

    buildWizard(marker);
    m_wizard->show();
    m_wizard->next();
    m_wizard->next();
    // Makes sure the two steps really reached the last page, since cancelling elsewhere would ask
    // a question first.
    QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::InstallationFinished));
    // Set to true beforehand so that the two outcomes differ: finishing keeps the flag, cancelling
    // clears it.
    m_core->setNeedsHardRestart(true);
    QSignalSpy accepted(m_wizard.get(), &QDialog::accepted);
    QSignalSpy rejected(m_wizard.get(), &QDialog::rejected);
    QVERIFY(accepted.isValid() && rejected.isValid());
    run(QStringLiteral("gui.clickButton(buttons.FinishButton)"));
    if (finishes) {
        // Waiting for the expected signal comes first. Only after it has arrived does a zero count
        // of the other signal mean anything.
        QTRY_COMPARE(accepted.count(), 1);
        QCOMPARE(rejected.count(), 0);
        QVERIFY(m_core->needsHardRestart());
    } else {
        // Cancel on the finished page closes without a question and clears the restart flag.
        QTRY_COMPARE(rejected.count(), 1);
        QVERIFY(!m_core->needsHardRestart());
        QCOMPARE(m_core->status(), PackageManagerCore::Canceled);
    }
}

void tst_ScriptObjects::cancelAsks_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closes");

    QTest::newRow("yes") << int(QMessageBox::Yes) << true;
    QTest::newRow("no") << int(QMessageBox::No) << false;
}

void tst_ScriptObjects::cancelAsks()
{
    QFETCH(int, answer);
    QFETCH(bool, closes);

    buildWizard();
    // Shows up in the title of the question: "Product" becomes "Product Question".
    m_core->setValue(QStringLiteral("Title"), QStringLiteral("Product"));
    m_wizard->show();
    // Moves off the introduction to a page that is not the finished page, so that rejecting asks.
    m_wizard->next();
    QStringList asked;
    // Answers in place of a user, so no modal box blocks the test. Identifier, title and text are
    // joined with "|" to compare them in one go.
    MessageBoxHandler::setShowHook([&](QMessageBox *box, const QString &identifier) {
        asked.append(identifier + QLatin1Char('|') + box->windowTitle() + QLatin1Char('|') + box->text());
        return QMessageBox::StandardButton(answer);
    });
    QSignalSpy rejected(m_wizard.get(), &QDialog::rejected);
    run(QStringLiteral("gui.reject()"));
    // The question is asked within the script call, so no waiting is needed, and comparing the
    // full list also proves it came up just once.
    QCOMPARE(asked, QStringList { QStringLiteral(
                        "cancelInstallation|Product Question|Do you want to quit the installer application?") });
    QCOMPARE(rejected.count(), closes ? 1 : 0);

    run(QStringLiteral("gui.rejectWithoutPrompt()"));
    QCOMPARE(asked.count(), 1);
    // Only a lower bound, because the rows start differently: after "yes" the count is already 1,
    // after "no" it is 0 and this call has to raise it.
    QVERIFY(rejected.count() >= 1);
}

void tst_ScriptObjects::windowWidgets()
{
    buildWizard();
    // Without arguments the widget takes its default geometry and an empty label, which the next
    // checks pin down.
    const QJSValue protocol = run(QStringLiteral("gui.showProtocol()"));
    QCOMPARE(protocol.property(QStringLiteral("objectName")).toString(), QStringLiteral("ProtocolWidget"));
    auto *widget = m_wizard->findChild<QWidget *>(QStringLiteral("ProtocolWidget"));
    QVERIFY(widget);
    QCOMPARE(widget->geometry(), QRect(0, 0, 100, 20));
    // Scripts reach the parts of the widget as properties named after their object names.
    QCOMPARE(protocol.property(QStringLiteral("ProtocolLabel")).property(QStringLiteral("text")).toString(), QString());
    QVERIFY(protocol.property(QStringLiteral("ProtocolCheckBox")).isQObject());
    QVERIFY(protocol.property(QStringLiteral("ProtocolLayout")).isQObject());

    run(QStringLiteral("gui.showProtocol('I agree', 10, 20, 300, 40)"));
    // Every call adds a widget of its own, so there are two now. The head title below behaves
    // differently and keeps a single bar.
    QCOMPARE(m_wizard->findChildren<QWidget *>(QStringLiteral("ProtocolWidget")).count(), 2);

    const QJSValue tip = run(QStringLiteral("gui.showTipLabel('tip', 5, 6, 70, 30)"));
    QCOMPARE(tip.property(QStringLiteral("text")).toString(), QStringLiteral("tip"));
    auto *label = m_wizard->findChild<QLabel *>(QStringLiteral("TipLabel"));
    QVERIFY(label);
    QCOMPARE(label->geometry(), QRect(5, 6, 70, 30));

    run(QStringLiteral("gui.setWindowFlags(%1)").arg(int(Qt::Window | Qt::FramelessWindowHint)));
    QVERIFY(m_wizard->windowFlags().testFlag(Qt::FramelessWindowHint));
    // Compared with the wizard's own flags, not with the number passed in, so flags that Qt adds
    // or changes do not matter.
    QCOMPARE(run(QStringLiteral("gui.windowFlags()")).toInt(), int(m_wizard->windowFlags()));

    run(QStringLiteral("gui.setSilent(true)"));
    QVERIFY(m_wizard->isSilent());
    QVERIFY(!m_wizard->isVisible());
    run(QStringLiteral("gui.setModified(true)"));
    QVERIFY(m_wizard->isModified());
}

void tst_ScriptObjects::headTitle()
{
    buildWizard();
    // Without a title bar the drag height waits for one; hiding creates none.
    run(QStringLiteral("gui.setDragHeight(30)"));
    run(QStringLiteral("gui.showHeadTitle(false)"));
    QVERIFY(!m_wizard->headTitle());
    QVERIFY(!m_wizard->findChild<QWidget *>(QStringLiteral("TitleHeadWidget")));

    run(QStringLiteral("gui.showHeadTitle(true, 'My Title')"));
    QWidget *title = m_wizard->findChild<QWidget *>(QStringLiteral("TitleHeadWidget"));
    QVERIFY(title);
    // The wizard's accessor and the search by object name have to lead to the same widget.
    QCOMPARE(title, m_wizard->headTitle());
    QCOMPARE(title->findChild<QLabel *>(QStringLiteral("HeadTitleLabel"))->text(), QStringLiteral("My Title"));
    QVERIFY(title->findChild<QAbstractButton *>(QStringLiteral("HeadCloseButton")));
    // The height given before the bar existed was kept and applied when the bar was created.
    QCOMPARE(static_cast<TitleHeaderWidget *>(title)->dragHeight(), 30);
    run(QStringLiteral("gui.setDragHeight(12)"));
    QCOMPARE(static_cast<TitleHeaderWidget *>(title)->dragHeight(), 12);
    // One bar, reused.
    run(QStringLiteral("gui.showHeadTitle(true, 'Again')"));
    QCOMPARE(m_wizard->findChildren<QWidget *>(QStringLiteral("TitleHeadWidget")).count(), 1);

    run(QStringLiteral("gui.showHeadTitle(false, 'Hidden')"));
    // Hidden, not deleted, so the pointer stays usable. isHidden() is the right question, as the
    // wizard was never shown and isVisible() would be false either way.
    QVERIFY(title->isHidden());
    // The text is taken over even when the same call hides the bar.
    QCOMPARE(title->findChild<QLabel *>(QStringLiteral("HeadTitleLabel"))->text(), QStringLiteral("Hidden"));
}

void tst_ScriptObjects::styleSheets()
{
    buildWizard();
    run(QStringLiteral("gui.setStyleSheet('QLabel { color: green; }')"));
    QCOMPARE(m_wizard->styleSheet(), QStringLiteral("QLabel { color: green; }"));
    // Only the text before a zero byte is applied.
    run(QStringLiteral("gui.setStyleSheetPath('%1')").arg(QFINDTESTDATA("data/zero.qss")));
    QCOMPARE(m_wizard->styleSheet(), QStringLiteral("QWidget { color: red; }"));

    // Evaluated directly instead of through run, since an error is the expected result and needs
    // no warning in the log.
    const QJSValue failed = m_engine->evaluate(QStringLiteral("gui.setStyleSheetPath('/nonexistent.qss')"));
    QVERIFY(failed.isError());
    // A failed read leaves the earlier style sheet in place.
    QCOMPARE(m_wizard->styleSheet(), QStringLiteral("QWidget { color: red; }"));
}

void tst_ScriptObjects::textItems()
{
    buildWizard();
    // Being a named child of the page is what makes the combo box reachable as
    // IntroductionPage.choices.
    auto *combo = new QComboBox(m_wizard->page(PackageManagerCore::Introduction));
    combo->setObjectName(QStringLiteral("choices"));
    // The page becomes a global under its object name, IntroductionPage.
    m_engine->addToGlobalObject(m_wizard->page(PackageManagerCore::Introduction));
    run(QStringLiteral("gui.setTextItems(IntroductionPage.choices, ['one', 'two'])"));
    QCOMPARE(combo->count(), 2);
    QCOMPARE(combo->itemText(1), QStringLiteral("two"));

    // A widget of another type raises no script error, only this debug message. The space before
    // the full stop is part of the expected text.
    QTest::ignoreMessage(QtDebugMsg, "Cannot set text items on object of type Ovrin::PackageManagerPage .");
    run(QStringLiteral("gui.setTextItems(IntroductionPage, ['x'])"));
}

void tst_ScriptObjects::settingsButton()
{
    buildWizard();
    // Switching the use of the button off wins over the request to show it.
    run(QStringLiteral("gui.useSettingsButton(false); gui.showSettingsButton(true)"));
    QVERIFY(!m_wizard->testOption(QWizard::HaveCustomButton1));
    run(QStringLiteral("gui.useSettingsButton(true); gui.showSettingsButton(true)"));
    QVERIFY(m_wizard->testOption(QWizard::HaveCustomButton1));
    QCOMPARE(m_wizard->buttonText(QWizard::CustomButton1), QStringLiteral("Settings"));
    run(QStringLiteral("gui.setSettingsButtonEnabled(false)"));
    QVERIFY(!m_wizard->button(QWizard::CustomButton1)->isEnabled());
    // Enabled again because click() does nothing on a disabled button and the signal check below
    // would fail.
    run(QStringLiteral("gui.setSettingsButtonEnabled(true)"));

    run(QStringLiteral("gui.settingsButtonClicked.connect(function() { recorder.fire('settings'); })"));
    m_wizard->button(QWizard::CustomButton1)->click();
    // The signal runs the script handler directly during the click, so the list can be compared
    // without waiting.
    QCOMPARE(m_recorder.fired, QStringList { QStringLiteral("settings") });
    run(QStringLiteral("gui.showSettingsButton(false)"));
    QVERIFY(!m_wizard->testOption(QWizard::HaveCustomButton1));
}

void tst_ScriptObjects::signalsAndLifetime()
{
    buildWizard();
    QCOMPARE(m_core->guiObject(), m_wizard.get());
    // An engine made after the wizard points at it at once.
    ScriptEngine *late = m_core->componentScriptEngine();
    // This is a second engine, separate from the one that run uses, so both are shown to reach the
    // same wizard.
    QCOMPARE(late->evaluate(QStringLiteral("gui.pageById(Ovrin.Introduction).objectName")).toString(),
             QStringLiteral("IntroductionPage"));

    run(QStringLiteral("gui.interrupted.connect(function() { recorder.fire('interrupted'); });"
                       "gui.languageChanged.connect(function() { recorder.fire('language'); });"
                       "gui.finishButtonClicked.connect(function() { recorder.fire('finish'); });"
                       "gui.gotRestarted.connect(function() { recorder.fire('restarted'); });"));
    Q_EMIT m_wizard->languageChanged();
    Q_EMIT m_wizard->gotRestarted();
    m_wizard->show();
    m_wizard->next();
    m_wizard->next();
    m_wizard->button(QWizard::FinishButton)->click();
    Q_EMIT m_wizard->interrupted();
    // The list follows the order of emission above; the "finish" entry comes from the real button
    // click.
    QCOMPARE(m_recorder.fired, QStringList({ "language", "restarted", "finish", "interrupted" }));
    QCOMPARE(m_core->status(), PackageManagerCore::Canceled);

    // The script's gui object outlives the wizard. From here on its calls must not touch the
    // deleted window and give neutral results instead: undefined, false and 0.
    m_wizard.reset();
    QVERIFY(!m_core->guiObject());
    QVERIFY(run(QStringLiteral("gui.pageById(Ovrin.Introduction)")).isUndefined());
    QVERIFY(!run(QStringLiteral("gui.isButtonEnabled(buttons.NextButton)")).toBool());
    QCOMPARE(run(QStringLiteral("gui.windowFlags()")).toInt(), 0);
}

void tst_ScriptObjects::timersBelongToWizard()
{
    buildWizard();
    // Even with a delay of 0 the handler is connected in time, because the timer can fire only
    // when the event loop runs, after the whole snippet. The final "t" is the value the evaluation
    // returns.
    const QJSValue timer = run(QStringLiteral(
        "var t = gui.setTimeOut(0); t.timeout.connect(function() { recorder.fire('timeout'); }); t"));
    QVERIFY(timer.isQObject());
    // With the wizard as parent, a timer that is still running is deleted together with it.
    QCOMPARE(timer.toQObject()->parent(), m_wizard.get());
    QTRY_COMPARE(m_recorder.fired, QStringList { QStringLiteral("timeout") });
}

void tst_ScriptObjects::finishedRun_data()
{
    QTest::addColumn<bool>("automatic");
    QTest::addColumn<bool>("uninstallation");

    QTest::newRow("installation, automatic") << true << false;
    QTest::newRow("uninstallation, automatic") << true << true;
    QTest::newRow("installation, stays") << false << false;
}

void tst_ScriptObjects::finishedRun()
{
    QFETCH(bool, automatic);
    QFETCH(bool, uninstallation);

    buildWizard();
    m_wizard->show();
    // Stands on the page before the finished page, so one automatic step leads there.
    m_wizard->next();
    m_wizard->setAutomatedPageSwitchEnabled(automatic);
    if (uninstallation)
        Q_EMIT m_core->uninstallationFinished();
    else
        Q_EMIT m_core->installationFinished();
    // Queued: nothing happens before the event loop runs.
    QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::TargetDirectory));
    if (automatic) {
        QTRY_COMPARE(m_wizard->currentId(), int(PackageManagerCore::InstallationFinished));
    } else {
        // Nothing visible moves in this row. The disabled cancel button is the sign that the
        // signal has been handled, and only after that does an unchanged page prove anything.
        QTRY_VERIFY(!m_wizard->button(QWizard::CancelButton)->isEnabled());
        QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::TargetDirectory));
    }
}

void tst_ScriptObjects::fileDialogs_data()
{
    QTest::addColumn<QString>("call");

    QTest::newRow("directory") << "QFileDialog.getExistingDirectory('Pick a directory', '%1')";
    QTest::newRow("file") << "QFileDialog.getOpenFileName('Pick a file', '%1', '*.qss')";
}

void tst_ScriptObjects::fileDialogs()
{
    QFETCH(QString, call);

    buildWizard();
    // The chooser gets a folder that is known to exist, taken from the test data.
    const QString dir = QFileInfo(QFINDTESTDATA("data/zero.qss")).absolutePath();
    // The chooser is modal; the user cancels it.
    QString caption;
    QTimer closer;
    // Runs inside the event loop of the modal dialog. Ticks that come before the dialog is up find
    // no modal widget and do nothing.
    connect(&closer, &QTimer::timeout, this, [&] {
        if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
            caption = dialog->windowTitle();
            dialog->reject();
        }
    });
    // Has to start before the script call, which does not return until the dialog is closed.
    closer.start(10);
    const QJSValue result = run(call.arg(dir));
    // Checked first because an undefined result would turn into the text "undefined", while
    // cancelling must give a real, empty string.
    QVERIFY(result.isString());
    QCOMPARE(result.toString(), QString());
    // Shows that a dialog did open with the script's title; an empty result alone would not prove
    // that.
    QVERIFY(caption.startsWith(QLatin1String("Pick a ")));
}

void tst_ScriptObjects::openUrl()
{
    buildWizard();
    // Sends both schemes to the recorder, so no browser or file manager starts during the test.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_recorder, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_recorder, "open");
    QVERIFY(run(QStringLiteral(R"(QDesktopServices.openUrl('example.org\\\\b\\c'))")).toBool());
    QVERIFY(run(QStringLiteral("QDesktopServices.openUrl('/tmp/some file')")).toBool());
    // Removed before the comparison, because a failing comparison returns at once and would leave
    // the handlers registered.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(m_recorder.opened, QList<QUrl>({ QUrl(QStringLiteral("http://example.org/b/c")),
                                              QUrl::fromLocalFile(QStringLiteral("/tmp/some file")) }));
}

// The wizard and the dialogs are widgets, so a full QApplication is needed.
QTEST_MAIN(tst_ScriptObjects)

#include "tst_scriptobjects.moc"
