// SPDX-License-Identifier: LGPL-2.1-or-later
#include "constants.h"
#include "metadatajob.h"
#include "packagemanagercore.h"
#include "repository.h"
#include "settings.h"

#include <QtTest>

using Ovrin::MetadataJob;
using Ovrin::Repository;

Q_DECLARE_METATYPE(MetadataJob::FetchKind)

class tst_MetadataJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void withoutCore();
    void fetch_data();
    void fetch();
    void repositoryForUnknownDirectory();
};

void tst_MetadataJob::withoutCore()
{
    MetadataJob job;
    job.setAutoDelete(false);
    job.start();
    job.waitForFinished();
    QCOMPARE(job.error(), int(Job::ErrorCanceled));
    QCOMPARE(job.errorString(), QString("Missing package manager core engine."));
}

void tst_MetadataJob::fetch_data()
{
    QTest::addColumn<qint64>("marker");
    QTest::addColumn<MetadataJob::FetchKind>("kind");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("compressed");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("error");

    const auto online = MetadataJob::FetchOnline;
    const auto archives = MetadataJob::FetchCompressed;
    const int failed = Ovrin::DownloadFailed;
    QTest::newRow("installer, nothing configured") << qint64(Ovrin::InstallerMarker) << online << QString() << false
                                                   << true << 0;
    QTest::newRow("installer, repository") << qint64(Ovrin::InstallerMarker) << online << "http://127.0.0.1:1/r"
                                           << false << true << failed;
    QTest::newRow("updater, repository") << qint64(Ovrin::UpdaterMarker) << online << "http://127.0.0.1:1/r"
                                         << false << true << failed;
    QTest::newRow("uninstaller fetches nothing") << qint64(Ovrin::UninstallerMarker) << online
                                                 << "http://127.0.0.1:1/r" << false << true << 0;
    QTest::newRow("disabled repository") << qint64(Ovrin::InstallerMarker) << online << "http://127.0.0.1:1/r"
                                         << false << false << 0;
    QTest::newRow("compressed repository, online fetch") << qint64(Ovrin::InstallerMarker) << online
                                                         << "file:///tmp/r.7z" << true << true << 0;
    QTest::newRow("compressed repository") << qint64(Ovrin::InstallerMarker) << archives << "file:///tmp/r.7z"
                                           << true << true << failed;
    QTest::newRow("no compressed repository") << qint64(Ovrin::InstallerMarker) << archives
                                              << "http://127.0.0.1:1/r" << false << true << 0;
}

void tst_MetadataJob::fetch()
{
    QFETCH(qint64, marker);
    QFETCH(MetadataJob::FetchKind, kind);
    QFETCH(QString, url);
    QFETCH(bool, compressed);
    QFETCH(bool, enabled);
    QFETCH(int, error);

    Ovrin::PackageManagerCore core(marker);
    if (!url.isEmpty()) {
        Repository repository(QUrl(url), true, compressed);
        repository.setEnabled(enabled);
        core.settings().setDefaultRepositories({repository});
    }
    MetadataJob job;
    job.setAutoDelete(false);
    job.setCore(&core);
    job.setFetchKind(kind);
    QSignalSpy info(&job, &Job::infoMessage);
    QVERIFY(info.isValid());
    if (compressed && kind == MetadataJob::FetchOnline) {
        QTest::ignoreMessage(QtDebugMsg,
                             "Trying to parse compressed repo as normal repository.Check repository syntax.");
    }

    job.start();
    job.waitForFinished();
    QCOMPARE(job.error(), error);
    QCOMPARE(job.errorString().isEmpty(), error == 0);
    QVERIFY(job.fetchedMetadata().isEmpty());
    QCOMPARE(info.count(), kind == MetadataJob::FetchOnline ? 1 : 0);
}

void tst_MetadataJob::repositoryForUnknownDirectory()
{
    MetadataJob job;
    const Repository repository = job.repositoryForDirectory("/tmp/remoterepo-none");
    QVERIFY(!repository.isValid());
    QVERIFY(!repository.isDefault());
    delete new MetadataJob; // no leak or crash without a start
}

QTEST_GUILESS_MAIN(tst_MetadataJob)
#include "tst_metadatajob.moc"
