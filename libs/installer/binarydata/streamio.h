// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_STREAMIO_H
#define OVRIN_STREAMIO_H

#include "fileio.h"
#include "range.h"

#include <QByteArray>
#include <QString>

QT_BEGIN_NAMESPACE
class QFileDevice;
QT_END_NAMESPACE

namespace Ovrin {

// Numbers, ranges, length-prefixed byte arrays and strings of the program's data files. Every
// number is a little-endian Int64; a range is stored as start and length. Each call transfers all
// of its bytes or throws Ovrin::Error.

// Yields 0 when the device is at its end on entry.
qint64 retrieveInt64(QFileDevice *in);
void appendInt64(QFileDevice *out, qint64 value);

Range<qint64> retrieveInt64Range(QFileDevice *in);
void appendInt64Range(QFileDevice *out, const Range<qint64> &range);

// Stored counts outside 0 ... 2^31 - 1, or beyond the bytes left in the file, are refused
// before anything is allocated.
QByteArray retrieveByteArray(QFileDevice *in);
void appendByteArray(QFileDevice *out, const QByteArray &data);

// UTF-8 up to the first NUL byte; the whole stored length is consumed.
QString retrieveString(QFileDevice *in);
void appendString(QFileDevice *out, const QString &string);

// Exactly size raw bytes.
QByteArray retrieveData(QFileDevice *in, qint64 size);
// Copies size bytes from in to out; note the destination comes first.
void appendData(QFileDevice *out, QFileDevice *in, qint64 size);

qint64 blockingWrite(QFileDevice *out, const QByteArray &data);

// Opens write-only for appending, or throws.
void openForAppend(QFileDevice *device);

} // namespace Ovrin

#endif // OVRIN_STREAMIO_H
