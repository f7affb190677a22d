// SPDX-License-Identifier: LGPL-2.1-or-later
#include "resource.h"

#include "errors.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace Ovrin {

namespace {

// Exposes a byte range of a file as a QIODevice whose position 0 is the start of the range. The
// constructors only record the path, name and range; open() opens first the file, then the device.
// Reads arrive in readData(), which turns the device position into a file position, and copyData()
// drives them in chunks. For a constructor without an explicit range, the file size is taken at
// construction, and a missing file gives an empty range.
Range<qint64> wholeFile(const QString &path)
{
    const QFileInfo info(path);
    return Range<qint64>::fromStartAndLength(0, info.exists() ? info.size() : 0);
}

} // namespace

Resource::Resource(const QString &path)
    : m_path(path), m_file(path), m_name(QFileInfo(path).fileName().toUtf8()), m_segment(wholeFile(path))
{ }

Resource::Resource(const QString &path, const QByteArray &name)
    : m_path(path), m_file(path), m_name(name), m_segment(wholeFile(path))
{ }

Resource::Resource(const QString &path, const Range<qint64> &segment)
    : m_path(path), m_file(path), m_name(QFileInfo(path).fileName().toUtf8()), m_segment(segment)
{ }

Resource::~Resource()
{
    if (isOpen())
        close();
}

bool Resource::open()
{
    if (isOpen())
        return false;

    QString error;
    if (!openFile(&error)) {
        setErrorString(error);
        return false;
    }
    if (!QIODevice::open(QIODevice::ReadOnly)) {
        setErrorString(QCoreApplication::translate("Ovrin::Resource", "Cannot open resource %1 for reading.")
                           .arg(QString::fromUtf8(m_name)));
        return false;
    }
    return true;
}

// A file on disk is read with this process's own rights, past any file engine registered for
// its name: a resource is read on whichever thread extracts it, and never needs to be served.
bool Resource::openFile(QString *error)
{
    const QString &path = m_path;
    if (!path.startsWith(QLatin1Char('/'))) {
        if (m_file.open(QIODevice::ReadOnly))
            return true;
        *error = m_file.errorString();
        return false;
    }
    // O_CLOEXEC keeps the descriptor out of programs this process starts.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // AutoCloseHandle makes m_file.close() close the descriptor too; until this open succeeds, the
    // descriptor must be closed by hand.
    if (!m_file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        *error = m_file.errorString();
        ::close(fd);
        return false;
    }
    return true;
}

bool Resource::open(OpenMode mode)
{
    // With m_file still closed, a read inside the segment then fails with -1, because the seek in
    // readData() fails.
    return QIODevice::open(mode);
}

void Resource::close()
{
    m_file.close();
    QIODevice::close();
}

qint64 Resource::size() const
{
    return m_segment.length();
}

bool Resource::seek(qint64 pos)
{
    // Only the device position moves; readData() positions the file itself.
    return QIODevice::seek(pos);
}

QByteArray Resource::name() const
{
    return m_name;
}

void Resource::setName(const QByteArray &name)
{
    m_name = name;
}

Range<qint64> Resource::segment() const
{
    return m_segment;
}

void Resource::setSegment(const Range<qint64> &segment)
{
    // The range is not checked against the file, and the position of an open device stays as it
    // was.
    m_segment = segment;
}

qint64 Resource::readData(char *data, qint64 maxSize)
{
    // Clips the request to the segment: with segment [100, 150), position 30 and maxSize 64, n is
    // 20 and the read starts at file position 130.
    const qint64 n = qMin(maxSize, m_segment.length() - pos());
    if (n <= 0)
        return 0;

    const qint64 filePos = m_file.pos();
    if (!m_file.seek(m_segment.start() + pos()))
        return -1;
    const qint64 result = m_file.read(data, n);
    m_file.seek(filePos);
    return result;
}

qint64 Resource::writeData(const char *data, qint64 maxSize)
{
    Q_UNUSED(data)
    Q_UNUSED(maxSize)
    return -1;
}

void Resource::copyData(Resource *resource, QFileDevice *out)
{
    // The count is the whole segment length, so the resource has to be open and at position 0.
    // 10000 bytes go out as 4096, 4096 and 1808; a short read or write throws, leaving the earlier
    // chunks in out.
    const qint64 size = resource->size();
    qint64 remaining = size;
    if (remaining <= 0)
        return;

    constexpr qint64 chunkSize = 4096;
    char buffer[chunkSize];
    while (remaining > 0) {
        const qint64 chunk = qMin(remaining, chunkSize);
        if (resource->read(buffer, chunk) != chunk) {
            throw Error(QCoreApplication::translate("Ovrin::Resource", "Read failed after %1 bytes: %2")
                            .arg(QString::number(size - remaining), resource->errorString()));
        }
        if (out->write(buffer, chunk) != chunk) {
            throw Error(QCoreApplication::translate("Ovrin::Resource", "Write failed after %1 bytes: %2")
                            .arg(QString::number(size - remaining), out->errorString()));
        }
        remaining -= chunk;
    }
}

} // namespace Ovrin
