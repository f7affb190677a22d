// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef UPDATECHECKER_H
#define UPDATECHECKER_H

#include "sdkapp.h"

#include <QCoreApplication>

// The headless update check of a maintenance tool.
//
// This build has no update check yet: check() throws Ovrin::Error.
class UpdateChecker : public SDKApp<QCoreApplication>
{
    Q_OBJECT
    Q_DISABLE_COPY(UpdateChecker)

public:
    UpdateChecker(int &argc, char **argv);
    ~UpdateChecker() override;

    // 0 once the available updates are printed; every failure is thrown as Ovrin::Error.
    int check();
};

#endif // UPDATECHECKER_H
