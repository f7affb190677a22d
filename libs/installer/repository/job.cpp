// SPDX-License-Identifier: LGPL-2.1-or-later
#include "job.h"

#include <QEventLoop>
#include <QTimer>
#include <QtDebug>

// Drives a job from a queued start to its finished signal. start() posts delayedStart(), which
// runs the subclass's doStart() and then emits started. The end comes through emitFinished(),
// emitFinishedWithError() or cancel(), and onFinished() then stops the timer and schedules
// deletion if autoDelete is set. Waits spin a nested event loop and arm the shared timer, whose
// timeout leads to cancel().
class Job::Private
{
public:
    explicit Private(Job *job)
        : owner(job)
    {
    }

    void waitForSignal(const char *signature);

    Job *const owner;
    int error = Job::ErrorNone;
    QString errorString;
    Job::Capabilities capabilities;
    bool autoDelete = true;
    quint64 totalAmount = 100;
    quint64 processedAmount = 0;
    int timeout = -1;
    QTimer timeoutTimer;
};

// The signal must still be to come when the loop starts. Because start() only queues the work, a
// wait called right after it on the same thread cannot miss the signal.
void Job::Private::waitForSignal(const char *signature)
{
    QEventLoop loop;
    // Builds at run time what the SIGNAL() macro would produce, since the signature is a variable:
    // "started(Job*)" becomes "2started(Job*)".
    const QByteArray signal = QByteArray::number(QSIGNAL_CODE) + signature;
    QObject::connect(owner, signal.constData(), &loop, SLOT(quit()));

    if (timeout < 0)
        timeoutTimer.stop();
    else
        timeoutTimer.start(timeout);

    loop.exec(QEventLoop::AllEvents);
}

Job::Job(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>(this))
{
    static const int registered = qRegisterMetaType<Job *>("Job*");
    Q_UNUSED(registered)

    // First connection to finished, so the bookkeeping runs before any other receiver.
    connect(this, &Job::finished, this, &Job::onFinished);
    // A timeout takes the same route as a user's cancel, so it too needs the Cancelable
    // capability.
    connect(&d->timeoutTimer, &QTimer::timeout, this, &Job::cancel);
}

Job::~Job() = default;

int Job::error() const
{
    return d->error;
}

QString Job::errorString() const
{
    return d->errorString;
}

Job::Capabilities Job::capabilities() const
{
    return d->capabilities;
}

bool Job::hasCapability(Capability capability) const
{
    return d->capabilities.testFlag(capability);
}

bool Job::autoDelete() const
{
    return d->autoDelete;
}

void Job::setAutoDelete(bool autoDelete)
{
    d->autoDelete = autoDelete;
}

int Job::timeout() const
{
    return d->timeout;
}

void Job::setTimeout(int milliseconds)
{
    d->timeout = milliseconds;
}

quint64 Job::totalAmount() const
{
    return d->totalAmount;
}

quint64 Job::processedAmount() const
{
    return d->processedAmount;
}

void Job::waitForStarted()
{
    d->waitForSignal("started(Job*)");
}

void Job::waitForFinished()
{
    d->waitForSignal("finished(Job*)");
}

void Job::start()
{
    QMetaObject::invokeMethod(this, "delayedStart", Qt::QueuedConnection);
}

void Job::cancel()
{
    if (!hasCapability(Cancelable)) {
        qDebug() << "The current job cannot be canceled, missing \"Cancelable\" capability.";
        return;
    }

    doCancel();
    // An error that doCancel() has already set is kept; only a job without one is marked as
    // canceled.
    if (d->error == ErrorNone) {
        d->error = ErrorCanceled;
        d->errorString = tr("Canceled");
    }
    Q_EMIT finished(this);
}

void Job::setCapabilities(Capabilities capabilities)
{
    d->capabilities = capabilities;
}

void Job::setError(int code)
{
    d->error = code;
}

void Job::setErrorString(const QString &text)
{
    d->errorString = text;
}

void Job::setTotalAmount(quint64 total)
{
    d->totalAmount = total;
    Q_EMIT totalProgress(total);
}

void Job::setProcessedAmount(quint64 processed)
{
    // An unchanged amount emits no progress, whereas setTotalAmount() emits on every call.
    if (d->processedAmount == processed)
        return;
    d->processedAmount = processed;
    Q_EMIT progress(this, processed, d->totalAmount);
}

void Job::emitFinished()
{
    Q_EMIT finished(this);
}

void Job::emitFinishedWithError(int code, const QString &text)
{
    // The outcome is stored before the signal, because directly connected receivers run inside the
    // emit and may read it.
    d->error = code;
    d->errorString = text;
    Q_EMIT finished(this);
}

void Job::onFinished()
{
    d->timeoutTimer.stop();
    if (d->autoDelete)
        deleteLater();
}

void Job::delayedStart()
{
    // A subclass that finishes directly inside doStart() emits finished before started;
    // deleteLater() keeps the object alive for this second emit.
    doStart();
    Q_EMIT started(this);
}
