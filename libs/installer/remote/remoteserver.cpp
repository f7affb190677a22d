// SPDX-License-Identifier: LGPL-2.1-or-later
#include "remoteserver.h"

#include "errors.h"
#include "localserver.h"
#include "repository.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <sys/stat.h>

namespace Ovrin {

// Holds what init() sets and what start() creates, so that the header needs none of these types.
class RemoteServerPrivate
{
public:
    // Set once start() has succeeded, and tested there to make a second start do nothing. The end
    // of the thread deletes the object.
    LocalServer *localServer = nullptr;
#ifdef OVRIN_DEBUG_SERVER
    QString key = QLatin1String(Protocol::DebugModeKey);
#else
    QString key;
#endif
    QString socketName;
    QThread thread;
    Protocol::Mode mode = Protocol::Mode::Debug;
    std::unique_ptr<QTimer> watchdog;
};

RemoteServer::RemoteServer(QObject *parent) : QObject(parent), d(new RemoteServerPrivate)
{
    Repository::registerMetaType();
}

// The signals are cut off first, so that the local server no longer calls into an object being
// destroyed. If the thread was never started, both thread calls return at once.
RemoteServer::~RemoteServer()
{
    if (d->localServer)
        disconnect(d->localServer, nullptr, this, nullptr);
    // The thread's end deletes the local server, which waits for its connections.
    d->thread.quit();
    d->thread.wait();
}

// Stores the values only. They have to be set before start(), which hands the name and the key to
// the local server.
void RemoteServer::init(const QString &socketName, const QString &key, Protocol::Mode mode)
{
    d->socketName = socketName;
    d->key = key;
    d->mode = mode;
}

QString RemoteServer::socketName() const
{
    return d->socketName;
}

QString RemoteServer::authorizationKey() const
{
    return d->key;
}

void RemoteServer::start()
{
    if (d->localServer)
        return;

    // Listening with access for every user renames the socket into place, which would replace
    // one that is there already.
    const QString path = d->socketName.startsWith(QLatin1Char('/'))
        ? d->socketName
        : QDir::tempPath() + QLatin1Char('/') + d->socketName;
    struct stat status;
    // lstat() does not follow links, so a dangling symbolic link also counts as existing. With
    // /tmp as the temporary directory, the name "abc" is looked up as "/tmp/abc".
    if (::lstat(QFile::encodeName(path).constData(), &status) == 0)
        throw Error(tr("Cannot listen on the socket \"%1\": it exists already.").arg(d->socketName));

    // Created on the calling thread, so that a failure to listen can be thrown to the caller. It
    // moves to its own thread afterwards.
    auto *server = new LocalServer(d->socketName, d->key);
    if (!server->isListening()) {
        // Copied before the server that holds the text is deleted.
        const QString error = server->errorString();
        delete server;
        throw Error(tr("Cannot listen on the socket \"%1\": %2").arg(d->socketName, error));
    }
    server->moveToThread(&d->thread);
    connect(&d->thread, &QThread::finished, server, &QObject::deleteLater);
    connect(server, &LocalServer::newIncomingConnection, this, &RemoteServer::restartWatchdog);
    connect(server, &LocalServer::shutdownRequested, this, &QObject::deleteLater);
    d->localServer = server;
    d->thread.start();

    // In the other modes no timer exists, and restartWatchdog() does nothing.
    if (d->mode == Protocol::Mode::Production) {
        d->watchdog = std::make_unique<QTimer>();
        d->watchdog->setSingleShot(true);
        d->watchdog->setInterval(30000);
        connect(d->watchdog.get(), &QTimer::timeout, this, &QObject::deleteLater);
        d->watchdog->start();
    }
}

// Starting a running timer begins its interval anew: a connection 20 s after the start moves the
// end from 30 s to 50 s.
void RemoteServer::restartWatchdog()
{
    if (d->watchdog)
        d->watchdog->start();
}

} // namespace Ovrin
