// SPDX-License-Identifier: LGPL-2.1-or-later
// The other side of the privileged-server tests, started as another user:
//   remotehelper listen <socket>          a stand-in server: prints "listening", serves one
//                                         connection, then prints "received <bytes>"
//   remotehelper authorize <socket>       sends the key read from stdin, prints "reply true",
//                                         "reply false" or "closed"
//   remotehelper calls <socket> <file>    as a client of the server on socket (key from stdin)
//   remotehelper elevate <wrapper> <file> as a client that starts its own server through the
//                                         elevation command wrapper
// A client runs "id -u" in the server, writes and reads file there and prints what it saw.
#include "adminauthorization.h"
#include "errors.h"
#include "remoteclient.h"
#include "remotetestutils.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QUuid>

#include <private/qabstractfileengine_p.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

using namespace Ovrin;

// Ends the line with std::endl, which flushes. Through a pipe the text would otherwise stay in the
// buffer, and a reader waiting for "listening" would see nothing while the process goes on.
void print(const QString &line)
{
    std::cout << line.toStdString() << std::endl;
}

// Takes one line without its line end; input that has already ended gives an empty key, not an
// error.
QString keyFromStandardInput()
{
    std::string line;
    std::getline(std::cin, line);
    return QString::fromStdString(line);
}

int listen(const QString &socketName)
{
    QLocalServer server;
    // Has to come before listen(), which creates the socket with these access rights; a peer
    // running as another user could not connect otherwise.
    server.setSocketOptions(QLocalServer::WorldAccessOption);
    if (!server.listen(socketName)) {
        print("error " + server.errorString());
        return 1;
    }
    print("listening");
    // No event loop runs in this program, so the blocking waitFor calls drive the sockets. A
    // timeout here ends with exit code 1 and no "received" line.
    if (!server.waitForNewConnection(RemoteTest::Timeout))
        return 1;
    QLocalSocket *connection = server.nextPendingConnection();
    qint64 received = 0;
    // Bytes can still be buffered after the peer has closed, so the loop goes on until both
    // conditions fail; testing the state alone could lose the tail of the count. The wait of 100
    // ms only paces the loop: it has no overall limit and lasts as long as the peer stays
    // connected.
    while (connection->state() == QLocalSocket::ConnectedState || connection->bytesAvailable() > 0) {
        connection->waitForReadyRead(100);
        received += connection->readAll().size();
    }
    print(QString("received %1").arg(received));
    return 0;
}

// Failing to connect, send, receive or decode all print "closed", and the exit code is 0 in each
// case, so the caller has to go by the printed line.
int authorize(const QString &socketName)
{
    QLocalSocket socket;
    socket.connectToServer(socketName);
    QByteArray command;
    QByteArray reply;
    bool accepted = false;
    if (!socket.waitForConnected(RemoteTest::Timeout)
        || !RemoteTest::send(socket, Protocol::Authorize, streamedData(keyFromStandardInput()))
        || !RemoteTest::receive(socket, &command, &reply) || !DataReader(reply).read(&accepted)) {
        print("closed");
        return 0;
    }
    print(accepted ? "reply true" : "reply false");
    return 0;
}

// Runs "id -u" and writes and reads file in the server.
void calls(const QString &file)
{
    // The client must be initialised and active by now, as main() arranges before it calls this
    // function.
    TestRemoteObject process(QLatin1String(Protocol::QProcess));
    if (!process.connectToServer()) {
        print("not connected");
        return;
    }
    process.writeData(Protocol::QProcessStart3Arg, QString("/usr/bin/id"), QStringList {"-u"},
                      QIODevice::OpenMode(QIODevice::ReadOnly));
    // A bool goes through arg() as a number, so success reads "finished 1" and failure "finished
    // 0"; the same holds for "open" and "active".
    print(QString("finished %1").arg(process.callRemoteMethod<bool>(Protocol::QProcessWaitForFinished, 30000)));
    print("uid " + process.callRemoteMethod<QByteArray>(Protocol::QProcessReadAllStandardOutput).trimmed());

    TestRemoteObject engine(QLatin1String(Protocol::QAbstractFileEngine));
    if (!engine.connectToServer()) {
        print("not connected");
        return;
    }
    // The text names this process's user, while "uid" above comes from the server's process, so
    // the output shows both sides.
    const QByteArray content = "written for user " + QByteArray::number(getuid());
    engine.writeData(Protocol::QAbstractFileEngineSetFileName, file);
    print(QString("open %1").arg(engine.callRemoteMethod<bool>(
        Protocol::QAbstractFileEngineOpen, QIODevice::OpenMode(QIODevice::WriteOnly | QIODevice::Truncate))));
    print(QString("wrote %1").arg(engine.callRemoteMethod<qint64>(Protocol::QAbstractFileEngineWrite, content)));
    // Closed and opened again for reading, since the first open was write-only and left the
    // position behind the written text.
    engine.callRemoteMethod<bool>(Protocol::QAbstractFileEngineClose);
    engine.callRemoteMethod<bool>(Protocol::QAbstractFileEngineOpen, QIODevice::OpenMode(QIODevice::ReadOnly));
    // Asks for at most 100 bytes, enough for the text: with user 1000 it has 21. The first value
    // of the pair is used as the length of the second.
    const auto read = engine.callRemoteMethod<QPair<qint64, QByteArray>>(Protocol::QAbstractFileEngineRead,
                                                                         qint64(100));
    print("read " + read.second.left(int(read.first)));
    print(QString("owner %1").arg(engine.callRemoteMethod<uint>(Protocol::QAbstractFileEngineOwnerId,
                                                                QAbstractFileEngine::OwnerUser)));
}

} // namespace

// Exit code 2 means wrong usage, such as "calls" without a file. The argument count includes the
// program's name.
int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 3 && arguments.size() != 4)
        return 2;
    const QString mode = arguments.at(1);
    try {
        if (mode == "listen")
            return listen(arguments.at(2));
        if (mode == "authorize")
            return authorize(arguments.at(2));
        if (mode == "calls" && arguments.size() == 4) {
            RemoteClient::instance().init(arguments.at(2), keyFromStandardInput(), Protocol::Mode::Debug,
                                          Protocol::StartAs::Plain);
            RemoteClient::instance().setActive(true);
            calls(arguments.at(3));
            // The remote objects are locals of calls(), so they are gone before the client is
            // destroyed.
            RemoteClient::destroy();
            return 0;
        }
        if (mode == "elevate" && arguments.size() == 4) {
            AdminAuthorization::setElevationCommand(arguments.at(2));
            // The key is a fresh random one here, so this mode reads nothing from standard input.
            RemoteClient::instance().init("server", QUuid::createUuid().toString(QUuid::WithoutBraces),
                                          Protocol::Mode::Production, Protocol::StartAs::Elevated);
            RemoteClient::instance().setActive(true);
            print(QString("active %1").arg(RemoteClient::instance().isActive()));
            print("socket " + RemoteClient::instance().socketName());
            calls(arguments.at(3));
            RemoteClient::instance().setActive(false);
            RemoteClient::destroy();
            print("stopped");
            return 0;
        }
    } catch (const Error &error) {
        // An error thrown on the way skips the remaining steps of the mode, so "stopped" is not
        // printed then.
        print("error " + error.message());
        return 1;
    }
    return 2;
}
