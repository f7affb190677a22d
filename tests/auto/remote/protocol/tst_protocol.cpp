// SPDX-License-Identifier: LGPL-2.1-or-later
#include "protocol.h"

#include <QBuffer>
#include <QDataStream>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <limits>
#include <memory>

using Ovrin::PacketStatus;

// Makes PacketStatus storable in a QVariant, which the status column in refusals_data() and its
// QFETCH need.
Q_DECLARE_METATYPE(Ovrin::PacketStatus)

namespace {

// Copies the four bytes of the integer as they lie in memory, so the size field is expected in the
// byte order of the host.
QByteArray sizeField(qint32 size)
{
    return QByteArray(reinterpret_cast<const char *>(&size), int(sizeof size));
}

// Captures what sendPacket() writes, so a packet made here follows the sender's own layout.
// exactBytes() compares that layout with bytes put together by hand.
QByteArray packetBytes(const QByteArray &command, const QByteArray &data)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    Ovrin::sendPacket(&buffer, command, data);
    return buffer.data();
}

// Encodes one value with the protocol's stream version. Results can be joined to form the data of
// a packet that carries several values, as the Create row does.
template<class T> QByteArray streamed(const T &value)
{
    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    stream.setVersion(Ovrin::Protocol::DataStreamVersion);
    stream << value;
    return data;
}

// Two connected ends of a real local socket.
class SocketPair
{
public:
    // Connects both ends without a running event loop by using the blocking wait calls. The socket
    // name lies in a fresh temporary directory, so test runs side by side don't meet on one name.
    // Must succeed before reader is used, since reader is null until then.
    bool open()
    {
        if (!m_dir.isValid() || !m_server.listen(m_dir.filePath("socket")))
            return false;
        writer.connectToServer(m_server.fullServerName());
        if (!m_server.waitForNewConnection(30000))
            return false;
        reader.reset(m_server.nextPendingConnection());
        if (!reader)
            return false;
        // The server is the parent of the sockets it hands out and is declared after reader, so it
        // is destroyed first. Without this call it would delete the socket and the unique_ptr
        // would then delete it again.
        reader->setParent(nullptr);
        return writer.waitForConnected(30000);
    }

    // Sends bytes and waits until they have arrived.
    bool send(const QByteArray &bytes)
    {
        // Counts what is still unread from earlier sends, so the call also works while a partial
        // packet is waiting in the reader.
        const qint64 expected = reader->bytesAvailable() + bytes.size();
        writer.write(bytes);
        return waitForBytes(expected);
    }

    // Waits until the reader holds count bytes.
    bool waitForBytes(qint64 count)
    {
        writer.flush();
        QElapsedTimer timer;
        timer.start();
        // Waits in slices of 100 ms because the bytes may come in several pieces, and gives up
        // after about 30 seconds. The exact comparison afterwards also fails when more than count
        // bytes have arrived.
        while (reader->bytesAvailable() < count && timer.elapsed() < 30000)
            reader->waitForReadyRead(100);
        return reader->bytesAvailable() == count;
    }

    QLocalSocket writer;
    std::unique_ptr<QLocalSocket> reader;

private:
    QTemporaryDir m_dir;
    QLocalServer m_server;
};

// Takes at most chunk bytes a write; after budget bytes every write fails (or accepts nothing).
class ChokingDevice : public QIODevice
{
public:
    ChokingDevice(qint64 chunk, qint64 budget, qint64 failure)
        : m_chunk(chunk), m_budget(budget), m_failure(failure)
    {
        open(QIODevice::WriteOnly);
    }

    QByteArray written;
    // Counts calls to writeData(), including those that fail, so a test can bound the number of
    // retries.
    int writes = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        ++writes;
        // The smallest of request, chunk and remaining budget wins. With chunk 2 and budget 5, a
        // long write is taken as 2, 2 and 1 bytes; the next call finds nothing left and returns
        // m_failure, which is -1 for an error or 0 for nothing accepted.
        const qint64 accepted = qMin(qMin(size, m_chunk), m_budget - written.size());
        if (accepted <= 0)
            return m_failure;
        written.append(data, int(accepted));
        return accepted;
    }

private:
    qint64 m_chunk;
    qint64 m_budget;
    qint64 m_failure;
};

} // namespace

// Tests sendPacket() and receivePacket() over buffers, files, local sockets and a device that
// takes partial writes. A packet is a four-byte size, the command, a zero byte and the data; the
// size counts all that follows it. Each slot ending in _data fills the table for the slot of the
// same name, which Qt Test then runs once per row.
class tst_Protocol : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void vocabulary();
    void roundTrip_data();
    void roundTrip();
    void exactBytes_data();
    void exactBytes();
    void splitArrival();
    void twoPacketsTogether();
    void refusals_data();
    void refusals();
    void partialWrites_data();
    void partialWrites();
};

void tst_Protocol::vocabulary()
{
    using namespace Ovrin::Protocol;
    // The enum numbers and strings below are pinned as literals, so reordering an enumerator or
    // rewording a constant fails here.
    QCOMPARE(int(Mode::Debug), 0);
    QCOMPARE(int(Mode::Production), 1);
    QCOMPARE(int(StartAs::Plain), 0);
    QCOMPARE(int(StartAs::Elevated), 1);
    QCOMPARE(QByteArray(DefaultSocket), QByteArray("kvn_srv"));
    QCOMPARE(QByteArray(ModeDebug), QByteArray("DEBUG"));
    QCOMPARE(QByteArray(ModeProduction), QByteArray("PRODUCTION"));
    // QDataStream encodes some types differently from one version to another, so both ends must
    // use the same number.
    QCOMPARE(DataStreamVersion, 17);
#ifdef OVRIN_DEBUG_SERVER
    QCOMPARE(int(std::strlen(DebugModeKey)), 23);
#endif
}

void tst_Protocol::roundTrip_data()
{
    namespace P = Ovrin::Protocol;
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("data");

    QTest::newRow("Authorize") << QByteArray(P::Authorize) << streamed(QString("a key"));
    // Two streamed values back to back, a plain QString and then a QVariant; the packet layer
    // treats them as one opaque run of bytes.
    QTest::newRow("Create") << QByteArray(P::Create)
                            << streamed(QString(P::QSettings)) + streamed(QVariant(QString("app")));
    QTest::newRow("Destroy") << QByteArray(P::Destroy) << streamed(QString(P::QProcess));
    QTest::newRow("Shutdown") << QByteArray(P::Shutdown) << QByteArray();
    QTest::newRow("GetQProcessSignals") << QByteArray(P::GetQProcessSignals) << QByteArray();
    QTest::newRow("Reply") << QByteArray(P::Reply) << streamed(QVariantList {1, QString("two")});
    QTest::newRow("QSettings") << QByteArray(P::QSettings) << streamed(QStringList {"a", "b"});
    QTest::newRow("QProcess") << QByteArray(P::QProcess) << streamed(qint64(-5));
    // Data made of zero bytes shows that just the first zero after the size field separates
    // command from data.
    QTest::newRow("QAbstractFileEngine") << QByteArray(P::QAbstractFileEngine) << QByteArray(3, '\0');
    QTest::newRow("data with zero bytes and a large block")
        << QByteArray(P::Reply) << QByteArray(70000, '\0') + QByteArray("tail");
}

void tst_Protocol::roundTrip()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, data);
    const QByteArray bytes = packetBytes(command, data);
    // For Shutdown without data this is 4 + 8 + 1 + 0 = 13 bytes, with 9 in the size field,
    // because the field doesn't count itself.
    QCOMPARE(bytes.size(), 4 + command.size() + 1 + data.size());
    QCOMPARE(bytes.left(4), sizeField(command.size() + 1 + data.size()));

    // A buffer, a file and a socket: the reader takes any device.
    QBuffer buffer;
    buffer.setData(bytes);
    QVERIFY(buffer.open(QIODevice::ReadOnly));

    QTemporaryDir dir;
    QFile file(dir.filePath("packets"));
    QVERIFY(file.open(QIODevice::ReadWrite));
    Ovrin::sendPacket(&file, command, data);
    // Writing left the position at the end of the file, so reading has to start over from the
    // beginning.
    QVERIFY(file.seek(0));

    SocketPair pair;
    QVERIFY(pair.open());
    Ovrin::sendPacket(&pair.writer, command, data);
    QVERIFY(pair.waitForBytes(bytes.size()));

    for (QIODevice *device : {static_cast<QIODevice *>(&buffer), static_cast<QIODevice *>(&file),
                              static_cast<QIODevice *>(pair.reader.get())}) {
        QByteArray readCommand;
        QByteArray readData;
        QCOMPARE(Ovrin::receivePacket(device, &readCommand, &readData, Ovrin::Protocol::PacketSizeLimit),
                 PacketStatus::Complete);
        QCOMPARE(readCommand, command);
        QCOMPARE(readData, data);
        QCOMPARE(device->bytesAvailable(), 0);
        // A device with nothing left reports Incomplete, even a buffer or file that can't grow by
        // itself. Leftover bytes too few for a packet are a different case, which refusals()
        // covers.
        QCOMPARE(Ovrin::receivePacket(device, &readCommand, &readData, Ovrin::Protocol::PacketSizeLimit),
                 PacketStatus::Incomplete);
    }
}

void tst_Protocol::exactBytes_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("shutdown without data") << QByteArray(Ovrin::Protocol::Shutdown) << QByteArray()
                                           << sizeField(9) + QByteArray("Shutdown", 8) + QByteArray(1, '\0');
    // A streamed bool is a single byte, so the size is 5 + 1 + 1 = 7.
    QTest::newRow("reply true") << QByteArray(Ovrin::Protocol::Reply) << streamed(true)
                                << sizeField(7) + QByteArray("Reply", 5) + QByteArray(1, '\0')
            + QByteArray(1, '\1');
    // An empty command still gets its separator, giving size 2. The explicit length is needed
    // because the literal starts with a zero byte, where a plain conversion would stop.
    QTest::newRow("empty command") << QByteArray() << QByteArray("x") << sizeField(2) + QByteArray("\0x", 2);
}

void tst_Protocol::exactBytes()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, expected);
    QCOMPARE(packetBytes(command, data), expected);
}

void tst_Protocol::splitArrival()
{
    SocketPair pair;
    QVERIFY(pair.open());
    const QByteArray data = streamed(QString("the key"));
    const QByteArray bytes = packetBytes(Ovrin::Protocol::Authorize, data);

    QByteArray command;
    QByteArray received;
    // Three bytes, then the size field alone, then all but the last byte: nothing is consumed.
    for (int end : {3, 4, bytes.size() - 1}) {
        // Since nothing is consumed, the number of unread bytes is also the offset of the next
        // byte to send. This packet has 32 bytes, so the rounds send 3, then 1, then 27 bytes.
        QVERIFY(
            pair.send(bytes.mid(pair.reader->bytesAvailable(), end - int(pair.reader->bytesAvailable()))));
        QCOMPARE(Ovrin::receivePacket(pair.reader.get(), &command, &received,
                                      Ovrin::Protocol::UnauthorizedPacketSizeLimit),
                 PacketStatus::Incomplete);
        QCOMPARE(pair.reader->bytesAvailable(), qint64(end));
        // Comparing the content as well as the count proves that an incomplete read leaves the
        // bytes in place and in order for the next attempt.
        QCOMPARE(pair.reader->peek(end), bytes.left(end));
    }
    QVERIFY(pair.send(bytes.right(1)));
    QCOMPARE(Ovrin::receivePacket(pair.reader.get(), &command, &received,
                                  Ovrin::Protocol::UnauthorizedPacketSizeLimit),
             PacketStatus::Complete);
    QCOMPARE(command, QByteArray(Ovrin::Protocol::Authorize));
    QCOMPARE(received, data);
}

void tst_Protocol::twoPacketsTogether()
{
    SocketPair pair;
    QVERIFY(pair.open());
    // Both packets go out in one write of 11 + 13 = 24 bytes, so the first read must stop where
    // its size field says and leave the second packet whole.
    QVERIFY(pair.send(packetBytes(Ovrin::Protocol::Reply, streamed(true))
                      + packetBytes(Ovrin::Protocol::Shutdown, QByteArray())));

    QByteArray command;
    QByteArray data;
    QCOMPARE(Ovrin::receivePacket(pair.reader.get(), &command, &data, Ovrin::Protocol::PacketSizeLimit),
             PacketStatus::Complete);
    QCOMPARE(command, QByteArray(Ovrin::Protocol::Reply));
    QCOMPARE(data, QByteArray(1, '\1'));
    QCOMPARE(Ovrin::receivePacket(pair.reader.get(), &command, &data, Ovrin::Protocol::PacketSizeLimit),
             PacketStatus::Complete);
    QCOMPARE(command, QByteArray(Ovrin::Protocol::Shutdown));
    // The variable still held the byte of the first packet, so this also checks that an empty data
    // part overwrites the old value.
    QVERIFY(data.isEmpty());
    QCOMPARE(Ovrin::receivePacket(pair.reader.get(), &command, &data, Ovrin::Protocol::PacketSizeLimit),
             PacketStatus::Incomplete);
}

void tst_Protocol::refusals_data()
{
    using namespace Ovrin::Protocol;
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint32>("limit");
    QTest::addColumn<QString>("device"); // buffer, socket, closed socket
    QTest::addColumn<PacketStatus>("status");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("data");

    // Three command bytes, the separator and 4092 data bytes make 4096, the largest size the
    // unauthorized rows accept.
    const QByteArray fill4096 = QByteArray("cmd") + '\0' + QByteArray(4092, 'x');
    QTest::newRow("unauthorized, at the limit")
        << sizeField(4096) + fill4096 << UnauthorizedPacketSizeLimit << "socket" << PacketStatus::Complete
        << QByteArray("cmd") << QByteArray(4092, 'x');
    // Just the size field is sent, so the refusal has to come from the announced size and can't
    // wait for the data.
    QTest::newRow("unauthorized, one above the limit, refused before its data")
        << sizeField(4097) << UnauthorizedPacketSizeLimit << "socket" << PacketStatus::Refused << QByteArray()
        << QByteArray();
    QTest::newRow("authorized, above the unauthorized limit")
        << sizeField(4097) + fill4096 + 'y' << PacketSizeLimit << "socket" << PacketStatus::Complete
        << QByteArray("cmd") << QByteArray(4092, 'x') + 'y';
    // A size equal to the limit is still allowed. With the peer connected, the missing data may
    // yet arrive, hence Incomplete.
    QTest::newRow("authorized, at the limit, waits for its data")
        << sizeField(PacketSizeLimit) + "Reply" << PacketSizeLimit << "socket" << PacketStatus::Incomplete
        << QByteArray() << QByteArray();
    QTest::newRow("authorized, one above the limit")
        << sizeField(PacketSizeLimit + 1) << PacketSizeLimit << "socket" << PacketStatus::Refused
        << QByteArray() << QByteArray();
    // Adding the four bytes of the size field to this value in 32 bits would overflow.
    QTest::newRow("largest size field") << sizeField(std::numeric_limits<qint32>::max()) << PacketSizeLimit
                                        << "buffer" << PacketStatus::Refused << QByteArray() << QByteArray();
    // A negative size lies below any positive limit, so a check against the upper limit alone
    // would let it through.
    QTest::newRow("size -1") << sizeField(-1) + "Reply" << PacketSizeLimit << "socket"
                             << PacketStatus::Refused << QByteArray() << QByteArray();
    QTest::newRow("smallest size field") << sizeField(std::numeric_limits<qint32>::min()) << PacketSizeLimit
                                         << "buffer" << PacketStatus::Refused << QByteArray() << QByteArray();
    // The size promises 100 bytes and 50 are there. A buffer gets no more by waiting, so the
    // result is Refused where a connected socket would give Incomplete.
    QTest::newRow("truncated data in a buffer")
        << sizeField(100) + QByteArray(50, 'x') << PacketSizeLimit << "buffer" << PacketStatus::Refused
        << QByteArray() << QByteArray();
    QTest::newRow("truncated size field in a buffer")
        << QByteArray(3, '\1') << PacketSizeLimit << "buffer" << PacketStatus::Refused << QByteArray()
        << QByteArray();
    QTest::newRow("truncated data, peer gone")
        << sizeField(100) + QByteArray(50, 'x') << PacketSizeLimit << "closed socket" << PacketStatus::Refused
        << QByteArray() << QByteArray();
    QTest::newRow("truncated size field, peer gone")
        << QByteArray(2, '\1') << PacketSizeLimit << "closed socket" << PacketStatus::Refused << QByteArray()
        << QByteArray();
    // A body of zero bytes has not even a separator, yet it counts as a complete packet with empty
    // command and data.
    QTest::newRow("size zero") << sizeField(0) << UnauthorizedPacketSizeLimit << "buffer"
                               << PacketStatus::Complete << QByteArray() << QByteArray();
    QTest::newRow("no zero byte: all of it is data")
        << sizeField(5) + "abcde" << UnauthorizedPacketSizeLimit << "buffer" << PacketStatus::Complete
        << QByteArray() << QByteArray("abcde");
    // A closed connection doesn't spoil a packet that had fully arrived before the peer left.
    QTest::newRow("complete packet, peer gone")
        << packetBytes("Reply", "z") << UnauthorizedPacketSizeLimit << "closed socket"
        << PacketStatus::Complete << QByteArray("Reply") << QByteArray("z");
}

void tst_Protocol::refusals()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint32, limit);
    QFETCH(QString, device);
    QFETCH(PacketStatus, status);

    QBuffer buffer;
    SocketPair pair;
    QIODevice *in = &buffer;
    if (device == "buffer") {
        buffer.setData(bytes);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
    } else {
        QVERIFY(pair.open());
        QVERIFY(pair.send(bytes));
        if (device == "closed socket") {
            pair.writer.disconnectFromServer();
            // Runs the event loop until the reader notices the disconnect; before that it would
            // still count as connected and the row would test the wrong case.
            QTRY_COMPARE_WITH_TIMEOUT(pair.reader->state(), QLocalSocket::UnconnectedState, 30000);
        }
        in = pair.reader.get();
    }
    // Makes sure the whole input is waiting, also after a disconnect, so that the result depends
    // on the packet and not on timing.
    QCOMPARE(in->bytesAvailable(), qint64(bytes.size()));

    // Marker values that show whether receivePacket() wrote to its outputs when it didn't return
    // Complete.
    QByteArray command("untouched");
    QByteArray data("untouched");
    QCOMPARE(Ovrin::receivePacket(in, &command, &data, limit), status);
    if (status == PacketStatus::Complete) {
        QTEST(command, "command");
        QTEST(data, "data");
    } else {
        // Nothing is consumed or handed out.
        QCOMPARE(in->bytesAvailable(), qint64(bytes.size()));
        QCOMPARE(in->peek(bytes.size()), bytes);
        QCOMPARE(command, QByteArray("untouched"));
        QCOMPARE(data, QByteArray("untouched"));
    }
}

void tst_Protocol::partialWrites_data()
{
    QTest::addColumn<qint64>("chunk");
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<qint64>("failure");
    QTest::addColumn<int>("expectedBytes");

    // The whole packet is 4 + 9 + 1 + 10 = 24 bytes, so a budget of 1000 never runs out in the
    // first three rows.
    const int whole = packetBytes("Authorize", "0123456789").size();
    QTest::newRow("one byte a write") << qint64(1) << qint64(1000) << qint64(-1) << whole;
    QTest::newRow("seven bytes a write") << qint64(7) << qint64(1000) << qint64(-1) << whole;
    QTest::newRow("all at once") << qint64(1000) << qint64(1000) << qint64(-1) << whole;
    QTest::newRow("error after five bytes") << qint64(2) << qint64(5) << qint64(-1) << 5;
    // A write that returns 0 is no error to QIODevice, so a sender that loops until all is written
    // must treat it as an end too.
    QTest::newRow("accepts nothing after five bytes") << qint64(2) << qint64(5) << qint64(0) << 5;
}

void tst_Protocol::partialWrites()
{
    QFETCH(qint64, chunk);
    QFETCH(qint64, budget);
    QFETCH(qint64, failure);
    QFETCH(int, expectedBytes);

    ChokingDevice device(chunk, budget, failure);
    Ovrin::sendPacket(&device, "Authorize", "0123456789");
    // The accepted bytes must be an exact prefix of the packet: after a short write the sender
    // goes on from the first byte not taken, with no repeats or gaps. With five bytes that is the
    // size field and the letter A.
    QCOMPARE(device.written, packetBytes("Authorize", "0123456789").left(expectedBytes));
    // Each successful write takes at least one byte, which leaves room for one failed call. With
    // five bytes accepted, a seventh call would mean the sender kept trying after the failure.
    QVERIFY(device.writes <= expectedBytes + 1);
}

// Sets up a QCoreApplication, which provides the event loop for the sockets without needing a
// display.
QTEST_GUILESS_MAIN(tst_Protocol)

#include "tst_protocol.moc"
