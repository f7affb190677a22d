// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef RIVOUPDATER_OPERATIONUTILS_P_H
#define RIVOUPDATER_OPERATIONUTILS_P_H

#include <QDomDocument>
#include <QString>

class QFile;

namespace RivoUpdater {

class UpdateOperation;

// The base's XML form of the operation without the stored value key.
QDomDocument xmlWithoutValue(const UpdateOperation &operation, const QString &key);

// Renames path to a fresh backup name beside it and stores that name as the value key.
// A directory is never moved aside.
bool moveToBackup(UpdateOperation *operation, const QString &key, const QString &path);

// Whether anything stands at path, also a link whose target is missing.
bool entryExists(const QString &path);

// Copies a file to destination, which must not exist; a symbolic link is copied as a link
// with the same target text. On failure errorString gets the reason.
bool copyEntry(const QString &source, const QString &destination, QString *errorString);

// Renames file to newName and keeps its mode, also when the rename had to copy the bytes
// into a new file (across file systems).
bool renameKeepingMode(QFile &file, const QString &newName);

// Whether the value key names a backup that no longer exists while path does: the old file
// is still in place without a copy of it (the backup failed, or undo put it back).
bool isBackupMissing(const UpdateOperation &operation, const QString &key, const QString &path);

// Whether both paths name one existing file, links resolved.
bool isSameFile(const QString &source, const QString &destination);

// Copy's and Move's backup: moves an existing file at destination aside under the value key;
// without one, or when it is the source itself, the key is cleared. False when the file could
// not be moved aside.
bool backupDestination(UpdateOperation *operation, const QString &key, const QString &source,
                       const QString &destination);

// An error code and its text; the code is 0 when the step went well.
struct StepResult
{
    int error = 0;
    QString errorString;
};

enum class LinkCopy { Target, Link };

// Copy's and Move's perform: puts a copy of source at destination (of a link, its target's
// content or the link itself); a source that is the destination itself is refused
// (InvalidArguments), nothing changed. An old destination whose backup went missing is moved
// aside again first, and one that is still there is removed. The texts are translated in the
// given context.
StepResult copyOverDestination(UpdateOperation *operation, const QString &key, const QString &source,
                               const QString &destination, const char *context,
                               LinkCopy links = LinkCopy::Target);

// Renames the backup that the value key names back to destination; true when there is none.
// On failure errorString gets the system's reason.
bool restoreDestination(const UpdateOperation &operation, const QString &key, const QString &destination,
                        QString *errorString = nullptr);

// One entry by name: a file or link, an empty directory, a new directory. While the privileged
// server serves they go through the file engines, and so to it; otherwise each is one system
// call. On failure errno holds the reason as the system call gives it (EACCES where the server
// gives none).
bool unlinkEntry(const QString &path);
bool removeEmptyDirectory(const QString &path);
bool makeDirectory(const QString &path);

} // namespace RivoUpdater

#endif // RIVOUPDATER_OPERATIONUTILS_P_H
