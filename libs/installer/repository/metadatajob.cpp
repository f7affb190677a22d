// SPDX-License-Identifier: LGPL-2.1-or-later
#include "metadatajob.h"

#include "packagemanagercore.h"
#include "settings.h"

#include <QDebug>

namespace Ovrin {

MetadataJob::MetadataJob(QObject *parent) : Job(parent)
{
    setCapabilities(Cancelable);
}

MetadataJob::~MetadataJob() = default;

Repository MetadataJob::repositoryForDirectory(const QString &directory) const
{
    return m_metadata.value(directory).repository;
}

void MetadataJob::doStart()
{
    setError(ErrorNone);
    setErrorString(QString());
    if (!m_core) {
        emitFinishedWithError(ErrorCanceled, tr("Missing package manager core engine."));
        return;
    }

    const bool compressed = m_fetchKind == FetchCompressed;
    if (!compressed) {
        m_metadata.clear();
        Q_EMIT infoMessage(this, tr("Preparing meta information download..."));
        if (!((m_core->isInstaller() && !m_core->isOfflineOnly()) || m_core->isMaintainer())) {
            emitFinished();
            return;
        }
    }

    int toFetch = 0;
    const QSet<Repository> repositories = m_core->settings().repositories();
    for (const Repository &repository : repositories) {
        if (!repository.isEnabled())
            continue;
        if (repository.isCompressed() != compressed) {
            if (!compressed)
                qDebug() << "Trying to parse compressed repo as normal repository.Check repository syntax.";
            continue;
        }
        ++toFetch;
    }
    if (toFetch == 0) {
        emitFinished();
        return;
    }
    emitFinishedWithError(DownloadFailed,
        compressed ? tr("Cannot unpack compressed repositories: this build cannot read repositories yet.")
                   : tr("Cannot retrieve remote meta information: this build cannot download repositories yet."));
}

void MetadataJob::doCancel()
{
    // Nothing runs between start and finish; the base class reports the cancel.
}

} // namespace Ovrin
