// SPDX-License-Identifier: LGPL-2.1-or-later
#include "qprocesswrapper.h"

#include "errors.h"
#include "protocol.h"
#include "utils.h"

#include <QDebug>
#include <QDir>
#include <QReadLocker>
#include <QReadWriteLock>
#include <QTimer>
#include <QWriteLocker>

#include <mutex>
#include <type_traits>

namespace Ovrin {

// Runs a program either through a local QProcess or through a process object on the server, behind
// one set of methods. Nearly every public call first asks isRemote, then goes through remote,
// which takes the lock, or straight to the local process. Signals take two ways back: those of the
// local process are connected to the wrapper's own, those of the server's process are fetched by a
// timer and emitted from the recorded list. The timer therefore needs a running event loop in the
// wrapper's thread.
class QProcessWrapper::Private
{
public:
    QTimer pollTimer;
    // Serves the calls while the wrapper is not connected to the server.
    QProcess process;
    // Held for writing by every remote call from its request to its reply; the poll only tries
    // it, so that its request never falls between another call's request and reply.
    QReadWriteLock lock;
};

namespace {

// In milliseconds. A signal of the server's process can reach the slots about this much later than
// it happened, and later still when a call holds the lock at the tick.
constexpr int PollInterval = 250;

QString command(const char *name)
{
    return QLatin1String(name);
}

} // namespace

QProcessWrapper::QProcessWrapper(QObject *parent)
    : RemoteObject(QStringLiteral("QProcess"), parent), d(new Private)
{
    // Queued connections can carry these enums only once they are registered by name. The flag
    // makes that happen once per program, even when several threads construct their first wrapper
    // together.
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<QProcess::ExitStatus>("QProcess::ExitStatus");
        qRegisterMetaType<QProcess::ProcessError>("QProcess::ProcessError");
        qRegisterMetaType<QProcess::ProcessState>("QProcess::ProcessState");
    });

    QProcess *process = &d->process;
    // Signal to signal, so the local process reports through the wrapper without any slot in
    // between. These connections do not depend on the server: a program started locally keeps
    // reporting through them even if later calls go remote.
    connect(process, &QIODevice::bytesWritten, this, &QProcessWrapper::bytesWritten);
    connect(process, &QIODevice::aboutToClose, this, &QProcessWrapper::aboutToClose);
    connect(process, &QIODevice::readChannelFinished, this, &QProcessWrapper::readChannelFinished);
    connect(process, &QProcess::errorOccurred, this, &QProcessWrapper::error);
    connect(process, &QProcess::readyReadStandardOutput, this, &QProcessWrapper::readyReadStandardOutput);
    connect(process, &QProcess::readyReadStandardError, this, &QProcessWrapper::readyReadStandardError);
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &QProcessWrapper::finished);
    connect(process, &QIODevice::readyRead, this, &QProcessWrapper::readyRead);
    connect(process, &QProcess::started, this, &QProcessWrapper::started);
    connect(process, &QProcess::stateChanged, this, &QProcessWrapper::stateChanged);

    d->pollTimer.setInterval(PollInterval);
    connect(&d->pollTimer, &QTimer::timeout, this, &QProcessWrapper::processSignals);
    // Runs from the start, also while calls are served locally; a tick without a connection ends
    // at the first check in processSignals.
    d->pollTimer.start();
}

QProcessWrapper::~QProcessWrapper()
{
    // No poll may begin during destruction: the private data goes before the base class does.
    d->pollTimer.stop();
}

void QProcessWrapper::processSignals()
{
    if (!isConnectedToServer())
        return;
    QVariantList recorded;
    {
        // Trying instead of waiting also matters within one thread: the lock is not recursive, so
        // a blocking attempt by the thread that already holds it for writing would never return.
        if (!d->lock.tryLockForRead())
            return; // a call is under way; the next cycle fetches what came meanwhile
        // Caught here so that the error neither leaves a slot called by the event loop nor skips
        // the unlock below. The list then stays empty, nothing is emitted, and the next tick tries
        // again.
        try {
            recorded = callRemoteMethod<QVariantList>(command(Protocol::GetQProcessSignals));
        } catch (const Error &error) {
            qDebug().noquote() << "Cannot fetch the signals of the server's process:" << error.message();
        }
        d->lock.unlock();
    }
    // Emitted without the lock: a slot may well call the wrapper again.
    emitRecordedSignals(recorded);
}

// Walks the flat list with one index; each branch takes as many values as its signal has
// arguments. For "QProcess::started", "QProcess::finished", 0, 0 the index goes to 1, emits
// started, then runs to 4 and emits finished with code 0 and a normal exit. A new signal needs a
// branch that takes all its arguments, or the leftovers would be read as names.
void QProcessWrapper::emitRecordedSignals(const QVariantList &recorded)
{
    // Past the end this yields an invalid QVariant, which converts to 0, so a list cut short gives
    // zero arguments instead of an access out of range.
    const auto take = [&recorded](int *index) {
        return *index < recorded.size() ? recorded.at((*index)++) : QVariant();
    };
    for (int index = 0; index < recorded.size();) {
        const QString name = take(&index).toString();
        if (name == QLatin1String(Protocol::QProcessSignalBytesWritten)) {
            Q_EMIT bytesWritten(take(&index).toLongLong());
        } else if (name == QLatin1String(Protocol::QProcessSignalAboutToClose)) {
            Q_EMIT aboutToClose();
        } else if (name == QLatin1String(Protocol::QProcessSignalReadChannelFinished)) {
            Q_EMIT readChannelFinished();
        } else if (name == QLatin1String(Protocol::QProcessSignalError)) {
            Q_EMIT error(QProcess::ProcessError(take(&index).toInt()));
        } else if (name == QLatin1String(Protocol::QProcessSignalReadyReadStandardOutput)) {
            Q_EMIT readyReadStandardOutput();
        } else if (name == QLatin1String(Protocol::QProcessSignalReadyReadStandardError)) {
            Q_EMIT readyReadStandardError();
        } else if (name == QLatin1String(Protocol::QProcessSignalStarted)) {
            Q_EMIT started();
        } else if (name == QLatin1String(Protocol::QProcessSignalReadyRead)) {
            Q_EMIT readyRead();
        } else if (name == QLatin1String(Protocol::QProcessSignalStateChanged)) {
            Q_EMIT stateChanged(QProcess::ProcessState(take(&index).toInt()));
        } else if (name == QLatin1String(Protocol::QProcessSignalFinished)) {
            // Taken in a statement of its own because C++ does not fix the order in which call
            // arguments are evaluated, and both takes move the same index.
            const int exitCode = take(&index).toInt();
            Q_EMIT finished(exitCode, QProcess::ExitStatus(take(&index).toInt()));
        }
    }
}

// The result type picks the path: void sends the command through writeData, any other type returns
// what callRemoteMethod delivers. The const_cast lets the const getters use these non-const calls.
// Must not be entered while the same thread holds the lock.
template<typename T, typename... Args> T QProcessWrapper::remote(const char *name, const Args &...args) const
{
    auto *self = const_cast<QProcessWrapper *>(this);
    QWriteLocker locker(&d->lock);
    if constexpr (std::is_void_v<T>)
        self->writeData(command(name), args...);
    else
        return self->callRemoteMethod<T>(command(name), args...);
}

// Asked anew for each call, so the choice between server and local process is not fixed at
// construction. Nothing here carries settings or a running program from one to the other, so calls
// that belong together need the same answer.
bool QProcessWrapper::isRemote() const
{
    return const_cast<QProcessWrapper *>(this)->connectToServer();
}

// Needs no lasting object: a temporary wrapper provides the connection and is gone on return. The
// fallback is qualified with the namespace because the plain name would find this member function
// again.
bool QProcessWrapper::startDetached(const QString &program, const QStringList &arguments,
                                    const QString &workingDirectory, qint64 *pid)
{
    QProcessWrapper wrapper;
    if (!wrapper.connectToServer())
        return Ovrin::startDetached(program, arguments, workingDirectory, pid);
    const auto result = wrapper.callRemoteMethod<QPair<bool, qint64>>(
        command(Protocol::QProcessStartDetached), program, arguments,
        absoluteRemotePath(workingDirectory));
    // Written whether or not the start succeeded, so the returned flag has to be checked before
    // the id is used.
    if (pid)
        *pid = result.second;
    wrapper.processSignals();
    return result.first;
}

bool QProcessWrapper::startDetached(const QString &program, const QStringList &arguments)
{
    return startDetached(program, arguments, QDir::currentPath());
}

bool QProcessWrapper::startDetached(const QString &program)
{
    return startDetached(program, QStringList());
}

// Does not report whether the program started; on both paths that comes from waitForStarted or
// from the started and error signals.
void QProcessWrapper::start(const QString &program, const QStringList &arguments, QIODevice::OpenMode mode)
{
    if (isRemote())
        remote<void>(Protocol::QProcessStart3Arg, program, arguments, mode);
    else
        d->process.start(program, arguments, mode);
}

QProcess::ProcessState QProcessWrapper::state() const
{
    // Enums cross the connection as plain integers, so both sides have to agree on the numbers
    // QProcess gives them.
    return isRemote() ? QProcess::ProcessState(remote<int>(Protocol::QProcessState)) : d->process.state();
}

void QProcessWrapper::terminate()
{
    if (isRemote())
        remote<void>(Protocol::QProcessTerminate);
    else
        d->process.terminate();
}

void QProcessWrapper::kill()
{
    if (isRemote())
        remote<void>(Protocol::QProcessKill);
    else
        d->process.kill();
}

bool QProcessWrapper::waitForStarted(int msecs)
{
    return isRemote() ? remote<bool>(Protocol::QProcessWaitForStarted, msecs) : d->process.waitForStarted(msecs);
}

// The remote wait holds the lock until the reply, which keeps the poll out. Signals that occur on
// the server meanwhile, finished among them, are therefore emitted by a later poll, after this has
// returned.
bool QProcessWrapper::waitForFinished(int msecs)
{
    return isRemote() ? remote<bool>(Protocol::QProcessWaitForFinished, msecs)
                      : d->process.waitForFinished(msecs);
}

qint64 QProcessWrapper::write(const QByteArray &data)
{
    return isRemote() ? remote<qint64>(Protocol::QProcessWrite, data) : d->process.write(data);
}

void QProcessWrapper::closeWriteChannel()
{
    if (isRemote())
        remote<void>(Protocol::QProcessCloseWriteChannel);
    else
        d->process.closeWriteChannel();
}

int QProcessWrapper::exitCode() const
{
    return isRemote() ? remote<int>(Protocol::QProcessExitCode) : d->process.exitCode();
}

QProcess::ExitStatus QProcessWrapper::exitStatus() const
{
    return isRemote() ? QProcess::ExitStatus(remote<int>(Protocol::QProcessExitStatus)) : d->process.exitStatus();
}

QByteArray QProcessWrapper::readAll()
{
    return isRemote() ? remote<QByteArray>(Protocol::QProcessReadAll) : d->process.readAll();
}

QByteArray QProcessWrapper::readAllStandardOutput()
{
    return isRemote() ? remote<QByteArray>(Protocol::QProcessReadAllStandardOutput)
                      : d->process.readAllStandardOutput();
}

QByteArray QProcessWrapper::readAllStandardError()
{
    return isRemote() ? remote<QByteArray>(Protocol::QProcessReadAllStandardError)
                      : d->process.readAllStandardError();
}

QProcessWrapper::ProcessChannel QProcessWrapper::readChannel() const
{
    // Both arms are brought to int to give the conditional one type. The cast back works because
    // the wrapper's enumerators are defined by those of QProcess.
    return ProcessChannel(isRemote() ? remote<int>(Protocol::QProcessReadChannel) : int(d->process.readChannel()));
}

void QProcessWrapper::setReadChannel(ProcessChannel channel)
{
    if (isRemote())
        remote<void>(Protocol::QProcessSetReadChannel, int(channel));
    else
        d->process.setReadChannel(QProcess::ProcessChannel(channel));
}

QProcessWrapper::ProcessChannelMode QProcessWrapper::processChannelMode() const
{
    return ProcessChannelMode(isRemote() ? remote<int>(Protocol::QProcessProcessChannelMode)
                                         : int(d->process.processChannelMode()));
}

// QProcess applies the mode at the next start, so set it before starting the program.
void QProcessWrapper::setProcessChannelMode(ProcessChannelMode mode)
{
    if (isRemote())
        remote<void>(Protocol::QProcessSetProcessChannelMode, int(mode));
    else
        d->process.setProcessChannelMode(QProcess::ProcessChannelMode(mode));
}

QString QProcessWrapper::workingDirectory() const
{
    return isRemote() ? remote<QString>(Protocol::QProcessWorkingDirectory) : d->process.workingDirectory();
}

// The two paths differ on purpose: a relative folder is meant relative to this process, which the
// local QProcess resolves by itself.
void QProcessWrapper::setWorkingDirectory(const QString &dir)
{
    // The server does not run in this process's folder.
    if (isRemote())
        remote<void>(Protocol::QProcessSetWorkingDirectory, absoluteRemotePath(dir));
    else
        d->process.setWorkingDirectory(dir);
}

QString QProcessWrapper::errorString() const
{
    return isRemote() ? remote<QString>(Protocol::QProcessErrorString) : d->process.errorString();
}

QStringList QProcessWrapper::environment() const
{
    return isRemote() ? remote<QStringList>(Protocol::QProcessEnvironment) : d->process.environment();
}

void QProcessWrapper::setEnvironment(const QStringList &environment)
{
    if (isRemote())
        remote<void>(Protocol::QProcessSetEnvironment, environment);
    else
        d->process.setEnvironment(environment);
}

// Blocks the caller for up to 10 s. A program still in the Starting state is not asked to
// terminate but gets the same wait. With nothing running, the wait fails at once and kill is
// called without effect.
void QProcessWrapper::cancel()
{
    if (state() == QProcess::Running)
        terminate();
    // The kill is not waited for, so the program may still be ending when this returns.
    if (!waitForFinished(10000))
        kill();
}

} // namespace Ovrin
