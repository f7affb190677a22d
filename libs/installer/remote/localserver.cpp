// SPDX-License-Identifier: LGPL-2.1-or-later
#include "localserver.h"

#include "peercredentials.h"
#include "protocol.h"
#include "remoteserverconnection.h"

#include <QDebug>
#include <QDeadlineTimer>

#include <unistd.h>

namespace Ovrin {

namespace {

// Admits local connections and gives each accepted one a RemoteServerConnection, a thread object
// that is a child of the server. incomingConnection() turns a descriptor away by shutdown flag,
// then by user, then by load, and closes it itself in those cases. The child list doubles as the
// count of served connections, and shutdown() walks the same list to stop them.
constexpr int ShutdownTimeout = 10000;

} // namespace

LocalServer::LocalServer(const QString &socketName, const QString &key) : m_key(key)
{
    // The option takes effect in listen(), so it has to be set first.
    setSocketOptions(QLocalServer::WorldAccessOption);
    listen(socketName);
}

LocalServer::~LocalServer()
{
    shutdown();
}

void LocalServer::incomingConnection(quintptr socketDescriptor)
{
    const int descriptor = int(socketDescriptor);
    // shutdown() does not close the listening socket, so connections can still arrive here
    // afterwards.
    if (m_shutdown) {
        ::close(descriptor);
        return;
    }
    uint user = 0;
    if (!peerUserId(qintptr(descriptor), &user) || !isCallerOrRoot(user)) {
        qWarning().noquote()
            << QStringLiteral("Refused a connection from user %1: it is neither root nor the caller.").arg(user);
        ::close(descriptor);
        return;
    }

    // A finished connection stays a child until its deleteLater() has run, so it counts until
    // then.
    const int running = findChildren<RemoteServerConnection *>(QString(), Qt::FindDirectChildrenOnly).size();
    const int waiting = m_unauthorized->load();
    if (running >= Protocol::MaxConnections || waiting >= Protocol::MaxUnauthorizedConnections) {
        qWarning().noquote() << (running >= Protocol::MaxConnections
                                     ? QStringLiteral("Refused a connection: %1 connections are served already.")
                                           .arg(running)
                                     : QStringLiteral("Refused a connection: %1 connections wait for the key "
                                                      "already.")
                                           .arg(waiting));
        ::close(descriptor);
        return;
    }

    auto *connection = new RemoteServerConnection(qintptr(descriptor), m_key, this);
    // The counter and the signals are set up before start(), so the thread cannot finish ahead of
    // them.
    connection->setUnauthorizedCounter(m_unauthorized);
    connect(connection, &QThread::finished, connection, &QObject::deleteLater);
    connect(connection, &RemoteServerConnection::shutdownRequested, this, &LocalServer::shutdown);
    connection->start();
    Q_EMIT newIncomingConnection();
}

// May run twice, on a connection's request and again from the destructor. Threads that have ended
// return from wait() at once, and those given up on are no longer children.
void LocalServer::shutdown()
{
    m_shutdown = true;
    const QList<RemoteServerConnection *> connections
        = findChildren<RemoteServerConnection *>(QString(), Qt::FindDirectChildrenOnly);
    // All are asked before any is waited for, so they wind down side by side.
    for (RemoteServerConnection *connection : connections) {
        connection->requestInterruption();
        connection->quit();
    }
    // One deadline covers the whole list: if the first connection takes 7 s, the others have 3 s
    // left together.
    const QDeadlineTimer deadline(ShutdownTimeout);
    for (RemoteServerConnection *connection : connections) {
        if (connection->wait(deadline))
            continue;
        // Left to the end of the process; its child does not outlive the server.
        qWarning().noquote() << QStringLiteral("The connection %1 did not end within %2 s.")
                                    .arg(connection->objectName())
                                    .arg(ShutdownTimeout / 1000);
        connection->killChild();
        disconnect(connection, nullptr, this, nullptr);
        disconnect(connection, &QThread::finished, connection, &QObject::deleteLater);
        // Destroying a running QThread aborts the process, and the server's destructor deletes its
        // children, so the object is released from the server and left undeleted.
        connection->setParent(nullptr);
    }
    Q_EMIT shutdownRequested();
}

} // namespace Ovrin
