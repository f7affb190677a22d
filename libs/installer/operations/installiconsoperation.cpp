// SPDX-License-Identifier: LGPL-2.1-or-later
#include "installiconsoperation.h"

#include "datadirectories.h"
#include "errors.h"
#include "fileutils.h"
#include "packagemanagercore.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace Ovrin {

namespace {

// Moves icons into an icon directory and can take every step back. performOperation walks the
// source tree and records each change in the lists stored under these names, right when it
// happens. revert works from those lists alone, so it serves both a failed or interrupted run,
// through fail, and a later undoOperation. The files and backup lists are flat and hold pairs:
// source and destination, or destination and backup.
const QString directoryKey = QStringLiteral("directory");
const QString filesKey = QStringLiteral("files");
const QString backupFilesKey = QStringLiteral("backupfiles");
const QString createdDirectoriesKey = QStringLiteral("createddirectories");

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// The vendor prefix, the part of the base name from its first "-" on, a dot and the
// complete suffix: myapp-editor.png becomes acme-editor.png.
QString vendorFileName(const QString &prefix, const QFileInfo &icon)
{
    const QString baseName = icon.baseName();
    const int dash = baseName.indexOf(QLatin1Char('-'));
    // Only the first dash counts: my-app-edit.png with the prefix acme gives acme-app-edit.png. A
    // name without a dash loses its whole base name, so tool.png becomes acme.png.
    const QString rest = dash < 0 ? QString() : baseName.mid(dash);
    return prefix + rest + QLatin1Char('.') + icon.completeSuffix();
}

} // namespace

InstallIconsOperation::InstallIconsOperation(PackageManagerCore *core) : UpdateOperation(core)
{
    setName(QStringLiteral("InstallIcons"));
}

// Directories from XDG_DATA_DIRS come first, in their order and with "icons" appended, so
// /opt/share yields /opt/share/icons; then the system pixmaps, then two places in the home
// directory. The choice is stored, so later calls give the same answer even if the environment has
// changed.
QString InstallIconsOperation::targetDirectory()
{
    if (hasValue(directoryKey))
        return value(directoryKey).toString();

    QStringList candidates;
    const QStringList dataDirectories = environmentPathList("XDG_DATA_DIRS");
    for (const QString &directory : dataDirectories)
        candidates.append(QDir(directory).absoluteFilePath(QStringLiteral("icons")));
    candidates.append(QStringLiteral("/usr/share/pixmaps"));
    candidates.append(QDir::home().absoluteFilePath(QStringLiteral(".local/share/icons")));
    candidates.append(QDir::home().absoluteFilePath(QStringLiteral(".icons")));

    const QString directory = firstWritableDirectory(candidates, QStringLiteral("tmpfile"));
    setValue(directoryKey, directory);
    return directory;
}

void InstallIconsOperation::backup() { }

// Without a package manager core nothing can interrupt the operation.
bool InstallIconsOperation::isInterrupted() const
{
    const PackageManagerCore *core = packageManager();
    if (!core)
        return false;
    const PackageManagerCore::Status status = core->status();
    return status == PackageManagerCore::Failure || status == PackageManagerCore::Canceled;
}

// Takes back what was done so far and returns false for the caller to pass on. The error stays the
// original cause; problems of the clean-up only go to the log.
bool InstallIconsOperation::fail(const QString &text)
{
    setError(OperationFailed, text);
    const QStringList problems = revert();
    for (const QString &problem : problems)
        qWarning().noquote() << problem;
    return false;
}

bool InstallIconsOperation::performOperation()
{
    if (!checkArgumentCount(1, 2, tr("<source path> [vendor prefix]")))
        return false;

    const QString source = arguments().at(0);
    // QDir takes an empty path for the current directory, whose content would then be moved.
    if (source.isEmpty()) {
        setError(InvalidArguments, tr("Invalid Argument: source directory must not be empty."));
        return false;
    }
    const QString vendorPrefix = arguments().value(1);
    // The prefix becomes part of file names, which must stay in their directories.
    if (vendorPrefix.contains(QLatin1Char('/')) || vendorPrefix == QLatin1String(".")
        || vendorPrefix == QLatin1String("..")) {
        setError(InvalidArguments,
                 tr("Invalid Argument: vendor prefix \"%1\" is no file name.").arg(vendorPrefix));
        return false;
    }

    const QString target = targetDirectory();
    const QDir sourceDir(source);
    const QDir targetDir(target);

    // The lists continue from the stored values, so entries left by an earlier run or an
    // incomplete undo are not lost. Each is stored again after every change, because revert reads
    // the values and not these variables.
    QStringList files = value(filesKey).toStringList();
    QStringList backupFiles = value(backupFilesKey).toStringList();
    QStringList createdDirectories = value(createdDirectoriesKey).toStringList();

    QDirIterator it(source, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (isInterrupted())
            return fail(tr("Installing the icons of \"%1\" was interrupted.").arg(native(source)));

        const QString entry = it.next();
        const QFileInfo info = it.fileInfo();
        // The path below the source is kept: hicolor/48x48/a.png in the source goes to
        // hicolor/48x48/a.png in the target.
        QString destination = targetDir.absoluteFilePath(sourceDir.relativeFilePath(entry));
        Q_EMIT outputTextChanged(destination);

        if (info.isDir()) {
            // A directory that was there before is not recorded, so undo does not try to remove
            // it.
            if (QFileInfo::exists(destination))
                continue;
            errno = 0;
            if (!QDir().mkpath(destination)) {
                // Saved at once, since the calls that build the message may change errno.
                const int error = errno;
                return fail(tr("Cannot create directory \"%1\": %2")
                                .arg(native(destination), QString::fromLocal8Bit(std::strerror(error))));
            }
            // Put in front, so that a directory created later, such as hicolor/48x48, comes before
            // hicolor. revert removes them in list order, and rmdir takes only empty directories.
            createdDirectories.prepend(destination);
            setValue(createdDirectoriesKey, createdDirectories);
            continue;
        }

        // Replaces only the file name; the icon stays in the directory worked out above.
        if (!vendorPrefix.isEmpty())
            destination = QFileInfo(destination).absoluteDir().filePath(vendorFileName(vendorPrefix, info));

        if (QFileInfo::exists(destination)) {
            QString backup;
            QString reason;
            // A thrown error leaves backup empty. Its text is kept as the reason, and the error of
            // the copy is used only when there is none.
            try {
                backup = generateTemporaryFileName(destination);
            } catch (const Ovrin::Error &error) {
                reason = error.message();
            }
            QFile existing(destination);
            if (backup.isEmpty() || !existing.copy(backup)) {
                if (reason.isEmpty())
                    reason = existing.errorString();
                return fail(tr("Cannot backup file \"%1\": %2").arg(native(destination), reason));
            }
            // Recorded once the copy exists and before the old icon is deleted. If the deletion or
            // the copying of the new icon fails, revert can already restore it.
            backupFiles << destination << backup;
            setValue(backupFilesKey, backupFiles);
            if (!deleteFileNowOrLater(destination, &reason))
                return fail(tr("Failed to overwrite \"%1\": %2").arg(native(destination), reason));
        }

        QFile icon(entry);
        // QFile::copy does not overwrite, which is why an existing destination was cleared above.
        if (!icon.copy(destination))
            return fail(tr("Failed to copy file \"%1\": %2").arg(native(destination), icon.errorString()));
        // The result is not checked: the icon is already in place, and the source tree is removed
        // at the end.
        deleteFileNowOrLater(entry);
        files << entry << destination;
        setValue(filesKey, files);
    }

    try {
        removeDirectory(source);
    } catch (const Ovrin::Error &) {
        // Whatever is left of the source tree does no harm.
    }
    return true;
}

// The order of the three passes matters. Moved icons leave first, because they hold the places of
// the replaced ones; then the backups return; the directories come last, when they can be empty.
// One failure does not stop the rest.
QStringList InstallIconsOperation::revert()
{
    QStringList problems;

    const QStringList files = value(filesKey).toStringList();
    // Collects what could not be undone. Stored in place of the old list, it makes a further undo
    // try just these entries.
    QStringList filesLeft;
    for (int i = 0; i + 1 < files.size(); i += 2) {
        const QString source = files.at(i);
        const QString destination = files.at(i + 1);
        // performOperation removed the source tree, so its directories are made anew.
        QDir().mkpath(QFileInfo(source).absolutePath());
        QFile moved(destination);
        // The installed icon is gone, so there is nothing to move back and its entry is dropped
        // without a problem.
        if (!moved.exists())
            continue;
        // A source file that is still there would make the copy fail, as QFile::copy does not
        // replace files.
        if (QFileInfo::exists(source))
            QFile::remove(source);
        // The entry stays listed if either half fails, also when the copy worked and only the
        // installed icon could not be removed.
        if (!moved.copy(source) || !moved.remove()) {
            problems.append(tr("Cannot move file from \"%1\" to \"%2\": %3")
                                .arg(native(destination), native(source), moved.errorString()));
            filesLeft << source << destination;
        }
    }
    setValue(filesKey, filesLeft);

    const QStringList backupFiles = value(backupFilesKey).toStringList();
    QStringList backupFilesLeft;
    for (int i = 0; i + 1 < backupFiles.size(); i += 2) {
        const QString destination = backupFiles.at(i);
        const QString backup = backupFiles.at(i + 1);
        if (QFileInfo::exists(destination))
            deleteFileNowOrLater(destination);
        if (!QFile::copy(backup, destination)) {
            problems.append(
                tr("Cannot restore the backup \"%1\" to \"%2\".").arg(native(backup), native(destination)));
            backupFilesLeft << destination << backup;
            continue;
        }
        // The old icon is back by now. Keeping the pair means that the next undo restores it again
        // and makes another attempt to remove the backup.
        if (!deleteFileNowOrLater(backup)) {
            problems.append(tr("Cannot remove the backup \"%1\".").arg(native(backup)));
            backupFilesLeft << destination << backup;
        }
    }
    setValue(backupFilesKey, backupFilesLeft);

    const QStringList createdDirectories = value(createdDirectoriesKey).toStringList();
    QStringList createdDirectoriesLeft;
    for (const QString &directory : createdDirectories) {
        // Files the system put there by itself would keep the directory from being empty.
        removeSystemGeneratedFiles(directory);
        // A directory that is already gone counts as done. One that holds other files stays, is
        // reported and remains listed.
        if (QFileInfo::exists(directory) && !QDir().rmdir(directory)) {
            problems.append(tr("Cannot remove directory \"%1\".").arg(native(directory)));
            createdDirectoriesLeft.append(directory);
        }
    }
    setValue(createdDirectoriesKey, createdDirectoriesLeft);

    if (!problems.isEmpty()) {
        qWarning() << "Undo of operation" << name() << "with arguments"
                   << arguments().join(QLatin1String(", ")) << "had some problems.";
    }
    return problems;
}

bool InstallIconsOperation::undoOperation()
{
    const QStringList problems = revert();
    if (problems.isEmpty())
        return true;
    for (const QString &problem : problems)
        qWarning().noquote() << problem;
    // Unlike in fail, the problems themselves are the error here, one per line.
    setError(OperationFailed, problems.join(QLatin1Char('\n')));
    return false;
}

bool InstallIconsOperation::testOperation()
{
    return true;
}

} // namespace Ovrin
