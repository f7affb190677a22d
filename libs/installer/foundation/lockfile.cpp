// SPDX-License-Identifier: LGPL-2.1-or-later
#include "lockfile.h"

#include <QDir>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace RivoUpdater {

class LockFile::Private
{
public:
    QString errorString;
    QString fileName;
    int descriptor = -1;
    bool locked = false;

    // Names match in every process, whatever characters they hold.
    QByteArray encodedName() const { return fileName.toLatin1(); }
    QString nativeName() const { return QDir::toNativeSeparators(fileName); }
};

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool writeAll(int descriptor, const QByteArray &data)
{
    const char *bytes = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(descriptor, bytes, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        left -= written;
    }
    return true;
}

// The holder deletes the file on unlock; a lock taken on a file that was deleted or replaced
// meanwhile guards nothing that the next process would open.
bool isSameFile(int descriptor, const QByteArray &name)
{
    struct stat opened;
    struct stat named;
    if (::fstat(descriptor, &opened) != 0 || ::lstat(name.constData(), &named) != 0)
        return false;
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

} // namespace

LockFile::LockFile(const QString &fileName) : d(new Private)
{
    d->fileName = fileName;
}

LockFile::~LockFile() = default;

bool LockFile::lock()
{
    if (d->locked)
        return true;

    d->errorString.clear();
    errno = 0;
    const QByteArray name = d->encodedName();

    for (int attempt = 0;; ++attempt) {
        // Not through a symbolic link: another user could point it at a file of ours.
        const int descriptor
            = ::open(name.constData(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor < 0) {
            d->errorString
                = tr("Cannot create lock file \"%1\": %2").arg(d->nativeName(), systemError(errno));
            return false;
        }
        if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(descriptor);
            d->errorString
                = tr("Cannot obtain the lock for file \"%1\": %2").arg(d->nativeName(), systemError(error));
            return false;
        }
        if (!isSameFile(descriptor, name) && attempt < 10) {
            ::flock(descriptor, LOCK_UN);
            ::close(descriptor);
            continue;
        }
        d->descriptor = descriptor;
        break;
    }

    const QByteArray pid = QByteArray::number(qint64(::getpid()));
    if (::ftruncate(d->descriptor, 0) != 0 || ::lseek(d->descriptor, 0, SEEK_SET) != 0
        || !writeAll(d->descriptor, pid)) {
        const int error = errno;
        ::flock(d->descriptor, LOCK_UN | LOCK_NB);
        ::close(d->descriptor);
        d->descriptor = -1;
        d->errorString
            = tr("Cannot write PID to lock file \"%1\": %2").arg(d->nativeName(), systemError(error));
        return false;
    }

    d->locked = true;
    return true;
}

bool LockFile::unlock()
{
    d->errorString.clear();
    if (!d->locked)
        return true;

    // Removed while still held: a process that opened the old file before this point cannot
    // take its lock, and one that takes it afterwards sees that the name is gone.
    if (isSameFile(d->descriptor, d->encodedName()))
        ::unlink(d->encodedName().constData());

    errno = 0;
    if (::flock(d->descriptor, LOCK_UN | LOCK_NB) != 0) {
        d->errorString
            = tr("Cannot release the lock for file \"%1\": %2").arg(d->nativeName(), systemError(errno));
        return false;
    }

    d->locked = false;
    ::close(d->descriptor);
    d->descriptor = -1;
    return true;
}

QString LockFile::errorString() const
{
    return d->errorString;
}

} // namespace RivoUpdater
