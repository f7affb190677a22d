// SPDX-License-Identifier: LGPL-2.1-or-later
#include "qprocesswrapper.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using Ovrin::QProcessWrapper;

// Runs real shell and cat programs through the wrapper and checks the exit codes, output, signals
// and states it reports. Each test makes its own wrappers, so nothing passes from one test to the
// next except the process environment. A step either blocks in one of the wrapper's wait calls or,
// where a result arrives later, is polled with the QTRY macros. The cancel test runs once for each
// row of its data method, which pairs a script with the shortest time that cancel() may take.
class tst_QProcessWrapper : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runAndRead();
    void neverStarted();
    void failedStart();
    void workingDirectoryAndEnvironment();
    void mergedChannels();
    void writeToProgram();
    void cancel_data();
    void cancel();
    void startDetached();
};

void tst_QProcessWrapper::runAndRead()
{
    QProcessWrapper process;
    QSignalSpy started(&process, &QProcessWrapper::started);
    QSignalSpy finished(&process, &QProcessWrapper::finished);
    QSignalSpy states(&process, &QProcessWrapper::stateChanged);
    QSignalSpy readyRead(&process, &QProcessWrapper::readyRead);
    // A spy that could not connect would count zero forever and look like a signal that was not
    // emitted.
    QVERIFY(started.isValid() && finished.isValid() && states.isValid() && readyRead.isValid());

    // One run covers both channels and the exit code: "out" goes to standard output, "err" to
    // standard error, and 3 differs from the default code 0.
    process.start("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"});
    QVERIFY(process.waitForStarted(10000));
    QCOMPARE(started.count(), 1);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.state(), QProcess::NotRunning);
    QCOMPARE(process.exitCode(), 3);
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.readAllStandardOutput(), QByteArray("out\n"));
    QCOMPARE(process.readAllStandardError(), QByteArray("err\n"));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), 3);
    QCOMPARE(finished.at(0).at(1).value<QProcess::ExitStatus>(), QProcess::NormalExit);
    // The output may arrive in one piece or several, so only a lower bound holds.
    QVERIFY(readyRead.count() >= 1);
    // The first and last changes are pinned down; what lies between them is left open.
    QCOMPARE(states.first().at(0).value<QProcess::ProcessState>(), QProcess::Starting);
    QCOMPARE(states.last().at(0).value<QProcess::ProcessState>(), QProcess::NotRunning);
}

void tst_QProcessWrapper::neverStarted()
{
    QProcessWrapper process;
    QCOMPARE(process.state(), QProcess::NotRunning);
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY(process.readAll().isEmpty());
    // With no program there is no end to wait for, so the result is false and not an immediate
    // success.
    QVERIFY(!process.waitForFinished(100));
    // Cancelling without a program must leave the state as it was.
    process.cancel();
    QCOMPARE(process.state(), QProcess::NotRunning);
}

void tst_QProcessWrapper::failedStart()
{
    QProcessWrapper process;
    QSignalSpy errors(&process, &QProcessWrapper::error);
    process.start("/nonexistent/program", {});
    QVERIFY(!process.waitForStarted(10000));
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.at(0).at(0).value<QProcess::ProcessError>(), QProcess::FailedToStart);
    QVERIFY(!process.errorString().isEmpty());
    QCOMPARE(process.state(), QProcess::NotRunning);
}

void tst_QProcessWrapper::workingDirectoryAndEnvironment()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The shell prints its directory with symbolic links resolved, so a temporary folder reached
    // through a link would not match its plain path.
    const QString work = QFileInfo(dir.path()).canonicalFilePath();

    QProcessWrapper process;
    process.setWorkingDirectory(work);
    QCOMPARE(process.workingDirectory(), work);
    process.setEnvironment({"ONLY=this"});
    QCOMPARE(process.environment(), QStringList {"ONLY=this"});
    // ${HOME-unset} gives "unset" only when HOME does not exist at all. The third line therefore
    // proves that the list replaces the environment instead of adding to it.
    process.start("/bin/sh", {"-c", "pwd; echo \"$ONLY\"; echo \"${HOME-unset}\""});
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.readAll(), (work + "\nthis\nunset\n").toLocal8Bit());

    // An empty list: the program gets this process's environment.
    QProcessWrapper inheriting;
    // Set before the start, because a program receives its environment at that moment.
    qputenv("OVRIN_WRAPPER_TEST", "inherited");
    inheriting.setEnvironment({});
    inheriting.start("/bin/sh", {"-c", "echo \"$OVRIN_WRAPPER_TEST\""});
    QVERIFY(inheriting.waitForFinished(10000));
    QCOMPARE(inheriting.readAll(), QByteArray("inherited\n"));
}

void tst_QProcessWrapper::mergedChannels()
{
    QProcessWrapper process;
    process.setProcessChannelMode(QProcessWrapper::MergedChannels);
    QCOMPARE(process.processChannelMode(), QProcessWrapper::MergedChannels);
    // The lines alternate between the channels. Their order a, b, c survives only when both go
    // through one pipe; read separately, standard output would hold just a and c.
    process.start("/bin/sh", {"-c", "echo a; echo b >&2; echo c"});
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.readAll(), QByteArray("a\nb\nc\n"));
    QVERIFY(process.readAllStandardError().isEmpty());

    QProcessWrapper separate;
    QCOMPARE(separate.readChannel(), QProcessWrapper::StandardOutput);
    // readAll() follows the chosen channel, so below it returns "b" and leaves "a" out.
    separate.setReadChannel(QProcessWrapper::StandardError);
    QCOMPARE(separate.readChannel(), QProcessWrapper::StandardError);
    separate.start("/bin/sh", {"-c", "echo a; echo b >&2"});
    QVERIFY(separate.waitForFinished(10000));
    QCOMPARE(separate.readAll(), QByteArray("b\n"));
}

void tst_QProcessWrapper::writeToProgram()
{
    QProcessWrapper process;
    process.start("/bin/cat", {});
    QVERIFY(process.waitForStarted(10000));
    QCOMPARE(process.write("to the program"), qint64(14));
    // cat reads until its input ends. Without this call it would keep waiting and
    // waitForFinished() would time out.
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.readAll(), QByteArray("to the program"));
}

void tst_QProcessWrapper::cancel_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("minimumMs");
    QTest::newRow("ends on terminate") << "echo ready; sleep 60" << 0;
    // Killed after the 10 s grace period.
    QTest::newRow("ignores terminate") << "trap '' TERM; echo ready; while :; do sleep 0.1; done" << 9500;
}

void tst_QProcessWrapper::cancel()
{
    QFETCH(QString, script);
    QFETCH(int, minimumMs);
    QProcessWrapper process;
    QSignalSpy readyRead(&process, &QProcessWrapper::readyRead);
    QSignalSpy finished(&process, &QProcessWrapper::finished);
    process.start("/bin/sh", {"-c", script});
    QVERIFY(process.waitForStarted(10000));
    // The second script prints "ready" after setting its trap. A terminate signal sent earlier
    // could still end the shell at once and miss the 9500 ms minimum.
    QTRY_VERIFY(readyRead.count() > 0);

    QElapsedTimer timer;
    timer.start();
    process.cancel();
    // cancel() blocks until it has finished asking and, if needed, killing, so the time is
    // measured around the call. The 9500 leaves 500 ms of slack below the grace period.
    QVERIFY(timer.elapsed() >= minimumMs);
    QVERIFY(timer.elapsed() < 20000);
    // A kill is delivered asynchronously.
    QTRY_COMPARE(process.state(), QProcess::NotRunning);
    // Both rows end by a signal, which QProcess reports as a crash whatever the exit code.
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    QCOMPARE(finished.count(), 1);
}

void tst_QProcessWrapper::startDetached()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString work = QFileInfo(dir.path()).canonicalFilePath();
    qint64 pid = 0;
    QVERIFY(QProcessWrapper::startDetached("/bin/sh", {"-c", "pwd > where"}, work, &pid));
    QVERIFY(pid > 0);
    // The shell creates the file empty before pwd writes to it, so the size is polled and not mere
    // existence.
    QTRY_VERIFY(QFileInfo(work + "/where").size() > 0);
    QFile where(work + "/where");
    QVERIFY(where.open(QIODevice::ReadOnly));
    QCOMPARE(where.readAll(), (work + "\n").toLocal8Bit());

    // The short form runs in the current directory.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work));
    QVERIFY(QProcessWrapper::startDetached("/bin/sh", {"-c", "pwd > here"}));
    // The child took over the directory when it started, so this process can go back before the
    // file appears.
    QVERIFY(QDir::setCurrent(previous));
    QTRY_VERIFY(QFileInfo(work + "/here").size() > 0);

    QVERIFY(!QProcessWrapper::startDetached(work + "/missing"));
}

QTEST_GUILESS_MAIN(tst_QProcessWrapper)
#include "tst_qprocesswrapper.moc"
