// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_LOCALSERVER_H
#define OVRIN_LOCALSERVER_H

#include <QLocalServer>
#include <QString>

#include <atomic>
#include <memory>

namespace Ovrin {

// The listening socket of the privileged server. Any user may connect to the socket itself;
// a connection is served, on a thread of its own, only when its peer is root or the caller,
// and then only after it has authorized with the key. It serves at most
// Protocol::MaxConnections at once, of which at most Protocol::MaxUnauthorizedConnections still
// wait for the key; a connection beyond those is closed at once.
class LocalServer : public QLocalServer
{
    Q_OBJECT
    Q_DISABLE_COPY(LocalServer)

public:
    // Listens at once; isListening() and errorString() tell how that went.
    LocalServer(const QString &socketName, const QString &key);
    // Runs shutdown().
    ~LocalServer() override;

Q_SIGNALS:
    void shutdownRequested();
    // A connection of an accepted peer came in.
    void newIncomingConnection();

protected:
    void incomingConnection(quintptr socketDescriptor) override;

private Q_SLOTS:
    // Serves no further connection, asks every running one to stop, waits up to
    // ShutdownTimeout for them and asks for the server's end. The child programs of a
    // connection that is still busy then are killed.
    void shutdown();

private:
    QString m_key;
    bool m_shutdown = false;
    std::shared_ptr<std::atomic<int>> m_unauthorized = std::make_shared<std::atomic<int>>(0);
};

} // namespace Ovrin

#endif // OVRIN_LOCALSERVER_H
