// SPDX-License-Identifier: LGPL-2.1-or-later
#include "binarydatabuilder.h"
#include "filedownloaderfactory.h"
#include "resourcefiledownloader.h"

#include "filetestutils.h"

#include <QCryptographicHash>
#include <QResource>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using RivoUpdater::FileDownloader;
using RivoUpdater::ResourceFileDownloader;

class tst_ResourceFileDownloader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void reads_data();
    void reads();
    void missingResource();
    void cancel();
    void registryCreatesIt();

private:
    // Holds the source tree and the compiled file. It is removed with the test object, after
    // cleanupTestCase() has unregistered the resource.
    QTemporaryDir m_dir;
    // Kept because unregistering needs the same file and root that were registered.
    QString m_rcc;
    QByteArray m_large;
};

void tst_ResourceFileDownloader::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Large enough to need several reads. The "several chunks" row repeats this content and must
    // change along with it.
    m_large = QByteArray(100000, 'r');
    const QString tree = m_dir.filePath(QStringLiteral("tree"));
    QVERIFY(FileTest::writeFile(tree + QStringLiteral("/metadata/Updates.xml"), "<Updates/>"));
    QVERIFY(FileTest::writeFile(tree + QStringLiteral("/metadata/empty.txt"), QByteArray()));
    QVERIFY(FileTest::writeFile(tree + QStringLiteral("/metadata/large.bin"), m_large));
    m_rcc = Ovrin::BinaryDataBuilder::compileResources(tree, m_dir.filePath(QStringLiteral("tree.rcc")));
    // The root is put in front of the paths in the tree, so metadata/Updates.xml becomes
    // :/resdl/metadata/Updates.xml.
    QVERIFY(QResource::registerResource(m_rcc, QStringLiteral("/resdl")));
}

void tst_ResourceFileDownloader::cleanupTestCase()
{
    QResource::unregisterResource(m_rcc, QStringLiteral("/resdl"));
}

void tst_ResourceFileDownloader::reads_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("data");
    // How many progress signals follow the initial 0.
    QTest::addColumn<int>("fractions");

    // The three slashes leave the host empty, so the whole name is in the path; a colon in front
    // of it gives the resource name.
    QTest::newRow("path form") << "resource:///resdl/metadata/Updates.xml"
                               << ":/resdl/metadata/Updates.xml" << QByteArray("<Updates/>") << 1;
    // With no data there is no read to report, which leaves just the initial progress signal.
    QTest::newRow("empty") << "resource:///resdl/metadata/empty.txt" << ":/resdl/metadata/empty.txt"
                           << QByteArray() << 0;
    // 4 reads for 100000 bytes hold for a chunk size from 25000 to 33333 bytes; another size needs
    // another count here.
    QTest::newRow("several chunks") << "resource:///resdl/metadata/large.bin"
                                    << ":/resdl/metadata/large.bin" << QByteArray(100000, 'r') << 4;
}

void tst_ResourceFileDownloader::reads()
{
    QFETCH(QString, url);
    QFETCH(QString, name);
    QFETCH(QByteArray, data);
    QFETCH(int, fractions);

    ResourceFileDownloader downloader;
    downloader.setUrl(QUrl(url));
    QVERIFY(downloader.canDownload());
    QCOMPARE(downloader.scheme(), QStringLiteral("resource"));
    // A target name is set only to show that it has no effect: the resource's own name is reported
    // and no such file appears.
    downloader.setDownloadedFileName(m_dir.filePath(QStringLiteral("ignored")));

    QSignalSpy started(&downloader, &FileDownloader::downloadStarted);
    // The signal has overloads, so the one taking a double must be picked explicitly.
    QSignalSpy progress(&downloader, qOverload<double>(&FileDownloader::downloadProgress));
    QSignalSpy speed(&downloader, &FileDownloader::downloadSpeed);
    QSignalSpy completed(&downloader, &FileDownloader::downloadCompleted);
    downloader.download();
    QTRY_COMPARE(completed.count(), 1);

    QCOMPARE(started.count(), 1);
    // The large file gives 5 signals: the 0 at the start and one for each of its 4 chunks.
    QCOMPARE(progress.count(), 1 + fractions);
    QCOMPARE(progress.first().at(0).toDouble(), 0.0);
    QCOMPARE(speed.count(), 0); // no speed ticks for resources
    QVERIFY(downloader.isDownloaded());
    QCOMPARE(downloader.downloadedFileName(), name);
    // Holds for the empty resource as well, whose sum is the SHA-1 of no data rather than an empty
    // value.
    QCOMPARE(downloader.sha1Sum(), QCryptographicHash::hash(data, QCryptographicHash::Sha1));
    QCOMPARE(FileTest::readFile(downloader.downloadedFileName()), data);
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("ignored"))));
}

void tst_ResourceFileDownloader::missingResource()
{
    ResourceFileDownloader downloader;
    downloader.setUrl(QUrl(QStringLiteral("resource:///resdl/metadata/missing.xml")));
    QVERIFY(!downloader.canDownload());

    // One list for all signals records their order across different signals, which separate spies
    // could not show.
    QStringList events;
    connect(&downloader, &FileDownloader::downloadStarted, this, [&] { events << QStringLiteral("started"); });
    connect(&downloader, qOverload<double>(&FileDownloader::downloadProgress), this,
            [&](double value) { events << QStringLiteral("progress %1").arg(value); });
    connect(&downloader, &FileDownloader::downloadStatus, this,
            [&](const QString &text) { events << QStringLiteral("status ") + text; });
    connect(&downloader, &FileDownloader::downloadAborted, this,
            [&](const QString &text) { events << QStringLiteral("aborted ") + text; });
    downloader.download();
    // Started, two progress values, status and aborted make five; the wait ends when the last is
    // in.
    QTRY_COMPARE(events.count(), 5);

    const QString message = QStringLiteral("Cannot read resource file \":/resdl/metadata/missing.xml\": ");
    QCOMPARE(events.mid(0, 3), (QStringList {QStringLiteral("started"), QStringLiteral("progress 0"),
                                             QStringLiteral("progress 1")}));
    // The message ends with the reason for the failure, which isn't fixed here, so only its start
    // is compared.
    QVERIFY2(events.at(3).startsWith(QStringLiteral("status ") + message), qPrintable(events.at(3)));
    QCOMPARE(events.at(4), QStringLiteral("aborted ") + downloader.errorString());
    QVERIFY(!downloader.isDownloaded());
    QVERIFY(downloader.downloadedFileName().isEmpty());
}

void tst_ResourceFileDownloader::cancel()
{
    ResourceFileDownloader idle;
    QSignalSpy idleCanceled(&idle, &FileDownloader::downloadCanceled);
    // With no download running there is nothing to cancel, so no signal may be sent.
    idle.cancelDownload();
    QCOMPARE(idleCanceled.count(), 0);

    ResourceFileDownloader downloader;
    downloader.setUrl(QUrl(QStringLiteral("resource:///resdl/metadata/large.bin")));
    connect(&downloader, qOverload<double>(&FileDownloader::downloadProgress), &downloader,
            [&downloader](double value) {
                // The first signal carries 0, so the cancel comes after the first chunk, from
                // inside the downloader's own signal and with data still unread.
                if (value > 0.0)
                    downloader.cancelDownload();
            });
    QSignalSpy canceled(&downloader, &FileDownloader::downloadCanceled);
    QSignalSpy completed(&downloader, &FileDownloader::downloadCompleted);
    QSignalSpy status(&downloader, &FileDownloader::downloadStatus);
    downloader.download();
    QTRY_COMPARE(canceled.count(), 1);
    QCoreApplication::processEvents(); // a tick that was due must not read on
    QCOMPARE(completed.count(), 0);
    QCOMPARE(status.last().at(0).toString(), QStringLiteral("Download canceled."));
    QVERIFY(!downloader.isDownloaded());
    // The resource stays named; nothing was created that could be removed.
    QCOMPARE(downloader.downloadedFileName(), QStringLiteral(":/resdl/metadata/large.bin"));
}

void tst_ResourceFileDownloader::registryCreatesIt()
{
    std::unique_ptr<FileDownloader> downloader(
        RivoUpdater::FileDownloaderFactory::instance().create(QStringLiteral("resource")));
    // The cast gives null for another type and for a null pointer alike, so this also fails if the
    // factory creates nothing for the scheme.
    QVERIFY(qobject_cast<ResourceFileDownloader *>(downloader.get()));
}

QTEST_GUILESS_MAIN(tst_ResourceFileDownloader)

#include "tst_resourcefiledownloader.moc"
