// SPDX-License-Identifier: LGPL-2.1-or-later
#include "appendfileoperation.h"

#include "fileedit.h"

#include <QFile>

namespace RivoUpdater {

namespace {
// Appends encoded text to a file by reading it whole, extending the bytes in memory and writing
// everything back. The work goes through the FileEdit helpers, which report a failure as a
// non-null string that becomes the operation's error. performOperation() makes sure of a backup
// before it touches the file, and undoOperation() depends on that backup.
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
        const QString readError = Ovrin::FileEdit::readFile(path, &content, context);
        // Going on with empty content after a failed read would replace the file by the new text
        // alone.
        if (!readError.isNull()) {
            setError(OperationFailed, readError);
            return false;
        }
    }

    // For a file that does not exist yet, content is empty here and the result consists of the
    // encoded text alone.
    const Ovrin::FileEdit::Encoding encoding = Ovrin::FileEdit::detectEncoding(content);
    content += Ovrin::FileEdit::encode(encoding, arguments().at(1));

    const QString writeError = Ovrin::FileEdit::writeFile(path, content, context);
    if (writeError.isNull())
        return true;
    setError(OperationFailed, writeError);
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
