// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_KEEPALIVEOBJECT_H
#define OVRIN_KEEPALIVEOBJECT_H

#include <QObject>
#include <QString>

QT_BEGIN_NAMESPACE
class QLocalSocket;
class QTimer;
QT_END_NAMESPACE

namespace Ovrin {

// Connects to the privileged server every 5 s and closes the connection at once, so that the
// server's watchdog sees a live client. Nothing is ever sent. Lives on a thread of its own.
class KeepAliveObject : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(KeepAliveObject)

public:
    explicit KeepAliveObject(const QString &socketName);

public Q_SLOTS:
    // Creates the timer and the socket on the calling thread and starts pinging.
    void start();

private:
    QString m_socketName;
    QTimer *m_timer = nullptr;
    QLocalSocket *m_socket = nullptr;
};

} // namespace Ovrin

#endif // OVRIN_KEEPALIVEOBJECT_H
