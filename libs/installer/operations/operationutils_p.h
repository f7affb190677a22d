// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef RIVOUPDATER_OPERATIONUTILS_P_H
#define RIVOUPDATER_OPERATIONUTILS_P_H

#include <QDomDocument>
#include <QString>

namespace RivoUpdater {

class UpdateOperation;

// The base's XML form of the operation without the stored value key.
QDomDocument xmlWithoutValue(const UpdateOperation &operation, const QString &key);

// Renames path to a fresh backup name beside it and stores that name as the value key.
// A directory is never moved aside.
bool moveToBackup(UpdateOperation *operation, const QString &key, const QString &path);

// Whether the value key names a backup that no longer exists while path does: the old file
// is still in place without a copy of it (the backup failed, or undo put it back).
bool isBackupMissing(const UpdateOperation &operation, const QString &key, const QString &path);

} // namespace RivoUpdater

#endif // RIVOUPDATER_OPERATIONUTILS_P_H
