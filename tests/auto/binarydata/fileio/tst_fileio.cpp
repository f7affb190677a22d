// SPDX-License-Identifier: LGPL-2.1-or-later
// Whole transfers on file devices: exact reads and writes, copies and opening.

#include "errors.h"
#include "fileio.h"

#include <QtTest>

namespace {

// The value of a byte depends on its index, so a chunk that is repeated, lost or misplaced shows
// up in a comparison. i * 7 alone repeats after 256 bytes, and i / 251 breaks that cycle: byte
// 262144 is 20 (1044 modulo 256) where byte 0 is 0.
QByteArray pattern(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(i * 7 + i / 251);
    return data;
}

// Counts the writes that reach the device.
class CountingFile : public QFile
{
public:
    using QFile::QFile;
    QList<qint64> writes;

protected:
    qint64 writeData(const char *data, qint64 size) override
    {
        // Recorded before the base class runs, so the list holds the sizes asked for, whatever the
        // device then accepts.
        writes.append(size);
        return QFile::writeData(data, size);
    }
};

} // namespace

class tst_FileIo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void copy_data();
    void copy();
    void copyPastTheEnd();
    void copyIntoReadOnly();
    void blockingReadAtEnd();
    void blockingReadShort();
    void openFailures_data();
    void openFailures();
    void openForWriteTruncates();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_FileIo::init()
{
    // The directory of the previous test is removed when its object is replaced, so a data row
    // never finds the "in" and "out" of the row before it.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void tst_FileIo::copy_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<qint64>>("chunks");
    // 600000 is two chunks of 262144 bytes and a rest of 75712. Zero and negative sizes must cause
    // no write at all, not even an empty one.
    QTest::newRow("several chunks") << 600000 << QList<qint64>({262144, 262144, 75712});
    QTest::newRow("one chunk") << 262144 << QList<qint64>({262144});
    QTest::newRow("small") << 5 << QList<qint64>({5});
    QTest::newRow("nothing") << 0 << QList<qint64>();
    QTest::newRow("negative") << -4 << QList<qint64>();
}

void tst_FileIo::copy()
{
    QFETCH(int, size);
    QFETCH(QList<qint64>, chunks);

    const QByteArray data = pattern(700000);
    QFile in(m_dir->filePath(QStringLiteral("in")));
    QVERIFY(in.open(QIODevice::ReadWrite));
    QCOMPARE(in.write(data), qint64(data.size()));
    // The copy has to begin at the current position, not at the start of the file, so the expected
    // bytes start at index 100.
    QVERIFY(in.seek(100));

    CountingFile out(m_dir->filePath(QStringLiteral("out")));
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    Ovrin::blockingCopy(&in, &out, size);
    QCOMPARE(out.writes, chunks);
    out.close();

    QFile written(out.fileName());
    QVERIFY(written.open(QIODevice::ReadOnly));
    // mid() takes a negative length as "up to the end", so the size -4 is raised to 0 to expect an
    // empty file.
    QCOMPARE(written.readAll(), data.mid(100, qMax(size, 0)));
    QCOMPARE(in.pos(), qint64(100 + qMax(size, 0)));
}

void tst_FileIo::copyPastTheEnd()
{
    QFile in(m_dir->filePath(QStringLiteral("in")));
    QVERIFY(in.open(QIODevice::ReadWrite));
    QCOMPARE(in.write(pattern(300000)), qint64(300000));
    QVERIFY(in.seek(0));

    CountingFile out(m_dir->filePath(QStringLiteral("out")));
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    try {
        // After the first chunk 300000 - 262144 = 37856 bytes are left. The message counts the
        // bytes of the failed read, not those of the whole copy.
        Ovrin::blockingCopy(&in, &out, 600000);
        QFAIL("no exception");
    } catch (const Ovrin::Error &error) {
        QVERIFY2(error.message().startsWith(QLatin1String("Copy failed: Read failed after 37856 bytes: ")),
                 qPrintable(error.message()));
    }
    // The whole first chunk was written, nothing of the incomplete one.
    QCOMPARE(out.writes, QList<qint64>({262144}));
}

void tst_FileIo::copyIntoReadOnly()
{
    QFile in(m_dir->filePath(QStringLiteral("in")));
    QVERIFY(in.open(QIODevice::ReadWrite));
    QCOMPARE(in.write(pattern(100)), qint64(100));
    QVERIFY(in.seek(0));
    // This is the input file opened a second time, now read-only: reading from "in" works and the
    // first write is what fails.
    QFile out(m_dir->filePath(QStringLiteral("in")));
    QVERIFY(out.open(QIODevice::ReadOnly));

    // The expectation has to be set before the call, and the test fails if the warning does not
    // come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("ReadOnly device")));
    try {
        Ovrin::blockingCopy(&in, &out, 100);
        QFAIL("no exception");
    } catch (const Ovrin::Error &error) {
        QVERIFY2(error.message().startsWith(QLatin1String("Copy failed: Write failed after 0 bytes: ")),
                 qPrintable(error.message()));
    }
}

void tst_FileIo::blockingReadAtEnd()
{
    QFile file(m_dir->filePath(QStringLiteral("f")));
    QVERIFY(file.open(QIODevice::ReadWrite));
    QCOMPARE(file.write("abc"), qint64(3));
    char buffer[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    // Writing left the position at the end. A read that finds no byte there returns 0 and leaves
    // the buffer alone; a read that gets some bytes but too few throws, as blockingReadShort()
    // shows.
    QCOMPARE(Ovrin::blockingRead(&file, buffer, 8), qint64(0));
    QCOMPARE(buffer[0], 'x');

    QVERIFY(file.seek(0));
    // Reading 0 bytes must not move the position, or the next read would miss the start of "abc".
    QCOMPARE(Ovrin::blockingRead(&file, buffer, 0), qint64(0));
    QCOMPARE(Ovrin::blockingRead(&file, buffer, 3), qint64(3));
    QCOMPARE(QByteArray(buffer, 3), QByteArray("abc"));
}

void tst_FileIo::blockingReadShort()
{
    QFile file(m_dir->filePath(QStringLiteral("f")));
    QVERIFY(file.open(QIODevice::ReadWrite));
    QCOMPARE(file.write("abcdef"), qint64(6));
    QVERIFY(file.seek(3));
    char buffer[8];
    try {
        // Only "def" is left after position 3, so 3 of the 8 bytes arrive.
        Ovrin::blockingRead(&file, buffer, 8);
        QFAIL("no exception");
    } catch (const Ovrin::Error &error) {
        QCOMPARE(error.message(), QStringLiteral("Read failed after 3 bytes: %1").arg(file.errorString()));
    }
}

void tst_FileIo::openFailures_data()
{
    QTest::addColumn<bool>("forWriting");
    QTest::addColumn<QString>("text");
    QTest::newRow("reading") << false << QStringLiteral("Cannot open file \"%1\" for reading: %2");
    QTest::newRow("writing") << true << QStringLiteral("Cannot open file \"%1\" for writing: %2");
}

void tst_FileIo::openFailures()
{
    QFETCH(bool, forWriting);
    QFETCH(QString, text);
    // The parent directory does not exist, so opening for writing cannot create the file either.
    QFile file(m_dir->filePath(QStringLiteral("missing/file")));
    try {
        if (forWriting)
            Ovrin::openForWrite(&file);
        else
            Ovrin::openForRead(&file);
        QFAIL("no exception");
    } catch (const Ovrin::Error &error) {
        QCOMPARE(error.message(), text.arg(file.fileName(), file.errorString()));
    }
    QVERIFY(!file.isOpen());
}

void tst_FileIo::openForWriteTruncates()
{
    QFile file(m_dir->filePath(QStringLiteral("f")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write("longer content"), qint64(14));
    file.close();

    // The same QFile object is reused after close(). The 14 old bytes must be gone as soon as it
    // is open, before anything is written.
    Ovrin::openForWrite(&file);
    QCOMPARE(file.openMode(), QIODevice::WriteOnly);
    QCOMPARE(file.size(), qint64(0));
    file.close();

    Ovrin::openForRead(&file);
    QCOMPARE(file.openMode(), QIODevice::ReadOnly);
}

QTEST_GUILESS_MAIN(tst_FileIo)
#include "tst_fileio.moc"
