// SPDX-License-Identifier: LGPL-2.1-or-later
#include "simplemovefileoperation.h"

#include "operationutils_p.h"

#include <QDir>
#include <QFile>

namespace Ovrin {

namespace {

// Moves a file by renaming it, after first moving a file that stands at the target to a backup
// whose path is kept under this key. The key is the link between the steps: a failed perform uses
// it to put the old file back, undo renames the backup to the target, and the destructor deletes
// what is left. Whoever restores the backup must clear the key afterwards.
const QString scBackupKey = QStringLiteral("backupOfExistingTarget");

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

SimpleMoveFileOperation::SimpleMoveFileOperation(PackageManagerCore *core)
    : QObject(nullptr), RivoUpdater::UpdateOperation(core)
{
    setName(QStringLiteral("SimpleMoveFile"));
}

SimpleMoveFileOperation::~SimpleMoveFileOperation()
{
    // After a restore the key is gone and the empty path does nothing. The base destructor runs
    // later and passes on a file that could only be scheduled for deletion.
    deleteFileNowOrLater(value(scBackupKey).toString());
}

void SimpleMoveFileOperation::backup() { }

bool SimpleMoveFileOperation::performOperation()
{
    // Set first so that each early return leaves it true; only a completed rename resets it.
    m_performFailed = true;
    if (!checkArgumentCount(2))
        return false;

    const QString source = arguments().at(0);
    const QString target = arguments().at(1);
    if (source.isEmpty() || target.isEmpty()) {
        setError(OperationFailed,
                 tr("None of the arguments can be empty: source \"%1\", target \"%2\".")
                     .arg(native(source), native(target)));
        return false;
    }

    // A key left by an earlier attempt whose file has vanished would block a new backup, so it is
    // dropped.
    if (hasValue(scBackupKey) && !QFile::exists(value(scBackupKey).toString()))
        clearValue(scBackupKey);
    // A file replaced by an earlier attempt that could not be put back stays where it is kept.
    if (QFile::exists(target)
        && (hasValue(scBackupKey) || !RivoUpdater::moveToBackup(this, scBackupKey, target))) {
        // The key survives only while it names a file that exists.
        if (!QFile::exists(value(scBackupKey).toString()))
            clearValue(scBackupKey);
        setError(OperationFailed,
                 tr("Cannot move file from \"%1\" to \"%2\", because the target path exists "
                    "and is not removable.")
                     .arg(native(source), native(target)));
        return false;
    }

    QFile file(source);
    if (!RivoUpdater::renameKeepingMode(file, target)) {
        // The replaced file goes back where it was.
        if (hasValue(scBackupKey) && QFile::rename(value(scBackupKey).toString(), target))
            clearValue(scBackupKey);
        setError(OperationFailed,
                 tr("Cannot move file \"%1\" to \"%2\": %3")
                     .arg(native(source), native(target), file.errorString()));
        return false;
    }

    m_performFailed = false;
    Q_EMIT outputTextChanged(tr("Moving file \"%1\" to \"%2\".").arg(native(source), native(target)));
    return true;
}

bool SimpleMoveFileOperation::undoOperation()
{
    const QStringList args = arguments();
    if (args.count() < 2)
        return true;
    const QString source = args.at(0);
    const QString target = args.at(1);

    // In an object read back from XML perform never ran, so the flag is still false and the move
    // is undone.
    if (!m_performFailed) {
        QFile file(target);
        RivoUpdater::renameKeepingMode(file, source);
        Q_EMIT outputTextChanged(tr("Moving file \"%1\" to \"%2\".").arg(native(target), native(source)));
    }

    if (!hasValue(scBackupKey))
        return true;

    // QFile::rename() does not overwrite, so the moved file has to leave the target before the
    // backup can return.
    QFile backupFile(value(scBackupKey).toString());
    if (!backupFile.rename(target)) {
        setError(
            OperationFailed,
            tr("Cannot restore backup file for \"%1\": %2").arg(native(target), backupFile.errorString()));
        return false;
    }
    clearValue(scBackupKey);
    return true;
}

bool SimpleMoveFileOperation::testOperation()
{
    return true;
}

QDomDocument SimpleMoveFileOperation::toXml() const
{
    // The backup does not outlive this object, so a saved path to it would lead nowhere.
    return RivoUpdater::xmlWithoutValue(*this, scBackupKey);
}

} // namespace Ovrin
