// SPDX-License-Identifier: LGPL-2.1-or-later
// Extraction and recognition through the archive facade, on archives made by Debian's 7z.

#include "lib7z_extract.h"
#include "lib7z_facade.h"
#include "lib7ztestutils.h"

#include <QtConcurrent>
#include <QtTest>

#include <atomic>

#include <stdexcept>

using namespace TestUtils;

namespace {

// Records every hook call; can refuse files, abort or throw.
class RecordingCallback : public Lib7z::ExtractCallback
{
public:
    // The call is recorded before the answer is given, so a refused file shows up in the events as
    // well.
    bool prepareForFile(const QString &filePath) override
    {
        events << QStringLiteral("prepare ") + filePath;
        return !refuseFiles;
    }
    void setCurrentFile(const QString &path) override
    {
        events << QStringLiteral("current ") + path;
        // Thrown after recording, so the path at which the hook stopped is still in the events.
        // With both flags set the facade's own exception wins.
        if (throwSevenZip)
            throw Lib7z::SevenZipException(QStringLiteral("stopped by the hook"));
        if (throwOther)
            throw std::runtime_error("other");
    }
    Lib7z::Result setCompleted(quint64 completed, quint64 total) override
    {
        ++progressCalls;
        // A flag instead of the last values, so that one wrong report is not hidden by correct
        // ones after it.
        if (completed > total)
            progressBeyondTotal = true;
        return progressResult;
    }

    // Both hooks write into one list, which makes the order between a "prepare" and a "current"
    // call visible.
    QStringList events;
    bool refuseFiles = false;
    bool throwSevenZip = false;
    bool throwOther = false;
    Lib7z::Result progressResult = Lib7z::ResultOk;
    int progressCalls = 0;
    bool progressBeyondTotal = false;
};

// Moves whatever is in a file's place aside first, as the Extract step does.
class MovingAsideCallback : public Lib7z::ExtractCallback
{
public:
    bool prepareForFile(const QString &filePath) override
    {
        const QFileInfo existing(filePath);
        // exists() follows links and is false for a dangling one, so isSymLink() is asked as well.
        // Where the place is free there is nothing to move and the file is accepted; otherwise the
        // result of the rename decides.
        if (!existing.exists() && !existing.isSymLink())
            return true;
        return QDir().rename(filePath, filePath + QStringLiteral(".moved"));
    }
};

// Holds the writing up at one file, until released, and aborts from then on when told.
class HoldingCallback : public Lib7z::ExtractCallback
{
public:
    // The path has to match what the facade reports exactly, so callers build it from the same
    // target string they extract into. The extraction must run on another thread than the test,
    // since the hook blocks its own thread until the test releases it.
    explicit HoldingCallback(const QString &heldFile) : m_heldFile(heldFile) { }

    void setCurrentFile(const QString &path) override
    {
        {
            // The lock ends with this block, before the wait below. If it were held during the
            // wait, reported() would block the test's thread as well.
            QMutexLocker locker(&m_mutex);
            m_reported << path;
        }
        if (path == m_heldFile) {
            entered.release();
            // The time limit of one minute keeps a failed test from hanging for good; when it runs
            // out, the writing simply goes on.
            release.tryAcquire(1, 60000);
        }
    }
    Lib7z::Result setCompleted(quint64 completed, quint64) override
    {
        quint64 seen = m_completed.load();
        // Keeps the highest value seen, even if calls from several threads overlap. When another
        // thread got in first, compare_exchange_weak loads the newer value into seen and the
        // condition is tested again: with 8 stored, a late call with 6 changes nothing.
        while (completed > seen && !m_completed.compare_exchange_weak(seen, completed)) { }
        // Setting abort has no effect by itself; the extraction learns of it at its next progress
        // call.
        return abort.load() ? Lib7z::ResultAbort : Lib7z::ResultOk;
    }

    quint64 completed() const { return m_completed.load(); }
    QStringList reported() const
    {
        QMutexLocker locker(&m_mutex);
        return m_reported;
    }

    // The two semaphores form a handshake: the hook releases entered when it reaches the held
    // file, and the test releases release to let it go on. A release that comes early is not lost,
    // since the semaphore counts it.
    QSemaphore entered;
    QSemaphore release;
    std::atomic<bool> abort {false};

private:
    const QString m_heldFile;
    mutable QMutex m_mutex;
    QStringList m_reported;
    std::atomic<quint64> m_completed {0};
};

// Every entry below root, as absolute paths.
QStringList entriesBelow(const QString &root)
{
    QStringList paths;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << it.next();
    return paths;
}

// Every entry of a directory, hidden ones too.
QStringList entriesOf(const QString &directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// The archive's item paths, in the order stored.
QStringList itemPaths(const QString &archive)
{
    QStringList paths;
    for (const auto &entry : technicalListing(archive))
        paths << entry.value(QStringLiteral("Path"));
    return paths;
}

// Opens the archive anew for each call, so several threads can extract the same one without
// sharing a file position. A failure to open is returned as text too, so an empty string stands
// for a finished extraction.
QString extractError(const QString &archive, const QString &target,
                     Lib7z::ExtractCallback *callback = nullptr)
{
    QFile file(archive);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot open ") + archive;
    try {
        Lib7z::extractArchive(&file, target, callback);
    } catch (const Lib7z::SevenZipException &error) {
        return error.message();
    }
    return QString();
}

} // namespace

class tst_Lib7zExtract : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void extractMatchesSource_data();
    void extractMatchesSource();
    void streamFormats_data();
    void streamFormats();
    void splitVolumes();

    void hooksSeeCreatedDirectoriesFirst();
    void directoriesMadeAfterDecoding();
    void failureHalfWay_data();
    void failureHalfWay();
    void cancelWhileWriterIsBehind_data();
    void cancelWhileWriterIsBehind();
    void refusedFileAbortsAndRemovesEmptyDirectory();
    void progressAbort();
    void hookExceptions_data();
    void hookExceptions();
    void callerCallbackIsNeverDeleted();

    void overwritesFilesAndLinks();
    void extractTwiceRecreatesLinks();
    void emptyTargetDirectory();
    void notAnArchive();

    void hostileItems_data();
    void hostileItems();
    void linkReplacedByLinkToOutside();
    void directoryReplacedByLinkToOutside();
    void waysThatStayInside_data();
    void waysThatStayInside();
    void damagedItems_data();
    void damagedItems();

    void errorsStayWithTheirExtraction();
    void concurrentExtractions();

    void isSupportedArchive_data();
    void isSupportedArchive();
    void isSupportedArchivePath();

private:
    QString makeManyFilesArchive(const QString &name, const QStringList &options, int count, int size,
                                 QString *source);
    QString makeArchive(const QString &name, const QStringList &options, const QString &root,
                        const QStringList &entries = QStringList());
    QString makeLinkAndFileArchive(const QString &name, const QString &linkTarget, const QByteArray &content,
                                   const QString &renamedTo);

    // Lives as long as the test object: archives made by one test or data row stay there for later
    // ones, while m_work is new each time. Names in here must therefore not clash unless reuse is
    // meant.
    QTemporaryDir m_fixtures;
    QString m_sample;
    QString m_sampleArchive;
    std::unique_ptr<QTemporaryDir> m_work;
};

QString tst_Lib7zExtract::makeArchive(const QString &name, const QStringList &options, const QString &root,
                                      const QStringList &entries)
{
    const QString archive = m_fixtures.filePath(name);
    // The "a" command adds to an archive that exists, so one left by an earlier data row has to go
    // first.
    QFile::remove(archive);
    const QStringList names = entries.isEmpty() ? topLevelNames(root) : entries;
    // 7z runs inside root, so the stored names are relative to it. "-snl" stores links as links
    // instead of what they lead to, and "--" ends the switches, so a name starting with a dash is
    // taken as a name.
    const ProcessResult result = run7z(QStringList {QStringLiteral("a"), QStringLiteral("-snl")} + options
                                           + QStringList {archive, QStringLiteral("--")} + names,
                                       root);
    if (result.exitCode != 0) {
        qWarning("7z failed: %s", result.output.constData());
        return QString();
    }
    // With a volume switch among the options no file of this name exists: 7z appends .001, .002
    // and so on, and the caller has to add the suffix it needs.
    return archive;
}

void tst_Lib7zExtract::initTestCase()
{
    QVERIFY(m_fixtures.isValid());
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("7z")).isEmpty(), "Debian's 7z is needed");
    Lib7z::initSevenZ();
    m_sample = m_fixtures.filePath(QStringLiteral("sample"));
    QVERIFY(makeSampleTree(m_sample));
    m_sampleArchive = makeArchive(QStringLiteral("sample.7z"), {}, m_sample);
    QVERIFY(!m_sampleArchive.isEmpty());
}

void tst_Lib7zExtract::init()
{
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
}

void tst_Lib7zExtract::extractMatchesSource_data()
{
    // Each row packs the same tree with other 7z switches, so a row that fails alone points at the
    // method or header form it chose.
    QTest::addColumn<QStringList>("options");
    QTest::newRow("lzma2") << QStringList();
    QTest::newRow("store") << QStringList {QStringLiteral("-mx=0")};
    QTest::newRow("ultra, not solid") << QStringList {QStringLiteral("-mx=9"), QStringLiteral("-ms=off")};
    QTest::newRow("bcj2") << QStringList {QStringLiteral("-mf=BCJ2")};
    QTest::newRow("bcj and lzma") << QStringList {QStringLiteral("-m0=BCJ"), QStringLiteral("-m1=LZMA")};
    QTest::newRow("delta") << QStringList {QStringLiteral("-mf=Delta:4")};
    QTest::newRow("arm64") << QStringList {QStringLiteral("-mf=ARM64")};
    QTest::newRow("ppc") << QStringList {QStringLiteral("-m0=PPC"), QStringLiteral("-m1=LZMA2")};
    QTest::newRow("headers uncompressed") << QStringList {QStringLiteral("-mhc=off")};
    QTest::newRow("four threads") << QStringList {QStringLiteral("-mmt=4"), QStringLiteral("-md=64k")};
}

void tst_Lib7zExtract::extractMatchesSource()
{
    QFETCH(QStringList, options);
    const QString archive = makeArchive(QStringLiteral("options.7z"), options, m_sample);
    QVERIFY(!archive.isEmpty());

    const QString target = m_work->filePath(QStringLiteral("out"));
    const QString error = extractError(archive, target);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // makeArchive() stores the top-level names of the sample, not the sample directory itself, so
    // the target compares directly with it.
    const QString difference = treeDifference(m_sample, target);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void tst_Lib7zExtract::streamFormats_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("archiveName");
    // The first word is the program, the rest its arguments. "-k" keeps payload.txt next to the
    // compressed file.
    QTest::newRow("xz") << QStringList {QStringLiteral("xz"), QStringLiteral("-k"),
                                        QStringLiteral("payload.txt")}
                        << QStringLiteral("payload.txt.xz");
    QTest::newRow("lzma") << QStringList {QStringLiteral("xz"), QStringLiteral("--format=lzma"),
                                          QStringLiteral("-k"), QStringLiteral("payload.txt")}
                          << QStringLiteral("payload.txt.lzma");
}

void tst_Lib7zExtract::streamFormats()
{
    QFETCH(QStringList, command);
    QFETCH(QString, archiveName);
    const QString program = QStandardPaths::findExecutable(command.first());
    if (program.isEmpty())
        QSKIP("xz is not installed");

    QTemporaryDir source;
    QVERIFY(source.isValid());
    const QByteArray payload = QByteArray("stream payload\n").repeated(5000);
    QVERIFY(writeFile(source.filePath(QStringLiteral("payload.txt")), payload));
    QProcess process;
    process.setWorkingDirectory(source.path());
    process.start(program, command.mid(1));
    QVERIFY(process.waitForFinished());
    QCOMPARE(process.exitCode(), 0);
    const QString archive = source.filePath(archiveName);
    QVERIFY(QFile::exists(archive));

    const QString target = m_work->filePath(QStringLiteral("out"));
    const QString error = extractError(archive, target);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The stream's content is named after the archive file.
    QFile extracted(target + QStringLiteral("/payload.txt"));
    // On failure the names found in the target are printed, which shows under what name the
    // content was written instead.
    QVERIFY2(extracted.open(QIODevice::ReadOnly),
             qPrintable(QDir(target).entryList().join(QLatin1Char(' '))));
    QCOMPARE(extracted.readAll(), payload);
}

void tst_Lib7zExtract::splitVolumes()
{
    const QString archive
        = makeArchive(QStringLiteral("split/volumes.7z"), {QStringLiteral("-v40k")}, m_sample);
    QVERIFY(!archive.isEmpty());
    // The sample holds 150000 bytes of noise that hardly shrink, while three volumes of 40 KiB
    // hold 122880, so a fourth is certain. Without this check a single volume would let the test
    // pass without joining anything.
    QVERIFY2(QFile::exists(archive + QStringLiteral(".004")), "expected several volumes");

    const QString target = m_work->filePath(QStringLiteral("out"));
    // One volume is passed in; the others have to be found next to it by their names.
    const QString error = extractError(archive + QStringLiteral(".001"), target);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Only the contents: the joined archive itself is not written.
    const QString difference = treeDifference(m_sample, target);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));

    // A later volume alone is no archive.
    const QString later
        = extractError(archive + QStringLiteral(".002"), m_work->filePath(QStringLiteral("later")));
    QVERIFY2(later.startsWith(QLatin1String("Cannot open archive")), qPrintable(later));
}

// Item "a", a link to linkTarget (left out when that is empty), then a file with content stored
// as renamedTo. Empty when 7z fails.
QString tst_Lib7zExtract::makeLinkAndFileArchive(const QString &name, const QString &linkTarget,
                                                 const QByteArray &content, const QString &renamedTo)
{
    // Just the place to pack from. It goes when the function returns, while the archive itself
    // lies in m_fixtures.
    QTemporaryDir source;
    QStringList entries;
    if (!linkTarget.isEmpty()) {
        if (!makeLink(linkTarget, source.filePath(QStringLiteral("a"))))
            return QString();
        entries << QStringLiteral("a");
    }
    if (!writeFile(source.filePath(QStringLiteral("z")), content))
        return QString();
    entries << QStringLiteral("z");
    const QString archive = makeArchive(name, {}, source.path(), entries);
    if (archive.isEmpty())
        return QString();
    // The names wanted here, such as "../escaped.txt", cannot be packed from a directory tree. The
    // file is therefore stored as "z" and gets its name inside the archive.
    const ProcessResult renamed
        = run7z({QStringLiteral("rn"), archive, QStringLiteral("z"), renamedTo}, source.path());
    if (renamed.exitCode != 0) {
        qWarning("7z rn failed: %s", renamed.output.constData());
        return QString();
    }
    return archive;
}

void tst_Lib7zExtract::hooksSeeCreatedDirectoriesFirst()
{
    QTemporaryDir source;
    QVERIFY(writeFile(source.filePath(QStringLiteral("a/b/c.txt")), "c\n"));
    // Naming the file alone stores no entries for "a" and "a/b", so the extraction has to derive
    // both directories from the path.
    const QString archive
        = makeArchive(QStringLiteral("deep.7z"), {}, source.path(), {QStringLiteral("a/b/c.txt")});
    QVERIFY(!archive.isEmpty());

    const QString target = m_work->filePath(QStringLiteral("t"));
    RecordingCallback callback;
    const QString error = extractError(archive, target, &callback);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    // Directories are reported from the outside in, the target first, and without a "prepare"
    // call. For the file, prepareForFile() comes before setCurrentFile(), so a caller can still
    // clear the place before the file is made.
    const QStringList expected
        = {QStringLiteral("current ") + target, QStringLiteral("current ") + target + QStringLiteral("/a"),
           QStringLiteral("current ") + target + QStringLiteral("/a/b"),
           QStringLiteral("prepare ") + target + QStringLiteral("/a/b/c.txt"),
           QStringLiteral("current ") + target + QStringLiteral("/a/b/c.txt")};
    QCOMPARE(callback.events, expected);
    QVERIFY(callback.progressCalls > 0);
    QVERIFY(!callback.progressBeyondTotal);
}

// count files "f000.txt"... of size bytes each in source (made once, kept with the fixtures),
// packed in that order; the archive is made once for each name.
QString tst_Lib7zExtract::makeManyFilesArchive(const QString &name, const QStringList &options, int count,
                                               int size, QString *source)
{
    *source = m_fixtures.filePath(QStringLiteral("many-%1-%2").arg(count).arg(size));
    QStringList names;
    for (int i = 0; i < count; ++i) {
        names << QString::asprintf("f%03d.txt", i);
        const QString path = *source + QLatin1Char('/') + names.last();
        // Base64 turns three bytes into four, so size * 3 / 4 random bytes give exactly size
        // characters when size is a multiple of four: 70000 comes from 52500. Using the index as
        // seed makes the files differ, so a file that landed under a wrong name would be noticed.
        if (!QFileInfo::exists(path) && !writeFile(path, pseudoRandom(size * 3 / 4, quint32(i)).toBase64()))
            return QString();
    }
    const QString archive = m_fixtures.filePath(name);
    // The name alone decides whether an archive is reused, so a name must stand for one set of
    // options, count and size. The callers put the kind of blocks into it for that reason.
    return QFileInfo::exists(archive) ? archive : makeArchive(name, options, *source, names);
}

void tst_Lib7zExtract::directoriesMadeAfterDecoding()
{
    // The writer is held at the first directory until every item is decoded: directories of the
    // archive's own and those only implied by a path are made late, and the tree still equals
    // what 7z x unpacks, with every entry reported.
    QTemporaryDir source;
    // 300000 random bytes become 400000 characters of base64. With the 8 bytes of "implied\n" that
    // is the sum the test waits for below.
    QVERIFY(writeFile(source.filePath(QStringLiteral("d/e/f.txt")), pseudoRandom(300000, 5).toBase64(), 0640));
    QVERIFY(writeFile(source.filePath(QStringLiteral("z.txt")), "implied\n", 0600));
    // The modes are set once the contents are there, as writing the file has created both
    // directories. They differ from the usual 0755, so a late directory made with default
    // permissions would show in the comparison.
    QVERIFY(::chmod(QFile::encodeName(source.filePath(QStringLiteral("d/e"))).constData(), 0700) == 0);
    QVERIFY(::chmod(QFile::encodeName(source.filePath(QStringLiteral("d"))).constData(), 0750) == 0);
    const QString archive = makeArchive(QStringLiteral("late.7z"), {}, source.path(),
                                        {QStringLiteral("d"), QStringLiteral("z.txt")});
    QVERIFY(!archive.isEmpty());
    // Moving the file to a path whose directories have no entries of their own leaves "g" and
    // "g/h" implied, while "d" and "d/e" are items of the archive.
    const ProcessResult renamed = run7z(
        {QStringLiteral("rn"), archive, QStringLiteral("z.txt"), QStringLiteral("g/h/i.txt")}, source.path());
    QVERIFY2(renamed.exitCode == 0, renamed.output.constData());
    QCOMPARE(itemPaths(archive), QStringList({QStringLiteral("d"), QStringLiteral("d/e"),
                                              QStringLiteral("d/e/f.txt"), QStringLiteral("g/h/i.txt")}));

    const QString target = m_work->filePath(QStringLiteral("t"));
    // "d" is the first item, so the writer stops before it has written any file.
    HoldingCallback callback(target + QStringLiteral("/d"));
    QString error;
    // The extraction needs its own thread because the hook blocks it. The lambda writes to error
    // by reference, so error may be read only after wait() has succeeded.
    QThread *thread = QThread::create([&] { error = extractError(archive, target, &callback); });
    thread->start();
    // A failing check returns at once, while the thread may still sit in the hook and use these
    // locals. The guard lets it go, waits for it and deletes it; being declared last, it runs
    // before callback and error are destroyed. After a normal end the extra release does no harm.
    const auto cleanup = qScopeGuard([&] {
        callback.release.release();
        thread->wait();
        delete thread;
    });
    QVERIFY(callback.entered.tryAcquire(1, 60000));
    // 400008 bytes are the whole content of both files, so decoding is finished while the writer
    // still waits at the first directory.
    QTRY_VERIFY_WITH_TIMEOUT(callback.completed() >= 400000 + 8, 60000);
    callback.release.release();
    QVERIFY(thread->wait(60000));
    QVERIFY2(error.isEmpty(), qPrintable(error));

    const QString reference = m_work->filePath(QStringLiteral("reference"));
    // The renamed archive no longer matches the source directory, so 7z's own result serves as the
    // reference.
    const ProcessResult unpacked = run7z({QStringLiteral("x"), QStringLiteral("-snl"), QStringLiteral("-y"),
                                          QStringLiteral("-o") + reference, archive},
                                         m_work->path());
    QVERIFY2(unpacked.exitCode == 0, unpacked.output.constData());
    const QString difference = treeDifference(reference, target);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    const QStringList reported = callback.reported();
    // Walks what is on disk instead of the item list, so the implied directories have to be
    // reported too.
    for (const QString &path : entriesBelow(target))
        QVERIFY2(reported.contains(path), qPrintable(path));
    QVERIFY(reported.indexOf(target + QStringLiteral("/g/h")) < reported.indexOf(target + QStringLiteral("/g/h/i.txt")));
}

namespace {

// One block decoded on one thread, or many blocks decoded at once and handed out whole.
const QStringList oneBlock = {QStringLiteral("-mx=1"), QStringLiteral("-md=16m")};
const QStringList manyBlocks = {QStringLiteral("-mx=1"), QStringLiteral("-md=64k"), QStringLiteral("-mmt=4")};

} // namespace

void tst_Lib7zExtract::failureHalfWay_data()
{
    QTest::addColumn<QString>("blocks");
    QTest::addColumn<bool>("refusedByHook"); // else a file blocks the way to the item
    // Both failures run with both kinds of archive, as the two differ in how far decoding can get
    // before the writer fails.
    QTest::newRow("refused, one block") << QStringLiteral("one") << true;
    QTest::newRow("refused, many blocks") << QStringLiteral("many") << true;
    QTest::newRow("blocked, one block") << QStringLiteral("one") << false;
    QTest::newRow("blocked, many blocks") << QStringLiteral("many") << false;
}

void tst_Lib7zExtract::failureHalfWay()
{
    // The writing fails at the middle item of many, while decoding may already be far ahead:
    // what came before is whole, nothing after it is written, and every entry made is reported.
    QFETCH(QString, blocks);
    QFETCH(bool, refusedByHook);

    QString source;
    // 120 files of 70000 bytes, 8.4 million bytes in sum, with f060.txt right behind the first
    // half. The kind of blocks is part of the archive's name, so the rows do not get each other's
    // archive.
    QString archive = makeManyFilesArchive(QStringLiteral("halfway-%1.7z").arg(blocks),
                                           blocks == QLatin1String("one") ? oneBlock : manyBlocks, 120,
                                           70000, &source);
    QVERIFY(!archive.isEmpty());
    const QString middle = QStringLiteral("f060.txt");
    if (!refusedByHook) {
        const QString renamedArchive = m_work->filePath(QStringLiteral("blocked.7z"));
        // The rename below changes an archive in place. It works on a copy, since
        // makeManyFilesArchive() would hand the changed one to the next caller.
        QVERIFY(QFile::copy(archive, renamedArchive));
        archive = renamedArchive;
        const ProcessResult renamed
            = run7z({QStringLiteral("rn"), archive, middle, QStringLiteral("blocker/") + middle}, source);
        QVERIFY2(renamed.exitCode == 0, renamed.output.constData());
    }

    const QString target = m_work->filePath(QStringLiteral("t"));
    // In the blocked rows this file stands where the directory "blocker" is needed. In the refused
    // rows it is merely a file that was there before and has to stay.
    QVERIFY(writeFile(target + QStringLiteral("/blocker"), "a file in the way\n"));
    // Refuses a single path and still records the call through the base class. In the blocked rows
    // refused stays empty, which matches no path, so nothing is refused.
    struct Refusing : RecordingCallback
    {
        QString refused;
        bool prepareForFile(const QString &filePath) override
        {
            RecordingCallback::prepareForFile(filePath);
            return filePath != refused;
        }
    } refusing;
    if (refusedByHook)
        refusing.refused = target + QLatin1Char('/') + middle;
    const QString error = extractError(archive, target, &refusing);
    if (refusedByHook) {
        // A refusal carries no text, just a code; the blocked way names the path. Neither leaves
        // anything in lastError().
        QCOMPARE(error, QStringLiteral("internal code: E_FAIL"));
    } else {
        QCOMPARE(error,
                 QStringLiteral("Path \"%1\" exists but is not a directory.")
                     .arg(QDir::toNativeSeparators(target + QStringLiteral("/blocker"))));
    }
    QCOMPARE(Lib7z::lastError(), QString());

    for (int i = 0; i < 120; ++i) {
        const QString name = QString::asprintf("f%03d.txt", i);
        const QString path = target + QLatin1Char('/') + name;
        // f000.txt to f059.txt have to be whole. f060.txt, where the writing failed, and what
        // follows up to f119.txt must not exist, even if it was already decoded.
        if (i < 60)
            QVERIFY2(readFile(path) == readFile(source + QLatin1Char('/') + name), qPrintable(name));
        else
            QVERIFY2(!QFileInfo::exists(path), qPrintable(name));
    }
    QCOMPARE(readFile(target + QStringLiteral("/blocker")), QByteArray("a file in the way\n"));
    for (const QString &path : entriesBelow(target)) {
        // The blocker was there before the extraction, so no hook call is expected for it.
        if (path != target + QStringLiteral("/blocker"))
            QVERIFY2(refusing.events.contains(QStringLiteral("current ") + path), qPrintable(path));
    }
}

void tst_Lib7zExtract::cancelWhileWriterIsBehind_data()
{
    QTest::addColumn<QString>("blocks");
    QTest::newRow("one block") << QStringLiteral("one");
    QTest::newRow("many blocks") << QStringLiteral("many");
}

void tst_Lib7zExtract::cancelWhileWriterIsBehind()
{
    // The writer is held at one file while decoding goes on, until the data waiting for the
    // writer fills what it may be handed (with whole blocks decoded at once, the first larger
    // write already waits); then the extraction is cancelled. It ends with the cancel, what is
    // on disk is reported, and the rest of the archive is not written.
    QFETCH(QString, blocks);
    QString source;
    // 48 files of 256 KiB make 12 MiB, enough to leave much of the archive undone at the moment of
    // the cancel.
    const int size = 256 * 1024;
    const QString archive = makeManyFilesArchive(QStringLiteral("cancel-%1.7z").arg(blocks),
                                                 blocks == QLatin1String("one") ? oneBlock : manyBlocks, 48,
                                                 size, &source);
    QVERIFY(!archive.isEmpty());

    const QString target = m_work->filePath(QStringLiteral("t"));
    // The eleventh file, so ten whole files lie before the one where the writer is held.
    HoldingCallback callback(target + QStringLiteral("/f010.txt"));
    QString error;
    QThread *thread = QThread::create([&] { error = extractError(archive, target, &callback); });
    thread->start();
    const auto cleanup = qScopeGuard([&] {
        callback.release.release();
        thread->wait();
        delete thread;
    });
    QVERIFY(callback.entered.tryAcquire(1, 60000));
    // Decoded well past the held file (progress comes in steps of some MiB).
    const quint64 held = 10 * quint64(size);
    // Ten files are 2621440 bytes; with one MiB more the limit is 3670016, the size of fourteen
    // files. Decoding has then passed the held file, and data waits for the writer when the cancel
    // comes.
    QTRY_VERIFY_WITH_TIMEOUT(callback.completed() >= held + (1u << 20), 60000);
    // Set before the writer is let go. In the other order it could write on for a while before a
    // progress call sees the flag.
    callback.abort = true;
    callback.release.release();
    QVERIFY(thread->wait(60000));

    QCOMPARE(error, QStringLiteral("internal code: E_ABORT"));
    // How many files get written before the cancel takes hold depends on timing, so just the last
    // one is required to be absent.
    QVERIFY(!QFileInfo::exists(target + QStringLiteral("/f047.txt")));
    const QStringList reported = callback.reported();
    for (const QString &path : entriesBelow(target))
        QVERIFY2(reported.contains(path), qPrintable(path));
}

void tst_Lib7zExtract::refusedFileAbortsAndRemovesEmptyDirectory()
{
    QTemporaryDir source;
    QVERIFY(writeFile(source.filePath(QStringLiteral("a/b/c.txt")), "c\n"));
    // The archive stores the file alone, so both "a" and "a/b" are made by the extraction itself
    // on the way to the refused file.
    const QString archive
        = makeArchive(QStringLiteral("deep.7z"), {}, source.path(), {QStringLiteral("a/b/c.txt")});
    QVERIFY(!archive.isEmpty());

    const QString target = m_work->filePath(QStringLiteral("t"));
    RecordingCallback callback;
    callback.refuseFiles = true;
    const QString error = extractError(archive, target, &callback);
    QCOMPARE(error, QStringLiteral("internal code: E_FAIL"));
    QVERIFY(!QFile::exists(target + QStringLiteral("/a/b/c.txt")));
    // The directory made for the refused file goes again; its ancestors stay.
    QVERIFY(!QFileInfo::exists(target + QStringLiteral("/a/b")));
    QVERIFY(QFileInfo(target + QStringLiteral("/a")).isDir());
}

void tst_Lib7zExtract::progressAbort()
{
    RecordingCallback callback;
    // The first progress call already answers with the abort, so this covers a cancel without any
    // waiting between threads.
    callback.progressResult = Lib7z::ResultAbort;
    const QString error = extractError(m_sampleArchive, m_work->filePath(QStringLiteral("t")), &callback);
    QCOMPARE(error, QStringLiteral("internal code: E_ABORT"));
}

void tst_Lib7zExtract::hookExceptions_data()
{
    QTest::addColumn<bool>("facadeException");
    QTest::addColumn<QString>("message");
    QTest::newRow("facade exception") << true << QStringLiteral("stopped by the hook");
    // Anything but the facade's own exception is turned into this message. It contains the
    // signature of extractArchive, so changing that function's parameters changes the expected
    // text as well.
    QTest::newRow("other exception")
        << false
        << QStringLiteral(
               "Unknown exception caught (void Lib7z::extractArchive(QFileDevice *, const QString &, "
               "Lib7z::ExtractCallback *)).");
}

void tst_Lib7zExtract::hookExceptions()
{
    QFETCH(bool, facadeException);
    QFETCH(QString, message);
    RecordingCallback callback;
    callback.throwSevenZip = facadeException;
    // Exactly one of the two flags is set in each row.
    callback.throwOther = !facadeException;
    QCOMPARE(extractError(m_sampleArchive, m_work->filePath(QStringLiteral("t")), &callback), message);
}

void tst_Lib7zExtract::callerCallbackIsNeverDeleted()
{
    // The callback lives on this stack with no reference of its own, as the Extract step keeps
    // it: the facade's reference must never be given back.
    RecordingCallback callback;
    // Deleting an object on the stack would be undefined behaviour. The second run uses the same
    // callback again, so it also has to be usable after the first one is over.
    QVERIFY(extractError(m_sampleArchive, m_work->filePath(QStringLiteral("one")), &callback).isEmpty());
    QVERIFY(extractError(m_sampleArchive, m_work->filePath(QStringLiteral("two")), &callback).isEmpty());
    QVERIFY(callback.events.size() > 10);
}

void tst_Lib7zExtract::overwritesFilesAndLinks()
{
    const QString target = m_work->filePath(QStringLiteral("t"));
    const QString outside = m_work->filePath(QStringLiteral("outside.txt"));
    QVERIFY(writeFile(outside, "outside stays\n"));
    // A longer file is truncated; a link in a file's place goes instead of being written through.
    QVERIFY(writeFile(target + QStringLiteral("/plain.txt"),
                      QByteArray("old and much longer content\n").repeated(10)));
    // The archive holds a plain file of this name. If it were written through the link,
    // outside.txt would change, which the end of the test rules out.
    QVERIFY(makeLink(outside, target + QStringLiteral("/secret.txt")));

    const QString error = extractError(m_sampleArchive, target);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QString difference = treeDifference(m_sample, target);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));

    QFile kept(outside);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("outside stays\n"));
}

void tst_Lib7zExtract::extractTwiceRecreatesLinks()
{
    const QString target = m_work->filePath(QStringLiteral("t"));
    QVERIFY(extractError(m_sampleArchive, target).isEmpty());
    // The second run finds the links of the first in place. Creating a link fails where the name
    // is taken, so the old ones have to be removed before.
    const QString again = extractError(m_sampleArchive, target);
    QVERIFY2(again.isEmpty(), qPrintable(again));
    const QString difference = treeDifference(m_sample, target);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void tst_Lib7zExtract::emptyTargetDirectory()
{
    // With items, the first one fails without a target.
    QCOMPARE(extractError(m_sampleArchive, QString()), QStringLiteral("internal code: E_FAIL"));

    // Without items there is nothing to fail.
    const QString empty = m_work->filePath(QStringLiteral("empty.7z"));
    // The same bytes that emptyArchive() in the creation tests expects of a new archive without
    // items.
    QVERIFY(writeFile(
        empty, QByteArray::fromHex("377ABCAF271C00038D9BD50F0000000000000000000000000000000000000000")));
    const QString error = extractError(empty, QString());
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_Lib7zExtract::notAnArchive()
{
    const QString text = m_work->filePath(QStringLiteral("notes.txt"));
    QVERIFY(writeFile(text, "just some text\n"));
    // Neither "parent" nor "t" exists, so the extraction has to make "parent" before it finds out
    // that the file is no archive.
    const QString target = m_work->filePath(QStringLiteral("parent/t"));
    QCOMPARE(extractError(text, target),
             QStringLiteral("Cannot open archive \"%1\".").arg(QDir::toNativeSeparators(text)));
    // The parent made for the target goes again, as it stayed empty.
    QVERIFY(!QFileInfo::exists(m_work->filePath(QStringLiteral("parent"))));
}

void tst_Lib7zExtract::hostileItems_data()
{
    QTest::addColumn<QString>("renamedTo"); // the new name of item "z"; %1 is the outside directory
    QTest::addColumn<QString>("linkTarget"); // of item "a", a link; %1 is the outside directory
    QTest::addColumn<QString>("escaped"); // where the payload would land; %1 is the outside directory

    // The target is a neighbour of the outside directory, so one step up from it is the work
    // directory. That is "%1/.." seen from outside, where the payload would then lie.
    QTest::newRow("parent") << QStringLiteral("../escaped.txt") << QString()
                            << QStringLiteral("%1/../escaped.txt");
    // One step down and two up: the path begins harmlessly, and the sum of its parts still leaves
    // the target.
    QTest::newRow("parent inside") << QStringLiteral("sub/../../escaped.txt") << QString()
                                   << QStringLiteral("%1/../escaped.txt");
    QTest::newRow("backslash parent")
        << QStringLiteral("..\\escaped.txt") << QString() << QStringLiteral("%1/../escaped.txt");
    QTest::newRow("absolute") << QStringLiteral("%1/escaped.txt") << QString()
                              << QStringLiteral("%1/escaped.txt");
    QTest::newRow("through absolute link")
        << QStringLiteral("a/escaped.txt") << QStringLiteral("%1") << QStringLiteral("%1/escaped.txt");
    // The link lies directly in the target, so "../outside" leads from there to the neighbouring
    // directory.
    QTest::newRow("through relative link") << QStringLiteral("a/escaped.txt") << QStringLiteral("../outside")
                                           << QStringLiteral("%1/escaped.txt");
    // Here "a" leads to the work directory itself, and "deeper" would be a directory newly made
    // beyond the link.
    QTest::newRow("through link in link") << QStringLiteral("a/deeper/escaped.txt") << QStringLiteral("..")
                                          << QStringLiteral("%1/../deeper/escaped.txt");
}

void tst_Lib7zExtract::hostileItems()
{
    QFETCH(QString, renamedTo);
    QFETCH(QString, linkTarget);
    QFETCH(QString, escaped);

    // work/target is extracted into; work/outside must stay empty.
    const QString outside = m_work->filePath(QStringLiteral("outside"));
    const QString target = m_work->filePath(QStringLiteral("target"));
    QVERIFY(QDir().mkpath(outside));
    const QString placeholder = QStringLiteral("%1");
    // A plain replacement leaves rows without the placeholder as they are, where arg() would print
    // a warning for a missing marker.
    renamedTo.replace(placeholder, outside);
    linkTarget.replace(placeholder, outside);
    // Removes the ".." parts from the text: "work/outside/../escaped.txt" becomes
    // "work/escaped.txt", which is the path checked for at the end.
    escaped = QDir::cleanPath(escaped.replace(placeholder, outside));

    const QString archive
        = makeLinkAndFileArchive(QStringLiteral("hostile.7z"), linkTarget, "payload\n", renamedTo);
    QVERIFY(!archive.isEmpty());

    // 7z keeps the order of items on renaming: the link comes before the file meant to go through it.
    const QList<QMap<QString, QString>> listing = technicalListing(archive);
    // An empty link target means that item "a" was left out, so the file is the single item.
    QCOMPARE(listing.size(), linkTarget.isEmpty() ? 1 : 2);
    QCOMPARE(listing.last().value(QStringLiteral("Path")), renamedTo);

    const QString error = extractError(archive, target);
    // The message is expected to name the item with backslashes turned into slashes, so
    // "..\escaped.txt" has to appear as "../escaped.txt".
    QVERIFY2(error.contains(QDir::toNativeSeparators(renamedTo.replace(QLatin1Char('\\'), QLatin1Char('/')))),
             qPrintable(error));
    QVERIFY2(error.contains(QLatin1String("absolute")) || error.contains(QLatin1String("outside")),
             qPrintable(error));
    QCOMPARE(Lib7z::lastError(), error);

    QVERIFY2(!QFileInfo::exists(escaped), qPrintable(escaped));
    QCOMPARE(entriesOf(outside), QStringList());
    // The target may or may not have been created before the refusal, so it is taken off the list.
    // Nothing else may have appeared beside the outside directory.
    QStringList written = entriesOf(m_work->path());
    written.removeAll(QStringLiteral("target"));
    QCOMPARE(written, QStringList {QStringLiteral("outside")});
}

void tst_Lib7zExtract::linkReplacedByLinkToOutside()
{
    // A link that leads inside is used, then replaced by one that leads out: what follows
    // through the new link is refused.
    const QString outside = m_work->filePath(QStringLiteral("outside"));
    const QString target = m_work->filePath(QStringLiteral("target"));
    QVERIFY(QDir().mkpath(outside));

    QTemporaryDir source;
    QVERIFY(QDir().mkpath(source.filePath(QStringLiteral("inside"))));
    QVERIFY(makeLink(QStringLiteral("inside"), source.filePath(QStringLiteral("a"))));
    QVERIFY(writeFile(source.filePath(QStringLiteral("b")), "fine\n"));
    QVERIFY(makeLink(outside, source.filePath(QStringLiteral("c"))));
    QVERIFY(writeFile(source.filePath(QStringLiteral("z")), "payload\n"));
    // The entries are listed in the order the test needs; "inside" comes first, so the first link
    // leads to a directory that already exists.
    const QString archive = makeArchive(QStringLiteral("relink.7z"), {}, source.path(),
                                        {QStringLiteral("inside"), QStringLiteral("a"), QStringLiteral("b"),
                                         QStringLiteral("c"), QStringLiteral("z")});
    QVERIFY(!archive.isEmpty());
    // The arguments are pairs of an old and a new name. "b" goes through the first link, "c"
    // becomes a second item called "a", and "z" comes after it and would go through that one.
    const ProcessResult renamed = run7z({QStringLiteral("rn"), archive, QStringLiteral("b"),
                                         QStringLiteral("a/ok.txt"), QStringLiteral("c"), QStringLiteral("a"),
                                         QStringLiteral("z"), QStringLiteral("a/escaped.txt")},
                                        source.path());
    QVERIFY2(renamed.exitCode == 0, renamed.output.constData());
    // The test means nothing unless both items called "a" are kept and stay in this order, so the
    // archive is checked before it is used.
    QCOMPARE(itemPaths(archive),
             QStringList({QStringLiteral("inside"), QStringLiteral("a"), QStringLiteral("a/ok.txt"),
                          QStringLiteral("a"), QStringLiteral("a/escaped.txt")}));

    const QString error = extractError(archive, target);
    QVERIFY2(error.contains(QLatin1String("a/escaped.txt")) && error.contains(QLatin1String("outside")),
             qPrintable(error));
    // Shows that the first link was really followed, so the refusal of the later file is due to
    // the replacement and not to links in general.
    QCOMPARE(readFile(target + QStringLiteral("/inside/ok.txt")), QByteArray("fine\n"));
    QCOMPARE(entriesOf(outside), QStringList());
}

void tst_Lib7zExtract::directoryReplacedByLinkToOutside()
{
    // A directory already written into is moved aside for a link of the same name that leads
    // out: what follows through that name is refused.
    const QString outside = m_work->filePath(QStringLiteral("outside"));
    const QString target = m_work->filePath(QStringLiteral("target"));
    QVERIFY(QDir().mkpath(outside));

    QTemporaryDir source;
    QVERIFY(writeFile(source.filePath(QStringLiteral("d/x")), "inside\n"));
    QVERIFY(makeLink(outside, source.filePath(QStringLiteral("c"))));
    QVERIFY(writeFile(source.filePath(QStringLiteral("z")), "payload\n"));
    // Added in two steps, so that the link comes after the directory's contents.
    const QString archive
        = makeArchive(QStringLiteral("replaced.7z"), {}, source.path(), {QStringLiteral("d")});
    QVERIFY(!archive.isEmpty());
    const ProcessResult added = run7z(
        {QStringLiteral("a"), QStringLiteral("-snl"), archive, QStringLiteral("c"), QStringLiteral("z")},
        source.path());
    QVERIFY2(added.exitCode == 0, added.output.constData());
    // "c" takes the name of the directory stored earlier, and "z" becomes a file below it, so the
    // archive holds "d" twice, first as a directory and then as a link.
    const ProcessResult renamed
        = run7z({QStringLiteral("rn"), archive, QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("z"),
                 QStringLiteral("d/escaped.txt")},
                source.path());
    QVERIFY2(renamed.exitCode == 0, renamed.output.constData());
    QCOMPARE(itemPaths(archive),
             QStringList({QStringLiteral("d"), QStringLiteral("d/x"), QStringLiteral("d"),
                          QStringLiteral("d/escaped.txt")}));

    // Without this callback the directory would still be in the link's place. It renames "d" to
    // "d.moved", which frees the name.
    MovingAsideCallback callback;
    const QString error = extractError(archive, target, &callback);
    QVERIFY2(error.contains(QLatin1String("d/escaped.txt")) && error.contains(QLatin1String("outside")),
             qPrintable(error));
    // The file written before the exchange has to be found under the new name, which shows that
    // the directory was moved and not emptied.
    QCOMPARE(readFile(target + QStringLiteral("/d.moved/x")), QByteArray("inside\n"));
    QCOMPARE(entriesOf(outside), QStringList());
}

void tst_Lib7zExtract::waysThatStayInside_data()
{
    // Every link is item "a" of the archive, or put into the target beforehand; %1 is the target.
    QTest::addColumn<QString>("archivedLink"); // link target of item "a", or none
    QTest::addColumn<QString>("existingLink"); // link target of target/a before extracting, or none
    QTest::addColumn<bool>("targetIsLink"); // the target is a link to a directory elsewhere
    QTest::addColumn<QString>("landsIn"); // where a/f.txt ends up, relative to the target

    QTest::newRow("relative link") << QStringLiteral("inside") << QString() << false
                                   << QStringLiteral("inside/f.txt");
    QTest::newRow("absolute link") << QStringLiteral("%1/inside") << QString() << false
                                   << QStringLiteral("inside/f.txt");
    // "inside/.." is the target itself, so a/f.txt ends up directly in it. The link's path goes
    // down and up again but does not leave the target.
    QTest::newRow("link up and down again")
        << QStringLiteral("inside/..") << QString() << false << QStringLiteral("f.txt");
    QTest::newRow("existing absolute link")
        << QString() << QStringLiteral("%1/inside") << false << QStringLiteral("inside/f.txt");
    QTest::newRow("target is a link") << QString() << QString() << true << QStringLiteral("a/f.txt");
    // The link names the target by the path of a link, while the real directory is called "real".
    // Comparing the two as text would take this for a way out, so paths have to be resolved first.
    QTest::newRow("absolute link, target is a link")
        << QStringLiteral("%1/inside") << QString() << true << QStringLiteral("inside/f.txt");
}

void tst_Lib7zExtract::waysThatStayInside()
{
    QFETCH(QString, archivedLink);
    QFETCH(QString, existingLink);
    QFETCH(bool, targetIsLink);
    QFETCH(QString, landsIn);

    const QString target = m_work->filePath(QStringLiteral("target"));
    if (targetIsLink) {
        // The target becomes a link to the neighbouring directory "real"; the mkpath below then
        // creates "inside" in there, through the link.
        QVERIFY(QDir().mkpath(m_work->filePath(QStringLiteral("real"))));
        QVERIFY(makeLink(m_work->filePath(QStringLiteral("real")), target));
    }
    QVERIFY(QDir().mkpath(target + QStringLiteral("/inside")));
    const QString placeholder = QStringLiteral("%1");
    archivedLink.replace(placeholder, target);
    // An existing link and an archived one are not combined in any row: with this one in place the
    // archive holds a/f.txt alone, and the path leads through what was on disk before.
    if (!existingLink.isEmpty())
        QVERIFY(makeLink(existingLink.replace(placeholder, target), target + QStringLiteral("/a")));

    const QString archive = makeLinkAndFileArchive(QStringLiteral("inside.7z"), archivedLink, "through\n",
                                                   QStringLiteral("a/f.txt"));
    QVERIFY(!archive.isEmpty());

    const QString error = extractError(archive, target);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(readFile(target + QLatin1Char('/') + landsIn), QByteArray("through\n"));
    // The same file read without going through the target. It would be missing if the extraction
    // had replaced the link by a directory of its own.
    if (targetIsLink)
        QCOMPARE(readFile(m_work->filePath(QStringLiteral("real/")) + landsIn), QByteArray("through\n"));
}

void tst_Lib7zExtract::damagedItems_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("corrupt");
    QTest::addColumn<QString>("reason");
    QTest::newRow("lzma2 data") << QStringList() << QByteArray() << true << QStringLiteral("error");
    // Stored data has no decoder that could stumble over the changed bytes, so the checksum is
    // what finds them.
    QTest::newRow("stored data") << QStringList {QStringLiteral("-mx=0")} << QByteArray() << true
                                 << QStringLiteral("CRC error");
    QTest::newRow("unknown method") << QStringList {QStringLiteral("-m0=PPMd")} << QByteArray() << false
                                    << QStringLiteral("unsupported");
    // "-p" without a value makes 7z ask for the password and then ask again to confirm it, hence
    // two equal lines.
    QTest::newRow("encrypted") << QStringList {QStringLiteral("-p")} << QByteArray("pw\npw\n") << false
                               << QStringLiteral("unsupported");
}

void tst_Lib7zExtract::damagedItems()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, password);
    QFETCH(bool, corrupt);
    QFETCH(QString, reason);

    QTemporaryDir source;
    // 200000 random bytes become 266668 characters, which still hold about 200000 bytes of
    // information after packing. That keeps the archive far above the range changed below.
    const QByteArray content = pseudoRandom(200000, 3).toBase64();
    QVERIFY(writeFile(source.filePath(QStringLiteral("data/file.txt")), content));
    const QString archive = m_fixtures.filePath(QStringLiteral("damaged.7z"));
    QFile::remove(archive);
    // Called directly instead of through makeArchive(), which has no way to pass the password on.
    const ProcessResult made
        = run7z(QStringList {QStringLiteral("a")} + options + QStringList {archive, QStringLiteral("data")},
                source.path(), password);
    QVERIFY2(made.exitCode == 0, made.output.constData());

    if (corrupt) {
        // Flip bytes inside the packed data, which follows the 32-byte start header.
        QFile file(archive);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        QVERIFY(bytes.size() > 20000);
        // Sixteen bytes from offset 10000. Inverting the bits changes a byte whatever its value,
        // while writing a fixed value might leave some as they were.
        for (int i = 10000; i < 10016; ++i)
            bytes[i] = char(~bytes.at(i));
        // readAll() has left the position at the end, where writing would append instead of
        // replacing. The size does not change, so the whole file is overwritten.
        QVERIFY(file.seek(0));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
        file.close();
        // 7z has to reject the archive as well; otherwise the change missed the data and the test
        // would prove nothing.
        QVERIFY(run7z({QStringLiteral("t"), archive}, source.path()).exitCode != 0);
    }

    const QString target = m_work->filePath(QStringLiteral("t"));
    const QString error = extractError(archive, target);
    QVERIFY2(error.contains(QDir::toNativeSeparators(QStringLiteral("data/file.txt"))), qPrintable(error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    // The damaged file does not stay as if it were whole.
    QVERIFY(!QFileInfo::exists(target + QStringLiteral("/data/file.txt")));
}

void tst_Lib7zExtract::errorsStayWithTheirExtraction()
{
    // A failure that stores a text, then one that stores none, on the same thread.
    QTemporaryDir source;
    QVERIFY(writeFile(source.filePath(QStringLiteral("z")), "payload\n"));
    const QString archive
        = makeArchive(QStringLiteral("dotdot.7z"), {}, source.path(), {QStringLiteral("z")});
    QVERIFY(run7z({QStringLiteral("rn"), archive, QStringLiteral("z"), QStringLiteral("../z")}, source.path())
                .exitCode
            == 0);
    const QString first = extractError(archive, m_work->filePath(QStringLiteral("one")));
    QVERIFY2(first.contains(QLatin1String("../z")), qPrintable(first));
    // A stored text has to be still there after the exception was caught.
    QCOMPARE(Lib7z::lastError(), first);

    // This failure has no text of its own. The message and lastError() must not show the one left
    // by the extraction before it.
    RecordingCallback refusing;
    refusing.refuseFiles = true;
    QCOMPARE(extractError(m_sampleArchive, m_work->filePath(QStringLiteral("two")), &refusing),
             QStringLiteral("internal code: E_FAIL"));
    QCOMPARE(Lib7z::lastError(), QString());

    // Another thread's text is not this thread's.
    QString otherThreadError;
    // The other thread stores its text while this one has none. Reading lastError() here after the
    // wait shows that the text is kept for each thread separately.
    QThread *thread = QThread::create(
        [&] { otherThreadError = extractError(archive, m_work->filePath(QStringLiteral("three"))); });
    thread->start();
    QVERIFY(thread->wait(60000));
    delete thread;
    QVERIFY(otherThreadError.contains(QLatin1String("../z")));
    QCOMPARE(Lib7z::lastError(), QString());
}

void tst_Lib7zExtract::concurrentExtractions()
{
    QTemporaryDir source;
    QVERIFY(writeFile(source.filePath(QStringLiteral("z")), "payload\n"));
    const QString dotdot
        = makeArchive(QStringLiteral("c-dotdot.7z"), {}, source.path(), {QStringLiteral("z")});
    QVERIFY(run7z({QStringLiteral("rn"), dotdot, QStringLiteral("z"), QStringLiteral("../z")}, source.path())
                .exitCode
            == 0);
    // Packed a second time under another name, because renaming changes an archive in place and
    // both forms are needed at once.
    const QString absolute
        = makeArchive(QStringLiteral("c-absolute.7z"), {}, source.path(), {QStringLiteral("z")});
    QVERIFY(
        run7z({QStringLiteral("rn"), absolute, QStringLiteral("z"), QStringLiteral("/tmp/z")}, source.path())
            .exitCode
        == 0);

    struct Job
    {
        QString archive;
        QString target;
        QString expected; // part of the error, empty for success
    };
    QVector<Job> jobs;
    for (int i = 0; i < 4; ++i) {
        const QString n = QString::number(i);
        // Each job gets a target of its own, while the archives are shared: four jobs read the
        // same one at the same time.
        jobs.append({m_sampleArchive, m_work->filePath(QStringLiteral("good") + n), QString()});
        jobs.append({dotdot, m_work->filePath(QStringLiteral("dotdot") + n), QStringLiteral("../z")});
        jobs.append({absolute, m_work->filePath(QStringLiteral("absolute") + n), QStringLiteral("/tmp/z")});
    }

    QThreadPool pool;
    // Twelve jobs and as many threads, so that they can overlap on a machine with few cores too;
    // the global pool is sized by the number of cores.
    pool.setMaxThreadCount(jobs.size());
    QVector<QFuture<QString>> futures;
    // The job is captured by value, since the lambda runs on another thread and may outlive the
    // loop's reference.
    for (const Job &job : qAsConst(jobs))
        futures.append(QtConcurrent::run(&pool, [job] { return extractError(job.archive, job.target); }));
    QStringList errors;
    // result() waits, so the jobs are finished before the first check can leave the function. The
    // errors come out in the order of the jobs, whichever ended first, so the same index fits both
    // lists.
    for (QFuture<QString> &future : futures)
        errors.append(future.result());
    for (int i = 0; i < jobs.size(); ++i) {
        if (jobs.at(i).expected.isEmpty()) {
            QVERIFY2(errors.at(i).isEmpty(), qPrintable(errors.at(i)));
            const QString difference = treeDifference(m_sample, jobs.at(i).target);
            QVERIFY2(difference.isEmpty(), qPrintable(difference));
        } else {
            QVERIFY2(errors.at(i).contains(jobs.at(i).expected), qPrintable(errors.at(i)));
        }
    }
}

void tst_Lib7zExtract::isSupportedArchive_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("supported");

    QTest::newRow("7z") << QStringLiteral("sample.7z") << true;
    QTest::newRow("xz") << QStringLiteral("text.xz") << true;
    QTest::newRow("lzma") << QStringLiteral("text.lzma") << true;
    QTest::newRow("first volume") << QStringLiteral("vol.7z.001") << true;
    QTest::newRow("second volume") << QStringLiteral("vol.7z.002") << false;
    QTest::newRow("text") << QStringLiteral("text") << false;
    // The name alone must not decide; neither must the signature alone in the last row, where the
    // file ends after its first 8 bytes.
    QTest::newRow("text named like a volume") << QStringLiteral("plain.001") << false;
    QTest::newRow("empty file") << QStringLiteral("empty") << false;
    QTest::newRow("noise") << QStringLiteral("noise.bin") << false;
    QTest::newRow("7z signature only") << QStringLiteral("signature.7z") << false;
}

void tst_Lib7zExtract::isSupportedArchive()
{
    QFETCH(QString, file);
    QFETCH(bool, supported);

    const QString dir = m_fixtures.filePath(QStringLiteral("recognition"));
    // Built by whichever row runs first and then reused, so a single row can also be run on its
    // own.
    if (!QFileInfo::exists(dir)) {
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(QFile::copy(m_sampleArchive, dir + QStringLiteral("/sample.7z")));
        QVERIFY(writeFile(dir + QStringLiteral("/text"), QByteArray("some text\n").repeated(100)));
        QVERIFY(writeFile(dir + QStringLiteral("/plain.001"), QByteArray("some text\n").repeated(100)));
        QVERIFY(writeFile(dir + QStringLiteral("/empty"), QByteArray()));
        QVERIFY(writeFile(dir + QStringLiteral("/noise.bin"), pseudoRandom(5000, 11)));
        QVERIFY(writeFile(dir + QStringLiteral("/signature.7z"), QByteArray::fromHex("377ABCAF271C0003")));
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xz")).isEmpty(), "xz is needed");
        QProcess shell;
        shell.setWorkingDirectory(dir);
        // A shell is used for the redirections: "-c" writes to standard output, which lets both
        // compressed files get their names here and leaves "text" in place.
        shell.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"),
                     QStringLiteral("xz -k -c text > text.xz && "
                                    "xz --format=lzma -k -c text > text.lzma")});
        QVERIFY(shell.waitForFinished());
        QCOMPARE(shell.exitCode(), 0);
        // Packs the sample in volumes next to the other files, which gives vol.7z.001 and
        // vol.7z.002 for the two volume rows.
        QVERIFY(!makeArchive(QStringLiteral("recognition/vol.7z"), {QStringLiteral("-v40k")}, m_sample)
                     .isEmpty());
    }

    QFile device(dir + QLatin1Char('/') + file);
    QVERIFY(device.open(QIODevice::ReadOnly));
    // The device position is the caller's; it is kept.
    const qint64 position = qMin<qint64>(3, device.size());
    // Position 3, or 0 for the empty file. Away from the start, it shows two things: recognition
    // still looks at the beginning of the file, and it puts the position back.
    QVERIFY(device.seek(position));
    QCOMPARE(Lib7z::isSupportedArchive(&device), supported);
    QCOMPARE(device.pos(), position);
    // The overload that takes a path has to give the same answer as the one that takes a device.
    QCOMPARE(Lib7z::isSupportedArchive(device.fileName()), supported);
}

void tst_Lib7zExtract::isSupportedArchivePath()
{
    QVERIFY(Lib7z::isSupportedArchive(m_sampleArchive));
    // A missing file and a directory are answered with false; an exception here would not be
    // caught by the test.
    QVERIFY(!Lib7z::isSupportedArchive(m_work->filePath(QStringLiteral("missing.7z"))));
    QVERIFY(!Lib7z::isSupportedArchive(m_work->path()));
}

// The main function made here uses QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(tst_Lib7zExtract)
#include "tst_lib7zextract.moc"
