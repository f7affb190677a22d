// SPDX-License-Identifier: LGPL-2.1-or-later
// The privileged-server client and its remote objects: the packets they send and the replies
// they accept (against a stand-in server), the check of the server's user, and the whole
// elevated path with the real program started through an elevation command of the test's.
#include "adminauthorization.h"
#include "buildtree.h"
#include "environmentguard.h"
#include "errors.h"
#include "filetestutils.h"
#include "protocol.h"
#include "remoteclient.h"
#include "remotedata.h"
#include "remotefileengine.h"
#include "remotetestutils.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <functional>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace RemoteTest;
using Ovrin::AdminAuthorization;
using Ovrin::RemoteClient;
using Ovrin::streamedData;
namespace Protocol = Ovrin::Protocol;
using Answer = RemoteClient::AuthorizationAnswer;

namespace {

// Exercises the client of the privileged server at two levels. A scripted server on its own thread
// records packets and returns prepared bytes, which pins down the wire format, the reply errors
// and the thread rules. Other tests start the real server program, by hand or through an elevation
// command written for the test, and ask it for its user id. All of them work on the one
// RemoteClient instance and the one elevation command of the process, so the cleanup after each
// test resets both.
QString stubhostPath()
{
    return BuildTree::path(QStringLiteral(STUBHOST_PATH));
}

QString helperPath()
{
    return BuildTree::path(QStringLiteral(REMOTE_HELPER_PATH));
}

QString elevationHelperPath()
{
    return BuildTree::path(QStringLiteral(ELEVATION_HELPER_PATH));
}

// True only when every byte was accepted and flushed; without the flush a failed write could stay
// hidden in the buffer. The file closes on return, so callers run it only when it is no longer
// open for writing.
bool makeExecutable(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.flush()
        && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A missing file counts as zero lines, so a command that was not run reads as 0 runs.
int linesIn(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
}

// A stand-in server on a thread of its own. It records every packet, answers "Authorize" with
// true and a command of replies with the bytes given, then closes when told to.
class ScriptedServer : public QThread
{
public:
    // The bytes go out unchanged, which allows cut or malformed replies; empty bytes mean no
    // reply. Inside this class the name hides the alias Answer for the client's prompt answers.
    struct Answer
    {
        QByteArray bytes;
        bool close = false;
    };

    explicit ScriptedServer(const QString &socket) : m_socket(socket) { }
    // A QThread must not be destroyed while it runs, and run() uses the members. The loops look
    // for the interruption between waits of 50 ms, so the wait ends soon after the request.
    ~ScriptedServer() override
    {
        requestInterruption();
        wait();
    }

    // run() sets m_listening before it releases the semaphore, and it is read here only after the
    // semaphore is taken, so it needs no lock. A failed listen gives false without waiting for the
    // timeout.
    bool startListening()
    {
        start();
        return m_ready.tryAcquire(1, Timeout) && m_listening;
    }
    // Returns a copy, so callers can go through it while the thread keeps recording.
    QList<QPair<QByteArray, QByteArray>> packets() const
    {
        QMutexLocker locker(&m_mutex);
        return m_packets;
    }
    QByteArrayList commands() const
    {
        QByteArrayList names;
        for (const auto &packet : packets())
            names.append(packet.first);
        return names;
    }
    int closedConnections() const
    {
        QMutexLocker locker(&m_mutex);
        return m_closed;
    }

    // The server thread reads this without a lock, so it has to be filled before startListening().
    QHash<QByteArray, Answer> answers;

protected:
    void run() override
    {
        // Made inside run() so that it and its sockets belong to this thread.
        QLocalServer server;
        m_listening = server.listen(m_socket);
        m_ready.release();
        while (m_listening && !isInterruptionRequested()) {
            if (!server.waitForNewConnection(50))
                continue;
            // The server owns its sockets as children. Clearing the parent below leaves the
            // unique_ptr as the only owner, so the socket is not deleted twice. Connections are
            // served one after another: a second client waits until the first is done.
            std::unique_ptr<QLocalSocket> connection(server.nextPendingConnection());
            connection->setParent(nullptr);
            serve(connection.get());
            // Counted when serving ends; the socket itself goes at the end of this pass, after the
            // lock is released.
            QMutexLocker locker(&m_mutex);
            ++m_closed;
        }
    }

private:
    void serve(QLocalSocket *connection)
    {
        while (!isInterruptionRequested()) {
            QByteArray command;
            QByteArray data;
            const Ovrin::PacketStatus status
                = Ovrin::receivePacket(connection, &command, &data, Protocol::PacketSizeLimit);
            if (status == Ovrin::PacketStatus::Refused)
                return;
            if (status == Ovrin::PacketStatus::Incomplete) {
                // Looked at only once no complete packet is left. Packets that arrived before the
                // client hung up, such as a last "Destroy", are still recorded.
                if (connection->state() != QLocalSocket::ConnectedState)
                    return;
                connection->waitForReadyRead(50);
                continue;
            }
            {
                QMutexLocker locker(&m_mutex);
                // Recorded before the answer is sent, so a client that has its reply can rely on
                // the packet being in the list.
                m_packets.append({command, data});
            }
            Answer answer;
            if (command == Protocol::Authorize) {
                QBuffer buffer(&answer.bytes);
                buffer.open(QIODevice::WriteOnly);
                Ovrin::sendPacket(&buffer, Protocol::Reply, streamedData(true));
            } else {
                // A command without an entry gets a default answer: no bytes and no closing.
                // One-way commands and "Create" take this path.
                answer = answers.value(command);
            }
            if (!answer.bytes.isEmpty()) {
                connection->write(answer.bytes);
                // This thread runs no event loop, so the bytes are pushed out here. A close right
                // after the answer could otherwise lose them.
                while (connection->bytesToWrite() > 0 && connection->waitForBytesWritten(Timeout)) { }
            }
            if (answer.close)
                return;
        }
    }

    QString m_socket;
    QSemaphore m_ready;
    bool m_listening = false;
    // Guards m_packets and m_closed, which both threads use; mutable so that the const readers can
    // lock it.
    mutable QMutex m_mutex;
    QList<QPair<QByteArray, QByteArray>> m_packets;
    int m_closed = 0;
};

// Builds the bytes with the same sendPacket() that goes to a socket elsewhere, so tests can
// compare, shorten or replay a whole packet.
QByteArray packet(const QByteArray &command, const QByteArray &data)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    Ovrin::sendPacket(&buffer, command, data);
    return bytes;
}

// A debug client that uses the server on socket with key, without starting or stopping it.
void useServer(const QString &socket, const QString &key)
{
    // The next instance() call makes a fresh client, so no key, mode or prompt of an earlier one
    // remains.
    RemoteClient::destroy();
    RemoteClient::instance().init(socket, key, Protocol::Mode::Debug, Protocol::StartAs::Plain);
    RemoteClient::instance().setActive(true);
}

// An elevation command of the test's: appends a line to its log for every run and then either
// fails as a refused elevation does or becomes the real program as the server.
QString writeElevationCommand(const QString &folder, bool refuse)
{
    const QString path = folder + "/elevate";
    // The shift drops the program the client asked to run and keeps its arguments. exec turns the
    // shell into the server, so no extra parent process stays behind.
    const QByteArray run = refuse ? QByteArray("exit 126\n")
                                  : QByteArray("shift\nexec '" + QFile::encodeName(stubhostPath()) + "' \"$@\"\n");
    return makeExecutable(path, "#!/bin/sh\necho run >> '" + QFile::encodeName(folder) + "/runs'\n" + run)
        ? path
        : QString();
}

// Runs "id -u" in the server and returns what it printed.
QByteArray remoteUserId()
{
    // Each failure returns a text in angle brackets. It cannot equal a user id, and the failed
    // comparison then shows which step went wrong.
    TestRemoteObject process(Protocol::QProcess);
    if (!process.connectToServer())
        return "<not connected>";
    // The start is one-way and brings no reply; the wait below is the first call whose answer
    // tells how the program fared.
    process.writeData(Protocol::QProcessStart3Arg, QString("/usr/bin/id"), QStringList {"-u"},
                      QIODevice::OpenMode(QIODevice::ReadOnly));
    if (!process.callRemoteMethod<bool>(Protocol::QProcessWaitForFinished, 30000))
        return "<not finished>";
    return process.callRemoteMethod<QByteArray>(Protocol::QProcessReadAllStandardOutput).trimmed();
}

} // namespace

class tst_RemoteClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void initAndDestroy();
    void adminAuthorization();
    void fileEngineHandlerKeepsLocalFiles();
    void packetsOfARemoteObject();
    void replyFailures_data();
    void replyFailures();
    void destroyedOnAnotherThread();
    void usedOnAnotherThread();
    void serverOfAnotherUser();
    void debugServer();
    void elevatedStart();
    void refusedElevation_data();
    void refusedElevation();
    void fallbackStartedByHand();
    void elevatedStartAsAnotherUser();
};

void tst_RemoteClient::cleanup()
{
    // Runs after each test, failed ones included. The empty command brings back the search for
    // pkexec, which adminAuthorization() expects to find in force when it begins.
    AdminAuthorization::setElevationCommand(QString());
    RemoteClient::destroy();
}

void tst_RemoteClient::initAndDestroy()
{
    RemoteClient &client = RemoteClient::instance();
    QCOMPARE(&client, &RemoteClient::instance());
    client.init("socket", "key", Protocol::Mode::Production, Protocol::StartAs::Elevated);
    client.setAuthorizationFallbackDisabled(true);
    QCOMPARE(client.authorizationKey(), QString("key"));
    QCOMPARE(client.mode(), Protocol::Mode::Production);
    QCOMPARE(client.startAs(), Protocol::StartAs::Elevated);
    QVERIFY(client.serverRunsAsRoot());
    QVERIFY(client.isAuthorizationFallbackDisabled());
    // init() only prepares the client; a server is started or contacted once setActive(true) is
    // called.
    QVERIFY(!client.isActive());

    // In production the socket lies in a folder of the run that only this user may enter.
    const QFileInfo socket(client.socketName());
    QCOMPARE(socket.fileName(), QString("socket"));
    const QString folder = socket.absolutePath();
    QVERIFY2(folder.startsWith(QDir::tempPath() + "/tst_remoteclient-server-"), qPrintable(folder));
    struct stat status;
    QVERIFY(::stat(QFile::encodeName(folder).constData(), &status) == 0);
    // The mask also covers the set-id and sticky bits, so the mode must be exactly 0700.
    QCOMPARE(status.st_mode & 07777, mode_t(0700));
    QCOMPARE(status.st_uid, geteuid());

    RemoteClient::destroy();
    QVERIFY(!QFileInfo::exists(folder));

    // A temporary folder named relative still gives the server absolute paths: it does not
    // start in this folder.
    {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work.path()));
        QVERIFY(QDir().mkdir("relative-tmp"));
        // QDir::tempPath() takes its folder from TMPDIR on Unix, so the client is given a relative
        // one.
        EnvironmentGuard temporary("TMPDIR", "relative-tmp");
        RemoteClient::instance().init("socket", "key", Protocol::Mode::Production, Protocol::StartAs::Elevated);
        const QString name = RemoteClient::instance().socketName();
        RemoteClient::destroy();
        // Comes before the check because a failed check returns at once, and the process would be
        // left in a folder that is about to be deleted.
        QVERIFY(QDir::setCurrent(previous));
        QVERIFY2(name.startsWith(work.path() + "/relative-tmp/tst_remoteclient-server-"), qPrintable(name));
    }

    // After destroy() the instance starts anew, with no socket name and in debug mode.
    RemoteClient &fresh = RemoteClient::instance();
    QVERIFY(fresh.socketName().isEmpty());
    QCOMPARE(fresh.mode(), Protocol::Mode::Debug);

    // A debug client keeps the name as given and the plain start kind.
    fresh.init("s", "k", Protocol::Mode::Debug, Protocol::StartAs::Elevated);
    QCOMPARE(fresh.socketName(), QString("s"));
    QCOMPARE(fresh.startAs(), Protocol::StartAs::Plain);
    QVERIFY(!fresh.serverRunsAsRoot());
    // Clears the key and the socket name but keeps the object, so the reference stays usable.
    fresh.shutdown();
    QVERIFY(fresh.authorizationKey().isEmpty());
    QVERIFY(fresh.socketName().isEmpty());
}

void tst_RemoteClient::adminAuthorization()
{
    QCOMPARE(AdminAuthorization::hasAdminRights(), geteuid() == 0);
    QCOMPARE(AdminAuthorization::elevationCommand(), QStandardPaths::findExecutable("pkexec"));
    // The path is taken as it is; that it cannot be run shows only when something is executed.
    AdminAuthorization::setElevationCommand("/nonexistent/elevate");
    QCOMPARE(AdminAuthorization::elevationCommand(), QString("/nonexistent/elevate"));
    // Must be announced before the call that prints it. The test also fails if the message does
    // not come.
    QTest::ignoreMessage(QtWarningMsg, "Cannot start /bin/true with administrator rights: cannot run "
                                       "/nonexistent/elevate");
    QVERIFY(!AdminAuthorization::execute(nullptr, "/bin/true", {}));

    // The elevation command becomes the program; while it runs, it is seen running.
    AdminAuthorization::setElevationCommand("/usr/bin/env");
    // env replaces itself with the program it is given, so this id stays valid for tail and can be
    // signalled below.
    qint64 pid = 0;
    // It runs until stopped, whatever standard input the test has.
    QVERIFY(AdminAuthorization::execute(nullptr, "/usr/bin/tail", {"-f", "/dev/null"}, &pid));
    QVERIFY(AdminAuthorization::isRunning(pid));
    QVERIFY(::kill(pid_t(pid), SIGTERM) == 0);
    // Polled, because the program needs a moment to end after the signal.
    QTRY_VERIFY_WITH_TIMEOUT(!AdminAuthorization::isRunning(pid), Timeout);
    // For kill() the id 0 means the caller's own process group, so a plain signal probe would
    // report it as running.
    QVERIFY(!AdminAuthorization::isRunning(0));
}

void tst_RemoteClient::fileEngineHandlerKeepsLocalFiles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Qt consults a file engine handler for as long as it exists. No client is active here, so the
    // writing and the size must come from the local file.
    Ovrin::RemoteFileEngineHandler handler;
    QFile file(dir.filePath("local"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write("data"), qint64(4));
    file.close();
    QCOMPARE(QFileInfo(dir.filePath("local")).size(), qint64(4));
}

void tst_RemoteClient::packetsOfARemoteObject()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ScriptedServer server(dir.filePath("socket"));
    // The reply's command name is not looked at.
    server.answers.insert("Test::value", {packet("Anything", streamedData(qint64(42)))});
    QVERIFY(server.startListening());

    // An inactive client never connects.
    RemoteClient::instance().init(dir.filePath("socket"), "the key", Protocol::Mode::Debug,
                                  Protocol::StartAs::Plain);
    {
        TestRemoteObject object("Test");
        QVERIFY(!object.connectToServer());
        QVERIFY(!object.isConnectedToServer());
    }
    QCOMPARE(server.packets().size(), 0);

    RemoteClient::instance().setActive(true);
    {
        TestRemoteObject object("Test");
        const QVariantList construction {1, QString("two")};
        // Connecting sends "Authorize" and then "Create", which carries the type name followed by
        // the construction arguments.
        QVERIFY(object.connectToServer(construction));
        QVERIFY(object.isConnectedToServer());
        QCOMPARE(object.callRemoteMethod<qint64>("Test::value", QString("a"), true), qint64(42));
        // Sent without waiting for a reply, which is why the server has no answer for it.
        object.writeData("Test::oneWay", 7, QProcess::StandardError);
        QVERIFY(object.connectToServer(construction)); // the same connection: no second "Create"
        QCOMPARE(object.callRemoteMethod<qint64>("Test::value"), qint64(42));

        // Switched off, the object reports no server while its connection stays.
        RemoteClient::instance().setActive(false);
        QVERIFY(!object.connectToServer(construction));
        QVERIFY(!object.isConnectedToServer());
        RemoteClient::instance().setActive(true);
    }
    // The final "Destroy" is one-way. Only after the connection has ended is the record certain to
    // be complete.
    QTRY_COMPARE_WITH_TIMEOUT(server.closedConnections(), 1, Timeout);

    const auto packets = server.packets();
    QCOMPARE(server.commands(), (QByteArrayList {"Authorize", "Create", "Test::value", "Test::oneWay",
                                                 "Test::value", "Destroy"}));
    QCOMPARE(packets.at(0).second, streamedData(QString("the key")));
    // Construction arguments travel as QVariants, with their types, while the method arguments
    // checked next are streamed as plain values.
    QCOMPARE(packets.at(1).second, streamedData(QString("Test"), QVariant(1), QVariant(QString("two"))));
    QCOMPARE(packets.at(2).second, streamedData(QString("a"), true));
    QCOMPARE(packets.at(3).second, streamedData(7, 1)); // enumerations as 32-bit numbers
    // A call without arguments has empty data, not an empty list.
    QCOMPARE(packets.at(4).second, QByteArray());
    QCOMPARE(packets.at(5).second, streamedData(QString("Test")));
}

void tst_RemoteClient::replyFailures_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("message");

    // The place after "Error: " stays open for the socket's own text, so the test compares only
    // the beginning of the message.
    const QString lost = "Cannot read all data after sending command: Test::value. Bytes expected: %1, "
                         "Bytes received: %2. Error: ";
    QTest::newRow("closed without a reply") << QByteArray() << lost.arg(10).arg(0);
    // The whole packet has 18 bytes and is cut after 9. The size field has arrived by then, so the
    // client knows the full 18 it was waiting for.
    QTest::newRow("closed within the reply") << packet(Protocol::Reply, streamedData(qint64(1))).left(9)
                                             << lost.arg(18).arg(9);
    // Only the four bytes of the size field are sent, in the machine's own byte order. The
    // expected count is that size plus the field itself, 2130706432 + 4, and 4 bytes are received.
    const qint32 tooLarge = 0x7f000000;
    QTest::newRow("reply above the size limit")
        << QByteArray(reinterpret_cast<const char *>(&tooLarge), 4) << lost.arg(qint64(tooLarge) + 4).arg(4);
    // A reply too short for its value is refused, never read as zeros.
    QTest::newRow("reply too short for its value")
        << packet(Protocol::Reply, QByteArray(3, '\0'))
        << "Cannot read the reply to command Test::value: its data is incomplete or malformed.";
    QTest::newRow("list longer than its reply")
        << packet(Protocol::Reply, streamedData(quint32(0x10000000)))
        << "Cannot read the reply to command Test::value: its data is incomplete or malformed.";
}

void tst_RemoteClient::replyFailures()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ScriptedServer server(dir.filePath("socket"));
    // The true makes the server hang up after the answer, so a client waiting for more bytes meets
    // the end of the connection.
    server.answers.insert("Test::value", {answer, true});
    QVERIFY(server.startListening());
    useServer(dir.filePath("socket"), "key");

    TestRemoteObject object("Test");
    QVERIFY(object.connectToServer());
    try {
        if (message.contains("list"))
            object.callRemoteMethod<QStringList>("Test::value");
        else
            object.callRemoteMethod<qint64>("Test::value");
        QFAIL("no exception");
    } catch (const Ovrin::Error &error) {
        QVERIFY2(error.message().startsWith(message), qPrintable(error.message()));
    }
}

void tst_RemoteClient::destroyedOnAnotherThread()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ScriptedServer server(dir.filePath("socket"));
    QVERIFY(server.startListening());
    useServer(dir.filePath("socket"), "key");

    // Made and connected on a thread of its own, destroyed on this one: no "Destroy" on a socket
    // of another thread; the server learns of the end when the connection closes.
    QThread worker;
    QObject context;
    // An object can be moved only from the thread it lives in, so this is done here. Calls invoked
    // on it then run on the worker.
    context.moveToThread(&worker);
    worker.start();
    TestRemoteObject *object = nullptr;
    bool connected = false;
    // The blocking connection returns after the lambda has ended, so the captured locals stay
    // valid and both results can be read without a lock. It would deadlock if the worker were the
    // calling thread.
    QMetaObject::invokeMethod(
        &context,
        [&] {
            object = new TestRemoteObject("Test");
            connected = object->connectToServer();
        },
        Qt::BlockingQueuedConnection);
    QVERIFY(connected);
    delete object;
    // The worker is still running its event loop here and is told to quit only once the server has
    // seen the connection close.
    QTRY_COMPARE_WITH_TIMEOUT(server.closedConnections(), 1, Timeout);
    worker.quit();
    QVERIFY(worker.wait(Timeout));
    QCOMPARE(server.commands(), (QByteArrayList {"Authorize", "Create"}));
}

void tst_RemoteClient::usedOnAnotherThread()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ScriptedServer server(dir.filePath("socket"));
    server.answers.insert("Test::value", {packet(Protocol::Reply, streamedData(qint64(42)))});
    QVERIFY(server.startListening());
    useServer(dir.filePath("socket"), "key");

    // The messages of the calls made on a thread of their own.
    const auto onAnotherThread = [](const QList<std::function<void()>> &calls) {
        QStringList messages;
        // All calls of one list run in turn on a single new thread, each giving one message. The
        // list of messages is shared by reference and is read only after the thread has ended.
        std::unique_ptr<QThread> worker(QThread::create([&] {
            for (const auto &call : calls) {
                try {
                    call();
                    messages.append("no exception");
                } catch (const Ovrin::Error &error) {
                    messages.append(error.message());
                }
            }
        }));
        worker->start();
        // After a timeout the thread may still be writing to the messages, so a fixed text is
        // returned in their place.
        return worker->wait(Timeout) ? messages : QStringList {"the thread did not end"};
    };
    const QString refused = "Cannot send command %1: the connection to the privileged server belongs to another "
                            "thread.";

    // Calls from a thread other than the connection's are refused before anything is sent,
    // the one-way ones too; the connection goes on serving its own thread.
    {
        TestRemoteObject object("Test");
        QVERIFY(object.connectToServer());
        // Shows that the connection works on its own thread before the other thread tries to use
        // it.
        QCOMPARE(object.callRemoteMethod<qint64>("Test::value"), qint64(42));
        const QStringList messages = onAnotherThread({
            [&] { object.callRemoteMethod<qint64>("Test::value"); },
            [&] { object.writeData("Test::oneWay", 1); },
            [&] {
                // Connecting again finds the existing connection and does not move it to the
                // calling thread, so the refusal comes with the write that follows.
                object.connectToServer();
                object.writeData("Test::afterConnect");
            },
        });
        QCOMPARE(messages, (QStringList {refused.arg("Test::value"), refused.arg("Test::oneWay"),
                                         refused.arg("Test::afterConnect")}));
        // A partly sent packet from the refused calls would spoil this one; the right reply shows
        // that the stream is intact.
        QCOMPARE(object.callRemoteMethod<qint64>("Test::value"), qint64(42));
    }

    // A file engine fails the call with that text; nothing is thrown through the file classes.
    Ovrin::RemoteFileEngine engine;
    engine.setFileName(dir.filePath("file"));
    QVERIFY(engine.isConnectedToServer());
    // open() reports the failure by returning false. The lambda turns the stored text into an
    // exception so that the same collector can pick it up.
    const QStringList messages = onAnotherThread({[&] {
        // The error as the toolkit's file classes read it.
        if (!engine.open(QIODevice::ReadOnly))
            throw Ovrin::Error(static_cast<QAbstractFileEngine &>(engine).errorString());
    }});
    // The refused open must also be absent from the server's record, where the engine's last
    // command is the file name it was given.
    QCOMPARE(messages, QStringList {refused.arg(Protocol::QAbstractFileEngineOpen)});
    // The last commands are one-way: the server may still be reading them.
    QTRY_COMPARE_WITH_TIMEOUT(server.commands(),
                              (QByteArrayList {"Authorize", "Create", "Test::value", "Test::value", "Destroy",
                                               "Authorize", "Create", "QAbstractFileEngine::setFileName"}),
                              Timeout);
}

void tst_RemoteClient::serverOfAnotherUser()
{
    if (geteuid() != 0)
        QSKIP("Serving as another user needs root.");

    // A socket served by another user gets no key: the client checks the server's user first.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A temporary folder is closed to other users, and the other user has to create the socket in
    // it.
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0777) == 0);
    const QString socket = dir.filePath("socket");
    QProcess other;
    other.start("setpriv", asUser(Nobody, helperPath(), {"listen", socket}));
    QVERIFY(other.waitForStarted(Timeout));
    // The helper prints "listening" when its socket is ready; connecting earlier could fail for
    // want of a server and not because of its user.
    QVERIFY(other.waitForReadyRead(Timeout));
    QCOMPARE(other.readLine(), QByteArray("listening\n"));

    useServer(socket, "secret-key");
    TestRemoteObject object("Test");
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QString("The socket %1 is served by user 65534 instead of root or this user; "
                                            "the privileged server's key is not sent there.")
                                        .arg(socket)));
    QVERIFY(!object.connectToServer());
    QVERIFY(other.waitForFinished(Timeout));
    // Zero bytes, so the client left before sending the key or the start of any packet.
    QCOMPARE(other.readAllStandardOutput(), QByteArray("received 0\n"));
}

void tst_RemoteClient::debugServer()
{
    // A debug client uses a server started by hand and leaves it running.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString socket = dir.filePath("socket");
    const QByteArray key = "hand-started-key";
    ServerProcess server;
    QVERIFY2(server.start(stubhostPath(), socket, writeKeyFile(dir.path(), key)),
             server.process.readAllStandardError().constData());

    useServer(socket, QString::fromLatin1(key));
    QVERIFY(RemoteClient::instance().isActive());
    // A server started by hand keeps the rights of whoever started it, here the user of this test,
    // so the id is not necessarily 0.
    QCOMPARE(remoteUserId(), QByteArray::number(geteuid()));
    RemoteClient::destroy();
    // Checked after the client is gone: in debug mode its end must not take the server along.
    QVERIFY(server.process.state() == QProcess::Running);
    QVERIFY(server.shutdown(socket, QString::fromLatin1(key)));

    // Without a server, the remote objects of a debug client find none and work locally.
    useServer(socket, QString::fromLatin1(key));
    TestRemoteObject object("Test");
    QVERIFY(!object.connectToServer());
}

void tst_RemoteClient::elevatedStart()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString elevate = writeElevationCommand(dir.path(), false);
    QVERIFY(!elevate.isEmpty());
    AdminAuthorization::setElevationCommand(elevate);

    RemoteClient &client = RemoteClient::instance();
    client.init("server", "elevated-key", Protocol::Mode::Production, Protocol::StartAs::Elevated);
    // Kept now, because the client forgets its socket name when it is destroyed.
    const QString folder = QFileInfo(client.socketName()).absolutePath();
    // Runs the elevation command and returns once the server answers or the attempt has failed, so
    // the outcome can be read right away.
    client.setActive(true);
    QVERIFY(client.isActive());
    QCOMPARE(linesIn(dir.filePath("runs")), 1);
    QVERIFY(QFileInfo(client.socketName()).exists());
    QVERIFY(!QFileInfo::exists(folder + "/key")); // the server took it
    // Exactly one: the script became the server through exec, so no shell with the same arguments
    // remains.
    QCOMPARE(processesWith(folder).size(), 1);
    QVERIFY(processesWith("elevated-key").isEmpty()); // the key is on no command line

    // Calls reach the server; switched off and on again, the same server serves.
    QCOMPARE(remoteUserId(), QByteArray("0"));
    client.setActive(false);
    QVERIFY(!client.isActive());
    client.setActive(true);
    QVERIFY(client.isActive());
    // Still one run, so switching on again does not ask for elevation a second time.
    QCOMPARE(linesIn(dir.filePath("runs")), 1);

    // The end of the client stops the server and removes the folder.
    client.setActive(false);
    RemoteClient::destroy();
    // The server ends on its own after being told to, so its disappearance is polled.
    QTRY_VERIFY_WITH_TIMEOUT(processesWith(folder).isEmpty(), Timeout);
    QVERIFY(!QFileInfo::exists(folder));
}

void tst_RemoteClient::refusedElevation_data()
{
    QTest::addColumn<bool>("fallbackDisabled");
    QTest::addColumn<QList<int>>("answers"); // the prompt's answers, in turn
    QTest::addColumn<int>("runs");

    // Three runs come from the first attempt and two retries; the abort adds none.
    QTest::newRow("retry twice, then abort")
        << true << QList<int> {int(Answer::Retry), int(Answer::Retry), int(Answer::Abort)} << 3;
    QTest::newRow("fallback aborted") << false << QList<int> {int(Answer::Abort)} << 1;
    // No prompt is installed for an empty list, so the client gives up after one run and only logs
    // a warning.
    QTest::newRow("nobody to ask") << true << QList<int>() << 1;
}

void tst_RemoteClient::refusedElevation()
{
    QFETCH(bool, fallbackDisabled);
    QFETCH(QList<int>, answers);
    QFETCH(int, runs);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    AdminAuthorization::setElevationCommand(writeElevationCommand(dir.path(), true));
    RemoteClient &client = RemoteClient::instance();
    client.init("server", "refused-key", Protocol::Mode::Production, Protocol::StartAs::Elevated);
    client.setAuthorizationFallbackDisabled(fallbackDisabled);
    QList<bool> asked;
    if (!answers.isEmpty()) {
        // Uses the test's locals by reference, so it may be called only while this function runs.
        client.setAuthorizationErrorPrompt([&](bool fallback, const QString &title, const QString &text) {
            asked.append(fallback);
            // An unexpected title or a key in the text aborts at once. In the retry row this
            // leaves 1 run instead of 3, which the count below catches.
            if (title != "Cannot get authorization." || text.contains("refused-key"))
                return Answer::Abort;
            // The number of questions so far, less one, picks the answer: the first question takes
            // index 0. Questions beyond the list get Abort, so the retries cannot go on without
            // end.
            return Answer(answers.value(asked.size() - 1, int(Answer::Abort)));
        });
    } else {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Cannot get authorization\\. "));
    }

    client.setActive(true);
    QVERIFY(!client.isActive());
    QCOMPARE(linesIn(dir.filePath("runs")), runs);
    // Each question must carry the same flag. With the fallback disabled and three answers, that
    // is three times false.
    QCOMPARE(asked, QVector<bool>(answers.size(), !fallbackDisabled).toList());
    // The key file must not outlast a refused start, since no server came to take it.
    QVERIFY(!QFileInfo::exists(QFileInfo(client.socketName()).absolutePath() + "/key"));
}

void tst_RemoteClient::fallbackStartedByHand()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    AdminAuthorization::setElevationCommand(writeElevationCommand(dir.path(), true));
    RemoteClient &client = RemoteClient::instance();
    client.init("server", "fallback-key", Protocol::Mode::Production, Protocol::StartAs::Elevated);

    // The box names the command line, without the key; the user runs it and answers OK.
    QString text;
    // Any deviation from the expected text answers Abort. The client then stays inactive, and the
    // check after setActive() prints the text that was shown.
    client.setAuthorizationErrorPrompt([&](bool fallback, const QString &, const QString &shown) {
        text = shown;
        const QString head = "Cannot get authorization that is needed for continuing the installation.\n"
                             " Either abort the installation or use the fallback solution by running\n\n";
        const QString tail = "\n\nas a user with the appropriate rights and then clicking OK.";
        if (!fallback || !shown.startsWith(head) || !shown.endsWith(tail))
            return Answer::Abort;
        // Cuts out what stands between the two fixed texts. Splitting at spaces gives the program,
        // the option and its value, and works only while the paths contain no spaces.
        QStringList command = shown.mid(head.size(), shown.size() - head.size() - tail.size()).split(' ');
        // The size is tested first, so takeFirst() is not reached on an empty list. It removes the
        // program's name, and the remaining two arguments go to the real server program.
        if (command.size() != 3 || command.takeFirst() != QCoreApplication::applicationFilePath())
            return Answer::Abort;
        // Returns once the program is launched, perhaps before it listens, so after OK the client
        // has to allow for a server that is still starting.
        return QProcess::startDetached(stubhostPath(), command) ? Answer::Ok : Answer::Abort;
    });
    client.setActive(true);
    QVERIFY2(client.isActive(), qPrintable(text));
    QVERIFY(!text.contains("fallback-key"));
    // The option's value joins the mode, the socket and the key file with commas. The key appears
    // as a path only, so the user can be shown the line.
    QVERIFY(text.contains(" --startserver PRODUCTION," + client.socketName() + ","
                          + QFileInfo(client.socketName()).absolutePath() + "/key\n"));
    QCOMPARE(remoteUserId(), QByteArray("0"));
    const QString folder = QFileInfo(client.socketName()).absolutePath();
    RemoteClient::destroy();
    QTRY_VERIFY_WITH_TIMEOUT(processesWith(folder).isEmpty(), Timeout);
}

void tst_RemoteClient::elevatedStartAsAnotherUser()
{
    if (geteuid() != 0)
        QSKIP("Elevating another user needs root.");
    // The elevation command of this test is what pkexec is: set-user-id root. It becomes the real
    // program beside it, as root, naming the user who called it.
    QTemporaryDir dir(QCoreApplication::applicationDirPath() + "/elevation-XXXXXX");
    QString reason;
    const QString shared = FileTest::sharedDirectory(&dir, &reason);
    // Not every place allows such a folder; the reason is reported and the test skipped instead of
    // failed.
    if (shared.isEmpty())
        QSKIP(qPrintable(reason));
    const QString elevate = shared + "/elevate";
    // Mode 04750 sets the user id on execution, gives root full rights and lets only the group run
    // it. The group is that of the calling user, so that user can start it and others cannot.
    QVERIFY(FileTest::rootOwnedCopy(elevationHelperPath(), elevate, gid_t(Nobody), 04750));
    // The helper looks for "stubhost" in the folder of its own executable, so the name must stand
    // beside the copy. Running it follows the link.
    QVERIFY(QFile::link(stubhostPath(), shared + "/stubhost"));

    const QString privateFolder = shared + "/root-only";
    QVERIFY(QDir().mkdir(privateFolder));
    // Only root may enter this folder, so a file written in it shows that the server did the work
    // and not the client.
    QVERIFY(::chmod(QFile::encodeName(privateFolder).constData(), 0700) == 0);
    const QString file = privateFolder + "/written";

    QProcess client;
    client.start("setpriv", asUser(Nobody, helperPath(), {"elevate", elevate, file}));
    QVERIFY(client.waitForStarted(Timeout));
    // The client goes through a whole session with several waits of its own, so it gets three
    // times the usual limit.
    if (!client.waitForFinished(3 * Timeout)) {
        // Shows how far it came.
        client.kill();
        client.waitForFinished(Timeout);
        QFAIL(QByteArray("The client did not end: " + client.readAllStandardOutput() + client.readAllStandardError())
                  .constData());
    }
    const QByteArrayList lines = client.readAllStandardOutput().split('\n');
    // Nine lines of output end in a newline, so splitting gives a tenth, empty entry.
    QVERIFY2(lines.size() == 10, QByteArray(lines.join('\n') + client.readAllStandardError()).constData());
    QCOMPARE(lines.at(0), QByteArray("active 1"));
    QVERIFY(lines.at(1).startsWith("socket " + QFile::encodeName(QDir::tempPath()) + "/remotehelper-server-"));
    // The text "written for user 65534" has 22 bytes, which matches the count on the "wrote" line.
    // The number is the calling user's, while "uid 0" and "owner 0" show that the work was done as
    // root.
    QCOMPARE(lines.mid(2), (QByteArrayList {"finished 1", "uid 0", "open 1", "wrote 22",
                                            "read written for user 65534", "owner 0", "stopped", ""}));
    QCOMPARE(client.exitCode(), 0);

    // Asks the local file system too, so the owner does not rest on the helper's word alone.
    QCOMPARE(QFileInfo(file).ownerId(), uint(0));
    // Skips the 7 characters of "socket " to get the path.
    const QString folder = QFileInfo(QString::fromLocal8Bit(lines.at(1).mid(7))).absolutePath();
    QTRY_VERIFY_WITH_TIMEOUT(processesWith(folder).isEmpty(), Timeout);
    QVERIFY(!QFileInfo::exists(folder));
}

QTEST_MAIN(tst_RemoteClient)
#include "tst_remoteclient.moc"
