// SPDX-License-Identifier: LGPL-2.1-or-later
// Benchmark driver: fetches every URL of a list file (one per line) into a directory, the way
// the program fetches it with the way chosen:
//   task        one network download task over all URLs, as repository metadata is fetched
//   downloader  one scheme downloader after another (HTTP downloader for http URLs, local-file
//               downloader for file URLs), as the update finder fetches indexes
//   archives    the archive download job over all URLs, as component archives are fetched; a
//               URL ends in "<component>/<archive>", and "<archive>.sha1" must be served next
//               to it
// Usage: downloadbench [--via task|downloader|archives] URL_LIST OUTPUT_DIR
#include "component.h"
#include "constants.h"
#include "downloadarchivesjob.h"
#include "downloadfiletask.h"
#include "filedownloader.h"
#include "filedownloaderfactory.h"
#include "packagemanagercore.h"
#include "packagemanagerproxyfactory.h"
#include "settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent>

#include <cstdio>
#include <memory>

namespace {

// Fetches one list of URLs over a chosen download path and tells by its exit code whether all of
// them arrived; it measures no time itself. main reads the list, makes the factory-wide settings
// and calls one of the three fetch functions, whose return value becomes the exit code: 0 for
// success, 1 for a failed fetch, 2 for bad usage or input. The task and downloader ways name each
// output file after its position in the list, while the archive way sorts the URLs under
// components of a core. The stateless proxy factory here keeps the first two on direct
// connections; the archive way asks for the same through the core's settings.
class NoProxyFactory : public RivoUpdater::FileDownloaderProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &) override
    {
        return {QNetworkProxy(QNetworkProxy::NoProxy)};
    }
    FileDownloaderProxyFactory *clone() const override { return new NoProxyFactory; }
};

int fetchWithTask(const QStringList &urls, const QDir &output)
{
    QList<Ovrin::FileTaskItem> items;
    // The size before the append is the item's index, so three URLs go to the files 0, 1 and 2.
    // Equal file names in different URLs therefore cannot collide.
    for (const QString &url : urls)
        items << Ovrin::FileTaskItem(url, output.filePath(QString::number(items.size())));
    Ovrin::DownloadFileTask task(items);
    task.setProxyFactory(new NoProxyFactory);
    // The worker thread gets only the address of the task on this stack frame, so the function
    // must not return before the future has finished.
    QFuture<Ovrin::FileTaskResult> future = QtConcurrent::run(&Ovrin::DownloadFileTask::doTask, &task);
    try {
        // An exception thrown in the worker comes out of this wait, in the calling thread, which
        // is why the wait stands inside the try block.
        future.waitForFinished();
        // One result is expected per item. With five URLs and four results this prints "4 of 5
        // files arrived" and fails, although nothing was thrown.
        if (future.resultCount() != items.size()) {
            std::fprintf(stderr, "%d of %d files arrived\n", future.resultCount(), int(items.size()));
            return 1;
        }
    } catch (const Ovrin::TaskException &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}

// Gives each URL its own downloader and event loop and stops at the first failure; files fetched
// before it stay in the output directory.
int fetchWithDownloaders(const QStringList &urls, const QDir &output)
{
    for (int i = 0; i < urls.size(); ++i) {
        const QUrl url(urls.at(i));
        std::unique_ptr<RivoUpdater::FileDownloader> downloader(
            RivoUpdater::FileDownloaderFactory::instance().create(url.scheme()));
        if (!downloader) {
            std::fprintf(stderr, "no downloader for %s\n", qPrintable(urls.at(i)));
            return 1;
        }
        downloader->setUrl(url);
        downloader->setDownloadedFileName(output.filePath(QString::number(i)));
        // The downloader is destroyed at the end of each pass, but its file is the output and has
        // to stay.
        downloader->setAutoRemoveDownloadedFile(false);
        QEventLoop loop;
        QString error;
        // Each of the three ways a download can end must quit the loop; an end without a
        // connection would leave exec() waiting forever.
        QObject::connect(downloader.get(), &RivoUpdater::FileDownloader::downloadCompleted, &loop, &QEventLoop::quit);
        QObject::connect(downloader.get(), &RivoUpdater::FileDownloader::downloadCanceled, &loop, &QEventLoop::quit);
        // The loop is also the context object, so this connection ends with it, before the
        // downloader declared above it is destroyed.
        QObject::connect(downloader.get(), &RivoUpdater::FileDownloader::downloadAborted, &loop,
                         [&](const QString &message) {
                             error = message;
                             loop.quit();
                         });
        downloader->download();
        loop.exec();
        // The loop ends alike for all three signals, so success is read from the downloader. Only
        // an abort fills the error text; an empty one is reported as canceled.
        if (!downloader->isDownloaded()) {
            std::fprintf(stderr, "%s\n", qPrintable(error.isEmpty() ? QStringLiteral("canceled") : error));
            return 1;
        }
    }
    return 0;
}

int fetchWithArchiveJob(const QStringList &urls, const QDir &output)
{
    Ovrin::PackageManagerCore core(Ovrin::InstallerMarker);
    core.settings().setProxyType(Ovrin::Settings::ProxyNone);
    core.setProxyFactory(new Ovrin::PackageManagerProxyFactory(&core));
    core.setTestChecksum(true);
    QList<QPair<QString, QString>> archives;
    for (const QString &url : urls) {
        // Only the last two path parts count: "/repo/demo/1.0data.7z" gives the component "demo"
        // and the archive "1.0data.7z". Skipping empty parts keeps doubled or trailing slashes
        // from shifting them.
        const QStringList parts = QUrl(url).path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (parts.size() < 2) {
            std::fprintf(stderr, "%s does not end in <component>/<archive>\n", qPrintable(url));
            return 2;
        }
        const QString name = parts.at(parts.size() - 2);
        // Several archives may belong to one component, so it is made only for the first URL that
        // names it.
        if (!core.componentByName(name)) {
            auto *component = new Ovrin::Component(&core);
            component->setValue(QStringLiteral("Name"), name);
            component->setLocalTempPath(output.path());
            core.appendRootComponent(component);
        }
        // Pairs the archive's name inside the installer with the URL it comes from. Both places
        // are filled in one pass, so a "%2" within a component name stays as it is.
        archives.append(qMakePair(QStringLiteral("installer://%1/%2").arg(name, parts.last()), url));
    }
    Ovrin::DownloadArchivesJob job(&core);
    // The job lives on the stack and is asked for its error and count after its end, so it must
    // not delete itself.
    job.setAutoDelete(false);
    job.setArchivesToDownload(archives);
    job.start();
    job.waitForFinished();
    if (job.error() != Job::ErrorNone || job.downloadedArchiveCount() != archives.size()) {
        std::fprintf(stderr, "%d of %d archives arrived: %s\n", job.downloadedArchiveCount(), int(archives.size()),
                     qPrintable(job.errorString()));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    QString via = QStringLiteral("task");
    // The option is taken only in front of exactly two other arguments. "--via task list" has
    // three, stays unchanged and ends in the usage text.
    if (arguments.size() == 4 && arguments.first() == QLatin1String("--via")) {
        via = arguments.at(1);
        arguments = arguments.mid(2);
    }
    if (arguments.size() != 2 || (via != QLatin1String("task") && via != QLatin1String("downloader")
                                  && via != QLatin1String("archives"))) {
        std::fprintf(stderr, "usage: downloadbench [--via task|downloader|archives] URL_LIST OUTPUT_DIR\n");
        return 2;
    }
    QFile list(arguments.at(0));
    if (!list.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(arguments.at(0)));
        return 2;
    }
    QStringList urls;
    while (!list.atEnd()) {
        // Trimming also takes off the line end, so blank lines become empty and are skipped. They
        // do not count for the output names either.
        const QString url = QString::fromUtf8(list.readLine()).trimmed();
        if (!url.isEmpty())
            urls << url;
    }

    RivoUpdater::FileDownloaderFactory::setFollowRedirects(true);
    RivoUpdater::FileDownloaderFactory::setProxyFactory(new NoProxyFactory);
    const QDir output(arguments.at(1));
    // Kept in a variable so that each of the three ways passes through the wait for the thread
    // pool before main returns.
    int result = 0;
    if (via == QLatin1String("downloader"))
        result = fetchWithDownloaders(urls, output);
    else if (via == QLatin1String("archives"))
        result = fetchWithArchiveJob(urls, output);
    else
        result = fetchWithTask(urls, output);
    // A task reports its end before its network threads are gone; they must not still be
    // shutting down while the application object is destroyed.
    QThreadPool::globalInstance()->waitForDone();
    return result;
}
