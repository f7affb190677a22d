// SPDX-License-Identifier: LGPL-2.1-or-later
#include "keepaliveobject.h"

#include <QLocalSocket>
#include <QTimer>

namespace Ovrin {

KeepAliveObject::KeepAliveObject(const QString &socketName) : m_socketName(socketName) { }

void KeepAliveObject::start()
{
    m_timer = new QTimer(this);
    m_socket = new QLocalSocket(this);
    // While no server listens the attempt fails quietly; the next timeout tries again.
    connect(m_timer, &QTimer::timeout, this, [this] {
        if (m_socket->state() == QLocalSocket::UnconnectedState)
            m_socket->connectToServer(m_socketName, QIODevice::ReadWrite);
    });
    connect(m_socket, &QLocalSocket::connected, m_socket, &QLocalSocket::close);
    m_timer->setInterval(5000);
    m_timer->start();
}

} // namespace Ovrin
