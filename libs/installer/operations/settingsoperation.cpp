// SPDX-License-Identifier: LGPL-2.1-or-later
#include "settingsoperation.h"

#include "mkdiroperation.h"
#include "qsettingswrapper.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Ovrin {

namespace {

// Changes one key of an INI file and records what undo needs as values of the operation: the
// directory created for the file and, for the method "set", the value that was there before. Both
// perform and undo validate the arguments first and then read them again. Perform creates the
// parent directory, edits the key and syncs; undo reverses the edit and, once the file holds no
// more keys, deletes it and hands the recorded directory to a new MkdirOperation to undo.
const QLatin1String scCreatedDir("createddir");
const QLatin1String scOldValue("oldvalue");

// The member order counts: settingsArguments() fills the struct by position, and the callers
// unpack it by position into path, method, key and value.
struct SettingsArguments
{
    QString path;
    QString method;
    QString key;
    QString value;
};

SettingsArguments settingsArguments(const RivoUpdater::UpdateOperation &operation)
{
    return {operation.argumentKeyValue(QStringLiteral("path")),
            operation.argumentKeyValue(QStringLiteral("method")),
            operation.argumentKeyValue(QStringLiteral("key")),
            operation.argumentKeyValue(QStringLiteral("value"))};
}

} // namespace

SettingsOperation::SettingsOperation(PackageManagerCore *core) : UpdateOperation(core)
{
    setName(QStringLiteral("Settings"));
}

void SettingsOperation::backup() { }

// Gathers the names of all missing arguments before failing, so one message covers them all. An
// argument given as "key=" with nothing behind it counts as missing too.
bool SettingsOperation::checkArguments()
{
    const auto [path, method, key, value] = settingsArguments(*this);

    QStringList missing;
    if (path.isEmpty())
        missing << QStringLiteral("path");
    if (method.isEmpty())
        missing << QStringLiteral("method");
    if (key.isEmpty())
        missing << QStringLiteral("key");
    // This comes before the method is validated, so an unknown method without a value is reported
    // as a missing value first.
    if (method != QLatin1String("remove") && value.isEmpty())
        missing << QStringLiteral("value");

    if (!missing.isEmpty()) {
        setError(InvalidArguments,
                 tr("Missing argument(s) \"%1\" calling %2 with arguments \"%3\".")
                     .arg(missing.join(QLatin1String("; ")), name(), arguments().join(QLatin1String("; "))));
        return false;
    }

    static const QStringList methods {QStringLiteral("set"), QStringLiteral("remove"),
                                      QStringLiteral("add_array_value"),
                                      QStringLiteral("remove_array_value")};
    if (!methods.contains(method)) {
        setError(
            InvalidArguments,
            tr("Current method argument calling \"%1\" with arguments \"%2\" is not supported. Please use "
               "set, remove, add_array_value or remove_array_value.")
                .arg(name(), arguments().join(QLatin1String("; "))));
        return false;
    }
    return true;
}

bool SettingsOperation::performOperation()
{
    if (!checkArguments())
        return false;

    const auto [path, method, key, value] = settingsArguments(*this);

    // A helper without a core does the work of making the parent directory. Its error code and
    // text are copied, as the helper is gone after this call.
    RivoUpdater::MkdirOperation mkdir(nullptr);
    mkdir.setArguments({QFileInfo(path).absolutePath()});
    mkdir.backup();
    if (!mkdir.performOperation()) {
        setError(mkdir.error(), mkdir.errorString());
        return false;
    }
    // A retry after a failed write keeps the directory that the first attempt created.
    const QString createdDir = mkdir.value(scCreatedDir).toString();
    if (!hasValue(scCreatedDir) || createdDir != QDir::rootPath())
        setValue(scCreatedDir, createdDir);

    QSettingsWrapper settings(path, QSettingsWrapper::IniFormat);
    if (method == QLatin1String("set")) {
        // Kept so that undo can put back what was there.
        if (settings.contains(key))
            setValue(scOldValue, settings.value(key));
        else
            clearValue(scOldValue);
        settings.setValue(key, value);
    } else if (method == QLatin1String("remove")) {
        settings.remove(key);
    } else if (method == QLatin1String("add_array_value")) {
        // A single string also converts to a list: with "a" stored, adding "b" gives the list "a",
        // "b". A key that does not exist yet yields an invalid variant, which does not convert, so
        // the value is stored as a plain string.
        const QVariant current = settings.value(key);
        if (current.canConvert<QStringList>()) {
            QStringList list = current.toStringList();
            list.append(value);
            settings.setValue(key, list);
        } else {
            settings.setValue(key, value);
        }
    } else if (method == QLatin1String("remove_array_value")) {
        const QVariant current = settings.value(key);
        if (current.canConvert<QStringList>()) {
            QStringList list = current.toStringList();
            // Takes out the first match only: removing "a" from "a", "b", "a" leaves "b", "a".
            list.removeOne(value);
            settings.setValue(key, list);
        } else {
            settings.remove(key);
        }
    }

    // Changes may be held in memory until they are synced, so the status says nothing about the
    // write before this call.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        setError(OperationFailed,
                 tr("Cannot write settings file \"%1\".").arg(QDir::toNativeSeparators(path)));
        return false;
    }
    return true;
}

bool SettingsOperation::undoOperation()
{
    if (!checkArguments())
        return false;

    const auto [path, method, key, value] = settingsArguments(*this);

    // Removals are not undone.
    if (method.startsWith(QLatin1String("remove")))
        return true;

    bool cleanup = false;
    {
        // The block ends the life of the settings object before the file is deleted below; still
        // alive, it could write the file again.
        QSettingsWrapper settings(path, QSettingsWrapper::IniFormat);
        if (method == QLatin1String("set")) {
            // Without a recorded old value the key did not exist before, so putting things back
            // means removing it. The explicit this-> is needed because the local name value hides
            // the method.
            if (hasValue(scOldValue))
                settings.setValue(key, this->value(scOldValue));
            else
                settings.remove(key);
        } else if (method == QLatin1String("add_array_value")) {
            const QVariant current = settings.value(key);
            if (current.canConvert<QStringList>()) {
                QStringList list = current.toStringList();
                list.removeOne(value);
                // When the added entry was the only one, the key goes as well, so that the file
                // can count as empty below.
                if (list.isEmpty())
                    settings.remove(key);
                else
                    settings.setValue(key, list);
            }
        }

        settings.sync();
        if (settings.status() != QSettings::NoError) {
            setError(OperationFailed,
                     tr("Cannot write settings file \"%1\".").arg(QDir::toNativeSeparators(path)));
            return false;
        }
        cleanup = settings.allKeys().isEmpty();
    }

    if (cleanup) {
        QFile file(path);
        // From here on failures are only logged: the setting itself is already restored, so undo
        // still succeeds.
        if (file.exists() && !file.remove())
            qWarning().noquote() << file.errorString();
        const QString createdDir = this->value(scCreatedDir).toString();
        if (!createdDir.isEmpty()) {
            // This new object never ran perform, so it gets the recorded directory as its own
            // value to know what to take away.
            RivoUpdater::MkdirOperation mkdir(nullptr);
            mkdir.setArguments({QFileInfo(path).absolutePath()});
            mkdir.setValue(scCreatedDir, createdDir);
            if (!mkdir.undoOperation())
                qWarning().noquote() << mkdir.errorString();
        }
    }
    return true;
}

bool SettingsOperation::testOperation()
{
    return true;
}

} // namespace Ovrin
