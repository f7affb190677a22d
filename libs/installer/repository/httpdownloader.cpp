// SPDX-License-Identifier: LGPL-2.1-or-later
#include "httpdownloader.h"

#include "globals.h"
#include "httpreply_p.h"
#include "messageboxhandler.h"
#include "utils.h"
#include "ui_httpauthenticationdialog.h"

#include <QApplication>
#include <QAuthenticator>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QMessageBox>
#include <QMutex>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QSslCertificate>
#include <QTemporaryFile>
#include <QTimer>
#include <QTimerEvent>
#include <QtDebug>

namespace RivoUpdater {

namespace {

// What one read takes from the reply: above the file's write buffer, so every chunk goes to the
// file in one call without passing through that buffer.
constexpr qint64 ReadChunkSize = 256 * 1024;

// Certificates the user chose to trust in this process, as "host:port:SHA-256 of the
// certificate"; another certificate for the same server is asked about again.
class TrustedCertificates
{
public:
    // The lower-cased host keeps a different spelling of the same server from asking again. The
    // port is part of the key, so trust given to one service on a host does not extend to another.
    static QString key(const QUrl &url, const QSslCertificate &certificate)
    {
        return QStringLiteral("%1:%2:%3")
            .arg(url.host().toLower())
            .arg(Ovrin::portOrDefault(url))
            .arg(QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex()));
    }

    // Takes the lock for this one lookup, as downloaders on several threads share the set. Two of
    // them may both miss and later insert the same key, which a set absorbs.
    static bool contains(const QString &key)
    {
        QMutexLocker locker(&mutex());
        return keys().contains(key);
    }

    static void insert(const QString &key)
    {
        QMutexLocker locker(&mutex());
        keys().insert(key);
    }

private:
    // Created on first use inside the function, so the lock does not depend on the order in which
    // static objects are initialized.
    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }
    static QSet<QString> &keys()
    {
        static QSet<QString> k;
        return k;
    }
};

// The dialogs here are widgets and need a QApplication; a QCoreApplication, a QGuiApplication or
// no application at all gives false.
bool hasGui()
{
    return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
}

bool runsWithControlScript()
{
    // Whole arguments are compared, including their case, so "--script=name" in one piece does not
    // count.
    const QStringList arguments = QCoreApplication::arguments();
    return arguments.contains(QLatin1String("--script")) || arguments.contains(QLatin1String("Script"));
}

} // namespace

// State of one download across its requests. One file and digest can outlive several replies when
// a transfer is resumed, while a redirect or a restart without a range replaces both.
class HttpDownloader::Private
{
public:
    explicit Private(HttpDownloader *owner)
        : owner(owner)
    {
    }

    // Releases the reply in flight; with closeFile the destination and the digest go too.
    void shutDown(bool closeFile);
    // Runs a dialog about the reply in flight, without the deadline resuming the request behind
    // the user's back; -1 when the request was released meanwhile.
    int execFor(QDialog &dialog, QNetworkReply *forReply);

    HttpDownloader *const owner;
    QNetworkAccessManager nam;
    // Set only while a request is in flight. The slots compare against it to drop late signals of
    // a released reply, and doDownload refuses to start while it is set.
    QNetworkReply *reply = nullptr;
    // The URL of the current hop, which differs from url() after a redirect; resumes go to this
    // one.
    QUrl currentUrl;
    QFile *destination = nullptr;
    // Chosen by the caller, or filled in by onSuccess with the temporary file's name. While it is
    // empty, startDownload creates a temporary file.
    QString destinationName;
    bool downloaded = false;
    bool canceled = false;
    // 0 while nothing was tried, 1 once the stored credentials were offered, 2 once it is the
    // user's turn; each new request starts at 0 again.
    int authAttempts = 0;

    // The hops followed so far, without url() itself, which is why httpReqFinished compares a
    // target with url() separately.
    QList<QUrl> redirects;
    // The stored credentials are offered only to the server of the downloader's own URL.
    bool offerStoredCredentials = true;
    // False from sending a range request until checkResumedReply has judged its reply.
    bool resumeChecked = true;
    // Resumes in this whole run. resumesWithoutProgress counts those since the file last grew past
    // its longest length, so a slow but advancing transfer is held only to the overall limit.
    int resumes = 0;
    int resumesWithoutProgress = 0;
    // The longest length reached. If a server starts over after 5000 bytes, only byte 5001 counts
    // as progress; otherwise endless restarts would keep resetting the limit.
    qint64 mostBytesWritten = 0;
    QTimer resumeTimer;
};

void HttpDownloader::Private::shutDown(bool closeFile)
{
    if (reply) {
        // Disconnected first, because abort() emits the error and finished signals at once and
        // they would end the download from within this call.
        reply->disconnect(owner);
        reply->abort();
        // Deleted later, since this often runs inside a slot called by that very reply.
        reply->deleteLater();
    }
    reply = nullptr;

    if (closeFile) {
        if (destination) {
            destination->close();
            delete destination;
        }
        destination = nullptr;
        // The digest covers exactly the bytes in the file, so it is reset whenever the file goes.
        owner->resetCheckSumData();
    }
}

int HttpDownloader::Private::execFor(QDialog &dialog, QNetworkReply *forReply)
{
    owner->stopDownloadDeadlineTimer();
    // exec() runs a nested event loop in which the request may be canceled, deleted or replaced.
    // The guard catches deletion, and the comparison with reply catches the rest.
    const QPointer<QNetworkReply> guard(forReply);
    const int result = dialog.exec();
    if (!guard || guard != reply)
        return -1;
    owner->runDownloadDeadlineTimer();
    return result;
}

HttpDownloader::HttpDownloader(QObject *parent)
    : FileDownloader(QStringLiteral("http"), parent)
    , d(std::make_unique<Private>(this))
{
    // Registered once per process, so that queued connections can carry these argument types.
    static const int registered = (qRegisterMetaType<QNetworkReply::NetworkError>(),
                                   qRegisterMetaType<QList<QSslError>>(), 0);
    Q_UNUSED(registered)

    connect(&d->nam, &QNetworkAccessManager::sslErrors, this, &HttpDownloader::onSslErrors);
    connect(&d->nam, &QNetworkAccessManager::authenticationRequired, this,
            &HttpDownloader::onAuthenticationRequired);
    // The network accessibility signal is deprecated in Qt, so its warning is silenced for this
    // one connection.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    connect(&d->nam, &QNetworkAccessManager::networkAccessibleChanged, this,
            &HttpDownloader::onNetworkAccessibleChanged);
    QT_WARNING_POP

    d->resumeTimer.setSingleShot(true);
    connect(&d->resumeTimer, &QTimer::timeout, this, &HttpDownloader::resumeDownload);
}

HttpDownloader::~HttpDownloader()
{
    // Cut off first, so that aborting the reply below cannot call back into a half-destroyed
    // downloader.
    d->nam.disconnect(this);
    d->shutDown(false);
    // The file is closed before it is removed, because some platforms refuse to delete an open
    // file.
    delete d->destination;
    d->destination = nullptr;
    // Applies to a completed download too: a caller that wants to keep the file turns auto-removal
    // off before destroying the downloader. After a failure the name is empty and nothing is
    // removed here.
    if (isAutoRemoveDownloadedFile() && !d->destinationName.isEmpty())
        QFile::remove(d->destinationName);
}

bool HttpDownloader::canDownload() const
{
    return true;
}

bool HttpDownloader::isDownloaded() const
{
    return d->downloaded;
}

QString HttpDownloader::downloadedFileName() const
{
    return d->destinationName;
}

void HttpDownloader::setDownloadedFileName(const QString &name)
{
    d->destinationName = name;
}

// Carries over only the class; URL, file name and settings start at their defaults.
HttpDownloader *HttpDownloader::clone(QObject *parent) const
{
    return new HttpDownloader(parent);
}

void HttpDownloader::onError()
{
    d->downloaded = false;
    // Keeps the destructor from removing a named file after a failure. A further download() goes
    // to a temporary file unless the name is set again.
    d->destinationName.clear();
    // A temporary destination removes itself; a named one keeps what was written.
    delete d->destination;
    d->destination = nullptr;
    d->resumeTimer.stop();
    stopDownloadSpeedTimer();
    stopDownloadDeadlineTimer();
}

void HttpDownloader::onSuccess()
{
    d->downloaded = true;
    if (d->destination) {
        // Read before the file object is deleted; for a temporary file this is where the caller
        // learns its name.
        d->destinationName = d->destination->fileName();
        if (auto *temporary = qobject_cast<QTemporaryFile *>(d->destination))
            temporary->setAutoRemove(false);
        // Closes the file and writes out its buffer before downloadCompleted is emitted, so a slot
        // can open the finished file.
        delete d->destination;
    }
    d->destination = nullptr;
    d->resumeTimer.stop();
    stopDownloadSpeedTimer();
    stopDownloadDeadlineTimer();
    setDownloadResumed(false);
}

void HttpDownloader::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == downloadSpeedTimerId()) {
        emitDownloadSpeed();
        emitDownloadStatus();
        emitDownloadProgress();
        emitEstimatedDownloadTime();
    } else if (event->timerId() == downloadDeadlineTimerId()) {
        // The timer repeats, so it is stopped here; resumeDownload starts it again.
        stopDownloadDeadlineTimer();
        if (d->mostBytesWritten == 0) {
            // Not one byte arrived: there is nothing to continue.
            const QString seconds = QString::number(downloadDeadlineInterval() / 1000.0);
            // A valid status code means the response headers arrived, so the message can tell a
            // silent server from one that answered and then stalled.
            const bool answered = d->reply && d->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
            fail((answered ? tr("Cannot download %1: the server sent no data within %2 seconds.")
                           : tr("Cannot download %1: the server did not answer within %2 seconds."))
                     .arg(Ovrin::urlForDisplay(d->currentUrl), seconds));
            return;
        }
        // No progress for the whole deadline interval: continue where the file ends.
        qCDebug(Ovrin::lcNetwork).noquote() << "No data arrived for" << Ovrin::urlForDisplay(d->currentUrl)
                                            << "- resuming the download.";
        // Keeps the file and the digest, which the resumed request continues.
        d->shutDown(false);
        resumeDownload();
    }
}

void HttpDownloader::doDownload()
{
    // A completed downloader does not fetch again, and a second download() during a transfer has
    // no effect.
    if (d->downloaded || d->reply)
        return;

    d->redirects.clear();
    // Switched back on only here: once a redirect has left the first server, the later hops get no
    // stored credentials, even if one leads back to it.
    d->offerStoredCredentials = true;
    d->resumes = 0;
    d->resumesWithoutProgress = 0;
    d->mostBytesWritten = 0;
    startDownload(url());
    // startDownload may already have aborted and dropped the file, in which case no timer may
    // start.
    if (d->destination && d->destination->isOpen()) {
        runDownloadSpeedTimer();
        runDownloadDeadlineTimer();
    }
}

// Expects no reply and no open destination: callers release both first, as the pointers are simply
// overwritten here.
void HttpDownloader::startDownload(const QUrl &url)
{
    d->currentUrl = url;
    d->authAttempts = 0;
    d->resumeChecked = true;
    // The access manager takes ownership, so each start hands it a fresh clone, or null for no
    // factory.
    d->nam.setProxyFactory(proxyFactory());
    clearBytesDownloadedBeforeResume();

    // Sent before the file exists, which works because the reply's signals arrive through the
    // event loop after this method has returned.
    sendRequest(QNetworkRequest(url));

    if (!d->destinationName.isEmpty()) {
        d->destination = new QFile(d->destinationName, this);
        d->destination->open(QIODevice::ReadWrite | QIODevice::Truncate);
    } else {
        auto *temporary = new QTemporaryFile(this);
        temporary->open();
        d->destination = temporary;
    }
    if (!d->destination->isOpen()) {
        // Built before shutDown deletes the file object that holds the name and the error text.
        const QString message = tr("Cannot download %1. Cannot create file \"%2\": %3")
                                    .arg(Ovrin::urlForDisplay(url), d->destination->fileName(),
                                         d->destination->errorString());
        d->shutDown(true);
        stopDownloadSpeedTimer();
        stopDownloadDeadlineTimer();
        setDownloadAborted(message);
    }
}

void HttpDownloader::sendRequest(QNetworkRequest request)
{
    // Redirects are left to httpReqFinished, which checks each hop and decides about credentials.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    d->reply = d->nam.get(request);
    // With a full buffer the reply stops reading from the connection, so a slow disk does not let
    // received data pile up in memory. httpReadyRead has to drain it for the transfer to go on.
    d->reply->setReadBufferSize(Ovrin::ReplyReadBufferLimit);
    connect(d->reply, &QNetworkReply::readyRead, this, &HttpDownloader::httpReadyRead);
    connect(d->reply, &QNetworkReply::downloadProgress, this, &HttpDownloader::httpReadProgress);
    connect(d->reply, &QNetworkReply::finished, this, &HttpDownloader::httpReqFinished);
    connect(d->reply, &QNetworkReply::errorOccurred, this, &HttpDownloader::httpError);
}

void HttpDownloader::scheduleResume(int delay)
{
    // Starting a running timer replaces its delay, so at most one resume is pending.
    d->resumeTimer.start(delay);
}

// Continues the kept file with a range request, or fails once either limit is reached. The earlier
// reply has to be released before the call; a request that completed or was canceled does not come
// here.
void HttpDownloader::resumeDownload()
{
    if (d->resumes >= MaxResumes || d->resumesWithoutProgress >= MaxResumesWithoutProgress) {
        d->shutDown(false);
        fail(tr("Cannot download %1: the transfer was interrupted %n time(s) without completing.", "",
                d->resumes)
                 .arg(Ovrin::urlForDisplay(d->currentUrl)));
        return;
    }
    ++d->resumes;
    ++d->resumesWithoutProgress;

    // Taken before the request, so that progress of the new reply is added to what the file
    // already holds.
    updateTotalBytesDownloadedBeforeResume();
    d->authAttempts = 0;

    QNetworkRequest request(d->currentUrl);
    // Offsets count from 0: with 1000 bytes written, "bytes=1000-" asks for everything from the
    // 1001st byte on.
    request.setRawHeader(QByteArrayLiteral("Range"),
                         QStringLiteral("bytes=%1-").arg(bytesDownloadedBeforeResume()).toLatin1());
    // Makes httpReadProgress add the earlier bytes and httpDone retry a failure instead of ending
    // the download.
    setDownloadResumed(true);
    d->resumeChecked = false;
    sendRequest(request);

    runDownloadSpeedTimer();
    runDownloadDeadlineTimer();
}

// Decides once per resumed reply whether its body may be appended. False means that the reply was
// dropped and a new request started, so the caller has to return without touching the reply or the
// file.
bool HttpDownloader::checkResumedReply()
{
    if (d->resumeChecked || !d->reply)
        return true;
    // Set before the decision, because data, progress and finish each call this and only the first
    // call may reset the file.
    d->resumeChecked = true;

    const QVariant status = d->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const qint64 offset = bytesDownloadedBeforeResume();
    // With 1000 bytes on disk, a part starting at 1000 is appended; one starting at 0 would
    // duplicate the beginning and leads to a restart.
    if (status.toInt() == 206) {
        // Only a part that starts where the file ends may be appended.
        if (Ovrin::contentRangeStart(d->reply->rawHeader(QByteArrayLiteral("Content-Range"))) == offset)
            return true;
    } else if (status.isValid() && status.toInt() != 200) {
        // An error status ends the request through httpError, a redirect is not a resume.
        return true;
    }

    // The whole resource comes again (a server that ignores Range, or FTP), or a part that does
    // not fit: start the file anew.
    qCDebug(Ovrin::lcNetwork).noquote() << "Server did not continue" << Ovrin::urlForDisplay(d->currentUrl)
                                        << "at byte" << offset << "- restarting the file.";
    setDownloadResumed(false);
    // A part that does not fit cannot serve as the start of the file either, whereas a full
    // response can be written from byte 0 as it comes.
    if (status.toInt() == 206) {
        // Ask for the whole resource again, without a range.
        d->shutDown(true);
        startDownload(d->currentUrl);
        return false;
    }
    // File, digest and byte count go back to zero together, so that they describe the same data
    // again. mostBytesWritten stays, as fetching the same bytes again is no progress.
    d->destination->resize(0);
    d->destination->seek(0);
    resetCheckSumData();
    clearBytesDownloadedBeforeResume();
    return true;
}

// Moves what the reply has buffered to the file, the digest and the counters. httpReqFinished
// calls it once more for the remainder, and a failed write leaves reply null as the sign that the
// download is over.
void HttpDownloader::httpReadyRead()
{
    if (!checkResumedReply())
        return;

    while (d->reply && d->reply->bytesAvailable() > 0) {
        // The chunk is shared with the digest, which hashes large transfers on a helper thread
        // while the next chunk is written; sized to what is there, so that it holds no more
        // memory than data while it waits for the helper.
        const QByteArray chunk = d->reply->read(qMin(d->reply->bytesAvailable(), ReadChunkSize));
        const qint64 count = chunk.size();
        if (count <= 0)
            break;
        qint64 written = 0;
        // write() may take only part of the chunk, so the rest is offered again from where it
        // stopped.
        while (written < count) {
            const qint64 n = d->destination->write(chunk.constData() + written, count - written);
            if (n < 0) {
                const QString message = tr("Cannot download %1. Writing to file \"%2\" failed: %3")
                                            .arg(Ovrin::urlForDisplay(url()), d->destination->fileName(),
                                                 d->destination->errorString());
                d->shutDown(true);
                stopDownloadSpeedTimer();
                stopDownloadDeadlineTimer();
                setDownloadAborted(message);
                return;
            }
            written += n;
        }
        // Counted and hashed only after the whole chunk was written, so a resume offset never lies
        // beyond the data in the file.
        addSample(count);
        addCheckSumData(chunk);
        updateBytesDownloadedBeforeResume(count);
        if (bytesDownloadedBeforeResume() > d->mostBytesWritten) {
            d->mostBytesWritten = bytesDownloadedBeforeResume();
            d->resumesWithoutProgress = 0;
        }
    }
}

void HttpDownloader::httpReadProgress(qint64 done, qint64 total)
{
    // The body of a redirect is not the wanted file, so it neither shows as progress nor extends
    // the deadline.
    if (d->reply && followRedirects()
        && d->reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid()) {
        return;
    }
    if (!checkResumedReply())
        return;

    // An unknown total (-1) stays unknown.
    if (isDownloadResumed()) {
        // A resumed reply counts only its own part: with 1000 bytes before and 200 of 4000 now,
        // 1200 of 5000 is reported.
        const qint64 before = totalBytesDownloadedBeforeResume();
        setProgress(done + before, total < 0 ? 0 : total + before);
        total = total < 0 ? 0 : total + before;
        done += before;
    } else {
        // Zero stands for an unknown total from here on, and the emit below turns it into 0.0
        // instead of dividing by it.
        total = qMax<qint64>(total, 0);
        setProgress(done, total);
    }
    // Each progress report grants a full new interval, so the deadline measures silence and not
    // the total duration.
    runDownloadDeadlineTimer();
    Q_EMIT downloadProgress(total == 0 ? 0.0 : double(done) / double(total));
}

// Follows a redirect or completes the file. Failed requests do not get this far, because httpError
// comes first and disconnects or releases the reply.
void HttpDownloader::httpReqFinished()
{
    if (d->canceled || !d->reply)
        return;

    const QUrl target = d->reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (followRedirects() && target.isValid()) {
        const QUrl from = d->currentUrl;
        // The target may be relative, so it is resolved against the URL that sent it and not
        // against url().
        const QUrl to = from.resolved(target);
        const Ovrin::RedirectRefusal refusal = to == url()
            ? Ovrin::RedirectRefusal::Loop
            : Ovrin::redirectRefusal(from, to, d->redirects, MaxRedirects);
        // Drops the redirect's own body with its file and digest, since the next hop starts with
        // new ones. The target was copied out before, as the reply is released here.
        d->shutDown(true);
        switch (refusal) {
        case Ovrin::RedirectRefusal::None:
            break;
        case Ovrin::RedirectRefusal::Loop:
            fail(tr("Redirect loop detected for \"%1\".").arg(Ovrin::urlForDisplay(to)));
            return;
        case Ovrin::RedirectRefusal::Scheme:
            fail(tr("Redirect from \"%1\" to \"%2\" refused: only http and https are followed.")
                     .arg(Ovrin::urlForDisplay(from), Ovrin::urlForDisplay(to)));
            return;
        case Ovrin::RedirectRefusal::LeavesSecureConnection:
            fail(tr("Redirect from \"%1\" to \"%2\" refused: it leaves a secure connection.")
                     .arg(Ovrin::urlForDisplay(from), Ovrin::urlForDisplay(to)));
            return;
        case Ovrin::RedirectRefusal::TooMany:
            fail(tr("Too many redirects for \"%1\".").arg(Ovrin::urlForDisplay(url())));
            return;
        }
        // Remembered so that a later hop back to this URL is recognized as a loop.
        d->redirects.append(to);
        // Credentials are meant for the server that was asked, not for wherever it points.
        if (!Ovrin::sameOrigin(url(), to))
            d->offerStoredCredentials = false;
        // What the previous URL sent is gone with its file.
        d->mostBytesWritten = 0;
        startDownload(to);
        return;
    }

    const QUrl replyUrl = d->reply->url();
    if (replyUrl.isValid() && Ovrin::lcNetwork().isDebugEnabled()
        && QFileInfo(replyUrl.path()).suffix() != QLatin1String("sha1")) {
        // Blocks this thread until the name is resolved, hence only while debug output is on.
        const QHostInfo info = QHostInfo::fromName(replyUrl.host());
        QStringList addresses;
        for (const QHostAddress &address : info.addresses())
            addresses << address.toString();
        qCDebug(Ovrin::lcNetwork) << "Using host:" << replyUrl.host() << "for"
                                  << QFileInfo(replyUrl.path()).fileName() << "\nIP:" << addresses;
    }

    // httpReadyRead makes the same check but cannot report a restart. Without this return, the
    // newly sent request would be taken below for the finished one.
    if (!checkResumedReply())
        return;
    // Fetches what arrived after the last readyRead signal; without it the end of the file could
    // be missing.
    httpReadyRead();
    if (!d->reply)
        return; // writing failed and ended the download
    if (d->destination)
        d->destination->flush();
    QNetworkReply *reply = d->reply;
    // Cleared before completion is announced, so that slots see a downloader with nothing in
    // flight.
    d->reply = nullptr;
    reply->disconnect(this);
    reply->deleteLater();
    // Compares the digest first, so this can still end in onError and an abort.
    setDownloadCompleted();
}

void HttpDownloader::httpError(QNetworkReply::NetworkError error)
{
    Q_UNUSED(error)
    if (!d->canceled)
        httpDone(true);
}

void HttpDownloader::httpDone(bool error)
{
    if (!error) {
        setDownloadResumed(false);
        return;
    }

    // Only a request that was itself a resume is retried; an error on a first request ends the
    // download. A cancel skips this branch, so it also stops a resumed transfer.
    if (!d->canceled && isDownloadResumed()) {
        // A failed resume request is followed by the next one, later each time, up to the limit.
        d->shutDown(false);
        // One second after the first fruitless resume, three after the third, and five from the
        // fifth on.
        scheduleResume(qMin(d->resumesWithoutProgress, 5) * 1000);
        return;
    }

    QString errorText;
    if (d->reply) {
        // Copied before the reply is released, as it is the source of the text.
        errorText = d->reply->errorString();
        d->reply->disconnect(this);
        d->reply->deleteLater();
        d->reply = nullptr;
        onError();
    }

    if (d->canceled) {
        d->canceled = false;
        setDownloadCanceled();
    } else {
        // Qt's error text can contain the request URL, so it goes through the same display
        // function as the URLs.
        setDownloadAborted(Ovrin::urlForDisplay(errorText));
    }
    setDownloadResumed(false);
}

void HttpDownloader::cancelDownload()
{
    d->canceled = true;
    if (d->reply) {
        // The abort reports the reply as failed and finished; neither may end the download
        // again, nor may a progress report of it reach a caller that cancels once more.
        d->reply->disconnect(this);
        d->reply->abort();
        // With canceled set, this cleans up, clears the flag and emits downloadCanceled, whether
        // or not the transfer had been resumed.
        httpDone(true);
        return;
    }
    // Paused for the network or waiting to resume: nothing will end the download by itself.
    if (isDownloadPaused() || d->resumeTimer.isActive()) {
        // Otherwise the network's return would resume a canceled download.
        setDownloadPaused(false);
        // httpDone, which normally clears the flag, is not called on this path.
        d->canceled = false;
        d->shutDown(true);
        onError();
        setDownloadResumed(false);
        setDownloadCanceled();
    }
}

// Common end for failures found here and not reported by the reply. Everything is released before
// the abort is announced, so a connected slot sees the final state.
void HttpDownloader::fail(const QString &message)
{
    d->shutDown(true);
    onError();
    setDownloadResumed(false);
    setDownloadAborted(message);
}

QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
void HttpDownloader::onNetworkAccessibleChanged(QNetworkAccessManager::NetworkAccessibility accessible)
{
    if (accessible == QNetworkAccessManager::NotAccessible) {
        if (!d->reply && !d->resumeTimer.isActive())
            return; // nothing in flight
        // File and digest are kept, so that the transfer can continue once the network is back.
        d->shutDown(false);
        d->resumeTimer.stop();
        setDownloadPaused(true);
        setDownloadResumed(false);
        // The deadline would otherwise send a resume while there is no network and use up the
        // limited attempts.
        stopDownloadDeadlineTimer();
    } else if (accessible == QNetworkAccessManager::Accessible) {
        if (isDownloadPaused()) {
            setDownloadPaused(false);
            // Counts against the resume limits like any other; if no byte had arrived, the range
            // starts at 0.
            resumeDownload();
        }
    }
}
QT_WARNING_POP

void HttpDownloader::onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator)
{
    if (!reply || reply != d->reply || !authenticator)
        return;

    const QAuthenticator stored = d->offerStoredCredentials ? this->authenticator() : QAuthenticator();
    // Without stored credentials there is nothing to try silently: empty ones would end the
    // request before anybody is asked.
    if (d->authAttempts == 0 && !stored.user().isEmpty()) {
        d->authAttempts = 1;
        authenticator->setUser(stored.user());
        authenticator->setPassword(stored.password());
        return;
    }
    // Qt asks again after refused credentials; leaving the authenticator unchanged lets the
    // request fail instead of asking without end.
    if (d->authAttempts >= 2)
        return;
    // Set before the dialog opens, so the user is asked at most once per request.
    d->authAttempts = 2;
    if (!hasGui()) {
        qCDebug(Ovrin::lcNetwork).noquote() << "Credentials for" << Ovrin::urlForDisplay(d->currentUrl)
                                            << "refused; nobody can be asked without a GUI.";
        return;
    }

    QDialog dialog;
    Ui_Dialog ui;
    ui.setupUi(&dialog);
    dialog.adjustSize();
    ui.siteDescription->setText(ui.siteDescription->text().arg(authenticator->realm(),
                                                               d->currentUrl.host()));
    ui.userEdit->setText(stored.user());
    ui.passwordEdit->setText(stored.password());

    const int result = d->execFor(dialog, reply);
    // The request is gone, so what was typed belongs to nothing and the authenticator is left
    // alone.
    if (result == -1)
        return;
    if (result == QDialog::Accepted) {
        authenticator->setUser(ui.userEdit->text());
        authenticator->setPassword(ui.passwordEdit->text());
        // A fresh object carries just the name and password, without the realm and challenge data
        // of this server's authenticator. It is only announced: authenticator() of this downloader
        // stays as it was.
        QAuthenticator typed;
        typed.setUser(ui.userEdit->text());
        typed.setPassword(ui.passwordEdit->text());
        Q_EMIT authenticatorChanged(typed);
        return;
    }

    // Declining ends the download with both signals, first downloadAborted with the text and then
    // downloadCanceled.
    d->shutDown(true);
    onError();
    setDownloadAborted(tr("Authentication request canceled."));
    Q_EMIT downloadCanceled();
}

// Settles the errors in order: the general setting, a certificate accepted earlier, then the user.
// Returning without ignoreSslErrors makes the request fail.
void HttpDownloader::onSslErrors(QNetworkReply *reply, const QList<QSslError> &errors)
{
    if (!reply || reply != d->reply)
        return;

    QStringList texts;
    for (const QSslError &error : errors)
        texts << error.errorString();
    const QString joined = texts.join(QLatin1String(", "));
    qDebug().noquote() << joined;

    if (ignoreSslErrors()) {
        reply->ignoreSslErrors();
        return;
    }

    // The handshake may have failed before the peer certificate was recorded; the first error can
    // still name one.
    QSslCertificate certificate = reply->sslConfiguration().peerCertificate();
    if (certificate.isNull() && !errors.isEmpty())
        certificate = errors.first().certificate();
    // Uses the reply's URL and not url(), so after a redirect the trust belongs to the server that
    // presented the certificate.
    const QString trustKey = TrustedCertificates::key(reply->url(), certificate);
    if (TrustedCertificates::contains(trustKey)) {
        // Limited to the errors just reported, unlike the call without arguments above, which
        // waives them all.
        reply->ignoreSslErrors(errors);
        return;
    }
    if (runsWithControlScript() || !hasGui())
        return; // nobody to ask: the errors stand and the request fails

    QMessageBox box(Ovrin::MessageBoxHandler::currentBestSuitParent());
    box.setWindowModality(Qt::WindowModal);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(tr("Secure Connection Failed"));
    box.setText(tr("There was an error during connection to: %1.").arg(Ovrin::urlForDisplay(url())));
    box.setInformativeText(QStringLiteral("<ul><li>%1</li><li>%2</li></ul>")
                               .arg(tr("This could be a problem with the server's configuration, or it "
                                       "could be someone trying to impersonate the server."),
                                    tr("If you have connected to this server successfully in the past "
                                       "or trust this server, the error may be temporary and you can "
                                       "try again.")));
    box.setDetailedText(joined);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::Cancel);
    box.button(QMessageBox::Yes)->setText(tr("Try again"));
    box.setDefaultButton(QMessageBox::Cancel);

    // The box runs inside this slot because the reply accepts the decision only until the slot
    // returns.
    const int answer = d->execFor(box, reply);
    if (answer == -1)
        return;
    if (answer != QMessageBox::Cancel) {
        reply->ignoreSslErrors(errors);
        // Remembered for the rest of the process, so later requests and other downloaders do not
        // ask about this certificate again.
        TrustedCertificates::insert(trustKey);
        return;
    }
    if (!d->canceled) {
        setDownloadResumed(false); // a refused certificate is not retried
        // Also disconnects the reply, so its own failure after this slot returns does not end the
        // download a second time.
        httpDone(true);
    }
}

} // namespace RivoUpdater
