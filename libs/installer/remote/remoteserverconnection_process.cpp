// SPDX-License-Identifier: LGPL-2.1-or-later
#include "remoteserverconnection.h"

#include "qprocesssignalreceiver.h"
#include "remoteserverrequest.h"
#include "utils.h"

#include <QPair>
#include <QProcess>

namespace Ovrin {

// Carries out a process command of the client: the bytes are decoded into a ProcessRequest, which
// is then turned into a call on the connection's QProcess. That process object keeps its state
// between requests, so the working directory, environment and channel mode have to be set before
// the start that should use them. Queries, waits and writes are answered with sendData(), while
// starts, setters, terminate and kill send nothing, and the client learns their effect by asking
// afterwards.
RemoteServerConnection::Outcome RemoteServerConnection::handleQProcess(QIODevice *socket, const QString &command,
                                                                       const QByteArray &data)
{
    ProcessRequest request;
    QString reason;
    switch (readProcessRequest(command, data, &request, &reason)) {
    case RequestStatus::Unknown:
        return refuse(command, QStringLiteral("unknown QProcess command"));
    case RequestStatus::Refused:
        return refuse(command, reason);
    case RequestStatus::Read:
        break;
    }

    using R = ProcessRequest;
    // Handled ahead of the m_process check because a detached program needs no process object. Its
    // pid goes to the client and is not stored in m_childPid. The initial -1 gives the reply a
    // defined pid when startDetached() does not set one.
    if (request.command == R::StartDetached) {
        qint64 pid = -1;
        const bool started = startDetached(request.text, request.list, request.workingDirectory, &pid);
        sendData(socket, qMakePair(started, pid));
        return Outcome::Continue;
    }
    if (!m_process)
        return refuse(command, QStringLiteral("the connection has no process"));

    // Built for each remaining command but used by the two starts alone; elsewhere the number is a
    // timeout, a channel or a channel mode.
    const QIODevice::OpenMode mode(QFlag(request.number));
    switch (request.command) {
    case R::Start3:
        m_process->start(request.text, request.list, mode);
        // QProcess belongs to its own thread, so the pid is copied to an atomic that other threads
        // can read. processId() is 0 when no process is running.
        m_childPid = m_process->processId();
        break;
    case R::Start2: {
        // An empty command line starts nothing and fails as the toolkit's start does.
        QStringList arguments = QProcess::splitCommand(request.text);
        // takeFirst() must not be called on an empty list. For "/bin/ls -l /tmp" it yields the
        // program "/bin/ls" and leaves "-l" and "/tmp" as arguments.
        const QString program = arguments.isEmpty() ? QString() : arguments.takeFirst();
        m_process->start(program, arguments, mode);
        m_childPid = m_process->processId();
        break;
    }
    case R::State:
        sendData(socket, int(m_process->state()));
        break;
    case R::Terminate:
        m_process->terminate();
        break;
    case R::Kill:
        m_process->kill();
        break;
    case R::WaitForStarted:
        // The flag picks the event: true waits for the start, false for the end. The socket goes
        // along so that the wait can notice the client leaving.
        sendData(socket, waitForProcess(socket, true, request.number));
        break;
    case R::WaitForFinished:
        sendData(socket, waitForProcess(socket, false, request.number));
        break;
    case R::Write:
        sendData(socket, m_process->write(request.data));
        break;
    case R::CloseWriteChannel:
        m_process->closeWriteChannel();
        break;
    case R::ExitCode:
        sendData(socket, m_process->exitCode());
        break;
    case R::ExitStatus:
        sendData(socket, int(m_process->exitStatus()));
        break;
    case R::ReadAll:
        sendData(socket, m_process->readAll());
        break;
    case R::ReadAllStandardOutput:
        sendData(socket, m_process->readAllStandardOutput());
        break;
    case R::ReadAllStandardError:
        sendData(socket, m_process->readAllStandardError());
        break;
    case R::ReadChannel:
        sendData(socket, int(m_process->readChannel()));
        break;
    case R::SetReadChannel:
        m_process->setReadChannel(QProcess::ProcessChannel(request.number));
        break;
    case R::ProcessChannelMode:
        sendData(socket, int(m_process->processChannelMode()));
        break;
    case R::SetProcessChannelMode:
        m_process->setProcessChannelMode(QProcess::ProcessChannelMode(request.number));
        break;
    case R::WorkingDirectory:
        sendData(socket, m_process->workingDirectory());
        break;
    case R::SetWorkingDirectory:
        m_process->setWorkingDirectory(request.text);
        break;
    case R::ErrorString:
        sendData(socket, m_process->errorString());
        break;
    case R::Environment:
        sendData(socket, m_process->environment());
        break;
    case R::SetEnvironment:
        m_process->setEnvironment(request.list);
        break;
    // Already answered above; listed so that the switch, which has no default, names this command
    // too.
    case R::StartDetached:
        break;
    }
    return Outcome::Continue;
}

} // namespace Ovrin
