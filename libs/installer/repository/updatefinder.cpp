// SPDX-License-Identifier: LGPL-2.1-or-later
#include "updatefinder.h"

#include "downloadfiletask_p.h"
#include "filedownloader.h"
#include "filedownloaderfactory.h"
#include "fileutils.h"
#include "globals.h"
#include "localpackagehub.h"
#include "updatesinfo.h"
#include "utils.h"
#include "versioncompare.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QtDebug>

#include <algorithm>
#include <vector>

namespace RivoUpdater {

namespace {

// Gathers the Updates.xml of the package sources and picks one offer per package name. doRun()
// checks its inputs, fetchIndexes() loads the indexes and drops invalid ones, and computeUpdates()
// fills the offers from what is left. During downloads fetchIndexes() spins the event loop;
// slotDownloadDone() counts endings there, and a stop request can come in and set the cancel flag,
// which the steps poll. A canceled or failed step clears indexes and offers alike. The finder owns
// the offers it hands out.
QString sourceName(const Ovrin::PackageSource &source)
{
    return QFileInfo(source.url.toLocalFile()).fileName();
}

// The fixed visiting order: higher priority first, then by URL text.
bool visitsBefore(const Ovrin::PackageSource &lhs, const Ovrin::PackageSource &rhs)
{
    // Equal priorities fall through to the URL text, so that two different sources still have a
    // defined order.
    if (lhs.priority != rhs.priority)
        return lhs.priority > rhs.priority;
    return lhs.url.toString() < rhs.url.toString();
}

} // namespace

class UpdateFinder::Private
{
public:
    // The verdict on a record compared with the offer held under its name. AddOffer and
    // DropCurrent both lead to an insert, DropCurrent after deleting the old offer.
    enum OfferResolution { AddOffer = 0, KeepCurrent = 1, DropCurrent = 2 };

    // One index with its source and, for a remote source, the downloader fetching it.
    struct Data
    {
        std::unique_ptr<UpdatesInfo> info;
        Ovrin::PackageSource source;
        // Null for a local source. Data does not delete it, so code that drops an entry has to.
        FileDownloader *downloader = nullptr;
    };

    explicit Private(UpdateFinder *q)
        : q(q)
    {
    }

    ~Private() { clear(); }

    void clear();
    // Both work on the indexes from position first on: those of the current run.
    bool fetchIndexes(size_t first);
    bool computeUpdates(size_t first, const LocalPackageHub &hub);
    QList<UpdateInfo> applicableUpdates(const UpdatesInfo &info, const LocalPackageHub &hub) const;
    OfferResolution checkPriorityAndVersion(const Ovrin::PackageSource &source,
                                            const UpdateInfo &record) const;
    int downloadProgress() const;

    UpdateFinder *const q;
    QSet<Ovrin::PackageSource> packageSources;
    // Held weakly, so the finder does not keep the hub alive between runs; doRun() locks it for
    // the length of one.
    std::weak_ptr<LocalPackageHub> localPackageHub;
    // Keyed by package name; the hash owns its values, which must be deleted when they leave it.
    QHash<QString, Update *> updates;
    std::vector<Data> indexes;
    bool cancel = false;
    // A downloader may end twice (aborted, then canceled); it counts once.
    QSet<const QObject *> downloadersDone;
    int downloadsDone = 0;
    int downloadsStarted = 0;
};

// Frees offers and downloaders and zeroes the counters. Pointers obtained from updates() dangle
// afterwards.
void UpdateFinder::Private::clear()
{
    qDeleteAll(updates);
    updates.clear();
    for (Data &data : indexes)
        delete data.downloader;
    indexes.clear();
    downloadersDone.clear();
    downloadsDone = 0;
    downloadsStarted = 0;
}

int UpdateFinder::Private::downloadProgress() const
{
    if (downloadsStarted == 0)
        return 0;
    // Downloads take up the range from 0 to 45 percent, in whole numbers: 1 of 3 done gives 33,
    // and 33 * 45 / 100 gives 14.
    return (downloadsDone * 100 / downloadsStarted) * 45 / 100;
}

// Returns false after a cancel or when this run added no valid index. A source that fails is
// reported and skipped, and the rest carry on. With autoDelete set, such a report also schedules
// the finder's deletion, which Task::event() holds back while doRun() is at work.
bool UpdateFinder::Private::fetchIndexes(size_t first)
{
    QList<Ovrin::PackageSource> sources = packageSources.values();
    // A QSet has no dependable order. Sorting fixes which source is visited first, and with it the
    // winner between otherwise equal offers.
    std::sort(sources.begin(), sources.end(), visitsBefore);

    for (const Ovrin::PackageSource &source : qAsConst(sources)) {
        const QUrl url(QStringLiteral("%1/Updates.xml").arg(source.url.toString()), QUrl::TolerantMode);
        const QString scheme = url.scheme();

        Data data;
        data.info = std::make_unique<UpdatesInfo>();
        data.source = source;
        // These indexes are read in place, without a downloader, and do not count towards the
        // download progress.
        if (scheme == QLatin1String("resource") || scheme == QLatin1String("file")) {
            data.info->setFileName(Ovrin::pathFromUrl(url));
        } else {
            FileDownloader *downloader = FileDownloaderFactory::instance().create(scheme, q);
            if (!downloader) {
                // Only this source is lost; the others still count.
                q->reportError(tr("Cannot download package source %1 from \"%2\": the scheme \"%3\" "
                                  "is not supported.")
                                   .arg(url.fileName(QUrl::FullyDecoded),
                                        Ovrin::urlForDisplay(source.url), scheme));
                continue;
            }
            downloader->setUrl(url);
            downloader->setAutoRemoveDownloadedFile(true);
            // Cancel and failure have to count as endings too, or the wait loop below would go on
            // forever. Which ending it was is asked later through isDownloaded().
            connect(downloader, SIGNAL(downloadCanceled()), q, SLOT(slotDownloadDone()));
            connect(downloader, SIGNAL(downloadCompleted()), q, SLOT(slotDownloadDone()));
            connect(downloader, SIGNAL(downloadAborted(QString)), q, SLOT(slotDownloadDone()));
            data.downloader = downloader;
        }
        indexes.push_back(std::move(data));
    }

    // Cleared before the first download() call, so a download that ends right inside it is still
    // counted.
    downloadersDone.clear();
    downloadsDone = 0;
    downloadsStarted = 0;
    for (size_t i = first; i < indexes.size(); ++i) {
        if (indexes[i].downloader) {
            indexes[i].downloader->download();
            ++downloadsStarted;
        }
    }

    if (downloadsStarted == 0) {
        // There is nothing to wait for, but one pass over the events lets a pending stop request
        // through before cancel is tested.
        QCoreApplication::processEvents();
    } else {
        // Each batch of events may end downloads or carry a stop request.
        while (!cancel && downloadsDone < downloadsStarted) {
            // Sleeps until an event arrives instead of spinning, so the loop depends on the
            // downloaders signalling their end.
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            // Tested again because the events just handled may have ended the last download or set
            // cancel.
            if (!cancel && downloadsDone < downloadsStarted) {
                q->reportProgress(downloadProgress(),
                                  tr("Downloading Updates.xml from update sources."));
            }
        }
    }
    if (cancel)
        return false;

    for (size_t i = first; i < indexes.size(); ++i) {
        const Data &data = indexes[i];
        if (!data.downloader)
            continue;
        // A remote index gets its file name at this point. One whose download failed goes without
        // and is removed by the next loop.
        if (data.downloader->isDownloaded()) {
            data.info->setFileName(data.downloader->downloadedFileName());
            continue;
        }
        if (!data.downloader->errorString().isEmpty())
            qWarning().noquote() << data.downloader->errorString();
        q->reportError(tr("Cannot download package source %1 from \"%2\".")
                           .arg(data.downloader->url().fileName(QUrl::FullyDecoded),
                                Ovrin::urlForDisplay(data.source.url)));
    }

    // Invalid indexes leave. A failed download was never parsed and has said why already, so
    // its empty text does not replace that message.
    for (size_t i = first; i < indexes.size();) {
        Data &data = indexes[i];
        if (data.info->isValid()) {
            ++i;
            continue;
        }
        if (!data.info->errorString().isEmpty())
            q->reportError(data.info->errorString());
        // The downloader goes before its entry, as erasing the entry would lose the pointer. The
        // next entry then moves to position i, which is why i is not raised here.
        delete data.downloader;
        indexes.erase(indexes.begin() + std::ptrdiff_t(i));
    }

    // Measured against first, because indexes kept from earlier runs must not pass for a success
    // of this one.
    if (indexes.size() == first)
        return false;
    q->reportProgress(49, tr("Updates.xml file(s) downloaded from update sources."));
    return true;
}

// An index applies as a whole: the result is either its full list of records or an empty one,
// depending on the application names it gives.
QList<UpdateInfo> UpdateFinder::Private::applicableUpdates(const UpdatesInfo &info,
                                                           const LocalPackageHub &hub) const
{
    if (info.updateInfoCount() <= 0)
        return QList<UpdateInfo>();

    const QString appName = info.applicationName();
    // This name stands for every application and skips the comparison with the hub.
    if (appName == QLatin1String("{AnyApplication}"))
        return info.updatesInfo();

    // The list is matched by exact name, so blanks next to commas have to go: "A, B ,C" becomes
    // "A,B ,C" and then "A,B,C".
    QString names = appName;
    names.replace(QLatin1String(", "), QLatin1String(","));
    names.replace(QLatin1String(" ,"), QLatin1String(","));
    const QStringList parts = names.split(Ovrin::commaRegExp(), Qt::SkipEmptyParts);
    if (parts.contains(hub.applicationName()))
        return info.updatesInfo();
    return QList<UpdateInfo>();
}

UpdateFinder::Private::OfferResolution
UpdateFinder::Private::checkPriorityAndVersion(const Ovrin::PackageSource &source,
                                               const UpdateInfo &record) const
{
    const QString name = record.data.value(QStringLiteral("Name")).toString();
    const Update *current = updates.value(name);
    if (!current)
        return AddOffer;

    const QString version = record.data.value(QStringLiteral("Version")).toString();
    const QString currentVersion = current->data(QStringLiteral("Version")).toString();
    const Ovrin::PackageSource currentSource = current->packageSource();
    const int order = compareVersion(version, currentVersion);
    if (order > 0) {
        qDebug().nospace() << "Remove Package 'Name: " << name << ", Version: " << currentVersion
                           << ", Source: " << sourceName(currentSource)
                           << "' found a package with higher version 'Name: " << name
                           << ", Version: " << version << ", Source: " << sourceName(source) << "'";
        return DropCurrent;
    }
    if (order < 0)
        return KeepCurrent;
    if (currentSource.priority < source.priority) {
        qDebug().nospace() << "Remove Package 'Name: " << name << ", Priority: "
                           << currentSource.priority << ", Source: " << sourceName(currentSource)
                           << "' found a package with higher priority 'Name: " << name
                           << ", Priority: " << source.priority << ", Source: " << sourceName(source)
                           << "'";
        return DropCurrent;
    }
    // On a full tie the offer visited first stays, unless replaceOnEqualPriority lets the later
    // one win.
    if (q->replaceOnEqualPriority && currentSource.priority == source.priority)
        return DropCurrent;
    return KeepCurrent;
}

bool UpdateFinder::Private::computeUpdates(size_t first, const LocalPackageHub &hub)
{
    // At least 1 here, because fetchIndexes() succeeds only with a valid index past first; the
    // progress formula divides by it.
    const int count = int(indexes.size() - first);
    int visited = 0;
    for (size_t i = first; i < indexes.size(); ++i) {
        const Data &data = indexes[i];
        const QList<UpdateInfo> records = applicableUpdates(*data.info, hub);
        if (records.isEmpty())
            continue;
        // A slot on the progress signal of the previous round may have called stop().
        if (cancel)
            return false;

        for (const UpdateInfo &record : records) {
            const QString name = record.data.value(QStringLiteral("Name")).toString();
            const OfferResolution resolution = checkPriorityAndVersion(data.source, record);
            if (resolution == KeepCurrent)
                continue;
            // insert() would overwrite the pointer without freeing the old offer, so that is taken
            // out and deleted first.
            if (resolution == DropCurrent)
                delete updates.take(name);
            updates.insert(name, new Update(data.source, record));
        }

        if (cancel)
            return false;
        // Maps the visit to the range from 51 up: with 4 indexes and 2 visited before, 50 * 49 /
        // 100 gives 24, and the report says 75.
        q->reportProgress((visited * 100 / count) * 49 / 100 + 51, tr("Computing applicable updates."));
        ++visited;
    }
    q->reportProgress(99, tr("Application updates computed."));
    return true;
}

UpdateFinder::UpdateFinder()
    : Task(QStringLiteral("UpdateFinder"), Task::CanStop, nullptr)
    , d(std::make_unique<Private>(this))
{
}

UpdateFinder::~UpdateFinder() = default;

void UpdateFinder::setPackageSources(const QSet<Ovrin::PackageSource> &sources)
{
    d->packageSources = sources;
}

void UpdateFinder::setLocalPackageHub(std::weak_ptr<LocalPackageHub> hub)
{
    d->localPackageHub = std::move(hub);
}

// The list follows the hash and has no particular order. Ownership stays with the finder, so
// callers must not delete the entries.
QList<Update *> UpdateFinder::updates() const
{
    return d->updates.values();
}

void UpdateFinder::doRun()
{
    // With replaceOnEqualPriority set, earlier offers and indexes stay and compete with what this
    // run finds.
    if (!replaceOnEqualPriority)
        d->clear();
    d->cancel = false;

    // The shared pointer lives until the method returns, so the hub cannot vanish while the event
    // loop runs inside fetchIndexes().
    const std::shared_ptr<LocalPackageHub> hub = d->localPackageHub.lock();
    if (!hub) {
        reportError(tr("Cannot access the package information of this application."));
        return;
    }
    if (!hub->isValid()) {
        reportError(hub->errorString());
        return;
    }
    if (d->packageSources.isEmpty()) {
        reportError(tr("No package sources set for this application."));
        return;
    }

    // Marks where the indexes of this run begin; with 3 kept from before, the new ones start at
    // position 3.
    const size_t first = d->indexes.size();
    // The extra look at cancel covers a stop() called from a slot on the last progress signal.
    // There is no reportDone() on this path, and clearing also drops offers kept from earlier
    // runs.
    if (!d->fetchIndexes(first) || d->cancel) {
        d->clear();
        return;
    }
    if (!d->computeUpdates(first, *hub) || d->cancel) {
        d->clear();
        return;
    }

    reportProgress(100, tr("%n update(s) found.", "", d->updates.count()));
    reportDone();
}

// Merely raises the flag, so stopped goes out while doRun() may still be on the stack and winding
// down. The downloaders are deleted later, when doRun() sees the flag and clears.
bool UpdateFinder::doStop()
{
    d->cancel = true;
    return true;
}

// pause() refuses before it gets here, as the constructor declares no CanPause.
bool UpdateFinder::doPause()
{
    return false;
}

// Not reached through resume() either, which wants a paused task first.
bool UpdateFinder::doResume()
{
    return false;
}

void UpdateFinder::slotDownloadDone()
{
    // The sender serves as the key, so this slot has to be called by a downloader's signal; in a
    // direct call sender() would be null.
    if (d->downloadersDone.contains(sender()))
        return;
    d->downloadersDone.insert(sender());
    // This count is what ends the wait loop in fetchIndexes().
    ++d->downloadsDone;
    reportProgress(d->downloadProgress(), tr("Downloading Updates.xml from update sources."));
}

} // namespace RivoUpdater
