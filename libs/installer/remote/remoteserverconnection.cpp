// SPDX-License-Identifier: LGPL-2.1-or-later
#include "remoteserverconnection.h"

#include "permissionsettings.h"
#include "protocol.h"
#include "qprocesssignalreceiver.h"
#include "remoteserverrequest.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocalSocket>
#include <QMutexLocker>
#include <QProcess>
#include <QTimer>

#include <private/qfsfileengine_p.h>

#include <signal.h>

namespace Ovrin {

namespace {

// The longest wait, in milliseconds, before the loops here look again at interruption requests and
// the state of the connection.
constexpr int IdleSlice = 250;
constexpr int WriteTimeout = 30000;
// How long a child that was asked to terminate may take before it is killed.
constexpr int ChildEndTimeout = 5000;

// Compares in time that does not depend on where the keys differ.
bool isSameKey(const QString &given, const QString &expected)
{
    const QByteArray a = given.toUtf8();
    const QByteArray b = expected.toUtf8();
    // Every byte of the expected key is compared and the differences are gathered, with no early
    // exit. Missing bytes of a short key count as 0, and the length difference alone already sets
    // a bit. For "abd" against "abc" the last bytes give 0x64 ^ 0x63 = 7, so the keys differ.
    uint difference = a.size() == b.size() ? 0 : 1;
    for (int i = 0; i < b.size(); ++i)
        difference |= uint(uchar(b.at(i)) ^ uchar(i < a.size() ? a.at(i) : 0));
    // An empty expected key matches nothing, not even an empty given one, so a connection without
    // a key cannot be authorized.
    return difference == 0 && !expected.isEmpty();
}

// QIODevice has no flush(), hence the cast. The loop then waits until the device has passed on all
// bytes or a wait fails, so that a socket closed next does not lose the reply.
void flush(QIODevice *socket)
{
    if (auto *localSocket = qobject_cast<QLocalSocket *>(socket))
        localSocket->flush();
    while (socket->bytesToWrite() > 0 && socket->waitForBytesWritten(WriteTimeout)) { }
}

} // namespace

// The descriptor is only kept here. run() opens the socket from it, because the socket has to
// belong to the thread that serves it.
RemoteServerConnection::RemoteServerConnection(qintptr socketDescriptor, const QString &key, QObject *parent)
    : QThread(parent), m_socketDescriptor(socketDescriptor), m_key(key)
{
    setObjectName(QStringLiteral("RemoteServerConnection(%1)").arg(socketDescriptor));
}

// Both calls do nothing after run() has ended normally; they cover a connection whose thread was
// never started or returned early.
RemoteServerConnection::~RemoteServerConnection()
{
    finishObjects();
    leaveUnauthorized();
}

// Counts this connection as unauthorized in a counter shared with others. Leaving the former
// counter first keeps a repeated call from counting it twice. The pointer is held exactly while
// the connection is counted.
void RemoteServerConnection::setUnauthorizedCounter(const std::shared_ptr<std::atomic<int>> &counter)
{
    leaveUnauthorized();
    m_unauthorizedCounter = counter;
    if (m_unauthorizedCounter && !m_authorized)
        ++*m_unauthorizedCounter;
    else
        m_unauthorizedCounter.reset();
}

// Dropping the pointer makes a second call harmless. That matters because authorize(), the end of
// run() and the destructor all come here, while the count may go down only once.
void RemoteServerConnection::leaveUnauthorized()
{
    if (m_unauthorizedCounter)
        --*m_unauthorizedCounter;
    m_unauthorizedCounter.reset();
}

void RemoteServerConnection::killChild()
{
    const qint64 pid = m_childPid.load();
    // kill() takes 0 and negative numbers as process groups, so without this test a connection
    // that has no child could signal its own group.
    if (pid > 0)
        ::kill(pid_t(pid), SIGKILL);
}

// Serves one connection from start to end: it takes a packet, lets handleRequest() act on it and
// goes on until the outcome, the peer or an interruption ends the loop. The process, engine and
// settings objects are created and finished on this thread.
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
    // Either signal ends the wait early. The timer may then still fire later, which is harmless:
    // quitting a loop that is not running has no effect.
    connect(&socket, &QLocalSocket::readyRead, &idle, &QEventLoop::quit);
    connect(&socket, &QLocalSocket::disconnected, &idle, &QEventLoop::quit);

    QElapsedTimer age;
    age.start();
    while (socket.state() == QLocalSocket::ConnectedState && !isInterruptionRequested()) {
        // Tested in each round, and so within about one idle slice of the time running out. An
        // authorized connection may stay idle as long as it likes.
        if (!m_authorized && age.elapsed() > Protocol::AuthorizationTimeout) {
            qWarning().noquote() << QStringLiteral("Closed a connection that sent no key within %1 s.")
                                        .arg(Protocol::AuthorizationTimeout / 1000);
            break;
        }
        QByteArray command;
        QByteArray data;
        // Chosen anew for each packet, so the limit for authorized clients applies from the first
        // packet after the key was accepted.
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
        // The reply has been flushed by handleRequest(), so closing does not cut it off. The
        // socket is closed before anyone is told of the shutdown.
        socket.close();
        if (outcome == Outcome::Shutdown)
            Q_EMIT shutdownRequested();
        break;
    }
    // Also reached when the peer has gone or an interruption was requested. The objects are
    // finished here because they belong to this thread.
    socket.close();
    finishObjects();
    leaveUnauthorized();
}

// The order of the tests carries the rules. "Authorize" is the one command accepted without a key;
// anything else is then refused, even an empty command, which an authorized client may send
// without effect. Exact names are tried before the prefixes that lead to the handlers of the three
// object types.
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
        // Withdrawn before the reply, so the connection counts as unauthorized from here on. run()
        // emits the signal after the reply is out.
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
    } else if (command.startsWith(QLatin1String(Protocol::QSettings))) {
        outcome = handleQSettings(socket, command, data);
    } else {
        outcome = refuse(command, QStringLiteral("unknown command"));
    }
    // Done for every outcome, since run() closes the socket after some of them and the client may
    // be waiting for the answer.
    flush(socket);
    return outcome;
}

// A wrong key is answered with false before the connection closes, while unreadable data gets no
// answer. The flag is set from each attempt, so a wrong key sent later also withdraws an
// authorization given before.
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
    if (m_authorized) {
        // The connection no longer counts among the unauthorized ones. A repeated correct key
        // changes nothing, as the counter has been let go.
        leaveUnauthorized();
        return Outcome::Continue;
    }
    qWarning() << "Refused a connection: wrong key.";
    return Outcome::Close;
}

// A connection holds at most one object of each type; creating another replaces it. No reply is
// sent on success, matching the client, which does not wait for one after "Create".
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
    if (type == QLatin1String(Protocol::QSettings)) {
        // Nothing is replaced until the values have been read, so a malformed request leaves the
        // present settings object as it is.
        SettingsCreation values;
        QString reason;
        // The values follow the object type in the same block.
        if (readSettingsCreation(data.mid(int(streamedData(type).size())), &values, &reason)
            != RequestStatus::Read) {
            return refuse(command, reason);
        }
        const auto format = QSettings::Format(values.format);
        // Without a file name the settings are found by scope, organization and application. With
        // one, those three values are not used.
        auto settings = values.fileName.isEmpty()
            ? std::make_unique<PermissionSettings>(format, QSettings::Scope(values.scope), values.organization,
                                                   values.application)
            : std::make_unique<PermissionSettings>(values.fileName, format);
        m_settings = std::move(settings); // the one before syncs as it goes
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
            // Locked because the list of signals is shared with the receiver's recording. The lock
            // sits in a block of its own, so it is released before the receiver is given up with
            // its process.
            QMutexLocker locker(&m_signalReceiver->mutex);
            m_signalReceiver->receivedSignals.clear();
        }
        // The toolkit ends a child that still runs when its process object goes.
        m_process->deleteLater();
        // Cleared at once although the deletion comes later, so that finishObjects() does not
        // touch a process already on its way out.
        m_process = nullptr;
        m_signalReceiver = nullptr;
    } else if (type == QLatin1String(Protocol::QAbstractFileEngine)) {
        m_engine.reset();
    } else if (type == QLatin1String(Protocol::QSettings)) {
        m_settings.reset();
    }
    return Outcome::Close; // whatever the type: the object's connection is done
}

RemoteServerConnection::Outcome RemoteServerConnection::sendProcessSignals(QIODevice *socket,
                                                                           const QString &command)
{
    // The receiver is created and dropped together with the process, so a null one means that none
    // was created or it was destroyed.
    if (!m_signalReceiver)
        return refuse(command, QStringLiteral("the connection has no process"));
    // Held from the reply to the clearing, so that no signal recorded between them is lost.
    QMutexLocker locker(&m_signalReceiver->mutex);
    sendData(socket, m_signalReceiver->receivedSignals);
    // Sent out while the lock is still held. The list is cleared after that, so the next request
    // gets the signals recorded since.
    flush(socket);
    m_signalReceiver->receivedSignals.clear();
    return Outcome::Continue;
}

// Logs the reason and has the connection closed. The client gets no reply and sees the connection
// end.
RemoteServerConnection::Outcome RemoteServerConnection::refuse(const QString &command, const QString &reason) const
{
    qWarning().noquote() << QStringLiteral("Refused the command \"%1\": %2.").arg(command, reason);
    return Outcome::Close;
}

// Can be called repeatedly, since each pointer is cleared once its object is gone. With a child
// that ignores the request to end, it blocks for up to two timeouts of 5 s, or 10 s in all.
void RemoteServerConnection::finishObjects()
{
    m_engine.reset();
    m_settings.reset();
    if (!m_process)
        return;
    // A child that its client left behind is asked to end, then killed.
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(ChildEndTimeout)) {
            m_process->kill();
            m_process->waitForFinished(ChildEndTimeout);
        }
    }
    // Reset before the process object goes, so that killChild() does not signal a number that no
    // longer belongs to this child.
    m_childPid = 0;
    delete m_process;
    m_process = nullptr;
    m_signalReceiver = nullptr;
}

// Waits for the start or the end of the process in short slices, so that a client that has gone or
// an interruption is noticed during a long wait. A negative msecs sets no time limit.
bool RemoteServerConnection::waitForProcess(QIODevice *socket, bool started, int msecs)
{
    auto *localSocket = qobject_cast<QLocalSocket *>(socket);
    // As the toolkit's waits answer: a process that was not running at the start never finishes.
    const bool wasRunning = m_process->state() != QProcess::NotRunning;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // The last slice is cut to the time left: 600 ms are waited as 250, 250 and 100. Once the
        // time is up the slice is 0 and not negative, which the toolkit would take as no limit.
        const int slice = msecs < 0 ? IdleSlice : int(qBound<qint64>(0, msecs - timer.elapsed(), IdleSlice));
        if (started ? m_process->waitForStarted(slice) : m_process->waitForFinished(slice))
            return true;
        // A slice that ends as the process changes state reports false; the state tells.
        const QProcess::ProcessState state = m_process->state();
        if (started && state == QProcess::Running)
            return true;
        if (!started && state == QProcess::NotRunning)
            return wasRunning && m_process->error() != QProcess::FailedToStart;
        // Waiting for a start ends at once when the process is neither starting nor running, as
        // that start has failed.
        if ((started && state != QProcess::Starting) || (msecs >= 0 && timer.elapsed() >= msecs)
            || isInterruptionRequested()) {
            return false;
        }
        // A client that has gone waits for nothing.
        if (localSocket) {
            // Does not wait, but lets the socket notice that the peer has closed; this thread's
            // event loop does not run meanwhile.
            localSocket->waitForReadyRead(0);
            if (localSocket->state() != QLocalSocket::ConnectedState)
                return false;
        }
    }
}

} // namespace Ovrin
