// SPDX-License-Identifier: LGPL-2.1-or-later
#include "globalsettingsoperation.h"

#include "qsettingswrapper.h"

namespace Ovrin {

namespace {

// Writes one key of a settings store and takes the change back later. performOperation stores the
// former value in the operation under this name, and undoOperation reads it from there. Both call
// setup, which picks the store, key and value from the same arguments, so undo reaches the entry
// that was written.
const QLatin1String scOldValue("oldvalue");

} // namespace

GlobalSettingsOperation::GlobalSettingsOperation(PackageManagerCore *core) : UpdateOperation(core)
{
    setName(QStringLiteral("GlobalConfig"));
}

void GlobalSettingsOperation::backup() { }

bool GlobalSettingsOperation::performOperation()
{
    QString key;
    QString value;
    const std::unique_ptr<QSettingsWrapper> settings = setup(&key, &value, arguments());
    if (!settings)
        return false;

    if (!settings->isWritable()) {
        setError(OperationFailed, tr("Settings are not writable."));
        return false;
    }

    // Must be read before the key is overwritten. For a missing key it is an invalid QVariant,
    // which undo takes as the sign to remove the key.
    const QVariant oldValue = settings->value(key);
    settings->setValue(key, value);
    // Forces the write now, so that the status checked next covers it.
    settings->sync();

    if (settings->status() != QSettings::NoError) {
        setError(OperationFailed, tr("Failed to write settings."));
        return false;
    }

    // Recorded only after the write succeeded.
    setValue(scOldValue, oldValue);
    return true;
}

bool GlobalSettingsOperation::undoOperation()
{
    QString key;
    QString value;
    const std::unique_ptr<QSettingsWrapper> settings = setup(&key, &value, arguments());
    if (!settings)
        return false;

    // The local variable value hides the method of that name, hence this->.
    const QVariant oldValue = this->value(scOldValue);
    // Someone else changed the key since: their value stays.
    if (settings->value(key) != QVariant(value))
        return true;

    if (!oldValue.isValid())
        settings->remove(key);
    else
        settings->setValue(key, oldValue);
    settings->sync();

    if (settings->status() != QSettings::NoError) {
        setError(OperationFailed, tr("Failed to write settings."));
        return false;
    }
    return true;
}

bool GlobalSettingsOperation::testOperation()
{
    return true;
}

// Null means that the argument count was wrong and checkArgumentCount failed; key and value are
// then untouched. Otherwise they are the last two arguments, and those before them choose the
// store.
std::unique_ptr<QSettingsWrapper> GlobalSettingsOperation::setup(QString *key, QString *value,
                                                                 const QStringList &arguments)
{
    if (!checkArgumentCount(3, 5))
        return nullptr;

    switch (arguments.size()) {
    case 3:
        *key = arguments.at(1);
        *value = arguments.at(2);
        return std::make_unique<QSettingsWrapper>(arguments.at(0), QSettingsWrapper::NativeFormat);
    case 4:
        *key = arguments.at(2);
        *value = arguments.at(3);
        return std::make_unique<QSettingsWrapper>(arguments.at(0), arguments.at(1));
    // Only five arguments are left here, as the check above admits three to five.
    default: {
        const QSettingsWrapper::Scope scope = arguments.at(0) == QLatin1String("SystemScope")
            ? QSettingsWrapper::SystemScope
            : QSettingsWrapper::UserScope;
        *key = arguments.at(3);
        *value = arguments.at(4);
        return std::make_unique<QSettingsWrapper>(scope, arguments.at(1), arguments.at(2));
    }
    }
}

} // namespace Ovrin
