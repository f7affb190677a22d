// SPDX-License-Identifier: LGPL-2.1-or-later
#include "remoteobject.h"

#include "errors.h"
#include "peercredentials.h"
#include "remoteclient.h"
#include "remoteclient_p.h"

#include <QDebug>
#include <QLocalSocket>
#include <QThread>

#include <cstring>

#include <unistd.h>

namespace Ovrin {

namespace {

// In milliseconds. It bounds the wait for the connection and, separately, the wait for the answer
// to the key, so authorize() as a whole can take longer than this.
constexpr int ConnectTimeout = 30000;
constexpr int WriteTimeout = 30000;
// A packet starts with its length as a qint32, which makes this 4 bytes.
constexpr int SizeFieldLength = int(sizeof(qint32));

} // namespace

RemoteObject::RemoteObject(const QString &type, QObject *parent) : QObject(parent), m_type(type) { }

// The thread is compared before the socket is used, because a socket may be used and deleted
// directly only on its own thread.
RemoteObject::~RemoteObject()
{
    if (!m_socket)
        return;
    if (m_socket->thread() != QThread::currentThread()) {
        // Another thread's socket: the server learns of the end when the connection closes.
        m_socket->deleteLater();
        return;
    }
    // An object of the client's own type ends without "Destroy". For the others writeData() waits
    // for the bytes to leave, so the deletion below does not cut the command off.
    if (m_type != QLatin1String(RemoteClientPrivate::ObjectType)
        && m_socket->state() == QLocalSocket::ConnectedState) {
        writeData(QLatin1String(Protocol::Destroy), m_type);
    }
    delete m_socket;
}

RemoteObject::ServerAddress RemoteObject::serverAddress() const
{
    const RemoteClient &client = RemoteClient::instance();
    return {client.socketName(), client.authorizationKey(), client.serverRunsAsRoot()};
}

// Authorization has to come before "Create", which the server refuses on an unauthorized
// connection. When the connection is up already nothing is sent and the arguments are not used.
bool RemoteObject::connectToServer(const QVariantList &arguments)
{
    if (!RemoteClient::instance().isActive())
        return false;
    if (m_socket && m_socket->state() == QLocalSocket::ConnectedState)
        return true;
    if (!authorize())
        return false;

    // The type has to come first: the server reads it to choose what to create and takes the bytes
    // after it as the construction values.
    QByteArray data = streamedData(m_type);
    for (const QVariant &argument : arguments)
        data += streamedData(argument);
    send(QLatin1String(Protocol::Create), data);
    return true;
}

bool RemoteObject::isConnectedToServer() const
{
    return m_socket && RemoteClient::instance().isActive() && m_socket->state() == QLocalSocket::ConnectedState;
}

bool RemoteObject::authorize()
{
    if (m_socket) {
        checkThread(QLatin1String(Protocol::Authorize));
        if (m_socket->state() == QLocalSocket::ConnectedState)
            return true;
        // A socket that has lost its connection is not reused. Deleting it here is allowed because
        // checkThread() has just shown that it belongs to this thread.
        dropSocket();
    }

    const ServerAddress address = serverAddress();
    m_socket = new QLocalSocket;
    m_socket->connectToServer(address.socketName, QIODevice::ReadWrite);
    // The order matters: the user who serves the socket is checked before the key is written to
    // it.
    if (m_socket->waitForConnected(ConnectTimeout) && isExpectedServer(address.rootOnly)) {
        // A server that accepts but does not answer ends the wait as a broken connection does.
        struct Bound
        {
            // The assignment in the initializer yields the member itself, so this refers to
            // m_replyTimeout. The destructor removes the bound even when the call throws; later
            // calls may take as long as the server needs.
            int &timeout;
            ~Bound() { timeout = -1; }
        } bound {m_replyTimeout = ConnectTimeout};
        if (callRemoteMethod<bool>(QLatin1String(Protocol::Authorize), address.key))
            return true;
    }
    // Reached when there is no connection, when the server runs as an unexpected user and when it
    // answers false to the key. The next attempt starts with a new socket.
    dropSocket();
    return false;
}

bool RemoteObject::isExpectedServer(bool rootOnly) const
{
    uint user = 0;
    if (!peerUserId(m_socket->socketDescriptor(), &user)) {
        qWarning().noquote() << QStringLiteral("Cannot tell who serves %1; the privileged server's key is not "
                                               "sent there.")
                                    .arg(m_socket->fullServerName());
        return false;
    }
    // Root is accepted in both modes. With this process running as user 1000, a server of user
    // 1000 is accepted when rootOnly is false and rejected when it is true.
    if (user == 0 || (!rootOnly && user == uint(geteuid())))
        return true;
    qWarning().noquote() << QStringLiteral("The socket %1 is served by user %2 instead of %3; the privileged "
                                           "server's key is not sent there.")
                                .arg(m_socket->fullServerName())
                                .arg(user)
                                .arg(rootOnly ? QStringLiteral("root") : QStringLiteral("root or this user"));
    return false;
}

// The pointer is cleared because the other methods take a null socket to mean that there is no
// connection.
void RemoteObject::dropSocket()
{
    delete m_socket;
    m_socket = nullptr;
}

void RemoteObject::checkThread(const QString &command) const
{
    if (m_socket && m_socket->thread() != QThread::currentThread()) {
        throw Error(tr("Cannot send command %1: the connection to the privileged server belongs to another "
                       "thread.")
                        .arg(command));
    }
}

void RemoteObject::send(const QString &command, const QByteArray &data)
{
    if (!m_socket)
        return;
    // Checked before the first byte is written, so a call from the wrong thread leaves the packets
    // already under way intact.
    checkThread(command);
    sendPacket(m_socket, command.toLatin1(), data);
    m_socket->flush();
    // Until the server has it all: a socket deleted right after a one-way call would drop it.
    while (m_socket->bytesToWrite() > 0 && m_socket->waitForBytesWritten(WriteTimeout)) { }
}

// A reply can arrive in pieces. Each round tries to take a whole packet and otherwise waits for
// more bytes, without a time limit unless authorize() has set one.
QByteArray RemoteObject::receiveReply(const QString &command)
{
    for (;;) {
        QByteArray replyCommand;
        QByteArray data;
        PacketStatus status = receivePacket(m_socket, &replyCommand, &data, Protocol::PacketSizeLimit);
        // A wait that fails has lost the connection; what came before it still counts.
        if (status == PacketStatus::Incomplete && !m_socket->waitForReadyRead(m_replyTimeout)) {
            status = receivePacket(m_socket, &replyCommand, &data, Protocol::PacketSizeLimit);
            if (status == PacketStatus::Incomplete)
                status = PacketStatus::Refused;
        }
        if (status == PacketStatus::Complete)
            return data; // the reply's command name is not looked at
        if (status == PacketStatus::Incomplete)
            continue;

        // From here on the reply is given up; the sizes are worked out for the error message
        // alone.
        const qint64 received = m_socket->bytesAvailable();
        qint64 expected = SizeFieldLength + qint64(sizeof(Protocol::Reply)); // the smallest reply
        if (received >= SizeFieldLength) {
            qint32 size = 0;
            // peek() leaves the bytes in the socket. A size field of 100 gives 104 expected bytes,
            // as the field does not count itself.
            std::memcpy(&size, m_socket->peek(SizeFieldLength).constData(), SizeFieldLength);
            expected = SizeFieldLength + qint64(size);
        }
        throw Error(tr("Cannot read all data after sending command: %1. Bytes expected: %2, Bytes received: "
                       "%3. Error: %4")
                        .arg(command)
                        .arg(expected)
                        .arg(received)
                        .arg(m_socket->errorString()));
    }
}

void RemoteObject::throwUnreadableReply(const QString &command) const
{
    throw Error(tr("Cannot read the reply to command %1: its data is incomplete or malformed.").arg(command));
}

} // namespace Ovrin
