// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_QPROCESSSIGNALRECEIVER_H
#define OVRIN_QPROCESSSIGNALRECEIVER_H

#include <QMutex>
#include <QObject>
#include <QProcess>
#include <QVariantList>

namespace Ovrin {

// Records every signal of a server-side process as its name ("QProcess::finished") followed by
// its arguments, in the order emitted, until the client fetches them. A child of the process.
class QProcessSignalReceiver : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QProcessSignalReceiver)

public:
    explicit QProcessSignalReceiver(QProcess *process);
    ~QProcessSignalReceiver() override;

    // Guards the recorded list; every recording takes it.
    QMutex mutex;
    QVariantList receivedSignals;

private Q_SLOTS:
    void onBytesWritten(qlonglong count);
    void onAboutToClose();
    void onReadChannelFinished();
    void onError(QProcess::ProcessError error);
    void onReadyReadStandardOutput();
    void onReadyReadStandardError();
    void onFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void onReadyRead();
    void onStarted();
    void onStateChanged(QProcess::ProcessState newState);

private:
    void record(const char *name, const QVariantList &arguments = QVariantList());
};

} // namespace Ovrin

#endif // OVRIN_QPROCESSSIGNALRECEIVER_H
