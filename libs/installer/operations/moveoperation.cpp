// SPDX-License-Identifier: LGPL-2.1-or-later
#include "moveoperation.h"

#include "operationutils_p.h"

#include <QDir>
#include <QFile>

namespace RivoUpdater {

namespace {

const QString scBackupKey = QStringLiteral("backupOfExistingDestination");
const char context[] = "MoveOperation";

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

MoveOperation::MoveOperation(Ovrin::PackageManagerCore *core) : UpdateOperation(core)
{
    setName(QStringLiteral("Move"));
}

MoveOperation::~MoveOperation()
{
    deleteFileNowOrLater(value(scBackupKey).toString());
}

void MoveOperation::backup()
{
    if (arguments().count() != 2)
        return;

    const QString destination = arguments().last();
    if (!backupDestination(this, scBackupKey, arguments().at(0), destination))
        setError(OperationFailed, tr("Cannot backup file \"%1\".").arg(native(destination)));
}

bool MoveOperation::performOperation()
{
    m_performFailed = true;
    if (!checkArgumentCount(2))
        return false;

    const QString source = arguments().at(0);
    const QString destination = arguments().at(1);

    // A link moves as a link.
    const StepResult copied
        = copyOverDestination(this, scBackupKey, source, destination, context, LinkCopy::Link);
    if (copied.error != NoError) {
        setError(copied.error, copied.errorString);
        return false;
    }

    QString error;
    if (!deleteFileNowOrLater(source, &error)) {
        // The source stays, so take the copy back and return the old destination: an undo
        // could not, as it refuses to copy over a source that is still there.
        QFile::remove(destination);
        if (restoreDestination(*this, scBackupKey, destination))
            clearValue(scBackupKey);
        setError(OperationFailed, tr("Cannot remove file \"%1\": %2").arg(native(source), error));
        return false;
    }
    m_performFailed = false;
    return true;
}

bool MoveOperation::undoOperation()
{
    const QStringList args = arguments();
    const QString source = args.value(0);
    const QString destination = args.isEmpty() ? QString() : args.last();

    QString error;
    // After a failed perform the source is still in place and only an old destination may
    // wait in its backup.
    if (!m_performFailed) {
        if (!copyEntry(destination, source, &error)) {
            setError(OperationFailed,
                     tr("Cannot copy file \"%1\" to \"%2\": %3").arg(native(destination), native(source), error));
            return false;
        }
        if (!deleteFileNowOrLater(destination)) {
            setError(OperationFailed, tr("Cannot remove file \"%1\".").arg(native(destination)));
            return false;
        }
    }

    if (restoreDestination(*this, scBackupKey, destination, &error))
        return true;
    setError(OperationFailed,
             tr("Cannot restore backup file for \"%1\": %2").arg(native(destination), error));
    return false;
}

bool MoveOperation::testOperation()
{
    return true;
}

QDomDocument MoveOperation::toXml() const
{
    return xmlWithoutValue(*this, scBackupKey);
}

} // namespace RivoUpdater
