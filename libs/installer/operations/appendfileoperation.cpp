// SPDX-License-Identifier: LGPL-2.1-or-later
#include "appendfileoperation.h"

#include "fileedit.h"

#include <QDir>
#include <QFile>

namespace RivoUpdater {

namespace {
const char context[] = "RivoUpdater::AppendFileOperation";
}

AppendFileOperation::AppendFileOperation(Ovrin::PackageManagerCore *core) : UpdateOperation(core)
{
    setName(QStringLiteral("AppendFile"));
}

void AppendFileOperation::backup()
{
    const QString error = Ovrin::FileEdit::backupBeside(*this, context);
    if (!error.isNull())
        setError(OperationFailed, error);
}

bool AppendFileOperation::performOperation()
{
    if (!checkArgumentCount(2))
        return false;

    // The original must be safe before it changes.
    const QString backupError = Ovrin::FileEdit::ensureBackup(*this, context);
    if (!backupError.isNull()) {
        setError(OperationFailed, backupError);
        return false;
    }

    const QString path = arguments().at(0);
    QByteArray content;
    if (QFile::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            setError(OperationFailed,
                     tr("Cannot open file \"%1\" for reading: %2")
                         .arg(QDir::toNativeSeparators(path), file.errorString()));
            return false;
        }
        content = file.readAll();
    }

    const Ovrin::FileEdit::Encoding encoding = Ovrin::FileEdit::detectEncoding(content);
    content += Ovrin::FileEdit::encode(encoding, arguments().at(1));

    QString reason;
    switch (Ovrin::FileEdit::writeFile(path, content, &reason)) {
    case Ovrin::FileEdit::WriteResult::Written:
        return true;
    case Ovrin::FileEdit::WriteResult::CannotOpen:
        setError(OperationFailed,
                 tr("Cannot open file \"%1\" for writing: %2").arg(QDir::toNativeSeparators(path), reason));
        return false;
    case Ovrin::FileEdit::WriteResult::CannotWrite:
        break;
    }
    setError(OperationFailed,
             tr("Cannot write to file \"%1\": %2").arg(QDir::toNativeSeparators(path), reason));
    return false;
}

bool AppendFileOperation::undoOperation()
{
    const QString error = Ovrin::FileEdit::restoreBackup(*this, context);
    if (error.isNull())
        return true;
    setError(OperationFailed, error);
    return false;
}

bool AppendFileOperation::testOperation()
{
    return true;
}

} // namespace RivoUpdater
