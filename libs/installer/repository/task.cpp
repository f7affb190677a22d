// SPDX-License-Identifier: LGPL-2.1-or-later
#include "task.h"

#include <QEvent>
#include <QtDebug>

namespace RivoUpdater {

// Guards the start, stop, pause and resume requests with state flags, calls the matching hook and
// emits the signal for the new state. The running work answers through reportProgress(),
// reportError() and reportDone(), which store their values before they emit, so slots can query
// the task. Stopping, errors and completion schedule a self-deletion while autoDelete is set, and
// event() postpones it for as long as doRun() is on the stack. Code that holds a pointer to such a
// task must let go of it after one of those signals.
class Task::Private
{
public:
    Private(const QString &name, int capabilities)
        : name(name)
        , capabilities(capabilities)
    {
    }

    QString name;
    int capabilities;
    int errorCode = 0;
    QString errorText;
    bool running = false;
    bool finished = false;
    bool paused = false;
    bool stopped = false;
    int progressPercent = 0;
    QString progressText;
    bool autoDelete = true;
    // Tells event() that doRun() is still using the object.
    bool inRun = false;
    // Remembers a delete that event() swallowed, so that run() can issue it again.
    bool deleteAfterRun = false;
};

Task::Task(const QString &name, int capabilities, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>(name, capabilities))
{
}

// Defined here, where Private is complete, because unique_ptr needs the full type to delete it.
Task::~Task() = default;

QString Task::name() const
{
    return d->name;
}

int Task::capabilities() const
{
    return d->capabilities;
}

int Task::error() const
{
    return d->errorCode;
}

QString Task::errorString() const
{
    return d->errorText;
}

bool Task::isRunning() const
{
    return d->running;
}

bool Task::isFinished() const
{
    return d->finished;
}

bool Task::isPaused() const
{
    return d->paused;
}

bool Task::isStopped() const
{
    return d->stopped;
}

int Task::progressPercent() const
{
    return d->progressPercent;
}

QString Task::progressText() const
{
    return d->progressText;
}

bool Task::autoDelete() const
{
    return d->autoDelete;
}

void Task::setAutoDelete(bool autoDelete)
{
    d->autoDelete = autoDelete;
}

void Task::run()
{
    if (d->running) {
        qDebug() << "Trying to start an already started task";
        return;
    }
    // A request in the wrong state is dropped with a debug message; it raises no error and so does
    // not trigger the self-deletion.
    if (d->finished || d->stopped) {
        qDebug() << "Trying to start a finished or canceled task";
        return;
    }

    d->running = true;
    d->finished = false;
    d->stopped = false;
    Q_EMIT started();
    reportProgress(0, tr("%1 started").arg(d->name));

    // From here on a deferred delete delivered by a nested event loop is recorded instead of
    // carried out.
    d->inRun = true;
    doRun();
    d->inRun = false;
    // inRun is false by now, so event() lets this second delete through.
    if (d->deleteAfterRun)
        deleteLater();
}

void Task::stop()
{
    // Unlike a request in the wrong state, a missing capability is reported as an error, which
    // with autoDelete set also schedules the deletion.
    if (!(d->capabilities & CanStop)) {
        reportError(ErrorCannotStop, tr("%1 cannot be stopped").arg(d->name));
        return;
    }
    if (d->finished || d->stopped) {
        qDebug() << "Trying to stop a finished or canceled task";
        return;
    }
    if (!d->running) {
        qDebug() << "Trying to stop an unstarted task";
        return;
    }

    if (!doStop()) {
        d->stopped = false;
        reportError(ErrorCannotStop, tr("Cannot stop task %1").arg(d->name));
        return;
    }
    // The flags change before the signal goes out, so a slot that asks isStopped() gets the new
    // answer.
    d->stopped = true;
    d->running = false;
    d->finished = false;
    Q_EMIT stopped();
    if (d->autoDelete)
        deleteLater();
}

void Task::pause()
{
    if (!(d->capabilities & CanPause)) {
        reportError(ErrorCannotPause, tr("%1 cannot be paused").arg(d->name));
        return;
    }
    if (d->finished || d->stopped) {
        qDebug() << "Trying to pause a finished or canceled task";
        return;
    }
    if (!d->running) {
        qDebug() << "Trying to pause an unstarted task";
        return;
    }

    // A second pause asks the hook again and takes its answer as the new state.
    d->paused = doPause();
    if (!d->paused) {
        reportError(ErrorCannotPause, tr("Cannot pause task %1").arg(d->name));
        return;
    }
    d->running = true;
    d->finished = false;
    d->stopped = false;
    Q_EMIT paused();
}

void Task::resume()
{
    if (!d->paused) {
        qDebug() << "Trying to resume an unpaused task";
        return;
    }
    // A refusal leaves paused set, so isPaused() still answers true in the error slot.
    if (!doResume()) {
        reportError(ErrorCannotResume, tr("Cannot resume task %1").arg(d->name));
        return;
    }
    d->running = true;
    d->finished = false;
    d->paused = false;
    d->stopped = false;
    Q_EMIT resumed();
}

void Task::reportProgress(int percent, const QString &text)
{
    // An unchanged percentage drops the text as well: after 40 with one text, 40 with another
    // changes and emits nothing.
    if (d->progressPercent == percent)
        return;
    d->progressPercent = percent;
    d->progressText = text;
    Q_EMIT progressValue(percent);
    Q_EMIT progressText(text);
}

void Task::reportError(int code, const QString &text)
{
    d->errorCode = code;
    d->errorText = text;
    Q_EMIT error(code, text);
    // deleteLater() merely posts an event, so the hook that reported the error may go on using the
    // object until it returns.
    if (d->autoDelete)
        deleteLater();
}

void Task::reportError(const QString &text)
{
    reportError(ErrorFailed, text);
}

void Task::reportDone()
{
    // A hook that has reported 100 itself keeps its own closing text.
    if (d->progressPercent != 100) {
        d->progressPercent = 100;
        d->progressText = tr("%1 done").arg(d->name);
        Q_EMIT progressValue(100);
        Q_EMIT progressText(d->progressText);
    }
    d->running = false;
    d->finished = true;
    d->paused = false;
    d->stopped = false;
    // Success clears an error reported earlier in the run, so error() answers 0 in the finished
    // slot even if part of the work failed.
    d->errorCode = 0;
    d->errorText.clear();
    Q_EMIT finished();
    if (d->autoDelete)
        deleteLater();
}

bool Task::event(QEvent *event)
{
    // Returning true without calling QObject::event() keeps the object alive, since the base class
    // would carry out the delete there.
    if (event->type() == QEvent::DeferredDelete && d->inRun) {
        d->deleteAfterRun = true;
        return true;
    }
    return QObject::event(event);
}

} // namespace RivoUpdater
