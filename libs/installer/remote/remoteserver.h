// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_REMOTESERVER_H
#define OVRIN_REMOTESERVER_H

#include "protocol.h"

#include <QObject>
#include <QString>

namespace Ovrin {

// The privileged server: serves the authorized connections of an unprivileged instance on a
// local socket.
//
// This build has no server loop: start() throws Ovrin::Error.
class RemoteServer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(RemoteServer)

public:
    explicit RemoteServer(QObject *parent = nullptr);
    ~RemoteServer() override;

    void init(const QString &socketName, const QString &key, Protocol::Mode mode);

    QString socketName() const { return m_socketName; }
    QString authorizationKey() const { return m_key; }

    void start();

private:
    QString m_socketName;
    QString m_key;
    Protocol::Mode m_mode = Protocol::Mode::Debug;
};

} // namespace Ovrin

#endif // OVRIN_REMOTESERVER_H
