// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_METADATAJOB_H
#define OVRIN_METADATAJOB_H

#include "job.h"
#include "metadata.h"

#include <QHash>
#include <QList>

namespace Ovrin {

class PackageManagerCore;

// Brings the metadata of every enabled repository onto the local disk, one temporary
// directory per repository.
//
// Downloading and unpacking repositories is not available in this build: a start that would
// have to fetch a repository finishes with DownloadFailed and says so; a start with nothing to
// fetch succeeds with no metadata.
class MetadataJob : public Job
{
    Q_OBJECT
    Q_DISABLE_COPY(MetadataJob)

public:
    enum FetchKind { FetchOnline = 0, FetchCompressed = 1 };
    Q_ENUM(FetchKind)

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

private:
    PackageManagerCore *m_core = nullptr;
    FetchKind m_fetchKind = FetchOnline;
    QHash<QString, Metadata> m_metadata;
};

} // namespace Ovrin

#endif // OVRIN_METADATAJOB_H
