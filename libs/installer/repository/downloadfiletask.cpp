// SPDX-License-Identifier: LGPL-2.1-or-later
#include "downloadfiletask.h"
#include "downloadfiletask_p.h"

#include "filedownloader.h"
#include "httpreply_p.h"
#include "observer.h"
#include "sha1digest_p.h"
#include "utils.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QTemporaryFile>
#include <QThreadPool>
#include <QtDebug>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace Ovrin {

namespace {

// What one read takes from a reply: above the file's write buffer, so that every chunk goes to
// the file in one call without passing through that buffer.
constexpr qint64 ChunkSize = 256 * 1024;

// Data handed to the writer and not yet written; the network side waits above this.
constexpr qint64 MaxQueuedBytes = 4 * 1024 * 1024;

QString authenticationText(const char *text)
{
    return QCoreApplication::translate("AuthenticationRequiredException", text);
}

} // namespace

Target::Target(const QString &fileName)
{
    if (fileName.isEmpty()) {
        auto temporary = std::make_unique<QTemporaryFile>();
        temporary->setAutoRemove(false);
        file = std::move(temporary);
    } else {
        file = std::make_unique<QFile>(fileName);
    }
}

Target::~Target() = default;

Data::Data(const FileTaskItem &item)
    : item(item)
    , target(std::make_shared<Target>(item.target()))
    , observer(std::make_unique<FileTaskObserver>(QCryptographicHash::Sha1))
{
}

Data::~Data() = default;

// -- TargetWriter

// Runs the file work of a download task in the order it was handed over: a file is opened with
// its first data and closed, then reported as a result, at its end.
class TargetWriter
{
    Q_DISABLE_COPY(TargetWriter)

public:
    struct Job
    {
        enum Kind { Write, Finish, Discard };
        Kind kind = Write;
        std::shared_ptr<Target> target;
        QByteArray bytes; // Write
        QByteArray digest; // Finish
        FileTaskItem item; // Finish
        bool keep = true; // Finish: false removes the file of a failed transfer
    };

    explicit TargetWriter(QFutureInterface<FileTaskResult> &fi)
        : m_futureInterface(fi)
        , m_thread([this] { run(); })
    {
    }

    ~TargetWriter()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_work.notify_one();
        m_thread.join();
    }

    // Waits while the writer holds more than MaxQueuedBytes of data.
    void push(Job &&job)
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_done.wait(lock, [this] { return m_queued < MaxQueuedBytes; });
            m_queued += job.bytes.size();
            m_jobs.push_back(std::move(job));
        }
        m_work.notify_one();
    }

    // Waits until every job handed over is done; the targets are then the caller's again.
    void drain()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait(lock, [this] { return m_jobs.empty() && !m_busy; });
    }

    // The files reported as results so far; call after drain().
    const QStringList &resultFiles() const { return m_resultFiles; }
    void clearResultFiles() { m_resultFiles.clear(); }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_work.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
            if (m_jobs.empty())
                return;
            Job job = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_busy = true;
            lock.unlock();
            perform(job);
            const qint64 size = job.bytes.size();
            job = Job();
            lock.lock();
            m_busy = false;
            m_queued -= size;
            m_done.notify_all();
        }
    }

    void perform(Job &job)
    {
        Target &target = *job.target;
        QFile &file = *target.file;
        switch (job.kind) {
        case Job::Write:
            // A canceled run removes its files; there is no point in writing more.
            if (target.failed || m_futureInterface.isCanceled())
                return;
            if (!file.isOpen() && !open(target))
                return;
            write(target, job.bytes);
            return;
        case Job::Discard:
            if (file.isOpen()) {
                file.close();
                file.remove();
            }
            return;
        case Job::Finish:
            finish(target, job);
            return;
        }
    }

    bool open(Target &target)
    {
        QFile &file = *target.file;
        auto *temporary = qobject_cast<QTemporaryFile *>(&file);
        if (!temporary && file.exists() && !QFileInfo(file.fileName()).isFile()) {
            fail(target, Downloader::tr("Target file \"%1\" already exists but is not a file.")
                             .arg(file.fileName()));
            return false;
        }
        const bool opened = temporary ? temporary->open() : file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        if (!opened) {
            fail(target, Downloader::tr("Cannot open file \"%1\" for writing: %2")
                             .arg(QDir::toNativeSeparators(file.fileName()), file.errorString()));
            return false;
        }
        return true;
    }

    void write(Target &target, const QByteArray &bytes)
    {
        const qint64 length = bytes.size();
        qint64 written = 0;
        while (written < length) {
            const qint64 count = target.file->write(bytes.constData() + written, length - written);
            if (count <= 0) {
                failWrite(target);
                return;
            }
            written += count;
        }
    }

    void finish(Target &target, const Job &job)
    {
        QFile &file = *target.file;
        QString fileName;
        if (file.isOpen()) {
            fileName = file.fileName();
            // Buffered writes fail here at the latest.
            if (!file.flush())
                failWrite(target);
            file.close();
        }
        if (!job.keep && !fileName.isEmpty()) {
            QFile::remove(fileName);
            fileName.clear();
        }
        if (!m_futureInterface.isCanceled()) {
            m_futureInterface.reportResult(FileTaskResult(fileName, job.digest, job.item));
            if (!fileName.isEmpty())
                m_resultFiles.append(fileName);
        } else if (!fileName.isEmpty()) {
            QFile::remove(fileName);
        }
    }

    void failWrite(Target &target)
    {
        fail(target, Downloader::tr("Writing to file \"%1\" failed: %2")
                         .arg(QDir::toNativeSeparators(target.file->fileName()), target.file->errorString()));
    }

    void fail(Target &target, const QString &message)
    {
        target.failed = true;
        m_futureInterface.reportException(TaskException(message));
    }

    QFutureInterface<FileTaskResult> &m_futureInterface;
    std::mutex m_mutex;
    std::condition_variable m_work; // the writer waits on it for jobs
    std::condition_variable m_done; // the network side waits on it for room or for the end
    std::deque<Job> m_jobs;
    qint64 m_queued = 0;
    bool m_busy = false;
    bool m_stop = false;
    QStringList m_resultFiles; // the writer's own until drained
    std::thread m_thread; // last: it starts once the rest is set up
};

// -- DownloadFileTask

DownloadFileTask::DownloadFileTask(const QList<FileTaskItem> &items)
{
    setTaskItems(items);
}

DownloadFileTask::DownloadFileTask(const FileTaskItem &item)
    : AbstractFileTask(item)
{
}

DownloadFileTask::~DownloadFileTask() = default;

void DownloadFileTask::setAuthenticator(const QAuthenticator &authenticator)
{
    m_authenticator = authenticator;
}

void DownloadFileTask::setProxyFactory(RivoUpdater::FileDownloaderProxyFactory *factory)
{
    if (m_proxyFactory.get() != factory)
        m_proxyFactory.reset(factory);
}

int DownloadFileTask::transferTimeout() const
{
    return m_transferTimeout;
}

void DownloadFileTask::setTransferTimeout(int milliseconds)
{
    m_transferTimeout = milliseconds;
}

void DownloadFileTask::doTask(QFutureInterface<FileTaskResult> &fi)
{
    // The digest library's one-time set-up runs while the access managers start, not in the
    // way of the first replies.
    QThreadPool::globalInstance()->start([] { Sha1Digest::prepare(); });
    QEventLoop loop;
    Downloader downloader;
    connect(&downloader, &Downloader::finished, &loop, &QEventLoop::quit);

    QList<FileTaskItem> items = taskItems();
    if (!m_authenticator.isNull()) {
        for (FileTaskItem &item : items) {
            const QVariant credentials = item.value(RoleCredentials);
            if (credentials.isNull() || !credentials.isValid())
                item.insert(RoleCredentials, QVariant::fromValue(m_authenticator));
        }
    }

    downloader.download(fi, items, m_proxyFactory.get(), m_transferTimeout);
    loop.exec();
}

// -- Downloader

Downloader::Downloader()
{
    connect(&m_timer, &QTimer::timeout, this, &Downloader::onTimeout);
    for (QNetworkAccessManager &network : m_networks)
        connect(&network, &QNetworkAccessManager::finished, this, &Downloader::onFinished);
}

Downloader::~Downloader()
{
    for (QNetworkAccessManager &network : m_networks)
        network.disconnect();
    for (auto &download : m_downloads) {
        QNetworkReply *reply = download.first;
        reply->disconnect();
        reply->abort();
        reply->deleteLater();
    }
    m_writer.reset(); // its thread ends with what it was given
}

void Downloader::download(QFutureInterface<FileTaskResult> &fi, const QList<FileTaskItem> &items,
                          const RivoUpdater::FileDownloaderProxyFactory *factory, int transferTimeout)
{
    m_items = items;
    m_futureInterface = &fi;
    m_transferTimeout = transferTimeout;
    m_writer = std::make_unique<TargetWriter>(fi);

    fi.reportStarted();
    fi.setExpectedResultCount(items.count());
    fi.setProgressRange(0, 100);

    for (QNetworkAccessManager &network : m_networks) {
        network.setProxyFactory(factory ? factory->clone() : nullptr);
        connect(&network, &QNetworkAccessManager::authenticationRequired, this,
                &Downloader::onAuthenticationRequired);
        connect(&network, &QNetworkAccessManager::proxyAuthenticationRequired, this,
                &Downloader::onProxyAuthenticationRequired);
    }

    QTimer::singleShot(0, this, &Downloader::doDownload);
}

void Downloader::doDownload()
{
    m_timer.start(1000);
    for (const FileTaskItem &item : qAsConst(m_items)) {
        if (!requestDownload(item))
            break;
    }
    if (m_items.isEmpty() || m_futureInterface->isCanceled())
        endRun();
}

QString Downloader::serverKey(const QUrl &url)
{
    return url.scheme().toLower() + QLatin1String("://") + url.host().toLower() + QLatin1Char(':')
        + QString::number(portOrDefault(url));
}

bool Downloader::requestDownload(const FileTaskItem &item, const QList<QUrl> &visited, bool first)
{
    const QUrl source = QUrl(item.source(), QUrl::TolerantMode);
    if (!source.isValid()) {
        // The parser's text quotes every part of the URL; take it from the URL without user
        // information, so no password can appear in it.
        const QString shown = urlForDisplay(item.source());
        const QUrl parsed(shown, QUrl::TolerantMode);
        reportFailure(tr("Invalid source URL \"%1\": %2")
                          .arg(shown, parsed.isValid() ? tr("Invalid user name or password.")
                                                       : parsed.errorString()));
        return false;
    }

    const QString key = serverKey(source);
    Server &server = m_servers[key];
    Queued request {item, source, visited};
    if (server.inFlight < MaxRequestsPerServer) {
        startDownload(key, request);
    } else {
        // The toolkit's own queue would count the wait against the transfer timeout.
        if (first)
            server.queue.push_front(std::move(request));
        else
            server.queue.push_back(std::move(request));
        ++m_queued;
    }
    return true;
}

void Downloader::startQueued(const QString &key)
{
    const auto it = m_servers.find(key);
    if (it == m_servers.end())
        return;
    Server &server = it.value();
    while (server.inFlight < MaxRequestsPerServer && !server.queue.empty()) {
        Queued request = std::move(server.queue.front());
        server.queue.pop_front();
        --m_queued;
        startDownload(key, request);
    }
}

void Downloader::startDownload(const QString &server, const Queued &queued)
{
    QNetworkRequest request(queued.source);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (m_transferTimeout > 0)
        request.setTransferTimeout(m_transferTimeout);

    // The least busy manager for this server: with fewer than MaxRequestsPerServer in flight,
    // it has fewer than its share.
    Server &counts = m_servers[server];
    int network = 0;
    for (int i = 1; i < NetworkThreads; ++i) {
        if (counts.perNetwork[i] < counts.perNetwork[network])
            network = i;
    }
    QNetworkReply *reply = m_networks[network].get(request);
    reply->setReadBufferSize(ReplyReadBufferLimit);
    auto data = std::make_unique<Data>(queued.item);
    data->server = server;
    data->network = network;
    m_downloads.emplace(reply, std::move(data));
    ++counts.inFlight;
    ++counts.perNetwork[network];
    for (const QUrl &url : queued.visited)
        m_redirects.insert(reply, url);

    // The reply travels with each connection: asking for the sender walks every connection
    // of this object, thousands with many files in flight.
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { onReadyRead(reply); });
    connect(reply, &QNetworkReply::errorOccurred, this,
            [this, reply](QNetworkReply::NetworkError error) { onError(reply, error); });
    connect(reply, &QNetworkReply::sslErrors, this, &Downloader::onSslErrors);
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this, reply](qint64, qint64 bytesTotal) { onDownloadProgress(reply, bytesTotal); });
}

void Downloader::writeData(Data &data, const QByteArray &bytes)
{
    const qint64 length = bytes.size();
    m_writer->push({TargetWriter::Job::Write, data.target, bytes, {}, {}, true});
    data.written = true;
    data.observer->addSample(length);
    data.observer->addBytesTransfered(length);
    data.observer->addCheckSumData(bytes);
    refreshProgress(data);
}

void Downloader::onReadyRead(QNetworkReply *reply)
{
    if (m_ended)
        return;
    if (testCanceled()) {
        endRun();
        return;
    }

    const auto it = m_downloads.find(reply);
    if (it == m_downloads.end())
        return;
    Data &data = *it->second;

    if (!data.written) {
        // The toolkit announces the size at most every 100 ms, so a transfer that stops early
        // would never show it: take it from the response's header with the first data.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            data.observer->setBytesToTransfer(length.toLongLong());
    }

    const bool redirected = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid();
    while (reply->bytesAvailable()) {
        if (testCanceled()) {
            endRun();
            return;
        }
        // Sized to what is there: the chunk may wait for the digest's helper thread, and should
        // hold no more memory than data meanwhile.
        const QByteArray chunk = reply->read(qMin(reply->bytesAvailable(), ChunkSize));
        if (chunk.isEmpty())
            break;
        writeData(data, chunk);

        if (!redirected)
            updateProgress(data);
    }
}

void Downloader::refreshProgress(Data &data)
{
    const int value = data.observer->progressValue();
    m_progressSum += value - data.progress;
    data.progress = value;
}

QString Downloader::eraseDownload(QNetworkReply *reply)
{
    QString server;
    const auto it = m_downloads.find(reply);
    if (it != m_downloads.end()) {
        m_progressSum -= it->second->progress;
        server = it->second->server;
        Server &counts = m_servers[server];
        --counts.inFlight;
        --counts.perNetwork[it->second->network];
        m_downloads.erase(it);
    }
    m_redirects.remove(reply);
    reply->deleteLater();
    return server;
}

void Downloader::updateProgress(const Data &data)
{
    // The future keeps a text only together with a higher value; build it only then.
    const int value = (m_finished * 100 + m_progressSum) / m_items.count();
    if (value > m_futureInterface->progressValue())
        m_futureInterface->setProgressValueAndText(value, data.observer->progressText());
}

void Downloader::onDownloadProgress(QNetworkReply *reply, qint64 bytesTotal)
{
    const auto it = m_downloads.find(reply);
    if (it == m_downloads.end())
        return;
    it->second->observer->setBytesToTransfer(bytesTotal);
    refreshProgress(*it->second);
}


void Downloader::followRedirect(QNetworkReply *reply, Data &data, const QUrl &target)
{
    const QUrl from = reply->url();
    const QUrl to = from.resolved(target);
    QList<QUrl> visited = m_redirects.values(reply);

    switch (redirectRefusal(from, to, visited, MaxRedirects)) {
    case RedirectRefusal::None:
        break;
    case RedirectRefusal::Loop:
        reportFailure(tr("Redirect loop detected for \"%1\".").arg(urlForDisplay(to)));
        return;
    case RedirectRefusal::Scheme:
        reportFailure(tr("Redirect from \"%1\" to \"%2\" refused: only http and https are followed.")
                          .arg(urlForDisplay(from), urlForDisplay(to)));
        return;
    case RedirectRefusal::LeavesSecureConnection:
        reportFailure(tr("Redirect from \"%1\" to \"%2\" refused: it leaves a secure connection.")
                          .arg(urlForDisplay(from), urlForDisplay(to)));
        return;
    case RedirectRefusal::TooMany:
        reportFailure(tr("Too many redirects for \"%1\".").arg(urlForDisplay(from)));
        return;
    }

    if (data.written)
        m_writer->push({TargetWriter::Job::Discard, data.target, {}, {}, {}, false});
    FileTaskItem item = data.item;
    item.insert(RoleSource, to.toString());
    // Credentials are meant for the server that was asked, not for wherever it points.
    if (!sameOrigin(from, to))
        item.insert(RoleCredentials, QVariant());

    // The hop takes the place of the reply it follows, ahead of what waits for its server.
    const QString server = eraseDownload(reply);
    visited.append(to);
    requestDownload(item, visited, true);
    startQueued(server);
}

void Downloader::onFinished(QNetworkReply *reply)
{
    // Replies that finish in the same pass as the end of the run leave nothing behind.
    if (m_ended)
        return;
    const auto it = m_downloads.find(reply);
    if (it == m_downloads.end())
        return;
    Data &data = *it->second;

    const QVariant redirect = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
    if (!m_futureInterface->isCanceled() && redirect.isValid()) {
        followRedirect(reply, data, redirect.toUrl());
        return;
    }

    const QByteArray rest = reply->isOpen() ? reply->readAll() : QByteArray();
    if (!rest.isEmpty() && !m_futureInterface->isCanceled())
        writeData(data, rest);

    const QByteArray expected = data.item.value(RoleChecksum).toByteArray().trimmed().toLower();
    const QByteArray digest = data.observer->checkSum();
    const bool mismatch = !expected.isEmpty() && expected != digest.toHex();
    if (mismatch)
        reportFailure(tr("Checksum mismatch detected for \"%1\".").arg(urlForDisplay(reply->url())));

    // A failed download leaves no partial file; an index download still reports its result.
    const bool keep = reply->error() == QNetworkReply::NoError && !mismatch;
    m_writer->push({TargetWriter::Job::Finish, data.target, {}, digest, data.item, keep});

    const QString server = eraseDownload(reply);
    ++m_finished;

    if (!m_futureInterface->isCanceled())
        startQueued(server);
    if ((m_downloads.empty() && m_queued == 0) || m_futureInterface->isCanceled())
        endRun();
}

void Downloader::onError(QNetworkReply *reply, QNetworkReply::NetworkError error)
{
    if (m_ended)
        return;
    if (error == QNetworkReply::ProxyAuthenticationRequiredError
        || error == QNetworkReply::AuthenticationRequiredError) {
        return;
    }

    const auto it = m_downloads.find(reply);
    if (it == m_downloads.end())
        return;
    const FileTaskItem &item = it->second->item;

    // Only the transfer timeout cancels a reply that is still connected.
    const QString errorText = error == QNetworkReply::OperationCanceledError
        ? tr("No data arrived for %1 seconds").arg(m_transferTimeout / 1000.0)
        : urlForDisplay(reply->errorString());
    const QString source = urlForDisplay(item.source());
    if (isUpdatesXml(item)) {
        qDebug().noquote() << QStringLiteral("Network error while downloading '%1': %2.").arg(source, errorText);
        return;
    }
    reportFailure(tr("Network error while downloading '%1': %2.").arg(source, errorText));
}

void Downloader::onSslErrors(const QList<QSslError> &errors)
{
    for (const QSslError &error : errors)
        qDebug() << "SSL error:" << error.errorString();
}

void Downloader::onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator)
{
    if (m_ended || !reply || !authenticator)
        return;
    const auto it = m_downloads.find(reply);
    if (it == m_downloads.end())
        return;
    FileTaskItem &item = it->second->item;

    const QAuthenticator credentials = item.value(RoleCredentials).value<QAuthenticator>();
    if (!credentials.user().isEmpty()) {
        authenticator->setUser(credentials.user());
        authenticator->setPassword(credentials.password());
        // Stored credentials answer one challenge; a second one means they were refused.
        item.insert(RoleCredentials, QVariant());
        return;
    }

    AuthenticationRequiredException e(AuthenticationRequiredException::ForServer,
                                      authenticationText("%1 at %2")
                                          .arg(authenticator->realm(),
                                               reply->url().host(QUrl::FullyDecoded)));
    item.insert(RoleCredentials, QVariant::fromValue(*authenticator));
    e.setTaskItem(item);
    m_futureInterface->reportException(e);
}

void Downloader::onProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *)
{
    if (m_ended)
        return;
    AuthenticationRequiredException e(AuthenticationRequiredException::ForProxy,
                                      authenticationText("Proxy requires authentication."));
    e.setProxy(proxy);
    m_futureInterface->reportException(e);
}

void Downloader::onTimeout()
{
    if (!m_ended && testCanceled()) {
        m_futureInterface->reportException(TaskException(tr("Network transfers canceled.")));
        endRun();
    }
}

bool Downloader::testCanceled()
{
    if (m_futureInterface->isPaused()) {
        m_futureInterface->togglePaused();
        reportFailure(tr("Pause and resume not supported by network transfers."));
    }
    return m_futureInterface->isCanceled();
}

void Downloader::reportFailure(const QString &message)
{
    m_futureInterface->reportException(TaskException(message));
}

void Downloader::endRun()
{
    if (m_ended)
        return;
    m_ended = true;
    m_timer.stop();
    m_writer->drain();
    if (m_futureInterface->isCanceled())
        removeFiles();
    m_futureInterface->reportFinished();
    Q_EMIT finished();
}

void Downloader::removeFiles()
{
    for (auto &download : m_downloads) {
        QFile &file = *download.second->target->file;
        if (file.isOpen()) {
            file.close();
            file.remove();
        }
    }
    for (const QString &fileName : m_writer->resultFiles())
        QFile::remove(fileName);
    m_writer->clearResultFiles();
}

bool Downloader::isUpdatesXml(const FileTaskItem &item)
{
    return item.source().contains(QLatin1String("Updates.xml"), Qt::CaseInsensitive);
}

} // namespace Ovrin
