// SPDX-License-Identifier: LGPL-2.1-or-later
#include "settingsoperation.h"

#include "qsettingswrapper.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace Ovrin {

namespace {

const QLatin1String scCreatedDir("createddir");
const QLatin1String scOldValue("oldvalue");

// The outermost directory that creating the path makes, or the root when it exists already.
QString outermostMissingDirectory(const QString &path)
{
    const QString cleaned = QDir::cleanPath(QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')));
    for (int k = 1;; ++k) {
        const QString section = cleaned.section(QLatin1Char('/'), 0, k);
        if (!QDir(section).exists())
            return QDir(section).absolutePath();
        if (section == cleaned)
            return QDir::rootPath();
    }
}

// Removes the directory and its parents up to and including the outermost one, as long as
// they are empty.
bool removeCreatedDirectories(const QString &directory, const QString &outermost, QString *errorString)
{
    if (outermost.isEmpty() || outermost == QDir::rootPath())
        return true;
    const QString top = QDir::cleanPath(outermost);
    QString current = QDir::cleanPath(directory);
    if (current != top && !current.startsWith(top + QLatin1Char('/')))
        current = top;
    for (;;) {
        if (QFileInfo::exists(current) && !QDir().rmdir(current)) {
            *errorString
                = SettingsOperation::tr("Cannot remove directory \"%1\": %2")
                      .arg(QDir::toNativeSeparators(current), QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        if (current == top)
            return true;
        current = QFileInfo(current).absolutePath();
    }
}

} // namespace

SettingsOperation::SettingsOperation(PackageManagerCore *core) : UpdateOperation(core)
{
    setName(QStringLiteral("Settings"));
}

void SettingsOperation::backup() { }

bool SettingsOperation::checkArguments()
{
    const QString path = argumentKeyValue(QStringLiteral("path"));
    const QString method = argumentKeyValue(QStringLiteral("method"));
    const QString key = argumentKeyValue(QStringLiteral("key"));
    const QString value = argumentKeyValue(QStringLiteral("value"));

    QStringList missing;
    if (path.isEmpty())
        missing << QStringLiteral("path");
    if (method.isEmpty())
        missing << QStringLiteral("method");
    if (key.isEmpty())
        missing << QStringLiteral("key");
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

    const QString path = argumentKeyValue(QStringLiteral("path"));
    const QString method = argumentKeyValue(QStringLiteral("method"));
    const QString key = argumentKeyValue(QStringLiteral("key"));
    const QString value = argumentKeyValue(QStringLiteral("value"));

    const QString directory = QFileInfo(path).absolutePath();
    const QString createdDir = outermostMissingDirectory(directory);
    if (!QDir::root().mkpath(directory)) {
        setError(OperationFailed,
                 tr("Cannot create directory \"%1\": %2")
                     .arg(QDir::toNativeSeparators(directory), tr("Unknown error.")));
        return false;
    }
    // A retry after a failed write keeps the directory the first attempt created.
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
            list.removeOne(value);
            settings.setValue(key, list);
        } else {
            settings.remove(key);
        }
    }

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

    const QString path = argumentKeyValue(QStringLiteral("path"));
    const QString method = argumentKeyValue(QStringLiteral("method"));
    const QString key = argumentKeyValue(QStringLiteral("key"));
    const QString value = argumentKeyValue(QStringLiteral("value"));

    // Removals are not undone.
    if (method.startsWith(QLatin1String("remove")))
        return true;

    bool cleanup = false;
    {
        QSettingsWrapper settings(path, QSettingsWrapper::IniFormat);
        if (method == QLatin1String("set")) {
            if (hasValue(scOldValue))
                settings.setValue(key, this->value(scOldValue));
            else
                settings.remove(key);
        } else if (method == QLatin1String("add_array_value")) {
            const QVariant current = settings.value(key);
            if (current.canConvert<QStringList>()) {
                QStringList list = current.toStringList();
                list.removeOne(value);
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
        if (file.exists() && !file.remove())
            qWarning().noquote() << file.errorString();
        QString errorString;
        if (!removeCreatedDirectories(QFileInfo(path).absolutePath(), this->value(scCreatedDir).toString(),
                                      &errorString)) {
            qWarning().noquote() << errorString;
        }
    }
    return true;
}

bool SettingsOperation::testOperation()
{
    return true;
}

} // namespace Ovrin
