// SPDX-License-Identifier: LGPL-2.1-or-later
#include "rmdiroperation.h"

#include "operationutils_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace RivoUpdater {

namespace {

// Removes one directory and keeps under this key whether that worked, so that undo recreates only
// a directory that perform really took away. The flag is false from construction on, which makes
// undo without a successful perform do nothing. As one of the operation's values it passes through
// toXml and fromXml, so undo also works on an operation read back later.
const QString scRemovedKey = QStringLiteral("removed");

QString systemErrorText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

RmdirOperation::RmdirOperation(Ovrin::PackageManagerCore *core) : UpdateOperation(core)
{
    setName(QStringLiteral("Rmdir"));
    setValue(scRemovedKey, false);
}

void RmdirOperation::backup() { }

bool RmdirOperation::performOperation()
{
    if (!checkArgumentCount(1))
        return false;

    const QString path = arguments().first();
    if (!QFileInfo(path).isDir()) {
        setError(OperationFailed,
                 tr("Cannot remove directory \"%1\": %2")
                     .arg(QDir::toNativeSeparators(path), tr("The directory does not exist.")));
        return false;
    }

    errno = 0;
    const bool removed = removeEmptyDirectory(path);
    // Stored before the failure branch, so a failed retry also overwrites the result of an earlier
    // run.
    setValue(scRemovedKey, removed);
    if (!removed) {
        setError(
            OperationFailed,
            tr("Cannot remove directory \"%1\": %2").arg(QDir::toNativeSeparators(path), systemErrorText()));
        return false;
    }
    return true;
}

bool RmdirOperation::undoOperation()
{
    if (!value(scRemovedKey).toBool() || arguments().isEmpty())
        return true;

    const QString path = arguments().first();
    errno = 0;
    // One directory only: a parent that has gone is not brought back.
    if (!makeDirectory(path)) {
        // Cleaning the path drops a trailing slash: "/opt/app/" gives the name "app", where
        // fileName() alone would be empty.
        setError(OperationFailed,
                 tr("Cannot recreate directory \"%1\": %2")
                     .arg(QFileInfo(QDir::cleanPath(path)).fileName(), systemErrorText()));
        return false;
    }
    return true;
}

bool RmdirOperation::testOperation()
{
    return true;
}

} // namespace RivoUpdater
