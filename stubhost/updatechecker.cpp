// SPDX-License-Identifier: LGPL-2.1-or-later
#include "updatechecker.h"

UpdateChecker::UpdateChecker(int &argc, char **argv) : SDKApp<QCoreApplication>(argc, argv) { }

UpdateChecker::~UpdateChecker() = default;

int UpdateChecker::check()
{
    throw Ovrin::Error(tr("The update check is not available in this build."));
}
