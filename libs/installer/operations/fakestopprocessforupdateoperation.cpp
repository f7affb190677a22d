// SPDX-License-Identifier: LGPL-2.1-or-later
#include "fakestopprocessforupdateoperation.h"

#include "packagemanagercore.h"

namespace Ovrin {

// Checks while undoing that the programs named in the argument have stopped. Performing, testing
// and backing up do nothing and succeed, so the work sits in undoOperation, which asks the package
// manager core about each name and fails with the list of those still running. It stops no process
// itself.
FakeStopProcessForUpdateOperation::FakeStopProcessForUpdateOperation(PackageManagerCore *core)
    : QObject(nullptr), RivoUpdater::UpdateOperation(core)
{
    setName(QStringLiteral("FakeStopProcessForUpdate"));
}

void FakeStopProcessForUpdateOperation::backup() { }

bool FakeStopProcessForUpdateOperation::performOperation()
{
    return true;
}

bool FakeStopProcessForUpdateOperation::undoOperation()
{
    // Drops the error of an earlier attempt, so that a retry after the programs were closed
    // reports only its own outcome.
    setError(NoError);
    if (!checkArgumentCount(1))
        return false;

    PackageManagerCore *const core = packageManager();
    if (!core) {
        setError(OperationFailed, tr("Cannot get package manager core."));
        return false;
    }

    QStringList running;
    // "a.exe,,b.exe" gives two names, because empty parts are skipped. Blanks around a name stay
    // part of it.
    const QStringList names = arguments().first().split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &name : names) {
        if (core->isProcessRunning(name))
            running.append(name);
    }

    if (running.isEmpty())
        return true;
    if (running.count() == 1) {
        setError(OperationFailed,
                 tr("This process should be stopped before continuing: %1").arg(running.first()));
        return false;
    }
    const QString separator = QStringLiteral("\n   \u2022 ");
    // join puts the separator only between names, so one more goes in front to give the first name
    // its own line and bullet.
    setError(OperationFailed,
             tr("These processes should be stopped before continuing: %1")
                 .arg(separator + running.join(separator)));
    return false;
}

bool FakeStopProcessForUpdateOperation::testOperation()
{
    return true;
}

} // namespace Ovrin
