// SPDX-License-Identifier: LGPL-2.1-or-later
#include "task.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

using RivoUpdater::Task;

namespace {

// Exercises Task's state machine from the outside: a test drives the public requests, and the
// protected report calls stand in for the work a real task would do. TestTask supplies hooks whose
// results a test sets beforehand, while Recorder turns the emitted signals into one ordered list
// of strings. A run therefore goes from run() through doRun() back to the test, which then reports
// progress, an error or the end itself. Where a test needs only part of the history, it attaches
// the Recorder after the set-up calls, so the moment of its construction decides what the list
// holds.
class TestTask : public Task
{
public:
    explicit TestTask(int capabilities = Task::CanPause | Task::CanStop)
        : Task(QStringLiteral("Worker"), capabilities)
    {
        // Tests here put tasks on the stack, where a deletion through the event loop would destroy
        // an object it does not own. The two auto-delete tests allocate with new and switch this
        // back on.
        setAutoDelete(false);
    }

    int runs = 0;
    int pauses = 0;
    bool stopResult = true;
    bool pauseResult = true;
    bool resumeResult = true;
    // Lets a test act from inside run(). When empty, doRun() returns at once without reporting an
    // end, so the task stays running until the test calls reportDone().
    std::function<void(TestTask *)> onRun;

    using Task::reportDone;
    using Task::reportError;
    using Task::reportProgress;

protected:
    void doRun() override
    {
        ++runs;
        if (onRun)
            onRun(this);
    }
    bool doStop() override { return stopResult; }
    bool doPause() override
    {
        // Counted before the result is returned, so a pause that fails still shows that the hook
        // was reached.
        ++pauses;
        return pauseResult;
    }
    bool doResume() override { return resumeResult; }
};

// Every signal of a task, in the order it came, as text.
class Recorder : public QObject
{
public:
    explicit Recorder(Task *task)
    {
        // error and progressText name both a getter and a signal, so qOverload has to pick the
        // signature with arguments. Passing this as context ends the connections together with the
        // recorder.
        connect(task, qOverload<int, const QString &>(&Task::error), this,
                [this](int code, const QString &text) { events << QStringLiteral("error %1 %2").arg(code).arg(text); });
        connect(task, &Task::progressValue, this,
                [this](int percent) { events << QStringLiteral("value %1").arg(percent); });
        connect(task, qOverload<const QString &>(&Task::progressText), this,
                [this](const QString &text) { events << QStringLiteral("text ") + text; });
        connect(task, &Task::started, this, [this] { events << QStringLiteral("started"); });
        connect(task, &Task::paused, this, [this] { events << QStringLiteral("paused"); });
        connect(task, &Task::resumed, this, [this] { events << QStringLiteral("resumed"); });
        connect(task, &Task::stopped, this, [this] { events << QStringLiteral("stopped"); });
        connect(task, &Task::finished, this, [this] { events << QStringLiteral("finished"); });
    }

    QStringList events;
};

} // namespace

// Qt Test calls the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name. Tasks are created inside the tests, so no state passes from one test to
// the next.
class tst_Task : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runReportsProgressAndFinishes();
    void progressWithSamePercentIsDropped();
    void refusedRequests_data();
    void refusedRequests();
    void missingCapabilities_data();
    void missingCapabilities();
    void hookFailures();
    void pauseResumeAndStop();
    void errorKeepsRunningUntilDone();
    void autoDelete();
    void autoDeleteWaitsForRun();
};

void tst_Task::runReportsProgressAndFinishes()
{
    TestTask task;
    Recorder recorder(&task);
    task.run();
    QVERIFY(task.isRunning());
    // No progress shows up here: run() reports 0 %, which a new task already has, and an unchanged
    // percentage is dropped.
    QCOMPARE(recorder.events, QStringList {QStringLiteral("started")});
    QCOMPARE(task.runs, 1);

    task.reportProgress(50, QStringLiteral("half"));
    task.reportDone();
    // The order matters to listeners: the value comes before its text, and the final 100 % is out
    // before finished. The extra parentheses keep the commas in the braces from splitting the
    // macro's arguments.
    QCOMPARE(recorder.events, (QStringList {QStringLiteral("started"), QStringLiteral("value 50"),
                                            QStringLiteral("text half"), QStringLiteral("value 100"),
                                            QStringLiteral("text Worker done"), QStringLiteral("finished")}));
    QVERIFY(task.isFinished());
    QVERIFY(!task.isRunning());
    QCOMPARE(task.progressPercent(), 100);
    QCOMPARE(task.progressText(), QStringLiteral("Worker done"));
}

void tst_Task::progressWithSamePercentIsDropped()
{
    TestTask task;
    Recorder recorder(&task);
    task.reportProgress(30, QStringLiteral("first"));
    task.reportProgress(30, QStringLiteral("second"));
    QCOMPARE(task.progressText(), QStringLiteral("first"));
    // The two events are "value 30" and "text first". The second report vanishes as a whole, its
    // new text included, because the percentage alone decides.
    QCOMPARE(recorder.events.count(), 2);

    // A task at 100 % already does not report the done text.
    task.reportProgress(100, QStringLiteral("all"));
    task.reportDone();
    QCOMPARE(task.progressText(), QStringLiteral("all"));

    // Running again restarts nothing: the "started" progress of a fresh task is 0 and silent.
    TestTask fresh;
    Recorder freshRecorder(&fresh);
    fresh.reportProgress(10, QStringLiteral("ten"));
    fresh.run(); // not fresh any more: 0 % "Worker started" is reported
    // mid(2) skips "value 10" and "text ten". Going from 10 back to 0 is a change, so the start
    // text is now reported, and after started.
    QCOMPARE(freshRecorder.events.mid(2), (QStringList {QStringLiteral("started"), QStringLiteral("value 0"),
                                                        QStringLiteral("text Worker started")}));
}

void tst_Task::refusedRequests_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("message");

    // A row names the state to bring the task into, the slot to invoke by name and the debug
    // message expected in return.
    QTest::newRow("run running") << "running" << "run" << "Trying to start an already started task";
    QTest::newRow("run finished") << "finished" << "run" << "Trying to start a finished or canceled task";
    QTest::newRow("run stopped") << "stopped" << "run" << "Trying to start a finished or canceled task";
    QTest::newRow("stop idle") << "idle" << "stop" << "Trying to stop an unstarted task";
    QTest::newRow("stop finished") << "finished" << "stop" << "Trying to stop a finished or canceled task";
    QTest::newRow("pause idle") << "idle" << "pause" << "Trying to pause an unstarted task";
    QTest::newRow("pause finished") << "finished" << "pause" << "Trying to pause a finished or canceled task";
    QTest::newRow("resume running") << "running" << "resume" << "Trying to resume an unpaused task";
    QTest::newRow("resume idle") << "idle" << "resume" << "Trying to resume an unpaused task";
}

void tst_Task::refusedRequests()
{
    QFETCH(QString, state);
    QFETCH(QString, request);
    QFETCH(QString, message);

    TestTask task;
    // Finished and stopped are both reached through a run, so any state but idle starts the task
    // first.
    if (state != QLatin1String("idle"))
        task.run();
    if (state == QLatin1String("finished"))
        task.reportDone();
    if (state == QLatin1String("stopped"))
        task.stop();
    // Taken after the set-up, so the checks below can show that the refused request left the flags
    // alone.
    const bool running = task.isRunning();
    const bool finished = task.isFinished();
    const bool stopped = task.isStopped();

    Recorder recorder(&task);
    // Must come before the call. It also makes the test fail if the message is never logged, so it
    // checks the text as well as silencing it.
    QTest::ignoreMessage(QtDebugMsg, message.toUtf8().constData());
    // The task lives in this thread, so the call by name is direct and its effects are visible on
    // the next line.
    QMetaObject::invokeMethod(&task, request.toUtf8().constData());
    QVERIFY(recorder.events.isEmpty());
    QCOMPARE(task.runs, state == QLatin1String("idle") ? 0 : 1);
    QCOMPARE(task.pauses, 0);
    QCOMPARE(task.isRunning(), running);
    QCOMPARE(task.isFinished(), finished);
    QCOMPARE(task.isStopped(), stopped);
    // A refusal because of the state is merely logged. It sets no error code, unlike a missing
    // capability or a failing hook.
    QCOMPARE(task.error(), 0);
}

void tst_Task::missingCapabilities_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<bool>("started");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    // The rows before the start show that the capability is checked ahead of the state: with
    // CanStop the same call would log "Trying to stop an unstarted task" and raise no error.
    QTest::newRow("stop before start") << "stop" << false << 4 << "Worker cannot be stopped";
    QTest::newRow("stop running") << "stop" << true << 4 << "Worker cannot be stopped";
    QTest::newRow("pause before start") << "pause" << false << 2 << "Worker cannot be paused";
    QTest::newRow("pause running") << "pause" << true << 2 << "Worker cannot be paused";
}

void tst_Task::missingCapabilities()
{
    QFETCH(QString, request);
    QFETCH(bool, started);
    QFETCH(int, code);
    QFETCH(QString, text);

    // Zero means neither CanPause nor CanStop. The hooks would return true, so the errors can't
    // come from them.
    TestTask task(0);
    if (started)
        task.run();
    Recorder recorder(&task);
    QMetaObject::invokeMethod(&task, request.toUtf8().constData());
    QCOMPARE(recorder.events, QStringList {QStringLiteral("error %1 %2").arg(code).arg(text)});
    QCOMPARE(task.error(), code);
    QCOMPARE(task.errorString(), text);
    // The failed request neither starts nor ends anything: the task runs exactly if the row
    // started it.
    QCOMPARE(task.isRunning(), started);
    QVERIFY(!task.isStopped());
    QVERIFY(!task.isPaused());
}

void tst_Task::hookFailures()
{
    TestTask task;
    // The capabilities are present here, so the requests get as far as the hooks and fail there.
    task.stopResult = false;
    task.pauseResult = false;
    task.run();

    Recorder recorder(&task);
    task.stop();
    QCOMPARE(task.error(), 4);
    // Same code 4 as for a missing capability, but a different text, which is what tells the two
    // causes apart.
    QCOMPARE(task.errorString(), QStringLiteral("Cannot stop task Worker"));
    // A failed stop leaves the task running, and that is why the pause below can be tried on the
    // same object.
    QVERIFY(task.isRunning());
    QVERIFY(!task.isStopped());

    task.pause();
    QCOMPARE(task.error(), 2);
    QCOMPARE(task.errorString(), QStringLiteral("Cannot pause task Worker"));
    QVERIFY(!task.isPaused());

    // The task has to be paused for real first, as resuming an unpaused task is refused before
    // doResume() could fail.
    task.pauseResult = true;
    task.pause();
    task.resumeResult = false;
    task.resume();
    QCOMPARE(task.error(), 3);
    QCOMPARE(task.errorString(), QStringLiteral("Cannot resume task Worker"));
    QVERIFY(task.isPaused());
    // error() holds the latest failure only, so the recorded list is what proves that 4, 2 and 3
    // came once each and that the successful pause lay between them.
    QCOMPARE(recorder.events,
             (QStringList {QStringLiteral("error 4 Cannot stop task Worker"),
                           QStringLiteral("error 2 Cannot pause task Worker"), QStringLiteral("paused"),
                           QStringLiteral("error 3 Cannot resume task Worker")}));
}

void tst_Task::pauseResumeAndStop()
{
    TestTask task;
    Recorder recorder(&task);
    task.run();
    task.pause();
    QVERIFY(task.isPaused());
    // Paused is a flag on top of running, not a state that replaces it.
    QVERIFY(task.isRunning());

    // A second pause asks the hook again.
    task.pause();
    QCOMPARE(task.pauses, 2);

    // One resume undoes both pauses: they are not counted against each other.
    task.resume();
    QVERIFY(!task.isPaused());
    QVERIFY(task.isRunning());

    task.pause();
    task.stop();
    QVERIFY(task.isStopped());
    QVERIFY(!task.isRunning());
    QVERIFY(!task.isFinished());
    QVERIFY(task.isPaused()); // stopping leaves the paused flag as it was
    // The repeated pause was signalled again, and stopping ends the list without a finished.
    QCOMPARE(recorder.events,
             (QStringList {QStringLiteral("started"), QStringLiteral("paused"), QStringLiteral("paused"),
                           QStringLiteral("resumed"), QStringLiteral("paused"), QStringLiteral("stopped")}));
}

void tst_Task::errorKeepsRunningUntilDone()
{
    TestTask task;
    task.run();
    task.reportError(QStringLiteral("broken"));
    // Without a code of its own an error gets ErrorFailed. The cast is there because QCOMPARE
    // wants both sides of the same type.
    QCOMPARE(task.error(), int(Task::ErrorFailed));
    QCOMPARE(task.errorString(), QStringLiteral("broken"));
    QVERIFY(task.isRunning());

    task.reportError(42, QStringLiteral("custom"));
    QCOMPARE(task.error(), 42);

    task.reportDone();
    // Reporting the end clears code and text, so whoever needs the error must read it before the
    // task is done.
    QCOMPARE(task.error(), 0);
    QVERIFY(task.errorString().isEmpty());
    QVERIFY(task.isFinished());
}

void tst_Task::autoDelete()
{
    // Each of the three ends deletes a task with auto-delete on, through the event loop.
    for (const char *end : {"error", "stop", "done"}) {
        // QPointer turns null when the object is destroyed, which makes the deletion observable
        // without touching freed memory.
        QPointer<TestTask> task = new TestTask(0);
        task->setAutoDelete(true);
        // Compares the characters; == would compare the two pointers.
        if (qstrcmp(end, "error") == 0) {
            task->reportError(QStringLiteral("x"));
        } else if (qstrcmp(end, "stop") == 0) {
            task->stop(); // without CanStop: an error
        } else {
            task->run();
            task->reportDone();
        }
        // Still alive right after the end: callers further up the stack may go on using the task
        // until the event loop runs.
        QVERIFY(task);
        QTRY_VERIFY2(!task, end);
    }
}

void tst_Task::autoDeleteWaitsForRun()
{
    // A task that ends and spins the event loop inside its own run is deleted only afterwards.
    QPointer<TestTask> task = new TestTask;
    task->setAutoDelete(true);
    bool aliveAfterSpin = false;
    // Runs within run(), so the task is finished while its own frames are still on the stack.
    task->onRun = [&aliveAfterSpin](TestTask *self) {
        const QPointer<TestTask> guard(self);
        self->reportDone();
        // Asks for deferred deletions by type, since processEvents() alone can leave them for a
        // later return to the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        // Checked through the guard, because self would dangle if the task had been deleted.
        aliveAfterSpin = !guard.isNull();
    };
    task->run();
    QVERIFY(aliveAfterSpin);
    QTRY_VERIFY(!task);
}

// A core application is enough: the deletions need an event loop but no window.
QTEST_GUILESS_MAIN(tst_Task)

#include "tst_task.moc"
