// SPDX-License-Identifier: LGPL-2.1-or-later
#include "deleteoperation.h"

#include "copyoperation.h"
#include "operationutils_p.h"

#include <QDir>
#include <QFile>

namespace RivoUpdater {

namespace {

// Holds the path of the copy. copyToBackup() sets it, undoOperation() restores from it, and the
// destructor deletes what it names.
const QString scBackupKey = QStringLiteral("backupOfExistingFile");

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

DeleteOperation::DeleteOperation(Ovrin::PackageManagerCore *core) : UpdateOperation(core)
{
    setName(QStringLiteral("Delete"));
}

DeleteOperation::~DeleteOperation()
{
    deleteFileNowOrLater(value(scBackupKey).toString());
}

bool DeleteOperation::copyToBackup(const QString &fileName)
{
    const QString backup = backupFileName(fileName);
    // Stored before copying, so the destructor also finds a copy that was left incomplete by a
    // failure.
    setValue(scBackupKey, backup);
    // A link is kept as a link, not as a copy of its target.
    QString error;
    if (backup.isEmpty() || !copyEntry(fileName, backup, &error)) {
        setError(OperationFailed, tr("Cannot create backup of file \"%1\": %2").arg(native(fileName), error));
        return false;
    }
    return true;
}

void DeleteOperation::backup()
{
    // A wrong argument count is not reported here; performOperation() checks it again and sets the
    // error.
    if (arguments().count() != 1)
        return;
    copyToBackup(arguments().first());
}

bool DeleteOperation::performOperation()
{
    if (!checkArgumentCount(1))
        return false;

    const QString fileName = arguments().first();
    // A file without a copy is never deleted; a retry tries the copy again.
    if (isBackupMissing(*this, scBackupKey, fileName) && !copyToBackup(fileName)) {
        setError(InvalidArguments);
        return false;
    }

    QString error;
    // Reached only with a backup in place, which undoOperation() needs to bring the file back.
    if (!deleteFileNowOrLater(fileName, &error)) {
        setError(OperationFailed, tr("Cannot delete file \"%1\": %2").arg(native(fileName), error));
        return false;
    }
    return true;
}

bool DeleteOperation::undoOperation()
{
    // Without the value no copy was ever attempted, so there is nothing to put back and undo
    // counts as done.
    if (!hasValue(scBackupKey))
        return true;

    const QString fileName = arguments().value(0);
    const QString backup = value(scBackupKey).toString();
    QString error;
    // The order matters: the backup is deleted only after the copy back has succeeded, so a failed
    // restore leaves it on disk. A backup that cannot be deleted also makes undo fail, although
    // the file is back by then.
    if (!copyEntry(backup, fileName, &error) || !deleteFileNowOrLater(backup, &error)) {
        setError(OperationFailed,
                 tr("Cannot restore backup file for \"%1\": %2").arg(native(fileName), error));
        return false;
    }
    return true;
}

bool DeleteOperation::testOperation()
{
    return true;
}

QDomDocument DeleteOperation::toXml() const
{
    // The backup lasts no longer than this object, so a saved path to it would point to nothing
    // later.
    return xmlWithoutValue(*this, scBackupKey);
}

} // namespace RivoUpdater
