// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_METADATAJOB_H
#define OVRIN_METADATAJOB_H

#include "abstractfiletask.h"
#include "fileutils.h"
#include "job.h"
#include "metadata.h"

#include <QFutureWatcher>
#include <QHash>
#include <QList>

#include <memory>

namespace Ovrin {

class DownloadFileTask;
class PackageManagerCore;

// Brings the metadata of every enabled repository onto the local disk: downloads each index
// (Updates.xml) into a temporary directory of its own, then every package's metadata archive,
// and unpacks the archives there. Indexes may add, remove or replace repositories; the fetch
// then starts again with the changed settings, a bounded number of times.
//
// The compressed fetch unpacks each enabled compressed temporary repository (one 7z archive
// of a whole repository) into a temporary directory, tests it, and then reads the unpacked
// repositories like online ones. Its records join those of the preceding online fetch.
class MetadataJob : public Job
{
    Q_OBJECT
    Q_DISABLE_COPY(MetadataJob)

public:
    enum FetchKind { FetchOnline = 0, FetchCompressed = 1 };
    Q_ENUM(FetchKind)

    enum ParseResult { ParseRetry = 0, ParseFailure = 1, ParseSuccess = 2 };

    // Rounds of repository updates ordered by indexes before a fetch gives up.
    static constexpr int MaxRepositoryUpdateRounds = 10;

    explicit MetadataJob(QObject *parent = nullptr);
    ~MetadataJob() override;

    void setCore(PackageManagerCore *core) { m_core = core; }
    PackageManagerCore *core() const { return m_core; }
    void setFetchKind(FetchKind kind) { m_fetchKind = kind; }
    FetchKind fetchKind() const { return m_fetchKind; }

    QList<Metadata> fetchedMetadata() const { return m_metadata.values(); }
    // The repository whose metadata is in directory; an empty repository when there is none.
    Repository repositoryForDirectory(const QString &directory) const;

private Q_SLOTS:
    void doStart() override;
    void doCancel() override;
    void xmlTaskFinished();
    void unzipTaskFinished();
    void unzipRepositoryTaskFinished();
    void metadataTaskFinished();
    void progressChanged(int progress);
    void setProgressTotalAmount(int maximum);
    void startXMLTask(const QList<Ovrin::FileTaskItem> &items);

private:
    void reset();
    // A new "<name>-XXXXXX" in the temporary directory, removed with the job's next reset;
    // empty when it cannot be made.
    QString trackedTemporaryDirectory(const QString &name);
    // Waits for an unpack; the code and text of its failure, or ErrorNone.
    int unpackOutcome(QFutureWatcher<void> *watcher, QString *text);
    void clearUnzipTasks(QHash<QFutureWatcher<void> *, QObject *> &tasks);
    void startUnzipRepositoryTask(const Repository &repository);
    void resetCompressedFetch();
    void startCompressedFetch();
    void startCompressedIndexDownloads();
    void releaseAndFinish(int code, const QString &text);
    ParseResult parseUpdatesXml(const QList<FileTaskResult> &results);
    ParseResult askForCredentials(const AuthenticationRequiredException &e);
    void retry();

    PackageManagerCore *m_core = nullptr;
    QList<FileTaskItem> m_packages;
    TempDirDeleter m_tempDirDeleter;
    QHash<QString, Metadata> m_metadata;
    QFutureWatcher<FileTaskResult> m_xmlTask;
    QFutureWatcher<FileTaskResult> m_metadataTask;
    QHash<QFutureWatcher<void> *, QObject *> m_unzipTasks;
    // Unpacking compressed repositories, and the index downloads of those that passed the test.
    QHash<QFutureWatcher<void> *, QObject *> m_unzipRepositoryTasks;
    QList<FileTaskItem> m_unzipRepositoryItems;
    FetchKind m_fetchKind = FetchOnline;

    // The download tasks behind the two watchers; released once their futures have finished.
    std::unique_ptr<DownloadFileTask> m_xmlDownload;
    std::unique_ptr<DownloadFileTask> m_metadataDownload;
    // Stale finished signals of a watcher whose future was canceled are ignored.
    bool m_xmlPending = false;
    bool m_metadataPending = false;
    bool m_retrying = false;
    QString m_indexDirectory;
    QString m_invalidIndex;
    int m_repositoryUpdateRounds = 0;
};

} // namespace Ovrin

#endif // OVRIN_METADATAJOB_H
