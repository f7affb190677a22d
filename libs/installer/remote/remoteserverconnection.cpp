// SPDX-License-Identifier: LGPL-2.1-or-later
#include "remoteserverconnection.h"

#include "protocol.h"
#include "qprocesssignalreceiver.h"

#include <QDebug>
#include <QEventLoop>
#include <QLocalSocket>
#include <QMutexLocker>
#include <QProcess>
#include <QTimer>

#include <private/qfsfileengine_p.h>

namespace Ovrin {

namespace {

constexpr int IdleSlice = 250;
constexpr int WriteTimeout = 30000;

// Compares in time that does not depend on where the keys differ.
bool isSameKey(const QString &given, const QString &expected)
{
    const QByteArray a = given.toUtf8();
    const QByteArray b = expected.toUtf8();
    uint difference = a.size() == b.size() ? 0 : 1;
    for (int i = 0; i < b.size(); ++i)
        difference |= uint(uchar(b.at(i)) ^ uchar(i < a.size() ? a.at(i) : 0));
    return difference == 0 && !expected.isEmpty();
}

void flush(QIODevice *socket)
{
    if (auto *localSocket = qobject_cast<QLocalSocket *>(socket))
        localSocket->flush();
    while (socket->bytesToWrite() > 0 && socket->waitForBytesWritten(WriteTimeout)) { }
}

} // namespace

RemoteServerConnection::RemoteServerConnection(qintptr socketDescriptor, const QString &key, QObject *parent)
    : QThread(parent), m_socketDescriptor(socketDescriptor), m_key(key)
{
    setObjectName(QStringLiteral("RemoteServerConnection(%1)").arg(socketDescriptor));
}

RemoteServerConnection::~RemoteServerConnection()
{
    finishObjects();
}

void RemoteServerConnection::run()
{
    QLocalSocket socket;
    if (!socket.setSocketDescriptor(m_socketDescriptor, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
        qWarning().noquote() << "Cannot serve a connection:" << socket.errorString();
        return;
    }

    // While it waits for the next request the thread handles its own events, so that a
    // process started here is seen to write, end and signal between the client's calls.
    QEventLoop idle;
    QTimer slice;
    slice.setSingleShot(true);
    connect(&slice, &QTimer::timeout, &idle, &QEventLoop::quit);
    connect(&socket, &QLocalSocket::readyRead, &idle, &QEventLoop::quit);
    connect(&socket, &QLocalSocket::disconnected, &idle, &QEventLoop::quit);

    while (socket.state() == QLocalSocket::ConnectedState && !isInterruptionRequested()) {
        QByteArray command;
        QByteArray data;
        const qint32 limit = m_authorized ? Protocol::PacketSizeLimit : Protocol::UnauthorizedPacketSizeLimit;
        const PacketStatus status = receivePacket(&socket, &command, &data, limit);
        if (status == PacketStatus::Refused)
            break; // too large, or cut short by the peer's end
        if (status == PacketStatus::Incomplete) {
            slice.start(IdleSlice);
            idle.exec();
            continue;
        }
        const Outcome outcome = handleRequest(&socket, command, data);
        if (outcome == Outcome::Continue)
            continue;
        socket.close();
        if (outcome == Outcome::Shutdown)
            Q_EMIT shutdownRequested();
        break;
    }
    finishObjects();
}

RemoteServerConnection::Outcome RemoteServerConnection::handleRequest(QIODevice *socket, const QByteArray &bytes,
                                                                      const QByteArray &data)
{
    const QString command = QString::fromLatin1(bytes);
    Outcome outcome = Outcome::Continue;
    if (command == QLatin1String(Protocol::Authorize)) {
        outcome = authorize(socket, data);
    } else if (!m_authorized) {
        outcome = refuse(command, QStringLiteral("the connection is not authorized"));
    } else if (command == QLatin1String(Protocol::Shutdown)) {
        m_authorized = false;
        sendData(socket, true);
        outcome = Outcome::Shutdown;
    } else if (command.isEmpty()) {
        outcome = Outcome::Continue;
    } else if (command == QLatin1String(Protocol::Create)) {
        outcome = create(command, data);
    } else if (command == QLatin1String(Protocol::Destroy)) {
        outcome = destroy(command, data);
    } else if (command == QLatin1String(Protocol::GetQProcessSignals)) {
        outcome = sendProcessSignals(socket, command);
    } else if (command.startsWith(QLatin1String(Protocol::QProcess))) {
        outcome = handleQProcess(socket, command, data);
    } else if (command.startsWith(QLatin1String(Protocol::QAbstractFileEngine))) {
        outcome = handleQFSFileEngine(socket, command, data);
    } else {
        outcome = refuse(command, QStringLiteral("unknown command"));
    }
    flush(socket);
    return outcome;
}

RemoteServerConnection::Outcome RemoteServerConnection::authorize(QIODevice *socket, const QByteArray &data)
{
    QString key;
    DataReader in(data);
    if (!in.read(&key)) {
        m_authorized = false;
        return refuse(QLatin1String(Protocol::Authorize), QStringLiteral("its data is incomplete or malformed"));
    }
    m_authorized = isSameKey(key, m_key);
    sendData(socket, m_authorized);
    if (m_authorized)
        return Outcome::Continue;
    qWarning() << "Refused a connection: wrong key.";
    return Outcome::Close;
}

RemoteServerConnection::Outcome RemoteServerConnection::create(const QString &command, const QByteArray &data)
{
    QString type;
    DataReader in(data);
    if (!in.read(&type))
        return refuse(command, QStringLiteral("its data is incomplete or malformed"));

    if (type == QLatin1String(Protocol::QProcess)) {
        if (m_process)
            m_process->deleteLater(); // its signal receiver goes with it
        m_process = new QProcess;
        m_signalReceiver = new QProcessSignalReceiver(m_process);
        return Outcome::Continue;
    }
    if (type == QLatin1String(Protocol::QAbstractFileEngine)) {
        m_engine = std::make_unique<QFSFileEngine>();
        return Outcome::Continue;
    }
    return refuse(command, QStringLiteral("unknown object type \"%1\"").arg(type));
}

RemoteServerConnection::Outcome RemoteServerConnection::destroy(const QString &command, const QByteArray &data)
{
    QString type;
    DataReader in(data);
    if (!in.read(&type))
        return refuse(command, QStringLiteral("its data is incomplete or malformed"));

    if (type == QLatin1String(Protocol::QProcess) && m_process) {
        {
            QMutexLocker locker(&m_signalReceiver->mutex);
            m_signalReceiver->receivedSignals.clear();
        }
        // The toolkit ends a child that still runs when its process object goes.
        m_process->deleteLater();
        m_process = nullptr;
        m_signalReceiver = nullptr;
    } else if (type == QLatin1String(Protocol::QAbstractFileEngine)) {
        m_engine.reset();
    }
    return Outcome::Close; // whatever the type: the object's connection is done
}

RemoteServerConnection::Outcome RemoteServerConnection::sendProcessSignals(QIODevice *socket,
                                                                           const QString &command)
{
    if (!m_signalReceiver)
        return refuse(command, QStringLiteral("the connection has no process"));
    // Held from the reply to the clearing, so that no signal recorded between them is lost.
    QMutexLocker locker(&m_signalReceiver->mutex);
    sendData(socket, m_signalReceiver->receivedSignals);
    flush(socket);
    m_signalReceiver->receivedSignals.clear();
    return Outcome::Continue;
}

RemoteServerConnection::Outcome RemoteServerConnection::refuse(const QString &command, const QString &reason) const
{
    qWarning().noquote() << QStringLiteral("Refused the command \"%1\": %2.").arg(command, reason);
    return Outcome::Close;
}

void RemoteServerConnection::finishObjects()
{
    m_engine.reset();
    if (!m_process)
        return;
    // A child the client did not stop runs to its end; only then does its process object go.
    if (m_process->state() != QProcess::NotRunning)
        m_process->waitForFinished(-1);
    delete m_process;
    m_process = nullptr;
    m_signalReceiver = nullptr;
}

} // namespace Ovrin
