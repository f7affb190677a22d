// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_PERFORMINSTALLATIONPAGE_H
#define OVRIN_PERFORMINSTALLATIONPAGE_H

#include "packagemanagerpage.h"

namespace Ovrin {

class PerformInstallationForm;

// The page on which a run happens. Entering it starts the engine's install, update or
// uninstall run 30 ms later, once the page change is done and the page painted. At the end of
// the run the wizard moves on by itself, unless the user is reading the details: then the page
// waits with its Commit button as Next.
class PerformInstallationPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(PerformInstallationPage)

public:
    explicit PerformInstallationPage(PackageManagerCore *core);
    ~PerformInstallationPage() override;

    bool isAutoSwitching() const;
    bool isInterruptible() const override;

Q_SIGNALS:
    void setAutomatedPageSwitchEnabled(bool request);

public Q_SLOTS:
    void setTitleMessage(const QString &title);

protected:
    void entering() override;
    void leaving() override;

private Q_SLOTS:
    void installationStarted();
    void installationFinished();
    void uninstallationStarted();
    void uninstallationFinished();
    void toggleDetailsWereChanged();

private:
    void disableCancelButton();

    PerformInstallationForm *m_performInstallationForm;
    // From entering() until the engine reports the start of the run.
    bool m_waitingForRun = false;
    // An interrupt asked for in that time, applied once the run has begun.
    bool m_interruptedBeforeStart = false;
};

} // namespace Ovrin

#endif // OVRIN_PERFORMINSTALLATIONPAGE_H
