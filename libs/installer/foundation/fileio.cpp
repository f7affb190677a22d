// SPDX-License-Identifier: LGPL-2.1-or-later
#include "fileio.h"

#include "errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDevice>

#include <memory>

namespace Ovrin {

namespace {

// Moves exact byte counts between buffers and file devices and turns short or failed transfers
// into Error. blockingCopy() alternates blockingRead() and blockingWrite() over one buffer, and
// the open functions report a failed open the same way. Devices must be open before the transfer
// functions are called.
QString tr(const char *text)
{
    return QCoreApplication::translate("Ovrin", text);
}

} // namespace

qint64 blockingRead(QFileDevice *in, char *buffer, qint64 n)
{
    if (in->atEnd())
        return 0;
    if (n <= 0)
        return n;

    qint64 done = 0;
    // One read may deliver less than asked for: with n = 10, a read of 4 is followed by a request
    // for the remaining 6 at buffer + 4.
    while (done < n) {
        const qint64 r = in->read(buffer + done, n - done);
        // A zero read while bytes are missing means the data ended early.
        if (r <= 0)
            throw Error(tr("Read failed after %1 bytes: %2").arg(QString::number(done), in->errorString()));
        done += r;
    }
    return n;
}

qint64 blockingWrite(QFileDevice *out, const char *buffer, qint64 n)
{
    if (n <= 0)
        return n;

    qint64 done = 0;
    while (done < n) {
        const qint64 w = out->write(buffer + done, n - done);
        // Zero counts as failure too; otherwise a device that takes nothing would keep the loop
        // running forever.
        if (w <= 0)
            throw Error(tr("Write failed after %1 bytes: %2").arg(QString::number(done), out->errorString()));
        done += w;
    }
    return n;
}

void blockingCopy(QFileDevice *in, QFileDevice *out, qint64 size)
{
    // Large chunks: a program copy of tens of MiB takes a few hundred calls, not thousands.
    static constexpr qint64 chunkSize = 256 * 1024;
    if (size <= 0)
        return;
    // Never larger than the copy itself, and freed when an Error leaves the function.
    const std::unique_ptr<char[]> buffer(new char[size_t(qMin(size, chunkSize))]);
    try {
        while (size > 0) {
            // 600 KiB go as chunks of 256, 256 and 88 KiB.
            const qint64 chunk = qMin(size, chunkSize);
            // blockingRead returns 0 only when the source was already at its end.
            if (blockingRead(in, buffer.get(), chunk) == 0)
                throw Error(tr("Read failed after %1 bytes: %2").arg(QString::number(0), in->errorString()));
            blockingWrite(out, buffer.get(), chunk);
            size -= chunk;
        }
    } catch (const Error &error) {
        // Wraps the read or write message, so the caller sees both that the copy failed and why.
        throw Error(tr("Copy failed: %1").arg(error.message()));
    }
}

void openForRead(QFileDevice *device)
{
    if (!device->open(QIODevice::ReadOnly)) {
        throw Error(tr("Cannot open file \"%1\" for reading: %2")
                        .arg(QDir::toNativeSeparators(device->fileName()), device->errorString()));
    }
}

void openForWrite(QFileDevice *device)
{
    if (!device->open(QIODevice::WriteOnly)) {
        throw Error(tr("Cannot open file \"%1\" for writing: %2")
                        .arg(QDir::toNativeSeparators(device->fileName()), device->errorString()));
    }
}

} // namespace Ovrin
