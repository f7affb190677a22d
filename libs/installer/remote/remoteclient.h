// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_REMOTECLIENT_H
#define OVRIN_REMOTECLIENT_H

#include "protocol.h"

#include <QString>

#include <atomic>

namespace Ovrin {

// The process-wide client of the privileged server. While it is active, remote-capable objects
// forward their calls to the server.
//
// This build has no privileged server: the client keeps what it is given, but it cannot be
// switched on; setActive(true) reports that and the client stays inactive.
class RemoteClient
{
    Q_DISABLE_COPY(RemoteClient)

public:
    // Created on first use; safe from any thread.
    static RemoteClient &instance();
    // Deletes the client; the next instance() creates a fresh one.
    static void destroy();

    void init(const QString &socketName, const QString &key, Protocol::Mode mode, Protocol::StartAs startAs);
    // Forgets everything init() stored.
    void shutdown();

    QString socketName() const { return m_socketName; }
    QString authorizationKey() const { return m_key; }
    Protocol::Mode mode() const { return m_mode; }
    Protocol::StartAs startAs() const { return m_startAs; }

    void setAuthorizationFallbackDisabled(bool disabled) { m_authorizationFallbackDisabled = disabled; }
    bool isAuthorizationFallbackDisabled() const { return m_authorizationFallbackDisabled; }

    bool isActive() const { return m_active.load(); }
    // Switching on needs a running, authorized server; without one the client stays inactive.
    void setActive(bool active);

private:
    RemoteClient() = default;
    ~RemoteClient() = default;

    QString m_socketName;
    QString m_key;
    Protocol::Mode m_mode = Protocol::Mode::Debug;
    Protocol::StartAs m_startAs = Protocol::StartAs::Plain;
    bool m_authorizationFallbackDisabled = false;
    std::atomic<bool> m_active {false};
};

} // namespace Ovrin

#endif // OVRIN_REMOTECLIENT_H
