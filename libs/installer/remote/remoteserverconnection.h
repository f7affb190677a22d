// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_REMOTESERVERCONNECTION_H
#define OVRIN_REMOTESERVERCONNECTION_H

#include "remotedata.h"

#include <QByteArray>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

QT_BEGIN_NAMESPACE
class QFSFileEngine;
class QIODevice;
class QProcess;
QT_END_NAMESPACE

namespace Ovrin {

class PermissionSettings;
class QProcessSignalReceiver;

// Serves one connection of the privileged server on a thread of its own: the connection
// authorizes with the key, then creates at most one process and one file engine and has their
// commands carried out with the server's rights.
//
// A connection that has not sent the key within Protocol::AuthorizationTimeout is closed. A
// child program that still runs when the connection ends is terminated, and killed when it
// does not end soon. Waits for a child are served in slices, so that the connection sees the
// server stopping (requestInterruption()) and its client going.
//
// A request that the connection cannot serve (a command before the key, a wrong key, an
// unknown command or object type, a command for an object the connection has not created,
// data that ends too early or holds values the command does not accept) ends the connection
// with a warning, so that no client waits for a reply that never comes.
class RemoteServerConnection : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY(RemoteServerConnection)

public:
    RemoteServerConnection(qintptr socketDescriptor, const QString &key, QObject *parent = nullptr);
    ~RemoteServerConnection() override;

    enum class Outcome {
        Continue, // wait for the next request
        Close, // the connection ends
        Shutdown // the connection ends and the whole server is to stop
    };
    // Serves one request, its reply (if any) written to socket and flushed.
    Outcome handleRequest(QIODevice *socket, const QByteArray &command, const QByteArray &data);
    bool isAuthorized() const { return m_authorized; }

    // Counts this connection as waiting for the key until it has authorized or ended.
    void setUnauthorizedCounter(const std::shared_ptr<std::atomic<int>> &counter);
    // Kills the child program of the connection, from any thread; for a server that cannot
    // wait for the connection's end.
    void killChild();

Q_SIGNALS:
    void shutdownRequested();

protected:
    void run() override;

private:
    Outcome authorize(QIODevice *socket, const QByteArray &data);
    Outcome create(const QString &command, const QByteArray &data);
    Outcome destroy(const QString &command, const QByteArray &data);
    Outcome sendProcessSignals(QIODevice *socket, const QString &command);
    Outcome handleQProcess(QIODevice *socket, const QString &command, const QByteArray &data);
    Outcome handleQFSFileEngine(QIODevice *socket, const QString &command, const QByteArray &data);
    Outcome handleQSettings(QIODevice *socket, const QString &command, const QByteArray &data);
    bool waitForProcess(QIODevice *socket, bool started, int msecs);
    void leaveUnauthorized();
    Outcome refuse(const QString &command, const QString &reason) const;
    void finishObjects();

    template<typename T> void sendData(QIODevice *device, const T &value)
    {
        sendPacket(device, QByteArray(Protocol::Reply), streamedData(value));
    }

    qintptr m_socketDescriptor;
    QProcess *m_process = nullptr;
    std::unique_ptr<QFSFileEngine> m_engine;
    QString m_key;
    QProcessSignalReceiver *m_signalReceiver = nullptr;
    std::unique_ptr<PermissionSettings> m_settings;
    bool m_authorized = false;
    std::shared_ptr<std::atomic<int>> m_unauthorizedCounter;
    std::atomic<qint64> m_childPid {0};
};

} // namespace Ovrin

#endif // OVRIN_REMOTESERVERCONNECTION_H
