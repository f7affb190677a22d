// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filedownloader.h"

#include "sha1digest_p.h"
#include "transferstatus_p.h"

#include <QBasicTimer>

namespace RivoUpdater {

// Keeps the settings, SHA-1 digest, timers and byte counts of one transfer, while a subclass does
// the fetching. download() queues the subclass's doDownload(); HttpDownloader, for one, then
// passes each chunk to addSample, addCheckSumData and the byte counters. Both timers fire in the
// subclass's timerEvent, which tells them apart by their ids. A transfer ends through
// setDownloadCompleted, setDownloadAborted or setDownloadCanceled. Only the first calls onSuccess
// or onError itself, so on the other two paths the subclass has to clean up on its own.
class FileDownloader::Private
{
public:
    explicit Private(const QString &scheme)
        : scheme(scheme)
    {
    }

    QUrl url;
    QString scheme;
    Ovrin::Sha1Digest digest;
    QByteArray assumedDigest;
    QString errorString;
    bool autoRemove = true;
    bool followRedirects = false;

    QBasicTimer speedTimer;
    int speedInterval = 100;
    QBasicTimer deadlineTimer;
    int deadlineInterval = 30000;

    bool paused = false;
    bool resumed = false;
    qint64 bytesReceived = 0;
    qint64 bytesToReceive = 0;
    // Running count of the bytes delivered, which goes on growing after a resume;
    // totalBytesBeforeResume is the copy taken when the resume starts. With 1000 bytes at the
    // resume and 200 since, they read 1200 and 1000.
    qint64 bytesBeforeResume = 0;
    qint64 totalBytesBeforeResume = 0;
    Ovrin::TransferSpeed speed;

    QAuthenticator authenticator;
    std::unique_ptr<FileDownloaderProxyFactory> proxyFactory;
    bool ignoreSslErrors = false;
};

FileDownloader::FileDownloader(const QString &scheme, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>(scheme))
{
    // Runs once per process; a queued connection to authenticatorChanged can only carry a
    // registered type.
    static const int registered = qRegisterMetaType<QAuthenticator>();
    Q_UNUSED(registered)
}

// Defined here, where Private is complete, because unique_ptr needs the whole type to delete it.
FileDownloader::~FileDownloader() = default;

QUrl FileDownloader::url() const
{
    return d->url;
}

void FileDownloader::setUrl(const QUrl &url)
{
    d->url = url;
}

QString FileDownloader::scheme() const
{
    return d->scheme;
}

void FileDownloader::setScheme(const QString &scheme)
{
    d->scheme = scheme;
}

QByteArray FileDownloader::sha1Sum() const
{
    return d->digest.result();
}

QByteArray FileDownloader::assumedSha1Sum() const
{
    return d->assumedDigest;
}

void FileDownloader::setAssumedSha1Sum(const QByteArray &sha1)
{
    d->assumedDigest = sha1;
}

QString FileDownloader::errorString() const
{
    return d->errorString;
}

bool FileDownloader::isAutoRemoveDownloadedFile() const
{
    return d->autoRemove;
}

void FileDownloader::setAutoRemoveDownloadedFile(bool autoRemove)
{
    d->autoRemove = autoRemove;
}

bool FileDownloader::followRedirects() const
{
    return d->followRedirects;
}

void FileDownloader::setFollowRedirects(bool follow)
{
    d->followRedirects = follow;
}

QAuthenticator FileDownloader::authenticator() const
{
    return d->authenticator;
}

void FileDownloader::setAuthenticator(const QAuthenticator &authenticator)
{
    // A null authenticator is replaced and announced in any case; after that, setting an equal
    // value emits nothing.
    if (d->authenticator.isNull() || d->authenticator != authenticator) {
        d->authenticator = authenticator;
        Q_EMIT authenticatorChanged(authenticator);
    }
}

FileDownloaderProxyFactory *FileDownloader::proxyFactory() const
{
    // The access manager that gets the result takes ownership of it, so a clone goes out and the
    // held factory stays.
    return d->proxyFactory ? d->proxyFactory->clone() : nullptr;
}

void FileDownloader::setProxyFactory(FileDownloaderProxyFactory *factory)
{
    d->proxyFactory.reset(factory);
}

bool FileDownloader::ignoreSslErrors() const
{
    return d->ignoreSslErrors;
}

void FileDownloader::setIgnoreSslErrors(bool ignore)
{
    d->ignoreSslErrors = ignore;
}

int FileDownloader::downloadDeadlineInterval() const
{
    return d->deadlineInterval;
}

void FileDownloader::setDownloadDeadlineInterval(int milliseconds)
{
    d->deadlineInterval = milliseconds;
}

void FileDownloader::download()
{
    // Found by name through the meta-object, so doDownload has to stay a slot. As the call is
    // queued, signals may still be connected right after download() returns.
    QMetaObject::invokeMethod(this, "doDownload", Qt::QueuedConnection);
}

void FileDownloader::cancelDownload()
{
}

void FileDownloader::setDownloadCompleted()
{
    const QByteArray computed = d->digest.result();
    // An empty expected digest turns the check off. Raw bytes are compared, so the 40-character
    // hexadecimal form of the right digest would not match.
    if (!d->assumedDigest.isEmpty() && d->assumedDigest != computed) {
        // The subclass cleans up before the signals go out, so a slot on downloadAborted finds the
        // transfer already released.
        onError();
        d->errorString = tr("Cryptographic hashes do not match.");
        Q_EMIT downloadStatus(d->errorString);
        Q_EMIT downloadAborted(d->errorString);
        return;
    }
    onSuccess();
    Q_EMIT downloadCompleted();
    Q_EMIT downloadStatus(tr("Download finished."));
}

void FileDownloader::setDownloadCanceled()
{
    Q_EMIT downloadCanceled();
    Q_EMIT downloadStatus(tr("Download canceled."));
}

void FileDownloader::setDownloadAborted(const QString &message)
{
    // Stored first, so that errorString() already returns this text inside the connected slots.
    d->errorString = message;
    Q_EMIT downloadStatus(message);
    Q_EMIT downloadAborted(message);
}

void FileDownloader::runDownloadSpeedTimer()
{
    // A running timer is left alone, since restarting it on repeated calls would keep putting off
    // the next tick.
    if (!d->speedTimer.isActive())
        d->speedTimer.start(d->speedInterval, this);
}

void FileDownloader::stopDownloadSpeedTimer()
{
    d->speedTimer.stop();
}

// Starts the interval anew on each call, so the timer fires only after a full interval without
// one.
void FileDownloader::runDownloadDeadlineTimer()
{
    d->deadlineTimer.stop();
    d->deadlineTimer.start(d->deadlineInterval, this);
}

void FileDownloader::stopDownloadDeadlineTimer()
{
    d->deadlineTimer.stop();
}

// An inactive timer has id 0, which no timer event carries, so comparing ids in timerEvent needs
// no further check.
int FileDownloader::downloadSpeedTimerId() const
{
    return d->speedTimer.timerId();
}

int FileDownloader::downloadDeadlineTimerId() const
{
    return d->deadlineTimer.timerId();
}

void FileDownloader::setDownloadPaused(bool paused)
{
    d->paused = paused;
}

bool FileDownloader::isDownloadPaused() const
{
    return d->paused;
}

void FileDownloader::setDownloadResumed(bool resumed)
{
    d->resumed = resumed;
}

bool FileDownloader::isDownloadResumed() const
{
    return d->resumed;
}

qint64 FileDownloader::bytesDownloadedBeforeResume() const
{
    return d->bytesBeforeResume;
}

qint64 FileDownloader::totalBytesDownloadedBeforeResume() const
{
    return d->totalBytesBeforeResume;
}

void FileDownloader::clearBytesDownloadedBeforeResume()
{
    d->bytesBeforeResume = 0;
    d->totalBytesBeforeResume = 0;
}

void FileDownloader::updateBytesDownloadedBeforeResume(qint64 bytes)
{
    d->bytesBeforeResume += bytes;
}

// Called as a resume starts: the new reply counts its own bytes from zero, and this snapshot is
// what its progress is added to.
void FileDownloader::updateTotalBytesDownloadedBeforeResume()
{
    d->totalBytesBeforeResume = d->bytesBeforeResume;
}

void FileDownloader::addSample(qint64 bytes)
{
    d->speed.addSample(bytes);
}

void FileDownloader::setProgress(qint64 bytesReceived, qint64 bytesToReceive)
{
    d->bytesReceived = bytesReceived;
    d->bytesToReceive = bytesToReceive;
}

void FileDownloader::addCheckSumData(const QByteArray &data)
{
    d->digest.addData(data);
}

void FileDownloader::addCheckSumData(const char *data, int length)
{
    d->digest.addData(data, length);
}

void FileDownloader::resetCheckSumData()
{
    d->digest.reset();
}

void FileDownloader::emitDownloadSpeed()
{
    // The argument is also the period of the speed timer, so one call stands for one tick of that
    // timer.
    Q_EMIT downloadSpeed(d->speed.tick(d->speedInterval));
}

void FileDownloader::emitDownloadStatus()
{
    static const Ovrin::TransferStatusWording wording {&FileDownloader::tr,
                                                      QT_TR_NOOP("%1 downloaded."), true};
    Q_EMIT downloadStatus(
        Ovrin::transferStatusText(wording, d->bytesReceived, d->bytesToReceive, d->speed.speed()));
}

void FileDownloader::emitDownloadProgress()
{
    Q_EMIT downloadProgress(d->bytesReceived, d->bytesToReceive);
}

void FileDownloader::emitEstimatedDownloadTime()
{
    // Whole seconds, rounded down: 10000 bytes in all, 4000 received and 1500 per second give 4.
    // An unknown total or a speed of zero gives -1, which also avoids the division by zero.
    const qint64 speed = d->speed.speed();
    if (d->bytesToReceive > 0 && speed > 0)
        Q_EMIT estimatedDownloadTime(int((d->bytesToReceive - d->bytesReceived) / speed));
    else
        Q_EMIT estimatedDownloadTime(-1);
}

} // namespace RivoUpdater
