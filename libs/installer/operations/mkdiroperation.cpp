// SPDX-License-Identifier: LGPL-2.1-or-later
#include "mkdiroperation.h"

#include "fileutils.h"
#include "operationutils_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace RivoUpdater {

namespace {

QString systemErrorText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Removes the directories below path and path itself; files and links go only with force.
// True when path itself was removed; errorText receives the reason of a failed removal.
bool removeDirectory(const QString &path, QString *errorText, bool force)
{
    const QFileInfoList entries = QDir(path).entryInfoList(
        QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        if (entry.isDir() && !entry.isSymLink()) {
            // Whatever stays below shows up as the failure to remove this directory.
            removeDirectory(entry.filePath(), errorText, force);
        } else if (force) {
            if (!unlinkEntry(entry.filePath()))
                return false;
        }
    }

    Ovrin::removeSystemGeneratedFiles(path);

    errno = 0;
    const bool removed = removeEmptyDirectory(path);
    if (errno != 0)
        *errorText = systemErrorText();
    return removed;
}

// Whether directory is other or one of the directories above it, links resolved.
bool isSameOrAbove(const QString &directory, const QString &other)
{
    const QString canonical = QFileInfo(directory).canonicalFilePath();
    const QString otherCanonical = QFileInfo(other).canonicalFilePath();
    if (canonical.isEmpty() || otherCanonical.isEmpty())
        return false;
    return otherCanonical == canonical || otherCanonical.startsWith(canonical + QLatin1Char('/'));
}

} // namespace

MkdirOperation::MkdirOperation(Ovrin::PackageManagerCore *core) : UpdateOperation(core)
{
    setName(QStringLiteral("Mkdir"));
}

void MkdirOperation::backup()
{
    if (arguments().isEmpty())
        return;

    QString path = arguments().first();
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QString created;
    for (int k = 1;; ++k) {
        const QString section = path.section(QLatin1Char('/'), 0, k);
        if (!QDir(section).exists()) {
            created = section;
            break;
        }
        if (section == path) {
            created = QDir::rootPath();
            break;
        }
    }
    setValue(QStringLiteral("createddir"), QFileInfo(created).absoluteFilePath());
}

bool MkdirOperation::performOperation()
{
    if (!checkArgumentCount(1))
        return false;

    const QString path = arguments().first();
    if (!QDir::root().mkpath(path)) {
        setError(OperationFailed,
                 tr("Cannot create directory \"%1\": %2")
                     .arg(QDir::toNativeSeparators(path), tr("Unknown error.")));
        return false;
    }
    return true;
}

bool MkdirOperation::undoOperation()
{
    const QString argument = arguments().value(0);
    QString path = value(QStringLiteral("createddir")).toString();
    if (path.isEmpty())
        path = argument;
    const bool force = value(QStringLiteral("forceremoval")).toBool();
    if (hasValue(QStringLiteral("uninstall-only")) && value(QStringLiteral("uninstall-only")).toBool())
        path = argument;

    if (path.isEmpty() || !QDir(path).exists())
        return true;
    if (QFileInfo(path).canonicalFilePath() == QDir::rootPath())
        return true;

    // Whatever the stored values say, a forced removal never wipes the home directory, nor a
    // directory that holds it.
    if (force && isSameOrAbove(path, QDir::homePath())) {
        setError(OperationFailed,
                 tr("Cannot remove directory \"%1\": %2")
                     .arg(QDir::toNativeSeparators(path),
                          tr("Refusing to remove the home directory with all its contents.")));
        return false;
    }

    // A link that stands where the directory was is removed as a link: nothing is removed
    // through it.
    const QString cleanPath = QDir::cleanPath(path);
    if (QFileInfo(cleanPath).isSymLink()) {
        errno = ENOTDIR;
        if (force && unlinkEntry(cleanPath))
            return true;
        setError(
            OperationFailed,
            tr("Cannot remove directory \"%1\": %2").arg(QDir::toNativeSeparators(path), systemErrorText()));
        return false;
    }

    QString errorText;
    if (!removeDirectory(path, &errorText, force)) {
        if (errorText.isEmpty())
            errorText = systemErrorText();
        setError(OperationFailed,
                 tr("Cannot remove directory \"%1\": %2").arg(QDir::toNativeSeparators(path), errorText));
        return false;
    }
    return true;
}

bool MkdirOperation::testOperation()
{
    return true;
}

} // namespace RivoUpdater
