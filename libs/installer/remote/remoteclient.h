// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_REMOTECLIENT_H
#define OVRIN_REMOTECLIENT_H

#include "protocol.h"

#include <QString>

#include <functional>
#include <memory>

namespace Ovrin {

class RemoteClientPrivate;

// The process-wide client of the privileged server. While it is active, remote objects send
// their calls to the server. In production mode it starts the server itself, elevated through
// the system's elevation command, keeps it alive and stops it again; in debug mode the server
// is started by hand and never stopped by the client.
//
// A production client keeps a private folder (mode 0700) for the run: the server's socket
// lies there, and for each start the key travels in a file there (mode 0600) that the server
// deletes after reading it. The key is sent only to a server that runs as root (elevated) or
// as root or this user (otherwise).
class RemoteClient
{
    Q_DISABLE_COPY(RemoteClient)

public:
    // Created on first use; safe from any thread.
    static RemoteClient &instance();
    // Deletes the client, stopping a server it started; the next instance() creates a fresh one.
    static void destroy();

    void init(const QString &socketName, const QString &key, Protocol::Mode mode, Protocol::StartAs startAs);
    // Stops the keep-alive pings and a server the client started, and forgets everything init()
    // stored; the client must be initialised again before use.
    void shutdown();

    // The socket the server listens on: in production mode the one in the client's folder.
    QString socketName() const;
    QString authorizationKey() const;
    Protocol::Mode mode() const;
    Protocol::StartAs startAs() const;
    // Whether the server must run as root: a production server started elevated.
    bool serverRunsAsRoot() const;

    void setAuthorizationFallbackDisabled(bool disabled);
    bool isAuthorizationFallbackDisabled() const;

    enum class AuthorizationAnswer { Abort, Retry, Ok };
    // Asks the user what to do after a failed elevation, as the box "AuthorizationError" with
    // the title and text: with fallback, the buttons Abort and OK (the user has started the
    // server by hand), else Abort and Retry. Without a prompt the client gives up.
    using AuthorizationErrorPrompt
        = std::function<AuthorizationAnswer(bool fallback, const QString &title, const QString &text)>;
    void setAuthorizationErrorPrompt(const AuthorizationErrorPrompt &prompt);

    bool isActive() const;
    // Switching on starts a production server unless it runs already, and succeeds only once
    // the server has accepted the key; switching off leaves the server running. Throws
    // Ovrin::Error when a server breaks the connection while authorizing.
    void setActive(bool active);

private:
    RemoteClient();
    ~RemoteClient();

    std::unique_ptr<RemoteClientPrivate> d;
};

} // namespace Ovrin

#endif // OVRIN_REMOTECLIENT_H
