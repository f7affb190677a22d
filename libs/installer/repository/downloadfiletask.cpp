// SPDX-License-Identifier: LGPL-2.1-or-later
#include "downloadfiletask.h"
#include "downloadfiletask_p.h"

#include "filedownloader.h"
#include "httpreply_p.h"
#include "observer.h"
#include "utils.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QTemporaryFile>
#include <QtDebug>

namespace Ovrin {

namespace {

// What one read takes from a reply: above the file's write buffer, so that every chunk goes to
// the file in one call without passing through that buffer.
constexpr qint64 ChunkSize = 256 * 1024;

QString authenticationText(const char *text)
{
    return QCoreApplication::translate("AuthenticationRequiredException", text);
}

} // namespace

Data::Data(const FileTaskItem &item)
    : item(item)
    , observer(std::make_unique<FileTaskObserver>(QCryptographicHash::Sha1))
{
}

Data::~Data() = default;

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

    downloader.download(fi, items, m_proxyFactory ? m_proxyFactory->clone() : nullptr,
                        m_transferTimeout);
    loop.exec();
}

// -- Downloader

Downloader::Downloader()
{
    connect(&m_timer, &QTimer::timeout, this, &Downloader::onTimeout);
    connect(&m_nam, &QNetworkAccessManager::finished, this, &Downloader::onFinished);
}

Downloader::~Downloader()
{
    m_nam.disconnect();
    for (auto &download : m_downloads) {
        QNetworkReply *reply = download.first;
        reply->disconnect();
        reply->abort();
        reply->deleteLater();
    }
}

void Downloader::download(QFutureInterface<FileTaskResult> &fi, const QList<FileTaskItem> &items,
                          QNetworkProxyFactory *factory, int transferTimeout)
{
    m_items = items;
    m_futureInterface = &fi;
    m_transferTimeout = transferTimeout;

    fi.reportStarted();
    fi.setExpectedResultCount(items.count());
    fi.setProgressRange(0, 100);

    m_nam.setProxyFactory(factory);
    connect(&m_nam, &QNetworkAccessManager::authenticationRequired, this,
            &Downloader::onAuthenticationRequired);
    connect(&m_nam, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &Downloader::onProxyAuthenticationRequired);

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

    QNetworkReply *reply = m_nam.get(request);
    reply->setReadBufferSize(ReplyReadBufferLimit);
    auto data = std::make_unique<Data>(queued.item);
    data->server = server;
    m_downloads.emplace(reply, std::move(data));
    ++m_servers[server].inFlight;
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

bool Downloader::openFile(Data &data)
{
    std::unique_ptr<QFile> file;
    const QString target = data.item.target();
    if (target.isEmpty()) {
        auto temporary = std::make_unique<QTemporaryFile>();
        temporary->setAutoRemove(false);
        file = std::move(temporary);
    } else {
        file = std::make_unique<QFile>(target);
    }

    if (!target.isEmpty() && file->exists() && !QFileInfo(target).isFile()) {
        reportFailure(tr("Target file \"%1\" already exists but is not a file.").arg(file->fileName()));
        return false;
    }

    const bool opened = target.isEmpty() ? static_cast<QTemporaryFile *>(file.get())->open()
                                         : file->open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (!opened) {
        reportFailure(tr("Cannot open file \"%1\" for writing: %2")
                          .arg(QDir::toNativeSeparators(file->fileName()), file->errorString()));
        return false;
    }
    data.file = std::move(file);
    return true;
}

bool Downloader::writeData(Data &data, const QByteArray &bytes)
{
    const qint64 length = bytes.size();
    qint64 written = 0;
    while (written < length) {
        const qint64 count = data.file->write(bytes.constData() + written, length - written);
        if (count <= 0) {
            reportWriteFailure(*data.file);
            return false;
        }
        written += count;
    }
    data.observer->addSample(length);
    data.observer->addBytesTransfered(length);
    data.observer->addCheckSumData(bytes);
    refreshProgress(data);
    return true;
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

    if (!data.file) {
        if (!openFile(data))
            return;
        // The toolkit announces the size at most every 100 ms, so a transfer that stops early
        // would never show it: take it from the response's header with the first data.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            data.observer->setBytesToTransfer(length.toLongLong());
    }
    if (!data.file->isOpen()) {
        reportFailure(tr("File \"%1\" not open for writing: %2")
                          .arg(QDir::toNativeSeparators(data.file->fileName()), data.file->errorString()));
        return;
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
        if (!writeData(data, chunk))
            return;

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
        --m_servers[server].inFlight;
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

    if (data.file) {
        data.file->close();
        data.file->remove();
    }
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
    if (!rest.isEmpty() && !m_futureInterface->isCanceled() && (data.file || openFile(data)))
        writeData(data, rest);

    QString fileName;
    if (data.file) {
        fileName = data.file->fileName();
        // Buffered writes fail here at the latest.
        if (!data.file->flush())
            reportWriteFailure(*data.file);
        data.file->close();
    }

    // A failed download leaves no partial file; an index download still reports its result.
    if (reply->error() != QNetworkReply::NoError && !fileName.isEmpty()) {
        QFile::remove(fileName);
        fileName.clear();
    }

    const QByteArray expected = data.item.value(RoleChecksum).toByteArray().trimmed().toLower();
    const QByteArray digest = data.observer->checkSum();
    if (!expected.isEmpty() && expected != digest.toHex()) {
        reportFailure(tr("Checksum mismatch detected for \"%1\".").arg(urlForDisplay(reply->url())));
        if (!fileName.isEmpty())
            QFile::remove(fileName);
    }

    if (!m_futureInterface->isCanceled()) {
        m_futureInterface->reportResult(FileTaskResult(fileName, digest, data.item));
        if (!fileName.isEmpty())
            m_resultFiles.append(fileName);
    } else if (!fileName.isEmpty()) {
        QFile::remove(fileName);
    }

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

void Downloader::reportWriteFailure(const QFile &file)
{
    reportFailure(tr("Writing to file \"%1\" failed: %2")
                      .arg(QDir::toNativeSeparators(file.fileName()), file.errorString()));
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
    if (m_futureInterface->isCanceled())
        removeFiles();
    m_futureInterface->reportFinished();
    Q_EMIT finished();
}

void Downloader::removeFiles()
{
    for (auto &download : m_downloads) {
        if (QFile *file = download.second->file.get()) {
            file->close();
            file->remove();
        }
    }
    for (const QString &fileName : qAsConst(m_resultFiles))
        QFile::remove(fileName);
    m_resultFiles.clear();
}

bool Downloader::isUpdatesXml(const FileTaskItem &item)
{
    return item.source().contains(QLatin1String("Updates.xml"), Qt::CaseInsensitive);
}

} // namespace Ovrin
