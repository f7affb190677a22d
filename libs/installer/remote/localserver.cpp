// SPDX-License-Identifier: LGPL-2.1-or-later
#include "localserver.h"

#include "peercredentials.h"
#include "remoteserverconnection.h"

#include <QDebug>

#include <unistd.h>

namespace Ovrin {

LocalServer::LocalServer(const QString &socketName, const QString &key) : m_key(key)
{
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

    auto *connection = new RemoteServerConnection(qintptr(descriptor), m_key, this);
    connect(connection, &QThread::finished, connection, &QObject::deleteLater);
    connect(connection, &RemoteServerConnection::shutdownRequested, this, &LocalServer::shutdown);
    connection->start();
    Q_EMIT newIncomingConnection();
}

void LocalServer::shutdown()
{
    m_shutdown = true;
    const QList<QThread *> connections = findChildren<QThread *>();
    for (QThread *connection : connections) {
        connection->requestInterruption();
        connection->quit();
        connection->wait();
    }
    Q_EMIT shutdownRequested();
}

} // namespace Ovrin
