// SPDX-License-Identifier: LGPL-2.1-or-later
#include "prependfileoperation.h"

#include "fileedit.h"

#include <QDir>
#include <QFile>

namespace RivoUpdater {

namespace {
const char context[] = "RivoUpdater::PrependFileOperation";
}

PrependFileOperation::PrependFileOperation(Ovrin::PackageManagerCore *core) : UpdateOperation(core)
{
    setName(QStringLiteral("PrependFile"));
}

void PrependFileOperation::backup()
{
    const QString error = Ovrin::FileEdit::backupBeside(*this, context);
    if (!error.isNull())
        setError(OperationFailed, error);
}

bool PrependFileOperation::performOperation()
{
    if (!checkArgumentCount(2))
        return false;

    // The original must be safe before it changes.
    const QString backupError = Ovrin::FileEdit::ensureBackup(*this, context);
    if (!backupError.isNull()) {
        setError(OperationFailed, backupError);
        return false;
    }

    // A file that does not exist fails here, as the text has nothing to go before.
    const QString path = arguments().at(0);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(OperationFailed,
                 tr("Cannot open file \"%1\" for reading: %2")
                     .arg(QDir::toNativeSeparators(path), file.errorString()));
        return false;
    }
    const QByteArray old = file.readAll();
    file.close();

    // The text goes after a byte-order mark, which has to stay in front.
    const Ovrin::FileEdit::Encoding encoding = Ovrin::FileEdit::detectEncoding(old);
    const QByteArray content = encoding.byteOrderMark + Ovrin::FileEdit::encode(encoding, arguments().at(1))
        + old.mid(encoding.byteOrderMark.size());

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

bool PrependFileOperation::undoOperation()
{
    const QString error = Ovrin::FileEdit::restoreBackup(*this, context);
    if (error.isNull())
        return true;
    setError(OperationFailed, error);
    return false;
}

bool PrependFileOperation::testOperation()
{
    return true;
}

} // namespace RivoUpdater
