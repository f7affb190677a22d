// SPDX-License-Identifier: LGPL-2.1-or-later
// The finished page: texts by the run's status, the program offered and started on Finish (as
// a program with its arguments, never through a shell), the maintenance tool's "Restart" and
// Finish-like Cancel; the restart page: a hard restart closes, otherwise the wizard starts over.

#include "constants.h"
#include "enginetestutils.h"
#include "environmentguard.h"
#include "filetestutils.h"
#include "finishedpage.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "restartpage.h"
#include "wizardtestutils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Ovrin;
using namespace PageId;

namespace {
// One above the finished page, so the wizard's order by id puts the restart page right after it.
constexpr int RestartPageId = PackageManagerCore::InstallationFinished + 1;
} // namespace

// build() takes the wizard to the finished page with a chosen status, and the tests then read the
// texts or click the buttons. Whether a program really started is seen from the file "started" in
// the temporary directory, which the configured shell command writes there.
class tst_FinishedPage : public QObject
{
    Q_OBJECT

private:
    // An engine of the mode with the configuration, and a wizard with a first page, a progress
    // page stand-in, the finished page and, for the maintenance tool, the restart page; shown
    // on the finished page after a run that ended with the status.
    void build(qint64 marker, const QByteArray &config, int status)
    {
        // Replacing the directory removes that of the previous test, so no "started" file is left
        // over from it.
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
        m_core.reset(new PackageManagerCore(marker));
        EngineTest::configure(m_core.get(), m_dir->path(), m_dir->path(), EngineTest::demoConfig(config));
        m_core->setValue(QStringLiteral("ProductName"), QStringLiteral("Demo"));
        // Null means that the test gives no text and the value is left alone.
        if (!m_finishedText.isNull())
            m_core->setValue(QStringLiteral("FinishedText"), m_finishedText);
        m_wizard.reset(new TestWizard(m_core.get()));
        m_wizard->setPage(Introduction, new RecordingPage(m_core.get(), QStringLiteral("IntroductionPage"), &m_log));
        m_wizard->setPage(PerformInstallation,
                          new RecordingPage(m_core.get(), QStringLiteral("PerformInstallationPage"), &m_log));
        // The wizard owns the page from setPage() on; m_page is a plain pointer, valid as long as
        // the wizard.
        m_page = new FinishedPage(m_core.get());
        m_wizard->setPage(InstallationFinished, m_page);
        // For the other modes m_restart stays null, as cleanup() left it.
        if (marker == PackageManagerMarker || marker == UpdaterMarker) {
            m_restart = new RestartPage(m_core.get());
            m_wizard->setPage(RestartPageId, m_restart);
        }
        m_wizard->resize(700, 500);
        m_wizard->show();
        // The tests check whether buttons and the box are visible, so the window has to be on the
        // screen first.
        QVERIFY(QTest::qWaitForWindowExposed(m_wizard.get()));
        finishRun(status);
    }

    // Expects the wizard on the introduction page and takes it through the progress page to the
    // finished page. The status is set in between, since the finished page chooses its texts by it
    // when it is entered.
    void finishRun(int status)
    {
        m_wizard->next();
        QCOMPARE(m_wizard->currentId(), PerformInstallation);
        // No installation runs in these tests, so the status is written directly into the engine's
        // private part.
        PackageManagerCorePrivate::get(m_core.get())->setStatus(status);
        m_wizard->next();
        QCOMPARE(m_wizard->currentId(), InstallationFinished);
    }

    // The widgets are found by object name, so renaming one in the page requires the same change
    // here.
    QCheckBox *checkBox() const { return m_page->findChild<QCheckBox *>(QStringLiteral("RunItCheckBox")); }
    QString message() const { return m_page->findChild<QLabel *>(QStringLiteral("MessageLabel"))->text(); }
    QString colored(const QString &text) const
    {
        return QStringLiteral("<font color=\"%1\">%2</font>").arg(m_page->titleColor(), text);
    }

    // The program that a started one leaves behind: its arguments, one a line, in "started".
    QByteArray runProgramConfig() const
    {
        // After "-c" and its program, sh takes the next argument as $0, here the target directory,
        // and the rest as "$@". With a target of /t, the file /t/started gets the lines "a b; rm
        // -rf /t" and "$(touch /t/injected)". If a shell expanded the last one, a file "injected"
        // would appear. The "&gt;" is XML for the redirection.
        return "<RunProgram>/bin/sh</RunProgram><RunProgramArguments>"
               "<Argument>-c</Argument><Argument>printf '%s\\n' \"$@\" &gt; \"$0/started\"</Argument>"
               "<Argument>@TargetDir@</Argument><Argument>a b; rm -rf @TargetDir@</Argument>"
               "<Argument>$(touch @TargetDir@/injected)</Argument></RunProgramArguments>";
    }

    // Declared first and so destroyed last, after the wizard and the core that were set up with
    // its path.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PackageManagerCore> m_core;
    std::unique_ptr<TestWizard> m_wizard;
    FinishedPage *m_page = nullptr;
    RestartPage *m_restart = nullptr;
    EventLog m_log;
    // Set by texts() before it calls build(), which passes it on to the engine; null for the other
    // tests.
    QString m_finishedText;
    // Programs start as this process's user, also when the tests run under sudo or pkexec.
    EnvironmentGuard m_sudoUid { "SUDO_UID" };
    EnvironmentGuard m_pkexecUid { "PKEXEC_UID" };

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void texts_data();
    void texts();
    void installerStartsTheProgram_data();
    void installerStartsTheProgram();
    void enteredTwiceStartsOnce();
    void maintenanceButtons();
    void restart_data();
    void restart();
    void failedThenSuccessful();
};

void tst_FinishedPage::initTestCase()
{
    // The guards are members, so they exist before the variables are removed here.
    qunsetenv("SUDO_UID");
    qunsetenv("PKEXEC_UID");
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("fusion")));
}

// The wizard goes before the core it works on. The pages die with the wizard, so their pointers
// are cleared; otherwise a test without a restart page would keep the old address.
void tst_FinishedPage::cleanup()
{
    m_wizard.reset();
    m_core.reset();
    m_page = nullptr;
    m_restart = nullptr;
    m_log.events.clear();
    m_finishedText = QString();
}

// An empty "checkBox" column means that no program is offered and the box must be hidden;
// otherwise the column holds the box's text.
void tst_FinishedPage::texts_data()
{
    QTest::addColumn<qint64>("marker");
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("checkBox");

    const QString exit = QStringLiteral("Click Finish to exit the Demo Wizard.");
    const QString done = QStringLiteral("Completing the Demo Wizard");
    const QString failed = QStringLiteral("The Demo Wizard failed.");
    const QByteArray run = "<RunProgram>/bin/true</RunProgram>";
    QTest::newRow("success") << qint64(InstallerMarker) << QByteArray() << int(PackageManagerCore::Success) << done
                             << exit << QString();
    // "FinishedText" is a value of the run (scripts set it), not of the configuration.
    QTest::newRow("finished text") << qint64(InstallerMarker) << QByteArray("FinishedText=All done.")
                                   << int(PackageManagerCore::Success) << done << "All done." << QString();
    // An empty text counts as none, and the usual sentence is shown.
    QTest::newRow("empty finished text") << qint64(InstallerMarker) << QByteArray("FinishedText=")
                                         << int(PackageManagerCore::Success) << done << exit << QString();
    QTest::newRow("program offered") << qint64(InstallerMarker) << run << int(PackageManagerCore::Success) << done
                                     << exit << "Run Demo now.";
    // Each %1 in the description is replaced by the product name, so both places read "Demo".
    QTest::newRow("own description")
        << qint64(InstallerMarker) << run + "<RunProgramDescription>Open %1 and %1</RunProgramDescription>"
        << int(PackageManagerCore::Success) << done << exit << "Open Demo and Demo";
    QTest::newRow("uninstaller never offers it")
        << qint64(UninstallerMarker) << run << int(PackageManagerCore::Success) << done << exit << QString();
    // The program is configured in this row and the next ones too, but a run that failed or was
    // canceled does not offer it.
    QTest::newRow("failed run") << qint64(InstallerMarker) << run << int(PackageManagerCore::Failure) << failed
                                << exit << QString();
    QTest::newRow("canceled installation")
        << qint64(InstallerMarker) << run << int(PackageManagerCore::Canceled) << failed
        << "The installation was canceled. The changes it had made were undone. " + exit << QString();
    // The mode decides the wording: the package manager speaks of an update, and the uninstaller
    // in the next row does not say that changes were undone.
    QTest::newRow("canceled update")
        << qint64(PackageManagerMarker) << run << int(PackageManagerCore::Canceled) << failed
        << "The update was canceled. The changes it had made were undone. " + exit << QString();
    QTest::newRow("canceled uninstallation") << qint64(UninstallerMarker) << run << int(PackageManagerCore::Canceled)
                                             << failed << "The uninstallation was canceled. " + exit << QString();
}

void tst_FinishedPage::texts()
{
    QFETCH(qint64, marker);
    QFETCH(QByteArray, config);
    QFETCH(int, status);
    QFETCH(QString, title);
    QFETCH(QString, message);
    QFETCH(QString, checkBox);

    // The prefix marks rows whose text goes into the engine's value. In "FinishedText=All done."
    // the equals sign is at index 12, so the text starts at 13. The column is then emptied,
    // because it is no configuration.
    if (config.startsWith("FinishedText=")) {
        m_finishedText = QString::fromUtf8(config.mid(config.indexOf('=') + 1));
        config.clear();
    }
    build(marker, config, status);
    QCOMPARE(m_page->title(), colored(title));
    // The fetched columns hide the methods of the same names, hence the explicit this.
    QCOMPARE(this->message(), message);
    QCOMPARE(this->checkBox()->isVisible(), !checkBox.isEmpty());
    // On the first visit an offered program is also preselected, so visible and checked go
    // together.
    QCOMPARE(this->checkBox()->isChecked(), !checkBox.isEmpty());
    if (!checkBox.isEmpty())
        QCOMPARE(this->checkBox()->text(), checkBox);
}

void tst_FinishedPage::installerStartsTheProgram_data()
{
    QTest::addColumn<bool>("checked");
    QTest::newRow("checked") << true;
    QTest::newRow("unchecked") << false;
}

// Clicking Finish must report once and close the wizard in both rows; only the checked box may
// lead to a started program.
void tst_FinishedPage::installerStartsTheProgram()
{
    QFETCH(bool, checked);

    build(InstallerMarker, runProgramConfig(), PackageManagerCore::Success);
    QAbstractButton *finish = m_wizard->button(QWizard::FinishButton);
    QVERIFY(finish->isVisible());
    QVERIFY(!m_wizard->button(QWizard::CancelButton)->isVisible());
    // isDefault() belongs to QPushButton, while the wizard hands out its buttons as
    // QAbstractButton.
    QVERIFY(static_cast<QPushButton *>(finish)->isDefault());
    QVERIFY(checkBox()->isChecked());
    checkBox()->setChecked(checked);
    QSignalSpy finished(m_core.get(), &PackageManagerCore::finishButtonClicked);
    finish->click();
    QCOMPARE(finished.count(), 1);
    QVERIFY(!m_wizard->isVisible());

    const QString started = m_dir->filePath(QStringLiteral("started"));
    if (!checked) {
        // Nothing may start: give a wrongly started program time to show.
        QTest::qWait(300);
        QVERIFY(!QFileInfo::exists(started));
        return;
    }
    // Every argument arrives as it was written, variables substituted, none run by a shell.
    QTRY_VERIFY(QFileInfo::exists(started) && FileTest::readFile(started).endsWith('\n'));
    QTRY_COMPARE(FileTest::readFile(started),
                 QByteArray("a b; rm -rf ") + m_dir->path().toUtf8() + "\n$(touch " + m_dir->path().toUtf8()
                     + "/injected)\n");
    // Would exist if a shell had run the last argument instead of passing it on as text.
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("injected"))));
}

void tst_FinishedPage::enteredTwiceStartsOnce()
{
    // Each start appends a line.
    build(InstallerMarker,
          "<RunProgram>/bin/sh</RunProgram><RunProgramArguments><Argument>-c</Argument>"
          "<Argument>echo once &gt;&gt; \"$0/started\"</Argument><Argument>@TargetDir@</Argument>"
          "</RunProgramArguments>",
          PackageManagerCore::Success);
    // Going back and forward enters the finished page a second time. If each entry prepared its
    // own start, Finish would run the program twice and the file would hold two lines.
    m_wizard->back();
    QCOMPARE(m_wizard->currentId(), PerformInstallation);
    m_wizard->next();
    QCOMPARE(m_wizard->currentId(), InstallationFinished);
    m_wizard->button(QWizard::FinishButton)->click();
    const QString started = m_dir->filePath(QStringLiteral("started"));
    QTRY_COMPARE(FileTest::readFile(started), QByteArray("once\n"));
    // Leaves time for a second start to append its line before the file is read again.
    QTest::qWait(300);
    QCOMPARE(FileTest::readFile(started), QByteArray("once\n"));
}

void tst_FinishedPage::maintenanceButtons()
{
    build(PackageManagerMarker, runProgramConfig(), PackageManagerCore::Success);
    QAbstractButton *commit = m_wizard->button(QWizard::CommitButton);
    QAbstractButton *cancel = m_wizard->button(QWizard::CancelButton);
    // On the finished page the maintenance tool relabels two standard buttons: Commit becomes
    // "Restart" and Cancel takes the text of Finish.
    QCOMPARE(m_page->buttonText(QWizard::CommitButton), QStringLiteral("Restart"));
    QCOMPARE(m_page->buttonText(QWizard::CancelButton), m_wizard->defaultButtonText(QWizard::FinishButton));
    QVERIFY(commit->isVisible() && cancel->isVisible() && cancel->isEnabled());
    // The page's setting was checked above; this checks that the button itself shows it.
    QCOMPARE(cancel->text(), m_wizard->defaultButtonText(QWizard::FinishButton));

    // Cancel acts as Finish: it closes, does not mark the run canceled, starts the program.
    QSignalSpy wizardFinish(m_wizard.get(), &PackageManagerGui::finishButtonClicked);
    QSignalSpy coreFinish(m_core.get(), &PackageManagerCore::finishButtonClicked);
    cancel->click();
    QCOMPARE(wizardFinish.count(), 1);
    QCOMPARE(coreFinish.count(), 1);
    QVERIFY(!m_wizard->isVisible());
    QCOMPARE(m_core->status(), PackageManagerCore::Success);
    QTRY_VERIFY(QFileInfo::exists(m_dir->filePath(QStringLiteral("started"))));
}

void tst_FinishedPage::restart_data()
{
    QTest::addColumn<bool>("hardRestart");
    QTest::newRow("wizard starts over") << false;
    QTest::newRow("hard restart closes") << true;
}

void tst_FinishedPage::restart()
{
    QFETCH(bool, hardRestart);

    build(UpdaterMarker, runProgramConfig(), PackageManagerCore::Success);
    // Set before the restart page is entered, because that is when it decides between closing and
    // starting over.
    m_core->setNeedsHardRestart(hardRestart);
    QSignalSpy restarted(m_restart, &RestartPage::restart);
    QSignalSpy accepted(m_wizard.get(), &QDialog::accepted);
    // The restart page leads back to the first page and not to a higher id.
    QCOMPARE(m_restart->nextId(), Introduction);
    QCOMPARE(m_restart->title(), colored(QStringLiteral("Completing the Demo Setup Wizard")));

    m_wizard->button(QWizard::CommitButton)->click();
    QCOMPARE(m_wizard->currentId(), RestartPageId);
    if (hardRestart) {
        QCOMPARE(accepted.count(), 1);
        QVERIFY(!m_wizard->isVisible());
        // Lets queued events run, so that a delayed restart signal would be counted.
        QTest::qWait(0);
        QCOMPARE(restarted.count(), 0);
        return;
    }
    // After the page change.
    QCOMPARE(restarted.count(), 0);
    // The signal comes from the event loop; at the click itself the count was still 0.
    QVERIFY(restarted.wait(5000));
    QCOMPARE(accepted.count(), 0);
    QVERIFY(!m_wizard->button(QWizard::FinishButton)->isVisible());
    // Leaving the finished page took the Cancel button away.
    QVERIFY(m_wizard->testOption(QWizard::NoCancelButton));
    // The "Restart" label belongs to the finished page's visit and is gone once the page is left.
    QCOMPARE(m_page->buttonText(QWizard::CommitButton), m_wizard->defaultButtonText(QWizard::CommitButton));

    // "Restart" gave Cancel its own meaning back: closing cancels again and starts nothing.
    m_wizard->restart();
    QCOMPARE(m_wizard->currentId(), Introduction);
    // The option was set when the finished page was left; without clearing it there would be no
    // Cancel button to click.
    m_wizard->setOption(QWizard::NoCancelButton, false);
    QSignalSpy coreFinish(m_core.get(), &PackageManagerCore::finishButtonClicked);
    m_wizard->button(QWizard::CancelButton)->click();
    QVERIFY(!m_wizard->isVisible());
    QCOMPARE(coreFinish.count(), 0);
    // The run had ended with Success, so this status comes from the Cancel click on the first
    // page.
    QCOMPARE(m_core->status(), PackageManagerCore::Canceled);
    QTest::qWait(300);
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("started"))));
}

void tst_FinishedPage::failedThenSuccessful()
{
    build(PackageManagerMarker, "<RunProgram>/bin/true</RunProgram>", PackageManagerCore::Failure);
    QCOMPARE(m_page->title(), colored(QStringLiteral("The Demo Wizard failed.")));
    QVERIFY(!checkBox()->isVisible());

    // "Restart", a new run that succeeds: the success title, the box left unchecked.
    m_wizard->button(QWizard::CommitButton)->click();
    QCOMPARE(m_wizard->currentId(), RestartPageId);
    // Takes the wizard back to the introduction page, which finishRun() expects.
    m_wizard->restart();
    m_wizard->setOption(QWizard::NoCancelButton, false);
    finishRun(PackageManagerCore::Success);
    QCOMPARE(m_page->title(), colored(QStringLiteral("Completing the Demo Wizard")));
    // The failed visit hid the box; the successful one shows it again but does not preselect it,
    // unlike a first visit that succeeds.
    QVERIFY(checkBox()->isVisible());
    QVERIFY(!checkBox()->isChecked());
}

QTEST_MAIN(tst_FinishedPage)

#include "tst_finishedpage.moc"
