// SPDX-License-Identifier: LGPL-2.1-or-later
#include "utils.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <sstream>

// Runs the helper functions on real files, devices, timers and child processes and compares the
// results with values worked out separately. The two data-driven tests read their rows from the
// matching _data methods; the others build their own input. Files live in a temporary directory
// per test, so the tests share no state and can run in any order.
class tst_Utils : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void localeCandidates_data();
    void localeCandidates();
    void calculateHashOfFile_data();
    void calculateHashOfFile();
    void calculateHashFailures();
    void calculateHashFromPosition();
    void uiDetachedWait();
    void startDetached();
    void parseCommandLineArgs();
    void writeToStream();
};

void tst_Utils::localeCandidates_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("candidates");
    // Parts are cut off at the last dash, longest candidate first: "de-de-x", then "de-de", then
    // "de".
    QTest::newRow("three parts") << "de-de-x" << QStringList {"de-de-x", "de-de", "de"};
    QTest::newRow("one part") << "de" << QStringList {"de"};
    // A dash at the start is not a place to cut, as nothing would be left before it.
    QTest::newRow("leading dash") << "-de" << QStringList {"-de"};
    QTest::newRow("underscore") << "pt_br" << QStringList {"pt_br"};
    QTest::newRow("trailing dash") << "de-" << QStringList {"de-", "de"};
    QTest::newRow("empty") << "" << QStringList {""};
}

void tst_Utils::localeCandidates()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, candidates);
    QCOMPARE(Ovrin::localeCandidates(locale), candidates);
}

void tst_Utils::calculateHashOfFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("algorithm");
    QTest::newRow("empty sha1") << QByteArray() << int(QCryptographicHash::Sha1);
    QTest::newRow("small sha256") << QByteArray("hello\n") << int(QCryptographicHash::Sha256);
    // More than one read block, and not a multiple of it.
    QByteArray large(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    // i * 7 alone repeats every 256 bytes. Adding i / 4096 makes neighbouring 4096-byte stretches
    // differ: byte 0 is 0, byte 4096 is 1.
    for (int i = 0; i < large.size(); ++i)
        large[i] = char(i * 7 + i / 4096);
    QTest::newRow("several blocks md5") << large << int(QCryptographicHash::Md5);
}

void tst_Utils::calculateHashOfFile()
{
    QFETCH(QByteArray, content);
    QFETCH(int, algorithm);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("data");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), qint64(content.size()));
    // Closing flushes the buffer; calculateHash opens the path separately and could otherwise miss
    // data.
    file.close();

    const auto algo = QCryptographicHash::Algorithm(algorithm);
    const QByteArray expected = QCryptographicHash::hash(content, algo);
    QCOMPARE(Ovrin::calculateHash(path, algo), expected);

    // An independent check of the digest.
    if (algo == QCryptographicHash::Sha1 && !QStandardPaths::findExecutable("sha1sum").isEmpty()) {
        QProcess sum;
        sum.start("sha1sum", {path});
        QVERIFY(sum.waitForFinished());
        // sha1sum prints 40 hex digits, two for each of the 20 digest bytes, and then the file
        // name, which left() cuts off.
        QCOMPARE(sum.readAllStandardOutput().left(40), expected.toHex());
    }
}

void tst_Utils::calculateHashFailures()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Failure is an empty array. It cannot be confused with an empty file, which has a full-length
    // digest.
    QCOMPARE(Ovrin::calculateHash(dir.filePath("missing"), QCryptographicHash::Sha1), QByteArray());
    QCOMPARE(Ovrin::calculateHash(dir.path(), QCryptographicHash::Sha1), QByteArray());

    // Reading the process's own memory at offset 0 fails: an error, not the digest of no data.
    QFile mem("/proc/self/mem");
    QVERIFY(mem.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    QCOMPARE(Ovrin::calculateHash(&mem, QCryptographicHash::Sha1), QByteArray());
    // The same failure again, this time with the file opened by calculateHash itself.
    QCOMPARE(Ovrin::calculateHash(QString("/proc/self/mem"), QCryptographicHash::Sha1), QByteArray());
}

void tst_Utils::calculateHashFromPosition()
{
    QBuffer buffer;
    buffer.setData("headerpayload");
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    // Skips the six bytes of "header".
    QVERIFY(buffer.seek(6));
    QCOMPARE(Ovrin::calculateHash(&buffer, QCryptographicHash::Sha1),
             QCryptographicHash::hash("payload", QCryptographicHash::Sha1));
    QVERIFY(buffer.atEnd());
    // The first call left the device at its end, so there is nothing more to read. That is no
    // failure: the result is the digest of no data.
    QCOMPARE(Ovrin::calculateHash(&buffer, QCryptographicHash::Sha1),
             QCryptographicHash::hash(QByteArray(), QCryptographicHash::Sha1));
}

void tst_Utils::uiDetachedWait()
{
    bool fired = false;
    QTimer::singleShot(0, this, [&fired] { fired = true; });
    QElapsedTimer timer;
    timer.start();
    // The timer can fire only if the wait runs the event loop. Even a wait of 0 is expected to
    // take at least 10 ms.
    Ovrin::uiDetachedWait(0);
    QVERIFY(fired);
    QVERIFY(timer.elapsed() >= 10);

    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
    ticker.start(20);
    timer.restart();
    Ovrin::uiDetachedWait(200);
    QVERIFY(timer.elapsed() >= 200);
    QVERIFY(timer.elapsed() < 2000);
    // About ten ticks fit into 200 ms; three are enough to show that events kept running, even on
    // a busy machine.
    QVERIFY2(ticks >= 3, qPrintable(QString::number(ticks)));
}

void tst_Utils::startDetached()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Links are resolved because the path is compared with what the shell's pwd prints.
    const QString work = QFileInfo(dir.path()).canonicalFilePath();
    const QString record = work + "/record";
    qint64 pid = 0;
    // The argument reaches the program as one piece, blanks and quotes included.
    QVERIFY(Ovrin::startDetached(
        "/bin/sh", {"-c", "pwd > record; printf '%s' \"$0\" >> record", "a 'b' \"c\""}, work, &pid));
    QVERIFY(pid > 0);
    // A detached process cannot be waited for, so the file is polled. The argument is written last
    // and without a newline, so once its end is there the record is complete.
    QTRY_VERIFY([&] {
        QFile file(record);
        return file.open(QIODevice::ReadOnly) && file.readAll().endsWith("\"c\"");
    }());
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromLocal8Bit(file.readAll()), work + "\na 'b' \"c\"");

    QVERIFY(!Ovrin::startDetached(work + "/no-such-program", {}, work));
}

void tst_Utils::parseCommandLineArgs()
{
    QByteArray program("/opt/tool");
    QByteArray first("--option");
    // Arguments arrive in the local encoding, so the non-ASCII one is encoded that way first.
    QByteArray second = QString::fromUtf8("w\u00e4hle").toLocal8Bit();
    char *argv[] = {program.data(), first.data(), second.data(), nullptr};
    QCOMPARE(Ovrin::parseCommandLineArgs(3, argv),
             QStringList({"/opt/tool", "--option", QString::fromUtf8("w\u00e4hle")}));
    // The count decides, not the array: with 0 the three entries are ignored.
    QCOMPARE(Ovrin::parseCommandLineArgs(0, argv), QStringList());
}

void tst_Utils::writeToStream()
{
    using Ovrin::operator<<;
    std::ostringstream stream;
    stream << QString::fromUtf8("a\u00e4") << QString("b");
    QCOMPARE(QByteArray::fromStdString(stream.str()), QString::fromUtf8("a\u00e4b").toLocal8Bit());

    std::ostringstream cut;
    // The explicit length keeps the zero character inside the QString; the output stops there.
    cut << QString::fromLatin1("x\0y", 3);
    QCOMPARE(QByteArray::fromStdString(cut.str()), QByteArray("x"));
}

QTEST_GUILESS_MAIN(tst_Utils)
#include "tst_utils.moc"
