// SPDX-License-Identifier: LGPL-2.1-or-later
#include "fileio.h"

#include "errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDevice>

namespace Ovrin {

// Moves exact numbers of bytes between files and memory and turns failed device calls into Error
// exceptions. blockingRead() and blockingWrite() repeat partial transfers until n bytes are done,
// and blockingCopy() joins the two through a small buffer. A read that begins at the end of the
// file returns 0 instead of throwing, so callers have to check for that.
qint64 blockingRead(QFileDevice *in, char *buffer, qint64 n)
{
    if (in->atEnd())
        return 0;
    if (n <= 0)
        return n;

    qint64 done = 0;
    while (done < n) {
        const qint64 got = in->read(buffer + done, n - done);
        // Zero bytes count as a failure too; otherwise a file that ends early would keep the loop
        // running forever.
        if (got <= 0) {
            throw Error(QCoreApplication::translate("Ovrin", "Read failed after %1 bytes: %2")
                            .arg(QString::number(done), in->errorString()));
        }
        done += got;
    }
    return n;
}

qint64 blockingWrite(QFileDevice *out, const char *buffer, qint64 n)
{
    if (n <= 0)
        return n;

    qint64 done = 0;
    while (done < n) {
        const qint64 written = out->write(buffer + done, n - done);
        if (written <= 0) {
            throw Error(QCoreApplication::translate("Ovrin", "Write failed after %1 bytes: %2")
                            .arg(QString::number(done), out->errorString()));
        }
        done += written;
    }
    return n;
}

void blockingCopy(QFileDevice *in, QFileDevice *out, qint64 size)
{
    constexpr qint64 chunkSize = 4096;
    char buffer[chunkSize];
    try {
        while (size > 0) {
            // A size of 5000 goes as 4096 and 904 bytes; zero or a negative size copies nothing.
            const qint64 chunk = qMin(size, chunkSize);
            // The input ended before size bytes were copied. Without this test the old buffer
            // content would be written.
            if (blockingRead(in, buffer, chunk) == 0) {
                throw Error(QCoreApplication::translate("Ovrin", "Read failed after %1 bytes: %2")
                                .arg(QString::number(0), in->errorString()));
            }
            blockingWrite(out, buffer, chunk);
            size -= chunk;
        }
    } catch (const Error &error) {
        throw Error(QCoreApplication::translate("Ovrin", "Copy failed: %1").arg(error.message()));
    }
}

void openForRead(QFileDevice *device)
{
    if (!device->open(QIODevice::ReadOnly)) {
        throw Error(QCoreApplication::translate("Ovrin", "Cannot open file \"%1\" for reading: %2")
                        .arg(QDir::toNativeSeparators(device->fileName()), device->errorString()));
    }
}

void openForWrite(QFileDevice *device)
{
    if (!device->open(QIODevice::WriteOnly)) {
        throw Error(QCoreApplication::translate("Ovrin", "Cannot open file \"%1\" for writing: %2")
                        .arg(QDir::toNativeSeparators(device->fileName()), device->errorString()));
    }
}

} // namespace Ovrin
