// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_REMOTESERVER_H
#define OVRIN_REMOTESERVER_H

#include "protocol.h"

#include <QObject>
#include <QString>

#include <memory>

namespace Ovrin {

class RemoteServerPrivate;

// The privileged server: serves the connections of an unprivileged instance on a local socket,
// listening on a thread of its own and serving each accepted connection on a further one. It
// deletes itself when a client asks it to stop, and in production mode also 30 s after the
// last connection came in.
class RemoteServer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(RemoteServer)

public:
    explicit RemoteServer(QObject *parent = nullptr);
    // Waits for the connections that are still served.
    ~RemoteServer() override;

    void init(const QString &socketName, const QString &key, Protocol::Mode mode);

    QString socketName() const;
    QString authorizationKey() const;

    // Listens and serves; nothing when started already. Throws Ovrin::Error when it cannot
    // listen on the socket (one that exists already is never replaced).
    void start();

private Q_SLOTS:
    void restartWatchdog();

private:
    std::unique_ptr<RemoteServerPrivate> d;
};

} // namespace Ovrin

#endif // OVRIN_REMOTESERVER_H
