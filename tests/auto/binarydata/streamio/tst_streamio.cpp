// SPDX-License-Identifier: LGPL-2.1-or-later
// Numbers, ranges, byte arrays, strings and whole copies on file devices.

#include "errors.h"
#include "streamio.h"

#include <QTemporaryDir>
#include <QtTest>

#include "binarydatatestutils.h"

using namespace Ovrin;

using BinaryDataTest::errorOf;
using BinaryDataTest::int64Bytes;

namespace {

// A file holding bytes, open for reading and writing at position 0.
class ScratchFile
{
public:
    // Every byte of the initial content must be accepted by the write, and the file is then
    // rewound, because writing leaves the position at the end and the tests expect to read from
    // the first byte.
    explicit ScratchFile(const QByteArray &bytes = QByteArray())
    {
        QVERIFY(m_dir.isValid());
        m_file.setFileName(m_dir.filePath(QStringLiteral("data")));
        QVERIFY(m_file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        QCOMPARE(m_file.write(bytes), qint64(bytes.size()));
        QVERIFY(m_file.seek(0));
    }

    // The file stays owned by this object, so the pointer is valid only as long as the ScratchFile
    // lives.
    QFile *file() { return &m_file; }
    QString path() const { return m_file.fileName(); }
    QString dirPath(const QString &name) const { return m_dir.filePath(name); }

    // Returns the whole file whatever the current position. Buffered writes are flushed first, and
    // the position is put back afterwards, so a test can check the bytes between two operations
    // without disturbing the next one.
    QByteArray contents()
    {
        const qint64 pos = m_file.pos();
        m_file.flush();
        m_file.seek(0);
        const QByteArray all = m_file.readAll();
        m_file.seek(pos);
        return all;
    }

private:
    // Declared before m_file so that it is destroyed after it: the file is closed before the
    // directory holding it is removed.
    QTemporaryDir m_dir;
    QFile m_file;
};

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data supplies the rows for the slot
// whose name it extends, which runs once per row and reads the columns with QFETCH.
class tst_StreamIo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void int64Encoding();
    void int64AtEnd();
    void rangeRoundTrip();
    void byteArrayAndString_data();
    void byteArrayAndString();
    void stringStopsAtNul();
    void damagedCounts_data();
    void damagedCounts();
    void shortRead();
    void blockingReadAndWriteEdges();
    void copy_data();
    void copy();
    void copyFromShortSource();
    void retrieveData();
    void openFailures();
};

void tst_StreamIo::int64Encoding()
{
    ScratchFile scratch;
    appendInt64(scratch.file(), 0x12023234);
    appendInt64(scratch.file(), -2);
    // Values take eight bytes, least significant byte first, in two's complement: 0x12023234
    // becomes 34 32 02 12 and four zero bytes, and -2 becomes fe followed by seven ff.
    QCOMPARE(scratch.contents(),
             QByteArray::fromHex("3432021200000000"
                                 "feffffffffffffff"));

    scratch.file()->seek(0);
    QCOMPARE(retrieveInt64(scratch.file()), qint64(0x12023234));
    QCOMPARE(retrieveInt64(scratch.file()), qint64(-2));
    QCOMPARE(scratch.file()->pos(), qint64(16));
}

void tst_StreamIo::int64AtEnd()
{
    ScratchFile scratch(int64Bytes(7));
    QCOMPARE(retrieveInt64(scratch.file()), qint64(7));
    // With no byte left the result is 0 rather than an error, and repeating the read changes
    // nothing: the position stays at 8. A caller can't tell this 0 from a stored one by the value
    // alone. A partly present value is an error instead, see shortRead().
    QCOMPARE(retrieveInt64(scratch.file()), qint64(0));
    QCOMPARE(retrieveInt64(scratch.file()), qint64(0));
    QCOMPARE(scratch.file()->pos(), qint64(8));

    // A range read at the end has both halves 0.
    const Range<qint64> range = retrieveInt64Range(scratch.file());
    QCOMPARE(range.start(), qint64(0));
    QCOMPARE(range.end(), qint64(0));
}

void tst_StreamIo::rangeRoundTrip()
{
    ScratchFile scratch;
    appendInt64Range(scratch.file(), Range<qint64>::fromStartAndEnd(100, 164));
    // The second stored number is the length, not the end: 100 to 164 is written as 100 and 64,
    // and reading adds them up again to get the end.
    QCOMPARE(scratch.contents(), int64Bytes(100) + int64Bytes(64));

    scratch.file()->seek(0);
    const Range<qint64> range = retrieveInt64Range(scratch.file());
    QCOMPARE(range.start(), qint64(100));
    QCOMPARE(range.end(), qint64(164));
    QCOMPARE(range.length(), qint64(64));
    QCOMPARE(Range<qint64>(), Range<qint64>::fromStartAndLength(0, 0));
}

void tst_StreamIo::byteArrayAndString_data()
{
    QTest::addColumn<QString>("text");
    // The expected bytes are an Int64 count followed by the data. The count is in UTF-8 bytes, not
    // characters: the three characters of the last row take 1 + 2 + 3 = 6 bytes.
    QTest::addColumn<QByteArray>("stored");

    QTest::newRow("empty") << QString() << int64Bytes(0);
    QTest::newRow("ascii") << QStringLiteral("Copy") << int64Bytes(4) + QByteArray("Copy");
    QTest::newRow("utf-8") << QStringLiteral("f\u00fc\u20ac")
                           << int64Bytes(6) + QByteArray("f\xc3\xbc\xe2\x82\xac");
}

void tst_StreamIo::byteArrayAndString()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, stored);

    ScratchFile scratch;
    appendString(scratch.file(), text);
    appendByteArray(scratch.file(), text.toUtf8());
    // A string and a byte array holding its UTF-8 form are stored identically, hence the same
    // bytes twice.
    QCOMPARE(scratch.contents(), stored + stored);

    scratch.file()->seek(0);
    const QString read = retrieveString(scratch.file());
    QCOMPARE(read, text);
    // Needs its own check because QCOMPARE treats null and empty strings as equal. In the first
    // row a null string is written, and an empty but non-null one comes back.
    QVERIFY(!read.isNull());
    QCOMPARE(retrieveByteArray(scratch.file()), text.toUtf8());
    QVERIFY(scratch.file()->atEnd());
}

void tst_StreamIo::stringStopsAtNul()
{
    // The explicit size 5 keeps the bytes after the NUL; without it QByteArray would end at "ab".
    ScratchFile scratch(int64Bytes(5) + QByteArray("ab\0cd", 5) + int64Bytes(9));
    QCOMPARE(retrieveString(scratch.file()), QStringLiteral("ab"));
    // The text is cut at the NUL, yet all five stored bytes are consumed: 8 for the count plus 5
    // is 13. Otherwise the following Int64 would be read from the wrong place.
    QCOMPARE(scratch.file()->pos(), qint64(13));
    QCOMPARE(retrieveInt64(scratch.file()), qint64(9));
}

void tst_StreamIo::damagedCounts_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");

    // The 16 bytes of filler make sure that the count itself is rejected, not a lack of data after
    // it.
    QTest::newRow("negative") << int64Bytes(-1) + QByteArray(16, 'x')
                              << QStringLiteral("Invalid stored size -1 at position 0.");
    // The smallest count that is too large. The cast comes before the shift because 1 << 31
    // doesn't fit in a 32-bit int.
    QTest::newRow("beyond 2^31-1") << int64Bytes(qint64(1) << 31) + QByteArray(16, 'x')
                                   << QStringLiteral("Invalid stored size 2147483648 at position 0.");
    QTest::newRow("huge") << int64Bytes(std::numeric_limits<qint64>::max())
                          << QStringLiteral("Invalid stored size 9223372036854775807 at position 0.");
    // From here on the count is acceptable in itself and is compared with what follows it: 18
    // bytes in the file less 8 for the count leaves 10.
    QTest::newRow("more than left")
        << int64Bytes(1000000) + QByteArray(10, 'x')
        << QStringLiteral("Stored size 1000000 at position 0 exceeds the 10 bytes left in the file.");
    QTest::newRow("one byte short")
        << int64Bytes(4) + QByteArray("abc")
        << QStringLiteral("Stored size 4 at position 0 exceeds the 3 bytes left in the file.");
}

void tst_StreamIo::damagedCounts()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);

    // Each reader gets a fresh file, since the expected message names position 0.
    ScratchFile byteArray(bytes);
    QCOMPARE(errorOf([&] { retrieveByteArray(byteArray.file()); }), message);
    ScratchFile string(bytes);
    QCOMPARE(errorOf([&] { retrieveString(string.file()); }), message);
}

void tst_StreamIo::shortRead()
{
    ScratchFile scratch(QByteArray("abc"));
    char buffer[8] = {};
    const QString message = errorOf([&] { blockingRead(scratch.file(), buffer, 8); });
    // The error text is taken from the device after the failed read, so the test doesn't depend on
    // the platform's wording.
    QCOMPARE(message, QStringLiteral("Read failed after 3 bytes: %1").arg(scratch.file()->errorString()));

    // An Int64 with only 3 bytes left fails the same way instead of yielding a partial value.
    ScratchFile partial(QByteArray("abc"));
    QVERIFY(errorOf([&] {
                retrieveInt64(partial.file());
            }).startsWith(QLatin1String("Read failed after 3 bytes")));
}

void tst_StreamIo::blockingReadAndWriteEdges()
{
    ScratchFile scratch(QByteArray("abcdef"));
    char buffer[4] = {'-', '-', '-', '-'};
    QCOMPARE(blockingRead(scratch.file(), buffer, 0), qint64(0));
    // A length of zero or less is handed back unchanged and reads nothing; the next read still
    // starts at "a".
    QCOMPARE(blockingRead(scratch.file(), buffer, -3), qint64(-3));
    QCOMPARE(blockingRead(scratch.file(), buffer, 4), qint64(4));
    QCOMPARE(QByteArray(buffer, 4), QByteArray("abcd"));
    QCOMPARE(scratch.file()->pos(), qint64(4));

    scratch.file()->seek(6);
    // Marks the first byte, which now holds 'a', to show that a read at the end leaves the buffer
    // alone. Such a read returns 0, while one that ends partway through is an error.
    buffer[0] = '-';
    QCOMPARE(blockingRead(scratch.file(), buffer, 4), qint64(0));
    QCOMPARE(buffer[0], '-');

    QCOMPARE(blockingWrite(scratch.file(), "xy", 0), qint64(0));
    QCOMPARE(blockingWrite(scratch.file(), "xy", -1), qint64(-1));
    QCOMPARE(blockingWrite(scratch.file(), QByteArray("xyz")), qint64(3));
    // Only the three bytes of the last write were added, at position 6 where the end-of-file read
    // left off.
    QCOMPARE(scratch.contents(), QByteArray("abcdefxyz"));

    // A device open only for reading fails to write with the write error.
    QFile readOnly(scratch.path());
    QVERIFY(readOnly.open(QIODevice::ReadOnly));
    // Must come before the write: Qt prints this warning during it, and the test also fails if the
    // expected message never appears.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("ReadOnly device")));
    QVERIFY(errorOf([&] {
                blockingWrite(&readOnly, "x", 1);
            }).startsWith(QLatin1String("Write failed after 0 bytes: ")));
}

void tst_StreamIo::copy_data()
{
    QTest::addColumn<qint64>("size");
    // Differs from size only for the negative row, where nothing is copied.
    QTest::addColumn<qint64>("copied");

    // 700000 is two full chunks of 262144 bytes and a last one of 175712.
    QTest::newRow("several chunks") << qint64(700000) << qint64(700000);
    QTest::newRow("one chunk exactly") << qint64(256 * 1024) << qint64(256 * 1024);
    QTest::newRow("part of the source") << qint64(10000) << qint64(10000);
    QTest::newRow("one byte") << qint64(1) << qint64(1);
    QTest::newRow("zero") << qint64(0) << qint64(0);
    QTest::newRow("negative") << qint64(-5) << qint64(0);
}

void tst_StreamIo::copy()
{
    QFETCH(qint64, size);
    QFETCH(qint64, copied);

    // Longer than the largest size copied, so a copy that runs past its limit shows up.
    QByteArray source(800000, '\0');
    // The i / 251 term breaks the 256-byte period of i * 7, so chunks differ and a repeated or
    // swapped one is noticed: byte 0 is 0, while byte 262144, the first of the second chunk, is
    // 20.
    for (int i = 0; i < source.size(); ++i)
        source[i] = char(i * 7 + i / 251);

    ScratchFile in(source);
    ScratchFile out(QByteArray("head"));
    // Moves past "head", which would otherwise be overwritten; the copy starts at the current
    // position of both devices.
    out.file()->seek(4);
    blockingCopy(in.file(), out.file(), size);
    // The source is left right after the copied bytes, with nothing read ahead.
    QCOMPARE(in.file()->pos(), copied);
    QCOMPARE(out.contents(), QByteArray("head") + source.left(int(copied)));

    // appendData takes the destination first and does the same.
    ScratchFile in2(source);
    ScratchFile out2(QByteArray("head"));
    out2.file()->seek(4);
    appendData(out2.file(), in2.file(), size);
    QCOMPARE(out2.contents(), out.contents());
}

void tst_StreamIo::copyFromShortSource()
{
    ScratchFile in(QByteArray(300000, 'a'));
    ScratchFile out;
    const QString message = errorOf([&] { blockingCopy(in.file(), out.file(), 600000); });
    // The count in the message is that of the failing chunk, not of the whole copy: 300000 -
    // 262144 = 37856.
    QVERIFY2(message.startsWith(QLatin1String("Copy failed: Read failed after 37856 bytes: ")),
             qPrintable(message));
    // The first full chunk was written, nothing of the incomplete one.
    QCOMPARE(out.contents().size(), 256 * 1024);

    // A source already at its end fails at once.
    ScratchFile empty;
    QVERIFY(errorOf([&] {
                blockingCopy(empty.file(), out.file(), 1);
            }).startsWith(QLatin1String("Copy failed: Read failed after 0 bytes: ")));
}

void tst_StreamIo::retrieveData()
{
    ScratchFile scratch(QByteArray("0123456789"));
    // The Ovrin:: prefix is required, because inside this class the plain name finds the test slot
    // instead.
    QCOMPARE(Ovrin::retrieveData(scratch.file(), 4), QByteArray("0123"));
    QCOMPARE(Ovrin::retrieveData(scratch.file(), 0), QByteArray());
    QCOMPARE(scratch.file()->pos(), qint64(4));
    // Only 6 bytes are left, so 7 can't be delivered. Neither this failure nor the negative size
    // moves the position, as the last check shows.
    QVERIFY(!errorOf([&] { Ovrin::retrieveData(scratch.file(), 7); }).isEmpty());
    QVERIFY(!errorOf([&] { Ovrin::retrieveData(scratch.file(), -1); }).isEmpty());
    QCOMPARE(scratch.file()->pos(), qint64(4));
}

void tst_StreamIo::openFailures()
{
    ScratchFile scratch;
    // The directory "missing" is never created, so opening a file in it fails in every mode.
    const QString missingDir = scratch.dirPath(QStringLiteral("missing/file"));

    QFile reading(missingDir);
    const QString readingError = errorOf([&] { openForRead(&reading); });
    QCOMPARE(readingError,
             QStringLiteral("Cannot open file \"%1\" for reading: %2")
                 .arg(QDir::toNativeSeparators(missingDir), reading.errorString()));

    QFile writing(missingDir);
    const QString writingError = errorOf([&] { openForWrite(&writing); });
    QCOMPARE(writingError,
             QStringLiteral("Cannot open file \"%1\" for writing: %2")
                 .arg(QDir::toNativeSeparators(missingDir), writing.errorString()));

    // Appending has no text of its own.
    QFile appending(missingDir);
    const QString appendingError = errorOf([&] { openForAppend(&appending); });
    QCOMPARE(appendingError,
             QStringLiteral("Cannot open file \"%1\" for writing: %2")
                 .arg(QDir::toNativeSeparators(missingDir), appending.errorString()));

    // Writing truncates, appending keeps what is there.
    const QString path = scratch.dirPath(QStringLiteral("kept"));
    {
        // The inner block closes the file, and so writes out its buffer, before the path is opened
        // again.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("12345");
    }
    QFile append(path);
    openForAppend(&append);
    append.write("67");
    append.close();
    QFile check(path);
    openForRead(&check);
    QCOMPARE(check.readAll(), QByteArray("1234567"));
    check.close();
    QFile truncate(path);
    // Opening alone empties the file; nothing is written before the size is checked.
    openForWrite(&truncate);
    truncate.close();
    QCOMPARE(QFileInfo(path).size(), qint64(0));
}

// Runs the tests with a QCoreApplication, so no display is needed. The include after it is
// required because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(tst_StreamIo)

#include "tst_streamio.moc"
