// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef RIVOUPDATER_HTTPDOWNLOADER_H
#define RIVOUPDATER_HTTPDOWNLOADER_H

#include "filedownloader.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslError>

#include <memory>

namespace RivoUpdater {

// Downloader for "http", "https" and "ftp" URLs with a network access manager of its own.
// Follows redirects itself (to http and https only, never from https to http, at most
// MaxRedirects hops), continues a transfer that stalls for the deadline interval or loses the
// network with a ranged request (appended only to a matching partial answer; a request that
// brought no data by the deadline ends the download instead), answers an
// authentication request first with the stored credentials and then through a dialog, and asks
// about certificate errors; a certificate the user chose to trust is trusted for the rest of
// the process, for its host and port only.
class HttpDownloader : public FileDownloader
{
    Q_OBJECT
    Q_DISABLE_COPY(HttpDownloader)

public:
    static constexpr int MaxRedirects = 20;
    // Resume requests in a row that bring no new data, and in all, before the download fails.
    static constexpr int MaxResumesWithoutProgress = 5;
    static constexpr int MaxResumes = 50;

    explicit HttpDownloader(QObject *parent = nullptr);
    ~HttpDownloader() override;

    bool canDownload() const override;
    bool isDownloaded() const override;
    QString downloadedFileName() const override;
    void setDownloadedFileName(const QString &name) override;
    HttpDownloader *clone(QObject *parent = nullptr) const override;

public Q_SLOTS:
    void cancelDownload() override;

protected:
    void onError() override;
    void onSuccess() override;
    void timerEvent(QTimerEvent *event) override;

private Q_SLOTS:
    void doDownload() override;
    void httpReadyRead();
    void httpReadProgress(qint64 done, qint64 total);
    void httpError(QNetworkReply::NetworkError error);
    void httpDone(bool error);
    void httpReqFinished();
    void onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);
#ifdef Q_MOC_RUN
    void onNetworkAccessibleChanged(QNetworkAccessManager::NetworkAccessibility accessible);
#else
    // The toolkit reports network accessibility only through this deprecated type.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    void onNetworkAccessibleChanged(QNetworkAccessManager::NetworkAccessibility accessible);
    QT_WARNING_POP
#endif
    void onSslErrors(QNetworkReply *reply, const QList<QSslError> &errors);

private:
    void startDownload(const QUrl &url);
    // Sends the request as the reply in flight, with redirects left to this class.
    void sendRequest(QNetworkRequest request);
    void resumeDownload();
    void scheduleResume(int delay);
    bool checkResumedReply();
    void fail(const QString &message);

    class Private;
    const std::unique_ptr<Private> d;
};

} // namespace RivoUpdater

#endif // RIVOUPDATER_HTTPDOWNLOADER_H
