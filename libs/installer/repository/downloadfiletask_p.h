// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_DOWNLOADFILETASK_P_H
#define OVRIN_DOWNLOADFILETASK_P_H

#include "abstractfiletask.h"
// urlForDisplay, for the downloaders that include this header.
#include "utils.h"

#include <QMultiHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslError>
#include <QTimer>
#include <QUrl>

#include <deque>
#include <memory>
#include <unordered_map>

class QFile;

namespace RivoUpdater {
class FileDownloaderProxyFactory;
}

namespace Ovrin {

class FileTaskObserver;
class TargetWriter;

// The file of one download. Only the writer's thread touches it while the writer has work.
struct Target
{
    explicit Target(const QString &fileName);
    ~Target();

    std::unique_ptr<QFile> file; // a temporary file when no name is given
    bool failed = false; // opening or writing failed, which was reported
};

// One reply in flight.
struct Data
{
    explicit Data(const FileTaskItem &item);
    ~Data();

    FileTaskItem item;
    QString server; // the key of the server the request went to
    int network = 0; // the access manager that runs the request
    std::shared_ptr<Target> target;
    bool written = false; // data went to the writer, so the file exists once the writer gets to it
    std::unique_ptr<FileTaskObserver> observer;
    int progress = 0; // the observer's percentage when it was last counted
};

// One run of a download task; lives on the pool thread inside doTask.
class Downloader : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Downloader)

public:
    // Redirect hops followed for one item before it fails.
    static constexpr int MaxRedirects = 20;
    // Requests in flight to one server, as many as the toolkit runs at once to one host: the
    // others wait here, where their transfer timeout does not run yet.
    static constexpr int MaxRequestsPerServer = 6;
    // Access managers, each with its own network thread: one thread parsing every reply was
    // what many small files waited for. Each runs an equal share of a server's requests, so
    // the connections to a server stay at most MaxRequestsPerServer.
    static constexpr int NetworkThreads = 3;
    static_assert(MaxRequestsPerServer % NetworkThreads == 0, "each thread gets an equal share");

    Downloader();
    ~Downloader() override;

    // Each access manager gets its own clone of the factory (none when it is null).
    void download(QFutureInterface<FileTaskResult> &fi, const QList<FileTaskItem> &items,
                  const RivoUpdater::FileDownloaderProxyFactory *factory, int transferTimeout);

Q_SIGNALS:
    void finished();

private Q_SLOTS:
    void doDownload();
    void onReadyRead(QNetworkReply *reply);
    void onFinished(QNetworkReply *reply);
    void onError(QNetworkReply *reply, QNetworkReply::NetworkError error);
    void onSslErrors(const QList<QSslError> &errors);
    void onDownloadProgress(QNetworkReply *reply, qint64 bytesTotal);
    void onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);
    void onProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);
    void onTimeout();

private:
    // A request waiting for its turn, with the URLs its chain of redirects visited.
    struct Queued
    {
        FileTaskItem item;
        QUrl source;
        QList<QUrl> visited;
    };
    struct Server
    {
        int inFlight = 0;
        int perNetwork[NetworkThreads] = {};
        std::deque<Queued> queue;
    };

    // Starts the request when its server has a free place, else queues it (a redirect hop in
    // front); false when the source is no valid URL.
    bool requestDownload(const FileTaskItem &item, const QList<QUrl> &visited = {}, bool first = false);
    void startDownload(const QString &server, const Queued &request);
    // Starts what waits for the server as long as it has free places.
    void startQueued(const QString &server);
    static QString serverKey(const QUrl &url);
    bool testCanceled();
    void reportFailure(const QString &message);
    // Reports the finish once, when the writer has finished every file; a failed or canceled run
    // first removes every file it wrote, as its results cannot be read any more.
    void endRun();
    void writeData(Data &data, const QByteArray &bytes);
    void followRedirect(QNetworkReply *reply, Data &data, const QUrl &target);
    void removeFiles();
    // The sum of the percentages in flight is kept up to date per chunk instead of summed
    // anew: with thousands of files in flight that sum dominated the run.
    void refreshProgress(Data &data);
    void updateProgress(const Data &data);
    // Frees the reply's record and its place at its server, whose key it returns.
    QString eraseDownload(QNetworkReply *reply);
    static bool isUpdatesXml(const FileTaskItem &item);

    QFutureInterface<FileTaskResult> *m_futureInterface = nullptr;
    QTimer m_timer;
    int m_finished = 0;
    int m_queued = 0;
    int m_progressSum = 0;
    int m_transferTimeout = 0;
    bool m_ended = false;
    QNetworkAccessManager m_networks[NetworkThreads];
    QList<FileTaskItem> m_items;
    QMultiHash<QNetworkReply *, QUrl> m_redirects;
    QHash<QString, Server> m_servers;
    std::unordered_map<QNetworkReply *, std::unique_ptr<Data>> m_downloads;
    // Opens, writes and closes the files on a thread of its own, so that the file system's
    // calls do not hold up the replies; it reports each result once its file is closed.
    std::unique_ptr<TargetWriter> m_writer;
};

} // namespace Ovrin

#endif // OVRIN_DOWNLOADFILETASK_P_H
