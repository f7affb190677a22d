// SPDX-License-Identifier: LGPL-2.1-or-later
// Resources over byte ranges, their collections and the collection block of the program data.

#include "errors.h"
#include "resourcecollectionmanager.h"
#include "streamio.h"

#include <QTemporaryDir>
#include <QtTest>

#include "binarydatatestutils.h"

using namespace Ovrin;

using BinaryDataTest::errorOf;
using BinaryDataTest::int64Bytes;

namespace {

// A byte array as stored in the block: its length in 8 bytes, then the bytes themselves. "a" takes
// 9 bytes.
QByteArray byteArrayBytes(const QByteArray &data)
{
    return int64Bytes(data.size()) + data;
}

// 31 is odd, so any 256 bytes in a row within one block of 256 differ from each other, and i / 256
// shifts the next block: byte 256 is 1 where byte 0 is 0. Data from a wrong offset is noticed that
// way. The seed gives files of equal size different content.
QByteArray patterned(int size, int seed = 0)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i + seed) * 31 + i / 256);
    return bytes;
}

} // namespace

// The first tests cover a Resource alone: a read-only view of a byte range in a file, with
// positions counted from the start of the range. The later ones cover collections of resources and
// the manager, which writes them as one block of bodies followed by an index and reads them back
// from that index. Several of these build the block by hand, so the layout is fixed by its bytes
// and not just by a round trip.
class tst_Resource : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void segment();
    void openTwice();
    void missingFile();
    void modeOnlyOpen();
    void constructors();
    void copyData();
    void copyDataFailures();
    void collection();
    void manager();
    void writeBlock();
    void readBlockWithOffset();
    void roundTrip();
    void writeWithOpenResource();
    void damagedIndex_data();
    void damagedIndex();
    void pathNames_data();
    void pathNames();

private:
    QString writeFile(const QString &name, const QByteArray &bytes);

    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_Resource::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

// Returns the full path, or a null string if the file cannot be opened or takes fewer bytes than
// given. The QFile is closed on return, so the data is on disk before a Resource opens the path.
QString tst_Resource::writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

void tst_Resource::segment()
{
    const QByteArray bytes = patterned(1100);
    const QString path = writeFile(QStringLiteral("data"), bytes);
    // The end is exclusive: 1000 to 1010 are the 10 bytes at 1000 to 1009.
    Resource resource(path, Range<qint64>::fromStartAndEnd(1000, 1010));
    QCOMPARE(resource.size(), qint64(10));
    QVERIFY(resource.open());
    QCOMPARE(resource.pos(), qint64(0));
    // The file has 90 more bytes after the range, but a read of 20 stops at the end of the range.
    QCOMPARE(resource.read(20), bytes.mid(1000, 10));
    QVERIFY(resource.atEnd());

    // Seeking to the end and even beyond it succeeds. A read there gives nothing, although the
    // file has a byte at 1015.
    QVERIFY(resource.seek(10));
    QCOMPARE(resource.read(20), QByteArray());
    QVERIFY(resource.seek(15));
    QCOMPARE(resource.read(20), QByteArray());

    // Position 4 of the resource is byte 1004 of the file.
    QVERIFY(resource.seek(4));
    QCOMPARE(resource.read(3), bytes.mid(1004, 3));
    QCOMPARE(resource.pos(), qint64(7));
    QCOMPARE(resource.readAll(), bytes.mid(1007, 3));

    // Writing is refused.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("ReadOnly device")));
    QCOMPARE(resource.write("x", 1), qint64(-1));
}

void tst_Resource::openTwice()
{
    const QString path = writeFile(QStringLiteral("data"), "0123456789");
    Resource resource(path);
    QVERIFY(resource.open());
    QCOMPARE(resource.read(3), QByteArray("012"));
    // A second open() is refused but does no harm to the first: the resource stays open and
    // reading goes on at position 3. The write of the manager depends on this refusal, see
    // writeWithOpenResource().
    QVERIFY(!resource.open());
    QVERIFY(resource.isOpen());
    QCOMPARE(resource.pos(), qint64(3));
    QCOMPARE(resource.read(3), QByteArray("345"));

    resource.close();
    QVERIFY(!resource.isOpen());
    // After close() it can be opened again and starts at position 0, not where the last read
    // ended.
    QVERIFY(resource.open());
    QCOMPARE(resource.read(2), QByteArray("01"));
}

void tst_Resource::missingFile()
{
    const QString path = m_dir->filePath(QStringLiteral("missing"));
    Resource resource(path);
    // The constructor accepts a path without a file and takes the size as 0; open() is the call
    // that fails.
    QCOMPARE(resource.size(), qint64(0));
    QVERIFY(!resource.open());
    // Fails for the same reason as the resource did, which gives the text to expect without fixing
    // the wording of the system.
    QFile file(path);
    QVERIFY(!file.open(QIODevice::ReadOnly));
    QCOMPARE(resource.errorString(), file.errorString());
    QVERIFY(!resource.isOpen());
}

void tst_Resource::modeOnlyOpen()
{
    const QString path = writeFile(QStringLiteral("data"), "0123456789");
    Resource resource(path);
    // The overload with a mode sets the state of the device but does not open the file behind it.
    // isOpen() is then true, yet reading fails in the seek on the closed file and returns -1.
    // open() without arguments is the one that makes a resource readable.
    QVERIFY(resource.open(QIODevice::ReadOnly));
    QVERIFY(resource.isOpen());
    QTest::ignoreMessage(QtWarningMsg, "QFileDevice::seek: IODevice is not open");
    char buffer[4];
    QCOMPARE(resource.read(buffer, 4), qint64(-1));
}

void tst_Resource::constructors()
{
    const QString path = writeFile(QStringLiteral("archive.7z"), "0123456789");

    Resource whole(path);
    // Without a name of its own a resource is called after its file, without the directory.
    QCOMPARE(whole.name(), QByteArray("archive.7z"));
    QCOMPARE(whole.segment(), Range<qint64>::fromStartAndEnd(0, 10));

    // A name is a byte array and is kept byte by byte, here with a UTF-8 "ä".
    Resource named(path, QByteArrayLiteral("other \xc3\xa4.7z"));
    QCOMPARE(named.name(), QByteArray("other \xc3\xa4.7z"));
    QCOMPARE(named.size(), qint64(10));

    // Start and length, not start and end: the bytes 2 to 6.
    Resource ranged(path, Range<qint64>::fromStartAndLength(2, 5));
    QCOMPARE(ranged.name(), QByteArray("archive.7z"));
    QVERIFY(ranged.open());
    QCOMPARE(ranged.readAll(), QByteArray("23456"));

    // The size is taken at construction.
    writeFile(QStringLiteral("archive.7z"), "01234567890123456789");
    QCOMPARE(whole.size(), qint64(10));
}

void tst_Resource::copyData()
{
    const QByteArray bytes = patterned(10000 + 7);
    const QString path = writeFile(QStringLiteral("data"), bytes);
    // The range starts at 7, so the copy is wrong if positions of the resource and of the file are
    // mixed up. Its length of 10000 is no multiple of the 4096-byte chunk, which leaves a shorter
    // last one.
    Resource resource(path, Range<qint64>::fromStartAndLength(7, 10000));
    QVERIFY(resource.open());

    QFile out(m_dir->filePath(QStringLiteral("out")));
    QVERIFY(out.open(QIODevice::WriteOnly));
    Resource::copyData(&resource, &out);
    out.close();
    QVERIFY(out.open(QIODevice::ReadOnly));
    QCOMPARE(out.readAll(), bytes.mid(7));
    QVERIFY(resource.atEnd());

    // A copy starts at the resource's position and does not seek.
    QVERIFY(resource.seek(9000));
    QFile tail(m_dir->filePath(QStringLiteral("tail")));
    QVERIFY(tail.open(QIODevice::WriteOnly));
    QVERIFY(errorOf([&] {
                Resource::copyData(&resource, &tail);
            }).startsWith(QLatin1String("Read failed after 0 bytes")));
}

void tst_Resource::copyDataFailures()
{
    // The segment reaches past the end of the file: the second chunk comes up short.
    const QString path = writeFile(QStringLiteral("data"), patterned(5000));
    // Opening does not check the range against the file. Of the 5000 bytes the first chunk takes
    // 4096; the 904 that remain do not fill the second and are not counted in the message.
    Resource resource(path, Range<qint64>::fromStartAndLength(0, 10000));
    QVERIFY(resource.open());
    QFile out(m_dir->filePath(QStringLiteral("out")));
    QVERIFY(out.open(QIODevice::WriteOnly));
    const QString message = errorOf([&] { Resource::copyData(&resource, &out); });
    QCOMPARE(message, QStringLiteral("Read failed after 4096 bytes: %1").arg(resource.errorString()));

    Resource whole(path);
    QVERIFY(whole.open());
    QFile readOnly(path);
    QVERIFY(readOnly.open(QIODevice::ReadOnly));
    // Has to be announced before the call that causes the warning.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("ReadOnly device")));
    QCOMPARE(errorOf([&] { Resource::copyData(&whole, &readOnly); }),
             QStringLiteral("Write failed after 0 bytes: %1").arg(readOnly.errorString()));

    // Nothing to copy is no error.
    Resource empty(path, Range<qint64>());
    Resource::copyData(&empty, &readOnly);
}

void tst_Resource::collection()
{
    const QString path = writeFile(QStringLiteral("data"), "0123456789");

    ResourceCollection first;
    ResourceCollection second;
    // A collection created without a name gets a UUID in braces: 36 characters and the two braces.
    // Two such collections can therefore be kept side by side in a manager, where names are the
    // keys.
    QCOMPARE(first.name().size(), 38);
    QVERIFY(first.name().startsWith('{') && first.name().endsWith('}'));
    QVERIFY(first.name() != second.name());

    QObject parent;
    QSharedPointer<Resource> a(new Resource(path, Range<qint64>::fromStartAndLength(0, 2)));
    a->setName("same");
    // Appending takes the resource away from its QObject parent. Otherwise both the parent and the
    // shared pointer would delete it.
    a->setParent(&parent);
    QSharedPointer<Resource> b(new Resource(path, Range<qint64>::fromStartAndLength(2, 2)));
    b->setName("same");
    QSharedPointer<Resource> c(new Resource(path, QByteArray("c")));

    ResourceCollection collection(QByteArrayLiteral("comp"));
    collection.appendResource(a);
    QCOMPARE(a->parent(), nullptr);
    collection.appendResources({b, c});
    QCOMPARE(collection.resources().size(), 3);
    // Both a and b are called "same"; the lookup gives the one appended first. It also respects
    // case, as "SAME" finds nothing.
    QCOMPARE(collection.resourceByName("same"), a);
    QCOMPARE(collection.resourceByName("c"), c);
    QVERIFY(collection.resourceByName("SAME").isNull());

    // Copies share the resources.
    ResourceCollection copy = collection;
    // Opening the resource through the copy opens the one object that c points to as well. Code
    // holding a copy of a collection can thus change the state others see.
    QVERIFY(copy.resourceByName("c")->open());
    QVERIFY(c->isOpen());
}

void tst_Resource::manager()
{
    ResourceCollectionManager manager;
    QCOMPARE(manager.collectionCount(), 0);

    // An unknown name gives an empty collection with a newly generated name, different at each
    // call. It does not carry the name asked for and is not added to the manager: the count below
    // is 2 after two insertions.
    const ResourceCollection unknown = manager.collectionByName("nothing");
    QCOMPARE(unknown.name().size(), 38);
    QVERIFY(unknown.resources().isEmpty());
    QVERIFY(manager.collectionByName("nothing").name() != unknown.name());

    const QString path = writeFile(QStringLiteral("data"), "0123456789");
    ResourceCollection one("x");
    one.appendResource(QSharedPointer<Resource>(new Resource(path)));
    manager.insertCollection(one);
    manager.insertCollection(ResourceCollection("y"));
    QCOMPARE(manager.collectionCount(), 2);

    // Same name replaces.
    manager.insertCollection(ResourceCollection("x"));
    QCOMPARE(manager.collectionCount(), 2);
    // The replacement is complete; the resource of the first "x" is not merged into the new one.
    QVERIFY(manager.collectionByName("x").resources().isEmpty());

    manager.removeCollection("x");
    QCOMPARE(manager.collectionCount(), 1);
    QCOMPARE(manager.collections().first().name(), QByteArray("y"));
    manager.clear();
    QCOMPARE(manager.collectionCount(), 0);
}

void tst_Resource::writeBlock()
{
    const QString a = writeFile(QStringLiteral("a"), "AAA");
    const QString bb = writeFile(QStringLiteral("bb"), "BBBBB");
    ResourceCollection collection("c");
    collection.appendResource(QSharedPointer<Resource>(new Resource(a)));
    collection.appendResource(QSharedPointer<Resource>(new Resource(bb)));
    ResourceCollectionManager manager;
    manager.insertCollection(collection);

    QFile out(m_dir->filePath(QStringLiteral("block")));
    QVERIFY(out.open(QIODevice::ReadWrite));
    // Stands for data written before the block. write() starts at the current position of the
    // device, here 26.
    out.write(QByteArray(26, '-'));
    // The returned range covers the index alone, from its first count at 101 to behind its closing
    // count: 8 + 9 + 8 + 8 + 8 = 41 bytes, so it ends at 142.
    const Range<qint64> index = manager.write(&out, 0);
    QCOMPARE(index.start(), qint64(101));
    QCOMPARE(index.end(), qint64(142));

    // The number of collections comes first, then a body for each: the number of resources, a row
    // with name, start and length for each of them, and then their data. The rows hold positions
    // of data that follows later, so they have to be worked out from the lengths: 34 + 8 for the
    // count + 25 for row "a" + 26 for row "bb" gives 93. The index repeats the number of
    // collections at both ends, and its one row says that the body starts at 34 and is 67 bytes
    // long, up to the index at 101.
    const QByteArray expected = QByteArray(26, '-') + int64Bytes(1) // N at 26
        + int64Bytes(2) // M at 34
        + byteArrayBytes("a") + int64Bytes(93) + int64Bytes(3) // row ends at 67
        + byteArrayBytes("bb") + int64Bytes(96) + int64Bytes(5) // row ends at 93
        + "AAA" + "BBBBB" // 93 to 100
        + int64Bytes(1) + byteArrayBytes("c") + int64Bytes(34) + int64Bytes(67) + int64Bytes(1);
    out.seek(0);
    QCOMPARE(out.readAll(), expected);
}

void tst_Resource::readBlockWithOffset()
{
    // The block of writeBlock placed after 1000 other bytes, positions stored relative to them.
    const QByteArray block = QByteArray(26, '-') + int64Bytes(1) + int64Bytes(2) + byteArrayBytes("a")
        + int64Bytes(93) + int64Bytes(3) + byteArrayBytes("bb") + int64Bytes(96) + int64Bytes(5) + "AAA"
        + "BBBBB" + int64Bytes(1) + byteArrayBytes("c") + int64Bytes(34) + int64Bytes(67) + int64Bytes(1);
    const QString path = writeFile(QStringLiteral("data"), QByteArray(1000, 'p') + block);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The caller has to place the file at the start of the index: 1000 + 101. Afterwards the
    // position is right behind the closing count.
    QVERIFY(file.seek(1101));
    ResourceCollectionManager manager;
    manager.read(&file, 1000);
    QCOMPARE(file.pos(), qint64(1142));

    QCOMPARE(manager.collectionCount(), 1);
    const ResourceCollection collection = manager.collectionByName("c");
    QCOMPARE(collection.name(), QByteArray("c"));
    const QList<QSharedPointer<Resource>> resources = collection.resources();
    QCOMPARE(resources.size(), 2);
    QCOMPARE(resources.at(0)->name(), QByteArray("a"));
    // The offset is added to the stored position: 1000 + 93 = 1093, with a length of 3.
    QCOMPARE(resources.at(0)->segment(), Range<qint64>::fromStartAndEnd(1093, 1096));
    QCOMPARE(resources.at(1)->name(), QByteArray("bb"));
    QCOMPARE(resources.at(1)->segment(), Range<qint64>::fromStartAndEnd(1096, 1101));

    // Nothing is opened by the read; each resource opens the file on its own.
    QVERIFY(!resources.at(0)->isOpen());
    QVERIFY(resources.at(0)->open());
    QVERIFY(resources.at(1)->open());
    // Both are open at once and read in reverse order. Each keeps its own position, and that of
    // the file used for reading the index does not move.
    QCOMPARE(resources.at(1)->readAll(), QByteArray("BBBBB"));
    QCOMPARE(resources.at(0)->readAll(), QByteArray("AAA"));
    QCOMPARE(file.pos(), qint64(1142));
}

void tst_Resource::roundTrip()
{
    ResourceCollectionManager manager;
    QHash<QByteArray, QList<QPair<QByteArray, QByteArray>>> expected;
    // Collection c has c resources, from none to three, with sizes of 1, 3001 and 6001 bytes.
    // Their names contain non-ASCII bytes, and the seed tells apart the equally long resources of
    // different collections.
    for (int c = 0; c < 4; ++c) {
        const QByteArray name = "collection-" + QByteArray::number(c);
        ResourceCollection collection(name);
        for (int r = 0; r < c; ++r) {
            const QByteArray bytes = patterned(r * 3000 + 1, c);
            const QByteArray resourceName = "r\xc3\xa9" + QByteArray::number(r) + ".7z";
            const QString path = writeFile(QString::fromLatin1(name) + QString::number(r), bytes);
            collection.appendResource(QSharedPointer<Resource>(new Resource(path, resourceName)));
            expected[name].append(qMakePair(resourceName, bytes));
        }
        // The operator creates the entry if it is not there. Without this line the empty
        // collection-0 would be missing from the table and not be checked.
        expected[name];
        manager.insertCollection(collection);
    }

    QFile out(m_dir->filePath(QStringLiteral("block")));
    QVERIFY(out.open(QIODevice::ReadWrite));
    out.write("prefix");
    // The offset is added when writing too, so -6 stores positions relative to the end of the
    // 6-byte prefix: file position 6 becomes 0. read() gets the opposite value, +6, to undo it.
    // The returned range is not shifted and can be used for seek() as it is.
    const Range<qint64> index = manager.write(&out, -6);
    out.close();

    QFile in(out.fileName());
    QVERIFY(in.open(QIODevice::ReadOnly));
    QVERIFY(in.seek(index.start()));
    ResourceCollectionManager read;
    read.read(&in, 6);
    QCOMPARE(in.pos(), index.end());
    QCOMPARE(read.collectionCount(), 4);
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        // Collections are looked up by name, as their order is not part of the test; the resources
        // within one have to keep theirs.
        const QList<QSharedPointer<Resource>> resources = read.collectionByName(it.key()).resources();
        QCOMPARE(resources.size(), it.value().size());
        for (int i = 0; i < resources.size(); ++i) {
            QCOMPARE(resources.at(i)->name(), it.value().at(i).first);
            QVERIFY(resources.at(i)->open());
            QCOMPARE(resources.at(i)->readAll(), it.value().at(i).second);
        }
    }
}

void tst_Resource::writeWithOpenResource()
{
    const QString path = writeFile(QStringLiteral("busy.7z"), "0123");
    QSharedPointer<Resource> resource(new Resource(path));
    // write() opens the resources itself, and an open one refuses that. The write has to report it
    // by name instead of copying from whatever position the resource has.
    QVERIFY(resource->open());
    ResourceCollection collection("c");
    collection.appendResource(resource);
    ResourceCollectionManager manager;
    manager.insertCollection(collection);

    QFile out(m_dir->filePath(QStringLiteral("block")));
    QVERIFY(out.open(QIODevice::WriteOnly));
    QCOMPARE(errorOf([&] { manager.write(&out, 0); }),
             QStringLiteral("Cannot open resource busy.7z: %1").arg(resource->errorString()));
}

void tst_Resource::damagedIndex_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<qint64>("indexStart");
    // The start of the expected error; empty when the block is valid.
    QTest::addColumn<QString>("message");

    // A valid body at 0: M = 1, row "a" with data at 33 (3 bytes), then the data; the index at 36.
    const QByteArray body = int64Bytes(1) + byteArrayBytes("a") + int64Bytes(33) + int64Bytes(3) + "AAA";
    const qint64 at = body.size();
    // An index with one row for collection "c". Its 41 bytes are the count at 0, the name at 8,
    // the start at 17, the length at 25 and the closing count at 33. The two counts are separate
    // arguments so that a row can make them differ.
    const auto index = [](qint64 count, qint64 start, qint64 length, qint64 closing) -> QByteArray {
        return int64Bytes(count) + byteArrayBytes("c") + int64Bytes(start) + int64Bytes(length)
            + int64Bytes(closing);
    };

    QTest::newRow("valid") << body + index(1, 0, at, 1) << at << QString();
    QTest::newRow("negative count") << body + int64Bytes(-1) << at
                                    << QStringLiteral("Invalid resource collection count -1.");
    // Both counts agree, so comparing them would find nothing. The number is refused because the
    // rest of the file cannot hold that many rows, before any of them is read.
    QTest::newRow("count beyond the file") << body + index(1000000, 0, at, 1000000) << at
                                           << QStringLiteral("Invalid resource collection count 1000000.");
    QTest::newRow("closing count differs")
        << body + index(1, 0, at, 2) << at
        << QStringLiteral(
               "Mismatch of resource collection counts: 1 at the start of the index, 2 at its end.");
    // Cut in the middle of the only row: 12 bytes after the count are too few for a row, which
    // makes the count itself invalid.
    QTest::newRow("index without its rows")
        << body + index(1, 0, at, 1).left(20) << at << QStringLiteral("Invalid resource collection count 1.");
    // The row is complete and 7 of the 8 bytes of the closing count are left, so this gets past
    // the check of the count and fails in the read.
    QTest::newRow("truncated closing count")
        << body + index(1, 0, at, 1).left(40) << at << QStringLiteral("Read failed after 7 bytes: ");
    // damagedIndex() reads with an offset of 100, so -8 would be file position 92, which exists.
    // It is refused all the same, as it lies before the data the positions relate to.
    QTest::newRow("body before the data")
        << body + index(1, -8, at, 1) << at
        << QStringLiteral("Invalid range -8, 36 of the resource collection c.");
    // 8 + 36 = 44 lies behind the start of the index at 36; a body has to end before it.
    QTest::newRow("body past the index") << body
            + index(1, 8, at, 1) << at << QStringLiteral("Invalid range 8, 36 of the resource collection c.");
    // The end, 1 plus the largest qint64, does not fit into a qint64. The range has to be refused
    // without relying on that sum.
    QTest::newRow("body length overflows")
        << body + index(1, 1, std::numeric_limits<qint64>::max(), 1) << at
        << QStringLiteral("Invalid range 1, 9223372036854775807 of the resource collection c.");

    QByteArray hugeCount = body;
    // Replaces the resource count at the start of the body. A body of 36 bytes cannot hold that
    // many rows, so the count must be refused before it is used.
    hugeCount.replace(0, 8, int64Bytes(std::numeric_limits<qint64>::max()));
    QTest::newRow("resource count beyond the body")
        << hugeCount + index(1, 0, at, 1) << at
        << QStringLiteral("Invalid resource count 9223372036854775807 in the resource collection c.");

    QByteArray outside = body;
    // Replaces start and length of the row, the 16 bytes from 17. 33 + 4 = 37 is one byte past the
    // body.
    outside.replace(17, 16, int64Bytes(33) + int64Bytes(4));
    QTest::newRow("resource past its body")
        << outside + index(1, 0, at, 1) << at
        << QStringLiteral("Invalid range 33, 4 of the resource a in the resource collection c.");
    QByteArray negative = body;
    negative.replace(17, 16, int64Bytes(-5) + int64Bytes(3));
    QTest::newRow("resource before its body")
        << negative + index(1, 0, at, 1) << at
        << QStringLiteral("Invalid range -5, 3 of the resource a in the resource collection c.");

    // Two collections over the same body would multiply the resources without bound.
    const QByteArray twice = int64Bytes(2) + byteArrayBytes("c") + int64Bytes(0) + int64Bytes(at)
        + byteArrayBytes("d") + int64Bytes(0) + int64Bytes(at) + int64Bytes(2);
    QTest::newRow("shared body") << body + twice << at
                                 << QStringLiteral("Invalid resource count 1 in the resource collection d.");
}

void tst_Resource::damagedIndex()
{
    QFETCH(QByteArray, block);
    QFETCH(qint64, indexStart);
    QFETCH(QString, message);

    // The same bytes after 100 others, read with that offset.
    const QString path = writeFile(QStringLiteral("block"), QByteArray(100, 'x') + block);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.seek(100 + indexStart));
    ResourceCollectionManager manager;
    const QString error = errorOf([&] { manager.read(&file, 100); });
    // Only the start is compared, since a failed read ends with a text from the system. An empty
    // message stands for a block that must be read without an error.
    QVERIFY2(message.isEmpty() ? error.isEmpty() : error.startsWith(message), qPrintable(error));
    if (message.isEmpty()) {
        // Goes through to the data, which shows that the offset also reached the range of the
        // resource: 100 + 33.
        const QSharedPointer<Resource> resource = manager.collectionByName("c").resourceByName("a");
        QVERIFY(resource);
        QVERIFY(resource->open());
        QCOMPARE(resource->readAll(), QByteArray("AAA"));
    }
}

void tst_Resource::pathNames_data()
{
    // Names become parts of "installer://" paths; none may make an empty part there.
    QTest::addColumn<QByteArray>("collection");
    QTest::addColumn<QByteArray>("resource");
    QTest::addColumn<QString>("message"); // empty when the names are taken

    // Slashes within a name and bytes outside ASCII are allowed; what matters is where a slash
    // stands and that the name is not empty.
    QTest::newRow("plain") << QByteArray("org.example") << QByteArray("1.0data.7z") << QString();
    QTest::newRow("inner slash") << QByteArray("a/b") << QByteArray("r") << QString();
    QTest::newRow("non-ASCII") << QByteArray("org.\xc3\xa4") << QByteArray("\xe4\xb8\xad.7z") << QString();

    const QString collection = QStringLiteral("Invalid resource collection name \"%1\".");
    QTest::newRow("collection with a leading slash") << QByteArray("/a") << QByteArray("r") << collection.arg("/a");
    QTest::newRow("collection with a trailing slash") << QByteArray("a/") << QByteArray("r") << collection.arg("a/");
    QTest::newRow("collection with a double slash")
        << QByteArray("a//b") << QByteArray("r") << collection.arg("a//b");
    QTest::newRow("collection of a slash") << QByteArray("/") << QByteArray("r") << collection.arg("/");
    // An empty name would be an empty part by itself, just like the one before a leading slash or
    // between two slashes.
    QTest::newRow("empty collection name") << QByteArray() << QByteArray("r") << collection.arg("");

    // These rows use the valid collection name "c", so the name of the resource is the one thing
    // that can be refused.
    const QString resource = QStringLiteral("Invalid resource name \"%1\" in the resource collection c.");
    QTest::newRow("resource with a leading slash") << QByteArray("c") << QByteArray("/r") << resource.arg("/r");
    QTest::newRow("resource with a trailing slash") << QByteArray("c") << QByteArray("r/") << resource.arg("r/");
    QTest::newRow("resource with a double slash")
        << QByteArray("c") << QByteArray("x//y") << resource.arg("x//y");
    QTest::newRow("empty resource name") << QByteArray("c") << QByteArray() << resource.arg("");
}

void tst_Resource::pathNames()
{
    QFETCH(QByteArray, collection);
    QFETCH(QByteArray, resource);
    QFETCH(QString, message);

    // One collection at 0 with one 3-byte resource, then the index.
    const QByteArray body = int64Bytes(1) + byteArrayBytes(resource) + int64Bytes(32 + resource.size())
        + int64Bytes(3) + "AAA";
    const QByteArray index = int64Bytes(1) + byteArrayBytes(collection) + int64Bytes(0) + int64Bytes(body.size())
        + int64Bytes(1);
    const QString path = writeFile(QStringLiteral("block"), body + index);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.seek(body.size()));
    ResourceCollectionManager manager;
    // Compared as a whole, unlike in damagedIndex(), as these messages contain no text from the
    // system.
    QCOMPARE(errorOf([&] { manager.read(&file, 0); }), message);
    if (message.isEmpty()) {
        const QSharedPointer<Resource> read = manager.collectionByName(collection).resourceByName(resource);
        QVERIFY(read);
        QVERIFY(read->open());
        QCOMPARE(read->readAll(), QByteArray("AAA"));
    } else {
        // A failed read must not leave a collection behind in the manager, even if the name at
        // fault is that of a resource inside it.
        QCOMPARE(manager.collectionCount(), 0);
    }
}

QTEST_GUILESS_MAIN(tst_Resource)

#include "tst_resource.moc"
