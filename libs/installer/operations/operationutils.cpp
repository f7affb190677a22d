// SPDX-License-Identifier: LGPL-2.1-or-later
#include "operationutils_p.h"

#include "copyoperation.h"
#include "remoteclient.h"
#include "updateoperation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace RivoUpdater {

// Holds the steps that file operations share: setting an old destination aside, putting a copy in
// its place and bringing the old file back, plus calls on single entries. The state between these
// steps lies in the operation, as a value under a key the caller picks: backupDestination stores
// or clears it, copyOverDestination renews it when the backup is missing, restoreDestination reads
// it, and xmlWithoutValue keeps it out of the XML. Failures are only returned, as a bool, a
// StepResult or errno; setting the operation's error is left to the caller.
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
            // A removed element has no next sibling to go on from, so the loop has to end here.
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
    // The name is stored before the rename, so a failed rename leaves a key that names no file.
    // isBackupMissing recognises that state and copyOverDestination then tries again.
    operation->setValue(key, backup);
    return !backup.isEmpty() && QFile::rename(path, backup);
}

bool entryExists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool copyEntry(const QString &source, const QString &destination, QString *errorString)
{
    // QFile::copy follows a link and would copy its target's content, so links take the branch
    // below.
    if (!QFileInfo(source).isSymLink()) {
        QFile file(source);
        if (file.copy(destination))
            return true;
        *errorString = file.errorString();
        return false;
    }

    const QByteArray link = QFile::encodeName(source);
    QByteArray target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(link.constData(), target.data(), size_t(target.size()));
    // readlink cuts a long target without an error, so a result that fills the whole buffer counts
    // as too long: with 4096 bytes, 4095 is the longest target accepted.
    if (length < 0 || length >= target.size()
        || ::symlink(target.left(int(length)).constData(), QFile::encodeName(destination).constData()) != 0) {
        *errorString = QString::fromLocal8Bit(std::strerror(length >= target.size() ? ENAMETOOLONG : errno));
        return false;
    }
    return true;
}

bool renameKeepingMode(QFile &file, const QString &newName)
{
    struct stat before;
    // Read before the rename, as afterwards the old path is gone and the file object carries the
    // new name.
    const bool known = ::lstat(QFile::encodeName(file.fileName()).constData(), &before) == 0;
    if (!file.rename(newName))
        return false;

    // Across file systems the toolkit copies the bytes into a file of the default mode. A
    // mode that cannot be set again leaves the file moved all the same.
    const QByteArray moved = QFile::encodeName(newName);
    struct stat after;
    // chmod follows links and would change the target's mode, so links are left out. The mask
    // 07777 covers the permission, set-ID and sticky bits: a file of mode 0755 that arrived as
    // 0644 gets 0755 again.
    if (known && !S_ISLNK(before.st_mode) && ::lstat(moved.constData(), &after) == 0 && !S_ISLNK(after.st_mode)
        && (after.st_mode & 07777) != (before.st_mode & 07777)) {
        ::chmod(moved.constData(), before.st_mode & 07777);
    }
    return true;
}

bool isBackupMissing(const UpdateOperation &operation, const QString &key, const QString &path)
{
    return operation.hasValue(key) && !entryExists(operation.value(key).toString()) && entryExists(path);
}

bool isSameFile(const QString &source, const QString &destination)
{
    // The canonical path of a missing file is empty; without this check two missing files would
    // count as the same one.
    const QString canonicalSource = QFileInfo(source).canonicalFilePath();
    return !canonicalSource.isEmpty() && canonicalSource == QFileInfo(destination).canonicalFilePath();
}

bool backupDestination(UpdateOperation *operation, const QString &key, const QString &source,
                       const QString &destination)
{
    // Moving the source itself aside would lose it when perform then fails.
    if (!QFile::exists(destination) || isSameFile(source, destination)) {
        // Clearing also drops a name left from an earlier run, so restoreDestination finds nothing
        // to put back.
        operation->clearValue(key);
        return true;
    }
    return moveToBackup(operation, key, destination);
}

StepResult copyOverDestination(UpdateOperation *operation, const QString &key, const QString &source,
                               const QString &destination, const char *context, LinkCopy links)
{
    const auto tr = [context](const char *text) { return QCoreApplication::translate(context, text); };
    const auto native = [](const QString &path) { return QDir::toNativeSeparators(path); };

    // Has to come before the removal below, which would otherwise delete the only copy of the
    // source.
    if (isSameFile(source, destination)) {
        return {UpdateOperation::InvalidArguments,
                tr("Source and destination are the same file: \"%1\".").arg(native(source))};
    }

    // An old destination that could not be backed up is never removed; a retry tries again.
    if (isBackupMissing(*operation, key, destination) && !moveToBackup(operation, key, destination))
        return {UpdateOperation::InvalidArguments, tr("Cannot backup file \"%1\".").arg(native(destination))};

    // Neither way of copying overwrites an existing file, so the destination must be free first.
    if (QFile::exists(destination)) {
        QFile file(destination);
        if (!file.remove()) {
            return {UpdateOperation::OperationFailed,
                    tr("Cannot remove file \"%1\": %2").arg(native(destination), file.errorString())};
        }
    }

    QString error;
    bool copied = false;
    if (links == LinkCopy::Link) {
        copied = copyEntry(source, destination, &error);
    } else {
        QFile file(source);
        copied = file.copy(destination);
        error = file.errorString();
    }
    if (!copied) {
        return {UpdateOperation::OperationFailed,
                tr("Cannot copy file \"%1\" to \"%2\": %3").arg(native(source), native(destination), error)};
    }
    return {};
}

bool restoreDestination(const UpdateOperation &operation, const QString &key, const QString &destination,
                        QString *errorString)
{
    if (!operation.hasValue(key))
        return true;
    // The rename does not overwrite, so the caller frees destination beforehand. The key stays
    // set, as the operation is const here.
    QFile backupFile(operation.value(key).toString());
    if (backupFile.rename(destination))
        return true;
    if (errorString)
        *errorString = backupFile.errorString();
    return false;
}

namespace {

// The reason a served call failed, as far as it shows from here: errno as the system call sets it.
bool servedFailure(const QString &path, int otherwise)
{
    const QFileInfo info(path);
    errno = !info.exists() && !info.isSymLink() ? ENOENT : otherwise;
    return false;
}

} // namespace

bool unlinkEntry(const QString &path)
{
    if (!Ovrin::RemoteClient::instance().isActive())
        return ::unlink(QFile::encodeName(path).constData()) == 0;
    if (QFile::remove(path))
        return true;
    const QFileInfo info(path);
    // A link to a directory is itself no directory, so its failure is reported as EACCES.
    return servedFailure(path, info.isDir() && !info.isSymLink() ? EISDIR : EACCES);
}

bool removeEmptyDirectory(const QString &path)
{
    if (!Ovrin::RemoteClient::instance().isActive())
        return ::rmdir(QFile::encodeName(path).constData()) == 0;
    if (QDir().rmdir(path))
        return true;
    // Hidden and system entries have to count, or a directory holding just a dot file would pass
    // for empty and report EACCES instead of ENOTEMPTY.
    const QDir::Filters everything = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    return servedFailure(path, QDir(path).isEmpty(everything) ? EACCES : ENOTEMPTY);
}

bool makeDirectory(const QString &path)
{
    // The process's umask narrows 0777: with 022 the directory gets 0755.
    if (!Ovrin::RemoteClient::instance().isActive())
        return ::mkdir(QFile::encodeName(path).constData(), 0777) == 0;
    // Tested first because the toolkit's plain false would not tell this case apart; a broken link
    // counts too, as it does for the system call.
    if (entryExists(path)) {
        errno = EEXIST;
        return false;
    }
    if (QDir().mkdir(path))
        return true;
    errno = QFileInfo(QFileInfo(path).absolutePath()).isDir() ? EACCES : ENOENT;
    return false;
}

} // namespace RivoUpdater
