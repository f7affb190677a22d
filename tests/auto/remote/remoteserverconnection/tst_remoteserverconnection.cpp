// SPDX-License-Identifier: LGPL-2.1-or-later
// One connection of the privileged server, its requests handed in and its replies read back
// from memory: authorization, process and file-engine commands, recorded process signals and
// the requests it refuses.
#include "protocol.h"
#include "remotedata.h"
#include "remoteserverconnection.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <private/qabstractfileengine_p.h>

#include <unistd.h>

using Ovrin::RemoteServerConnection;
using Ovrin::streamedData;
using Outcome = RemoteServerConnection::Outcome;
namespace Protocol = Ovrin::Protocol;
using FileEngine = QAbstractFileEngine;

// QFETCH and addColumn keep each value of a row in typed storage looked up through the meta-type
// system, so the outcome column of authorization_data() needs this declaration. It stands outside
// the unnamed namespace because the macro specializes a Qt template at global scope.
Q_DECLARE_METATYPE(Outcome)

namespace {

// The key the connection under test is built with. The refused rows of authorization_data() vary
// it in its last letter, in its length and by leaving it out.
const QString Key = QStringLiteral("the-connection-key");
// Stands where serialized reply data would be when a command wrote no packet. A readable text
// makes a failed comparison explain itself.
const QByteArray NoReply = "<no reply>";

// A connection whose replies go to memory.
class Exchange
{
public:
    // Which objects the constructor has the connection create. With None, tests can check what
    // works without an object and what is refused for lack of one.
    enum Objects { None, Process, Engine, Both };

    // Brings the connection to the state a test starts from. The order matters: the buffer must be
    // open before a request can write to it, and the key must go before the Create commands, which
    // an unauthorized connection refuses by closing.
    explicit Exchange(bool authorized = true, Objects objects = Both)
    {
        m_replies.open(QIODevice::WriteOnly);
        if (authorized)
            send(Protocol::Authorize, Key);
        if (objects == Process || objects == Both)
            send(Protocol::Create, QString(Protocol::QProcess));
        if (objects == Engine || objects == Both)
            send(Protocol::Create, QString(Protocol::QAbstractFileEngine));
        // Drops what the setup wrote. The right key is answered with one packet, so without this
        // the first reply() of a test would find two and return "<2 replies>".
        takeReplies();
    }

    // Hands over the data bytes exactly as given, which lets the refused rows pass values cut
    // short. Replies gather in the buffer until takeReplies() or reply() collects them.
    Outcome request(const QByteArray &command, const QByteArray &data = QByteArray())
    {
        return connection.handleRequest(&m_replies, command, data);
    }
    // Serializes the arguments in the order given, each in the width of its C++ type. Callers
    // therefore cast: a length goes as qint64(16), since a plain 16 would stream as a shorter int
    // and count as incomplete data.
    template<typename... Args> Outcome send(const char *command, const Args &...args)
    {
        return request(command, streamedData(args...));
    }

    // The reply packets written since the last call: their commands and data.
    QList<QPair<QByteArray, QByteArray>> takeReplies()
    {
        // Works on a copy of the unread tail, so the write position of m_replies stays where the
        // connection left it.
        QByteArray written = m_replies.data().mid(int(m_taken));
        // The mark moves to the end before any packet is parsed. Bytes that form no complete
        // packet are therefore not offered again by a later call.
        m_taken = m_replies.data().size();
        QBuffer buffer(&written);
        buffer.open(QIODevice::ReadOnly);
        QList<QPair<QByteArray, QByteArray>> packets;
        QByteArray command;
        QByteArray data;
        // Ends at the first status other than Complete, which is also how the end of the written
        // bytes shows.
        while (Ovrin::receivePacket(&buffer, &command, &data, Protocol::PacketSizeLimit)
               == Ovrin::PacketStatus::Complete) {
            packets.append({command, data});
        }
        return packets;
    }

    // The data of the one reply to the command, or a text that says what came instead.
    template<typename... Args> QByteArray reply(const char *command, const Args &...args)
    {
        // The packets are taken before the outcome is judged, so even a refused command leaves
        // nothing behind for the next call to stumble over.
        const Outcome outcome = send(command, args...);
        const auto packets = takeReplies();
        // Checked ahead of the packets: a command that ends the connection yields its outcome
        // number even if it also wrote a reply.
        if (outcome != Outcome::Continue)
            return "<outcome " + QByteArray::number(int(outcome)) + ">";
        if (packets.isEmpty())
            return NoReply;
        // Also catches a single packet whose command is not Reply; that one reads "<1 replies>".
        // Replies left over from earlier send() calls count too, so a command expected to stay
        // silent is found out here.
        if (packets.size() > 1 || packets.first().first != Protocol::Reply)
            return "<" + QByteArray::number(packets.size()) + " replies>";
        return packets.first().second;
    }

    // The reply to the command read as T; T() when there is none.
    template<typename T, typename... Args> T value(const char *command, const Args &...args)
    {
        // A reply must fit T exactly, with no byte left over. Reading an int from the ten bytes of
        // "<no reply>" uses four and leaves six, so the result is T() and not a number made from
        // the text.
        T result {};
        Ovrin::DataReader reader(reply(command, args...));
        return reader.read(&result) && reader.atEnd() ? result : T {};
    }

    // Public so that tests can ask isAuthorized() directly; requests go through request(), which
    // supplies the reply buffer.
    RemoteServerConnection connection {-1, Key};

private:
    // Only grows: replies already taken stay in it, and m_taken marks where the unread ones begin.
    QBuffer m_replies;
    // Offset of the first byte not yet returned by takeReplies(); it lies between 0 and the size
    // of the buffer's data.
    qint64 m_taken = 0;
};

// Gives a braced list of mixed values the type QVariantList inside QCOMPARE. The parentheses of
// the call also keep the commas of the list from being taken as separators of macro arguments.
QVariantList variants(const QList<QVariant> &items)
{
    return items;
}

} // namespace

// Qt Test calls the private slots in the order declared and runs a test once per row when a slot
// of the same name with the suffix _data exists. Tests build their own Exchange objects, so no
// connection state passes from one to another.
class tst_RemoteServerConnection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void authorization_data();
    void authorization();
    void authorizedConnection();
    void refusedRequests_data();
    void refusedRequests();
    void processRun();
    void processInputAndSettings();
    void processFailures();
    void processSignalsOfReplacedProcess();
    void startDetached();
    void fileEngineReadWrite();
    void fileEngineFiles();
    void fileEngineFailures();
};

// Each row is the first request of a fresh connection, with the outcome, reply and warning it must
// lead to. Only the right key lets the connection go on.
void tst_RemoteServerConnection::authorization_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("warning"); // empty: none

    const QByteArray authorize = Protocol::Authorize;
    // The %1 is filled in per row with the command's name; rows with a wrong key expect a
    // different text, which does not repeat the command.
    const QString refused = "Refused the command \"%1\": the connection is not authorized.";
    QTest::newRow("right key") << authorize << streamedData(Key) << Outcome::Continue << streamedData(true)
                               << QString();
    // Same length as the right key and different only in the last letter, so a comparison that
    // stops early would let it through.
    QTest::newRow("wrong key") << authorize << streamedData(QString("the-connection-kez")) << Outcome::Close
                               << streamedData(false) << "Refused a connection: wrong key.";
    // Begins with the whole right key, so a comparison of the common beginning alone would accept
    // it.
    QTest::newRow("longer key") << authorize << streamedData(Key + "x") << Outcome::Close << streamedData(false)
                                << "Refused a connection: wrong key.";
    QTest::newRow("empty key") << authorize << streamedData(QString()) << Outcome::Close << streamedData(false)
                               << "Refused a connection: wrong key.";
    // A key cut short is refused, never read as the part that came.
    QByteArray cut = streamedData(Key);
    // Two bytes are one UTF-16 unit of a streamed QString. The length in front still announces 36
    // bytes for the 18 characters, but only 34 follow.
    cut.chop(2);
    QTest::newRow("key cut short")
        << authorize << cut << Outcome::Close << NoReply
        << "Refused the command \"Authorize\": its data is incomplete or malformed.";
    // The data is complete and names a known type, so the missing authorization is the only ground
    // for refusing it.
    QTest::newRow("create before the key") << QByteArray(Protocol::Create)
                                           << streamedData(QString(Protocol::QProcess)) << Outcome::Close
                                           << NoReply << refused.arg("Create");
    QTest::newRow("shutdown before the key") << QByteArray(Protocol::Shutdown) << QByteArray() << Outcome::Close
                                             << NoReply << refused.arg("Shutdown");
    // Before the key even an empty command closes the connection, whereas authorizedConnection()
    // shows it passed over afterwards.
    QTest::newRow("empty command before the key")
        << QByteArray() << QByteArray() << Outcome::Close << NoReply << refused.arg("");
}

void tst_RemoteServerConnection::authorization()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, data);
    QFETCH(Outcome, outcome);
    QFETCH(QByteArray, reply);
    QFETCH(QString, warning);

    // Sends no key and creates nothing, so the command of the row is the very first request the
    // connection sees.
    Exchange exchange(false, Exchange::None);
    // The expected message has to be registered before the request that logs it. The test fails if
    // the message does not come, so rows without a warning must register none.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    QCOMPARE(exchange.request(command, data), outcome);
    const auto replies = exchange.takeReplies();
    QCOMPARE(replies.isEmpty() ? NoReply : replies.first().second, reply);
    // The comparison above looks at the first packet only; this rules out a second.
    QVERIFY(replies.size() <= 1);
    // Ties the state to the outcome: a connection told to close must not count as authorized.
    QCOMPARE(exchange.connection.isAuthorized(), outcome == Outcome::Continue);
}

void tst_RemoteServerConnection::authorizedConnection()
{
    // An empty command is passed over; a second key that is wrong ends the connection.
    Exchange again;
    QCOMPARE(again.request(QByteArray()), Outcome::Continue);
    QTest::ignoreMessage(QtWarningMsg, "Refused a connection: wrong key.");
    // The wrong key makes the outcome differ from Continue, so reply() returns the outcome's
    // number as text and passes over whatever was written.
    QCOMPARE(again.reply(Protocol::Authorize, QString("wrong")), QByteArray("<outcome 1>"));
    // A failed second key takes away the authorization that the first one had given.
    QVERIFY(!again.connection.isAuthorized());

    // Shutdown answers true and asks for the end of the whole server.
    Exchange stop;
    // Uses send() because reply() would turn any outcome but Continue into a text and lose the
    // packet checked below.
    QCOMPARE(stop.send(Protocol::Shutdown), Outcome::Shutdown);
    const auto replies = stop.takeReplies();
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies.first().first, QByteArray(Protocol::Reply));
    QCOMPARE(replies.first().second, streamedData(true));

    // Destroy ends the connection, also for a type it holds no object of.
    for (const char *type : {Protocol::QProcess, Protocol::QAbstractFileEngine, "Unknown"}) {
        // Each type gets a new connection, because the one before it was told to close. None means
        // no object of any of the three types exists.
        Exchange destroy(true, Exchange::None);
        QCOMPARE(destroy.send(Protocol::Destroy, QString(type)), Outcome::Close);
        QVERIFY(destroy.takeReplies().isEmpty());
    }
}

// Each row is refused on an authorized connection and gives the part of the warning that follows
// the command's name. Data is well formed wherever the reason is not incomplete data, so that no
// other check can answer first.
void tst_RemoteServerConnection::refusedRequests_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("withObjects");
    QTest::addColumn<QString>("reason");

    // The flag comes last with a default because only the final rows need a connection without
    // objects.
    const auto row = [](const char *name, const QByteArray &command, const QByteArray &data,
                        const QString &reason, bool withObjects = true) {
        QTest::newRow(name) << command << data << withObjects << reason;
    };
    const QString incomplete = "its data is incomplete or malformed";

    row("unknown command", "Frobnicate", QByteArray(), "unknown command");
    // The part before the colons picks the object type, so the reason names QProcess instead of
    // the general "unknown command".
    row("unknown process command", "QProcess::bogus", QByteArray(), "unknown QProcess command");
    row("bare file-engine word", Protocol::QAbstractFileEngine, QByteArray(),
        "unknown QAbstractFileEngine command");
    // Its data would suit an open request, so only the capital letter makes it unknown: command
    // names are matched exactly.
    row("command in other letter case", "QAbstractFileEngine::Open", streamedData(1),
        "unknown QAbstractFileEngine command");
    row("unknown object type", Protocol::Create, streamedData(QString("QWidget")),
        "unknown object type \"QWidget\"");
    // A streamed string starts with a length of four bytes, and only three arrive.
    row("object type cut short", Protocol::Create, QByteArray(3, '\0'), incomplete);
    row("destroy cut short", Protocol::Destroy, QByteArray(1, '\0'), incomplete);

    // Values that do not all arrive are refused, never read as zeros.
    row("start without its mode", Protocol::QProcessStart3Arg,
        streamedData(QString("/bin/true"), QStringList()), incomplete);
    // Two of the four bytes of an int. Filled up with zeros, it would be a wait of no time.
    row("wait without its time", Protocol::QProcessWaitForFinished, QByteArray(2, '\0'), incomplete);
    // Five of the eight bytes of a qint64 length.
    row("read without its length", Protocol::QAbstractFileEngineRead, QByteArray(5, '\0'), incomplete);
    row("mkdir without its flag", Protocol::QAbstractFileEngineMkdir, streamedData(QString("/tmp/x")),
        incomplete);
    // A list that claims more items than its bytes could hold.
    row("environment of a billion entries", Protocol::QProcessSetEnvironment,
        streamedData(quint32(1000000000)) + QByteArray(8, '\0'), incomplete);

    // Paths travel absolute: the server's folder is not the client's.
    row("relative file name", Protocol::QAbstractFileEngineSetFileName, streamedData(QString("notes.txt")),
        "the path \"notes.txt\" is relative");
    row("relative copy target", Protocol::QAbstractFileEngineCopy, streamedData(QString("../copy")),
        "the path \"../copy\" is relative");
    // An empty path gets a reason of its own, apart from the one for relative paths.
    row("empty rename target", Protocol::QAbstractFileEngineRename, streamedData(QString()), "it names no path");
    // The flag is included, so the data is complete and the path alone is at fault.
    row("relative folder", Protocol::QAbstractFileEngineMkdir, streamedData(QString("sub/dir"), true),
        "the path \"sub/dir\" is relative");
    row("relative working directory", Protocol::QProcessSetWorkingDirectory, streamedData(QString("work")),
        "the path \"work\" is relative");
    row("relative folder of a detached start", Protocol::QProcessStartDetached,
        streamedData(QString("/bin/true"), QStringList(), QString("work")), "the path \"work\" is relative");

    // Kinds that do not exist.
    row("negative read length", Protocol::QAbstractFileEngineRead, streamedData(qint64(-1)),
        "-1 is no read length");
    row("unknown kind of file name", Protocol::QAbstractFileEngineFileName, streamedData(9),
        "9 is no kind of file name");
    // QAbstractFileEngine numbers its owners 0 and 1, so 2 is the first value past the end. The
    // other rows for enumerated values likewise test numbers outside the range.
    row("unknown kind of owner", Protocol::QAbstractFileEngineOwner, streamedData(2), "2 is no kind of owner");
    row("unknown kind of file time", Protocol::QAbstractFileEngineFileTime, streamedData(-1),
        "-1 is no kind of file time");
    row("unknown kind of file time to set", Protocol::QAbstractFileEngineSetFileTime,
        streamedData(QDateTime::fromSecsSinceEpoch(0, Qt::UTC), 4), "4 is no kind of file time");
    // QProcess has the channels 0 and 1; 2 is the first that does not exist.
    row("unknown read channel", Protocol::QProcessSetReadChannel, streamedData(2), "2 is no read channel");
    // The channel modes of QProcess run from 0 to 4.
    row("unknown channel mode", Protocol::QProcessSetProcessChannelMode, streamedData(5), "5 is no channel mode");

    // Commands for objects the connection does not hold.
    row("process command without a process", Protocol::QProcessState, QByteArray(),
        "the connection has no process", false);
    // Fetching signals needs a process as much as the process commands do; an empty list would
    // hide that there is none.
    row("signals without a process", Protocol::GetQProcessSignals, QByteArray(),
        "the connection has no process", false);
    row("file command without an engine", Protocol::QAbstractFileEngineSize, QByteArray(),
        "the connection has no file engine", false);
}

void tst_RemoteServerConnection::refusedRequests()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, data);
    QFETCH(bool, withObjects);
    QFETCH(QString, reason);

    Exchange exchange(true, withObjects ? Exchange::Both : Exchange::None);
    // Builds, for example,: Refused the command "QProcess::bogus": unknown QProcess command. Both
    // values go into one arg() call, so a percent sign inside the first could not be taken for a
    // placeholder.
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QString("Refused the command \"%1\": %2.").arg(QString(command), reason)));
    // A refusal ends the connection and is written to the log only; the other side gets no reply
    // that explains it.
    QCOMPARE(exchange.request(command, data), Outcome::Close);
    QVERIFY(exchange.takeReplies().isEmpty());
}

void tst_RemoteServerConnection::processRun()
{
    Exchange exchange;
    QCOMPARE(exchange.send(Protocol::QProcessStart3Arg, QString("/bin/sh"),
                           QStringList {"-c", "printf out; printf err >&2; exit 3"},
                           QIODevice::OpenMode(QIODevice::ReadWrite)),
             Outcome::Continue);
    QVERIFY(exchange.takeReplies().isEmpty()); // a start has no reply
    // Times are in milliseconds. A wait returns as soon as its event comes, so the long limit
    // costs nothing unless something fails.
    QCOMPARE(exchange.reply(Protocol::QProcessWaitForStarted, 30000), streamedData(true));
    // A time of -1 waits without limit, so a negative number is valid here although it is refused
    // as a read length.
    QCOMPARE(exchange.reply(Protocol::QProcessWaitForFinished, -1), streamedData(true));
    QCOMPARE(exchange.reply(Protocol::QProcessExitCode), streamedData(3));
    QCOMPARE(exchange.reply(Protocol::QProcessExitStatus), streamedData(int(QProcess::NormalExit)));
    QCOMPARE(exchange.reply(Protocol::QProcessState), streamedData(int(QProcess::NotRunning)));
    // Read after the process has ended: its output stays buffered. The two streams come apart
    // because the channels are separate by default.
    QCOMPARE(exchange.reply(Protocol::QProcessReadAllStandardOutput), streamedData(QByteArray("out")));
    QCOMPARE(exchange.reply(Protocol::QProcessReadAllStandardError), streamedData(QByteArray("err")));

    // The signals in the order emitted, each name followed by its arguments.
    const QVariantList recorded = exchange.value<QVariantList>(Protocol::GetQProcessSignals);
    // Fails with the recorded list in the message before the slices below are compared. With 8
    // entries the last slice would begin at index 2, so its start cannot be negative.
    QVERIFY2(recorded.size() >= 8, qPrintable(QVariant(recorded).toStringList().join(',')));
    // The list is flat: two state changes with one argument each and a start without any make 2 +
    // 2 + 1 = 5 entries.
    QCOMPARE(recorded.mid(0, 5), variants({"QProcess::stateChanged", int(QProcess::Starting),
                                           "QProcess::stateChanged", int(QProcess::Running),
                                           "QProcess::started"}));
    // The last three signals take 2 + 1 + 3 = 6 entries, as finished carries both the exit code
    // and the exit status.
    QCOMPARE(recorded.mid(recorded.size() - 6),
             variants({"QProcess::stateChanged", int(QProcess::NotRunning), "QProcess::readChannelFinished",
                       "QProcess::finished", 3, int(QProcess::NormalExit)}));
    // Looked for anywhere in the list, since the moment the output arrives relative to other
    // signals, and in how many pieces, is not fixed.
    QVERIFY(recorded.contains("QProcess::readyReadStandardOutput"));
    // Each fetch returns only what came since the last one.
    QCOMPARE(exchange.reply(Protocol::GetQProcessSignals), streamedData(QVariantList()));
}

void tst_RemoteServerConnection::processInputAndSettings()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    Exchange exchange;

    QCOMPARE(exchange.reply(Protocol::QProcessProcessChannelMode), streamedData(int(QProcess::SeparateChannels)));
    // send() leaves anything written in the buffer. If a setter did reply, the next reply() would
    // find two packets and return "<2 replies>".
    QCOMPARE(exchange.send(Protocol::QProcessSetProcessChannelMode, QProcess::MergedChannels), Outcome::Continue);
    QCOMPARE(exchange.reply(Protocol::QProcessProcessChannelMode), streamedData(int(QProcess::MergedChannels)));
    QCOMPARE(exchange.send(Protocol::QProcessSetReadChannel, QProcess::StandardError), Outcome::Continue);
    QCOMPARE(exchange.reply(Protocol::QProcessReadChannel), streamedData(int(QProcess::StandardError)));
    // Must be back on standard output before the run: readAll takes from the current read channel,
    // and merged output arrives on standard output.
    QCOMPARE(exchange.send(Protocol::QProcessSetReadChannel, QProcess::StandardOutput), Outcome::Continue);
    QCOMPARE(exchange.send(Protocol::QProcessSetWorkingDirectory, dir.path()), Outcome::Continue);
    QCOMPARE(exchange.reply(Protocol::QProcessWorkingDirectory), streamedData(dir.path()));
    // This list replaces the whole environment of the child, so it carries a PATH through which
    // the shell finds cat.
    const QStringList environment {"ONLY=this", "PATH=/usr/bin:/bin"};
    QCOMPARE(exchange.send(Protocol::QProcessSetEnvironment, environment), Outcome::Continue);
    QCOMPARE(exchange.reply(Protocol::QProcessEnvironment), streamedData(environment));
    QVERIFY(exchange.takeReplies().isEmpty()); // setters have no reply

    // Input through the process, output and errors merged, in its working directory, with the
    // environment given; a command line is split as the toolkit splits it.
    QCOMPARE(exchange.send(Protocol::QProcessStart2Arg,
                           QString("sh -c \"cat; pwd; echo $ONLY; echo oops >&2\""),
                           QIODevice::OpenMode(QIODevice::ReadWrite)),
             Outcome::Continue);
    QCOMPARE(exchange.reply(Protocol::QProcessWaitForStarted, 30000), streamedData(true));
    // The reply is the number of bytes accepted: five letters and the newline.
    QCOMPARE(exchange.reply(Protocol::QProcessWrite, QByteArray("typed\n")), streamedData(qint64(6)));
    // cat copies until its input ends. Without this the shell would never get past it and the wait
    // below would run out.
    QCOMPARE(exchange.send(Protocol::QProcessCloseWriteChannel), Outcome::Continue);
    QCOMPARE(exchange.reply(Protocol::QProcessWaitForFinished, 30000), streamedData(true));
    // One shell runs the four commands in turn and both streams share a pipe, so the order of the
    // lines is fixed. The folder is encoded as a file name because pwd prints raw bytes.
    QCOMPARE(exchange.reply(Protocol::QProcessReadAll),
             streamedData(QByteArray("typed\n" + QFile::encodeName(dir.path()) + "\nthis\noops\n")));
    QCOMPARE(exchange.reply(Protocol::QProcessExitCode), streamedData(0));
}

void tst_RemoteServerConnection::processFailures()
{
    // A program that cannot run: the wait says so, the error is recorded and described.
    Exchange missing;
    // The start itself is accepted and sends no reply; that the program is missing shows only in
    // the wait and in the recorded signals.
    QCOMPARE(missing.send(Protocol::QProcessStart3Arg, QString("/nonexistent/program"), QStringList(),
                          QIODevice::OpenMode(QIODevice::ReadOnly)),
             Outcome::Continue);
    QCOMPARE(missing.reply(Protocol::QProcessWaitForStarted, 30000), streamedData(false));
    const QVariantList recorded = missing.value<QVariantList>(Protocol::GetQProcessSignals);
    // An argument follows its signal's name in the flat list, so the error code is looked for one
    // place after the name.
    const int error = recorded.indexOf("QProcess::error");
    QVERIFY2(error >= 0, qPrintable(QVariant(recorded).toStringList().join(',')));
    QCOMPARE(recorded.value(error + 1), QVariant(int(QProcess::FailedToStart)));
    // The wording depends on the system and the language, so only its presence is checked.
    QVERIFY(!missing.value<QString>(Protocol::QProcessErrorString).isEmpty());

    // An empty command line starts nothing.
    Exchange empty;
    QCOMPARE(empty.send(Protocol::QProcessStart2Arg, QString("  "), QIODevice::OpenMode(QIODevice::ReadOnly)),
             Outcome::Continue);
    QCOMPARE(empty.reply(Protocol::QProcessWaitForStarted, 30000), streamedData(false));

    // Terminate and kill reach a running child; the child ends by the signal.
    for (const char *stop : {Protocol::QProcessTerminate, Protocol::QProcessKill}) {
        // A new connection for each way of stopping, so that the second round does not start with
        // the state or signals of the first child.
        Exchange running;
        // Sleeps ten times longer than the longest wait here, so within the test the child can end
        // only by being stopped.
        QCOMPARE(running.send(Protocol::QProcessStart3Arg, QString("/bin/sleep"), QStringList {"300"},
                              QIODevice::OpenMode(QIODevice::ReadOnly)),
                 Outcome::Continue);
        // Waits until the child runs, so that the stop command has a process to reach.
        QCOMPARE(running.reply(Protocol::QProcessWaitForStarted, 30000), streamedData(true));
        QCOMPARE(running.reply(Protocol::QProcessState), streamedData(int(QProcess::Running)));
        QCOMPARE(running.send(stop), Outcome::Continue);
        QCOMPARE(running.reply(Protocol::QProcessWaitForFinished, 30000), streamedData(true));
        // QProcess reports a child ended by a signal as CrashExit, for terminate as well as for
        // kill.
        QCOMPARE(running.reply(Protocol::QProcessExitStatus), streamedData(int(QProcess::CrashExit)));
    }
}

void tst_RemoteServerConnection::processSignalsOfReplacedProcess()
{
    Exchange exchange;
    QCOMPARE(exchange.send(Protocol::QProcessStart3Arg, QString("/bin/true"), QStringList(),
                           QIODevice::OpenMode(QIODevice::ReadOnly)),
             Outcome::Continue);
    // The first process has to finish here, so that it has signals to leave behind; otherwise the
    // empty list below would prove nothing.
    QCOMPARE(exchange.reply(Protocol::QProcessWaitForFinished, 30000), streamedData(true));

    // A second process takes the place of the first: its signals are not fetched any more.
    QCOMPARE(exchange.send(Protocol::Create, QString(Protocol::QProcess)), Outcome::Continue);
    // The new process has not been started and so has emitted nothing; any entry would come from
    // the one it replaced.
    QCOMPARE(exchange.reply(Protocol::GetQProcessSignals), streamedData(QVariantList()));
    QCOMPARE(exchange.reply(Protocol::QProcessState), streamedData(int(QProcess::NotRunning)));
    QCOMPARE(exchange.reply(Protocol::QProcessExitCode), streamedData(0));
    QCOMPARE(exchange.send(Protocol::Destroy, QString(Protocol::QProcess)), Outcome::Close);
}

void tst_RemoteServerConnection::startDetached()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));

    // Served on a connection that holds no process; the child runs in the folder given.
    Exchange exchange(true, Exchange::None);
    // The reply is a pair of success flag and process id. Without a readable reply value() gives
    // (false, 0), which the next check catches.
    const auto started = exchange.value<QPair<bool, qint64>>(
        Protocol::QProcessStartDetached, QString("/bin/sh"), QStringList {"-c", "pwd > here"}, dir.path());
    QVERIFY(started.first);
    QVERIFY(started.second > 0);
    // Nobody waits for a detached child, so the file is polled. A file not there yet has size 0;
    // the finished one holds the folder's path and a newline, so a path of 12 characters makes 13
    // bytes.
    QTRY_COMPARE_WITH_TIMEOUT(QFile(dir.filePath("here")).size(), qint64(dir.path().size() + 1), 30000);

    const auto failed = exchange.value<QPair<bool, qint64>>(Protocol::QProcessStartDetached,
                                                            QString("/nonexistent/program"), QStringList(),
                                                            QString());
    // The id of -1 can only come from a real reply, since value() would give 0 without one. The
    // absent folder is accepted here, unlike a relative one.
    QCOMPARE(failed, qMakePair(false, qint64(-1)));
}

void tst_RemoteServerConnection::fileEngineReadWrite()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString path = dir.filePath("data.bin");
    // The first line has 36 characters and a newline, 37 bytes; the second has 12, which makes 49
    // in all. The reads below count on these lengths.
    const QByteArray content = "0123456789abcdefghijklmnopqrstuvwxyz\nsecond line\n";

    Exchange exchange;
    QCOMPARE(exchange.send(Protocol::QAbstractFileEngineSetFileName, path), Outcome::Continue);
    QVERIFY(exchange.takeReplies().isEmpty()); // naming has no reply
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineOpen,
                            QIODevice::OpenMode(QIODevice::WriteOnly | QIODevice::Truncate)),
             streamedData(true));
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineWrite, content), streamedData(qint64(content.size())));
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineFlush), streamedData(true));
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineSyncToDisk), streamedData(true));
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEnginePos), streamedData(qint64(content.size())));
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineClose), streamedData(true));
    // Read through an independent QFile, so the engine's own replies are not the only evidence of
    // what reached the disk.
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), content);

    // The engine keeps its file name after a close, so it is opened again without being named.
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineOpen, QIODevice::OpenMode(QIODevice::ReadOnly)),
             streamedData(true));
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineSize), streamedData(qint64(content.size())));
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineIsSequential), streamedData(false));
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineAtEnd), streamedData(false));
    // The reply holds the whole buffer of the length asked for, whatever was read.
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineRead, qint64(0)),
             streamedData(qMakePair(qint64(0), QByteArray(""))));
    // The line ends after 37 bytes including its newline; 63 zero bytes fill the buffer up to the
    // 100 asked for. Only the count in front tells data from filling.
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineReadLine, qint64(100)),
             streamedData(qMakePair(qint64(37), QByteArray(content.left(37)).append(QByteArray(63, '\0')))));
    // Goes to 49 - 10 = 39, which leaves ten bytes for the longer read that follows.
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineSeek, qint64(content.size() - 10)), streamedData(true));
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineRead, qint64(16)),
             streamedData(qMakePair(qint64(10), QByteArray(content.right(10)).append(QByteArray(6, '\0')))));
    // A longer read than one reply may carry is served shorter.
    const auto longRead = exchange.value<QPair<qint64, QByteArray>>(Protocol::QAbstractFileEngineRead,
                                                                    Protocol::MaxReadLength + 1);
    // The read before stopped at the end of the file, so nothing is left and the count is 0. The
    // buffer still comes at its full length, now cut to the limit.
    QCOMPARE(longRead.first, qint64(0));
    QCOMPARE(longRead.second.size(), int(Protocol::MaxReadLength));
    // The number of the handle is not predictable, so only the width of an int is checked. The
    // texts reply() returns on failure are longer than four bytes.
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineHandle).size(), 4);
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineClose), streamedData(true));

    // Asked only on this side of the connection: no reply, no message.
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineSupportsExtension), NoReply);
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineExtension), NoReply);
    QCOMPARE(exchange.send(Protocol::Destroy, QString(Protocol::QAbstractFileEngine)), Outcome::Close);
}

void tst_RemoteServerConnection::fileEngineFiles()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString path = dir.filePath("file.txt");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write("12345"), qint64(5));
    file.close();
    // Sets the permissions outright, whatever the umask gave the new file, so that others surely
    // cannot read it until the request below allows it.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));

    Exchange exchange;
    QCOMPARE(exchange.send(Protocol::QAbstractFileEngineSetFileName, path), Outcome::Continue);
    // value() gives 0 without a readable reply, so the first flag checked then fails.
    const int flags = exchange.value<int>(Protocol::QAbstractFileEngineFileFlags, int(FileEngine::FileInfoAll));
    QVERIFY(flags & FileEngine::FileType);
    QVERIFY(flags & FileEngine::ExistsFlag);
    QVERIFY(flags & FileEngine::ReadOwnerPerm);
    QVERIFY(!(flags & FileEngine::ReadOtherPerm));
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineSetPermissions,
                            uint(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther)),
             streamedData(true));
    // Asks the file system through a new QFileInfo, so a reply of true is not taken at its word.
    QVERIFY(QFileInfo(path).permission(QFile::ReadOther));
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineFileName, FileEngine::BaseName),
             streamedData(QString("file.txt")));
    // For this kind of name the engine returns the folder without the file's own name.
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineFileName, FileEngine::AbsolutePathName),
             streamedData(dir.path()));
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineOwnerId, FileEngine::OwnerUser), streamedData(uint(getuid())));
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineOwner, FileEngine::OwnerUser),
             streamedData(QFileInfo(path).owner()));
    const QDateTime modified = exchange.value<QDateTime>(Protocol::QAbstractFileEngineFileTime,
                                                         FileEngine::ModificationTime);
    QCOMPARE(modified, QFileInfo(path).lastModified());
    // A time is set on the open file only.
    const QDateTime past = QDateTime::fromSecsSinceEpoch(1577836800, Qt::UTC);
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineSetFileTime, past, int(FileEngine::ModificationTime)),
             streamedData(false));
    // Opened for reading and writing without Truncate, so the five bytes stay in place. A plain
    // int streams like the open mode that other tests send.
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineOpen, int(QIODevice::ReadWrite)), streamedData(true));
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineSetFileTime, past, int(FileEngine::ModificationTime)),
             streamedData(true));
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineClose), streamedData(true));
    // The time is a whole second, so the comparison does not depend on how finely the file system
    // stores times.
    QCOMPARE(QFileInfo(path).lastModified(), past);
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineCaseSensitive), streamedData(true));
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineIsRelativePath), streamedData(false));
    // Works on the closed file through its name and cuts the five bytes to two; the copy made
    // below therefore holds two as well.
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineSetSize, qint64(2)), streamedData(true));
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineSize), streamedData(qint64(2)));

    // The native engine leaves copying to the file object that uses it.
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineCopy, dir.filePath("copy.txt")), streamedData(false));
    // Made directly, because the list and the renames below need a second file.
    QVERIFY(QFile::copy(path, dir.filePath("copy.txt")));

    // Links and renames, and folders made and removed with their parents.
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineLink, dir.filePath("link.txt")), streamedData(true));
    // The link is made at the path in the request and points to the file the engine is named
    // after.
    QCOMPARE(QFileInfo(dir.filePath("link.txt")).symLinkTarget(), path);
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineMkdir, dir.filePath("a/b/c"), true), streamedData(true));
    // A listing covers the folder the engine is named after, so the engine moves from the file to
    // the folder first.
    QCOMPARE(exchange.send(Protocol::QAbstractFileEngineSetFileName, dir.path()), Outcome::Continue);
    QStringList listed = exchange.value<QStringList>(Protocol::QAbstractFileEngineEntryList, int(QDir::Files),
                                                     QStringList {"*.txt"});
    // A folder's entries come in no fixed order.
    listed.sort();
    // The link is listed because it leads to a file; the folder "a" is left out by both the filter
    // and the name pattern.
    QCOMPARE(listed, (QStringList {"copy.txt", "file.txt", "link.txt"}));
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineRmdir, dir.filePath("a/b/c"), true), streamedData(true));
    // The flag removes the parents that have become empty, up to "a". The temporary folder still
    // holds files and stays.
    QVERIFY(!QFileInfo::exists(dir.filePath("a")));
    QCOMPARE(exchange.send(Protocol::QAbstractFileEngineSetFileName, path), Outcome::Continue);
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineRename, dir.filePath("renamed.txt")), streamedData(true));
    QVERIFY(QFileInfo::exists(dir.filePath("renamed.txt")));
    // Named anew before each rename, since the request carries the target only and the source is
    // the engine's current file.
    QCOMPARE(exchange.send(Protocol::QAbstractFileEngineSetFileName, dir.filePath("copy.txt")), Outcome::Continue);
    // The target exists from the rename before, so a plain rename refuses and leaves both files.
    // Only the overwriting form below replaces it.
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineRename, dir.filePath("renamed.txt")), streamedData(false));
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineRenameOverwrite, dir.filePath("renamed.txt")),
             streamedData(true));
    QCOMPARE(QFile(dir.filePath("renamed.txt")).size(), qint64(2));
    QCOMPARE(exchange.send(Protocol::QAbstractFileEngineSetFileName, dir.filePath("renamed.txt")),
             Outcome::Continue);
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineRemove), streamedData(true));
    QVERIFY(!QFileInfo::exists(dir.filePath("renamed.txt")));
}

void tst_RemoteServerConnection::fileEngineFailures()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));

    // An engine never named: its failures travel as values, and its error can be asked for.
    Exchange unnamed;
    // The count of -1 marks the failure, while the buffer still has the four bytes asked for.
    QCOMPARE(unnamed.reply(Protocol::QAbstractFileEngineRead, qint64(4)),
             streamedData(qMakePair(qint64(-1), QByteArray(4, '\0'))));
    QCOMPARE(unnamed.reply(Protocol::QAbstractFileEngineWrite, QByteArray("data")), streamedData(qint64(-1)));

    Exchange exchange;
    // The parent folder does not exist either, so the file can be neither opened nor removed.
    QCOMPARE(exchange.send(Protocol::QAbstractFileEngineSetFileName, dir.filePath("missing/file")),
             Outcome::Continue);
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineOpen, QIODevice::OpenMode(QIODevice::ReadOnly)),
             streamedData(false));
    // Asked after the failed open, as the engine holds the error of that call for later requests.
    // The connection goes on: a failed file operation is no refused request.
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineError), streamedData(int(QFile::OpenError)));
    QVERIFY(!exchange.value<QString>(Protocol::QAbstractFileEngineErrorString).isEmpty());
    // A missing file has size 0, the same as an empty one; this reply alone does not tell them
    // apart.
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineSize), streamedData(qint64(0)));
    QCOMPARE(exchange.reply(Protocol::QAbstractFileEngineRemove), streamedData(false));
}

// Sets up a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(tst_RemoteServerConnection)
#include "tst_remoteserverconnection.moc"
