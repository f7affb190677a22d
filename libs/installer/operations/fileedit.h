// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_FILEEDIT_H
#define OVRIN_FILEEDIT_H

#include <QByteArray>
#include <QString>

class QTextCodec;

namespace RivoUpdater {
class UpdateOperation;
}

namespace Ovrin {
namespace FileEdit {

// How a text file is encoded: the byte-order mark it starts with (kept as it is) and the codec
// for the bytes after it. Files without a mark are in the locale's encoding.
struct Encoding
{
    QByteArray byteOrderMark;
    QTextCodec *codec = nullptr;
    int unitSize = 1;
};

Encoding detectEncoding(const QByteArray &content);
// Both work without a byte-order mark.
QByteArray encode(const Encoding &encoding, const QString &text);
QString decode(const Encoding &encoding, const QByteArray &data);

// Replaces every occurrence of before that starts on a code-unit boundary, left to right,
// without rescanning inserted bytes. An empty before changes nothing.
QByteArray replaceAll(const QByteArray &data, const QByteArray &before, const QByteArray &after,
                      int unitSize);

// The texts of these two are translated in the given context; each returns a null text on
// success.
// Reads the whole file into content.
QString readFile(const QString &path, QByteArray *content, const char *context);
// Replaces the file's content through a save file, so the old content stays whole until the
// new one is complete; a link is followed. An existing file keeps its permissions and, where
// the system allows it, its owner.
QString writeFile(const QString &path, const QByteArray &content, const char *context);

// Edits that keep a copy of the original file beside it under the value "backupOfFile". When
// no file exists, "createdFile" records that undo may remove what the edit creates. Each
// returns a null text on success, else the failure text translated in the given context.
QString backupBeside(RivoUpdater::UpdateOperation &operation, const char *context);
// Runs backupBeside unless a backup (or the absence of the file) is already recorded.
QString ensureBackup(RivoUpdater::UpdateOperation &operation, const char *context);
QString restoreBackup(RivoUpdater::UpdateOperation &operation, const char *context);

} // namespace FileEdit
} // namespace Ovrin

#endif // OVRIN_FILEEDIT_H
