// SPDX-License-Identifier: LGPL-2.1-or-later
// The real program as the privileged server, on a real socket: who may connect and with which
// key, calls from a client of another user, process signals while the server waits, the
// socket in use, the limits on connections without the key, the children of closed
// connections, a stop while a connection is busy and the watchdog.
#include "buildtree.h"
#include "protocol.h"
#include "remotedata.h"
#include "remotetestutils.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <memory>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace RemoteTest;
using Ovrin::streamedData;
namespace Protocol = Ovrin::Protocol;

namespace {

QString stubhostPath()
{
    return BuildTree::path(QStringLiteral(STUBHOST_PATH));
}

QString helperPath()
{
    return BuildTree::path(QStringLiteral(REMOTE_HELPER_PATH));
}

const QByteArray NoReply = "<no reply>";

// A folder that other users can enter, with a fresh key for a server in it.
class ServerFolder
{
public:
    ServerFolder() : key(QUuid::createUuid().toByteArray(QUuid::WithoutBraces))
    {
        valid = dir.isValid() && ::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0;
        socket = dir.filePath("socket");
    }
    QString keyFile(uid_t owner = 0) { return writeKeyFile(dir.path(), key, owner); }

    QTemporaryDir dir;
    bool valid = false;
    QString socket;
    QByteArray key;
};

// The reply to a request on a raw connection, or what came instead.
QByteArray exchange(QLocalSocket &socket, const QByteArray &command, const QByteArray &data)
{
    if (!send(socket, command, data))
        return "<not sent>";
    QByteArray replyCommand;
    QByteArray reply;
    return receive(socket, &replyCommand, &reply) ? reply : NoReply;
}

QByteArray authorizeRequest(const QByteArray &key)
{
    return streamedData(QString::fromLatin1(key));
}

// A shell that loops until it is killed, its command line marked with a fresh word; with
// ignoreTerminate it does not end on SIGTERM.
QStringList markedChild(const QString &marker, bool ignoreTerminate)
{
    const QString loop = QStringLiteral("while :; do sleep 1; done");
    return {"-c", ignoreTerminate ? "trap '' TERM; " + loop : loop, marker};
}

// Starts a child as the server's process on an authorized connection; true once it runs.
bool startChild(QLocalSocket &socket, const QStringList &arguments)
{
    return send(socket, Protocol::Create, streamedData(QString(Protocol::QProcess)))
        && send(socket, Protocol::QProcessStart3Arg,
                streamedData(QString("/bin/sh"), arguments, QIODevice::OpenMode(QIODevice::ReadOnly)))
        && exchange(socket, Protocol::QProcessWaitForStarted, streamedData(Timeout)) == streamedData(true);
}

// Where in the kernel each thread of the process waits (/proc/<pid>/task/*/wchan); "0" for
// one that runs, or when the kernel does not tell.
QByteArrayList threadWaits(qint64 pid)
{
    QByteArrayList functions;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    const QStringList entries = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        QFile wchan(tasks + '/' + entry + "/wchan");
        functions.append(wchan.open(QIODevice::ReadOnly) ? wchan.readAll().trimmed() : QByteArray("0"));
    }
    return functions;
}

// Whether the kernel tells where the threads of the process wait: those of an idle server do.
bool kernelTellsWaits(qint64 pid)
{
    QElapsedTimer timer;
    timer.start();
    do {
        for (const QByteArray &function : threadWaits(pid)) {
            if (!function.isEmpty() && function != "0")
                return true;
        }
        QTest::qWait(50);
    } while (timer.elapsed() < 5000);
    return false;
}

} // namespace

class tst_RemoteServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void connectionChecks_data();
    void connectionChecks();
    void peerUsers_data();
    void peerUsers();
    void callsFromAnotherUser();
    void processSignalsWhileWaiting();
    void socketInUse();
    void connectionCaps_data();
    void connectionCaps();
    void childrenOfClosedConnections_data();
    void childrenOfClosedConnections();
    void boundedShutdown();
    void watchdog_data();
    void watchdog();
};

void tst_RemoteServer::connectionChecks_data()
{
    QTest::addColumn<bool>("authorizeFirst");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("data"); // "KEY" stands for the key
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("warning");

    QTest::newRow("right key") << false << QByteArray(Protocol::Authorize) << QByteArray("KEY")
                               << streamedData(true) << QString();
    QTest::newRow("wrong key") << false << QByteArray(Protocol::Authorize)
                               << authorizeRequest("not-the-key") << streamedData(false)
                               << "Refused a connection: wrong key.";
    QTest::newRow("no key") << false << QByteArray(Protocol::Create) << streamedData(QString(Protocol::QProcess))
                            << NoReply << "Refused the command \"Create\": the connection is not authorized.";
    QTest::newRow("shutdown without the key")
        << false << QByteArray(Protocol::Shutdown) << QByteArray() << NoReply
        << "Refused the command \"Shutdown\": the connection is not authorized.";
    // Before the key only small packets are read at all.
    QTest::newRow("large packet before the key") << false << QByteArray(Protocol::Authorize)
                                                 << authorizeRequest(QByteArray(5000, 'k')) << NoReply
                                                 << "Refused a packet of 10014 bytes.";
    QTest::newRow("unknown command") << true << QByteArray("Frobnicate") << QByteArray() << NoReply
                                     << "Refused the command \"Frobnicate\": unknown command.";
    QTest::newRow("request cut short")
        << true << QByteArray(Protocol::QProcessWaitForStarted) << QByteArray(2, '\0') << NoReply
        << "Refused the command \"QProcess::waitForStarted\": its data is incomplete or malformed.";
}

void tst_RemoteServer::connectionChecks()
{
    QFETCH(bool, authorizeFirst);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, reply);
    QFETCH(QString, warning);

    ServerFolder folder;
    QVERIFY(folder.valid);
    ServerProcess server;
    QVERIFY2(server.start(stubhostPath(), folder.socket, folder.keyFile()),
             server.process.readAllStandardError().constData());
    if (data == "KEY")
        data = authorizeRequest(folder.key);

    QLocalSocket socket;
    if (authorizeFirst) {
        QVERIFY(connectAndAuthorize(socket, folder.socket, QString::fromLatin1(folder.key)));
    } else {
        socket.connectToServer(folder.socket);
        QVERIFY(socket.waitForConnected(Timeout));
    }
    QCOMPARE(exchange(socket, command, data), reply);

    if (reply == streamedData(true)) {
        // The connection goes on; Shutdown on it ends the server.
        QCOMPARE(exchange(socket, Protocol::Shutdown, QByteArray()), streamedData(true));
        QVERIFY(server.process.waitForFinished(Timeout));
        QCOMPARE(server.process.exitCode(), 0);
    } else {
        // The connection ends; the server serves the next one.
        QVERIFY(waitForClosed(socket));
        QVERIFY(server.shutdown(folder.socket, QString::fromLatin1(folder.key)));
    }
    const QByteArray log = server.process.readAllStandardError();
    QVERIFY2(warning.isEmpty() || log.contains(warning.toUtf8()), log.constData());
    QVERIFY(!log.contains(folder.key));
    QVERIFY(!QFileInfo::exists(folder.socket));
}

void tst_RemoteServer::peerUsers_data()
{
    QTest::addColumn<QString>("elevatedFor"); // PKEXEC_UID of the server; empty: none
    QTest::addColumn<QByteArray>("answer");

    QTest::newRow("root's own server") << QString() << QByteArray("closed");
    QTest::newRow("elevated for that user") << QString::number(Nobody) << QByteArray("reply true");
    QTest::newRow("elevated for someone else") << QString::number(Nobody - 1) << QByteArray("closed");
}

void tst_RemoteServer::peerUsers()
{
    QFETCH(QString, elevatedFor);
    QFETCH(QByteArray, answer);
    if (geteuid() != 0)
        QSKIP("Connecting as another user needs root.");

    // Only root and the user it was elevated for may connect, whatever key they bring.
    ServerFolder folder;
    QVERIFY(folder.valid);
    ServerProcess server;
    QMap<QString, QString> environment;
    if (!elevatedFor.isEmpty())
        environment.insert("PKEXEC_UID", elevatedFor);
    QVERIFY2(server.start(stubhostPath(), folder.socket, folder.keyFile(), environment),
             server.process.readAllStandardError().constData());

    QProcess client;
    client.start("setpriv", asUser(Nobody, helperPath(), {"authorize", folder.socket}));
    QVERIFY(client.waitForStarted(Timeout));
    client.write(folder.key + '\n');
    client.closeWriteChannel();
    QVERIFY(client.waitForFinished(Timeout));
    QCOMPARE(client.readAllStandardOutput().trimmed(), answer);

    QVERIFY(server.shutdown(folder.socket, QString::fromLatin1(folder.key)));
    const QByteArray log = server.process.readAllStandardError();
    if (answer == "closed")
        QVERIFY2(log.contains("Refused a connection from user 65534: it is neither root nor the caller."),
                 log.constData());
}

void tst_RemoteServer::callsFromAnotherUser()
{
    if (geteuid() != 0)
        QSKIP("Running a client as another user needs root.");

    // A server elevated for another user runs that user's process and file calls as root, in a
    // folder that user cannot enter.
    ServerFolder folder;
    QVERIFY(folder.valid);
    const QString privateFolder = folder.dir.filePath("root-only");
    QVERIFY(QDir().mkdir(privateFolder));
    QVERIFY(::chmod(QFile::encodeName(privateFolder).constData(), 0700) == 0);
    const QString file = privateFolder + "/written";

    ServerProcess server;
    QVERIFY2(server.start(stubhostPath(), folder.socket, folder.keyFile(Nobody),
                          {{"PKEXEC_UID", QString::number(Nobody)}}),
             server.process.readAllStandardError().constData());

    QProcess client;
    client.start("setpriv", asUser(Nobody, helperPath(), {"calls", folder.socket, file}));
    QVERIFY(client.waitForStarted(Timeout));
    client.write(folder.key + '\n');
    client.closeWriteChannel();
    QVERIFY(client.waitForFinished(Timeout));
    const QByteArray expected = "finished 1\nuid 0\nopen 1\nwrote 22\nread written for user 65534\nowner 0\n";
    QCOMPARE(client.readAllStandardOutput(), expected);
    QCOMPARE(client.exitCode(), 0);

    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), QByteArray("written for user 65534"));
    QCOMPARE(QFileInfo(file).ownerId(), uint(0));
    QVERIFY(server.shutdown(folder.socket, QString::fromLatin1(folder.key)));
}

void tst_RemoteServer::processSignalsWhileWaiting()
{
    ServerFolder folder;
    QVERIFY(folder.valid);
    ServerProcess server;
    QVERIFY2(server.start(stubhostPath(), folder.socket, folder.keyFile()),
             server.process.readAllStandardError().constData());

    // No wait command: between requests the server follows the process itself.
    QLocalSocket socket;
    QVERIFY(connectAndAuthorize(socket, folder.socket, QString::fromLatin1(folder.key)));
    QVERIFY(send(socket, Protocol::Create, streamedData(QString(Protocol::QProcess))));
    QVERIFY(send(socket, Protocol::QProcessStart3Arg,
                 streamedData(QString("/bin/sh"), QStringList {"-c", "echo hi"},
                              QIODevice::OpenMode(QIODevice::ReadOnly))));
    QVariantList recorded;
    const auto fetch = [&] {
        QVariantList fetched;
        if (Ovrin::DataReader(exchange(socket, Protocol::GetQProcessSignals, QByteArray())).read(&fetched))
            recorded += fetched;
        return recorded.contains("QProcess::finished");
    };
    QTRY_VERIFY_WITH_TIMEOUT(fetch(), Timeout);
    QVERIFY(recorded.contains("QProcess::started"));
    QCOMPARE(exchange(socket, Protocol::QProcessState, QByteArray()), streamedData(int(QProcess::NotRunning)));
    QCOMPARE(exchange(socket, Protocol::QProcessReadAllStandardOutput, QByteArray()),
             streamedData(QByteArray("hi\n")));
    QVERIFY(send(socket, Protocol::Destroy, streamedData(QString(Protocol::QProcess))));
    QVERIFY(waitForClosed(socket));
    QVERIFY(server.shutdown(folder.socket, QString::fromLatin1(folder.key)));
}

void tst_RemoteServer::socketInUse()
{
    // A socket that exists is never replaced: the server fails at once.
    ServerFolder folder;
    QVERIFY(folder.valid);
    QLocalServer other;
    QVERIFY(other.listen(folder.socket));
    const QString keyFile = folder.keyFile();
    QProcess server;
    server.start(stubhostPath(), {"--startserver", "PRODUCTION," + folder.socket + "," + keyFile});
    QVERIFY(server.waitForFinished(Timeout));
    QCOMPARE(server.exitCode(), 1);
    const QByteArray error = server.readAllStandardError();
    QVERIFY2(error.startsWith("Cannot listen on the socket \"" + QFile::encodeName(folder.socket) + "\": "),
             error.constData());
    QVERIFY(!QFileInfo::exists(keyFile));
    QLocalSocket socket;
    socket.connectToServer(folder.socket);
    QVERIFY(socket.waitForConnected(Timeout)); // still the other one's
}

void tst_RemoteServer::connectionCaps_data()
{
    QTest::addColumn<bool>("authorized");
    QTest::addColumn<int>("cap");
    QTest::addColumn<QString>("warning");

    QTest::newRow("waiting for the key")
        << false << Protocol::MaxUnauthorizedConnections
        << QStringLiteral("Refused a connection: %1 connections wait for the key already.")
               .arg(Protocol::MaxUnauthorizedConnections);
    QTest::newRow("served") << true << Protocol::MaxConnections
                            << QStringLiteral("Refused a connection: %1 connections are served already.")
                                   .arg(Protocol::MaxConnections);
}

void tst_RemoteServer::connectionCaps()
{
    QFETCH(bool, authorized);
    QFETCH(int, cap);
    QFETCH(QString, warning);

    // This test and the server it starts hold a socket for each connection.
    struct rlimit limit;
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &limit) == 0);
    const rlim_t needed = rlim_t(cap) + 256;
    if (limit.rlim_cur < needed) {
        if (limit.rlim_max < needed)
            QSKIP("Too few files may be open at once.");
        limit.rlim_cur = needed;
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &limit) == 0);
    }

    ServerFolder folder;
    QVERIFY(folder.valid);
    ServerProcess server;
    QVERIFY2(server.start(stubhostPath(), folder.socket, folder.keyFile()),
             server.process.readAllStandardError().constData());

    // As many connections as the cap allows are served; the next one is closed at once.
    std::vector<std::unique_ptr<QLocalSocket>> open;
    for (int i = 0; i < cap; ++i) {
        open.push_back(std::make_unique<QLocalSocket>());
        if (authorized) {
            QVERIFY(connectAndAuthorize(*open.back(), folder.socket, QString::fromLatin1(folder.key)));
        } else {
            open.back()->connectToServer(folder.socket);
            QVERIFY(open.back()->waitForConnected(Timeout));
        }
    }
    QElapsedTimer timer;
    timer.start();
    QLocalSocket beyond;
    beyond.connectToServer(folder.socket);
    QVERIFY(beyond.waitForConnected(Timeout));
    QVERIFY(waitForClosed(beyond));
    QVERIFY2(timer.elapsed() < Protocol::AuthorizationTimeout, qPrintable(QString::number(timer.elapsed())));
    for (const auto &socket : open)
        QCOMPARE(socket->state(), QLocalSocket::ConnectedState);

    // Once they have gone, a connection with the key is served again.
    open.clear();
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QLocalSocket socket;
            return connectAndAuthorize(socket, folder.socket, QString::fromLatin1(folder.key));
        }(),
        Timeout);
    QVERIFY(server.shutdown(folder.socket, QString::fromLatin1(folder.key)));
    const QByteArray log = server.process.readAllStandardError();
    QVERIFY2(log.contains(warning.toUtf8()), log.constData());
}

void tst_RemoteServer::childrenOfClosedConnections_data()
{
    QTest::addColumn<bool>("ignoreTerminate");

    QTest::newRow("child that ends when asked") << false;
    QTest::newRow("child that ignores the request") << true;
}

void tst_RemoteServer::childrenOfClosedConnections()
{
    QFETCH(bool, ignoreTerminate);

    ServerFolder folder;
    QVERIFY(folder.valid);
    ServerProcess server;
    QVERIFY2(server.start(stubhostPath(), folder.socket, folder.keyFile()),
             server.process.readAllStandardError().constData());

    // A client that goes without ending its child leaves nothing running in the server.
    const QString marker = "child-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        QLocalSocket socket;
        QVERIFY(connectAndAuthorize(socket, folder.socket, QString::fromLatin1(folder.key)));
        QVERIFY(startChild(socket, markedChild(marker, ignoreTerminate)));
        QVERIFY(!processesWith(marker).isEmpty());
    }
    QElapsedTimer timer;
    timer.start();
    QTRY_VERIFY_WITH_TIMEOUT(processesWith(marker).isEmpty(), Timeout);
    // One that ignores SIGTERM is given its time before it is killed.
    if (ignoreTerminate)
        QVERIFY2(timer.elapsed() >= 4000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(server.shutdown(folder.socket, QString::fromLatin1(folder.key)));
}

void tst_RemoteServer::boundedShutdown()
{
    ServerFolder folder;
    QVERIFY(folder.valid);
    const QString fifo = folder.dir.filePath("fifo");
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    ServerProcess server;
    QVERIFY2(server.start(stubhostPath(), folder.socket, folder.keyFile()),
             server.process.readAllStandardError().constData());
    if (!kernelTellsWaits(server.process.processId()))
        QSKIP("The kernel does not tell where a thread waits.");

    // A connection whose thread is held in the kernel, opening a pipe that nobody writes, with
    // a child that ignores SIGTERM.
    const QString marker = "child-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QLocalSocket busy;
    QVERIFY(connectAndAuthorize(busy, folder.socket, QString::fromLatin1(folder.key)));
    QVERIFY(startChild(busy, markedChild(marker, true)));
    QVERIFY(send(busy, Protocol::Create, streamedData(QString(Protocol::QAbstractFileEngine))));
    QVERIFY(send(busy, Protocol::QAbstractFileEngineSetFileName, streamedData(fifo)));
    QVERIFY(send(busy, Protocol::QAbstractFileEngineOpen, streamedData(int(QIODevice::ReadOnly))));
    QTRY_VERIFY_WITH_TIMEOUT(threadWaits(server.process.processId()).contains("wait_for_partner"), Timeout);

    // The server stops all the same, after its bounded wait, and takes the child with it.
    QElapsedTimer timer;
    timer.start();
    QVERIFY(server.shutdown(folder.socket, QString::fromLatin1(folder.key)));
    QVERIFY2(timer.elapsed() >= 9000, qPrintable(QString::number(timer.elapsed())));
    QTRY_VERIFY_WITH_TIMEOUT(processesWith(marker).isEmpty(), Timeout);
    const QByteArray log = server.process.readAllStandardError();
    QVERIFY2(log.contains("did not end within 10 s."), log.constData());
    QVERIFY(!QFileInfo::exists(folder.socket));
}

void tst_RemoteServer::watchdog_data()
{
    QTest::addColumn<bool>("idleConnection");

    QTest::newRow("nobody connects") << false;
    QTest::newRow("a connection without the key idles") << true;
}

void tst_RemoteServer::watchdog()
{
    QFETCH(bool, idleConnection);

    // A production server that nobody uses ends itself 30 s after the last connection came in.
    ServerFolder folder;
    QVERIFY(folder.valid);
    ServerProcess server;
    QElapsedTimer timer;
    timer.start();
    QVERIFY2(server.start(stubhostPath(), folder.socket, folder.keyFile()),
             server.process.readAllStandardError().constData());
    if (idleConnection) {
        // One that sends no key is closed after 10 s and does not hold the server.
        QLocalSocket socket;
        socket.connectToServer(folder.socket);
        QVERIFY(socket.waitForConnected(Timeout));
        QElapsedTimer connected;
        connected.start();
        timer.start();
        QVERIFY(waitForClosed(socket));
        QVERIFY2(connected.elapsed() >= Protocol::AuthorizationTimeout - 500 && connected.elapsed() < 20000,
                 qPrintable(QString::number(connected.elapsed())));
    }
    QVERIFY(server.process.waitForFinished(3 * Timeout));
    QVERIFY2(timer.elapsed() >= 29000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(server.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.process.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(folder.socket));
    const QByteArray log = server.process.readAllStandardError();
    QCOMPARE(log.contains("Closed a connection that sent no key within 10 s."), idleConnection);
}

QTEST_GUILESS_MAIN(tst_RemoteServer)
#include "tst_remoteserver.moc"
