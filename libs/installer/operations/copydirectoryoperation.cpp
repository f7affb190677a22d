// SPDX-License-Identifier: LGPL-2.1-or-later
#include "copydirectoryoperation.h"

#include "operationutils_p.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace Ovrin {

using RivoUpdater::entryExists;

namespace {

// Copies a directory tree entry by entry and remembers what it made so that undo can take it away.
// performOperation() checks both directories, creates the top of the copy, then walks the source
// and treats links, directories and files separately. New files and links go to the front of
// AutoPush's list, whose destructor stores it under "files" even after a failure. undoOperation()
// removes the listed entries in that order and tries to remove the parent directory of each one as
// well.
const QString scFilesKey = QStringLiteral("files");

// Stores the paths made so far as "files" on every way out of perform.
class AutoPush
{
    Q_DISABLE_COPY(AutoPush)

public:
    explicit AutoPush(RivoUpdater::UpdateOperation *operation) : m_operation(operation) { }
    ~AutoPush() { m_operation->setValue(scFilesKey, m_paths); }

    QStringList m_paths;
    RivoUpdater::UpdateOperation *const m_operation;
};

QString absolute(const QString &path)
{
    if (QDir::isAbsolutePath(path))
        return path;
    return QDir::currentPath() + QLatin1Char('/') + path;
}

// The absolute path without its last component; for a path that ends with "/" the
// directory itself.
QString directoryOf(const QString &path)
{
    const QString abs = absolute(path);
    // For "/src/data" this gives "/src", for "/src/data/" it gives "/src/data": the trailing slash
    // decides whether the directory's own name becomes part of the copied paths.
    const int slash = abs.lastIndexOf(QLatin1Char('/'));
    QString dir = QDir::cleanPath(abs.left(slash));
    // Cutting "/data" leaves nothing and "C:/data" leaves "C:", which on Windows is not the
    // drive's root, so the slash is put back.
    if (dir.isEmpty() || dir.endsWith(QLatin1Char(':')))
        dir += QLatin1Char('/');
    return dir;
}

QString join(const QString &directory, const QString &relative)
{
    if (directory.endsWith(QLatin1Char('/')))
        return directory + relative;
    return directory + QLatin1Char('/') + relative;
}

// Counts the directory itself as below. The added slash keeps "/src/database" from passing as part
// of "/src/data".
bool isBelow(const QString &path, const QString &directory)
{
    if (directory.endsWith(QLatin1Char('/')))
        return path.startsWith(directory);
    return path == directory || path.startsWith(directory + QLatin1Char('/'));
}

// Overwriting replaces files and links; a directory in the way is never moved off whole.
bool replaceEntry(RivoUpdater::UpdateOperation *operation, const QString &path)
{
    const QFileInfo info(path);
    if (!entryExists(path))
        return true;
    // isDir() follows links, so a link to a directory has to be let through explicitly.
    if (info.isDir() && !info.isSymLink())
        return false;
    return operation->deleteFileNowOrLater(path);
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

CopyDirectoryOperation::CopyDirectoryOperation(PackageManagerCore *core)
    : QObject(nullptr), RivoUpdater::UpdateOperation(core)
{
    setName(QStringLiteral("CopyDirectory"));
}

void CopyDirectoryOperation::backup() { }

bool CopyDirectoryOperation::performOperation()
{
    if (!checkArgumentCount(2, 3, tr("<source> <target> [\"forceOverwrite\"]")))
        return false;

    const QStringList args = arguments();
    const QString source = args.at(0);
    const QString target = args.at(1);
    if (args.count() == 3 && args.at(2) != QLatin1String("forceOverwrite")) {
        setError(InvalidArguments,
                 tr("Invalid argument in %1: Third argument needs to be forceOverwrite, if specified.")
                     .arg(name()));
        return false;
    }
    const bool overwrite = args.count() == 3;

    for (const QString &path : {source, target}) {
        if (!QFileInfo(path).isDir()) {
            setError(InvalidArguments,
                     tr("Invalid argument in %1: Directory \"%2\" is invalid.")
                         .arg(name(), native(directoryOf(path))));
            return false;
        }
    }

    const QString sourceDir = directoryOf(source);
    const QString targetDir = directoryOf(target);
    // Created after the argument checks, so a call refused there leaves an earlier "files" list
    // untouched.
    AutoPush autoPush(this);

    // The walk lists what is below the source only; the copy's own top comes first.
    const QString sourceRoot = QDir::cleanPath(absolute(source));
    // With source "/src/data" and target "/opt/app/" the copy's top is "/opt/app/data"; with
    // target "/opt/app" it is "/opt/data".
    const QString copyRoot = join(targetDir, QDir(sourceDir).relativeFilePath(sourceRoot));
    if (!QDir().mkpath(copyRoot)) {
        setError(OperationFailed, tr("Cannot create directory \"%1\".").arg(native(copyRoot)));
        return false;
    }

    // Links to directories are copied as links, not entered.
    QDirIterator it(sourceRoot, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        const QFileInfo info = it.fileInfo();
        const QString path = join(targetDir, QDir(sourceDir).relativeFilePath(entry));

        // Tested first because isDir() and isFile() look through a link at its target.
        if (info.isSymLink()) {
            QString linkTarget = info.symLinkTarget();
            // A link into the source tree is pointed at the copy instead: "/src/data/lib" becomes
            // "/opt/app/data/lib" for the target "/opt/app/". That path may not be copied yet,
            // which a symbolic link allows.
            if (isBelow(linkTarget, sourceDir))
                linkTarget = join(targetDir, QDir(sourceDir).relativeFilePath(linkTarget));
            // Without forceOverwrite an entry in the way makes link() or, for files, copy() fail,
            // as neither replaces an existing one.
            if (overwrite && !replaceEntry(this, path)) {
                setError(OperationFailed, tr("Failed to overwrite \"%1\".").arg(native(path)));
                return false;
            }
            QFile link(linkTarget);
            if (!link.link(path)) {
                setError(OperationFailed,
                         tr("Cannot create symbolic link \"%1\" to \"%2\": %3")
                             .arg(native(path), native(linkTarget), link.errorString()));
                return false;
            }
            autoPush.m_paths.prepend(path);
            Q_EMIT outputTextChanged(path);
        } else if (info.isDir()) {
            // mkpath() accepts a directory that exists. Directories are not listed; undo reaches
            // them as the parents of listed paths.
            if (!QDir().mkpath(path)) {
                // Code 128: what was made before this directory is to be rolled back.
                setError(OperationFailed, tr("Cannot create directory \"%1\".").arg(native(path)));
                return false;
            }
        } else if (info.isFile()) {
            if (overwrite && !replaceEntry(this, path)) {
                setError(OperationFailed, tr("Failed to overwrite \"%1\".").arg(native(path)));
                return false;
            }
            QFile file(entry);
            if (!file.copy(path)) {
                setError(OperationFailed,
                         tr("Cannot copy file \"%1\" to \"%2\": %3")
                             .arg(native(entry), native(path), file.errorString()));
                return false;
            }
            autoPush.m_paths.prepend(path);
            Q_EMIT outputTextChanged(path);
        }
        // Pipes, sockets and devices are no files to copy; reading a pipe would block.
    }
    return true;
}

bool CopyDirectoryOperation::undoOperation()
{
    const QStringList files = value(scFilesKey).toStringList();
    for (const QString &path : files) {
        // A path that has gone already counts as removed, so that a retried undo gets on.
        if (entryExists(path)) {
            QFile file(path);
            // For a link this removes the link, not what it points to.
            if (!file.remove()) {
                setError(InvalidArguments, tr("Cannot remove file \"%1\".").arg(native(path)));
                return false;
            }
        }
        // rmdir() refuses a directory with content, so the result is ignored: the parent goes with
        // its last entry.
        QDir().rmdir(QFileInfo(path).absolutePath());
        Q_EMIT outputTextChanged(path);
    }
    // Cleared on full success, so a second undo finds nothing to remove.
    setValue(scFilesKey, QStringList());
    return true;
}

bool CopyDirectoryOperation::testOperation()
{
    return true;
}

} // namespace Ovrin
