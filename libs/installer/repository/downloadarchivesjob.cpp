// SPDX-License-Identifier: LGPL-2.1-or-later
#include "downloadarchivesjob.h"

#include "packagemanagercore.h"

namespace Ovrin {

DownloadArchivesJob::DownloadArchivesJob(PackageManagerCore *core) : Job(core), m_core(core)
{
    setCapabilities(Cancelable);
}

DownloadArchivesJob::~DownloadArchivesJob() = default;

void DownloadArchivesJob::setArchivesToDownload(const QList<QPair<QString, QString>> &archives)
{
    m_archivesToDownload = archives;
    m_archiveCount = archives.size();
}

void DownloadArchivesJob::doStart()
{
    m_downloadedCount = 0;
    if (m_archivesToDownload.isEmpty()) {
        emitFinished();
        return;
    }
    emitFinishedWithError(DownloadFailed,
        tr("Cannot download %n archive(s): this build cannot download from repositories yet.", nullptr,
           m_archiveCount));
}

void DownloadArchivesJob::doCancel()
{
    // Nothing runs between start and finish; the base class reports the cancel.
}

} // namespace Ovrin
