// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_DOWNLOADARCHIVESJOB_H
#define OVRIN_DOWNLOADARCHIVESJOB_H

#include "job.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace RivoUpdater {
class FileDownloader;
}

namespace Ovrin {

class PackageManagerCore;

// Fetches the archives of the components a run installs, one after another, checks each
// against the ".sha1" file next to it while the core tests checksums, and registers each
// under its "installer://" name. Files are kept in the component's folder of its local
// temporary directory.
class DownloadArchivesJob : public Job
{
    Q_OBJECT
    Q_DISABLE_COPY(DownloadArchivesJob)

public:
    explicit DownloadArchivesJob(PackageManagerCore *core);
    ~DownloadArchivesJob() override;

    // Pairs of ("installer://<component>/<archive>", source URL), fetched in this order.
    void setArchivesToDownload(const QList<QPair<QString, QString>> &archives);
    int downloadedArchiveCount() const { return m_downloadedCount; }

Q_SIGNALS:
    void progressChanged(double progress);
    void outputTextChanged(const QString &progress);
    void downloadStatusChanged(const QString &status);

protected:
    void timerEvent(QTimerEvent *event) override;

private Q_SLOTS:
    void registerFile();
    void downloadCanceled();
    void downloadFailed(const QString &error);
    void finishWithError(const QString &error);
    void fetchNextArchive();
    void fetchNextArchiveHash();
    void finishedHashDownload();
    void emitDownloadProgress(double progress);

private:
    void doStart() override;
    void doCancel() override;

    // The common start of the hash and archive steps: true with the step's downloader set up;
    // false when the job ended or the entry was skipped.
    bool startStep(const QString &suffix, const QString &query);
    RivoUpdater::FileDownloader *setupDownloader(const QString &suffix, const QString &query);
    void releaseDownloader();
    void finish(int code, const QString &text);
    void skipEntry();
    double fraction(double done) const;

    PackageManagerCore *const m_core;
    RivoUpdater::FileDownloader *m_downloader = nullptr;
    int m_downloadedCount = 0;
    int m_archiveCount = 0;
    QList<QPair<QString, QString>> m_archivesToDownload;
    bool m_canceled = false;
    // Set once the job has reported its end; whatever arrives later changes nothing.
    bool m_finished = false;
    bool m_inCancel = false;
    QByteArray m_currentHash;
    double m_lastFileProgress = 0.0;
    int m_progressTimerId = 0;
    // Retries of the current archive that nobody was asked for.
    int m_automaticRetries = 0;
};

} // namespace Ovrin

#endif // OVRIN_DOWNLOADARCHIVESJOB_H
