// SPDX-License-Identifier: LGPL-2.1-or-later
// The progress page on real runs: which run starts, progress, label, download status and
// details while it goes on, the switch to the next page or the wait at its end, and Cancel,
// which rolls the run back. The details view on its own: batches, hidden lines, the cursor.

#include "component.h"
#include "environmentguard.h"
#include "finishedpage.h"
#include "globals.h"
#include "installerbundle.h"
#include "lazyplaintextedit.h"
#include "licenseagreementpage.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "performinstallationform.h"
#include "performinstallationpage.h"
#include "progresscoordinator.h"
#include "readyforinstallationpage.h"
#include "updateoperation.h"
#include "updateoperationfactory.h"
#include "wizardtestutils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QtTest>

#include <functional>
#include <memory>

using namespace Ovrin;
using namespace PageId;

namespace {

// What a "Gate" operation does on the engine's thread while the run waits for it.
std::function<void()> s_atGate;

// Runs s_atGate on the engine's thread in the middle of a run, as a user's click would.
class GateOperation : public RivoUpdater::UpdateOperation
{
public:
    explicit GateOperation(PackageManagerCore *core) : UpdateOperation(core) { setName(QStringLiteral("Gate")); }
    void backup() override { }
    bool performOperation() override
    {
        if (!s_atGate)
            return true;
        return QMetaObject::invokeMethod(
            packageManager(), [] { s_atGate(); }, Qt::BlockingQueuedConnection);
    }
    bool undoOperation() override { return true; }
    bool testOperation() override { return true; }
};

QStringList documentLines(const QPlainTextEdit *view)
{
    QStringList lines;
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next())
        lines.append(block.text());
    if (lines == QStringList(QString()))
        lines.clear();
    return lines;
}

} // namespace

class tst_PerformInstallationPage : public QObject
{
    Q_OBJECT

private:
    // An engine of the mode with one component that copies a file into the target and passes
    // the gate, and a wizard with a first page, the progress page and a finished page; with
    // runPages, the component has a licence, the wizard the licence, ready and finished pages,
    // and the configuration a program to run that notes its start in the scratch directory.
    void build(qint64 marker, bool runPages = false)
    {
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
        m_target = m_dir->filePath(QStringLiteral("target"));
        m_core.reset(new PackageManagerCore(marker));
        EngineTest::configure(m_core.get(), m_dir->path(), m_target,
                              EngineTest::demoConfig("<RunProgram>/bin/sh</RunProgram><RunProgramArguments>"
                                                     "<Argument>-c</Argument><Argument>touch \"$0/started\"</Argument>"
                                                     "<Argument>" + m_dir->path().toUtf8() + "</Argument>"
                                                     "</RunProgramArguments>"));
        m_core->setValue(QStringLiteral("ProductName"), QStringLiteral("Demo"));
        m_core->setValue(QStringLiteral("RemoveTargetDir"), QStringLiteral("true"));
        QVERIFY(FileTest::writeFile(m_dir->filePath(QStringLiteral("source.txt")), "copied"));
        if (marker == InstallerMarker) {
            auto *component = new Component(m_core.get());
            component->setValue(QStringLiteral("Name"), QStringLiteral("demo"));
            component->setValue(QStringLiteral("Version"), QStringLiteral("1.0"));
            component->setValue(QStringLiteral("DisplayName"), QStringLiteral("Demo Component"));
            m_core->appendRootComponent(component);
            component->setCheckState(Qt::Checked);
            component->addOperation(QStringLiteral("Copy"),
                                    { m_dir->filePath(QStringLiteral("source.txt")), QStringLiteral("@TargetDir@/copied.txt") });
            component->addOperation(QStringLiteral("Gate"), QStringList());
            if (runPages) {
                QVERIFY(FileTest::writeFile(m_dir->filePath(QStringLiteral("licence.txt")), "Terms of use."));
                component->loadLicenses(m_dir->path() + QLatin1Char('/'),
                                        { { QStringLiteral("Terms"), QStringLiteral("licence.txt") } });
            }
        }

        m_wizard.reset(new TestWizard(m_core.get()));
        m_wizard->resize(800, 500);
        m_wizard->setPage(Introduction, new RecordingPage(m_core.get(), QStringLiteral("IntroductionPage"), nullptr));
        if (runPages) {
            m_wizard->setPage(PackageManagerCore::LicenseCheck, new LicenseAgreementPage(m_core.get()));
            m_wizard->setPage(PackageManagerCore::ReadyForInstallation, new ReadyForInstallationPage(m_core.get()));
        }
        m_page = new PerformInstallationPage(m_core.get());
        m_wizard->setPage(PerformInstallation, m_page);
        if (runPages)
            m_wizard->setPage(InstallationFinished, new FinishedPage(m_core.get()));
        else
            m_wizard->setPage(InstallationFinished, new RecordingPage(m_core.get(), QStringLiteral("FinishedPage"), nullptr));
        m_wizard->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_wizard.get()));
    }

    template<typename T>
    T *child(const char *name) const
    {
        return m_page->findChild<T *>(QString::fromLatin1(name));
    }

    // Enters the progress page; its run starts from the event loop.
    void enterProgressPage()
    {
        QCOMPARE(m_wizard->currentId(), Introduction);
        m_wizard->next();
        QCOMPARE(m_wizard->currentId(), PerformInstallation);
    }

    QString bundle;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_target;
    std::unique_ptr<PackageManagerCore> m_core;
    std::unique_ptr<TestWizard> m_wizard;
    PerformInstallationPage *m_page = nullptr;
    // The program at the end starts as this process's user, also under sudo or pkexec.
    EnvironmentGuard m_sudoUid { "SUDO_UID" };
    EnvironmentGuard m_pkexecUid { "PKEXEC_UID" };

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void runByMode_data();
    void runByMode();
    void showsTheRunWhileItGoesOn();
    void endOfRun_data();
    void endOfRun();
    void cancelRollsBack();
    void cancelAnsweredAfterTheRun();
    void cancelBeforeTheRunBegins();
    void throughTheRunPages_data();
    void throughTheRunPages();
    void progressLabel();
    void detailsButtonOffScreen();

    void detailsBatchesAndHiddenLines();
    void detailsCursor();
    void detailsClearedWhileHidden();
};

void tst_PerformInstallationPage::initTestCase()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("fusion")));
    static QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    bundle = InstallerBundle::prepare(scratch.path());
    QVERIFY(!bundle.isEmpty());
    qunsetenv("SUDO_UID");
    qunsetenv("PKEXEC_UID");
    RivoUpdater::UpdateOperationFactory::instance().registerCreator<GateOperation>(QStringLiteral("Gate"));
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AutoAccept);
}

void tst_PerformInstallationPage::cleanup()
{
    s_atGate = nullptr;
    setVerbose(false);
    MessageBoxHandler::setShowHook(MessageBoxHandler::ShowHook());
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AutoAccept);
    m_wizard.reset();
    m_core.reset();
    m_page = nullptr;
}

void tst_PerformInstallationPage::runByMode_data()
{
    QTest::addColumn<qint64>("marker");
    QTest::addColumn<QString>("commit");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("uninstall");

    QTest::newRow("installer") << qint64(InstallerMarker) << "&Install" << "Installing Demo" << false;
    QTest::newRow("package manager") << qint64(PackageManagerMarker) << "&Update" << "Updating components of Demo"
                                     << false;
    QTest::newRow("updater") << qint64(UpdaterMarker) << "&Update" << "Updating components of Demo" << false;
    QTest::newRow("uninstaller") << qint64(UninstallerMarker) << "U&ninstall" << "Uninstalling Demo" << true;
}

void tst_PerformInstallationPage::runByMode()
{
    QFETCH(qint64, marker);
    QFETCH(QString, commit);
    QFETCH(QString, title);
    QFETCH(bool, uninstall);

    build(marker);
    if (uninstall) {
        // The tool the run removes is a copy of its own, not this program.
        QVERIFY(FileTest::writeFile(m_target + QLatin1String("/tool"), "tool"));
        m_core->setDebugInstallerPath(m_target + QLatin1String("/tool"));
    }
    QSignalSpy installation(m_core.get(), &PackageManagerCore::installationStarted);
    QSignalSpy uninstallation(m_core.get(), &PackageManagerCore::uninstallationStarted);
    bool cancelEnabledAtStart = true;
    connect(m_core.get(), &PackageManagerCore::uninstallationStarted, this,
            [&] { cancelEnabledAtStart = m_wizard->button(QWizard::CancelButton)->isEnabled(); });

    enterProgressPage();
    // Set on entering, before the run starts from the event loop.
    QCOMPARE(m_page->buttonText(QWizard::CommitButton), commit);
    QCOMPARE(m_page->title(), QStringLiteral("<font color=\"%1\">%2</font>").arg(m_page->titleColor(), title));
    QVERIFY(!m_page->isComplete());
    QCOMPARE(installation.count() + uninstallation.count(), 0);

    QTRY_COMPARE(m_wizard->currentId(), InstallationFinished);
    QCOMPARE(installation.count(), uninstall ? 0 : 1);
    QCOMPARE(uninstallation.count(), uninstall ? 1 : 0);
    if (uninstall) {
        // Once started, an uninstallation cannot be interrupted.
        QVERIFY(!cancelEnabledAtStart);
        QVERIFY(!m_wizard->button(QWizard::CancelButton)->isEnabled());
    }
    if (marker == InstallerMarker)
        QCOMPARE(FileTest::readFile(m_target + QLatin1String("/copied.txt")), QByteArray("copied"));
    // Leaving gives the Commit button its default text back.
    QCOMPARE(m_page->buttonText(QWizard::CommitButton), m_wizard->defaultButtonText(QWizard::CommitButton));
}

void tst_PerformInstallationPage::showsTheRunWhileItGoesOn()
{
    build(InstallerMarker);
    QProgressBar *bar = child<QProgressBar>("ProgressBar");
    QLabel *label = child<QLabel>("ProgressLabel");
    QLabel *downloadStatus = child<QLabel>("DownloadStatus");
    auto *details = child<LazyPlainTextEdit>("DetailsBrowser");
    auto *button = child<QPushButton>("DetailsButton");
    QVERIFY(bar && label && downloadStatus && details && button);

    int barAtGate = -1;
    QString labelAtGate;
    QStringList detailsAtGate;
    s_atGate = [&] {
        ProgressCoordinator::instance()->emitDownloadStatus(QStringLiteral("Downloading archive 1 of 1"));
        QCOMPARE(button->text(), QStringLiteral("&Show Details"));
        button->click();
        QCOMPARE(button->text(), QStringLiteral("&Hide Details"));
        // The display follows within a few refreshes; the run waits meanwhile.
        QTRY_VERIFY(bar->value() > 0);
        QTRY_COMPARE(label->text(), QStringLiteral("Installing component Demo Component"));
        QTRY_VERIFY(!documentLines(details).isEmpty());
        barAtGate = bar->value();
        labelAtGate = label->text();
        detailsAtGate = documentLines(details);
        // Hidden again, the wizard moves on by itself at the end.
        button->click();
    };
    enterProgressPage();
    QTRY_COMPARE(m_wizard->currentId(), InstallationFinished);

    QVERIFY2(barAtGate > 0 && barAtGate < 100, qPrintable(QString::number(barAtGate)));
    QCOMPARE(labelAtGate, QStringLiteral("Installing component Demo Component"));
    QVERIFY2(detailsAtGate.contains(QStringLiteral("Installing component Demo Component")),
             qPrintable(detailsAtGate.join(QLatin1Char('|'))));
    QCOMPARE(downloadStatus->text(), QStringLiteral("Downloading archive 1 of 1"));
    // The last refresh at the end of the run.
    QCOMPARE(bar->value(), 100);
}

void tst_PerformInstallationPage::endOfRun_data()
{
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<bool>("verbose");
    QTest::addColumn<bool>("waits");

    QTest::newRow("details hidden") << QStringList() << false << false;
    QTest::newRow("details shown") << QStringList { "show" } << false << true;
    QTest::newRow("shown and hidden again") << QStringList { "show", "hide" } << false << false;
    QTest::newRow("verbose opens the details") << QStringList() << true << true;
    QTest::newRow("verbose, hidden by the user") << QStringList { "hide" } << true << false;
}

void tst_PerformInstallationPage::endOfRun()
{
    QFETCH(QStringList, clicks);
    QFETCH(bool, verbose);
    QFETCH(bool, waits);

    setVerbose(verbose);
    build(InstallerMarker);
    auto *details = child<LazyPlainTextEdit>("DetailsBrowser");
    auto *button = child<QPushButton>("DetailsButton");
    bool shownAtStart = false;
    QList<bool> switching;
    connect(m_core.get(), &PackageManagerCore::setAutomatedPageSwitchEnabled, this,
            [&](bool on) { switching.append(on); });
    s_atGate = [&] {
        shownAtStart = details->isVisible();
        for (int i = 0; i < clicks.count(); ++i)
            button->click();
    };
    enterProgressPage();

    if (!waits) {
        QTRY_COMPARE(m_wizard->currentId(), InstallationFinished);
        QVERIFY(!m_page->isComplete());
    } else {
        QTRY_VERIFY(m_page->isComplete());
        // The wizard stays; the user goes on with the Commit button, which reads like Next.
        QTest::qWait(0);
        QCOMPARE(m_wizard->currentId(), PerformInstallation);
        QVERIFY(!button->isEnabled());
        QCOMPARE(m_page->buttonText(QWizard::CommitButton), m_wizard->defaultButtonText(QWizard::NextButton));
        QAbstractButton *commit = m_wizard->button(QWizard::CommitButton);
        QVERIFY(commit->isVisible() && commit->isEnabled());
        QTRY_VERIFY(documentLines(details).contains(QStringLiteral("Installation finished!")));
        // At the end of the details.
        QCOMPARE(details->textCursor().position(), details->document()->characterCount() - 1);
        commit->click();
        QCOMPARE(m_wizard->currentId(), InstallationFinished);
    }
    QCOMPARE(shownAtStart, verbose);
    QCOMPARE(switching.last(), !waits);
    QCOMPARE(switching.first(), true);
    QCOMPARE(switching.count(), 1 + (verbose ? 1 : 0) + clicks.count());
    QCOMPARE(m_wizard->automatedPageSwitchEnabled(), !waits);
}

void tst_PerformInstallationPage::cancelRollsBack()
{
    build(InstallerMarker);
    // The question is shown, and answered by the hook.
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Interactive);
    QStringList asked;
    MessageBoxHandler::setShowHook([&](QMessageBox *, const QString &identifier) {
        asked.append(identifier);
        return QMessageBox::Yes;
    });
    bool copiedBeforeCancel = false;
    s_atGate = [&] {
        copiedBeforeCancel = QFileInfo::exists(m_target + QLatin1String("/copied.txt"));
        m_wizard->button(QWizard::CancelButton)->click();
    };
    QSignalSpy interrupted(m_core.get(), &PackageManagerCore::installationInterrupted);
    enterProgressPage();

    QTRY_COMPARE(m_wizard->currentId(), InstallationFinished);
    QVERIFY(copiedBeforeCancel);
    QCOMPARE(asked, QStringList { QStringLiteral("cancelInstallation") });
    QCOMPARE(interrupted.count(), 1);
    QCOMPARE(m_core->status(), PackageManagerCore::Canceled);
    // Nothing is left half installed: the run made the target, and it is gone with the file.
    QVERIFY2(!QFileInfo::exists(m_target), qPrintable(FileTest::entriesBelow(m_target).join(QLatin1Char(','))));
    QVERIFY(m_wizard->isVisible());
}

// Cancel clicked as the page is entered: the run starts while the question is open and ends
// before it is answered. There is nothing left to interrupt; the run stays a success.
void tst_PerformInstallationPage::cancelAnsweredAfterTheRun()
{
    build(InstallerMarker);
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Interactive);
    QSignalSpy finished(m_core.get(), &PackageManagerCore::installationFinished);
    bool finishedBeforeTheAnswer = false;
    MessageBoxHandler::setShowHook([&](QMessageBox *, const QString &) {
        finishedBeforeTheAnswer = QTest::qWaitFor([&] { return finished.count() == 1; }, 10000);
        return QMessageBox::Yes;
    });
    QSignalSpy interrupted(m_core.get(), &PackageManagerCore::installationInterrupted);
    enterProgressPage();
    m_wizard->button(QWizard::CancelButton)->click();

    QVERIFY(finishedBeforeTheAnswer);
    QTRY_COMPARE(m_wizard->currentId(), InstallationFinished);
    QCOMPARE(interrupted.count(), 0);
    QCOMPARE(m_core->status(), PackageManagerCore::Success);
    QCOMPARE(FileTest::readFile(m_target + QLatin1String("/copied.txt")), QByteArray("copied"));
}

// Cancel answered at once as the page is entered, as a control script can: the run that begins
// afterwards is interrupted and rolled back all the same.
void tst_PerformInstallationPage::cancelBeforeTheRunBegins()
{
    build(InstallerMarker);
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Interactive);
    MessageBoxHandler::setShowHook([](QMessageBox *, const QString &) { return QMessageBox::Yes; });
    QSignalSpy started(m_core.get(), &PackageManagerCore::installationStarted);
    bool gatePassed = false;
    s_atGate = [&] { gatePassed = true; };
    enterProgressPage();
    m_wizard->button(QWizard::CancelButton)->click();
    QCOMPARE(started.count(), 0);

    QTRY_COMPARE(m_wizard->currentId(), InstallationFinished);
    QCOMPARE(started.count(), 1);
    QVERIFY(!gatePassed);
    QCOMPARE(m_core->status(), PackageManagerCore::Canceled);
    QVERIFY2(!QFileInfo::exists(m_target), qPrintable(FileTest::entriesBelow(m_target).join(QLatin1Char(','))));
}

void tst_PerformInstallationPage::throughTheRunPages_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::newRow("installed") << false;
    QTest::newRow("canceled") << true;
}

// Licence, ready, progress and finished page after each other, as the installer shows them.
void tst_PerformInstallationPage::throughTheRunPages()
{
    QFETCH(bool, cancel);

    build(InstallerMarker, true);
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Interactive);
    MessageBoxHandler::setShowHook([](QMessageBox *, const QString &) { return QMessageBox::Yes; });
    if (cancel)
        s_atGate = [this] { m_wizard->button(QWizard::CancelButton)->click(); };

    m_wizard->next();
    QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::LicenseCheck));
    QVERIFY(!m_wizard->button(QWizard::NextButton)->isEnabled());
    m_wizard->currentPage()->findChild<QAbstractButton *>(QStringLiteral("AcceptLicenseRadioButton"))->click();
    m_wizard->button(QWizard::NextButton)->click();
    QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::ReadyForInstallation));
    QAbstractButton *commit = m_wizard->button(QWizard::CommitButton);
    QCOMPARE(commit->text(), QStringLiteral("&Install"));
    QVERIFY(commit->isEnabled());
    commit->click();
    QCOMPARE(m_wizard->currentId(), PerformInstallation);

    QTRY_COMPARE(m_wizard->currentId(), InstallationFinished);
    QWizardPage *finished = m_wizard->currentPage();
    auto *runIt = finished->findChild<QCheckBox *>(QStringLiteral("RunItCheckBox"));
    const QString message = finished->findChild<QLabel *>(QStringLiteral("MessageLabel"))->text();
    QCOMPARE(runIt->isVisible(), !cancel);
    if (cancel) {
        QVERIFY(finished->title().contains(QLatin1String("The Demo Wizard failed.")));
        QCOMPARE(message, QStringLiteral("The installation was canceled. The changes it had made were undone. "
                                         "Click Finish to exit the Demo Wizard."));
        QVERIFY(!QFileInfo::exists(m_target));
    } else {
        QVERIFY(finished->title().contains(QLatin1String("Completing the Demo Wizard")));
        QCOMPARE(FileTest::readFile(m_target + QLatin1String("/copied.txt")), QByteArray("copied"));
    }

    m_wizard->button(QWizard::FinishButton)->click();
    QVERIFY(!m_wizard->isVisible());
    const QString started = m_dir->filePath(QStringLiteral("started"));
    if (cancel) {
        QTest::qWait(300);
        QVERIFY(!QFileInfo::exists(started));
    } else {
        QTRY_VERIFY(QFileInfo::exists(started));
    }
}

void tst_PerformInstallationPage::progressLabel()
{
    QWidget widget;
    PerformInstallationForm form(&widget);
    form.setupUi(&widget);
    widget.resize(300, 200);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    auto *label = widget.findChild<QLabel *>(QStringLiteral("ProgressLabel"));
    ProgressCoordinator *progress = ProgressCoordinator::instance();
    progress->reset();

    progress->setLabelText(QStringLiteral("Step one"));
    form.updateProgress();
    QCOMPARE(label->text(), QStringLiteral("Step one"));

    // The same text again does not touch the label.
    label->setText(QStringLiteral("set by hand"));
    form.updateProgress();
    QCOMPARE(label->text(), QStringLiteral("set by hand"));

    // A text wider than the label ends in an ellipsis.
    const QString wide = QStringLiteral("Installing ") + QString(200, QLatin1Char('x'));
    progress->setLabelText(wide);
    form.startUpdateProgress();
    QVERIFY(label->text().endsWith(QChar(0x2026)));
    QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->width());

    // Polled while the refresh runs, once more at its stop, not after.
    progress->setLabelText(QStringLiteral("polled"));
    QTRY_COMPARE(label->text(), QStringLiteral("polled"));
    progress->setLabelText(QStringLiteral("last"));
    form.stopUpdateProgress();
    QCOMPARE(label->text(), QStringLiteral("last"));
    progress->setLabelText(QStringLiteral("after the stop"));
    QTest::qWait(100);
    QCOMPARE(label->text(), QStringLiteral("last"));
    progress->reset();
}

void tst_PerformInstallationPage::detailsButtonOffScreen()
{
    QWidget widget;
    PerformInstallationForm form(&widget);
    form.setupUi(&widget);
    QSignalSpy changed(&form, &PerformInstallationForm::showDetailsChanged);
    // The window is not shown: the button is not on screen, and toggling does nothing.
    form.setDetailsWidgetVisible(true);
    form.toggleDetails();
    QCOMPARE(changed.count(), 0);
    QVERIFY(!form.isShowingDetails());

    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    form.enableDetails();
    form.toggleDetails();
    QCOMPARE(changed.count(), 1);
    QVERIFY(form.isShowingDetails());
    form.setDetailsWidgetVisible(false);
    form.toggleDetails();
    QCOMPARE(changed.count(), 1);
}

void tst_PerformInstallationPage::detailsBatchesAndHiddenLines()
{
    LazyPlainTextEdit view;
    view.resize(400, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    int contentChanges = 0;
    connect(view.document(), &QTextDocument::contentsChange, this, [&] { ++contentChanges; });

    // Lines gathered while visible reach the document in one go.
    for (int i = 0; i < 100; ++i)
        view.append(QStringLiteral("visible %1").arg(i));
    QCOMPARE(documentLines(&view), QStringList());
    QTRY_COMPARE(documentLines(&view).count(), 100);
    QCOMPARE(contentChanges, 1);
    QCOMPARE(documentLines(&view).last(), QStringLiteral("visible 99"));

    // Hidden, lines only gather; shown, they all come, in order.
    view.hide();
    QStringList expected = documentLines(&view);
    for (int i = 0; i < 50; ++i) {
        view.append(QStringLiteral("hidden %1").arg(i));
        expected.append(QStringLiteral("hidden %1").arg(i));
    }
    QTest::qWait(60);
    QCOMPARE(documentLines(&view).count(), 100);
    view.show();
    QTRY_COMPARE(documentLines(&view), expected);

    // A single empty line adds nothing.
    contentChanges = 0;
    view.append(QString());
    QTest::qWait(60);
    QCOMPARE(contentChanges, 0);
    QCOMPARE(documentLines(&view), expected);
}

void tst_PerformInstallationPage::detailsCursor()
{
    LazyPlainTextEdit view;
    view.resize(300, 120);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    for (int i = 0; i < 200; ++i)
        view.append(QStringLiteral("line %1").arg(i));
    QTRY_COMPARE(documentLines(&view).count(), 200);
    QScrollBar *bar = view.verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum());

    // A user at the end follows new lines.
    view.append(QStringLiteral("followed"));
    QTRY_COMPARE(documentLines(&view).count(), 201);
    QTRY_COMPARE(bar->value(), bar->maximum());
    QVERIFY(view.textCursor().atEnd());

    // A user who scrolled up keeps the place.
    QTextCursor cursor = view.textCursor();
    cursor.movePosition(QTextCursor::Start);
    view.setTextCursor(cursor);
    bar->setValue(0);
    for (int i = 0; i < 20; ++i)
        view.append(QStringLiteral("more %1").arg(i));
    QTRY_COMPARE(documentLines(&view).count(), 221);
    QCOMPARE(bar->value(), 0);
    QCOMPARE(view.textCursor().position(), 0);

    // Moved to the end on request.
    view.updateCursor(LazyPlainTextEdit::MoveToEnd);
    QVERIFY(view.textCursor().atEnd());
    QCOMPARE(bar->value(), bar->maximum());
}

void tst_PerformInstallationPage::detailsClearedWhileHidden()
{
    LazyPlainTextEdit view;
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.append(QStringLiteral("shown"));
    QTRY_COMPARE(documentLines(&view), QStringList { QStringLiteral("shown") });
    view.hide();
    view.append(QStringLiteral("gone"));
    // Through the virtual, as the form calls it.
    static_cast<LazyPlainTextEdit &>(view).clear();
    view.append(QStringLiteral("after"));
    view.show();
    QTRY_COMPARE(documentLines(&view), QStringList { QStringLiteral("after") });
}

QTEST_MAIN(tst_PerformInstallationPage)

#include "tst_performinstallationpage.moc"
