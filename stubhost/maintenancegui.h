// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef MAINTENANCEGUI_H
#define MAINTENANCEGUI_H

#include "packagemanagergui.h"

// The maintenance tool's wizard: introduction (with the mode), components, licences, ready,
// progress, finished and, unless the tool uninstalls, the restart page, whose request leaves
// the wizard as gotRestarted(). The pages there at the start are global objects of the scripts.
class MaintenanceGui : public Ovrin::PackageManagerGui
{
    Q_OBJECT
    Q_DISABLE_COPY(MaintenanceGui)

public:
    // The identifier of the restart page, after the finished page.
    static constexpr int RestartPageId = 0x8001;

    // The engine outlives the wizard.
    explicit MaintenanceGui(Ovrin::PackageManagerCore *core);
    ~MaintenanceGui() override;

private Q_SLOTS:
    // The restart page takes part exactly when the mode is not the uninstaller.
    void updateRestartPage();
};

#endif // MAINTENANCEGUI_H
