// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filedownloaderfactory.h"
#include "localfiledownloader.h"

#include "filetestutils.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using RivoUpdater::FileDownloader;
using RivoUpdater::LocalFileDownloader;

namespace {

// Builds repeatable bytes, so a test can call it again to get the expected content. The letters go
// a, h, o, v, c and repeat after 26 bytes, because 7 and 26 share no factor; lost or shifted
// blocks are therefore likely to show.
QByteArray content(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char('a' + (i * 7) % 26);
    return data;
}

// The signals of one download, in the order they came.
struct Spies
{
    // The connections are made here, so a Spies object has to exist before download() is called.
    // Progress has overloads, and the one with the fraction as double is recorded.
    explicit Spies(FileDownloader *downloader)
        : started(downloader, &FileDownloader::downloadStarted)
        , progress(downloader, qOverload<double>(&FileDownloader::downloadProgress))
        , status(downloader, &FileDownloader::downloadStatus)
        , completed(downloader, &FileDownloader::downloadCompleted)
        , aborted(downloader, &FileDownloader::downloadAborted)
        , canceled(downloader, &FileDownloader::downloadCanceled)
    {
    }

    // True after any of the three ways to end. Waiting on this instead of on the expected signal
    // makes a wrong outcome fail at the next count, not after the full timeout.
    bool ended() const { return completed.count() + aborted.count() + canceled.count() > 0; }

    QSignalSpy started;
    QSignalSpy progress;
    QSignalSpy status;
    QSignalSpy completed;
    QSignalSpy aborted;
    QSignalSpy canceled;
};

} // namespace

// Each test writes a source file into a fresh directory, points a LocalFileDownloader at it,
// attaches Spies and calls download(). That call just queues the start, so QTRY_VERIFY on ended()
// runs the event loop until the copy completes, aborts or is canceled. The checks then compare the
// signals with the state left in the downloader and with the files on disk.
class tst_LocalFileDownloader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void copies_data();
    void copies();
    void namedResultIsTruncated();
    void temporaryResultLifetime();
    void failures_data();
    void failures();
    void writeFailureKeepsNamedBytes();
    void cancel();
    void digestMismatch();
    void secondStartIsIgnored();
    void registryCreatesIt();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Runs before each test and each data row. The previous directory is deleted with its content when
// the pointer is replaced, so rows may create the same names again; failures() relies on that for
// its mkdir().
void tst_LocalFileDownloader::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void tst_LocalFileDownloader::copies_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("fractions"); // downloadProgress(double) after the 0.0 of the start

    // One fraction is expected per chunk of 32768 bytes. An empty file has none, 32769 bytes need
    // a second chunk for the last byte, and 200000 bytes are six full chunks (196608) plus 3392
    // bytes, so seven.
    QTest::newRow("empty") << 0 << 0;
    QTest::newRow("one byte") << 1 << 1;
    QTest::newRow("one chunk") << 32768 << 1;
    QTest::newRow("one chunk and a byte") << 32769 << 2;
    QTest::newRow("several chunks") << 200000 << 7;
}

void tst_LocalFileDownloader::copies()
{
    QFETCH(int, size);
    QFETCH(int, fractions);

    const QByteArray data = content(size);
    const QString source = m_dir->filePath(QStringLiteral("source.bin"));
    QVERIFY(FileTest::writeFile(source, data));

    LocalFileDownloader downloader;
    downloader.setUrl(QUrl::fromLocalFile(source));
    QVERIFY(downloader.canDownload());
    QCOMPARE(downloader.scheme(), QStringLiteral("file"));
    Spies spies(&downloader);
    downloader.download();
    QCOMPARE(spies.started.count(), 0); // queued
    QTRY_VERIFY(spies.ended());

    QCOMPARE(spies.completed.count(), 1);
    QCOMPARE(spies.started.count(), 1);
    QVERIFY(downloader.isDownloaded());
    // The extra signal is the 0.0 sent at the start. For an empty source it is the single one, so
    // the last value is compared with 1.0 just when a chunk was copied.
    QCOMPARE(spies.progress.count(), 1 + fractions);
    QCOMPARE(spies.progress.first().at(0).toDouble(), 0.0);
    if (fractions > 0)
        QCOMPARE(spies.progress.last().at(0).toDouble(), 1.0);
    QCOMPARE(spies.status.last().at(0).toString(), QStringLiteral("Download finished."));

    const QString result = downloader.downloadedFileName();
    QVERIFY(!result.isEmpty());
    // Even a local source is copied; handing out the source itself would let auto remove delete
    // the user's file.
    QVERIFY(result != source);
    QCOMPARE(FileTest::readFile(result), data);
    QCOMPARE(downloader.sha1Sum(), QCryptographicHash::hash(data, QCryptographicHash::Sha1));
}

void tst_LocalFileDownloader::namedResultIsTruncated()
{
    const QString source = m_dir->filePath(QStringLiteral("source.txt"));
    const QString target = m_dir->filePath(QStringLiteral("target.txt"));
    QVERIFY(FileTest::writeFile(source, "new"));
    // The old content is longer than the new one, so a target that was overwritten without
    // truncation would keep a visible tail.
    QVERIFY(FileTest::writeFile(target, "old content that is longer"));

    // Held by pointer so that reset() can run the destructor inside the test, which is where the
    // result is removed.
    auto downloader = std::make_unique<LocalFileDownloader>();
    downloader->setUrl(QUrl::fromLocalFile(source));
    downloader->setDownloadedFileName(target);
    Spies spies(downloader.get());
    downloader->download();
    QTRY_VERIFY(spies.ended());
    QCOMPARE(spies.completed.count(), 1);
    QCOMPARE(downloader->downloadedFileName(), target);
    QCOMPARE(FileTest::readFile(target), QByteArray("new"));

    // Auto remove takes a named result too.
    downloader.reset();
    QVERIFY(!QFile::exists(target));
    QVERIFY(QFile::exists(source));
}

void tst_LocalFileDownloader::temporaryResultLifetime()
{
    const QString source = m_dir->filePath(QStringLiteral("source.txt"));
    QVERIFY(FileTest::writeFile(source, "data"));

    // The result must exist in both cases while the downloader lives; its destructor then removes
    // or keeps it according to the flag.
    for (const bool autoRemove : {true, false}) {
        auto downloader = std::make_unique<LocalFileDownloader>();
        downloader->setUrl(QUrl::fromLocalFile(source));
        downloader->setAutoRemoveDownloadedFile(autoRemove);
        Spies spies(downloader.get());
        downloader->download();
        QTRY_VERIFY(spies.ended());
        const QString result = downloader->downloadedFileName();
        QVERIFY(QFile::exists(result));
        downloader.reset();
        QCOMPARE(QFile::exists(result), !autoRemove);
        // Takes away the file that was kept with the flag off; after auto remove the call finds
        // nothing and its result is ignored.
        QFile::remove(result);
    }
}

void tst_LocalFileDownloader::failures_data()
{
    // The texts are compared as prefixes. The row with the directory stops before the system's
    // reason, so that part is left open. The expected messages name the bare file, although the
    // test passes full paths.
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("message");

    QTest::newRow("missing source") << "missing.txt" << QString()
                                    << "Cannot open file \"missing.txt\" for reading: No such file or directory";
    QTest::newRow("source is a directory") << "dir" << QString()
                                           << "Cannot open file \"dir\" for reading: ";
    QTest::newRow("target in a missing directory")
        << "source.txt" << "nowhere/target.txt"
        << "Cannot open file \"target.txt\" for writing: No such file or directory";
}

void tst_LocalFileDownloader::failures()
{
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(QString, message);

    QVERIFY(FileTest::writeFile(m_dir->filePath(QStringLiteral("source.txt")), "data"));
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("dir")));

    LocalFileDownloader downloader;
    downloader.setUrl(QUrl::fromLocalFile(m_dir->filePath(source)));
    // An empty target column leaves the name unset, so the downloader picks a temporary result.
    if (!target.isEmpty())
        downloader.setDownloadedFileName(m_dir->filePath(target));
    Spies spies(&downloader);
    downloader.download();
    QTRY_VERIFY(spies.ended());

    QCOMPARE(spies.aborted.count(), 1);
    const QString error = spies.aborted.first().at(0).toString();
    QVERIFY2(error.startsWith(message), qPrintable(error));
    // The same text must reach the abort signal, errorString() and the last status.
    QCOMPARE(downloader.errorString(), error);
    QCOMPARE(spies.status.last().at(0).toString(), error);
    // The files are opened before downloadStarted is emitted, so a failure to open ends the
    // download without a start.
    QCOMPARE(spies.started.count(), 0);
    QVERIFY(!downloader.isDownloaded());
    QVERIFY(downloader.downloadedFileName().isEmpty());
    if (source == QLatin1String("missing.txt"))
        QVERIFY(!downloader.canDownload());
}

void tst_LocalFileDownloader::writeFailureKeepsNamedBytes()
{
    const QByteArray data = content(200000);
    const QString source = m_dir->filePath(QStringLiteral("source.bin"));
    const QString target = m_dir->filePath(QStringLiteral("target.bin"));
    QVERIFY(FileTest::writeFile(source, data));

    LocalFileDownloader downloader;
    downloader.setUrl(QUrl::fromLocalFile(source));
    downloader.setDownloadedFileName(target);
    Spies spies(&downloader);
    {
        // With 32768 bytes per chunk the first write fits and the second has room for 7232 bytes,
        // so the failure comes in the middle of a chunk. The inner block ends the life of the
        // limit object before the results are examined.
        FileTest::FileSizeLimit limit(40000);
        if (!limit.isValid())
            QSKIP("Cannot limit the file size here");
        downloader.download();
        QTRY_VERIFY(spies.ended());
    }
    QCOMPARE(spies.aborted.count(), 1);
    const QString error = spies.aborted.first().at(0).toString();
    // A write error names the full path, whereas the errors on opening name the file alone.
    QVERIFY2(error.startsWith(QStringLiteral("Writing to file \"%1\" failed: ").arg(target)), qPrintable(error));
    // The named result keeps what was written; its name is forgotten.
    QCOMPARE(QFileInfo(target).size(), 40000);
    QVERIFY(downloader.downloadedFileName().isEmpty());
}

void tst_LocalFileDownloader::cancel()
{
    const QString source = m_dir->filePath(QStringLiteral("source.bin"));
    // 4 MiB are 128 chunks, so canceling at the first positive fraction comes well before the end.
    QVERIFY(FileTest::writeFile(source, content(4 * 1024 * 1024)));

    // A downloader without a running download must not report a cancel.
    LocalFileDownloader idle;
    QSignalSpy idleCanceled(&idle, &FileDownloader::downloadCanceled);
    idle.cancelDownload();
    QCOMPARE(idleCanceled.count(), 0);

    LocalFileDownloader downloader;
    downloader.setUrl(QUrl::fromLocalFile(source));
    Spies spies(&downloader);
    QString temporary;
    connect(&downloader, qOverload<double>(&FileDownloader::downloadProgress), this, [&](double value) {
        // The 0.0 of the start is skipped, as is each call after the temporary name is known, so
        // the download is canceled once. The cancel comes from inside the downloader's own signal,
        // which is the case a running copy loop has to survive.
        if (value > 0.0 && temporary.isEmpty()) {
            // The open files are children of the downloader; the one that is not the source is the
            // temporary result. Its name has to be caught here because it is gone after the
            // cancel.
            const auto files = downloader.findChildren<QFileDevice *>();
            for (QFileDevice *file : files) {
                if (file->fileName() != source)
                    temporary = file->fileName();
            }
            downloader.cancelDownload();
        }
    });
    downloader.download();
    QTRY_VERIFY(spies.ended());
    QCOMPARE(spies.canceled.count(), 1);
    QCOMPARE(spies.completed.count(), 0);
    QCOMPARE(spies.status.last().at(0).toString(), QStringLiteral("Download canceled."));
    QVERIFY(!temporary.isEmpty());
    QVERIFY(!QFile::exists(temporary));
    QVERIFY(!downloader.isDownloaded());
}

void tst_LocalFileDownloader::digestMismatch()
{
    const QString source = m_dir->filePath(QStringLiteral("source.txt"));
    QVERIFY(FileTest::writeFile(source, "data"));

    for (const bool matching : {false, true}) {
        LocalFileDownloader downloader;
        downloader.setUrl(QUrl::fromLocalFile(source));
        // The source holds "data", so the hash of "other" is a mismatch. The mismatch turns a
        // fully copied file into an abort and the result name is dropped.
        downloader.setAssumedSha1Sum(QCryptographicHash::hash(matching ? "data" : "other",
                                                              QCryptographicHash::Sha1));
        Spies spies(&downloader);
        downloader.download();
        QTRY_VERIFY(spies.ended());
        QCOMPARE(spies.completed.count(), matching ? 1 : 0);
        QCOMPARE(downloader.isDownloaded(), matching);
        if (!matching) {
            QCOMPARE(spies.aborted.first().at(0).toString(), QStringLiteral("Cryptographic hashes do not match."));
            QVERIFY(downloader.downloadedFileName().isEmpty());
        }
    }
}

void tst_LocalFileDownloader::secondStartIsIgnored()
{
    const QString source = m_dir->filePath(QStringLiteral("source.txt"));
    QVERIFY(FileTest::writeFile(source, content(100000)));

    LocalFileDownloader downloader;
    downloader.setUrl(QUrl::fromLocalFile(source));
    Spies spies(&downloader);
    downloader.download();
    // The second call comes before the event loop has run the first queued start, the third one
    // after completion. Neither may start another copy or touch the result.
    downloader.download();
    QTRY_VERIFY(spies.ended());
    downloader.download();
    QCoreApplication::processEvents(); // runs the queued start, which must do nothing
    QCOMPARE(spies.started.count(), 1);
    QCOMPARE(spies.completed.count(), 1);
    QCOMPARE(FileTest::readFile(downloader.downloadedFileName()), content(100000));
}

void tst_LocalFileDownloader::registryCreatesIt()
{
    QObject parent;
    // The registry is looked up by URL scheme, and the new object is owned by the given parent.
    FileDownloader *downloader = RivoUpdater::FileDownloaderFactory::instance().create(QStringLiteral("file"), &parent);
    QVERIFY(qobject_cast<LocalFileDownloader *>(downloader));
    QCOMPARE(downloader->parent(), &parent);
    // A clone has no parent, so the caller owns it.
    std::unique_ptr<FileDownloader> clone(downloader->clone());
    QVERIFY(qobject_cast<LocalFileDownloader *>(clone.get()));
    QVERIFY(!clone->parent());
}

// The downloader needs an event loop for its queued start but no GUI.
QTEST_GUILESS_MAIN(tst_LocalFileDownloader)

#include "tst_localfiledownloader.moc"
