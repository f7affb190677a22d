// SPDX-License-Identifier: LGPL-2.1-or-later
#include "resourcefiledownloader.h"

#include "fileutils.h"

#include <QFile>
#include <QFileInfo>
#include <QTimerEvent>

namespace RivoUpdater {

namespace {

// Reads a compiled-in resource in chunks on a zero-interval timer, so the event loop runs between
// reads. doDownload() opens the file and starts the timer; each tick calls readChunk(), which
// feeds speed, checksum and progress until a read fails or returns nothing. A readTimer of -1
// means that no read is under way, and cancellation, failure and completion all reset it before
// telling the base class. A resource of 70000 bytes takes reads of 32768, 32768 and 4464 bytes,
// then an empty one that completes it.
constexpr qint64 ChunkSize = 32768;

} // namespace

class ResourceFileDownloader::Private
{
public:
    int readTimer = -1;
    QFile resourceFile;
    bool downloaded = false;
};

ResourceFileDownloader::ResourceFileDownloader(QObject *parent)
    : FileDownloader(QStringLiteral("resource"), parent)
    , d(std::make_unique<Private>())
{
}

ResourceFileDownloader::~ResourceFileDownloader() = default;

bool ResourceFileDownloader::canDownload() const
{
    const QFileInfo info(Ovrin::pathFromUrl(url()));
    return info.exists() && info.isReadable();
}

bool ResourceFileDownloader::isDownloaded() const
{
    return d->downloaded;
}

QString ResourceFileDownloader::downloadedFileName() const
{
    return d->resourceFile.fileName();
}

void ResourceFileDownloader::setDownloadedFileName(const QString &name)
{
    Q_UNUSED(name)
}

ResourceFileDownloader *ResourceFileDownloader::clone(QObject *parent) const
{
    return new ResourceFileDownloader(parent);
}

void ResourceFileDownloader::cancelDownload()
{
    // With no read under way, finished downloads included, there is nothing to stop and no
    // cancellation is reported.
    if (d->readTimer == -1)
        return;
    killTimer(d->readTimer);
    d->readTimer = -1;
    setDownloadCanceled();
}

void ResourceFileDownloader::onError()
{
    d->resourceFile.close();
    d->downloaded = false;
    stopDownloadSpeedTimer();
    // downloadedFileName() returns this name, so clearing it leaves no result file after a
    // failure.
    d->resourceFile.setFileName(QString());
}

void ResourceFileDownloader::onSuccess()
{
    d->resourceFile.close();
    d->downloaded = true;
    stopDownloadSpeedTimer();
}

void ResourceFileDownloader::doDownload()
{
    if (d->downloaded || d->readTimer != -1)
        return;

    QUrl fileUrl = url();
    fileUrl.setScheme(QStringLiteral("file"));
    d->resourceFile.setFileName(QStringLiteral(":%1").arg(fileUrl.toLocalFile()));

    Q_EMIT downloadStarted();
    Q_EMIT downloadProgress(0.0);

    // Whether it opened is looked at on the first tick, which reports the failure.
    d->resourceFile.open(QIODevice::ReadOnly);
    d->readTimer = startTimer(0);
}

void ResourceFileDownloader::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == d->readTimer) {
        readChunk();
    } else if (event->timerId() == downloadSpeedTimerId()) {
        emitDownloadSpeed();
        emitDownloadStatus();
        emitDownloadProgress();
        emitEstimatedDownloadTime();
    }
}

void ResourceFileDownloader::readChunk()
{
    // A resource that did not open and a failed read end alike.
    QByteArray buffer(int(ChunkSize), Qt::Uninitialized);
    const qint64 count = d->resourceFile.isOpen() ? d->resourceFile.read(buffer.data(), ChunkSize) : -1;
    if (count < 0) {
        // Built before onError(), which closes the file and clears the name that the message
        // quotes.
        const QString message = tr("Cannot read resource file \"%1\": %2")
                                    .arg(d->resourceFile.fileName(), d->resourceFile.errorString());
        onError();
        killTimer(d->readTimer);
        d->readTimer = -1;
        Q_EMIT downloadProgress(1.0);
        setDownloadAborted(message);
        return;
    }
    buffer.resize(int(count));
    addSample(count);
    addCheckSumData(buffer);

    // Only an empty read marks the end, so an empty resource completes on its first tick.
    if (count == 0) {
        killTimer(d->readTimer);
        d->readTimer = -1;
        setDownloadCompleted();
        return;
    }

    const qint64 position = d->resourceFile.pos();
    const qint64 size = d->resourceFile.size();
    setProgress(position, size);
    Q_EMIT downloadProgress(size == 0 ? 0.0 : double(position) / double(size));
}

} // namespace RivoUpdater
