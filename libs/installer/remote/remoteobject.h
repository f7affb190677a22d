// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_REMOTEOBJECT_H
#define OVRIN_REMOTEOBJECT_H

#include "remotedata.h"

#include <QObject>
#include <QString>
#include <QVariantList>

QT_BEGIN_NAMESPACE
class QLocalSocket;
QT_END_NAMESPACE

namespace Ovrin {

// Base of the objects whose calls run on a local object or, while the privileged-server
// client is active, on a counterpart inside the server. Each object owns one connection to
// the server, made by its first remote call and used only from the thread that made it; its
// destruction on that thread ends the counterpart ("Destroy").
class RemoteObject : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(RemoteObject)

public:
    explicit RemoteObject(const QString &type, QObject *parent = nullptr);
    ~RemoteObject() override = 0;

    // The object type the server creates for this object ("QSettings", "QProcess", ...).
    QString type() const { return m_type; }

    // True when calls are to go to the server: the client is active and the connection is
    // made and authorized. A fresh connection also creates the counterpart from the
    // construction values ("Create"). False at once while the client is inactive.
    bool connectToServer(const QVariantList &arguments = QVariantList());
    // The client is active and the connection is up.
    bool isConnectedToServer() const;

protected:
    // Where the server listens, its key, and whether it must run as root before the key is
    // sent to it; by default those of the process-wide client.
    struct ServerAddress
    {
        QString socketName;
        QString key;
        bool rootOnly = false;
    };
    virtual ServerAddress serverAddress() const;

    // Connects and authorizes unless connected already. False when no server answers within
    // 30 s, when the server runs as an unexpected user (the key is not sent then) or refuses
    // the key. Throws Ovrin::Error when the connection breaks before the answer, or belongs to
    // another thread.
    bool authorize();

    // Sends the command with its arguments and returns the reply. Throws Ovrin::Error when the
    // connection breaks before the whole reply has come, or the reply cannot be read as T.
    // Every call must come from the thread that made the connection; one from another thread
    // sends nothing and throws Ovrin::Error, as does a one-way call from there.
    template<typename T, typename... Args> T callRemoteMethod(const QString &command, const Args &...args)
    {
        writeData(command, args...);
        DataReader reader(receiveReply(command));
        T value;
        if (!reader.read(&value))
            throwUnreadableReply(command);
        return value;
    }
    // Sends the command with its arguments; no reply is expected.
    template<typename... Args> void writeData(const QString &command, const Args &...args)
    {
        send(command, streamedData(args...));
    }
    // Sends the command without arguments; no reply is expected.
    void callRemoteMethod(const QString &command) { writeData(command); }

private:
    // Throws Ovrin::Error when the connection belongs to another thread than the caller's.
    void checkThread(const QString &command) const;
    void send(const QString &command, const QByteArray &data);
    QByteArray receiveReply(const QString &command);
    [[noreturn]] void throwUnreadableReply(const QString &command) const;
    bool isExpectedServer(bool rootOnly) const;
    void dropSocket();

    QString m_type;
    QLocalSocket *m_socket = nullptr;
    // How long a reply may take in ms; -1 for no bound.
    int m_replyTimeout = -1;
};

} // namespace Ovrin

#endif // OVRIN_REMOTEOBJECT_H
