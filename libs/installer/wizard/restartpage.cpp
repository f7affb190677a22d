// SPDX-License-Identifier: LGPL-2.1-or-later
#include "restartpage.h"

#include "packagemanagercore.h"

#include <QAbstractButton>
#include <QWizard>

namespace Ovrin {

// Closes the wizard or starts it over as soon as the page is entered. A needed hard restart
// accepts the wizard; otherwise entering() hides the Finish button and queues restart().
RestartPage::RestartPage(PackageManagerCore *core) : PackageManagerPage(core)
{
    setObjectName(QStringLiteral("RestartPage"));
    setColoredTitle(tr("Completing the %1 Setup Wizard").arg(productName()));
    setFinalPage(false);
}

int RestartPage::nextId() const
{
    return PackageManagerCore::Introduction;
}

void RestartPage::entering()
{
    QWizard *const wizard = this->wizard();
    if (packageManagerCore()->needsHardRestart()) {
        if (wizard)
            wizard->accept();
        // Returns before restart() is queued, so closing the wizard and starting it over exclude
        // each other.
        return;
    }
    if (wizard) {
        if (QAbstractButton *finish = wizard->button(QWizard::FinishButton))
            finish->setVisible(false);
    }
    QMetaObject::invokeMethod(this, &RestartPage::restart, Qt::QueuedConnection);
}

void RestartPage::leaving()
{
}

} // namespace Ovrin
