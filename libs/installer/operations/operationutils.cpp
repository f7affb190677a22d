// SPDX-License-Identifier: LGPL-2.1-or-later
#include "operationutils_p.h"

#include "copyoperation.h"
#include "updateoperation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace RivoUpdater {

QDomDocument xmlWithoutValue(const UpdateOperation &operation, const QString &key)
{
    QDomDocument doc = operation.UpdateOperation::toXml();
    if (!operation.hasValue(key))
        return doc;

    QDomElement root = doc.documentElement();
    QDomElement values = root.firstChildElement(QStringLiteral("values"));
    for (QDomElement element = values.firstChildElement(QStringLiteral("value")); !element.isNull();
         element = element.nextSiblingElement(QStringLiteral("value"))) {
        if (element.attribute(QStringLiteral("name")) == key) {
            values.removeChild(element);
            break;
        }
    }
    // Without the key the value map may be empty, and an empty map writes no "values" element.
    if (values.firstChildElement().isNull() && !operation.hasValue(QStringLiteral("installer")))
        root.removeChild(values);
    return doc;
}

bool moveToBackup(UpdateOperation *operation, const QString &key, const QString &path)
{
    // A file operation never takes a whole directory away in place of a file.
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink()) {
        operation->setValue(key, QString());
        return false;
    }
    const QString backup = backupFileName(path);
    operation->setValue(key, backup);
    return !backup.isEmpty() && QFile::rename(path, backup);
}

bool isBackupMissing(const UpdateOperation &operation, const QString &key, const QString &path)
{
    return operation.hasValue(key) && !QFile::exists(operation.value(key).toString()) && QFile::exists(path);
}

bool isSameFile(const QString &source, const QString &destination)
{
    const QString canonicalSource = QFileInfo(source).canonicalFilePath();
    return !canonicalSource.isEmpty() && canonicalSource == QFileInfo(destination).canonicalFilePath();
}

bool backupDestination(UpdateOperation *operation, const QString &key, const QString &source,
                       const QString &destination)
{
    // Moving the source itself aside would lose it when perform then fails.
    if (!QFile::exists(destination) || isSameFile(source, destination)) {
        operation->clearValue(key);
        return true;
    }
    return moveToBackup(operation, key, destination);
}

StepResult copyOverDestination(UpdateOperation *operation, const QString &key, const QString &source,
                               const QString &destination, const char *context)
{
    const auto tr = [context](const char *text) { return QCoreApplication::translate(context, text); };
    const auto native = [](const QString &path) { return QDir::toNativeSeparators(path); };

    if (isSameFile(source, destination)) {
        return {UpdateOperation::InvalidArguments,
                tr("Source and destination are the same file: \"%1\".").arg(native(source))};
    }

    // An old destination that could not be backed up is never removed; a retry tries again.
    if (isBackupMissing(*operation, key, destination) && !moveToBackup(operation, key, destination))
        return {UpdateOperation::InvalidArguments, tr("Cannot backup file \"%1\".").arg(native(destination))};

    if (QFile::exists(destination)) {
        QFile file(destination);
        if (!file.remove()) {
            return {UpdateOperation::OperationFailed,
                    tr("Cannot remove file \"%1\": %2").arg(native(destination), file.errorString())};
        }
    }

    QFile file(source);
    if (!file.copy(destination)) {
        return {UpdateOperation::OperationFailed,
                tr("Cannot copy file \"%1\" to \"%2\": %3")
                    .arg(native(source), native(destination), file.errorString())};
    }
    return {};
}

bool restoreDestination(const UpdateOperation &operation, const QString &key, const QString &destination,
                        QString *errorString)
{
    if (!operation.hasValue(key))
        return true;
    QFile backupFile(operation.value(key).toString());
    if (backupFile.rename(destination))
        return true;
    if (errorString)
        *errorString = backupFile.errorString();
    return false;
}

} // namespace RivoUpdater
