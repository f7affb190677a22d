// SPDX-License-Identifier: LGPL-2.1-or-later
#include "qprocesswrapper.h"

#include "utils.h"

#include <QDir>

#include <mutex>

namespace Ovrin {

class QProcessWrapper::Private
{
public:
    // Serves every call: this build sends none to the privileged server, also while the
    // client is active.
    QProcess process;
};

QProcessWrapper::QProcessWrapper(QObject *parent)
    : RemoteObject(QStringLiteral("QProcess"), parent), d(new Private)
{
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<QProcess::ExitStatus>("QProcess::ExitStatus");
        qRegisterMetaType<QProcess::ProcessError>("QProcess::ProcessError");
        qRegisterMetaType<QProcess::ProcessState>("QProcess::ProcessState");
    });

    QProcess *process = &d->process;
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
}

QProcessWrapper::~QProcessWrapper() = default;

bool QProcessWrapper::startDetached(const QString &program, const QStringList &arguments,
                                    const QString &workingDirectory, qint64 *pid)
{
    return Ovrin::startDetached(program, arguments, workingDirectory, pid);
}

bool QProcessWrapper::startDetached(const QString &program, const QStringList &arguments)
{
    return startDetached(program, arguments, QDir::currentPath());
}

bool QProcessWrapper::startDetached(const QString &program)
{
    return startDetached(program, QStringList());
}

void QProcessWrapper::start(const QString &program, const QStringList &arguments, QIODevice::OpenMode mode)
{
    d->process.start(program, arguments, mode);
}

QProcess::ProcessState QProcessWrapper::state() const
{
    return d->process.state();
}

void QProcessWrapper::terminate()
{
    d->process.terminate();
}

void QProcessWrapper::kill()
{
    d->process.kill();
}

bool QProcessWrapper::waitForStarted(int msecs)
{
    return d->process.waitForStarted(msecs);
}

bool QProcessWrapper::waitForFinished(int msecs)
{
    return d->process.waitForFinished(msecs);
}

qint64 QProcessWrapper::write(const QByteArray &data)
{
    return d->process.write(data);
}

void QProcessWrapper::closeWriteChannel()
{
    d->process.closeWriteChannel();
}

int QProcessWrapper::exitCode() const
{
    return d->process.exitCode();
}

QProcess::ExitStatus QProcessWrapper::exitStatus() const
{
    return d->process.exitStatus();
}

QByteArray QProcessWrapper::readAll()
{
    return d->process.readAll();
}

QByteArray QProcessWrapper::readAllStandardOutput()
{
    return d->process.readAllStandardOutput();
}

QByteArray QProcessWrapper::readAllStandardError()
{
    return d->process.readAllStandardError();
}

QProcessWrapper::ProcessChannel QProcessWrapper::readChannel() const
{
    return ProcessChannel(d->process.readChannel());
}

void QProcessWrapper::setReadChannel(ProcessChannel channel)
{
    d->process.setReadChannel(QProcess::ProcessChannel(channel));
}

QProcessWrapper::ProcessChannelMode QProcessWrapper::processChannelMode() const
{
    return ProcessChannelMode(d->process.processChannelMode());
}

void QProcessWrapper::setProcessChannelMode(ProcessChannelMode mode)
{
    d->process.setProcessChannelMode(QProcess::ProcessChannelMode(mode));
}

QString QProcessWrapper::workingDirectory() const
{
    return d->process.workingDirectory();
}

void QProcessWrapper::setWorkingDirectory(const QString &dir)
{
    d->process.setWorkingDirectory(dir);
}

QString QProcessWrapper::errorString() const
{
    return d->process.errorString();
}

QStringList QProcessWrapper::environment() const
{
    return d->process.environment();
}

void QProcessWrapper::setEnvironment(const QStringList &environment)
{
    d->process.setEnvironment(environment);
}

void QProcessWrapper::cancel()
{
    if (state() == QProcess::Running)
        terminate();
    if (!waitForFinished(10000))
        kill();
}

} // namespace Ovrin
