// SPDX-License-Identifier: LGPL-2.1-or-later
#include "settingsfile.h"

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

#include <cerrno>
#include <cstring>
#include <new>

#include <unistd.h>

namespace Ovrin {

namespace {

// -- The toolkit's INI layout, without a text codec (non-ASCII goes out as escapes).

const char hexDigits[] = "0123456789ABCDEF";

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

        if (escapeNextIfDigit && isHexDigit(ch)) {
            result += "\\x" + QByteArray::number(ch, 16);
            continue;
        }
        escapeNextIfDigit = false;

        switch (ch) {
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
            if (ch <= 0x1F || ch >= 0x7F) {
                result += "\\x" + QByteArray::number(ch, 16);
                escapeNextIfDigit = true;
            } else {
                result += char(ch);
            }
        }
    }

    if (needsQuotes || (start < result.size() && (result.at(start) == ' ' || result.at(result.size() - 1) == ' '))) {
        result.insert(start, '"');
        result += '"';
    }
}

QString variantToString(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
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
            stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            stream << value;
        }
        return QLatin1String(dateTime ? "@DateTime(" : "@Variant(") + QLatin1String(bytes.constData(), bytes.size())
            + QLatin1Char(')');
    }
    }
}

void appendValue(const QVariant &value, QByteArray &result)
{
    // A list of one is written as that one value (a text list of one reads back as a text).
    if (value.userType() == QMetaType::QStringList
        || (value.userType() == QMetaType::QVariantList && value.toList().size() != 1)) {
        const QVariantList list = value.toList();
        if (list.isEmpty()) {
            result += "@Invalid()";
            return;
        }
        for (int i = 0; i < list.size(); ++i) {
            if (i != 0)
                result += ", ";
            appendEscapedString(variantToString(list.at(i)), result);
        }
    } else {
        appendEscapedString(variantToString(value), result);
    }
}

// -- Reading and writing for the registered formats

QMutex unreadableMutex;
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

bool readIni(QIODevice &device, QSettings::SettingsMap &map)
{
    const auto *file = qobject_cast<QFile *>(&device);
    const QString path = file ? QFileInfo(file->fileName()).absoluteFilePath() : QString();
    if (path.isEmpty())
        return false;

    // The toolkit's INI reader does the parsing. It shares one parse per file name and holds
    // it locked while we are called, so it reads the file under a name of its own.
    const QString temp = QDir::tempPath();
    QTemporaryDir aliasDir(temp + QLatin1String("/settings-XXXXXX"));
    const QString alias = aliasDir.filePath(QStringLiteral("settings.ini"));
    if (temp.isEmpty() || !aliasDir.isValid() || !QFile::link(path, alias)) {
        // The toolkit writes after a failed read as if the file were empty; the writer refuses.
        qWarning().noquote() << QStringLiteral("Cannot read settings file \"%1\".").arg(path);
        setReadable(path, false);
        return false;
    }
    try {
        const QSettings reader(alias, QSettings::IniFormat);
        const QStringList keys = reader.allKeys();
        for (const QString &key : keys)
            map.insert(key, reader.value(key));
    } catch (const std::bad_alloc &) {
        // A damaged stored value can ask for more memory than there is. Nothing may be thrown
        // through the toolkit's settings class, which is not made for it.
        qWarning().noquote() << QStringLiteral("Cannot read settings file \"%1\".").arg(path);
        map.clear();
        setReadable(path, false);
        return false;
    }
    setReadable(path, true);
    return true;
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool writeIni(QIODevice &device, const QSettings::SettingsMap &map)
{
    auto *file = qobject_cast<QFileDevice *>(&device);
    if (!file)
        return false;
    const QString path = file->fileName();
    const auto fail = [&path](const QString &reason) {
        qWarning().noquote() << QStringLiteral("Cannot write settings file \"%1\": %2").arg(path, reason);
        return false;
    };

    if (isUnreadable(QFileInfo(path).absoluteFilePath()) && QFileInfo::exists(path))
        return fail(QStringLiteral("its old content could not be read"));

    // Straight to the descriptor: the device reports a short write without its reason.
    const QByteArray bytes = settingsToIni(map);
    const int fd = file->handle();
    if (!file->flush() || fd < 0)
        return fail(file->errorString());
    qint64 written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return fail(systemError(count < 0 ? errno : ENOSPC));
        written += count;
    }
    if (::fsync(fd) != 0)
        return fail(systemError(errno));
    return true;
}

struct Formats
{
    QSettings::Format native;
    QSettings::Format ini;
};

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
        const QString probe = QSettings(QSettings::NativeFormat, scope, QStringLiteral("o"), QStringLiteral("a"))
                                  .fileName();
        if (probe.endsWith(suffix))
            QSettings::setPath(checkedNative, scope, probe.left(probe.size() - suffix.size()));
    }
}

} // namespace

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
    return result;
}

} // namespace Ovrin
