// SPDX-License-Identifier: LGPL-2.1-or-later
// Creating archives through the archive facade, checked with Debian's 7z.

#include "lib7z_create.h"
#include "lib7z_extract.h"
#include "lib7z_list.h"
#include "lib7ztestutils.h"

#include <QtTest>

using namespace TestUtils;

namespace {

// Keeps the last total and progress values reported and answers checkBreak() with whatever
// breakResult holds. It is reference counted and has to live on the heap; the optional flag is set
// by the destructor, so a test can see when the last reference went without touching the freed
// object.
class CountingCallback : public Lib7z::UpdateCallback
{
public:
    explicit CountingCallback(bool *destroyed = nullptr) : m_destroyed(destroyed) { }
    ~CountingCallback() override
    {
        if (m_destroyed)
            *m_destroyed = true;
    }

    Lib7z::Result setTotal(quint64 value) override
    {
        total = value;
        return Lib7z::ResultOk;
    }
    Lib7z::Result setCompleted(quint64 value) override
    {
        completed = value;
        ++completedCalls;
        return Lib7z::ResultOk;
    }
    Lib7z::Result checkBreak() override { return breakResult; }

    quint64 total = 0;
    quint64 completed = 0;
    int completedCalls = 0;
    // A test changes this between two calls to make the next creation stop.
    Lib7z::Result breakResult = Lib7z::ResultOk;

private:
    bool *m_destroyed;
};

// Turns the facade's exception into its message, so a test can compare text; an empty string means
// success. The callback is handed on as it is, so a new one without a reference is gone after the
// call (see callbackOwnership()).
QString createError(const QString &archive, const QStringList &sources, Lib7z::QTmpFile mode,
                    Lib7z::Compression level = Lib7z::Compression::Normal,
                    Lib7z::UpdateCallback *callback = nullptr)
{
    try {
        Lib7z::createArchive(archive, sources, mode, level, callback);
    } catch (const Lib7z::SevenZipException &error) {
        return error.message();
    }
    return QString();
}

// Sorted, so that a comparison does not depend on the order in which the archive stores its items.
QStringList entryPaths(const QString &archive)
{
    QStringList paths;
    const QList<QMap<QString, QString>> listing = technicalListing(archive);
    for (const auto &entry : listing)
        paths << entry.value(QStringLiteral("Path"));
    paths.sort();
    return paths;
}

} // namespace

class tst_Lib7zCreate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void createdArchivePassesTest();
    void levels_data();
    void levels();
    void updateOrReplace();
    void failureKeepsOldArchive_data();
    void failureKeepsOldArchive();
    void nameIsTakenAsGiven();
    void pathsAreNeverSwitches();
    void intoDevice();
    void emptyArchive();
    void callbackProgressAndBreak();
    void callbackOwnership();

private:
    QStringList temporaryFiles() const;

    QTemporaryDir m_fixtures;
    QTemporaryDir m_temp;
    QString m_tree;
    // Replaced by init() before each test function and data row, which also removes the previous
    // directory, so tests may reuse archive names.
    std::unique_ptr<QTemporaryDir> m_work;
};

void tst_Lib7zCreate::initTestCase()
{
    QVERIFY(m_fixtures.isValid());
    QVERIFY(m_temp.isValid());
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("7z")).isEmpty(), "Debian's 7z is needed");
    // Temporary archives go here, where the tests can see whether they stay.
    qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
    // Qt takes the temporary directory from TMPDIR. If the setting had no effect, cleanup() would
    // watch the wrong directory and miss any leftover, so this is checked before a test runs.
    QCOMPARE(QDir::tempPath(), m_temp.path());
    Lib7z::initSevenZ();

    // Without links: creation follows them, as 7-Zip's "a" command does.
    m_tree = m_fixtures.filePath(QStringLiteral("tree"));
    QVERIFY(makeSampleTree(m_tree, false));
}

void tst_Lib7zCreate::init()
{
    // Placed below m_fixtures on purpose: by default QTemporaryDir would create it in TMPDIR, and
    // cleanup() would then report the work directory itself as a leftover.
    m_work = std::make_unique<QTemporaryDir>(QDir(m_fixtures.path()).filePath(QStringLiteral("work-XXXXXX")));
    QVERIFY(m_work->isValid());
}

void tst_Lib7zCreate::cleanup()
{
    // Nothing may stay in the temporary directory; a leftover is removed so it fails one test only.
    const QStringList left = temporaryFiles();
    for (const QString &name : left)
        QFile::remove(QDir(m_temp.path()).filePath(name));
    // Compared after the removal, because a failing QCOMPARE returns from the function at once.
    QCOMPARE(left, QStringList());
}

QStringList tst_Lib7zCreate::temporaryFiles() const
{
    return QDir(m_temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

void tst_Lib7zCreate::createdArchivePassesTest()
{
    const QString archive = m_work->filePath(QStringLiteral("made.7z"));
    const QString error = createError(archive, {m_tree}, Lib7z::QTmpFile::Yes);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    const ProcessResult tested = run7z({QStringLiteral("t"), archive}, m_work->path());
    QVERIFY2(tested.exitCode == 0, tested.output.constData());

    // The directory is the top entry; every entry stores all three times.
    const QList<QMap<QString, QString>> listing = technicalListing(archive);
    // Guards the loop below, which would pass without checking anything on an empty listing.
    QVERIFY(listing.size() > 5);
    for (const auto &entry : listing) {
        const QString path = entry.value(QStringLiteral("Path"));
        QVERIFY2(path == QLatin1String("tree") || path.startsWith(QLatin1String("tree/")), qPrintable(path));
        // technicalListing() has no key for a property without a value, so a time that was not
        // stored reads as empty here.
        for (const char *key : {"Modified", "Created", "Accessed"})
            QVERIFY2(!entry.value(QLatin1String(key)).isEmpty(),
                     qPrintable(path + QLatin1Char(' ') + QLatin1String(key)));
    }

    // 7z itself unpacks the same tree: contents, modes and times.
    const QString unpacked = m_work->filePath(QStringLiteral("unpacked"));
    const ProcessResult extracted
        = run7z({QStringLiteral("x"), QStringLiteral("-o") + unpacked, archive}, m_work->path());
    QVERIFY2(extracted.exitCode == 0, extracted.output.constData());
    // The source directory itself is the archive's top entry, so the copy to compare lies one
    // level down, in "unpacked/tree".
    const QString difference = treeDifference(m_tree, unpacked + QStringLiteral("/tree"));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));

    // And so does the facade.
    QFile file(archive);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString again = m_work->filePath(QStringLiteral("again"));
    Lib7z::extractArchive(&file, again);
    const QString second = treeDifference(m_tree, again + QStringLiteral("/tree"));
    QVERIFY2(second.isEmpty(), qPrintable(second));
}

void tst_Lib7zCreate::levels_data()
{
    // The level travels as an int and is cast to Lib7z::Compression in levels(), so the numbers
    // have to match that enum's values.
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("method");
    QTest::newRow("store") << 0 << QStringLiteral("Copy");
    QTest::newRow("normal") << 5 << QStringLiteral("LZMA2");
    QTest::newRow("ultra") << 9 << QStringLiteral("LZMA2");
}

void tst_Lib7zCreate::levels()
{
    QFETCH(int, level);
    QFETCH(QString, method);
    const QString archive = m_work->filePath(QStringLiteral("level.7z"));
    const QString source = m_tree + QStringLiteral("/nested/text.txt");
    const QString error = createError(archive, {source}, Lib7z::QTmpFile::Yes, Lib7z::Compression(level));
    QVERIFY2(error.isEmpty(), qPrintable(error));

    const QList<QMap<QString, QString>> listing = technicalListing(archive);
    // A single file as source is stored under its bare name, without the directories that lead to
    // it.
    QCOMPARE(listing.size(), 1);
    QVERIFY2(listing.first().value(QStringLiteral("Method")).startsWith(method),
             qPrintable(listing.first().value(QStringLiteral("Method"))));
    const qint64 packed = listing.first().value(QStringLiteral("Packed Size")).toLongLong();
    const qint64 size = listing.first().value(QStringLiteral("Size")).toLongLong();
    QCOMPARE(size, QFileInfo(source).size());
    // The source is one line of 13 bytes repeated 40000 times, 520000 bytes. Stored, it has to
    // keep exactly that size; compressed, it has to come out below 52000.
    QVERIFY(level == 0 ? packed == size : packed < size / 10);
}

void tst_Lib7zCreate::updateOrReplace()
{
    const QString archive = m_work->filePath(QStringLiteral("grow.7z"));
    const QString first = m_tree + QStringLiteral("/plain.txt");
    const QString second = m_tree + QStringLiteral("/tool.sh");

    QVERIFY(createError(archive, {first}, Lib7z::QTmpFile::Yes).isEmpty());
    // Working on the path itself adds to the archive there.
    QVERIFY(createError(archive, {second}, Lib7z::QTmpFile::No).isEmpty());
    QCOMPARE(entryPaths(archive), QStringList({QStringLiteral("plain.txt"), QStringLiteral("tool.sh")}));
    // A temporary archive replaces it.
    QVERIFY(createError(archive, {second}, Lib7z::QTmpFile::Yes).isEmpty());
    QCOMPARE(entryPaths(archive), QStringList({QStringLiteral("tool.sh")}));
}

void tst_Lib7zCreate::failureKeepsOldArchive_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("temporary") << int(Lib7z::QTmpFile::Yes);
    QTest::newRow("in place") << int(Lib7z::QTmpFile::No);
}

void tst_Lib7zCreate::failureKeepsOldArchive()
{
    QFETCH(int, mode);
    const QString archive = m_work->filePath(QStringLiteral("old.7z"));
    QVERIFY(createError(archive, {m_tree + QStringLiteral("/plain.txt")}, Lib7z::QTmpFile::Yes).isEmpty());
    // Kept as raw bytes, so the check at the end notices even a rewrite that would hold the same
    // items.
    const QByteArray before = readFile(archive);

    // A source that does not exist fails the creation instead of being left out silently.
    const QString missing = m_work->filePath(QStringLiteral("missing.txt"));
    const QString error
        = createError(archive, {m_tree + QStringLiteral("/tool.sh"), missing}, Lib7z::QTmpFile(mode));
    QVERIFY2(error.startsWith(QLatin1String("Cannot create archive")), qPrintable(error));
    QVERIFY2(error.contains(missing), qPrintable(error));
    // The exception's message puts its own text before the stored reason, while lastError() gives
    // the reason alone. Cutting the message at "Cannot read" leaves the part that both share.
    QCOMPARE(Lib7z::lastError(), error.mid(error.indexOf(QLatin1String("Cannot read"))));
    QCOMPARE(readFile(archive), before);
}

void tst_Lib7zCreate::nameIsTakenAsGiven()
{
    // No type extension is added to the name.
    const QString archive = m_work->filePath(QStringLiteral("data"));
    QVERIFY(createError(archive, {m_tree + QStringLiteral("/plain.txt")}, Lib7z::QTmpFile::No).isEmpty());
    QVERIFY(QFileInfo(archive).isFile());
    QVERIFY(!QFileInfo::exists(archive + QStringLiteral(".7z")));
    QVERIFY(Lib7z::isSupportedArchive(archive));

    const QString inMissingDirectory = m_work->filePath(QStringLiteral("no/such/dir/a.7z"));
    const QString error
        = createError(inMissingDirectory, {m_tree + QStringLiteral("/plain.txt")}, Lib7z::QTmpFile::Yes);
    // The message shows how far it got: the archive was made in the temporary directory, and the
    // step that failed was moving it to a directory that does not exist. cleanup() then checks
    // that the temporary archive did not stay.
    QVERIFY2(error.startsWith(QLatin1String("Cannot rename temporary archive")), qPrintable(error));
}

void tst_Lib7zCreate::pathsAreNeverSwitches()
{
    const QString dir = m_work->filePath(QStringLiteral("names"));
    // Each name has a meaning on a 7z command line: an exclude switch, a list file, a wildcard and
    // an overwrite switch. Here they have to be taken as plain file names.
    const QStringList names = {QStringLiteral("-x.txt"), QStringLiteral("@list.txt"),
                               QStringLiteral("st*r.txt"), QStringLiteral("-ao")};
    for (const QString &name : names)
        QVERIFY(writeFile(dir + QLatin1Char('/') + name, name.toUtf8()));
    // A list file, a wildcard match and a switch-like archive name that must all stay unused.
    QVERIFY(writeFile(dir + QStringLiteral("/list.txt"), "other.txt\n"));
    QVERIFY(writeFile(dir + QStringLiteral("/other.txt"), "other\n"));
    QVERIFY(writeFile(dir + QStringLiteral("/star.txt"), "star\n"));

    const QString previous = QDir::currentPath();
    // The names only look like switches when they are bare, as an absolute path starts with a
    // slash. The current directory is therefore changed, and it is put back before the next check
    // that could leave the function.
    QVERIFY(QDir::setCurrent(dir));
    const QString error = createError(QStringLiteral("-archive.7z"), names, Lib7z::QTmpFile::No);
    QDir::setCurrent(previous);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    QStringList expected = names;
    // entryPaths() returns a sorted list, so the expected names need the same order.
    expected.sort();
    QCOMPARE(entryPaths(dir + QStringLiteral("/-archive.7z")), expected);
}

void tst_Lib7zCreate::intoDevice()
{
    const QString path = m_work->filePath(QStringLiteral("container.bin"));
    QFile device(path);
    QVERIFY(device.open(QIODevice::WriteOnly));
    const QByteArray prefix("PREFIX-BYTES");
    // This leaves the device at position 12, where the archive has to begin. The check further
    // down cuts off the same 12 bytes before handing the rest to 7z.
    QCOMPARE(device.write(prefix), qint64(prefix.size()));
    try {
        Lib7z::createArchive(&device, {m_tree}, Lib7z::Compression::Normal);
    } catch (const Lib7z::SevenZipException &error) {
        QFAIL(qPrintable(error.message()));
    }
    // Closing flushes what the device still buffers; readFile() opens the same path anew and would
    // otherwise miss it.
    device.close();

    // The archive follows the bytes before it, whole.
    const QByteArray bytes = readFile(path);
    QVERIFY(bytes.startsWith(prefix));
    const QString archive = m_work->filePath(QStringLiteral("extracted.7z"));
    QVERIFY(writeFile(archive, bytes.mid(prefix.size())));
    const ProcessResult tested = run7z({QStringLiteral("t"), archive}, m_work->path());
    QVERIFY2(tested.exitCode == 0, tested.output.constData());
    QVERIFY(entryPaths(archive).contains(QStringLiteral("tree/plain.txt")));
    // cleanup() checks that the temporary archive is gone.
}

void tst_Lib7zCreate::emptyArchive()
{
    const QString path = Lib7z::createTmp7z();
    QVERIFY(path.startsWith(m_temp.path()));
    const QByteArray bytes = readFile(path);
    // Compared whole, so an empty archive has to come out the same on every run and can carry
    // nothing such as a time or a path.
    QCOMPARE(bytes, QByteArray::fromHex("377ABCAF271C00038D9BD50F0000000000000000000000000000000000000000"));
    QVERIFY(run7z({QStringLiteral("t"), path}, m_work->path()).exitCode == 0);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(Lib7z::listArchive(&file).size(), 0);
    file.close();
    // The file belongs to the caller. If it stayed, cleanup() would fail this test.
    QVERIFY(QFile::remove(path));
}

void tst_Lib7zCreate::callbackProgressAndBreak()
{
    const QString archive = m_work->filePath(QStringLiteral("progress.7z"));
    auto *callback = new CountingCallback;
    // The test's own reference keeps the object through two creations. Without it the first call
    // would delete the callback, and the counters read afterwards would be freed memory.
    callback->AddRef();
    QVERIFY(
        createError(archive, {m_tree}, Lib7z::QTmpFile::Yes, Lib7z::Compression::Normal, callback).isEmpty());
    QVERIFY(callback->total > 0);
    QVERIFY(callback->completedCalls > 0);
    QVERIFY(callback->completed <= callback->total);

    // Stopping leaves the archive there as it was.
    const QByteArray before = readFile(archive);
    callback->breakResult = Lib7z::ResultAbort;
    const QString error = createError(archive, {m_tree + QStringLiteral("/plain.txt")}, Lib7z::QTmpFile::Yes,
                                      Lib7z::Compression::Normal, callback);
    QVERIFY2(error.endsWith(QLatin1String("internal code: E_ABORT")), qPrintable(error));
    QCOMPARE(readFile(archive), before);
    // Zero shows that both calls, the finished and the stopped one, gave back what they took; this
    // was the last reference.
    QCOMPARE(callback->Release(), 0u);
}

void tst_Lib7zCreate::callbackOwnership()
{
    const QString archive = m_work->filePath(QStringLiteral("owned.7z"));
    const QStringList sources = {m_tree + QStringLiteral("/plain.txt")};

    // Nobody else holds it: it goes with the call.
    bool destroyed = false;
    QVERIFY(createError(archive, sources, Lib7z::QTmpFile::Yes, Lib7z::Compression::Normal,
                        new CountingCallback(&destroyed))
                .isEmpty());
    QVERIFY(destroyed);

    // Also when the call fails.
    destroyed = false;
    QVERIFY(!createError(archive, {m_work->filePath(QStringLiteral("missing"))}, Lib7z::QTmpFile::Yes,
                         Lib7z::Compression::Normal, new CountingCallback(&destroyed))
                 .isEmpty());
    QVERIFY(destroyed);

    // A reference of the caller's keeps it.
    destroyed = false;
    auto *held = new CountingCallback(&destroyed);
    // A new object starts with a count of zero, so the first AddRef() returns 1. After the
    // creation the count is back at 1, and the Release() below takes it to 0 and destroys the
    // object.
    QCOMPARE(held->AddRef(), 1u);
    QVERIFY(createError(archive, sources, Lib7z::QTmpFile::Yes, Lib7z::Compression::Normal, held).isEmpty());
    QVERIFY(!destroyed);
    QCOMPARE(held->Release(), 0u);
    QVERIFY(destroyed);
}

QTEST_GUILESS_MAIN(tst_Lib7zCreate)
#include "tst_lib7zcreate.moc"
