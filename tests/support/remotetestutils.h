// SPDX-License-Identifier: LGPL-2.1-or-later
// Helpers of the privileged-server tests: remote objects whose calls the test makes itself, the
// real program started as the server, other users, and packets on a connection of its own.
#ifndef REMOTETESTUTILS_H
#define REMOTETESTUTILS_H

#include "protocol.h"
#include "remotedata.h"
#include "remoteobject.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

// A remote object whose commands the test sends itself.
class TestRemoteObject : public Ovrin::RemoteObject
{
public:
    explicit TestRemoteObject(const QString &type, QObject *parent = nullptr) : RemoteObject(type, parent) { }
    using RemoteObject::authorize;
    using RemoteObject::callRemoteMethod;
    using RemoteObject::writeData;
};

namespace RemoteTest {

constexpr uid_t Nobody = 65534;
constexpr int Timeout = 60000;

// The arguments of setpriv that run program as user, with the user's own id as its only group.
inline QStringList asUser(uid_t user, const QString &program, const QStringList &arguments = {})
{
    return QStringList {QStringLiteral("--reuid=%1").arg(user), QStringLiteral("--regid=%1").arg(user),
                        QStringLiteral("--clear-groups"), program}
    + arguments;
}

inline bool setOwner(const QString &path, uid_t owner)
{
    return ::lchown(QFile::encodeName(path).constData(), owner, gid_t(owner)) == 0;
}

// The key in a file as the client leaves it for the server: "key" (0600) in a new folder
// "keys" (0700) below parent, both owned by owner. Empty when it cannot be made.
inline QString writeKeyFile(const QString &parent, const QByteArray &key, uid_t owner = 0)
{
    const QString folder = parent + QStringLiteral("/keys");
    const QString path = folder + QStringLiteral("/key");
    QFile file(path);
    if ((!QFileInfo(folder).isDir() && !QDir().mkdir(folder))
        || ::chmod(QFile::encodeName(folder).constData(), 0700) != 0 || !file.open(QIODevice::WriteOnly)
        || file.write(key) != key.size()) {
        return QString();
    }
    file.close();
    if (::chmod(QFile::encodeName(path).constData(), 0600) != 0
        || (owner != 0 && (!setOwner(path, owner) || !setOwner(folder, owner)))) {
        return QString();
    }
    return path;
}

// The ids of the processes other than this one whose command line holds text.
inline QList<qint64> processesWith(const QString &text)
{
    QList<qint64> found;
    const QByteArray needle = QFile::encodeName(text);
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isProcess = false;
        const qint64 pid = entry.toLongLong(&isProcess);
        if (!isProcess || pid == getpid())
            continue;
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (file.open(QIODevice::ReadOnly) && file.readAll().replace('\0', ' ').contains(needle))
            found.append(pid);
    }
    return found;
}

// Sends a packet and waits until it is written.
inline bool send(QLocalSocket &socket, const QByteArray &command, const QByteArray &data = QByteArray())
{
    Ovrin::sendPacket(&socket, command, data);
    socket.flush();
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(Timeout))
            return false;
    }
    return true;
}

// Waits for the next packet; false when the connection ends, or the time passes, first.
inline bool receive(QLocalSocket &socket, QByteArray *command, QByteArray *data)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        switch (Ovrin::receivePacket(&socket, command, data, Ovrin::Protocol::PacketSizeLimit)) {
        case Ovrin::PacketStatus::Complete:
            return true;
        case Ovrin::PacketStatus::Refused:
            return false;
        case Ovrin::PacketStatus::Incomplete:
            break;
        }
        if (timer.elapsed() > Timeout
            || (!socket.waitForReadyRead(Timeout) && socket.state() != QLocalSocket::ConnectedState
                && socket.bytesAvailable() == 0)) {
            return false;
        }
    }
}

// Waits until the other end has closed the connection; false when it stays open.
inline bool waitForClosed(QLocalSocket &socket)
{
    QElapsedTimer timer;
    timer.start();
    while (socket.state() == QLocalSocket::ConnectedState && timer.elapsed() < Timeout) {
        socket.waitForReadyRead(100);
        socket.readAll();
    }
    return socket.state() != QLocalSocket::ConnectedState;
}

// A connection of its own that has authorized with the key; false when the server refused.
inline bool connectAndAuthorize(QLocalSocket &socket, const QString &name, const QString &key)
{
    socket.connectToServer(name);
    QByteArray command;
    QByteArray reply;
    bool accepted = false;
    return socket.waitForConnected(Timeout)
        && send(socket, Ovrin::Protocol::Authorize, Ovrin::streamedData(key)) && receive(socket, &command, &reply)
        && Ovrin::DataReader(reply).read(&accepted) && accepted;
}

// The real program as the privileged server in production mode, started by the test.
class ServerProcess
{
    Q_DISABLE_COPY(ServerProcess)

public:
    ServerProcess() = default;
    // Stops a server that still runs.
    ~ServerProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(Timeout);
        }
    }

    // Starts program with --startserver on socket with the key of keyFile; true once it listens.
    // Of the elevation tools' variables only those in environment are set.
    bool start(const QString &program, const QString &socket, const QString &keyFile,
               const QMap<QString, QString> &environment = {})
    {
        QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
        variables.remove(QStringLiteral("PKEXEC_UID"));
        variables.remove(QStringLiteral("SUDO_UID"));
        for (auto it = environment.cbegin(); it != environment.cend(); ++it)
            variables.insert(it.key(), it.value());
        process.setProcessEnvironment(variables);
        process.start(program, {QStringLiteral("--startserver"),
                                QStringLiteral("PRODUCTION,%1,%2").arg(socket, keyFile)});
        return process.waitForStarted(Timeout) && waitForSocket(socket);
    }

    // Waits until the socket exists; false when the server ends, or the time passes, first.
    bool waitForSocket(const QString &socket)
    {
        QElapsedTimer timer;
        timer.start();
        while (!QFileInfo::exists(socket)) {
            if (process.state() != QProcess::Running || timer.elapsed() > Timeout)
                return false;
            process.waitForFinished(20);
        }
        return true;
    }

    // Asks the server to stop, as the client does; true when it answered and ended with 0.
    bool shutdown(const QString &socket, const QString &key)
    {
        QLocalSocket connection;
        QByteArray command;
        QByteArray reply;
        bool stopped = false;
        return connectAndAuthorize(connection, socket, key) && send(connection, Ovrin::Protocol::Shutdown)
            && receive(connection, &command, &reply) && Ovrin::DataReader(reply).read(&stopped) && stopped
            && process.waitForFinished(Timeout) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }

    QProcess process;
};

} // namespace RemoteTest

#endif // REMOTETESTUTILS_H
