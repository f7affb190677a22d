// SPDX-License-Identifier: LGPL-2.1-or-later
// Shared by the HTTP downloader tests: one download run to its end, with what it emitted.
#ifndef HTTPDOWNLOADERTEST_H
#define HTTPDOWNLOADERTEST_H

#include "httpdownloader.h"
#include "testhttpserver.h"

#include <QAuthenticator>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <memory>

struct DownloadRun
{
    explicit DownloadRun(const QString &url, bool followRedirects = true)
        : downloader(std::make_unique<RivoUpdater::HttpDownloader>())
        , progress(downloader.get(), qOverload<double>(&RivoUpdater::FileDownloader::downloadProgress))
        , status(downloader.get(), &RivoUpdater::FileDownloader::downloadStatus)
        , completed(downloader.get(), &RivoUpdater::FileDownloader::downloadCompleted)
        , aborted(downloader.get(), &RivoUpdater::FileDownloader::downloadAborted)
        , canceled(downloader.get(), &RivoUpdater::FileDownloader::downloadCanceled)
        , authenticatorChanged(downloader.get(), &RivoUpdater::FileDownloader::authenticatorChanged)
    {
        downloader->setUrl(QUrl(url));
        downloader->setFollowRedirects(followRedirects);
    }

    int ends() const { return completed.count() + aborted.count() + canceled.count(); }

    // Starts the download and waits for its first end (true) or gives up after timeout.
    bool run(int timeout = 60000)
    {
        downloader->download();
        return QTest::qWaitFor([this] { return ends() > 0; }, timeout);
    }

    QString error() const { return aborted.isEmpty() ? QString() : aborted.last().at(0).toString(); }

    QByteArray result() const
    {
        QFile file(downloader->downloadedFileName());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }

    static QAuthenticator credentials(const QString &user, const QString &password)
    {
        QAuthenticator authenticator;
        authenticator.setUser(user);
        authenticator.setPassword(password);
        return authenticator;
    }

    std::unique_ptr<RivoUpdater::HttpDownloader> downloader;
    QSignalSpy progress;
    QSignalSpy status;
    QSignalSpy completed;
    QSignalSpy aborted;
    QSignalSpy canceled;
    QSignalSpy authenticatorChanged;
};

// Starts server over root with HTTPS and a self-signed certificate made in certificateDirectory;
// the error text, empty on success.
inline QString startSelfSigned(TestHttpServer &server, const QString &certificateDirectory, const QString &root)
{
    TestHttpServer::Options options;
    QString error;
    if (!TestHttpServer::makeCertificate(certificateDirectory, &options.certificate, &options.privateKey, &error))
        return error;
    return server.start(root, options) ? QString() : server.errorString();
}

inline QByteArray patternData(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 131 + i / 251) & 0xff);
    return data;
}

#endif // HTTPDOWNLOADERTEST_H
