// SPDX-License-Identifier: LGPL-2.1-or-later
#include "maintenancegui.h"

#include "componentselectionpage.h"
#include "finishedpage.h"
#include "installergui.h"
#include "introductionpage.h"
#include "licenseagreementpage.h"
#include "performinstallationpage.h"
#include "readyforinstallationpage.h"
#include "restartpage.h"

using Ovrin::PackageManagerCore;

// Builds the wizard by registering one page for each step, with the engine passed to each of them.
// The restart page is the one whose presence varies: its visibility is set here for the starting
// mode, then updateRestartPage() follows each mode change that the introduction page reports.
MaintenanceGui::MaintenanceGui(PackageManagerCore *core) : Ovrin::PackageManagerGui(core)
{
    auto *introduction = new Ovrin::IntroductionPage(core);
    connect(introduction, &Ovrin::IntroductionPage::packageManagerCoreTypeChanged, this,
            &MaintenanceGui::updateRestartPage);
    setPage(PackageManagerCore::Introduction, introduction);
    setPage(PackageManagerCore::ComponentSelection, new Ovrin::ComponentSelectionPage(core));
    setPage(PackageManagerCore::LicenseCheck, new Ovrin::LicenseAgreementPage(core));
    setPage(PackageManagerCore::ReadyForInstallation, new Ovrin::ReadyForInstallationPage(core));
    setPage(PackageManagerCore::PerformInstallation, new Ovrin::PerformInstallationPage(core));
    setPage(PackageManagerCore::InstallationFinished, new Ovrin::FinishedPage(core));

    auto *restart = new Ovrin::RestartPage(core);
    connect(restart, &Ovrin::RestartPage::restart, this, &Ovrin::PackageManagerGui::gotRestarted);
    setPage(RestartPageId, restart);
    // The signal connected above reports later changes only, so a start as uninstaller has to hide
    // the page here, once it is registered.
    if (core->isUninstaller())
        wizardPageVisibilityChangeRequested(false, RestartPageId);

    // Comes last because it publishes the pages registered so far.
    publishPagesToScripts(this);
}

MaintenanceGui::~MaintenanceGui() = default;

void MaintenanceGui::updateRestartPage()
{
    wizardPageVisibilityChangeRequested(!packageManagerCore()->isUninstaller(), RestartPageId);
}
