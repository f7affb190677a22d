// SPDX-License-Identifier: LGPL-2.1-or-later
#include "serverarguments.h"

#include "peercredentials.h"

#include <QByteArray>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// In bytes, inclusive: a file of exactly 4096 bytes is accepted. Tested against the reported size
// and again while reading.
constexpr qint64 MaxKeyFileSize = 4096;

// The caller is the real user; a server that an elevation tool started as root was called by
// the user that tool names. The server accepts connections by the same rule.
bool isCallerOrRoot(uid_t owner)
{
    return Ovrin::isCallerOrRoot(uint(owner));
}

// Owns a descriptor and closes it on every return path of readKeyFile(). A negative value, from a
// failed open, is held but not closed. Copying is disabled because two owners would close the same
// descriptor twice.
class FileDescriptor
{
    Q_DISABLE_COPY(FileDescriptor)

public:
    explicit FileDescriptor(int fd) : m_fd(fd) { }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Reads errno, so it has to run before another system call can overwrite it.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

QString keyFileError(const QString &path, const QString &reason)
{
    return QStringLiteral("Cannot use the key file \"%1\": %2.").arg(path, reason);
}

} // namespace

// Works from the directory inwards: the directory is opened and checked, then the file is opened,
// checked, read and deleted relative to that descriptor. Renaming or replacing the directory's
// path in between cannot redirect the later steps. The key is handed over only after the deletion,
// if one was asked for, has succeeded.
bool readKeyFile(const QString &path, QString *key, QString *reason, KeyFileAfterReading after)
{
    const QFileInfo info(path);
    const FileDescriptor directory(
        ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat directoryStatus;
    if (directory.get() < 0 || ::fstat(directory.get(), &directoryStatus) != 0) {
        *reason = keyFileError(path, QStringLiteral("its directory cannot be opened: ") + systemError());
        return false;
    }
    // The mask includes the setuid, setgid and sticky bits, so the mode has to match exactly: 0700
    // passes, 02700 and 0750 do not.
    if ((directoryStatus.st_mode & 07777) != 0700 || !isCallerOrRoot(directoryStatus.st_uid)) {
        *reason = keyFileError(path,
                               QStringLiteral("its directory must have mode 0700 and belong to the "
                                              "caller or root"));
        return false;
    }

    const QByteArray name = QFile::encodeName(info.fileName());
    // O_NOFOLLOW makes the open fail if the last component is a symbolic link. O_NONBLOCK keeps a
    // FIFO without a writer from blocking here, before the file type is known, and O_NOCTTY keeps
    // a terminal from becoming the controlling one.
    const FileDescriptor file(::openat(directory.get(), name.constData(),
                                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat fileStatus;
    // Status is taken from the open descriptor, not from the path, so the checks below concern the
    // very file that is read.
    if (file.get() < 0 || ::fstat(file.get(), &fileStatus) != 0) {
        *reason = keyFileError(path, QStringLiteral("it cannot be opened: ") + systemError());
        return false;
    }
    if (!S_ISREG(fileStatus.st_mode)) {
        *reason = keyFileError(path, QStringLiteral("it is not a regular file"));
        return false;
    }
    if ((fileStatus.st_mode & 07777) != 0600 || !isCallerOrRoot(fileStatus.st_uid)) {
        *reason
            = keyFileError(path, QStringLiteral("it must have mode 0600 and belong to the caller or root"));
        return false;
    }
    if (fileStatus.st_size > MaxKeyFileSize) {
        *reason = keyFileError(path, QStringLiteral("it is larger than %1 bytes").arg(MaxKeyFileSize));
        return false;
    }

    QByteArray content;
    char buffer[512];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        // A signal interrupted the read before it delivered data; the same read is tried again.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            *reason = keyFileError(path, QStringLiteral("it cannot be read: ") + systemError());
            return false;
        }
        if (count == 0)
            break;
        content.append(buffer, int(count));
        // The file may have grown since its size was checked. Testing after each block also bounds
        // the memory used, to at most one 512-byte block beyond the limit.
        if (content.size() > MaxKeyFileSize) {
            *reason = keyFileError(path, QStringLiteral("it is larger than %1 bytes").arg(MaxKeyFileSize));
            return false;
        }
    }

    // A file that cannot be deleted makes the call fail, so its key is not used while it remains
    // on disk.
    if (after == KeyFileAfterReading::Delete && ::unlinkat(directory.get(), name.constData(), 0) != 0) {
        *reason = keyFileError(path, QStringLiteral("it cannot be deleted: ") + systemError());
        return false;
    }

    // Strips line ends at the end only: "abc\r\n" gives "abc", while spaces and inner line breaks
    // stay part of the key.
    while (content.endsWith('\n') || content.endsWith('\r'))
        content.chop(1);
    *key = QString::fromUtf8(content);
    if (key->isEmpty()) {
        *reason = keyFileError(path, QStringLiteral("it holds no key"));
        return false;
    }
    return true;
}

// Fills arguments step by step, so after a false return they may hold a mode and socket name
// without a key; use them only after true. Parts beyond the third are ignored.
bool parseServerArguments(const QString &value, ServerArguments *arguments, QString *reason)
{
    // Dropping empty parts shifts the later ones: "mode,,file" has two parts, so in production
    // mode it is refused instead of giving an empty socket name.
    const QStringList parts = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
    // An empty value yields an empty mode, which matches neither name and reaches the final
    // return.
    const QString mode = parts.value(0);

    if (mode.compare(QLatin1String(Ovrin::Protocol::ModeProduction), Qt::CaseInsensitive) == 0) {
        if (parts.size() < 3)
            return false;
        arguments->mode = Ovrin::Protocol::Mode::Production;
        arguments->socketName = parts.at(1);
        return readKeyFile(parts.at(2), &arguments->key, reason);
    }

    if (mode.compare(QLatin1String(Ovrin::Protocol::ModeDebug), Qt::CaseInsensitive) == 0) {
#ifdef OVRIN_DEBUG_SERVER
        // Tests the effective user, so a process that gained root rights is refused as well.
        if (geteuid() == 0) {
            *reason = QStringLiteral("The debug mode of the server is refused for the root user.");
            return false;
        }
        arguments->mode = Ovrin::Protocol::Mode::Debug;
        // Both later parts are optional here. The mode alone takes the default socket and the
        // built-in key, a second part replaces the socket, and a third names a key file under the
        // same rules as in production.
        arguments->socketName = parts.value(1, QLatin1String(Ovrin::Protocol::DefaultSocket));
        if (parts.size() < 3) {
            arguments->key = QLatin1String(Ovrin::Protocol::DebugModeKey);
            return true;
        }
        return readKeyFile(parts.at(2), &arguments->key, reason);
#else
        *reason = QStringLiteral("The debug mode of the server exists in debug builds only.");
        return false;
#endif
    }

    // Unknown mode: reason stays untouched, as there is nothing to add.
    return false;
}
