// SPDX-License-Identifier: LGPL-2.1-or-later
#include "startup.h"

#include "errors.h"
#include "fileio.h"
#include "serverarguments.h"
#include "utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QUuid>

#include <cerrno>
#include <cstring>

#include <sys/random.h>

// Gathers what a run needs before the engine exists: an optional content file named in the
// arguments, the data read from the content file, and the socket name, key and mode for reaching
// the server. The remaining helpers turn text into a lock file path, a log line or a query string.
// The functions share no state except g_strDebugPath, which scanDebugPath() has to fill before it
// is used to choose the content file.
QString g_strDebugPath;

namespace {

const QLatin1String DebugPathPrefix("--debug-path=");

// Bytes from the system's random source, or Ovrin::Error; never a weaker fallback.
QByteArray systemRandomBytes(int count)
{
    QByteArray bytes(count, '\0');
    int filled = 0;
    // getrandom() may deliver fewer bytes than asked for, so each round continues at filled. An
    // interrupted call is repeated; a return of zero counts as failure, since it would keep the
    // loop from ending.
    while (filled < count) {
        const ssize_t got = ::getrandom(bytes.data() + filled, size_t(count - filled), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            throw Ovrin::Error(QStringLiteral("Cannot read the system's random source: %1")
                                   .arg(QString::fromLocal8Bit(std::strerror(errno))));
        }
        filled += int(got);
    }
    return bytes;
}

} // namespace

void scanDebugPath(const QStringList &arguments)
{
    for (const QString &argument : arguments) {
        if (argument.startsWith(DebugPathPrefix)) {
            g_strDebugPath = QString(argument).remove(DebugPathPrefix);
            return;
        }
    }
}

std::unique_ptr<ProgramContent> readProgramContent(const QString &path, quint64 cookie)
{
    auto content = std::make_unique<ProgramContent>();
    content->path = path;
    content->cookie = cookie;
    content->file = std::make_unique<QFile>(path);
    Ovrin::openForRead(content->file.get());
    // If this or the opening throws, content goes out of scope and closes the file with it, so
    // callers get a completely read object or none.
    Ovrin::BinaryContent::readBinaryContent(content->file.get(), &content->operations, &content->manager,
                                            &content->marker, cookie);
    return content;
}

ServerConnection freshServerConnection()
{
    QByteArray uuid = systemRandomBytes(16);
    // A version 4 (random) UUID, as the toolkit writes one.
    uuid[6] = char((uuid.at(6) & 0x0f) | 0x40);
    // The two top bits of byte 8 become binary 10, the variant, and the lower six stay random:
    // 0xff turns into 0xbf.
    uuid[8] = char((uuid.at(8) & 0x3f) | 0x80);

    ServerConnection connection;
    connection.socketName = QUuid::fromRfc4122(uuid).toString();
    // A second, separate draw, so the socket name says nothing about the key. The 32 bytes become
    // 64 characters.
    connection.key = QString::fromLatin1(systemRandomBytes(32).toHex());
    connection.mode = Ovrin::Protocol::Mode::Production;
    return connection;
}

ServerConnection clientConnection(const QString &value)
{
    const QStringList parts = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
    ServerConnection connection;
    connection.mode = Ovrin::Protocol::Mode::Debug;
    // Empty parts are already gone, so ",name" has the single part "name", which is taken as the
    // socket and not as the key file.
    connection.socketName = parts.value(0, QLatin1String(Ovrin::Protocol::DefaultSocket));
    if (parts.size() < 2) {
#ifdef OVRIN_DEBUG_SERVER
        connection.key = QLatin1String(Ovrin::Protocol::DebugModeKey);
        return connection;
#else
        throw Ovrin::Error(QStringLiteral("The option --startclient needs a key file: the built-in key of "
                                          "the debug mode exists in debug builds only."));
#endif
    }
    QString reason;
    if (!readKeyFile(parts.at(1), &connection.key, &reason, KeyFileAfterReading::Keep))
        throw Ovrin::Error(reason);
    return connection;
}

QString lockFilePath(const QString &suffix)
{
    return QDir::tempPath() + QLatin1Char('/') + QCoreApplication::applicationName() + suffix;
}

QString argumentsForLog(const QStringList &arguments)
{
    QStringList shown;
    shown.reserve(arguments.size());
    for (const QString &argument : arguments)
        shown.append(Ovrin::urlForDisplay(argument));
    return shown.join(QLatin1String(", "));
}

QString urlQueryString(const QString &configured, const QString &value)
{
    static const QRegularExpression removed(QStringLiteral("[^\\w=&]+"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    // With "c=2" configured, the value "a=1&b=x y/z" is cleaned to "a=1&b=xyz" and the result is
    // "c=2&a=1&b=xyz". Letters outside ASCII stay because \w follows Unicode here.
    const QString cleaned = QString(value).remove(removed);
    return configured.isEmpty() ? cleaned : configured + QLatin1Char('&') + cleaned;
}
