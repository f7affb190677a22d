// SPDX-License-Identifier: LGPL-2.1-or-later
#include "installergui.h"

#include "componentselectionpage.h"
#include "finishedpage.h"
#include "introductionpage.h"
#include "licenseagreementpage.h"
#include "performinstallationpage.h"
#include "readyforinstallationpage.h"
#include "scriptengine.h"
#include "targetdirectorypage.h"

#include <QDebug>

using Ovrin::PackageManagerCore;

// Builds the installer's wizard by registering one page per step under the engine's page ids, then
// hands the pages to both script engines. This function reads the ids back from the wizard, so it
// reaches only pages registered before the call. The constructor therefore calls it last.
void publishPagesToScripts(Ovrin::PackageManagerGui *wizard)
{
    PackageManagerCore *core = wizard->packageManagerCore();
    const QList<int> ids = wizard->pageIds(); // ascending
    for (int id : ids) {
        QWizardPage *page = wizard->page(id);
        core->controlScriptEngine()->addToGlobalObject(page);
        core->componentScriptEngine()->addToGlobalObject(page);
    }
}

InstallerGui::InstallerGui(PackageManagerCore *core) : Ovrin::PackageManagerGui(core)
{
    // The id decides the page's place, since a QWizard by default goes on to the next higher id;
    // the order of these calls does not matter. The wizard takes ownership of each page.
    setPage(PackageManagerCore::Introduction, new Ovrin::IntroductionPage(core));
    setPage(PackageManagerCore::TargetDirectory, new Ovrin::TargetDirectoryPage(core));
    setPage(PackageManagerCore::ComponentSelection, new Ovrin::ComponentSelectionPage(core));
    setPage(PackageManagerCore::LicenseCheck, new Ovrin::LicenseAgreementPage(core));
    setPage(PackageManagerCore::ReadyForInstallation, new Ovrin::ReadyForInstallationPage(core));
    setPage(PackageManagerCore::PerformInstallation, new Ovrin::PerformInstallationPage(core));
    setPage(PackageManagerCore::InstallationFinished, new Ovrin::FinishedPage(core));
    // A page set after this line would be unknown to the scripts.
    publishPagesToScripts(this);
    qDebug() << ">>> InstallerGui";
}

InstallerGui::~InstallerGui() = default;
