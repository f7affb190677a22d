// SPDX-License-Identifier: LGPL-2.1-or-later
#include "qprocesssignalreceiver.h"

#include "protocol.h"

#include <QMutexLocker>

namespace Ovrin {

// Turns what a process emits into a flat list of values that can be sent to the client as data.
// The constructor connects ten signals to a slot apiece, and each slot hands its protocol name and
// arguments to record, which appends them under the mutex. The list holds no counts or separators,
// so its reader has to know from the name how many values follow.
QProcessSignalReceiver::QProcessSignalReceiver(QProcess *process) : QObject(process)
{
    connect(process, &QIODevice::bytesWritten, this, &QProcessSignalReceiver::onBytesWritten);
    connect(process, &QIODevice::aboutToClose, this, &QProcessSignalReceiver::onAboutToClose);
    connect(process, &QIODevice::readChannelFinished, this, &QProcessSignalReceiver::onReadChannelFinished);
    connect(process, &QProcess::errorOccurred, this, &QProcessSignalReceiver::onError);
    connect(process, &QProcess::readyReadStandardOutput, this,
            &QProcessSignalReceiver::onReadyReadStandardOutput);
    connect(process, &QProcess::readyReadStandardError, this, &QProcessSignalReceiver::onReadyReadStandardError);
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &QProcessSignalReceiver::onFinished);
    connect(process, &QIODevice::readyRead, this, &QProcessSignalReceiver::onReadyRead);
    connect(process, &QProcess::started, this, &QProcessSignalReceiver::onStarted);
    connect(process, &QProcess::stateChanged, this, &QProcessSignalReceiver::onStateChanged);
}

QProcessSignalReceiver::~QProcessSignalReceiver() = default;

// Name and arguments go in under one lock, so a reader holding the mutex finds no name without its
// arguments. The second append adds the elements one by one rather than a nested list: a normal
// exit with code 3 becomes "QProcess::finished", 3, 0.
void QProcessSignalReceiver::record(const char *name, const QVariantList &arguments)
{
    QMutexLocker locker(&mutex);
    receivedSignals.append(QString::fromLatin1(name));
    receivedSignals.append(arguments);
}

void QProcessSignalReceiver::onBytesWritten(qlonglong count)
{
    record(Protocol::QProcessSignalBytesWritten, {count});
}

void QProcessSignalReceiver::onAboutToClose()
{
    record(Protocol::QProcessSignalAboutToClose);
}

void QProcessSignalReceiver::onReadChannelFinished()
{
    record(Protocol::QProcessSignalReadChannelFinished);
}

void QProcessSignalReceiver::onError(QProcess::ProcessError error)
{
    record(Protocol::QProcessSignalError, {int(error)});
}

void QProcessSignalReceiver::onReadyReadStandardOutput()
{
    record(Protocol::QProcessSignalReadyReadStandardOutput);
}

void QProcessSignalReceiver::onReadyReadStandardError()
{
    record(Protocol::QProcessSignalReadyReadStandardError);
}

void QProcessSignalReceiver::onFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    // The order matters: the client takes the exit code first, then the status.
    record(Protocol::QProcessSignalFinished, {exitCode, int(exitStatus)});
}

void QProcessSignalReceiver::onReadyRead()
{
    record(Protocol::QProcessSignalReadyRead);
}

void QProcessSignalReceiver::onStarted()
{
    record(Protocol::QProcessSignalStarted);
}

void QProcessSignalReceiver::onStateChanged(QProcess::ProcessState newState)
{
    record(Protocol::QProcessSignalStateChanged, {int(newState)});
}

} // namespace Ovrin
