// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef RIVOUPDATER_UPDATEFINDER_H
#define RIVOUPDATER_UPDATEFINDER_H

#include "task.h"
#include "update.h"

#include <QList>
#include <QSet>

#include <memory>

namespace RivoUpdater {

class LocalPackageHub;

// Reads the Updates.xml of every package source (local and resource sources in place, others
// through the scheme downloaders) and keeps one offer per package name: the highest version,
// then the higher source priority. Ties fall to the source met first in a fixed order (higher
// priority first, then by URL), so a rerun makes the same choice. run() returns when the
// search is over; the offers stay owned by the finder.
class UpdateFinder : public Task
{
    Q_OBJECT
    Q_DISABLE_COPY(UpdateFinder)

public:
    UpdateFinder();
    ~UpdateFinder() override;

    // Set before run(): with it, an equal version from a source of equal priority replaces the
    // retained offer, and a run adds to the offers of the run before it.
    bool replaceOnEqualPriority = false;

    void setPackageSources(const QSet<Ovrin::PackageSource> &sources);
    void setLocalPackageHub(std::weak_ptr<LocalPackageHub> hub);

    // Valid until the finder is destroyed or runs again.
    QList<Update *> updates() const;

protected:
    void doRun() override;
    bool doStop() override;
    bool doPause() override;
    bool doResume() override;

private Q_SLOTS:
    void slotDownloadDone();

private:
    class Private;
    const std::unique_ptr<Private> d;
};

} // namespace RivoUpdater

#endif // RIVOUPDATER_UPDATEFINDER_H
