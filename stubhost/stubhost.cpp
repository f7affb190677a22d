// SPDX-License-Identifier: LGPL-2.1-or-later
#include "stubhost.h"

Stubhost::Stubhost(int &argc, char **argv) : SDKApp<QApplication>(argc, argv) { }

Stubhost::~Stubhost() = default;

int Stubhost::run()
{
    throw Ovrin::Error(tr("Installer and maintenance tool runs are not available in this build."));
}
