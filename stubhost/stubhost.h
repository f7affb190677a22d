// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef STUBHOST_H
#define STUBHOST_H

#include "sdkapp.h"

#include <QApplication>

// The application object of the installer and of the maintenance tool.
//
// This build has no installer or maintenance run yet: run() throws Ovrin::Error.
class Stubhost : public SDKApp<QApplication>
{
    Q_OBJECT
    Q_DISABLE_COPY(Stubhost)

public:
    Stubhost(int &argc, char **argv);
    ~Stubhost() override;

    // The exit code: 0 success, 1 failure, 3 canceled.
    int run();
};

#endif // STUBHOST_H
