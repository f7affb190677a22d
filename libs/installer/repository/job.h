// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef JOB_H
#define JOB_H

#include <QFlags>
#include <QObject>
#include <QString>

#include <memory>

namespace Ovrin {

// Outcome codes of the repository jobs, next to Job::ErrorNone and Job::ErrorCanceled.
enum RepositoryJobError {
    EmptyUrl = 0x24B04,
    DownloadFailed = 0x24B06,
    UpdatesXmlInvalid = 0x24B07,
    ExtractFailed = 0x24B09
};

} // namespace Ovrin

// Asynchronous job: start() queues the start on the owning thread, the subclass's work ends
// with emitFinished() or emitFinishedWithError(), and callers wait for it in a nested event
// loop. Every signal that carries a job carries the emitting job.
class Job : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Job)
    Q_PROPERTY(int timeout READ timeout WRITE setTimeout)
    Q_PROPERTY(bool autoDelete READ autoDelete WRITE setAutoDelete)

public:
    enum Error {
        ErrorNone = 0,
        ErrorCanceled = 1
    };

    enum Capability {
        Cancelable = 1
    };
    Q_DECLARE_FLAGS(Capabilities, Capability)

    explicit Job(QObject *parent = nullptr);
    ~Job() override;

    int error() const;
    QString errorString() const;

    Capabilities capabilities() const;
    bool hasCapability(Capability capability) const;

    // When set (the default) the job deletes itself later once it has emitted finished.
    bool autoDelete() const;
    void setAutoDelete(bool autoDelete);

    // Milliseconds after which a wait cancels the job; negative means no limit.
    int timeout() const;
    void setTimeout(int milliseconds);

    quint64 totalAmount() const;
    quint64 processedAmount() const;

    // Block in a nested event loop on the calling thread until started or finished is emitted.
    void waitForStarted();
    void waitForFinished();

public Q_SLOTS:
    void start();
    void cancel();

Q_SIGNALS:
    void started(Job *job);
    void finished(Job *job);
    void infoMessage(Job *job, const QString &message);
    void progress(Job *job, qulonglong processed, qulonglong total);
    void totalProgress(qulonglong total);

protected:
    virtual void doStart() = 0;
    virtual void doCancel() = 0;

    void setCapabilities(Capabilities capabilities);
    void setError(int code);
    void setErrorString(const QString &text);
    void setTotalAmount(quint64 total);
    void setProcessedAmount(quint64 processed);

    void emitFinished();
    void emitFinishedWithError(int code, const QString &text);

private Q_SLOTS:
    void onFinished();
    void delayedStart();

private:
    class Private;
    const std::unique_ptr<Private> d;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(Job::Capabilities)
Q_DECLARE_METATYPE(Job *)

#endif // JOB_H
