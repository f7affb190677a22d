// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filedownloader.h"
#include "filedownloaderfactory.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QSslSocket>
#include <QtTest>

using RivoUpdater::FileDownloader;
using RivoUpdater::FileDownloaderFactory;

namespace {

// Delivers the bytes it is given when the queued start runs, then completes.
class TestDownloader : public FileDownloader
{
    Q_OBJECT

public:
    explicit TestDownloader(QObject *parent = nullptr)
        : FileDownloader(QStringLiteral("test"), parent)
    {
    }

    QByteArray payload;
    int starts = 0;
    int errors = 0;
    int successes = 0;

    bool canDownload() const override { return true; }
    bool isDownloaded() const override { return successes > 0; }
    QString downloadedFileName() const override { return QString(); }
    void setDownloadedFileName(const QString &) override { }
    FileDownloader *clone(QObject *parent) const override { return new TestDownloader(parent); }

    using FileDownloader::addCheckSumData;
    using FileDownloader::addSample;
    using FileDownloader::emitDownloadProgress;
    using FileDownloader::emitDownloadSpeed;
    using FileDownloader::emitDownloadStatus;
    using FileDownloader::emitEstimatedDownloadTime;
    using FileDownloader::setDownloadAborted;
    using FileDownloader::setDownloadCanceled;
    using FileDownloader::setDownloadCompleted;
    using FileDownloader::setProgress;

    // One speed tick in the order the subclasses run it.
    void tick()
    {
        emitDownloadSpeed();
        emitDownloadStatus();
        emitDownloadProgress();
        emitEstimatedDownloadTime();
    }

protected:
    void onError() override { ++errors; }
    void onSuccess() override { ++successes; }

private Q_SLOTS:
    // Runs from the event loop, not from within download(), and does the whole transfer in one go.
    // The bytes must reach the checksum before setDownloadCompleted(), because that call compares
    // the digest with the assumed one and ends in onSuccess() or onError().
    void doDownload() override
    {
        ++starts;
        addCheckSumData(payload);
        setDownloadCompleted();
    }
};

// Tracks ownership by counting live instances through an int that belongs to the test. That int
// must outlive the factory and its clones, since each destructor writes to it.
class CountingProxyFactory : public RivoUpdater::FileDownloaderProxyFactory
{
public:
    explicit CountingProxyFactory(int *alive) : m_alive(alive) { ++*m_alive; }
    ~CountingProxyFactory() override { --*m_alive; }
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &) override
    {
        return {QNetworkProxy(QNetworkProxy::NoProxy)};
    }
    // Hands on the same counter, so a copy made inside the downloader or the registry is counted
    // as well.
    FileDownloaderProxyFactory *clone() const override { return new CountingProxyFactory(m_alive); }

private:
    int *m_alive;
};

// Returns the raw 20 byte digest, the form in which setAssumedSha1Sum() expects it, not the 40
// character hex text.
QByteArray sha1(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1);
}

} // namespace

// Checks the base downloader through TestDownloader, without real transfers, and the process-wide
// registry. Qt Test runs the slots in declaration order, and the registry keeps what tests
// register, so the order matters: the first slot expects the built-in scheme list, and later ones
// add "test" and register "http" anew. Slots ending in _data supply the rows for the slot of the
// same name.
class tst_FileDownloader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // First: no other test may have loaded the SSL library yet.
    void registryLoadsSslOnlyForHttps();
    void initialState();
    void speedAveragesLastFiftyTicks();
    void statusLine_data();
    void statusLine();
    void completion_data();
    void completion();
    void abortAndCancel();
    void authenticator();
    void proxyFactoryIsOwnedAndCloned();
    void downloadIsQueued();
    void registryCreatesWithProcessSettings();
    void registryRefusesUnknownSchemes();
};

// Whether a library whose file name starts with the text is mapped into this process.
static bool libraryLoaded(const QByteArray &name)
{
    // Linux lists the mapped files of a process here. Where this can't be opened the answer is
    // false, so the caller goes on as if the library were not loaded.
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    // The slash ties the text to the start of a file name but leaves the end open: "libssl.so"
    // also matches a path ending in "/libssl.so.3".
    return maps.readAll().contains("/" + name);
}

void tst_FileDownloader::registryLoadsSslOnlyForHttps()
{
    if (libraryLoaded("libssl.so"))
        QSKIP("The SSL library was loaded before the test started.");
    FileDownloaderFactory &registry = FileDownloaderFactory::instance();
    std::unique_ptr<FileDownloader> http(registry.create(QStringLiteral("http")));
    QVERIFY(http);
    QVERIFY(FileDownloaderFactory::isSupportedScheme(QStringLiteral("FILE")));
    QVERIFY(!FileDownloaderFactory::isSupportedScheme(QStringLiteral("gopher")));
    // Has to come before QSslSocket::supportsSsl() below, which can itself load the library.
    QVERIFY(!libraryLoaded("libssl.so"));

    // Asked for https, the registry answers from the process's SSL support, in every query.
    const bool ssl = QSslSocket::supportsSsl();
    QCOMPARE(FileDownloaderFactory::isSupportedScheme(QStringLiteral("HTTPS")), ssl);
    QStringList expected {QStringLiteral("file"), QStringLiteral("ftp"), QStringLiteral("http"),
                          QStringLiteral("resource")};
    if (ssl)
        expected << QStringLiteral("https");
    QCOMPARE(FileDownloaderFactory::supportedSchemes(), expected);
    std::unique_ptr<FileDownloader> https(registry.create(QStringLiteral("https")));
    QCOMPARE(bool(https), ssl);
}

void tst_FileDownloader::initialState()
{
    TestDownloader downloader;
    QCOMPARE(downloader.scheme(), QStringLiteral("test"));
    QVERIFY(downloader.url().isEmpty());
    QVERIFY(downloader.isAutoRemoveDownloadedFile());
    QVERIFY(!downloader.followRedirects());
    QVERIFY(!downloader.ignoreSslErrors());
    QVERIFY(downloader.authenticator().isNull());
    QVERIFY(!downloader.proxyFactory());
    QCOMPARE(downloader.sha1Sum(), sha1(QByteArray()));

    // setProperty() returns true just for a writable property declared with Q_PROPERTY, so these
    // lines check the property names as well, and the getters confirm that the values arrived.
    QVERIFY(downloader.setProperty("url", QUrl(QStringLiteral("http://127.0.0.1/x"))));
    QVERIFY(downloader.setProperty("scheme", QStringLiteral("http")));
    QVERIFY(downloader.setProperty("autoRemoveDownloadedFile", false));
    QCOMPARE(downloader.url(), QUrl(QStringLiteral("http://127.0.0.1/x")));
    QCOMPARE(downloader.scheme(), QStringLiteral("http"));
    QVERIFY(!downloader.isAutoRemoveDownloadedFile());
}

void tst_FileDownloader::speedAveragesLastFiftyTicks()
{
    TestDownloader downloader;
    QSignalSpy speed(&downloader, &FileDownloader::downloadSpeed);

    // A period counts as a tenth of a second: 5000 bytes in one period give 5000 * 10 = 50000
    // bytes per second.
    downloader.addSample(5000);
    downloader.emitDownloadSpeed();
    QCOMPARE(speed.last().first().toLongLong(), 50000ll);

    // Second period empty: average over two periods.
    downloader.emitDownloadSpeed();
    QCOMPARE(speed.last().first().toLongLong(), 25000ll);

    // 50 further periods of 100 bytes push the first two out of the ring.
    for (int i = 0; i < 50; ++i) {
        downloader.addSample(100);
        downloader.emitDownloadSpeed();
    }
    // The 50 samples average 100 bytes per period, so 1000 per second. Had the 5000 byte sample
    // stayed among the last 50, the result would be (5000 + 49 * 100) / 50 * 10 = 1980.
    QCOMPARE(speed.last().first().toLongLong(), 1000ll);
}

// Each row gives the inputs of one tick, the full status text and the seconds that
// estimatedDownloadTime() should carry, where -1 stands for unknown: no speed yet or no known
// total.
void tst_FileDownloader::statusLine_data()
{
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("speed"); // a multiple of 10: one sample of speed / 10 bytes
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("seconds");

    // Received and total are both shown in MiB, so the unit appears once. The remaining 1572864
    // bytes at 1258290 per second take 1.25 s, expected as 1.
    QTest::newRow("same unit") << qint64(1572864) << qint64(3145728) << qint64(1258290)
                               << "1.50 of 3.00 MiB (1.20 MiB/sec) - 1 second(s) remaining." << 1;
    QTest::newRow("different unit") << qint64(524288) << qint64(3145728) << qint64(0)
                                    << "512.00 KiB of 3.00 MiB (0.00 bytes/sec) - unknown time remaining." << -1;
    QTest::newRow("nothing yet") << qint64(0) << qint64(3145728) << qint64(0)
                                 << "0.00 bytes of 3.00 MiB (0.00 bytes/sec) - unknown time remaining." << -1;
    QTest::newRow("unknown total") << qint64(5000000) << qint64(0) << qint64(1000000)
                                   << "4.77 MiB downloaded. (976.56 KiB/sec) - unknown time remaining." << -1;
    // With neither amount known the leading part is empty, and the text begins with the space
    // before the bracket.
    QTest::newRow("nothing at all") << qint64(0) << qint64(0) << qint64(0)
                                    << " (0.00 bytes/sec) - unknown time remaining." << -1;
    // 37250 / 10 = 3725 s is 1 h 2 min 5 s; with minutes present the text drops the seconds,
    // though the signal keeps them.
    QTest::newRow("hours and minutes")
        << qint64(0) << qint64(37250) << qint64(10)
        << "0.00 bytes of 36.38 KiB (10.00 bytes/sec) - 1 hour(s), 2 minute(s) remaining." << 3725;
    QTest::newRow("hours and seconds")
        << qint64(0) << qint64(36050) << qint64(10)
        << "0.00 bytes of 35.21 KiB (10.00 bytes/sec) - 1 hour(s), 5 second(s) remaining." << 3605;
    QTest::newRow("days")
        << qint64(0) << qint64(900610) << qint64(10)
        << "0.00 bytes of 879.50 KiB (10.00 bytes/sec) - 1 day(s), 1 hour(s), 1 minute(s) remaining." << 90061;
    QTest::newRow("exactly one day")
        << qint64(0) << qint64(864000) << qint64(10)
        << "0.00 bytes of 843.75 KiB (10.00 bytes/sec) - 1 day(s), 1 second(s) remaining." << 86400;
    QTest::newRow("one minute") << qint64(0) << qint64(600) << qint64(10)
                                << "0.00 of 600.00 bytes (10.00 bytes/sec) - 1 minute(s) remaining." << 60;
    QTest::newRow("seconds") << qint64(10) << qint64(600) << qint64(10)
                             << "10.00 of 600.00 bytes (10.00 bytes/sec) - 59 second(s) remaining." << 59;
    // The signal reports 0 seconds here, while the text is expected to say 1 second.
    QTest::newRow("no time left") << qint64(600) << qint64(600) << qint64(10)
                                  << "600.00 of 600.00 bytes (10.00 bytes/sec) - 1 second(s) remaining." << 0;
}

void tst_FileDownloader::statusLine()
{
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(qint64, speed);
    QFETCH(QString, status);
    QFETCH(int, seconds);

    TestDownloader downloader;
    QSignalSpy speeds(&downloader, &FileDownloader::downloadSpeed);
    QSignalSpy statuses(&downloader, &FileDownloader::downloadStatus);
    // The string form picks the two-argument downloadProgress(); another overload takes a double,
    // so a plain member pointer would be ambiguous.
    QSignalSpy progress(&downloader, SIGNAL(downloadProgress(qint64, qint64)));
    QSignalSpy estimates(&downloader, &FileDownloader::estimatedDownloadTime);

    // The sample is a tenth of the speed because a period is a tenth of a second; for 1258290 that
    // is 125829 bytes, with nothing lost to integer division. It must be added before tick(),
    // which closes the period.
    downloader.addSample(speed / 10);
    downloader.setProgress(received, total);
    downloader.tick();

    QCOMPARE(speeds.count(), 1);
    QCOMPARE(speeds.first().first().toLongLong(), speed);
    QCOMPARE(statuses.count(), 1);
    QCOMPARE(statuses.first().first().toString(), status);
    QCOMPARE(progress.count(), 1);
    QCOMPARE(progress.first().at(0).toLongLong(), received);
    QCOMPARE(progress.first().at(1).toLongLong(), total);
    QCOMPARE(estimates.count(), 1);
    QCOMPARE(estimates.first().first().toInt(), seconds);
}

// An empty assumed digest turns the comparison off. Otherwise the raw bytes must match, so the
// right digest written as hex text is expected to fail as well.
void tst_FileDownloader::completion_data()
{
    QTest::addColumn<QByteArray>("assumed");
    QTest::addColumn<bool>("completes");

    const QByteArray payload("payload");
    QTest::newRow("no assumed digest") << QByteArray() << true;
    QTest::newRow("matching digest") << sha1(payload) << true;
    QTest::newRow("other digest") << sha1("other") << false;
    QTest::newRow("digest as hex text") << sha1(payload).toHex() << false;
}

void tst_FileDownloader::completion()
{
    QFETCH(QByteArray, assumed);
    QFETCH(bool, completes);

    TestDownloader downloader;
    downloader.payload = "payload";
    downloader.setAssumedSha1Sum(assumed);
    QSignalSpy completed(&downloader, &FileDownloader::downloadCompleted);
    QSignalSpy aborted(&downloader, &FileDownloader::downloadAborted);
    QSignalSpy statuses(&downloader, &FileDownloader::downloadStatus);

    downloader.download();
    // download() just queues the start, so the event loop has to spin. Waiting for the sum of both
    // signals ends on either outcome, and a wrong one then fails in the checks below rather than
    // by timeout.
    QTRY_COMPARE(completed.count() + aborted.count(), 1);
    QCOMPARE(downloader.sha1Sum(), sha1("payload"));
    if (completes) {
        QCOMPARE(completed.count(), 1);
        QCOMPARE(downloader.successes, 1);
        QCOMPARE(downloader.errors, 0);
        QCOMPARE(statuses.last().first().toString(), QStringLiteral("Download finished."));
        QVERIFY(downloader.errorString().isEmpty());
    } else {
        QCOMPARE(downloader.successes, 0);
        QCOMPARE(downloader.errors, 1);
        const QString message = QStringLiteral("Cryptographic hashes do not match.");
        QCOMPARE(aborted.first().first().toString(), message);
        QCOMPARE(statuses.last().first().toString(), message);
        QCOMPARE(downloader.errorString(), message);
    }
}

void tst_FileDownloader::abortAndCancel()
{
    TestDownloader downloader;
    QStringList events;
    // One list collects the three signals in the order they arrive, which separate spies wouldn't
    // show. Sender and receiver live in one thread, so the connections are direct and the list is
    // filled by the time each setter returns.
    connect(&downloader, &FileDownloader::downloadStatus, this,
            [&events](const QString &text) { events << QStringLiteral("status: ") + text; });
    connect(&downloader, &FileDownloader::downloadAborted, this,
            [&events](const QString &text) { events << QStringLiteral("aborted: ") + text; });
    connect(&downloader, &FileDownloader::downloadCanceled, this,
            [&events] { events << QStringLiteral("canceled"); });

    downloader.setDownloadAborted(QStringLiteral("gone"));
    // An abort sends its status text before downloadAborted(); a cancel, below, does it the other
    // way round.
    QCOMPARE(events, QStringList({QStringLiteral("status: gone"), QStringLiteral("aborted: gone")}));
    QCOMPARE(downloader.errorString(), QStringLiteral("gone"));

    events.clear();
    downloader.setDownloadCanceled();
    QCOMPARE(events, QStringList({QStringLiteral("canceled"), QStringLiteral("status: Download canceled.")}));
    QCOMPARE(downloader.errorString(), QStringLiteral("gone")); // a cancel leaves the text
}

void tst_FileDownloader::authenticator()
{
    TestDownloader downloader;
    QSignalSpy changed(&downloader, &FileDownloader::authenticatorChanged);

    QAuthenticator first;
    first.setUser(QStringLiteral("user"));
    first.setPassword(QStringLiteral("secret"));
    downloader.setAuthenticator(first);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(downloader.authenticator().user(), QStringLiteral("user"));

    QAuthenticator same;
    same.setUser(QStringLiteral("user"));
    same.setPassword(QStringLiteral("secret"));
    downloader.setAuthenticator(same);
    QCOMPARE(changed.count(), 1);

    QAuthenticator other = same;
    other.setPassword(QStringLiteral("other"));
    downloader.setAuthenticator(other);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(downloader.authenticator().password(), QStringLiteral("other"));
}

void tst_FileDownloader::proxyFactoryIsOwnedAndCloned()
{
    // Declared outside the block so that it still exists when the downloader's destructor deletes
    // the last factory.
    int alive = 0;
    {
        TestDownloader downloader;
        downloader.setProxyFactory(new CountingProxyFactory(&alive));
        QCOMPARE(alive, 1);
        // proxyFactory() returns a clone that the caller owns, hence the unique_ptr and a count of
        // 2; dropping the clone leaves the downloader's own factory in place.
        std::unique_ptr<RivoUpdater::FileDownloaderProxyFactory> copy(downloader.proxyFactory());
        QVERIFY(copy);
        QCOMPARE(alive, 2);
        copy.reset();
        downloader.setProxyFactory(new CountingProxyFactory(&alive)); // deletes the old one
        QCOMPARE(alive, 1);
        downloader.setProxyFactory(nullptr);
        QCOMPARE(alive, 0);
        downloader.setProxyFactory(new CountingProxyFactory(&alive));
    }
    QCOMPARE(alive, 0);
}

void tst_FileDownloader::downloadIsQueued()
{
    TestDownloader downloader;
    QSignalSpy completed(&downloader, &FileDownloader::downloadCompleted);
    downloader.download();
    downloader.download();
    // Neither call has run doDownload() yet, so a caller can still connect signals after
    // download() returns. The two requests aren't merged: each gets its own start.
    QCOMPARE(downloader.starts, 0);
    QTRY_COMPARE(downloader.starts, 2);
    // Needs no wait of its own, because doDownload() completes within the same slot call that
    // counts the start.
    QCOMPARE(completed.count(), 2);
}

void tst_FileDownloader::registryCreatesWithProcessSettings()
{
    FileDownloaderFactory &registry = FileDownloaderFactory::instance();
    registry.registerCreator<TestDownloader>(QStringLiteral("test"));

    int alive = 0;
    FileDownloaderFactory::setFollowRedirects(true);
    FileDownloaderFactory::setIgnoreSslErrors(true);
    FileDownloaderFactory::setProxyFactory(new CountingProxyFactory(&alive));

    // Declared after alive, so it is destroyed first: its remaining child deletes its factory
    // clone while the counter still exists.
    QObject parent;
    FileDownloader *first = registry.create(QStringLiteral("test"), &parent);
    FileDownloader *second = registry.create(QStringLiteral("test"), &parent);
    QVERIFY(first && second);
    QCOMPARE(first->parent(), &parent);
    QVERIFY(qobject_cast<TestDownloader *>(first));
    QVERIFY(first->followRedirects());
    QVERIFY(first->ignoreSslErrors());
    QCOMPARE(alive, 3); // the registry's and one clone per downloader

    delete first;
    QCOMPARE(alive, 2);
    std::unique_ptr<RivoUpdater::FileDownloaderProxyFactory> copy(second->proxyFactory());
    QVERIFY(copy);

    // Later changes reach only downloaders created afterwards.
    FileDownloaderFactory::setFollowRedirects(false);
    FileDownloaderFactory::setIgnoreSslErrors(false);
    // The registry outlives this function while its factory points at the local counter, so the
    // factory is taken out before alive goes out of scope.
    FileDownloaderFactory::setProxyFactory(nullptr);
    QVERIFY(second->followRedirects());
    std::unique_ptr<FileDownloader> third(registry.create(QStringLiteral("test")));
    QVERIFY(!third->followRedirects());
    QVERIFY(!third->ignoreSslErrors());
    QVERIFY(!third->proxyFactory());
}

void tst_FileDownloader::registryRefusesUnknownSchemes()
{
    FileDownloaderFactory &registry = FileDownloaderFactory::instance();
    QVERIFY(!registry.create(QStringLiteral("gopher")));
    QVERIFY(!FileDownloaderFactory::isSupportedScheme(QStringLiteral("gopher")));

    // Lookup is exact, the scheme query is not.
    registry.registerCreator<TestDownloader>(QStringLiteral("http"));
    std::unique_ptr<FileDownloader> http(registry.create(QStringLiteral("http")));
    QVERIFY(http);
    // The creator is looked up by the exact text, so a caller holding an upper case scheme has to
    // lower it before create(), even though isSupportedScheme() says yes.
    QVERIFY(!registry.create(QStringLiteral("HTTP")));
    QVERIFY(FileDownloaderFactory::isSupportedScheme(QStringLiteral("HTTP")));
}

// Provides a QCoreApplication without a GUI, whose event loop the queued starts rely on.
QTEST_GUILESS_MAIN(tst_FileDownloader)

#include "tst_filedownloader.moc"
