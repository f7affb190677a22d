// SPDX-License-Identifier: LGPL-2.1-or-later
#include "registerfiletypeoperation.h"

namespace Ovrin {

// On this platform performing fails with OperationFailed and a message, while undo sets the same
// text without an error code and still returns true, so only the result of performOperation marks
// the failure.
RegisterFileTypeOperation::RegisterFileTypeOperation(PackageManagerCore *core) : UpdateOperation(core)
{
    setName(QStringLiteral("RegisterFileType"));
}

void RegisterFileTypeOperation::backup() { }

bool RegisterFileTypeOperation::performOperation()
{
    setError(OperationFailed, tr("Registering file types is only supported on Windows."));
    return false;
}

bool RegisterFileTypeOperation::undoOperation()
{
    setErrorString(tr("Registering file types is only supported on Windows."));
    return true;
}

bool RegisterFileTypeOperation::testOperation()
{
    return true;
}

} // namespace Ovrin
