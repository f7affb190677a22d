// SPDX-License-Identifier: LGPL-2.1-or-later
#include "settingsfile.h"

#include "variantstream.h"

#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QPoint>
#include <QRect>
#include <QSet>
#include <QSize>
#include <QTemporaryDir>
#include <QTextCodec>

#include <cerrno>
#include <cstring>
#include <new>

#include <unistd.h>

namespace Ovrin {

namespace {

// -- The toolkit's INI layout, without a text codec (non-ASCII goes out as escapes).

const char hexDigits[] = "0123456789ABCDEF";

// The writer for section names and keys; values go through appendEscapedString. Since "/" turns
// into a backslash, a backslash in the key itself has to leave as %5C. Up to 0xFF a character
// takes two upper-case digits, above that %U and four: "a b/é" gives a%20b\%E9, and U+20AC gives
// %U20AC.
void appendEscapedKey(const QString &key, QByteArray &result)
{
    for (const QChar c : key) {
        uint ch = c.unicode();
        if (ch == '/') {
            result += '\\';
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_'
                   || ch == '-' || ch == '.') {
            result += char(ch);
        } else if (ch <= 0xFF) {
            result += '%';
            result += hexDigits[ch / 16];
            result += hexDigits[ch % 16];
        } else {
            result += "%U";
            QByteArray code;
            // The digits come out lowest first, so they are prepended; the count stays at four so
            // that the end of the code is known without a separator.
            for (int i = 0; i < 4; ++i) {
                code.prepend(hexDigits[ch % 16]);
                ch >>= 4;
            }
            result += code;
        }
    }
}

bool isHexDigit(uint ch)
{
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

// Appends one text to what result already holds (a key, earlier list items), so the quoting
// decision at the end looks only at the part from start on. An empty text appends nothing at all.
void appendEscapedString(const QString &text, QByteArray &result)
{
    bool needsQuotes = false;
    // After a numeric escape a following hex digit would be read as part of it.
    bool escapeNextIfDigit = false;
    const int start = result.size();

    for (const QChar c : text) {
        const uint ch = c.unicode();
        if (ch == ';' || ch == ',' || ch == '=')
            needsQuotes = true;

        // Numeric escapes have no fixed length, so "é" followed by "a" is written \xe9\x61; a
        // plain "a" would be read as part of \xe9a. The flag stays set here because the escape
        // just written is open-ended too.
        if (escapeNextIfDigit && isHexDigit(ch)) {
            result += "\\x" + QByteArray::number(ch, 16);
            continue;
        }
        escapeNextIfDigit = false;

        switch (ch) {
        // The zero is read back as the start of an octal escape, so it needs the same protection
        // from following digits as \x does.
        case '\0':
            result += "\\0";
            escapeNextIfDigit = true;
            break;
        case '\a':
            result += "\\a";
            break;
        case '\b':
            result += "\\b";
            break;
        case '\f':
            result += "\\f";
            break;
        case '\n':
            result += "\\n";
            break;
        case '\r':
            result += "\\r";
            break;
        case '\t':
            result += "\\t";
            break;
        case '\v':
            result += "\\v";
            break;
        case '"':
        case '\\':
            result += '\\';
            result += char(ch);
            break;
        default:
            // DEL and everything above it is escaped as well, which keeps the output pure ASCII
            // and independent of any codec when read.
            if (ch <= 0x1F || ch >= 0x7F) {
                result += "\\x" + QByteArray::number(ch, 16);
                escapeNextIfDigit = true;
            } else {
                result += char(ch);
            }
        }
    }

    // Unquoted, ";" would start a comment, "," would split the value into a list, and outer spaces
    // would be trimmed on reading. The size test comes first because an empty text has no
    // character at start.
    if (needsQuotes || (start < result.size() && (result.at(start) == ' ' || result.at(result.size() - 1) == ' '))) {
        result.insert(start, '"');
        result += '"';
    }
}

// Turns a value into the text form that the toolkit decodes by its leading "@" tag. The result is
// not yet escaped: it may hold control characters and zeros, so it must go through
// appendEscapedString before it reaches a file.
QString variantToString(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        // Latin-1 maps each byte to the character of the same number, and passing the size keeps
        // zero bytes from ending the text early.
        return QLatin1String("@ByteArray(") + QLatin1String(bytes.constData(), bytes.size()) + QLatin1Char(')');
    }
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Double:
    case QMetaType::QKeySequence: {
        QString result = value.toString();
        if (result.contains(QChar::Null))
            return QLatin1String("@String(") + result + QLatin1Char(')');
        // A doubled "@" marks plain text: "@home" is stored as "@@home", so it cannot be mistaken
        // for a tagged value.
        if (result.startsWith(QLatin1Char('@')))
            result.prepend(QLatin1Char('@'));
        return result;
    }
    case QMetaType::QRect: {
        const QRect r = value.toRect();
        return QString::asprintf("@Rect(%d %d %d %d)", r.x(), r.y(), r.width(), r.height());
    }
    case QMetaType::QSize: {
        const QSize s = value.toSize();
        return QString::asprintf("@Size(%d %d)", s.width(), s.height());
    }
    case QMetaType::QPoint: {
        const QPoint p = value.toPoint();
        return QString::asprintf("@Point(%d %d)", p.x(), p.y());
    }
    default: {
        const bool dateTime = value.userType() == QMetaType::QDateTime;
        QByteArray bytes;
        {
            QDataStream stream(&bytes, QIODevice::WriteOnly);
            // The stream versions are part of the file format. isSafeValueText checks with the
            // same pair, 5.6 for @DateTime and 4.0 for @Variant, so a change here must be made
            // there too.
            stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            stream << value;
        }
        return QLatin1String(dateTime ? "@DateTime(" : "@Variant(") + QLatin1String(bytes.constData(), bytes.size())
            + QLatin1Char(')');
    }
    }
}

// A QStringList takes the loop at any size. A QVariantList with exactly one entry goes to
// variantToString whole and is streamed as @Variant, so its list type is kept.
void appendValue(const QVariant &value, QByteArray &result)
{
    // A list of one is written as that one value (a text list of one reads back as a text).
    if (value.userType() == QMetaType::QStringList
        || (value.userType() == QMetaType::QVariantList && value.toList().size() != 1)) {
        const QVariantList list = value.toList();
        // Without this an empty list would leave nothing after the "=", which reads back as an
        // empty text.
        if (list.isEmpty()) {
            result += "@Invalid()";
            return;
        }
        for (int i = 0; i < list.size(); ++i) {
            if (i != 0)
                result += ", ";
            // Items are quoted one by one, which keeps separators and content apart: the items a
            // and b,c become a, "b,c".
            appendEscapedString(variantToString(list.at(i)), result);
        }
    } else {
        appendEscapedString(variantToString(value), result);
    }
}

// -- Reading and writing for the registered formats

QMutex unreadableMutex;
// Absolute paths of the files whose last read was refused, shared by the whole process and guarded
// by unreadableMutex. readIni fills it and writeIni consults it, so both must build the path the
// same way.
QSet<QString> unreadableFiles;

void setReadable(const QString &path, bool readable)
{
    QMutexLocker locker(&unreadableMutex);
    if (readable)
        unreadableFiles.remove(path);
    else
        unreadableFiles.insert(path);
}

bool isUnreadable(const QString &path)
{
    QMutexLocker locker(&unreadableMutex);
    return unreadableFiles.contains(path);
}

// -- The stored values of an INI file, found as the toolkit's INI reader finds them

bool isIniSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isIniSpecial(char c)
{
    return c == '\n' || c == '\r' || c == '"' || c == ';' || c == '=' || c == '\\';
}

// The next line from pos on, split as the toolkit splits them: a quote or an escaped line break
// goes on to the next line, a ";" not in quotes ends the line and starts a comment. The line
// is [lineStart, lineStart + lineLength), equals the position of its first "=" outside quotes
// or -1. False at the end of the data.
bool nextIniLine(const QByteArray &data, int &pos, int &lineStart, int &lineLength, int &equals)
{
    const int size = data.size();
    bool inQuotes = false;
    equals = -1;

    lineStart = pos;
    // Also steps over the line break at which the previous call stopped.
    while (lineStart < size && isIniSpace(data.at(lineStart)))
        ++lineStart;

    int i = lineStart;
    while (i < size) {
        const char c = data.at(i++);
        if (!isIniSpecial(c))
            continue;
        if (c == '=') {
            // Only the first "=" separates key and value; in a=b=c the value is b=c.
            if (!inQuotes && equals == -1)
                equals = i - 1;
        } else if (c == '\n' || c == '\r') {
            if (i == lineStart + 1) {
                ++lineStart;
            } else if (!inQuotes) {
                // The break is given back, so it counts neither as part of this line nor as its
                // length.
                --i;
                break;
            }
        } else if (c == '\\') {
            // The character after a backslash is consumed unseen, so an escaped quote does not
            // toggle inQuotes. A two-character line break counts as one escaped character.
            if (i < size) {
                const char next = data.at(i++);
                if (i < size) {
                    const char after = data.at(i);
                    if ((next == '\n' && after == '\r') || (next == '\r' && after == '\n'))
                        ++i;
                }
            }
        } else if (c == '"') {
            inQuotes = !inQuotes;
        } else { // ';'
            // A ";" at the start of the line is a comment: it is skipped with the blank space
            // after it, and the line starts anew behind it.
            if (i == lineStart + 1) {
                while (i < size && data.at(i) != '\n' && data.at(i) != '\r')
                    ++i;
                while (i < size && isIniSpace(data.at(i)))
                    ++i;
                lineStart = i;
            } else if (!inQuotes) {
                // Stopping on the ";" lets the next call see it as the start of a comment. For
                // "a=1 ;note" followed by "b=2", the first call returns "a=1 " with pos 4, the
                // second skips the note and returns "b=2".
                --i;
                break;
            }
        }
    }
    pos = i;
    lineLength = i - lineStart;
    return lineLength > 0;
}

// Characters before limit came from escapes or quotes and are kept even if they are blanks: for
// a\x20 followed by one plain space, limit is 2 and the result is "a" with one space.
void chopTrailingSpaces(QString &text, int limit)
{
    int n = text.size() - 1;
    while (n >= limit && (text.at(n) == QLatin1Char(' ') || text.at(n) == QLatin1Char('\t')))
        text.truncate(n--);
}

// The character must have passed isHexDigit. Setting bit 0x20 folds upper case to lower: "F"
// becomes "f", which gives 5 + 10 = 15.
int hexValue(char c)
{
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// The texts of the value in data[from, to): one, or the items of a list, unescaped as the
// toolkit does it (numeric escapes wrap at 16 bits, as there).
QStringList iniValueTexts(const QByteArray &data, int from, int to, QTextCodec *codec)
{
    static const char escapes[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},
                                      {'r', '\r'}, {'t', '\t'}, {'v', '\v'}, {'"', '"'},
                                      {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    QStringList items;
    QString text;
    bool isList = false;
    bool inQuotes = false;
    // Set by a quote anywhere in the current item; its trailing blanks are then not chopped at the
    // end of the item.
    bool quoted = false;
    int i = from;

    const auto skipSpaces = [&] {
        while (i < to && (data.at(i) == ' ' || data.at(i) == '\t'))
            ++i;
    };
    const auto finish = [&] {
        if (!isList)
            return QStringList(text);
        items.append(text);
        return items;
    };

    skipSpaces();
    int chopLimit = 0;
    while (i < to) {
        const char c = data.at(i);
        if (c == '\\') {
            // A lone backslash at the end of the value adds nothing.
            if (++i >= to)
                return finish();
            const char e = data.at(i++);
            bool simple = false;
            for (const auto &escape : escapes) {
                if (e == escape[0]) {
                    text += QLatin1Char(escape[1]);
                    simple = true;
                    break;
                }
            }
            if (!simple && (e == 'x' || (e >= '0' && e <= '7'))) {
                const bool hex = e == 'x';
                if (hex && i >= to)
                    return finish();
                if (!hex || isHexDigit(uchar(data.at(i)))) {
                    // An octal escape has its first digit in e already, a hexadecimal one starts
                    // from zero. Digits are taken as long as they last: \101 gives 65, "A", and
                    // \x12345 wraps to 0x2345.
                    quint16 value = hex ? 0 : quint16(e - '0');
                    for (; i < to; ++i) {
                        const char d = data.at(i);
                        if (hex && isHexDigit(uchar(d)))
                            value = quint16((value << 4) + hexValue(d));
                        else if (!hex && d >= '0' && d <= '7')
                            value = quint16((value << 3) + (d - '0'));
                        else
                            break;
                    }
                    text += QChar(value);
                    if (i >= to)
                        return finish();
                }
            } else if (!simple && (e == '\n' || e == '\r') && i < to) {
                // An escaped line break joins the two lines and adds no character; for a
                // two-character break the second half is skipped as well.
                const char next = data.at(i);
                if ((next == '\n' || next == '\r') && next != e)
                    ++i;
            }
            // Marks everything so far as protected from chopTrailingSpaces, since an escaped blank
            // was meant to stay.
            chopLimit = text.size();
        } else if (c == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes) {
                skipSpaces();
                chopLimit = text.size();
            }
        } else if (c == ',' && !inQuotes) {
            // A comma outside quotes closes the item and resets the per-item state, so the input a
            // , "b, c" yields the two texts "a" and "b, c".
            if (!quoted)
                chopTrailingSpaces(text, chopLimit);
            isList = true;
            items.append(text);
            text.clear();
            quoted = false;
            ++i;
            skipSpaces();
            chopLimit = 0;
        } else {
            // The scan starts one further on because the current character may be a comma inside
            // quotes, which must be taken as text for the loop to advance. All stop characters are
            // ASCII, so a multi-byte UTF-8 sequence is not cut before decoding.
            int j = i + 1;
            while (j < to && data.at(j) != '\\' && data.at(j) != '"' && data.at(j) != ',')
                ++j;
            text += codec ? codec->toUnicode(data.constData() + i, j - i)
                          : QString::fromLatin1(data.constData() + i, j - i);
            i = j;
        }
    }
    if (!quoted)
        chopTrailingSpaces(text, chopLimit);
    return finish();
}

// Whether the toolkit may decode the value text: its streamed values must pass the check.
bool isSafeValueText(const QString &text)
{
    // Without the closing bracket the toolkit takes the text as plain, so nothing would be
    // decoded.
    if (!text.endsWith(QLatin1Char(')')))
        return true;
    // The offsets, 9 here and 10 below, are the lengths of the tags. toLatin1 turns the characters
    // back into the streamed bytes; the closing bracket is still at their end.
    if (text.startsWith(QLatin1String("@Variant(")))
        return isSafeStreamedVariant(text.midRef(9).toLatin1(), QDataStream::Qt_4_0);
    if (text.startsWith(QLatin1String("@DateTime(")))
        return isSafeStreamedVariant(text.midRef(10).toLatin1(), QDataStream::Qt_5_6);
    return true;
}

// Whether every value of the INI file content is safe for the toolkit to decode.
bool hasSafeValues(const QByteArray &data)
{
    QTextCodec *codec = nullptr;
    int pos = 0;
    // The byte order mark decides the decoding, as in the toolkit's reader: UTF-8 with it, Latin-1
    // without. It is skipped so that it does not become part of the first line.
    if (data.startsWith("\xef\xbb\xbf")) {
        codec = QTextCodec::codecForName("UTF-8");
        pos = 3;
    }
    int lineStart = 0;
    int lineLength = 0;
    int equals = -1;
    while (nextIniLine(data, pos, lineStart, lineLength, equals)) {
        // Section headers and lines without "=" carry no value to decode.
        if (data.at(lineStart) == '[' || equals == -1)
            continue;
        const QStringList texts = iniValueTexts(data, equals + 1, lineStart + lineLength, codec);
        // Each item of a list is decoded on its own, so each is checked, and a single failing one
        // rejects the whole file.
        for (const QString &text : texts) {
            if (!isSafeValueText(text))
                return false;
        }
    }
    return true;
}

bool readIni(QIODevice &device, QSettings::SettingsMap &map)
{
    // The file name is needed to record a refusal. A device without one just fails, with no entry
    // in unreadableFiles.
    const auto *file = qobject_cast<QFile *>(&device);
    const QString path = file ? QFileInfo(file->fileName()).absoluteFilePath() : QString();
    if (path.isEmpty())
        return false;
    const auto refuse = [&path, &map] {
        // The toolkit writes after a failed read as if the file were empty; the writer refuses.
        qWarning().noquote() << QStringLiteral("Cannot read settings file \"%1\".").arg(path);
        // Entries copied before a failure are dropped, so the caller does not get half a file.
        map.clear();
        setReadable(path, false);
        return false;
    };

    // Stored values are checked before the toolkit decodes them: some can crash it.
    const QByteArray content = device.readAll();
    // readAll returns what it got even when reading broke off, so the error state has to be asked
    // for separately.
    if (file->error() != QFileDevice::NoError || !hasSafeValues(content))
        return refuse();

    // The toolkit's INI reader does the parsing. It shares one parse per file name and holds
    // it locked while we are called, so it reads the checked bytes from a private copy.
    const QString temp = QDir::tempPath();
    // Removes the directory and the copy when the function returns, on every path.
    QTemporaryDir copyDir(temp + QLatin1String("/settings-XXXXXX"));
    if (temp.isEmpty() || !copyDir.isValid())
        return refuse();
    const QString copyPath = copyDir.filePath(QStringLiteral("settings.ini"));
    {
        QFile copy(copyPath);
        // NewOnly makes the open fail if the file exists, permissions are narrowed before any
        // content is written, and the flush brings out a write error now. The enclosing block
        // closes the copy before the parser opens it.
        if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly)
            || !copy.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
            || copy.write(content) != content.size() || !copy.flush()) {
            return refuse();
        }
    }
    try {
        const QSettings reader(copyPath, QSettings::IniFormat);
        const QStringList keys = reader.allKeys();
        for (const QString &key : keys)
            map.insert(key, reader.value(key));
    } catch (const std::bad_alloc &) {
        // Nothing may be thrown through the toolkit's settings class, which is not made for it.
        return refuse();
    }
    // Lifts an earlier refusal, so that writing this file is possible again.
    setReadable(path, true);
    return true;
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool writeIni(QIODevice &device, const QSettings::SettingsMap &map)
{
    // QSettings may hand over a QSaveFile, which is a QFileDevice but not a QFile, so the cast is
    // wider than in readIni.
    auto *file = qobject_cast<QFileDevice *>(&device);
    if (!file)
        return false;
    const QString path = file->fileName();
    const auto fail = [&path](const QString &reason) {
        qWarning().noquote() << QStringLiteral("Cannot write settings file \"%1\": %2").arg(path, reason);
        return false;
    };

    // Writing would replace content that was never loaded. If the file has since been deleted
    // there is nothing left to lose, and the write goes ahead.
    if (isUnreadable(QFileInfo(path).absoluteFilePath()) && QFileInfo::exists(path))
        return fail(QStringLiteral("its old content could not be read"));

    // Straight to the descriptor: the device reports a short write without its reason.
    const QByteArray bytes = settingsToIni(map);
    const int fd = file->handle();
    // Whatever the device still buffers must go out before the raw writes, or it would land after
    // them.
    if (!file->flush() || fd < 0)
        return fail(file->errorString());
    qint64 written = 0;
    while (written < bytes.size()) {
        // One call may take only part of the data: of 10000 bytes with 4096 accepted, the next
        // round offers the remaining 5904 from offset 4096. An interrupted call is simply
        // repeated.
        const ssize_t count = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        // A count of zero makes no progress and sets no errno; treating it as a full disk ends the
        // loop with a usable message.
        if (count <= 0)
            return fail(systemError(count < 0 ? errno : ENOSPC));
        written += count;
    }
    // Some write errors show up only when the data is forced to disk, so success is reported after
    // that.
    if (::fsync(fd) != 0)
        return fail(systemError(errno));
    return true;
}

struct Formats
{
    QSettings::Format native;
    QSettings::Format ini;
};

// Each registerFormat call uses up one of a limited number of custom formats, so the pair is
// registered once, on first use, and the same values are returned from then on.
const Formats &formats()
{
    static const Formats registered {
        QSettings::registerFormat(QStringLiteral("conf"), readIni, writeIni),
        QSettings::registerFormat(QStringLiteral("ini"), readIni, writeIni)};
    return registered;
}

// A registered format lives where the toolkit's INI files live; the native files may have
// been moved elsewhere (QSettings::setPath), so the checked native format follows them.
void followNativePaths(QSettings::Format checkedNative)
{
    for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope}) {
        const QString suffix = QStringLiteral("/o/a.conf");
        // A throwaway object reveals the current directory: if it reports
        // /home/u/.config/o/a.conf, cutting the suffix leaves /home/u/.config. A name of another
        // shape leaves the path of the checked format as it was.
        const QString probe = QSettings(QSettings::NativeFormat, scope, QStringLiteral("o"), QStringLiteral("a"))
                                  .fileName();
        if (probe.endsWith(suffix))
            QSettings::setPath(checkedNative, scope, probe.left(probe.size() - suffix.size()));
    }
}

} // namespace

// Ask for the format right before creating a QSettings with it: the native paths are copied on
// each call, and a later QSettings::setPath is not noticed until the next one. Formats other than
// native and INI pass through unchanged.
QSettings::Format checkedSettingsFormat(QSettings::Format format)
{
    const Formats &checked = formats();
    switch (format) {
    case QSettings::NativeFormat:
        followNativePaths(checked.native);
        return checked.native;
    case QSettings::IniFormat:
        return checked.ini;
    default:
        return format;
    }
}

// The inverse of checkedSettingsFormat, for code that compares against or stores the toolkit's own
// values.
QSettings::Format standardSettingsFormat(QSettings::Format format)
{
    const Formats &checked = formats();
    if (format == checked.native)
        return QSettings::NativeFormat;
    if (format == checked.ini)
        return QSettings::IniFormat;
    return format;
}

QByteArray settingsToIni(const QSettings::SettingsMap &map)
{
    // Keys below the first "/" go to the section of that name, all others to [General].
    QMap<QString, QSettings::SettingsMap> sections;
    // The key net/proxy/host goes to section net as proxy/host, which is then written proxy\host.
    // The maps are sorted, so equal settings give equal bytes, and the section with the empty name
    // comes first.
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const int slash = it.key().indexOf(QLatin1Char('/'));
        if (slash == -1)
            sections[QString()].insert(it.key(), it.value());
        else
            sections[it.key().left(slash)].insert(it.key().mid(slash + 1), it.value());
    }

    QByteArray result;
    for (auto section = sections.cbegin(); section != sections.cend(); ++section) {
        QByteArray header;
        appendEscapedKey(section.key(), header);
        // An empty name stands for keys without a section. A real section called "general", in any
        // case, is written [%General] to keep its keys apart from those.
        if (header.isEmpty())
            header = "[General]";
        else if (qstricmp(header.constData(), "general") == 0)
            header = "[%General]";
        else
            header = '[' + header + ']';
        if (section != sections.cbegin())
            result += '\n';
        result += header + '\n';

        for (auto it = section->cbegin(); it != section->cend(); ++it) {
            appendEscapedKey(it.key(), result);
            result += '=';
            appendValue(it.value(), result);
            result += '\n';
        }
    }
    // For a = 1 and net/b = "x,y" the lines are [General], a=1, an empty one, [net] and b="x,y".
    // An empty map gives an empty result.
    return result;
}

} // namespace Ovrin
