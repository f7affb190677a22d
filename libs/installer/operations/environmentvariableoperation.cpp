// SPDX-License-Identifier: LGPL-2.1-or-later
#include "environmentvariableoperation.h"

#include "environment.h"

namespace Ovrin {

namespace {

// Performing stores the variable's previous value under this key before setting the new one;
// undoing reads it back, so it depends on an earlier perform.
const QLatin1String scOldValue("oldvalue");

} // namespace

EnvironmentVariableOperation::EnvironmentVariableOperation(PackageManagerCore *core) : UpdateOperation(core)
{
    setName(QStringLiteral("EnvironmentVariable"));
}

void EnvironmentVariableOperation::backup() { }

bool EnvironmentVariableOperation::performOperation()
{
    if (!checkArgumentCount(2, 4))
        return false;

    const QStringList arguments = this->arguments();
    const QString name = arguments.at(0);
    RivoUpdater::Environment &environment = RivoUpdater::Environment::instance();
    // Must precede the set below, or the new value would be saved as the old one.
    setValue(scOldValue, environment.value(name));
    environment.setTemporaryValue(name, arguments.at(1));
    return true;
}

bool EnvironmentVariableOperation::undoOperation()
{
    if (!checkArgumentCount(2, 4))
        return false;

    const QStringList arguments = this->arguments();
    const QString name = arguments.at(0);
    RivoUpdater::Environment &environment = RivoUpdater::Environment::instance();
    // Undo proceeds only while the variable still holds what was set: with arguments FOO and a, a
    // current value of b fails with OperationFailed and b stays in place.
    if (environment.value(name) != arguments.at(1)) {
        setError(OperationFailed,
                 tr("Cannot restore the variable \"%1\": it was changed after it had been set.").arg(name));
        return false;
    }
    environment.setTemporaryValue(name, value(scOldValue).toString());
    return true;
}

bool EnvironmentVariableOperation::testOperation()
{
    return true;
}

} // namespace Ovrin
