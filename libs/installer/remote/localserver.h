// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_LOCALSERVER_H
#define OVRIN_LOCALSERVER_H

#include <QLocalServer>
#include <QString>

namespace Ovrin {

// The listening socket of the privileged server. Any user may connect to the socket itself;
// a connection is served, on a thread of its own, only when its peer is root or the caller,
// and then only after it has authorized with the key.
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
    // Serves no further connection, waits for every running one to end and asks for the
    // server's end.
    void shutdown();

private:
    QString m_key;
    bool m_shutdown = false;
};

} // namespace Ovrin

#endif // OVRIN_LOCALSERVER_H
