// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef INSTALLERGUI_H
#define INSTALLERGUI_H

#include "packagemanagergui.h"

// The installer's wizard: introduction, installation folder, components, licences, ready,
// progress and finished pages, each a global object of the control and component scripts.
class InstallerGui : public Ovrin::PackageManagerGui
{
    Q_OBJECT
    Q_DISABLE_COPY(InstallerGui)

public:
    // The engine outlives the wizard.
    explicit InstallerGui(Ovrin::PackageManagerCore *core);
    ~InstallerGui() override;
};

// Makes each page of the wizard a global object of the engine's control and component
// scripts, named after the page.
void publishPagesToScripts(Ovrin::PackageManagerGui *wizard);

#endif // INSTALLERGUI_H
