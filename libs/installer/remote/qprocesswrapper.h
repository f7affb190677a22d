// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_QPROCESSWRAPPER_H
#define OVRIN_QPROCESSWRAPPER_H

#include "remoteobject.h"

#include <QProcess>
#include <QStringList>

#include <memory>

namespace Ovrin {

// One child program, run locally or, while the privileged server is in use, inside it. The
// methods and signals are those of QProcess; programs start with an argument list, never
// through a shell. Each call goes to the server while the client is active; the signals of
// the server's process come back through a poll every 250 ms, in the order they happened.
class QProcessWrapper : public RemoteObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QProcessWrapper)

public:
    enum ProcessChannel {
        StandardOutput = QProcess::StandardOutput,
        StandardError = QProcess::StandardError
    };
    enum ProcessChannelMode {
        SeparateChannels = QProcess::SeparateChannels,
        MergedChannels = QProcess::MergedChannels,
        ForwardedChannels = QProcess::ForwardedChannels,
        ForwardedOutputChannel = QProcess::ForwardedOutputChannel,
        ForwardedErrorChannel = QProcess::ForwardedErrorChannel
    };

    explicit QProcessWrapper(QObject *parent = nullptr);
    ~QProcessWrapper() override;

    // Detached, in the working directory; pid receives the new process's id when given.
    static bool startDetached(const QString &program, const QStringList &arguments,
                              const QString &workingDirectory, qint64 *pid = nullptr);
    // Detached, in the calling process's current directory.
    static bool startDetached(const QString &program, const QStringList &arguments);
    static bool startDetached(const QString &program);

    void start(const QString &program, const QStringList &arguments,
               QIODevice::OpenMode mode = QIODevice::ReadWrite);
    QProcess::ProcessState state() const;
    void terminate();
    void kill();
    bool waitForStarted(int msecs = 30000);
    bool waitForFinished(int msecs = 30000);
    qint64 write(const QByteArray &data);
    void closeWriteChannel();
    int exitCode() const;
    QProcess::ExitStatus exitStatus() const;
    QByteArray readAll();
    QByteArray readAllStandardOutput();
    QByteArray readAllStandardError();
    ProcessChannel readChannel() const;
    void setReadChannel(ProcessChannel channel);
    ProcessChannelMode processChannelMode() const;
    void setProcessChannelMode(ProcessChannelMode mode);
    QString workingDirectory() const;
    void setWorkingDirectory(const QString &dir);
    QString errorString() const;
    QStringList environment() const;
    // NAME=value entries; an empty list leaves the child the starting process's environment.
    void setEnvironment(const QStringList &environment);

Q_SIGNALS:
    void bytesWritten(qint64);
    void aboutToClose();
    void readChannelFinished();
    void error(QProcess::ProcessError);
    void readyReadStandardOutput();
    void readyReadStandardError();
    void finished(int exitCode, QProcess::ExitStatus exitStatus);
    void readyRead();
    void started();
    void stateChanged(QProcess::ProcessState newState);

public Q_SLOTS:
    // Asks a running program to terminate and kills it when it has not ended within 10 s.
    void cancel();

private Q_SLOTS:
    void processSignals();

private:
    void emitRecordedSignals(const QVariantList &recorded);
    bool isRemote() const;
    template<typename T, typename... Args> T remote(const char *command, const Args &...args) const;

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Ovrin

#endif // OVRIN_QPROCESSWRAPPER_H
