// SPDX-License-Identifier: LGPL-2.1-or-later
#include "createdesktopentryoperation.h"

#include "datadirectories.h"
#include "errors.h"
#include "fileutils.h"
#include "savefile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Ovrin {

namespace {

// Writes a desktop entry file and keeps enough state to undo it. absoluteFileName() picks the path
// and stores the directory chosen for a relative name, so that backup, perform and undo work on
// the same file. backup() records a copy under backupKey, or the mark createdKey when no entry
// stood there; neither is set when copying fails. performOperation() replaces an existing entry
// only with a copy at hand, and undoOperation() reads the two values to decide between restoring,
// deleting and leaving alone.
const QString directoryKey = QStringLiteral("directory");
const QString backupKey = QStringLiteral("backupOfExistingDesktopEntry");
const QString createdKey = QStringLiteral("createdEntry");

bool leavesDirectory(const QString &relativeName)
{
    // Cleaning first shows where the name really leads: "a/../../b" becomes "../b" and counts as
    // leaving, while "a/../b" becomes "b" and "..b" is an ordinary name.
    const QString cleaned = QDir::cleanPath(relativeName);
    return cleaned == QLatin1String("..") || cleaned.startsWith(QLatin1String("../"));
}

} // namespace

CreateDesktopEntryOperation::CreateDesktopEntryOperation(PackageManagerCore *core) : UpdateOperation(core)
{
    setName(QStringLiteral("CreateDesktopEntry"));
}

QString CreateDesktopEntryOperation::absoluteFileName()
{
    const QString fileName = arguments().value(0);
    if (fileName.isEmpty())
        return QString();
    if (QFileInfo(fileName).isAbsolute())
        return fileName;
    if (leavesDirectory(fileName))
        return QString();

    // A directory chosen earlier is kept even if the environment or the permissions have changed
    // since; otherwise undo could look in another place than perform wrote to.
    if (hasValue(directoryKey))
        return QDir(value(directoryKey).toString()).filePath(fileName);

    // System directories come before the user's own.
    QStringList candidates = environmentPathList("XDG_DATA_DIRS");
    candidates.append(QStringLiteral("/usr/share"));
    candidates.append(environmentPathList("XDG_DATA_HOME"));
    candidates.append(QDir::home().absoluteFilePath(QStringLiteral(".local/share")));
    for (QString &candidate : candidates)
        candidate = QDir(candidate).absoluteFilePath(QStringLiteral("applications"));

    const QString directory = firstWritableDirectory(candidates, fileName);
    setValue(directoryKey, directory);
    return QDir(directory).filePath(fileName);
}

void CreateDesktopEntryOperation::backup()
{
    const QString path = absoluteFileName();
    // An earlier mark is dropped first, so a failed copy cannot leave undo believing that no entry
    // stood here.
    clearValue(createdKey);
    if (path.isEmpty())
        return;
    if (!QFileInfo::exists(path)) {
        clearValue(backupKey);
        setValue(createdKey, true);
        return;
    }

    QString backupPath;
    try {
        backupPath = generateTemporaryFileName(path);
    } catch (const Ovrin::Error &error) {
        clearValue(backupKey);
        setErrorString(error.message());
        return;
    }
    setValue(backupKey, backupPath);

    QFile entry(path);
    if (!entry.copy(backupPath)) {
        // performOperation() takes a missing backupKey as the sign of failure, so the name of a
        // copy that was not made must not stay.
        clearValue(backupKey);
        setErrorString(
            tr("Cannot backup file \"%1\": %2").arg(QDir::toNativeSeparators(path), entry.errorString()));
    }
}

bool CreateDesktopEntryOperation::performOperation()
{
    if (!checkArgumentCount(2))
        return false;

    const QString path = absoluteFileName();
    if (path.isEmpty()) {
        setError(InvalidArguments,
                 tr("Invalid Argument: the desktop entry \"%1\" must be a file name inside "
                    "the applications directory.")
                     .arg(arguments().at(0)));
        return false;
    }
    const QString native = QDir::toNativeSeparators(path);

    // An entry that exists is only replaced once its copy is safe.
    if (QFileInfo::exists(path)) {
        const QString backupPath = value(backupKey).toString();
        // Also true when backup() was not called, or when an entry has appeared since it found
        // none.
        if (backupPath.isEmpty() || !QFileInfo::exists(backupPath)) {
            // Emptied so that a text found afterwards comes from this backup() call.
            setErrorString(QString());
            backup();
            if (!hasValue(backupKey)) {
                setError(OperationFailed,
                         errorString().isEmpty() ? tr("Cannot backup file \"%1\".").arg(native)
                                                 : errorString());
                return false;
            }
        }
        QFile existing(path);
        if (!existing.remove()) {
            setError(OperationFailed, tr("Failed to overwrite file \"%1\".").arg(native));
            return false;
        }
    }

    QByteArray content("[Desktop Entry]\n");
    const QStringList lines = arguments().at(1).split(QLatin1Char('\n'));
    // Every part gets its own line end: "A=1\nB=2" yields the header, "A=1" and "B=2" as three
    // ended lines. An argument that already ends in a newline adds an empty last line.
    for (const QString &line : lines)
        content += line.toUtf8() + '\n';

    SaveFile file(path);
    // The order of the tests counts: commit() is not reached when opening fails or fewer bytes
    // than asked were written.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
        setError(OperationFailed, tr("Cannot write desktop entry to \"%1\".").arg(native));
        return false;
    }
    // Equals mode 0755: the owner may read, write and execute, everyone else read and execute.
    QFile::setPermissions(path,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                              | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                              | QFileDevice::ExeOther);
    return true;
}

bool CreateDesktopEntryOperation::undoOperation()
{
    const QString path = absoluteFileName();
    // performOperation() refuses such a name, so there is nothing to undo.
    if (path.isEmpty())
        return true;
    const QString native = QDir::toNativeSeparators(path);
    const QString backupPath = value(backupKey).toString();

    // Checked first, so that an entry whose copy is gone stays rather than being deleted.
    if (!backupPath.isEmpty() && !QFileInfo::exists(backupPath)) {
        setError(OperationFailed,
                 tr("Cannot restore original desktop entry at \"%1\": Backup file \"%2\" "
                    "does not exist anymore.")
                     .arg(native, QDir::toNativeSeparators(backupPath)));
        return false;
    }
    // Without a copy and without the record that no entry stood here, the entry may be one
    // whose copy failed: it stays.
    if (backupPath.isEmpty() && !value(createdKey).toBool())
        return true;

    QFile entry(path);
    // A missing entry is fine. One that is there has to go first because QFile::rename() does not
    // overwrite.
    if (entry.exists() && !entry.remove()) {
        setError(OperationFailed, tr("Cannot delete file \"%1\": %2").arg(native, entry.errorString()));
        return false;
    }
    if (backupPath.isEmpty())
        return true;

    QFile copy(backupPath);
    if (!copy.rename(path)) {
        setError(OperationFailed, tr("Cannot restore the file \"%1\": %2").arg(native, copy.errorString()));
        return false;
    }
    return true;
}

bool CreateDesktopEntryOperation::testOperation()
{
    return true;
}

} // namespace Ovrin
