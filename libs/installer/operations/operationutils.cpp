// SPDX-License-Identifier: LGPL-2.1-or-later
#include "operationutils_p.h"

#include "copyoperation.h"
#include "updateoperation.h"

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

} // namespace RivoUpdater
