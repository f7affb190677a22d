// SPDX-License-Identifier: LGPL-2.1-or-later
#include "linereplaceoperation.h"

#include "fileedit.h"

namespace Ovrin {

namespace {
// Rewrites a text file line by line: performOperation reads it whole, finds its encoding, walks
// the encoded bytes from line feed to line feed and hands the rebuilt content to one write. Text
// is decoded only to match a line. Nothing is saved beforehand, so undo reports success and leaves
// the file alone.
const char context[] = "Ovrin::LineReplaceOperation";
}

LineReplaceOperation::LineReplaceOperation(PackageManagerCore *core) : UpdateOperation(core)
{
    setName(QStringLiteral("LineReplace"));
}

void LineReplaceOperation::backup() { }

bool LineReplaceOperation::performOperation()
{
    if (!checkArgumentCount(3))
        return false;

    const QStringList args = arguments();
    const QString path = args.at(0);

    QByteArray old;
    const QString readError = FileEdit::readFile(path, &old, context);
    if (!readError.isNull()) {
        setError(OperationFailed, readError);
        return false;
    }

    const FileEdit::Encoding encoding = FileEdit::detectEncoding(old);
    const QByteArray lineFeed = FileEdit::encode(encoding, QStringLiteral("\n"));
    const QByteArray carriageReturn = FileEdit::encode(encoding, QStringLiteral("\r"));
    const QByteArray replacement = FileEdit::encode(encoding, args.at(2)) + lineFeed;
    const int unit = encoding.unitSize;

    // Lines that stay are copied as bytes, so only their terminator changes.
    const QByteArray body = old.mid(encoding.byteOrderMark.size());
    QByteArray content = encoding.byteOrderMark;
    int start = 0;
    while (start < body.size()) {
        int end = start;
        // In a multi-byte encoding the line feed's bytes can also straddle two characters, so a
        // hit counts only at a multiple of the unit size: with units of 2, one at offset 3 is
        // skipped and the search resumes at 4.
        while ((end = body.indexOf(lineFeed, end)) >= 0 && end % unit != 0)
            ++end;
        // Without a final line feed the rest of the body is the last line, and it gains one.
        const int next = end < 0 ? body.size() : end + lineFeed.size();
        QByteArray line = body.mid(start, (end < 0 ? body.size() : end) - start);
        if (line.endsWith(carriageReturn))
            line.chop(carriageReturn.size());

        if (FileEdit::decode(encoding, line).trimmed().startsWith(args.at(1)))
            content += replacement;
        else
            content += line + lineFeed;
        start = next;
    }

    const QString writeError = FileEdit::writeFile(path, content, context);
    if (writeError.isNull())
        return true;
    setError(OperationFailed, writeError);
    return false;
}

bool LineReplaceOperation::undoOperation()
{
    return true;
}

bool LineReplaceOperation::testOperation()
{
    return true;
}

} // namespace Ovrin
