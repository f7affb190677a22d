// SPDX-License-Identifier: LGPL-2.1-or-later
#include "fileedit.h"

#include "copyoperation.h"
#include "updateoperation.h"
#include "savefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

#include <sys/stat.h>
#include <unistd.h>

namespace Ovrin {
namespace FileEdit {

namespace {

// Reads, recodes, edits and replaces whole files, and keeps a copy of the original for undo. An
// edit decodes or encodes text with the result of detectEncoding, while backupBeside, ensureBackup
// and restoreBackup share two values stored in the operation: the path of the copy, or the record
// that no file existed. The backup has to be taken before the file is written, since restoreBackup
// relies on these values alone. Failures come back as translated texts, and a null text means
// success.
const QString backupKey = QStringLiteral("backupOfFile");
const QString createdKey = QStringLiteral("createdFile");

bool ownerOf(const QString &path, struct stat *info)
{
    return ::stat(QFile::encodeName(path).constData(), info) == 0;
}

// Gives a newly made file the owner and group of the one it stands for. This is best effort: a
// failure is not reported, and chown is skipped when both ids already match.
void keepOwner(const QString &path, const struct stat &before)
{
    struct stat now;
    if (!ownerOf(path, &now) || (now.st_uid == before.st_uid && now.st_gid == before.st_gid))
        return;
    // Only a privileged process may give a file away; others keep what they created.
    if (::chown(QFile::encodeName(path).constData(), before.st_uid, before.st_gid) != 0)
        return;
}

// The file an edit changes: the target of a link, so that undo restores the target and keeps
// the link.
QString editedPath(const QString &path)
{
    const QFileInfo info(path);
    return info.isSymLink() ? info.symLinkTarget() : path;
}

QString translate(const char *context, const char *text)
{
    return QCoreApplication::translate(context, text);
}

} // namespace

// The first mark that matches decides. Content without one, empty content included, gets the
// locale's codec, an empty mark and a unit size of 1.
Encoding detectEncoding(const QByteArray &content)
{
    struct Mark
    {
        const char *bytes;
        // The length is stored because some marks contain zero bytes: measured as a C string, the
        // four bytes of the UTF-32LE mark would count as two.
        int size;
        const char *codec;
        int unitSize;
    };
    // The longer UTF-32 marks start like the UTF-16 ones and are tested first.
    static const Mark marks[] = {
        {"\xFF\xFE\x00\x00", 4, "UTF-32LE", 4}, {"\x00\x00\xFE\xFF", 4, "UTF-32BE", 4},
        {"\xEF\xBB\xBF", 3, "UTF-8", 1},        {"\xFF\xFE", 2, "UTF-16LE", 2},
        {"\xFE\xFF", 2, "UTF-16BE", 2},
    };

    Encoding encoding;
    for (const Mark &mark : marks) {
        const QByteArray bytes(mark.bytes, mark.size);
        if (content.startsWith(bytes)) {
            encoding.byteOrderMark = bytes;
            encoding.codec = QTextCodec::codecForName(mark.codec);
            encoding.unitSize = mark.unitSize;
            return encoding;
        }
    }
    encoding.codec = QTextCodec::codecForLocale();
    return encoding;
}

QByteArray encode(const Encoding &encoding, const QString &text)
{
    // IgnoreHeader keeps the codec from writing a mark of its own. "A" in UTF-16LE becomes 41 00,
    // without FF FE in front, so the result can be put into the middle of a file.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    return encoding.codec->fromUnicode(text.constData(), text.size(), &state);
}

QString decode(const Encoding &encoding, const QByteArray &data)
{
    // A mark within the data is not interpreted here; the codec chosen by detectEncoding fixes the
    // byte order.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    return encoding.codec->toUnicode(data.constData(), data.size(), &state);
}

QByteArray replaceAll(const QByteArray &data, const QByteArray &before, const QByteArray &after, int unitSize)
{
    if (before.isEmpty())
        return data;

    QByteArray result;
    int copied = 0;
    int pos = 0;
    // copied marks the end of the input already taken over, pos the place to search from.
    // Replacing "aa" by "aaa" in "aaaa" matches at 0 and 2 and gives six letters; the inserted
    // ones are never searched.
    while ((pos = data.indexOf(before, pos)) >= 0) {
        // A match across two code units is no character match. In the UTF-16 bytes 41 42 43 44 the
        // pair 42 43 is found at 1, and 1 % 2 is not 0, so the search goes on at 2 and the data
        // stays unchanged. Offsets count from the start of data, which must therefore lie on a
        // unit boundary.
        if (pos % unitSize != 0) {
            ++pos;
            continue;
        }
        result += data.mid(copied, pos - copied);
        result += after;
        pos += before.size();
        copied = pos;
    }
    result += data.mid(copied);
    return result;
}

// When the file cannot be opened, content keeps what it held before.
QString readFile(const QString &path, QByteArray *content, const char *context)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return translate(context, "Cannot open file \"%1\" for reading: %2")
            .arg(QDir::toNativeSeparators(path), file.errorString());
    }
    *content = file.readAll();
    return QString();
}

QString writeFile(const QString &path, const QByteArray &content, const char *context)
{
    const auto cannotOpen = [&](const QString &reason) {
        return translate(context, "Cannot open file \"%1\" for writing: %2")
            .arg(QDir::toNativeSeparators(path), reason);
    };
    const auto cannotWrite = [&](const QString &reason) {
        return translate(context, "Cannot write to file \"%1\": %2")
            .arg(QDir::toNativeSeparators(path), reason);
    };

    // Owner and group are read before the commit, because afterwards the path leads to the new
    // file.
    struct stat before;
    const bool existed = ownerOf(path, &before);
    if (existed) {
        // The save file replaces the file by a rename, which a read-only file would not stop.
        QFile probe(path);
        // Append matters here: WriteOnly alone would truncate the file, and the old content would
        // be lost before the new one is written.
        if (!probe.open(QIODevice::WriteOnly | QIODevice::Append))
            return cannotOpen(probe.errorString());
    }

    SaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return cannotOpen(file.errorString());
    if (file.write(content) != content.size()) {
        // The reason is fetched before the cancelling, which could replace it with another error
        // text.
        const QString reason = file.errorString();
        file.cancelWriting();
        return cannotWrite(reason);
    }
    if (!file.commit())
        return cannotWrite(file.errorString());
    // Comes after the commit, when the new file has taken the path. A file that did not exist
    // before keeps the owner it was created with.
    if (existed)
        keepOwner(path, before);
    return QString();
}

// Leaves exactly one record on success: the path of the copy or the created mark. After a failed
// copy neither is set, which restoreBackup reads as "leave the file alone". Without arguments
// nothing is done and no failure is reported.
QString backupBeside(RivoUpdater::UpdateOperation &operation, const char *context)
{
    const QStringList arguments = operation.arguments();
    if (arguments.isEmpty())
        return QString();

    const QString file = arguments.first();
    operation.clearValue(createdKey);
    if (!QFileInfo::exists(file)) {
        operation.clearValue(backupKey);
        operation.setValue(createdKey, true);
        return QString();
    }

    const QString backup = RivoUpdater::backupFileName(file);
    operation.setValue(backupKey, backup);
    QFile source(file);
    if (backup.isEmpty() || !source.copy(backup)) {
        operation.clearValue(backupKey);
        // An empty backup name means that no copy was tried, so the source file has no error text
        // to offer.
        const QString reason
            = backup.isEmpty() ? translate(context, "Cannot create a file beside it.") : source.errorString();
        return translate(context, "Cannot backup file \"%1\": %2")
            .arg(QDir::toNativeSeparators(file), reason);
    }

    struct stat original;
    // restoreBackup renames the copy into place, so the owner set on the copy becomes the owner of
    // the restored file.
    if (ownerOf(file, &original))
        keepOwner(backup, original);
    return QString();
}

// A recorded copy counts only while it exists on disk, and the created mark only while the file is
// still absent. Otherwise a new backup is taken from the present state.
QString ensureBackup(RivoUpdater::UpdateOperation &operation, const char *context)
{
    const QStringList arguments = operation.arguments();
    if (arguments.isEmpty())
        return QString();

    const QString backup = operation.value(backupKey).toString();
    if (!backup.isEmpty() && QFileInfo::exists(backup))
        return QString();
    if (operation.value(createdKey).toBool() && !QFileInfo::exists(arguments.first()))
        return QString();
    return backupBeside(operation, context);
}

QString restoreBackup(RivoUpdater::UpdateOperation &operation, const char *context)
{
    const QStringList arguments = operation.arguments();
    if (arguments.isEmpty())
        return QString();

    const QString file = arguments.first();
    const QString native = QDir::toNativeSeparators(file);
    const QString backup = operation.value(backupKey).toString();
    // Checked before anything is deleted, so that a lost copy does not cost the user the present
    // file as well.
    if (!backup.isEmpty() && !QFileInfo::exists(backup))
        return translate(context, "Cannot find backup file for \"%1\".").arg(native);

    // Without a copy and without the record that the file was created here, the file may be
    // one that existed before and whose copy failed: it stays.
    if (backup.isEmpty() && !operation.value(createdKey).toBool())
        return QString();

    const QString target = editedPath(file);
    // The target has to go first, since QFile::rename does not overwrite an existing file.
    if (!operation.deleteFileNowOrLater(target))
        return translate(context, "Cannot restore backup file for \"%1\".").arg(native);
    // The file was created by the edit, so its removal is the whole undo.
    if (backup.isEmpty())
        return QString();

    QFile copy(backup);
    if (!copy.rename(target))
        return translate(context, "Cannot restore backup file for \"%1\": %2")
            .arg(native, copy.errorString());
    return QString();
}

} // namespace FileEdit
} // namespace Ovrin
