// SPDX-License-Identifier: LGPL-2.1-or-later
#include "createshortcutoperation.h"

#include "fileutils.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace Ovrin {

namespace {
// Links backup() to undoOperation(): the value holds the directories that were missing before the
// operation ran, deepest first. Undo removes just these, so directories that were already there
// stay.
const QString createdDirsKey = QStringLiteral("createddirs");
}

// The search is case-sensitive and stops at the first match, so "iconId=3" yields "3" and a second
// "iconId=" argument stays in the list.
QString takeArgument(const QString &prefix, QStringList *arguments)
{
    for (int i = 0; i < arguments->size(); ++i) {
        if (arguments->at(i).startsWith(prefix))
            return arguments->takeAt(i).mid(prefix.size());
    }
    return QString();
}

CreateShortcutOperation::CreateShortcutOperation(PackageManagerCore *core)
    : UpdateOperation(core), m_optionalArgumentsRead(false)
{
    setName(QStringLiteral("CreateShortcut"));
}

void CreateShortcutOperation::ensureOptionalArgumentsRead()
{
    // The options are cut out of the stored arguments below, so a second pass would find none and
    // overwrite the members with null texts.
    if (m_optionalArgumentsRead)
        return;
    m_optionalArgumentsRead = true;

    QStringList args = arguments();
    m_iconId = takeArgument(QStringLiteral("iconId="), &args);
    m_iconPath = takeArgument(QStringLiteral("iconPath="), &args);
    m_workingDirectory = takeArgument(QStringLiteral("workingDirectory="), &args);
    m_description = takeArgument(QStringLiteral("description="), &args);
    // From here on positions count without the options: 0 is the target, 1 the link location, 2
    // the target's arguments.
    setArguments(args);
}

void CreateShortcutOperation::backup()
{
    ensureOptionalArgumentsRead();
    if (arguments().size() < 2)
        return;

    QStringList createdDirs;
    QString directory = QFileInfo(arguments().at(1)).absolutePath();
    // Walks up until a directory exists. For "/a/b/c/x" with only "/a" present, it records
    // "/a/b/c" and then "/a/b". This has to happen before performOperation() creates them, since
    // afterwards nothing would be missing.
    while (!QFileInfo::exists(directory) && directory != QDir::rootPath()) {
        createdDirs.append(directory);
        const int slash = directory.lastIndexOf(QLatin1Char('/'));
        // A slash at index 0, as in "/a", would leave an empty text, so the root is used and ends
        // the loop.
        directory = slash > 0 ? directory.left(slash) : QDir::rootPath();
    }
    setValue(createdDirsKey, createdDirs);
}

bool CreateShortcutOperation::performOperation()
{
    ensureOptionalArgumentsRead();
    if (!checkArgumentCount(2, 3,
                            tr("<target> <link location> [target arguments] [\"workingDirectory=...\"] "
                               "[\"iconPath=...\"] [\"iconId=...\"] [\"description=...\"]"))) {
        return false;
    }

    const QString linkLocation = arguments().at(1);
    const QString directory = QFileInfo(linkLocation).absolutePath().trimmed();
    if (!QFileInfo::exists(directory)) {
        // mkpath() reports only success or failure. Clearing errno keeps an older error out of the
        // message, and the copy below is taken before other calls can change it.
        errno = 0;
        if (!QDir().mkpath(directory)) {
            const int error = errno;
            setError(
                OperationFailed,
                tr("Cannot create directory \"%1\": %2")
                    .arg(QDir::toNativeSeparators(directory), QString::fromLocal8Bit(std::strerror(error))));
            return false;
        }
    }

    const QFileInfo existing(linkLocation);
    if (existing.isDir() && !existing.isSymLink()) {
        // Moving a directory out of the way would lose everything in it.
        setError(OperationFailed,
                 tr("Failed to overwrite \"%1\": %2")
                     .arg(QDir::toNativeSeparators(linkLocation), tr("It is a directory.")));
        return false;
    }
    // exists() follows links and is false for a dangling one, so isSymLink() is needed to catch
    // that case too.
    if (existing.exists() || existing.isSymLink()) {
        QString reason;
        if (!deleteFileNowOrLater(linkLocation, &reason)) {
            setError(
                OperationFailed,
                tr("Failed to overwrite \"%1\": %2").arg(QDir::toNativeSeparators(linkLocation), reason));
            return false;
        }
    }
    return true;
}

bool CreateShortcutOperation::undoOperation()
{
    ensureOptionalArgumentsRead();
    if (arguments().size() < 2)
        return true;

    const QString linkLocation = arguments().at(1);
    const QFileInfo existing(linkLocation);
    // A real directory at the link location is left alone, and a failed deletion is only logged,
    // so the directories below still get their turn.
    if (!(existing.isDir() && !existing.isSymLink()) && !deleteFileNowOrLater(linkLocation))
        qDebug() << "Cannot delete:" << linkLocation;

    const QStringList createdDirs = value(createdDirsKey).toStringList();
    for (const QString &directory : createdDirs) {
        removeSystemGeneratedFiles(directory);
        // rmdir() removes only empty directories. Once one stays, its parents cannot be empty
        // either, so the loop ends.
        if (!QDir().rmdir(directory))
            break;
    }
    return true;
}

bool CreateShortcutOperation::testOperation()
{
    return true;
}

} // namespace Ovrin
