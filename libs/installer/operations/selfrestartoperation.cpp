// SPDX-License-Identifier: LGPL-2.1-or-later
#include "selfrestartoperation.h"

#include "packagemanagercore.h"
#include "selfrestarter.h"

namespace Ovrin {

namespace {
// Sets the restart request that SelfRestarter holds for the whole process, and keeps the former
// state under this key. The order matters: backup must run before perform, which overwrites that
// state, and undo then writes the saved value back.
const QString previousKey = QStringLiteral("PreviousSelfRestart");
}

SelfRestartOperation::SelfRestartOperation(PackageManagerCore *core) : UpdateOperation(core)
{
    setName(QStringLiteral("SelfRestart"));
}

void SelfRestartOperation::backup()
{
    setValue(previousKey, SelfRestarter::restartOnQuit());
}

bool SelfRestartOperation::performOperation()
{
    PackageManagerCore *const core = packageManager();
    if (!core) {
        setError(OperationFailed, tr("Installer object needed in operation %1 is empty.").arg(name()));
        return false;
    }
    if (!core->isMaintainer()) {
        setError(OperationFailed, tr("Self Restart: Only valid within updater or packagemanager mode."));
        return false;
    }
    if (!arguments().isEmpty()) {
        setError(InvalidArguments, tr("Self Restart: Invalid arguments"));
        return false;
    }

    // The setter reports nothing, so the flag is read back to learn whether the request was
    // accepted.
    SelfRestarter::setRestartOnQuit(true);
    if (SelfRestarter::restartOnQuit())
        return true;
    // Only a process without its restarter gets here.
    setError(OperationFailed, tr("Self Restart: The program cannot be started again."));
    return false;
}

bool SelfRestartOperation::undoOperation()
{
    // If backup never ran, the value is invalid and toBool() gives false, so undo then withdraws
    // the request.
    SelfRestarter::setRestartOnQuit(value(previousKey).toBool());
    return true;
}

bool SelfRestartOperation::testOperation()
{
    return true;
}

} // namespace Ovrin
