// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef RIVOUPDATER_FILEDOWNLOADER_H
#define RIVOUPDATER_FILEDOWNLOADER_H

#include "authenticatormetatype.h"

#include <QByteArray>
#include <QNetworkProxyFactory>
#include <QObject>
#include <QUrl>

#include <memory>

namespace RivoUpdater {

// Proxy factory that downloaders install on their network access managers; every holder
// keeps a copy of its own.
class FileDownloaderProxyFactory : public QNetworkProxyFactory
{
    Q_DISABLE_COPY(FileDownloaderProxyFactory)

public:
    FileDownloaderProxyFactory() = default;
    ~FileDownloaderProxyFactory() override = default;
    // A new copy owned by the caller.
    virtual FileDownloaderProxyFactory *clone() const = 0;
};

// Base of the scheme downloaders: fetches one URL into one local file on the owning thread,
// reports progress, speed, remaining time and a status line, and hashes every delivered byte
// with SHA-1. Ends as completed, aborted (with an error text) or canceled.
class FileDownloader : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(FileDownloader)
    Q_PROPERTY(bool autoRemoveDownloadedFile READ isAutoRemoveDownloadedFile WRITE setAutoRemoveDownloadedFile)
    Q_PROPERTY(QUrl url READ url WRITE setUrl)
    Q_PROPERTY(QString scheme READ scheme WRITE setScheme)

public:
    explicit FileDownloader(const QString &scheme, QObject *parent = nullptr);
    ~FileDownloader() override;

    QUrl url() const;
    void setUrl(const QUrl &url);

    QString scheme() const;
    void setScheme(const QString &scheme);

    // Raw 20-byte digests, not hexadecimal text.
    QByteArray sha1Sum() const;
    QByteArray assumedSha1Sum() const;
    void setAssumedSha1Sum(const QByteArray &sha1);

    QString errorString() const;

    bool isAutoRemoveDownloadedFile() const;
    void setAutoRemoveDownloadedFile(bool autoRemove);

    bool followRedirects() const;
    void setFollowRedirects(bool follow);

    QAuthenticator authenticator() const;
    void setAuthenticator(const QAuthenticator &authenticator);

    // A new clone of the held factory owned by the caller, or null.
    FileDownloaderProxyFactory *proxyFactory() const;
    // Takes ownership; null allowed.
    void setProxyFactory(FileDownloaderProxyFactory *factory);

    bool ignoreSslErrors() const;
    void setIgnoreSslErrors(bool ignore);

    // How long a transfer may go without progress before it is continued (30000 ms).
    int downloadDeadlineInterval() const;
    void setDownloadDeadlineInterval(int milliseconds);

    // Starts the transfer when control next returns to the event loop of this thread.
    void download();

    virtual bool canDownload() const = 0;
    virtual bool isDownloaded() const = 0;
    virtual QString downloadedFileName() const = 0;
    virtual void setDownloadedFileName(const QString &name) = 0;
    virtual FileDownloader *clone(QObject *parent = nullptr) const = 0;

public Q_SLOTS:
    virtual void cancelDownload();

Q_SIGNALS:
    void downloadStarted();
    void downloadCanceled();
    void downloadProgress(double progress);
    void estimatedDownloadTime(int seconds);
    void downloadSpeed(qint64 bytesPerSecond);
    void downloadStatus(const QString &status);
    void downloadProgress(qint64 bytesReceived, qint64 bytesToReceive);
    void authenticatorChanged(const QAuthenticator &authenticator);
    void downloadCompleted();
    void downloadAborted(const QString &errorMessage);

protected:
    virtual void onError() = 0;
    virtual void onSuccess() = 0;

    void setDownloadCompleted();
    void setDownloadCanceled();
    void setDownloadAborted(const QString &message);

    void runDownloadSpeedTimer();
    void stopDownloadSpeedTimer();
    void runDownloadDeadlineTimer();
    void stopDownloadDeadlineTimer();
    int downloadSpeedTimerId() const;
    int downloadDeadlineTimerId() const;

    void setDownloadPaused(bool paused);
    bool isDownloadPaused() const;
    void setDownloadResumed(bool resumed);
    bool isDownloadResumed() const;

    qint64 bytesDownloadedBeforeResume() const;
    qint64 totalBytesDownloadedBeforeResume() const;
    void clearBytesDownloadedBeforeResume();
    void updateBytesDownloadedBeforeResume(qint64 bytes);
    void updateTotalBytesDownloadedBeforeResume();

    void addSample(qint64 bytes);
    void setProgress(qint64 bytesReceived, qint64 bytesToReceive);

    void addCheckSumData(const QByteArray &data);
    void addCheckSumData(const char *data, int length);
    void resetCheckSumData();

    // The four steps of a speed tick, in this order.
    void emitDownloadSpeed();
    void emitDownloadStatus();
    void emitDownloadProgress();
    void emitEstimatedDownloadTime();

private Q_SLOTS:
    virtual void doDownload() = 0;

private:
    class Private;
    const std::unique_ptr<Private> d;
};

} // namespace RivoUpdater

#endif // RIVOUPDATER_FILEDOWNLOADER_H
