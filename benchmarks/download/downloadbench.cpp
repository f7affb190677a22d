// SPDX-License-Identifier: LGPL-2.1-or-later
// Benchmark driver: fetches every URL of a list file (one per line) into a directory with one
// network download task, the way repository metadata is fetched.
// Usage: downloadbench URL_LIST OUTPUT_DIR
#include "downloadfiletask.h"
#include "filedownloader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QtConcurrent>

#include <cstdio>

namespace {

class NoProxyFactory : public RivoUpdater::FileDownloaderProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &) override
    {
        return {QNetworkProxy(QNetworkProxy::NoProxy)};
    }
    FileDownloaderProxyFactory *clone() const override { return new NoProxyFactory; }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: downloadbench URL_LIST OUTPUT_DIR\n");
        return 2;
    }
    QFile list(arguments.at(1));
    if (!list.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(arguments.at(1)));
        return 2;
    }
    const QDir output(arguments.at(2));
    QList<Ovrin::FileTaskItem> items;
    while (!list.atEnd()) {
        const QString url = QString::fromUtf8(list.readLine()).trimmed();
        if (!url.isEmpty())
            items << Ovrin::FileTaskItem(url, output.filePath(QString::number(items.size())));
    }

    Ovrin::DownloadFileTask task(items);
    task.setProxyFactory(new NoProxyFactory);
    QFuture<Ovrin::FileTaskResult> future = QtConcurrent::run(&Ovrin::DownloadFileTask::doTask, &task);
    try {
        future.waitForFinished();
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
