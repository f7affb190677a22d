// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_REMOTECLIENT_P_H
#define OVRIN_REMOTECLIENT_P_H

#include "remoteclient.h"
#include "remoteobject.h"

#include <QRecursiveMutex>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <memory>

QT_BEGIN_NAMESPACE
class QTemporaryDir;
QT_END_NAMESPACE

namespace Ovrin {

// The client's own connection: it only authorizes and stops the server, and never creates or
// destroys an object there.
class RemoteClientPrivate : public RemoteObject
{
    Q_OBJECT
    Q_DISABLE_COPY(RemoteClientPrivate)

public:
    static constexpr char ObjectType[] = "RemoteClientPrivate";

    explicit RemoteClientPrivate(RemoteClient *client);
    // Stops the keep-alive thread, then the server as maybeStopServer() does.
    ~RemoteClientPrivate() override;

    void init(const QString &name, const QString &serverKey, Protocol::Mode serverMode,
              Protocol::StartAs serverStartAs);
    void maybeStartServer();
    void maybeStopServer();
    void stopKeepAlive();
    void removeRunDirectory();

    RemoteClient *q;
    QRecursiveMutex mutex;
    QString socketName;
    Protocol::StartAs startAs = Protocol::StartAs::Plain;
    std::atomic<bool> serverStarted {false};
    std::atomic<bool> active {false};
    QString serverCommand;
    QStringList serverArguments;
    QString key;
    QThread keepAliveThread;
    Protocol::Mode mode = Protocol::Mode::Debug;
    bool authorizationFallbackDisabled = false;
    RemoteClient::AuthorizationErrorPrompt prompt;

protected:
    ServerAddress serverAddress() const override;

private:
    bool startServer();
    bool startElevated();
    // Tries to authorize for up to 29999 ms, ending early when the process with id pid (when
    // given) ends first.
    bool waitForServer(qint64 pid);
    bool writeKeyFile();
    RemoteClient::AuthorizationAnswer ask(bool fallback, const QString &text) const;

    std::unique_ptr<QTemporaryDir> m_runDirectory;
    QString m_keyFile;
};

} // namespace Ovrin

#endif // OVRIN_REMOTECLIENT_P_H
