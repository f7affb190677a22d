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
    if (!checkArgumentCount(2))
        return false;

    const QString source = arguments().at(0);
    const QString destination = arguments().at(1);

    const StepResult copied = copyOverDestination(this, scBackupKey, source, destination, context);
    if (copied.error != NoError) {
        setError(copied.error, copied.errorString);
        return false;
    }

    QString error;
    if (!deleteFileNowOrLater(source, &error)) {
        // The source stays, so take the copy back and return the old destination: an undo
        // could not, as it refuses to copy over a source that is still there.
        QFile::remove(destination);
        restoreDestination(*this, scBackupKey, destination);
        setError(OperationFailed, tr("Cannot remove file \"%1\": %2").arg(native(source), error));
        return false;
    }
    return true;
}

bool MoveOperation::undoOperation()
{
    const QStringList args = arguments();
    const QString source = args.value(0);
    const QString destination = args.isEmpty() ? QString() : args.last();

    QFile file(destination);
    if (!file.copy(source)) {
        setError(OperationFailed,
                 tr("Cannot copy file \"%1\" to \"%2\": %3")
                     .arg(native(destination), native(source), file.errorString()));
        return false;
    }
    if (!deleteFileNowOrLater(destination)) {
        setError(OperationFailed, tr("Cannot remove file \"%1\".").arg(native(destination)));
        return false;
    }

    QString error;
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
