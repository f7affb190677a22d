// SPDX-License-Identifier: LGPL-2.1-or-later
#include "minimumprogressoperation.h"

namespace Ovrin {

// Does no work of its own: performing and undoing each emit progressChanged with 1.0 and succeed,
// so a listener sees the step as complete whichever way it runs.
MinimumProgressOperation::MinimumProgressOperation(PackageManagerCore *core)
    : QObject(nullptr), RivoUpdater::UpdateOperation(core)
{
    setName(QStringLiteral("MinimumProgress"));
}

void MinimumProgressOperation::backup() { }

bool MinimumProgressOperation::performOperation()
{
    Q_EMIT progressChanged(1.0);
    return true;
}

bool MinimumProgressOperation::undoOperation()
{
    Q_EMIT progressChanged(1.0);
    return true;
}

bool MinimumProgressOperation::testOperation()
{
    return true;
}

} // namespace Ovrin
