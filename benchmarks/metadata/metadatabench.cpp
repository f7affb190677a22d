// SPDX-License-Identifier: LGPL-2.1-or-later
// Runs one metadata fetch of the repositories given on the command line and prints its wall
// time, the number of repositories fetched and the number of unpacked package folders.
//   metadatabench <repository URL>...
#include "constants.h"
#include "metadatajob.h"
#include "packagemanagercore.h"
#include "packagemanagerproxyfactory.h"
#include "settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSet>
#include <QThreadPool>
#include <QUrl>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList urls = app.arguments().mid(1);
    if (urls.isEmpty()) {
        std::fprintf(stderr, "usage: metadatabench <repository URL>...\n");
        return 2;
    }

    Ovrin::PackageManagerCore core(Ovrin::InstallerMarker);
    core.settings().setProxyType(Ovrin::Settings::ProxyNone);
    core.setProxyFactory(new Ovrin::PackageManagerProxyFactory(&core));
    QSet<Ovrin::Repository> repositories;
    for (const QString &url : urls)
        repositories.insert(Ovrin::Repository(QUrl(url), true));
    core.settings().setDefaultRepositories(repositories);

    Ovrin::MetadataJob job;
    job.setAutoDelete(false);
    job.setCore(&core);

    QElapsedTimer timer;
    timer.start();
    job.start();
    job.waitForFinished();
    const qint64 elapsed = timer.elapsed();

    if (job.error() != Job::ErrorNone) {
        std::fprintf(stderr, "fetch failed (%d): %s\n", job.error(), qPrintable(job.errorString()));
        return 1;
    }
    int folders = 0;
    const QList<Ovrin::Metadata> records = job.fetchedMetadata();
    for (const Ovrin::Metadata &record : records)
        folders += QDir(record.directory).entryList(QDir::Dirs | QDir::NoDotAndDotDot).count();
    std::printf("wall_ms %lld repositories %d packages %d\n", static_cast<long long>(elapsed),
                int(records.count()), folders);
    // The job's tasks report their end before their network threads are gone; they must not
    // still be shutting down while the application object is destroyed.
    QThreadPool::globalInstance()->waitForDone();
    return 0;
}
