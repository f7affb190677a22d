// SPDX-License-Identifier: LGPL-2.1-or-later
// The program's data block: cookie search, trailer, reading and writing, damaged files.

#include "binarycontent.h"
#include "binarydatabuilder.h"
#include "errors.h"
#include "streamio.h"

#include <QProcess>
#include <QResource>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "binarydatatestutils.h"
#include "filetestutils.h"

using namespace Ovrin;

using BinaryDataTest::errorOf;
using BinaryDataTest::int64Bytes;
using FileTest::readFile;
using FileTest::writeFile;

namespace {

// Data blocks are written into a temporary directory, read back through BinaryContent, and
// compared by position, content and error text. int64At() and setInt64At() read and patch single
// 64-bit little-endian fields, so a test can check the layout field by field or damage one field
// and leave the rest alone. writeExample() supplies a tiny block whose offsets are known by heart,
// writeSmallBlock() a richer one with operations and collections. init() runs before each test and
// each data row and supplies a fresh directory, so tests share no files and do not depend on their
// order.
qint64 int64At(const QByteArray &bytes, qint64 pos)
{
    // There is no bounds check: the caller must know that eight bytes follow pos. The position
    // need not be aligned.
    return qFromLittleEndian<qint64>(bytes.constData() + pos);
}

// Overwrites eight bytes in place, so the size and the other offsets stay as they are. A field
// that does not fit is refused; the array never grows.
bool setInt64At(QByteArray *bytes, qint64 pos, qint64 value)
{
    // A field may end exactly at the end: position 122 in 130 bytes is accepted, 123 is not.
    if (pos < 0 || pos + 8 > bytes->size())
        return false;
    const QByteArray encoded = int64Bytes(value);
    bytes->replace(int(pos), 8, encoded);
    return true;
}

struct Content
{
    QList<OperationBlob> operations;
    ResourceCollectionManager manager;
    qint64 marker = 0;
};

// The file is closed on return, so resources in the result have to open it again by themselves,
// which resourceBytes() makes them do. Errors reach the caller as exceptions.
Content readContent(const QString &path, quint64 cookie)
{
    Content content;
    QFile file(path);
    openForRead(&file);
    BinaryContent::readBinaryContent(&file, &content.operations, &content.manager, &content.marker, cookie);
    return content;
}

// A null or unreadable resource gives a marker text, so a comparison fails with a readable
// difference. An empty resource gives an empty array and stays distinguishable.
QByteArray resourceBytes(const QSharedPointer<Resource> &resource)
{
    if (!resource || !resource->open())
        return QByteArray("<cannot open>");
    const QByteArray bytes = resource->readAll();
    resource->close();
    return bytes;
}

} // namespace

class tst_BinaryContent : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this by its name before each test function and again before each data row.
    void init();

    void exampleLayout();
    void writtenAfterOtherBytes();
    void noMetaResources();
    void noMarker_data();
    void noMarker();
    void lastCookieWins();
    void cookieKinds();
    void negativeMetaCount();
    void selectedOutputs();
    void writeKeepsCallersManager();
    void writeFailsOnMissingMetaResource();
    void roundTrip_data();
    void roundTrip();
    void damaged_data();
    void damaged();
    void everyBitFlipAndTruncation();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }
    // One 10-byte meta resource, nothing else: the 130-byte block.
    QString writeExample(qint64 prefix);
    // A block with a meta resource, two operations and two collections.
    QString writeSmallBlock(const QString &name);

    // Replacing or destroying it deletes the directory with its files, so paths from path() are
    // good for the current test only.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_BinaryContent::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

// The prefix bytes play the part of a program in front of the block. An empty path comes back when
// the meta file cannot be written.
QString tst_BinaryContent::writeExample(qint64 prefix)
{
    const QString meta = path(QStringLiteral("meta.rcc"));
    if (!writeFile(meta, "0123456789"))
        return QString();
    BinaryDataBuilder builder;
    builder.addMetaResource(meta);
    builder.setMarker(UninstallerMarker);

    const QString target = path(QStringLiteral("example-%1.dat").arg(prefix));
    QFile out(target);
    openForWrite(&out);
    out.write(QByteArray(int(prefix), 'p'));
    // Writing starts at the current position, right behind the prefix. The file is closed when
    // this function returns, so callers can read it at once.
    BinaryContent::writeBinaryContent(&out, builder.operations(), builder.manager(), UninstallerMarker,
                                      DataFileCookie);
    return target;
}

// damaged() depends on the meta resource being four bytes long: the operation data then starts at
// offset 4. Changing that text means changing the offsets there.
QString tst_BinaryContent::writeSmallBlock(const QString &name)
{
    writeFile(path(QStringLiteral("meta")), "META");
    writeFile(path(QStringLiteral("a.7z")), "archive-a");
    writeFile(path(QStringLiteral("b.7z")), "bb");
    // No marker is set, so the builder's default is written; selectedOutputs() expects that to be
    // InstallerMarker.
    BinaryDataBuilder builder;
    builder.addMetaResource(path(QStringLiteral("meta")));
    builder.addOperation(QStringLiteral("Mkdir"), QStringLiteral("<operation/>"));
    builder.addOperation(QStringLiteral("Copy"), QString());
    builder.addResource("comp.a", path(QStringLiteral("a.7z")));
    builder.addResource("comp.a", path(QStringLiteral("b.7z")));
    // A collection without resources, to show that its name survives reading and writing.
    builder.addCollection("comp.empty");
    const QString target = path(name);
    builder.writeDataFile(target, AppendedDataCookie);
    return target;
}

void tst_BinaryContent::exampleLayout()
{
    const QString file = writeExample(0);
    const QByteArray bytes = readFile(file);
    QCOMPARE(bytes.size(), 130);
    QCOMPARE(bytes.left(10), QByteArray("0123456789"));
    // Operations: counts 0 and 0; empty collection block: 0, 0, 0.
    QCOMPARE(bytes.mid(10, 40), QByteArray(40, '\0'));
    // Ten fields of 8 bytes from offset 50: collection index at 34 with length 16, meta resource
    // at 0 with length 10, operations at 10 with length 16, one meta resource, content size 130,
    // marker and cookie. 50 + 10 * 8 gives the 130 bytes.
    const QList<qint64> trailer = {34, 16, 0, 10, 10, 16, 1, 130, UninstallerMarker, qint64(DataFileCookie)};
    for (int i = 0; i < trailer.size(); ++i)
        QCOMPARE(int64At(bytes, 50 + 8 * i), trailer.at(i));

    QFile in(file);
    openForRead(&in);
    // The result is where the cookie starts: 130 - 8 = 122.
    QCOMPARE(BinaryContent::findMagicCookie(&in, DataFileCookie), qint64(122));
    // The search puts the read position back, while binaryLayout() below leaves it behind the
    // cookie.
    QCOMPARE(in.pos(), qint64(0));

    const BinaryLayout layout = BinaryContent::binaryLayout(&in, DataFileCookie);
    QCOMPARE(in.pos(), qint64(130));
    QCOMPARE(layout.executableEnd, qint64(0));
    QCOMPARE(layout.metaResourceSegments, QVector<Range<qint64>>({Range<qint64>::fromStartAndEnd(0, 10)}));
    QCOMPARE(layout.operationDataSegment, Range<qint64>::fromStartAndEnd(10, 26));
    QCOMPARE(layout.collectionIndexSegment, Range<qint64>::fromStartAndEnd(34, 50));
    QCOMPARE(layout.contentSize, qint64(130));
    QCOMPARE(layout.marker, qint64(UninstallerMarker));
    QCOMPARE(layout.cookie, quint64(DataFileCookie));
    QCOMPARE(layout.contentEnd, qint64(130));
}

// Stored positions count from the start of the block, so the same content gives the same 130 bytes
// wherever it stands. The reader has to add the start, 1130 - 130 = 1000, which turns the meta
// range 0 to 10 into 1000 to 1010.
void tst_BinaryContent::writtenAfterOtherBytes()
{
    const QByteArray standalone = readFile(writeExample(0));
    const QString file = writeExample(1000);
    const QByteArray bytes = readFile(file);
    QCOMPARE(bytes.size(), 1130);
    QCOMPARE(bytes.mid(1000), standalone);

    QFile in(file);
    openForRead(&in);
    const BinaryLayout layout = BinaryContent::binaryLayout(&in, DataFileCookie);
    QCOMPARE(layout.executableEnd, qint64(1000));
    QCOMPARE(layout.metaResourceSegments.first(), Range<qint64>::fromStartAndEnd(1000, 1010));
    QCOMPARE(layout.operationDataSegment, Range<qint64>::fromStartAndEnd(1010, 1026));

    const Content content = readContent(file, DataFileCookie);
    const QSharedPointer<Resource> meta = content.manager.collectionByName("QResources").resources().first();
    QCOMPARE(meta->segment(), Range<qint64>::fromStartAndEnd(1000, 1010));
    // The block stores no names for meta resources; once read, they carry the name of the file
    // that holds them.
    QCOMPARE(meta->name(), QFileInfo(file).fileName().toUtf8());
    QCOMPARE(resourceBytes(meta), QByteArray("0123456789"));
}

void tst_BinaryContent::noMetaResources()
{
    BinaryDataBuilder builder;
    builder.addOperation(QStringLiteral("Delete"), QStringLiteral("<x/>"));
    const QString file = path(QStringLiteral("data"));
    builder.writeDataFile(file, DataFileCookie);

    const QByteArray bytes = readFile(file);
    // The meta count is the fourth field from the end, before content size, marker and cookie: 4 *
    // 8 = 32 bytes back.
    QCOMPARE(int64At(bytes, bytes.size() - 32), qint64(0));

    const Content content = readContent(file, DataFileCookie);
    // The meta collection exists even when it is empty, so a lookup by its name gives a real
    // collection.
    QCOMPARE(content.manager.collectionCount(), 1);
    const ResourceCollection meta = content.manager.collectionByName("QResources");
    QCOMPARE(meta.name(), QByteArray("QResources"));
    QVERIFY(meta.resources().isEmpty());
    QCOMPARE(content.operations.size(), 1);
}

// The message tells how much was searched and not the file size: in the last row the file has 1
// MiB and 8 bytes, yet 1.00 MiB is reported.
void tst_BinaryContent::noMarker_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");

    QTest::newRow("empty") << QByteArray() << QStringLiteral("No marker found, stopped after 0.00 bytes.");
    QTest::newRow("shorter than a cookie") << QByteArray("\xf9\x68\xd6\x99\x1c\x0a\x63")
                                           << QStringLiteral("No marker found, stopped after 7.00 bytes.");
    // 3000 / 1024 = 2.93, rounded to two places.
    QTest::newRow("small") << QByteArray(3000, 'x')
                           << QStringLiteral("No marker found, stopped after 2.93 KiB.");
    QTest::newRow("one MiB") << QByteArray(1024 * 1024, 'x')
                             << QStringLiteral("No marker found, stopped after 1.00 MiB.");
    // A cookie further from the end than the search window is not seen.
    QTest::newRow("cookie too far back") << int64Bytes(qint64(DataFileCookie)) + QByteArray(1024 * 1024, 'x')
                                         << QStringLiteral("No marker found, stopped after 1.00 MiB.");
}

void tst_BinaryContent::noMarker()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);

    const QString file = path(QStringLiteral("data"));
    QVERIFY(writeFile(file, bytes));
    QFile in(file);
    openForRead(&in);
    QCOMPARE(errorOf([&] { BinaryContent::findMagicCookie(&in, DataFileCookie); }), message);
    // All outputs may be null, and the search error passes through readBinaryContent() unchanged.
    // The same open file serves again after the first failure.
    QCOMPARE(
        errorOf([&] { BinaryContent::readBinaryContent(&in, nullptr, nullptr, nullptr, DataFileCookie); }),
        message);
}

void tst_BinaryContent::lastCookieWins()
{
    const QByteArray cookie = int64Bytes(qint64(AppendedDataCookie));
    const QString file = path(QStringLiteral("data"));
    // Unaligned on purpose.
    QVERIFY(writeFile(file, "abc" + cookie + "defgh" + cookie + "ij"));
    QFile in(file);
    openForRead(&in);
    in.seek(5);
    // The second cookie starts at 3 + 8 + 5 = 16, the first at 3. The two bytes behind the last
    // one do not hinder the search.
    QCOMPARE(BinaryContent::findMagicCookie(&in, AppendedDataCookie), qint64(16));
    // Starting from 5 and not from 0 shows that the old position is restored, not just the
    // beginning.
    QCOMPARE(in.pos(), qint64(5));
}

// Each kind of cookie is searched for by itself: a valid block of the other kind counts as no data
// at all.
void tst_BinaryContent::cookieKinds()
{
    const QString dataFile = writeExample(0);
    QFile in(dataFile);
    openForRead(&in);
    QVERIFY(errorOf([&] {
                BinaryContent::binaryLayout(&in, AppendedDataCookie);
            }).startsWith(QLatin1String("No marker found")));

    const QString appended = writeSmallBlock(QStringLiteral("appended"));
    QFile other(appended);
    openForRead(&other);
    QVERIFY(errorOf([&] {
                BinaryContent::binaryLayout(&other, DataFileCookie);
            }).startsWith(QLatin1String("No marker found")));
    QCOMPARE(BinaryContent::binaryLayout(&other, AppendedDataCookie).cookie, quint64(AppendedDataCookie));
}

void tst_BinaryContent::negativeMetaCount()
{
    QByteArray bytes = readFile(writeExample(0));
    // The meta count lies 32 bytes before the end: 130 - 32 = 98.
    QVERIFY(setInt64At(&bytes, 98, -1));
    const QString file = path(QStringLiteral("negative"));
    QVERIFY(writeFile(file, bytes));
    QFile in(file);
    openForRead(&in);
    // With -1 no range is read at all, and the mismatch of 0 and -1 is what gets reported.
    QCOMPARE(errorOf([&] { BinaryContent::binaryLayout(&in, DataFileCookie); }),
             QStringLiteral("Unexpected mismatch of meta resources. Read 0, expected: -1."));
}

// A null pointer leaves that output out. The three reads share one open file, so a read must not
// depend on where the one before it stopped.
void tst_BinaryContent::selectedOutputs()
{
    const QString file = writeSmallBlock(QStringLiteral("data"));
    QFile in(file);
    openForRead(&in);

    qint64 marker = 0;
    BinaryContent::readBinaryContent(&in, nullptr, nullptr, &marker, AppendedDataCookie);
    QCOMPARE(marker, qint64(InstallerMarker));

    // The list is appended to, not cleared.
    QList<OperationBlob> operations = {OperationBlob(QStringLiteral("Earlier"), QString())};
    BinaryContent::readBinaryContent(&in, &operations, nullptr, nullptr, AppendedDataCookie);
    QCOMPARE(operations.size(), 3);
    QCOMPARE(operations.at(0).name, QStringLiteral("Earlier"));
    QCOMPARE(operations.at(1), OperationBlob(QStringLiteral("Mkdir"), QStringLiteral("<operation/>")));
    QCOMPARE(operations.at(2), OperationBlob(QStringLiteral("Copy"), QString()));

    // The manager is cleared first.
    ResourceCollectionManager manager;
    manager.insertCollection(ResourceCollection("stale"));
    BinaryContent::readBinaryContent(&in, nullptr, &manager, nullptr, AppendedDataCookie);
    // Three collections: the meta one, comp.a and comp.empty.
    QCOMPARE(manager.collectionCount(), 3);
    // Looking up an unknown name does not fail but returns a collection that lacks this name, so
    // the name is what has to be compared.
    QVERIFY(manager.collectionByName("stale").name() != "stale");
    QCOMPARE(manager.collectionByName("comp.empty").name(), QByteArray("comp.empty"));
    QCOMPARE(manager.collectionByName("comp.empty").resources().size(), 0);
}

void tst_BinaryContent::writeKeepsCallersManager()
{
    writeFile(path(QStringLiteral("meta")), "META");
    writeFile(path(QStringLiteral("a.7z")), "archive");
    BinaryDataBuilder builder;
    builder.addMetaResource(path(QStringLiteral("meta")));
    builder.addResource("c", path(QStringLiteral("a.7z")));
    const ResourceCollectionManager manager = builder.manager();

    QFile out(path(QStringLiteral("data")));
    openForWrite(&out);
    BinaryContent::writeBinaryContent(&out, {}, manager, InstallerMarker, AppendedDataCookie);
    // Closing flushes the buffered bytes; readContent() below opens the file anew and would
    // otherwise miss some.
    out.close();
    // The meta resources go into the block differently from other collections, and that must not
    // take them out of the caller's manager: "QResources" and "c" are both still there.
    QCOMPARE(manager.collectionCount(), 2);
    QCOMPARE(manager.collectionByName("QResources").resources().size(), 1);
    // The meta resource was opened for the copy only.
    QVERIFY(!manager.collectionByName("QResources").resources().first()->isOpen());

    // The meta resources are not written a second time as a collection.
    const Content content = readContent(out.fileName(), AppendedDataCookie);
    QCOMPARE(content.manager.collectionCount(), 2);
    QCOMPARE(content.manager.collectionByName("QResources").resources().size(), 1);
}

void tst_BinaryContent::writeFailsOnMissingMetaResource()
{
    BinaryDataBuilder builder;
    // Adding a missing file is accepted here; the failure comes when the block is written.
    builder.addMetaResource(path(QStringLiteral("missing.rcc")));
    QFile out(path(QStringLiteral("data")));
    openForWrite(&out);
    const ResourceCollectionManager manager = builder.manager();
    const QSharedPointer<Resource> meta = manager.collectionByName("QResources").resources().first();
    const QString message = errorOf(
        [&] { BinaryContent::writeBinaryContent(&out, {}, manager, InstallerMarker, DataFileCookie); });
    QCOMPARE(message, QStringLiteral("Cannot open meta resource %1.").arg(meta->errorString()));
    // The comparison above would also hold if the error text were empty on both sides; this makes
    // sure that a reason is given.
    QVERIFY(message.contains(QLatin1String("No such file")));
}

void tst_BinaryContent::roundTrip_data()
{
    QTest::addColumn<bool>("appended");
    QTest::newRow("data file") << false;
    QTest::newRow("appended to a program") << true;
}

// Writes entries chosen to be awkward, such as empty names, empty files and non-ASCII text, once
// as a separate file and once behind a program, and compares each part after reading.
void tst_BinaryContent::roundTrip()
{
    QFETCH(bool, appended);

    // Meta resources: a compiled resource bundle and raw bytes.
    QVERIFY(QDir().mkpath(path(QStringLiteral("meta/config"))));
    QVERIFY(writeFile(path(QStringLiteral("meta/config/config.xml")),
                     "<Installer><Name>Ovrin</Name></Installer>"));
    QVERIFY(writeFile(path(QStringLiteral("meta/Updates.xml")), "<Updates/>"));
    const QString rcc
        = BinaryDataBuilder::compileResources(path(QStringLiteral("meta")), path(QStringLiteral("meta.rcc")));
    // Meta resources need not be resource bundles; these bytes must come back just the same.
    QVERIFY(writeFile(path(QStringLiteral("raw")), QByteArray(5000, 'r')));

    // Collections: real archives, made by the system's own 7z when it is there.
    QVERIFY(writeFile(path(QStringLiteral("payload.txt")), QByteArray(20000, 'z') + "end"));
    QString archive = path(QStringLiteral("one.7z"));
    const QString sevenZip = QStandardPaths::findExecutable(QStringLiteral("7z"));
    if (!sevenZip.isEmpty()) {
        QProcess process;
        // With the working directory set, the archive can name payload.txt without a path.
        process.setWorkingDirectory(m_dir->path());
        process.start(sevenZip, {QStringLiteral("a"), archive, QStringLiteral("payload.txt")});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 0);
    } else {
        // Without 7z arbitrary bytes will do, since the block stores archives without looking
        // inside. The check by an independent reader further down is then skipped.
        QVERIFY(writeFile(archive, "7z\xbc\xaf\x27\x1c not really"));
    }
    QVERIFY(writeFile(path(QStringLiteral("empty.7z")), QByteArray()));

    BinaryDataBuilder builder;
    builder.addMetaResource(rcc);
    builder.addMetaResource(path(QStringLiteral("raw")));
    builder.addOperation(QStringLiteral("Mkdir"),
                         QStringLiteral("<operation name=\"Mkdir\"><arguments><argument>@RELOCATABLE_PATH@/a"
                                        "</argument></arguments></operation>"));
    builder.addOperation(QStringLiteral("CreateDesktopEntry"),
                         QStringLiteral("Name=Gr\u00fc\u00dfe \u65e5\u672c"));
    // An operation with neither name nor argument must still count as one.
    builder.addOperation(QString(), QString());
    // A third argument sets the resource's name; the two calls below take it from the file.
    builder.addResource("org.example.app", archive, "1.0.0one.7z");
    builder.addResource("org.example.app", path(QStringLiteral("empty.7z")));
    builder.addResource("org.example.\xc3\xa4", path(QStringLiteral("payload.txt")));
    builder.addCollection("org.example.virtual");
    builder.setMarker(UninstallerMarker);

    // The test's own executable serves as the program, as it is sure to exist and to run on this
    // system.
    const QString program = QCoreApplication::applicationFilePath();
    const QString file = path(QStringLiteral("program-with-data"));
    qint64 start = 0;
    quint64 cookie = DataFileCookie;
    if (appended) {
        cookie = AppendedDataCookie;
        start = builder.appendToProgram(program, file, cookie);
        // The block follows the program without padding, and the program's own bytes stay as they
        // were.
        QCOMPARE(start, QFileInfo(program).size());
        QCOMPARE(readFile(file).left(int(start)), readFile(program));
    } else {
        const qint64 size = builder.writeDataFile(file, cookie);
        QCOMPARE(size, QFileInfo(file).size());
    }

    QFile in(file);
    openForRead(&in);
    const BinaryLayout layout = BinaryContent::binaryLayout(&in, cookie);
    QCOMPARE(layout.executableEnd, start);
    QCOMPARE(layout.contentEnd, QFileInfo(file).size());
    QCOMPARE(layout.contentSize, layout.contentEnd - start);
    in.close();

    const Content content = readContent(file, cookie);
    QCOMPARE(content.marker, qint64(UninstallerMarker));
    QCOMPARE(content.operations, builder.operations());
    // Four collections: the meta one, the application's, the one with the non-ASCII name and the
    // empty one.
    QCOMPARE(content.manager.collectionCount(), 4);

    const QList<QSharedPointer<Resource>> meta = content.manager.collectionByName("QResources").resources();
    // The two meta resources keep the order in which they were added, which the indexes below rely
    // on.
    QCOMPARE(meta.size(), 2);
    const QByteArray rccBytes = resourceBytes(meta.at(0));
    QCOMPARE(rccBytes, readFile(rcc));
    QCOMPARE(resourceBytes(meta.at(1)), readFile(path(QStringLiteral("raw"))));

    // The compiled resources read back work as the program's meta resources.
    QVERIFY(QResource::registerResource(reinterpret_cast<const uchar *>(rccBytes.constData()),
                                        QStringLiteral("/metadata")));
    QCOMPARE(readFile(QStringLiteral(":/metadata/config/config.xml")),
             QByteArray("<Installer><Name>Ovrin</Name></Installer>"));
    // Qt uses the registered bytes in place, so they are unregistered while rccBytes still exists,
    // with the same root as before.
    QVERIFY(QResource::unregisterResource(reinterpret_cast<const uchar *>(rccBytes.constData()),
                                          QStringLiteral("/metadata")));

    const QList<QSharedPointer<Resource>> app
        = content.manager.collectionByName("org.example.app").resources();
    QCOMPARE(app.size(), 2);
    QCOMPARE(app.at(0)->name(), QByteArray("1.0.0one.7z"));
    QCOMPARE(app.at(1)->name(), QByteArray("empty.7z"));
    // A resource of no bytes is kept as an entry and not dropped.
    QCOMPARE(app.at(1)->size(), qint64(0));
    const QByteArray archiveBytes = resourceBytes(app.at(0));
    QCOMPARE(archiveBytes, readFile(archive));
    QCOMPARE(
        resourceBytes(content.manager.collectionByName("org.example.\xc3\xa4").resourceByName("payload.txt")),
        readFile(path(QStringLiteral("payload.txt"))));
    QVERIFY(content.manager.collectionByName("org.example.virtual").resources().isEmpty());

    if (!sevenZip.isEmpty()) {
        // The archive copied out of the data is whole for an independent reader too.
        const QString copy = path(QStringLiteral("copy.7z"));
        QVERIFY(writeFile(copy, archiveBytes));
        QProcess test;
        test.start(sevenZip, {QStringLiteral("t"), copy});
        QVERIFY(test.waitForFinished(60000));
        QCOMPARE(test.exitCode(), 0);
    }

    if (appended) {
        // The program still runs with its data behind it.
        QProcess run;
        // With -functions Qt Test lists the test functions and exits without running them, so this
        // test does not start itself again.
        run.start(file, {QStringLiteral("-functions")});
        QVERIFY(run.waitForFinished(60000));
        QCOMPARE(run.exitCode(), 0);
        QVERIFY(run.readAllStandardOutput().contains("roundTrip()"));
    }
}

// A row names a field and its new value as "key=value", or a cut; damaged() turns the key into an
// offset.
void tst_BinaryContent::damaged_data()
{
    // Damages of the small block; each must be refused with the given message start.
    QTest::addColumn<QString>("patch");
    QTest::addColumn<QString>("message");

    QTest::newRow("content size too large")
        << QStringLiteral("contentSize=1000000") << QStringLiteral("Invalid content size 1000000.");
    QTest::newRow("content size too small")
        << QStringLiteral("contentSize=64") << QStringLiteral("Invalid content size 64.");
    QTest::newRow("content size negative")
        << QStringLiteral("contentSize=-1") << QStringLiteral("Invalid content size -1.");
    QTest::newRow("front cut off") << QStringLiteral("cut=3") << QStringLiteral("Invalid content size");
    // This is 2^60. At 16 bytes for each range the table would take 2^64 bytes, which wraps to 0
    // in 64 bits, so the count has to be refused before it is multiplied.
    QTest::newRow("meta count huge") << QStringLiteral("metaCount=1152921504606846976")
                                     << QStringLiteral("Invalid meta resource count 1152921504606846976.");
    QTest::newRow("meta count too large")
        << QStringLiteral("metaCount=1000")
        << QStringLiteral("Cannot seek to -15") /* the trailer would start before the file */;
    QTest::newRow("meta range outside")
        << QStringLiteral("metaStart=100000")
        << QStringLiteral("The meta resource (start 100000, length 4) lies outside the data.");
    QTest::newRow("meta length negative")
        << QStringLiteral("metaLength=-4")
        << QStringLiteral("The meta resource (start 0, length -4) lies outside the data.");
    // The largest qint64: start 4 plus this length overflows, so a range check that simply adds
    // the two could be fooled.
    QTest::newRow("operations range outside")
        << QStringLiteral("operationsLength=9223372036854775807")
        << QStringLiteral("The operation data (start 4, length 9223372036854775807) lies outside the data.");
    QTest::newRow("index range outside") << QStringLiteral("indexStart=-8")
                                         << QStringLiteral("The resource collection index (start -8, length");
    QTest::newRow("operation count huge") << QStringLiteral("operationCount=1000000000000")
                                          << QStringLiteral("Invalid operation count 1000000000000.");
    QTest::newRow("operation count negative")
        << QStringLiteral("operationCount=-2") << QStringLiteral("Invalid operation count -2.");
    QTest::newRow("operation closing count")
        << QStringLiteral("operationClosingCount=3")
        << QStringLiteral("Mismatch of operation counts: 2 at the start, 3 at the end.");
    // The first name's size stands behind the 8-byte count: 4 + 8 = 12.
    QTest::newRow("operation name size huge")
        << QStringLiteral("operationNameSize=2147483647")
        << QStringLiteral("Stored size 2147483647 at position 12 exceeds");
    QTest::newRow("operations past their segment")
        << QStringLiteral("operationsLength=48")
        << QStringLiteral("The operation data runs past its segment.");
    // An operation takes at least 16 bytes, so two cannot fit into 20 and the count itself is
    // refused. With 48 in the row above the count passes, and reading runs out of room later.
    QTest::newRow("operations range too short")
        << QStringLiteral("operationsLength=20") << QStringLiteral("Invalid operation count 2.");
    // Losing one byte breaks the cookie itself, so the block is not found at all.
    QTest::newRow("truncated by one byte")
        << QStringLiteral("truncate=1") << QStringLiteral("No marker found");
}

void tst_BinaryContent::damaged()
{
    QFETCH(QString, patch);
    QFETCH(QString, message);

    const QString file = writeSmallBlock(QStringLiteral("data"));
    QByteArray bytes = readFile(file);
    const qint64 cookiePos = bytes.size() - 8;
    // Before the cookie stand seven fixed fields, 7 * 8 = 56 bytes, and a start and a length, 16
    // bytes, for each meta resource.
    const qint64 trailer = cookiePos - 56 - 16; // one meta resource
    // Guards the offsets below: with another number of meta resources they would hit the wrong
    // fields.
    QCOMPARE(int64At(bytes, cookiePos - 24), qint64(1));

    const QString key = patch.section(QLatin1Char('='), 0, 0);
    const qint64 value = patch.section(QLatin1Char('='), 1).toLongLong();
    // Positions near the end are derived from the cookie and the trailer; the two at the front
    // follow from the four bytes of "META".
    const QMap<QString, qint64> positions = {
        {QStringLiteral("indexStart"), trailer},       {QStringLiteral("metaStart"), trailer + 16},
        {QStringLiteral("metaLength"), trailer + 24},  {QStringLiteral("operationsLength"), trailer + 40},
        {QStringLiteral("metaCount"), cookiePos - 24}, {QStringLiteral("contentSize"), cookiePos - 16},
        {QStringLiteral("operationCount"), 4},         {QStringLiteral("operationNameSize"), 12},
    };
    if (positions.contains(key)) {
        QVERIFY(setInt64At(&bytes, positions.value(key), value));
    } else if (key == QLatin1String("operationClosingCount")) {
        // The closing count is the last field of the operation data, so it is found from the
        // length in the trailer and not from a fixed offset.
        const qint64 operationsEnd = 4 + int64At(bytes, trailer + 40);
        QVERIFY(setInt64At(&bytes, operationsEnd - 8, value));
    } else if (key == QLatin1String("cut")) {
        bytes.remove(0, int(value));
    } else if (key == QLatin1String("truncate")) {
        bytes.chop(int(value));
    } else {
        // A misspelt key in a data row fails here and cannot pass for a damage.
        QFAIL("unknown patch");
    }
    QVERIFY(writeFile(file, bytes));

    Content content;
    QFile in(file);
    openForRead(&in);
    const QString error = errorOf([&] {
        BinaryContent::readBinaryContent(&in, &content.operations, &content.manager, &content.marker,
                                         AppendedDataCookie);
    });
    // Rows give the start of a message only, since some go on with details that depend on the
    // layout.
    QVERIFY2(error.startsWith(message), qPrintable(error));
}

void tst_BinaryContent::everyBitFlipAndTruncation()
{
    // Whatever one flipped bit or a cut does, reading fails cleanly or yields resources that stay
    // inside the file.
    const QString original = writeSmallBlock(QStringLiteral("original"));
    const QByteArray bytes = readFile(original);
    const QString file = path(QStringLiteral("damaged"));

    int refused = 0;
    int accepted = 0;
    // True means that the damage was refused or that all ranges read lie inside the file. Only
    // Error counts as a refusal; another exception, such as a failed allocation, leaves the lambda
    // and fails the test.
    const auto check = [&](const QByteArray &damaged) {
        if (!writeFile(file, damaged))
            return false;
        Content content;
        QFile in(file);
        openForRead(&in);
        try {
            BinaryContent::readBinaryContent(&in, &content.operations, &content.manager, &content.marker,
                                             AppendedDataCookie);
        } catch (const Error &) {
            ++refused;
            return true;
        }
        ++accepted;
        for (const ResourceCollection &collection : content.manager.collections()) {
            for (const QSharedPointer<Resource> &resource : collection.resources()) {
                const Range<qint64> segment = resource->segment();
                // end() lies one past the last byte, so it may equal the file size.
                if (segment.start() < 0 || segment.length() < 0 || segment.end() > damaged.size())
                    return false;
            }
        }
        // An operation takes at least 16 bytes, so more of them than this could not have come from
        // the file.
        return content.operations.size() <= damaged.size() / 16;
    };

    for (int i = 0; i < bytes.size() * 8; ++i) {
        QByteArray damaged = bytes;
        // Bit 19, for example, is in byte 19 / 8 = 2 with the mask 1 << 3 = 8.
        damaged[i / 8] = char(damaged.at(i / 8) ^ (1 << (i % 8)));
        QVERIFY2(check(damaged), qPrintable(QStringLiteral("bit %1").arg(i)));
    }
    // Covers each length from an empty file to one byte short of the whole.
    for (int size = 0; size < bytes.size(); ++size)
        QVERIFY2(check(bytes.left(size)), qPrintable(QStringLiteral("cut to %1 bytes").arg(size)));
    // Both outcomes must occur, or the loops would have exercised one path alone: a flip in the
    // cookie is refused, while one in an archive's bytes goes unnoticed.
    QVERIFY(refused > 0);
    QVERIFY(accepted > 0);
}

// Runs with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(tst_BinaryContent)

#include "tst_binarycontent.moc"
