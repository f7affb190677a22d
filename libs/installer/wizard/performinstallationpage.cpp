// SPDX-License-Identifier: LGPL-2.1-or-later
#include "performinstallationpage.h"

#include "globals.h"
#include "packagemanagercore.h"
#include "packagemanagergui.h"
#include "performinstallationform.h"
#include "progresscoordinator.h"

#include <QAbstractButton>
#include <QTimer>

namespace Ovrin {

namespace {
// Long enough for the page change to finish and the page to be painted.
constexpr int scRunStartDelay = 30;
} // namespace

// Drives one run of the engine from a wizard page. entering() queues the run that fits the mode,
// the engine's started and finished signals then switch the form's progress refresh on and off,
// and the state of the details view decides whether the wizard may move on by itself. The signals
// are connected here, so they are in place before entering() can queue a run. m_waitingForRun and
// m_interruptedBeforeStart carry an early interrupt over to installationStarted().
PerformInstallationPage::PerformInstallationPage(PackageManagerCore *core)
    : PackageManagerPage(core), m_performInstallationForm(new PerformInstallationForm(this))
{
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(QStringLiteral("PerformInstallationPage"));

    m_performInstallationForm->setupUi(this);

    ProgressCoordinator *const progress = ProgressCoordinator::instance();
    connect(progress, &ProgressCoordinator::detailTextChanged, m_performInstallationForm,
            &PerformInstallationForm::appendProgressDetails);
    connect(progress, &ProgressCoordinator::detailTextResetNeeded, m_performInstallationForm,
            &PerformInstallationForm::clearDetailsBrowser);
    connect(m_performInstallationForm, &PerformInstallationForm::showDetailsChanged, this,
            &PerformInstallationPage::toggleDetailsWereChanged);

    connect(core, &PackageManagerCore::installationStarted, this, &PerformInstallationPage::installationStarted);
    connect(core, &PackageManagerCore::installationFinished, this, &PerformInstallationPage::installationFinished);
    connect(core, &PackageManagerCore::uninstallationStarted, this,
            &PerformInstallationPage::uninstallationStarted);
    connect(core, &PackageManagerCore::uninstallationFinished, this,
            &PerformInstallationPage::uninstallationFinished);
    connect(core, &PackageManagerCore::titleMessageChanged, this, &PerformInstallationPage::setTitleMessage);
    // The run sets its status when it begins, which would drop a cancel made before.
    connect(core, &PackageManagerCore::installationInterrupted, this, [this] {
        // Outside the gap between entering() and the start of the run the flag is left alone, so
        // an interrupt during a run is not sent a second time later.
        if (m_waitingForRun)
            m_interruptedBeforeStart = true;
    });
    connect(this, &PerformInstallationPage::setAutomatedPageSwitchEnabled, core,
            &PackageManagerCore::setAutomatedPageSwitchEnabled);

    m_performInstallationForm->setDetailsWidgetVisible(true);
    // QWizard shows the Commit button here instead of Next, which is why the texts below are set
    // on CommitButton.
    setCommitPage(true);
}

PerformInstallationPage::~PerformInstallationPage()
{
    // The form is also a child of the page. Deleting it here takes it off the child list, so the
    // base destructor does not delete it again.
    delete m_performInstallationForm;
}

bool PerformInstallationPage::isAutoSwitching() const
{
    return !m_performInstallationForm->isShowingDetails();
}

bool PerformInstallationPage::isInterruptible() const
{
    return true;
}

void PerformInstallationPage::setTitleMessage(const QString &title)
{
    setColoredTitle(title);
}

void PerformInstallationPage::entering()
{
    // Keeps the Commit button disabled during the run. Only installationFinished() completes the
    // page, and only with the details open.
    setComplete(false);
    m_waitingForRun = true;
    m_interruptedBeforeStart = false;

    PackageManagerCore *const core = packageManagerCore();
    // Each of the three branches sets it, so it is not null when the timer fires.
    bool (PackageManagerCore::*run)() = nullptr;
    if (core->isUninstaller()) {
        setButtonText(QWizard::CommitButton, tr("U&ninstall"));
        setColoredTitle(tr("Uninstalling %1").arg(productName()));
        run = &PackageManagerCore::runUninstaller;
    } else if (core->isMaintainer()) {
        setButtonText(QWizard::CommitButton, tr("&Update"));
        setColoredTitle(tr("Updating components of %1").arg(productName()));
        run = &PackageManagerCore::runPackageUpdater;
    } else {
        setButtonText(QWizard::CommitButton, tr("&Install"));
        setColoredTitle(tr("Installing %1").arg(productName()));
        run = &PackageManagerCore::runInstaller;
    }
    // The call comes from the event loop, after the rest of entering() has run. With core as the
    // context object it is dropped if core is destroyed first.
    QTimer::singleShot(scRunStartDelay, core, [core, run] { (core->*run)(); });

    m_performInstallationForm->enableDetails();
    // Has to come before toggleDetails(): when the form reports the details as shown,
    // toggleDetailsWereChanged() sends false, which this true would otherwise overwrite.
    Q_EMIT setAutomatedPageSwitchEnabled(true);
    if (isVerbose())
        m_performInstallationForm->toggleDetails();
}

void PerformInstallationPage::leaving()
{
    if (auto *gui = qobject_cast<PackageManagerGui *>(wizard()))
        setButtonText(QWizard::CommitButton, gui->defaultButtonText(QWizard::CommitButton));
}

void PerformInstallationPage::installationStarted()
{
    // Cleared first, so that an installationInterrupted signal raised by interrupt() below does
    // not set the early flag again.
    m_waitingForRun = false;
    m_performInstallationForm->startUpdateProgress();
    if (m_interruptedBeforeStart) {
        m_interruptedBeforeStart = false;
        packageManagerCore()->interrupt();
    }
}

// Also ends an uninstallation. With the details hidden the page stays incomplete, because the
// wizard then moves on without a click.
void PerformInstallationPage::installationFinished()
{
    m_performInstallationForm->stopUpdateProgress();
    if (!isAutoSwitching()) {
        m_performInstallationForm->scrollDetailsToTheEnd();
        // The user can no longer hide the details, so the choice made by isAutoSwitching() above
        // still holds while the page waits.
        m_performInstallationForm->setDetailsButtonEnabled(false);
        setComplete(true);
        if (auto *gui = qobject_cast<PackageManagerGui *>(wizard()))
            setButtonText(QWizard::CommitButton, gui->defaultButtonText(QWizard::NextButton));
    }
}

void PerformInstallationPage::uninstallationStarted()
{
    // An uninstallation cannot be interrupted.
    m_waitingForRun = false;
    m_interruptedBeforeStart = false;
    m_performInstallationForm->startUpdateProgress();
    disableCancelButton();
}

void PerformInstallationPage::uninstallationFinished()
{
    installationFinished();
    disableCancelButton();
}

void PerformInstallationPage::toggleDetailsWereChanged()
{
    Q_EMIT setAutomatedPageSwitchEnabled(isAutoSwitching());
}

void PerformInstallationPage::disableCancelButton()
{
    // wizard() is null as long as the page belongs to no wizard.
    if (QWizard *const wizard = this->wizard()) {
        if (QAbstractButton *cancel = wizard->button(QWizard::CancelButton))
            cancel->setEnabled(false);
    }
}

} // namespace Ovrin
