// SPDX-License-Identifier: LGPL-2.1-or-later
#include "copyoperation.h"

#include "operationutils_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

namespace RivoUpdater {

namespace {

// Copies one file to a destination and can put back what stood there. backup() sets the old
// destination aside under scBackupKey, performOperation() copies over it, and undoOperation()
// deletes the copy and restores the backup. m_performFailed links the last two: undo deletes the
// destination only when perform did not fail.
const QString scBackupKey = QStringLiteral("backupOfExistingDestination");
const char context[] = "CopyOperation";

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

QString backupFileName(const QString &path)
{
    QTemporaryFile file(path);
    if (!file.open())
        return QString();
    const QString name = file.fileName();
    file.close();
    // The file served to find an unused name; it goes again so that the caller can create or
    // rename to that path.
    file.remove();
    return name;
}

CopyOperation::CopyOperation(Ovrin::PackageManagerCore *core) : UpdateOperation(core)
{
    setName(QStringLiteral("Copy"));
}

CopyOperation::~CopyOperation()
{
    deleteFileNowOrLater(value(scBackupKey).toString());
}

QString CopyOperation::sourcePath() const
{
    return arguments().value(0);
}

QString CopyOperation::destinationPath() const
{
    const QStringList args = arguments();
    if (args.isEmpty())
        return QString();
    const QString destination = args.last();
    // Looked up on disk at each call: "/opt" with source "/tmp/a.txt" gives "/opt/a.txt" if "/opt"
    // is a directory, and "/opt" otherwise.
    if (QFileInfo(destination).isDir())
        return QDir(destination).filePath(QFileInfo(sourcePath()).fileName());
    return destination;
}

void CopyOperation::backup()
{
    // Perform refuses other counts; nothing is moved away for it.
    if (arguments().count() != 2)
        return;

    const QString destination = destinationPath();
    if (!backupDestination(this, scBackupKey, sourcePath(), destination))
        setError(OperationFailed, tr("Cannot backup file \"%1\".").arg(native(destination)));
}

bool CopyOperation::performOperation()
{
    // Set before the first check so that every early return counts as failed; the result of the
    // copy below decides the final value.
    m_performFailed = true;
    if (!checkArgumentCount(2))
        return false;

    const QString source = sourcePath();
    const QString destination = destinationPath();
    if (!QFile::exists(source)) {
        setError(OperationFailed, tr("Cannot copy a non-existent file: %1").arg(native(source)));
        return false;
    }

    const StepResult copied = copyOverDestination(this, scBackupKey, source, destination, context);
    m_performFailed = copied.error != NoError;
    if (!m_performFailed)
        return true;
    setError(copied.error, copied.errorString);
    return false;
}

bool CopyOperation::undoOperation()
{
    QString destination = destinationPath();
    if (QFileInfo(destination).isDir())
        destination += QDir::separator() + QFileInfo(sourcePath()).fileName();

    if (!m_performFailed && QFile::exists(destination)) {
        QFile file(destination);
        if (!file.remove()) {
            setError(OperationFailed,
                     tr("Cannot delete file \"%1\": %2").arg(native(destination), file.errorString()));
            return false;
        }
    }

    QString error;
    // Tried after a failed perform too, since backup() may already have moved the old file away.
    if (restoreDestination(*this, scBackupKey, destination, &error))
        return true;
    setError(OperationFailed,
             tr("Cannot restore backup file into \"%1\": %2").arg(native(destination), error));
    return false;
}

bool CopyOperation::testOperation()
{
    return true;
}

// The destructor deletes the backup, so a stored name would point at a file that is gone when the
// operation is loaded again.
QDomDocument CopyOperation::toXml() const
{
    return xmlWithoutValue(*this, scBackupKey);
}

} // namespace RivoUpdater
