// SPDX-License-Identifier: LGPL-2.1-or-later
#include "replaceoperation.h"

#include "fileedit.h"

namespace Ovrin {

namespace {
// Edits a text file in place: performOperation reads the whole file, detects its encoding,
// replaces the search text in the raw bytes and writes the result back to the same path. The
// backup step keeps no copy, so undo restores nothing and just reports success. Error texts from
// FileEdit are passed on as OperationFailed.
const char context[] = "Ovrin::ReplaceOperation";
}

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
    if (args.at(1).isEmpty()) {
        setError(InvalidArguments, tr("Invalid Argument: search text must not be empty."));
        return false;
    }

    QByteArray old;
    const QString readError = FileEdit::readFile(path, &old, context);
    // A null string means success here; an empty one that is not null would count as an error.
    if (!readError.isNull()) {
        setError(OperationFailed, readError);
        return false;
    }

    // Working on the encoded bytes leaves everything between the matches as it was, also
    // bytes that are not valid in the file's encoding.
    const FileEdit::Encoding encoding = FileEdit::detectEncoding(old);
    // The byte order mark is cut off before the search and put back in front, so no match can
    // touch it.
    const QByteArray content = encoding.byteOrderMark
        + FileEdit::replaceAll(old.mid(encoding.byteOrderMark.size()), FileEdit::encode(encoding, args.at(1)),
                               FileEdit::encode(encoding, args.at(2)), encoding.unitSize);

    const QString writeError = FileEdit::writeFile(path, content, context);
    if (writeError.isNull())
        return true;
    setError(OperationFailed, writeError);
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
