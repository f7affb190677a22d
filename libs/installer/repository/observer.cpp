// SPDX-License-Identifier: LGPL-2.1-or-later
#include "observer.h"

#include "sha1digest_p.h"
#include "transferstatus_p.h"

namespace Ovrin {

// Keeps the hash, byte counts and speed of one transfer. Checksum data, speed samples and byte
// counts are fed by separate calls, and none of them updates another. progressValue() and
// progressText() are computed from the counts on request. The timer started in the constructor
// only advances the speed, so it needs a thread with a running event loop.
class FileTaskObserver::Private
{
public:
    explicit Private(QCryptographicHash::Algorithm algorithm)
    {
        // other stays null for SHA-1, and that null is what directs data and result to sha1.
        if (algorithm != QCryptographicHash::Sha1)
            other = std::make_unique<QCryptographicHash>(algorithm);
    }

    int timerId = -1;
    int timerInterval = 100;
    qint64 bytesTransfered = 0;
    qint64 bytesToTransfer = 0;
    TransferSpeed speed;
    Sha1Digest sha1;
    std::unique_ptr<QCryptographicHash> other; // any algorithm but SHA-1
};

FileTaskObserver::FileTaskObserver(QCryptographicHash::Algorithm algorithm)
    : d(std::make_unique<Private>(algorithm))
{
    d->timerId = startTimer(d->timerInterval, Qt::CoarseTimer);
}

FileTaskObserver::~FileTaskObserver()
{
    if (d->timerId >= 0)
        killTimer(d->timerId);
}

int FileTaskObserver::progressValue() const
{
    if (d->bytesToTransfer <= 0 || d->bytesTransfered > d->bytesToTransfer)
        return 0;
    // Multiplying first keeps the integer division useful: 50 of 200 bytes gives 25, and 999 of
    // 1000 rounds down to 99.
    return int(100 * d->bytesTransfered / d->bytesToTransfer);
}

QString FileTaskObserver::progressText() const
{
    static const TransferStatusWording wording {&FileTaskObserver::tr, QT_TR_NOOP("%1 received."),
                                                false};
    return transferStatusText(wording, d->bytesTransfered, d->bytesToTransfer, d->speed.speed());
}

QByteArray FileTaskObserver::checkSum() const
{
    return d->other ? d->other->result() : d->sha1.result();
}

void FileTaskObserver::addCheckSumData(const char *data, int length)
{
    if (d->other)
        d->other->addData(data, length);
    else
        d->sha1.addData(data, length);
}

// For SHA-1, once 4 MiB have been added, the array is queued for a helper thread without a deep
// copy. An array that wraps foreign memory therefore needs that memory until checkSum() has
// returned. The pointer overload hashes before it returns.
void FileTaskObserver::addCheckSumData(const QByteArray &data)
{
    if (d->other)
        d->other->addData(data);
    else
        d->sha1.addData(data);
}

void FileTaskObserver::addSample(qint64 bytes)
{
    d->speed.addSample(bytes);
}

void FileTaskObserver::setBytesTransfered(qint64 bytes)
{
    d->bytesTransfered = bytes;
}

void FileTaskObserver::addBytesTransfered(qint64 bytes)
{
    d->bytesTransfered += bytes;
}

void FileTaskObserver::setBytesToTransfer(qint64 bytes)
{
    d->bytesToTransfer = bytes;
}

void FileTaskObserver::timerEvent(QTimerEvent *)
{
    d->speed.tick(d->timerInterval);
}

} // namespace Ovrin
