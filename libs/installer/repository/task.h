// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef RIVOUPDATER_TASK_H
#define RIVOUPDATER_TASK_H

#include <QObject>
#include <QString>

#include <memory>

namespace RivoUpdater {

// Base of long-running work that can be started, stopped, paused and resumed. Keeps the state
// flags, refuses requests that make no sense in the current state and reports progress and
// errors through signals; subclasses do the work in the four hooks. With autoDelete set (the
// default) the task deletes itself after its first error, stopped or finished signal.
class Task : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Task)

public:
    enum Capability { CanPause = 1, CanStop = 2 };
    enum Error { ErrorCannotPause = 2, ErrorCannotResume = 3, ErrorCannotStop = 4, ErrorFailed = 5 };

    Task(const QString &name, int capabilities, QObject *parent = nullptr);
    ~Task() override;

    QString name() const;
    int capabilities() const;

    int error() const;
    QString errorString() const;

    bool isRunning() const;
    bool isFinished() const;
    bool isPaused() const;
    bool isStopped() const;

    int progressPercent() const;
    QString progressText() const;

    bool autoDelete() const;
    void setAutoDelete(bool autoDelete);

public Q_SLOTS:
    void run();
    void stop();
    void pause();
    void resume();

Q_SIGNALS:
    void error(int code, const QString &errorText);
    void progressValue(int percent);
    void progressText(const QString &progressText);
    void started();
    void paused();
    void resumed();
    void stopped();
    void finished();

protected:
    virtual void doRun() = 0;
    virtual bool doStop() = 0;
    virtual bool doPause() = 0;
    virtual bool doResume() = 0;

    void reportProgress(int percent, const QString &text);
    void reportError(int code, const QString &text);
    void reportError(const QString &text);
    void reportDone();

    // Holds back a self-deletion that falls inside run(), whose hooks may spin the event loop,
    // until run() has returned.
    bool event(QEvent *event) override;

private:
    class Private;
    const std::unique_ptr<Private> d;
};

} // namespace RivoUpdater

#endif // RIVOUPDATER_TASK_H
