// SPDX-License-Identifier: LGPL-2.1-or-later
#include "localfiledownloader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QTimerEvent>

namespace RivoUpdater {

namespace {

// Copies a local file to a named or temporary destination, one chunk per timer tick, so the event
// loop keeps running between chunks. doDownload() opens both files and starts the timer, and
// copyChunk() moves data until a read returns nothing or an error ends the copy. A copyTimer other
// than -1 marks a copy in progress and blocks a second start. onSuccess() and onError() release
// both files, and the timer is killed before either outcome is reported.
constexpr qint64 ChunkSize = 32768;

} // namespace

class LocalFileDownloader::Private
{
public:
    QFile *source = nullptr;
    QFile *destination = nullptr;
    QString destinationName;
    bool downloaded = false;
    int copyTimer = -1;
};

LocalFileDownloader::LocalFileDownloader(QObject *parent)
    : FileDownloader(QStringLiteral("file"), parent)
    , d(std::make_unique<Private>())
{
}

LocalFileDownloader::~LocalFileDownloader()
{
    // onError() clears the name, so nothing is removed here after a failed or canceled copy. An
    // unfinished temporary destination has no name stored yet and goes with its parent.
    if (isAutoRemoveDownloadedFile() && !d->destinationName.isEmpty()) {
        // The open destination of an unfinished copy goes first, so the name is free.
        delete d->destination;
        d->destination = nullptr;
        QFile::remove(d->destinationName);
    }
}

bool LocalFileDownloader::canDownload() const
{
    const QFileInfo info(url().toLocalFile());
    return info.exists() && info.isReadable();
}

bool LocalFileDownloader::isDownloaded() const
{
    return d->downloaded;
}

QString LocalFileDownloader::downloadedFileName() const
{
    return d->destinationName;
}

void LocalFileDownloader::setDownloadedFileName(const QString &name)
{
    // Takes effect as the target only when set before doDownload(), which opens the destination;
    // onSuccess() replaces it with the name of the file actually written.
    d->destinationName = name;
}

LocalFileDownloader *LocalFileDownloader::clone(QObject *parent) const
{
    // The copy gets only its parent here: no target name, open files or progress are carried over.
    return new LocalFileDownloader(parent);
}

void LocalFileDownloader::cancelDownload()
{
    // Without a running copy there is nothing to cancel, so no cancellation is reported.
    if (d->copyTimer == -1)
        return;
    killTimer(d->copyTimer);
    d->copyTimer = -1;
    onError();
    setDownloadCanceled();
}

// Callers kill the copy timer first, as it is not touched here. Either file pointer may still be
// null when opening failed, which delete accepts.
void LocalFileDownloader::onError()
{
    d->downloaded = false;
    d->destinationName.clear();
    // A temporary destination removes itself; a named one keeps what was written.
    delete d->destination;
    d->destination = nullptr;
    delete d->source;
    d->source = nullptr;
    stopDownloadSpeedTimer();
}

void LocalFileDownloader::onSuccess()
{
    d->downloaded = true;
    // Read before the file object is deleted, since a temporary file's name is generated on
    // opening and known only to that object.
    d->destinationName = d->destination->fileName();
    // Without this, deleting the object below would also delete the finished download.
    if (auto *temporary = qobject_cast<QTemporaryFile *>(d->destination))
        temporary->setAutoRemove(false);
    d->destination->close();
    delete d->destination;
    d->destination = nullptr;
    delete d->source;
    d->source = nullptr;
    stopDownloadSpeedTimer();
}

void LocalFileDownloader::doDownload()
{
    if (d->downloaded || d->copyTimer != -1)
        return;

    const QString path = url().toLocalFile();
    d->source = new QFile(path, this);
    if (!d->source->open(QIODevice::ReadOnly)) {
        fail(tr("Cannot open file \"%1\" for reading: %2")
                 .arg(QFileInfo(path).fileName(), d->source->errorString()));
        return;
    }

    if (!d->destinationName.isEmpty()) {
        d->destination = new QFile(d->destinationName, this);
        // Truncation drops earlier contents, so a shorter source leaves no old tail. The result of
        // opening is checked once below for both kinds of destination.
        d->destination->open(QIODevice::ReadWrite | QIODevice::Truncate);
    } else {
        auto *temporary = new QTemporaryFile(this);
        temporary->open();
        d->destination = temporary;
    }
    if (!d->destination->isOpen()) {
        fail(tr("Cannot open file \"%1\" for writing: %2")
                 .arg(QFileInfo(d->destination->fileName()).fileName(), d->destination->errorString()));
        return;
    }

    runDownloadSpeedTimer();
    // A zero interval fires whenever the event loop has handled its pending events.
    d->copyTimer = startTimer(0);
    Q_EMIT downloadStarted();
    Q_EMIT downloadProgress(0.0);
}

void LocalFileDownloader::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == d->copyTimer) {
        if (d->source && d->destination)
            copyChunk();
    } else if (event->timerId() == downloadSpeedTimerId()) {
        emitDownloadSpeed();
        emitDownloadStatus();
        emitDownloadProgress();
        emitEstimatedDownloadTime();
    }
}

// A file of 100000 bytes takes five ticks: three full chunks, one of 1696 bytes, and an empty read
// that completes the copy.
void LocalFileDownloader::copyChunk()
{
    QByteArray buffer(int(ChunkSize), Qt::Uninitialized);
    const qint64 count = d->source->read(buffer.data(), ChunkSize);
    if (count < 0) {
        killTimer(d->copyTimer);
        d->copyTimer = -1;
        fail(tr("Reading from file \"%1\" failed: %2")
                 .arg(QDir::toNativeSeparators(d->source->fileName()), d->source->errorString()));
        return;
    }
    // Shrinks the buffer to the bytes read, so the checksum below leaves out the uninitialized
    // rest.
    buffer.resize(int(count));

    qint64 written = 0;
    // A write may accept fewer bytes than offered; the loop goes on from the first unwritten one.
    while (written < count) {
        const qint64 n = d->destination->write(buffer.constData() + written, count - written);
        if (n < 0) {
            killTimer(d->copyTimer);
            d->copyTimer = -1;
            fail(tr("Writing to file \"%1\" failed: %2")
                     .arg(QDir::toNativeSeparators(QFileInfo(*d->destination).absoluteFilePath()),
                          d->destination->errorString()));
            return;
        }
        written += n;
    }
    addSample(count);
    addCheckSumData(buffer);

    // An empty read means the end of the source, so an empty file completes on its first tick.
    if (count == 0) {
        d->destination->flush();
        killTimer(d->copyTimer);
        d->copyTimer = -1;
        setDownloadCompleted();
        return;
    }

    const qint64 position = d->source->pos();
    const qint64 size = d->source->size();
    setProgress(position, size);
    // A source can deliver data while reporting size 0, as some special files do; the check avoids
    // dividing by it. Otherwise 32768 of 131072 bytes gives 0.25.
    Q_EMIT downloadProgress(size == 0 ? 0.0 : double(position) / double(size));
}

// The message must be a finished string by now, because onError() deletes the file objects whose
// error text it quotes.
void LocalFileDownloader::fail(const QString &message)
{
    onError();
    setDownloadAborted(message);
}

} // namespace RivoUpdater
