// SPDX-License-Identifier: LGPL-2.1-or-later
#include "downloadarchivesjob.h"
#include "packagemanagercore.h"

#include <QtTest>

using Ovrin::DownloadArchivesJob;

class tst_DownloadArchivesJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void nothingToFetch();
    void fetchFailsClearly();
};

void tst_DownloadArchivesJob::nothingToFetch()
{
    Ovrin::PackageManagerCore core;
    auto *job = new DownloadArchivesJob(&core);
    QCOMPARE(job->parent(), &core);
    job->setAutoDelete(false);
    job->start();
    job->waitForFinished();
    QCOMPARE(job->error(), int(Job::ErrorNone));
    QCOMPARE(job->downloadedArchiveCount(), 0);
}

void tst_DownloadArchivesJob::fetchFailsClearly()
{
    Ovrin::PackageManagerCore core;
    DownloadArchivesJob job(&core);
    job.setAutoDelete(false);
    job.setArchivesToDownload({{"installer://A/1.0data.7z", "http://127.0.0.1:1/A/1.0data.7z"},
                               {"installer://B/1.0data.7z", "http://127.0.0.1:1/B/1.0data.7z"}});
    QSignalSpy finished(&job, &Job::finished);
    job.start();
    QVERIFY(finished.wait(60000));
    QCOMPARE(job.error(), int(Ovrin::DownloadFailed));
    QVERIFY2(job.errorString().contains("2 archive"), qPrintable(job.errorString()));
    QCOMPARE(job.downloadedArchiveCount(), 0);
}

QTEST_GUILESS_MAIN(tst_DownloadArchivesJob)
#include "tst_downloadarchivesjob.moc"
