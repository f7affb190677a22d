// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_FILEIO_H
#define OVRIN_FILEIO_H

#include <QtGlobal>

QT_BEGIN_NAMESPACE
class QFileDevice;
QT_END_NAMESPACE

namespace Ovrin {

// Whole transfers on file devices: each call moves every byte asked for or throws Ovrin::Error.

// Reads exactly n bytes. Returns n, or 0 without reading when the device is at its end on entry;
// n <= 0 returns n without reading.
qint64 blockingRead(QFileDevice *in, char *buffer, qint64 n);
// Writes exactly n bytes and returns n; n <= 0 returns n without writing.
qint64 blockingWrite(QFileDevice *out, const char *buffer, qint64 n);
// Copies size bytes from the current position of in to out in 4096-byte chunks.
void blockingCopy(QFileDevice *in, QFileDevice *out, qint64 size);

// Open read-only, or write-only (truncating), or throw.
void openForRead(QFileDevice *device);
void openForWrite(QFileDevice *device);

} // namespace Ovrin

#endif // OVRIN_FILEIO_H
