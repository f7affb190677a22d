// SPDX-License-Identifier: LGPL-2.1-or-later
#include "streamio.h"

#include "errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDevice>
#include <QtEndian>

#include <limits>

namespace Ovrin {

namespace {

// Encodes and decodes the basic values of the data file. Integers take 8 bytes in little-endian
// order on any host; ranges are two integers, start and length; byte arrays are a count followed
// by the bytes, and strings are such arrays in UTF-8. Each retrieve function has to be called in
// the order the matching append wrote, as no type marks are stored.
constexpr qint64 maxArraySize = std::numeric_limits<int>::max();

// A count read from the file must fit in memory and in the bytes that follow it.
void checkStoredSize(QFileDevice *in, qint64 size, qint64 countPosition)
{
    // QByteArray::resize() is given an int, so a larger count would be cut by the cast.
    if (size < 0 || size > maxArraySize) {
        throw Error(QCoreApplication::translate("Ovrin", "Invalid stored size %1 at position %2.")
                        .arg(QString::number(size), QString::number(countPosition)));
    }
    // Checked before memory is reserved: a count of 50 with 20 bytes left throws instead of
    // allocating.
    const qint64 left = qMax<qint64>(0, in->size() - in->pos());
    if (size > left) {
        throw Error(QCoreApplication::translate(
                        "Ovrin", "Stored size %1 at position %2 exceeds the %3 bytes left in the file.")
                        .arg(QString::number(size), QString::number(countPosition), QString::number(left)));
    }
}

} // namespace

qint64 retrieveInt64(QFileDevice *in)
{
    uchar bytes[sizeof(qint64)] = {};
    blockingRead(in, reinterpret_cast<char *>(bytes), sizeof(bytes));
    return qFromLittleEndian<qint64>(bytes);
}

void appendInt64(QFileDevice *out, qint64 value)
{
    uchar bytes[sizeof(qint64)] = {};
    qToLittleEndian<qint64>(value, bytes);
    blockingWrite(out, reinterpret_cast<const char *>(bytes), sizeof(bytes));
}

Range<qint64> retrieveInt64Range(QFileDevice *in)
{
    // Neither number is checked here; ResourceCollectionManager::read() takes its two numbers
    // singly and tests them before adding.
    const qint64 start = retrieveInt64(in);
    const qint64 length = retrieveInt64(in);
    return Range<qint64>::fromStartAndLength(start, length);
}

void appendInt64Range(QFileDevice *out, const Range<qint64> &range)
{
    appendInt64(out, range.start());
    appendInt64(out, range.length());
}

QByteArray retrieveByteArray(QFileDevice *in)
{
    // Kept from before the count, so that an error names the place of the count itself.
    const qint64 countPosition = in->pos();
    const qint64 size = retrieveInt64(in);
    checkStoredSize(in, size, countPosition);
    return retrieveData(in, size);
}

void appendByteArray(QFileDevice *out, const QByteArray &data)
{
    appendInt64(out, data.size());
    blockingWrite(out, data);
}

QString retrieveString(QFileDevice *in)
{
    const QByteArray bytes = retrieveByteArray(in);
    // Text ends at the first NUL: the bytes "ab\0cd" give "ab", though all five are consumed.
    const int nul = bytes.indexOf('\0');
    // An empty count gives an empty string, never a null one.
    return QString::fromUtf8(bytes.constData(), nul < 0 ? bytes.size() : nul);
}

void appendString(QFileDevice *out, const QString &string)
{
    // The count is in UTF-8 bytes, not characters, and no terminator is added.
    appendByteArray(out, string.toUtf8());
}

QByteArray retrieveData(QFileDevice *in, qint64 size)
{
    // Callers may pass a size that did not come through retrieveByteArray(), so it is checked here
    // as well.
    checkStoredSize(in, size, in->pos());
    QByteArray data;
    if (size == 0)
        return data;
    data.resize(int(size));
    blockingRead(in, data.data(), size);
    return data;
}

void appendData(QFileDevice *out, QFileDevice *in, qint64 size)
{
    // The source comes first in blockingCopy(), the reverse of this function's order.
    blockingCopy(in, out, size);
}

qint64 blockingWrite(QFileDevice *out, const QByteArray &data)
{
    return blockingWrite(out, data.constData(), data.size());
}

void openForAppend(QFileDevice *device)
{
    // Append keeps the existing content and puts each write at the end of the file.
    if (!device->open(QIODevice::WriteOnly | QIODevice::Append)) {
        throw Error(QCoreApplication::translate("Ovrin", "Cannot open file \"%1\" for writing: %2")
                        .arg(QDir::toNativeSeparators(device->fileName()), device->errorString()));
    }
}

} // namespace Ovrin
