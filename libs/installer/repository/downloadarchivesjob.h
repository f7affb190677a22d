// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_DOWNLOADARCHIVESJOB_H
#define OVRIN_DOWNLOADARCHIVESJOB_H

#include "job.h"

#include <QList>
#include <QPair>
#include <QString>

namespace Ovrin {

class PackageManagerCore;

// Fetches the archives of the components a run installs and registers each under its
// "installer://" name.
//
// Downloading is not available in this build: a start with archives to fetch finishes with
// DownloadFailed and says so; a start with none succeeds.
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

private:
    void doStart() override;
    void doCancel() override;

    PackageManagerCore *const m_core;
    QList<QPair<QString, QString>> m_archivesToDownload;
    int m_archiveCount = 0;
    int m_downloadedCount = 0;
};

} // namespace Ovrin

#endif // OVRIN_DOWNLOADARCHIVESJOB_H
