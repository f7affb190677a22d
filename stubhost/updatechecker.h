// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef UPDATECHECKER_H
#define UPDATECHECKER_H

#include "sdkapp.h"

#include <QCoreApplication>

// The headless update check of a maintenance tool: reads the tool's data, fetches its
// repositories' metadata without a window and prints the available updates as XML.
class UpdateChecker : public SDKApp<QCoreApplication>
{
    Q_OBJECT
    Q_DISABLE_COPY(UpdateChecker)

public:
    UpdateChecker(int &argc, char **argv);
    ~UpdateChecker() override;

    // 0 once the available updates are printed on standard output; every failure, no update
    // available included, is thrown as Ovrin::Error. A repository that asks for credentials or
    // for a decision on its certificate fails the check: nobody is asked.
    int check();
};

#endif // UPDATECHECKER_H
