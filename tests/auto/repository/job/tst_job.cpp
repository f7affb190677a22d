// SPDX-License-Identifier: LGPL-2.1-or-later
#include "job.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

namespace {

// QTest::ignoreMessage() and countRefusedCancels() both compare this as the whole message, so one
// changed character in the job's text breaks cancelWithoutCapability() and
// timeoutOnJobThatCannotCancel() together.
const char cannotCancel[] = "The current job cannot be canceled, missing \"Cancelable\" capability.";

// A job whose work is scripted by the test: it may finish inside doStart(), after a delay, or
// never; doCancel() may report an outcome of its own.
class TestJob : public Job
{
    Q_OBJECT

public:
    // InStart ends the job inside doStart(), Later ends it from a timer, and Never leaves the end
    // to a cancel, a timeout or the test itself.
    enum class Finish { InStart, Later, Never };

    explicit TestJob(bool cancelable = true)
    {
        // Without this capability cancel() is refused before doCancel() is reached, which is what
        // the tests that pass false rely on.
        if (cancelable)
            setCapabilities(Cancelable);
        // Signals and virtual calls log into the same list, so a test can compare their order with
        // one QCOMPARE.
        connect(this, &Job::started, this, [this] { events << QStringLiteral("started"); });
        connect(this, &Job::finished, this, [this] { events << QStringLiteral("finished"); });
    }

    Finish finish = Finish::Later;
    int finishDelay = 10;
    // ErrorNone lets doCancel() just log the call; another code makes it finish the job itself
    // with that code.
    int cancelCode = ErrorNone;
    QStringList events;

    using Job::emitFinished;
    using Job::emitFinishedWithError;
    using Job::setError;
    using Job::setErrorString;
    using Job::setProcessedAmount;
    using Job::setTotalAmount;

protected:
    void doStart() override
    {
        // emitFinished() takes no code, so the outcome of an earlier run is cleared first;
        // restartResetsOutcome() starts a job that still holds ErrorCanceled.
        setError(ErrorNone);
        setErrorString(QString());
        events << QStringLiteral("doStart");
        // The timer has the job as its context object, so a job destroyed before finishDelay has
        // passed gets no late call.
        if (finish == Finish::InStart)
            emitFinished();
        else if (finish == Finish::Later)
            QTimer::singleShot(finishDelay, this, [this] { emitFinished(); });
    }

    void doCancel() override
    {
        events << QStringLiteral("doCancel");
        if (cancelCode != ErrorNone)
            emitFinishedWithError(cancelCode, QStringLiteral("stopped by the job"));
    }
};

} // namespace

// Each test builds its own TestJob, scripts it through its public fields, drives it with start(),
// cancel() or a timeout, and then reads the outcome, the event list or signal spies. Jobs on the
// stack that start or are canceled turn autoDelete off first, because a deferred delete must not
// hit a stack object. The one state shared between tests is the message handler's counter and its
// saved predecessor.
class tst_Job : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initialState();
    void startIsQueued_data();
    void startIsQueued();
    void restartResetsOutcome();
    void cancelWithoutCapability();
    void cancelIdle();
    void cancelKeepsEarlierFailure();
    void cancelKeepsCodeOfDoCancel();
    void timeoutCancels_data();
    void timeoutCancels();
    void timeoutOnJobThatCannotCancel();
    void timerArmedByWaitForStartedKeepsRunning();
    void negativeTimeoutWaitsWithoutLimit();
    void progressSignals();
    void autoDelete();
    void disconnectedJobKeepsItself();
    void signalsQueueAcrossThreads();
};

void tst_Job::initialState()
{
    TestJob job;
    QCOMPARE(job.error(), int(Job::ErrorNone));
    QVERIFY(job.errorString().isEmpty());
    QVERIFY(job.autoDelete());
    QCOMPARE(job.timeout(), -1);
    QCOMPARE(job.totalAmount(), quint64(100));
    QCOMPARE(job.processedAmount(), quint64(0));
    QVERIFY(job.hasCapability(Job::Cancelable));
    QVERIFY(!TestJob(false).hasCapability(Job::Cancelable));

    // setProperty() returns true just for a property declared with Q_PROPERTY; a misspelled or
    // undeclared name would become a dynamic property and return false.
    QVERIFY(job.setProperty("timeout", 250));
    QVERIFY(job.setProperty("autoDelete", false));
    QCOMPARE(job.timeout(), 250);
    QVERIFY(!job.autoDelete());
}

// The enum travels as int and is cast back in the test. The rows differ in order because started
// is emitted after doStart() has returned: a job that finishes inside doStart() therefore reports
// finished first.
void tst_Job::startIsQueued_data()
{
    QTest::addColumn<int>("finish");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("finished inside doStart")
        << int(TestJob::Finish::InStart)
        << QStringList {QStringLiteral("doStart"), QStringLiteral("finished"), QStringLiteral("started")};
    QTest::newRow("finished later")
        << int(TestJob::Finish::Later)
        << QStringList {QStringLiteral("doStart"), QStringLiteral("started"), QStringLiteral("finished")};
}

void tst_Job::startIsQueued()
{
    QFETCH(int, finish);
    QFETCH(QStringList, events);

    TestJob job;
    job.setAutoDelete(false);
    job.finish = TestJob::Finish(finish);
    QSignalSpy started(&job, &Job::started);
    QSignalSpy finished(&job, &Job::finished);
    QVERIFY(started.isValid() && finished.isValid());

    job.start();
    QVERIFY(job.events.isEmpty()); // nothing before the event loop runs

    job.waitForFinished();
    if (started.isEmpty()) // finished inside doStart: started follows on the same pass
        QVERIFY(started.wait(5000));
    QCOMPARE(job.events, events);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(started.count(), 1);
    QCOMPARE(started.first().first().value<Job *>(), static_cast<Job *>(&job));
    QCOMPARE(finished.first().first().value<Job *>(), static_cast<Job *>(&job));
    QCOMPARE(job.error(), int(Job::ErrorNone));
}

void tst_Job::restartResetsOutcome()
{
    TestJob job;
    job.setAutoDelete(false);
    // The idle job takes a canceled outcome first, so the ErrorNone checked below can come from
    // the new run alone.
    job.cancel();
    QCOMPARE(job.error(), int(Job::ErrorCanceled));

    job.start();
    job.waitForFinished();
    QCOMPARE(job.error(), int(Job::ErrorNone));
    QVERIFY(job.errorString().isEmpty());
}

void tst_Job::cancelWithoutCapability()
{
    TestJob job(false);
    job.setAutoDelete(false);
    QSignalSpy finished(&job, &Job::finished);
    // An ignored message that does not arrive fails the test, so this also checks that the refusal
    // is logged.
    QTest::ignoreMessage(QtDebugMsg, cannotCancel);
    job.cancel();
    QCOMPARE(finished.count(), 0);
    QCOMPARE(job.error(), int(Job::ErrorNone));
    QVERIFY(!job.events.contains(QStringLiteral("doCancel")));
}

void tst_Job::cancelIdle()
{
    TestJob job;
    job.setAutoDelete(false);
    QSignalSpy finished(&job, &Job::finished);
    QSignalSpy started(&job, &Job::started);
    job.cancel();
    // No event loop runs between cancel() and this check: finished is emitted inside cancel(),
    // even for a job that was not started.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(started.count(), 0);
    QCOMPARE(job.error(), int(Job::ErrorCanceled));
    QCOMPARE(job.errorString(), QStringLiteral("Canceled"));
}

void tst_Job::cancelKeepsEarlierFailure()
{
    TestJob job;
    job.setAutoDelete(false);
    QSignalSpy finished(&job, &Job::finished);
    job.emitFinishedWithError(Ovrin::RepositoryJobError::DownloadFailed, QStringLiteral("no such file"));
    job.cancel();
    QCOMPARE(finished.count(), 2);
    // The code is written as a number, so a shifted enumerator value shows up here. cancel() emits
    // finished again but leaves the earlier code and text in place.
    QCOMPARE(job.error(), 0x24B06);
    QCOMPARE(job.errorString(), QStringLiteral("no such file"));
}

void tst_Job::cancelKeepsCodeOfDoCancel()
{
    TestJob job;
    job.setAutoDelete(false);
    // With a code set, doCancel() finishes the job from inside cancel(), and that outcome must win
    // over ErrorCanceled.
    job.cancelCode = Ovrin::RepositoryJobError::ExtractFailed;
    QSignalSpy finished(&job, &Job::finished);
    job.cancel();
    // doCancel finished the job itself and cancel() emits once more.
    QCOMPARE(finished.count(), 2);
    QCOMPARE(job.error(), 0x24B09);
    QCOMPARE(job.errorString(), QStringLiteral("stopped by the job"));
}

void tst_Job::timeoutCancels_data()
{
    QTest::addColumn<int>("timeout");
    QTest::addColumn<int>("cancelCode");
    QTest::addColumn<int>("expectedCode");
    // Zero is a real limit that expires at once; no limit is the default of -1.
    QTest::newRow("zero") << 0 << int(Job::ErrorNone) << int(Job::ErrorCanceled);
    QTest::newRow("short") << 20 << int(Job::ErrorNone) << int(Job::ErrorCanceled);
    QTest::newRow("code of doCancel stays") << 0 << int(Ovrin::RepositoryJobError::DownloadFailed)
                                            << int(Ovrin::RepositoryJobError::DownloadFailed);
}

void tst_Job::timeoutCancels()
{
    QFETCH(int, timeout);
    QFETCH(int, cancelCode);
    QFETCH(int, expectedCode);

    TestJob job;
    job.setAutoDelete(false);
    // The job does not end by itself, so waitForFinished() can return just through the timeout's
    // cancel.
    job.finish = TestJob::Finish::Never;
    job.cancelCode = cancelCode;
    job.setTimeout(timeout);
    job.start();
    job.waitForFinished();
    QCOMPARE(job.error(), expectedCode);
    QVERIFY(job.events.contains(QStringLiteral("doCancel")));

    // The timer stopped when the job finished: no further cancels.
    const int cancels = job.events.count(QStringLiteral("doCancel"));
    // 50 ms is more than twice the longest timeout of the rows, 20 ms, so a timer still running
    // would have added another doCancel.
    QTest::qWait(50);
    QCOMPARE(job.events.count(QStringLiteral("doCancel")), cancels);
}

namespace {
// A Qt message handler is a plain function without captures, so its state has to live outside the
// test function.
QtMessageHandler previousHandler = nullptr;
QAtomicInt refusedCancels;
// Counts the refusals and passes each message on; without forwarding, QtTest would not see the
// messages that ignoreMessage() waits for.
void countRefusedCancels(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message == QLatin1String(cannotCancel))
        refusedCancels.fetchAndAddOrdered(1);
    previousHandler(type, context, message);
}
} // namespace

void tst_Job::timeoutOnJobThatCannotCancel()
{
    TestJob job(false);
    job.setAutoDelete(false);
    job.finish = TestJob::Finish::Never;
    job.setTimeout(5);
    // One ignoreMessage() call covers one message, so three are registered for the three refusals
    // the test waits for.
    for (int i = 0; i < 3; ++i)
        QTest::ignoreMessage(QtDebugMsg, cannotCancel);
    refusedCancels = 0;
    previousHandler = qInstallMessageHandler(countRefusedCancels);
    // The repeating timer only logs; the job ends on its own after the third refusal.
    QTimer poll;
    connect(&poll, &QTimer::timeout, &job, [&job, &poll] {
        // Polling stops before the job is finished, so that finished is not emitted again on the
        // next tick.
        if (refusedCancels.loadAcquire() >= 3) {
            poll.stop();
            job.emitFinished();
        }
    });
    poll.start(1);
    job.start();
    job.waitForFinished();
    // Restored before the checks: a failing QCOMPARE returns from the function and would leave the
    // handler installed for later tests.
    qInstallMessageHandler(previousHandler);
    QCOMPARE(job.error(), int(Job::ErrorNone));
    QVERIFY(refusedCancels.loadAcquire() >= 3);
}

void tst_Job::timerArmedByWaitForStartedKeepsRunning()
{
    TestJob job;
    job.setAutoDelete(false);
    job.finish = TestJob::Finish::Never;
    job.setTimeout(30);
    QSignalSpy finished(&job, &Job::finished);
    job.start();
    job.waitForStarted();
    // waitForStarted() has returned without ending the job; the 30 ms limit keeps running and
    // cancels it during the next wait.
    QCOMPARE(finished.count(), 0);
    QVERIFY(finished.wait(5000));
    QCOMPARE(job.error(), int(Job::ErrorCanceled));
}

void tst_Job::negativeTimeoutWaitsWithoutLimit()
{
    TestJob job;
    job.setAutoDelete(false);
    job.finishDelay = 100;
    // The 20 ms limit is set just to be withdrawn by -1. The job takes 100 ms, so a limit left in
    // force would cancel it long before its end.
    job.setTimeout(20);
    job.setTimeout(-1);
    job.start();
    job.waitForFinished();
    QCOMPARE(job.error(), int(Job::ErrorNone));
    QVERIFY(!job.events.contains(QStringLiteral("doCancel")));
}

void tst_Job::progressSignals()
{
    TestJob job;
    job.setAutoDelete(false);
    QSignalSpy progress(&job, &Job::progress);
    QSignalSpy total(&job, &Job::totalProgress);

    // The processed amount is 0 from the start, so setting 0 changes nothing and emits nothing.
    // For the same reason the two calls with 40 give one signal.
    job.setProcessedAmount(0);
    QCOMPARE(progress.count(), 0);
    job.setProcessedAmount(40);
    job.setProcessedAmount(40);
    QCOMPARE(progress.count(), 1);
    QCOMPARE(progress.first().at(1).toULongLong(), 40ull);
    QCOMPARE(progress.first().at(2).toULongLong(), 100ull);

    // Unlike the processed amount, the total is reported on each call, even when it equals the
    // value already held, here 100.
    job.setTotalAmount(100);
    job.setTotalAmount(100);
    QCOMPARE(total.count(), 2);
    job.setTotalAmount(500);
    job.setProcessedAmount(41);
    QCOMPARE(progress.last().at(2).toULongLong(), 500ull);
    QCOMPARE(job.totalAmount(), quint64(500));
    QCOMPARE(job.processedAmount(), quint64(41));
}

void tst_Job::autoDelete()
{
    // QPointer turns null when the object is destroyed, which is how the deferred delete is
    // observed.
    QPointer<TestJob> job = new TestJob;
    job->start();
    job->waitForFinished();
    QVERIFY(job); // deleted later, not inside the wait's own signal
    QTRY_VERIFY(job.isNull());
}

void tst_Job::disconnectedJobKeepsItself()
{
    QPointer<TestJob> job = new TestJob;
    job->finish = TestJob::Finish::Never;
    job->setTimeout(10);
    job->disconnect(); // also removes the job's own bookkeeping on finished
    // The spy comes after disconnect(), which would have removed its connection too.
    QSignalSpy finished(job.data(), &Job::finished);
    job->start();
    job->waitForFinished();
    QCOMPARE(job->error(), int(Job::ErrorCanceled));
    // The timer was not stopped: it cancels again, and the job is not deleted.
    QVERIFY(finished.wait(5000));
    QVERIFY(job);
    delete job.data();
}

void tst_Job::signalsQueueAcrossThreads()
{
    TestJob job;
    job.setAutoDelete(false);
    QThread thread;
    QObject receiver;
    // The receiver lives in the other thread, so the lambda runs there and hands the pointer back
    // through an atomic.
    receiver.moveToThread(&thread);
    QAtomicPointer<Job> seen;
    connect(&job, &Job::finished, &receiver, [&seen](Job *j) { seen.storeRelease(j); },
            Qt::QueuedConnection);
    thread.start();
    job.start();
    job.waitForFinished();
    QTRY_COMPARE(seen.loadAcquire(), static_cast<Job *>(&job));
    // The thread must have ended before the locals are destroyed, since destroying a running
    // QThread aborts the program.
    thread.quit();
    QVERIFY(thread.wait(5000));
}

QTEST_MAIN(tst_Job)

#include "tst_job.moc"
