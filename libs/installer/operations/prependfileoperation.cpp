// SPDX-License-Identifier: LGPL-2.1-or-later
#include "prependfileoperation.h"

#include "fileedit.h"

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
    QByteArray old;
    const QString readError = Ovrin::FileEdit::readFile(path, &old, context);
    if (!readError.isNull()) {
        setError(OperationFailed, readError);
        return false;
    }

    // The text goes after a byte-order mark, which has to stay in front.
    const Ovrin::FileEdit::Encoding encoding = Ovrin::FileEdit::detectEncoding(old);
    const QByteArray content = encoding.byteOrderMark + Ovrin::FileEdit::encode(encoding, arguments().at(1))
        + old.mid(encoding.byteOrderMark.size());

    const QString writeError = Ovrin::FileEdit::writeFile(path, content, context);
    if (writeError.isNull())
        return true;
    setError(OperationFailed, writeError);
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
