// SPDX-License-Identifier: LGPL-2.1-or-later
#include "replaceoperation.h"

#include "fileedit.h"

#include <QDir>
#include <QFile>

namespace Ovrin {

ReplaceOperation::ReplaceOperation(PackageManagerCore *core) : UpdateOperation(core)
{
    setName(QStringLiteral("Replace"));
}

void ReplaceOperation::backup() { }

bool ReplaceOperation::performOperation()
{
    if (!checkArgumentCount(3))
        return false;

    const QStringList args = arguments();
    const QString path = args.at(0);
    const QString native = QDir::toNativeSeparators(path);
    if (args.at(1).isEmpty()) {
        setError(InvalidArguments, tr("Invalid Argument: search text must not be empty."));
        return false;
    }

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(OperationFailed,
                 tr("Cannot open file \"%1\" for reading: %2").arg(native, file.errorString()));
        return false;
    }
    const QByteArray old = file.readAll();
    file.close();

    // Working on the encoded bytes leaves everything between the matches as it was, also
    // bytes that are not valid in the file's encoding.
    const FileEdit::Encoding encoding = FileEdit::detectEncoding(old);
    const QByteArray content = encoding.byteOrderMark
        + FileEdit::replaceAll(old.mid(encoding.byteOrderMark.size()), FileEdit::encode(encoding, args.at(1)),
                               FileEdit::encode(encoding, args.at(2)), encoding.unitSize);

    QString reason;
    switch (FileEdit::writeFile(path, content, &reason)) {
    case FileEdit::WriteResult::Written:
        return true;
    case FileEdit::WriteResult::CannotOpen:
        setError(OperationFailed, tr("Cannot open file \"%1\" for writing: %2").arg(native, reason));
        return false;
    case FileEdit::WriteResult::CannotWrite:
        break;
    }
    setError(OperationFailed, tr("Cannot write to file \"%1\": %2").arg(native, reason));
    return false;
}

bool ReplaceOperation::undoOperation()
{
    return true;
}

bool ReplaceOperation::testOperation()
{
    return true;
}

} // namespace Ovrin
