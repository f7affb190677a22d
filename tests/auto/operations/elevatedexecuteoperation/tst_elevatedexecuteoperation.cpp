// SPDX-License-Identifier: LGPL-2.1-or-later
#include "operationtestutils.h"

#include "elevatedexecuteoperation.h"
#include "environment.h"
#include "init.h"
#include "packagemanagercore.h"
#include "updateoperationfactory.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <QtTest>

using Ovrin::ElevatedExecuteOperation;
using RivoUpdater::UpdateOperation;

namespace {

// Runs the step on a pool thread while this thread waits in an event loop, as the engine does.
bool runOnPool(const std::function<bool()> &step, const std::function<void()> &whileRunning = {})
{
    QFutureWatcher<bool> watcher;
    QEventLoop loop;
    // The connection is made before the future is set, so the end of a very short step cannot be
    // missed.
    QObject::connect(&watcher, &QFutureWatcher<bool>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run(step));
    // This runs on the calling thread while the step is busy, and may process events itself, as
    // the cancel test does.
    if (whileRunning)
        whileRunning();
    // If whileRunning() processed events, the finished signal may have come already. A quit()
    // before exec() has no effect, so entering the loop then would wait forever.
    if (!watcher.isFinished())
        loop.exec();
    return watcher.result();
}

} // namespace

// Checks an installer step that runs an external program, waits for it and judges its exit code.
// The argument list carries more than the command: an optional leading list of accepted codes,
// options such as a working directory or an error message, a final "&" for a detached start, and a
// command for undo after "UNDOEXECUTE". The tests run real shell commands and look at the result,
// the error text, the "ExitCode" value and files the commands write. Runs happen on the main
// thread and on a pool thread, since waiting and cancelling must work on both.
class tst_ElevatedExecuteOperation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void perform_data();
    void perform();
    void performOnPoolThread();
    void workingDirectory();
    void optionsOnlyAsPrefix();
    void environment();
    void detached();
    void undo_data();
    void undo();
    void output();
    void cancelOnPoolThread();
    void cancelOnMainThread();
    void restoredFromXml();

private:
    // One directory serves the whole run, so each test that writes a file uses a name of its own;
    // a shared name could show the output of an earlier test.
    QTemporaryDir m_dir;
};

void tst_ElevatedExecuteOperation::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The library's log handler would hide messages from the test's checks.
    const QtMessageHandler testHandler = qInstallMessageHandler(nullptr);
    // Registers the library's operations with the factory, which the createProduct() call below
    // relies on.
    Ovrin::init();
    qInstallMessageHandler(testHandler);
    // The factory hands out a raw pointer that the caller has to delete.
    std::unique_ptr<UpdateOperation> op(
        RivoUpdater::UpdateOperationFactory::instance().createProduct("Execute", nullptr));
    QVERIFY(op);
    QCOMPARE(op->name(), QString("Execute"));
    // UpdateOperation is not a QObject itself, so this cast shows that the registered product is
    // one and can have signals and slots.
    QVERIFY(dynamic_cast<QObject *>(op.get()));
    // Unlike dynamic_cast, qobject_cast to an interface works only if the class declares that
    // interface to Qt's meta-object system.
    QVERIFY(qobject_cast<UpdateOperation *>(dynamic_cast<QObject *>(op.get())));
}

void tst_ElevatedExecuteOperation::perform_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("error");
    // A text ending in ": " is compared as a prefix only, because the system's own reason follows
    // it.
    QTest::addColumn<QString>("errorString");
    // An invalid QVariant means that no exit code may be recorded at all.
    QTest::addColumn<QVariant>("exitCode");

    QTest::newRow("success") << QStringList {"/bin/sh", "-c", "exit 0"} << true << 0 << QString()
                             << QVariant(0);
    // A first argument in braces lists the accepted exit codes. The code is stored as it came, so
    // "ExitCode" is 3 and not 0.
    QTest::newRow("accepted code") << QStringList {"{0,3}", "/bin/sh", "-c", "exit 3"} << true << 0
                                   << QString() << QVariant(3);
    // Negative numbers are allowed in the list. The match here comes from 255, which is also the
    // value recorded.
    QTest::newRow("negative code in the list")
        << QStringList {"{-1,255}", "/bin/sh", "-c", "exit 255"} << true << 0 << QString() << QVariant(255);
    // Without a list only 0 is a success, so 3 fails and appears in the message together with the
    // command line.
    QTest::newRow("unexpected code") << QStringList {"/bin/sh", "-c", "exit 3"} << false << 128
                                     << "Execution failed (Unexpected exit code: 3): \"/bin/sh -c exit 3\""
                                     << QVariant(3);
    // A given list replaces the default instead of adding to it: with "{1}" even exit code 0 is a
    // failure.
    QTest::newRow("zero not in the list")
        << QStringList {"{1}", "/bin/sh", "-c", "exit 0"} << false << 128
        << "Execution failed (Unexpected exit code: 0): \"/bin/sh -c exit 0\"" << QVariant(0);
    // The custom text replaces the whole message for an unexpected exit code. The key is matched
    // without regard to case: it is in capitals here and in small letters in a later row.
    QTest::newRow("custom message") << QStringList {"/bin/sh", "-c", "exit 3", "ERRORMESSAGE=Tool failed"}
                                    << false << 128 << "Tool failed" << QVariant(3);
    // "$$" is the shell's own process number, so the shell kills itself. For a crash the recorded
    // value is the signal number, 9 for KILL and 15 for TERM.
    QTest::newRow("crash") << QStringList {"/bin/sh", "-c", "kill -KILL $$"} << false << 128
                           << "Program crashed: \"/bin/sh -c kill -KILL $$\"" << QVariant(9);
    // The custom message does not hide a crash. The code list and the option are missing from the
    // quoted command line, as they are not part of the command.
    QTest::newRow("crash with a custom message")
        << QStringList {"{0}", "/bin/sh", "-c", "kill -TERM $$", "errormessage=x"} << false << 128
        << "Program crashed: \"/bin/sh -c kill -TERM $$\"" << QVariant(15);
    // The blank keeps the text from being read as a code list, so "{0, 1}" is taken as the program
    // name and the start fails.
    QTest::newRow("code list with blanks is the program")
        << QStringList {"{0, 1}", "/bin/true"} << false << 128
        << "Cannot start: \"{0, 1} /bin/true\": " << QVariant();
    QTest::newRow("code list with a trailing comma is the program")
        << QStringList {"{0,}", "/bin/true"} << false << 128
        << "Cannot start: \"{0,} /bin/true\": " << QVariant();
    // The program never ran: no exit code is made up and the reason stays.
    QTest::newRow("missing program") << QStringList {"/nonexistent/tool", "x"} << false << 128
                                     << "Cannot start: \"/nonexistent/tool x\": " << QVariant();
    // A failed start must not pass for exit code 0, which would give a misleading "Unexpected exit
    // code: 0" with this list.
    QTest::newRow("missing program, zero not accepted")
        << QStringList {"{1}", "/nonexistent/tool"} << false << 128
        << "Cannot start: \"/nonexistent/tool\": " << QVariant();
    QTest::newRow("no arguments")
        << QStringList {} << false << 1
        << "Invalid arguments in Execute: 0 arguments given, at least 1 arguments expected." << QVariant();
    // The count is not zero, but nothing is left once the code list and the option are taken out,
    // hence a different message from the row above.
    QTest::newRow("only options") << QStringList {"{0}", "workingdirectory=/tmp"} << false << 1
                                  << "Invalid arguments in Execute: no program to run." << QVariant();
    // The part before the marker is what performOperation() runs, and here it is empty; the undo
    // command must not be run in its place.
    QTest::newRow("undo part only") << QStringList {"UNDOEXECUTE", "/bin/true"} << false << 1
                                    << "Invalid arguments in Execute: no program to run." << QVariant();
    QTest::newRow("standard error marker") << QStringList {"/bin/sh", "-c", "exit 0", "showStandardError"}
                                           << true << 0 << QString() << QVariant(0);
}

void tst_ElevatedExecuteOperation::perform()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, result);
    QFETCH(int, error);
    QFETCH(QString, errorString);
    QFETCH(QVariant, exitCode);

    ElevatedExecuteOperation op(nullptr);
    op.setArguments(arguments);
    QCOMPARE(op.performOperation(), result);
    QCOMPARE(op.error(), error);
    // The size check demands some text after the prefix, so an error without a reason does not
    // pass.
    if (errorString.endsWith(": "))
        QVERIFY2(op.errorString().startsWith(errorString) && op.errorString().size() > errorString.size(),
                 qPrintable(op.errorString()));
    else
        QCOMPARE(op.errorString(), errorString);
    QCOMPARE(op.value("ExitCode"), exitCode);
}

void tst_ElevatedExecuteOperation::performOnPoolThread()
{
    ElevatedExecuteOperation op(nullptr);
    // The short sleep keeps the program running while the main thread is already waiting, so the
    // step really has to wait on its own thread.
    op.setArguments({"{0,4}", "/bin/sh", "-c", "sleep 0.2; exit 4"});
    // Capturing by reference works because runOnPool() returns only after the step has ended,
    // while op still exists.
    QVERIFY(runOnPool([&op] { return op.performOperation(); }));
    QCOMPARE(op.value("ExitCode"), QVariant(4));

    // The same object is used again, so the new failure must replace what the first run left.
    op.setArguments({"/nonexistent/tool"});
    QVERIFY(!runOnPool([&op] { return op.performOperation(); }));
    QVERIFY2(op.errorString().startsWith("Cannot start: \"/nonexistent/tool\": "),
             qPrintable(op.errorString()));
}

void tst_ElevatedExecuteOperation::workingDirectory()
{
    // The temporary path may contain symbolic links, while the shell's pwd can print the resolved
    // one; the canonical form makes both equal.
    const QString work = QFileInfo(m_dir.path()).canonicalFilePath();
    ElevatedExecuteOperation op(nullptr);
    // The first working-directory argument counts and is taken out with its copies; another
    // one is passed on.
    op.setArguments({"/bin/sh", "-c", "pwd > out; for a; do echo \"$a\" >> out; done", "sh",
                     "WorkingDirectory=" + work, "workingdirectory=/elsewhere", "WorkingDirectory=" + work});
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
    // "sh" becomes $0, so the loop prints the arguments after it. Both "WorkingDirectory=" copies
    // are gone and the one with the other value remains, which gives two lines in all.
    QCOMPARE(OperationTest::readFile(work + "/out"),
             (work + "\nworkingdirectory=/elsewhere\n").toLocal8Bit());
}

void tst_ElevatedExecuteOperation::optionsOnlyAsPrefix()
{
    const QString work = QFileInfo(m_dir.path()).canonicalFilePath();
    ElevatedExecuteOperation op(nullptr);
    // Text that only contains a key stays an ordinary argument.
    op.setArguments(
        {"/bin/sh", "-c", "exit 3", "sh", "x=workingdirectory=/nonexistent", "name errormessage=nope"});
    QVERIFY(!op.performOperation());
    // Both arguments appear in the command line and the message is not "nope", so neither was
    // taken as an option.
    QCOMPARE(op.errorString(),
             QString("Execution failed (Unexpected exit code: 3): \"/bin/sh -c exit 3 sh "
                     "x=workingdirectory=/nonexistent name errormessage=nope\""));

    // This run shows the same from the program's side: the argument arrives whole, and "/x" is not
    // used as the working directory.
    op.setArguments(
        {"/bin/sh", "-c", "for a; do echo \"$a\"; done > " + work + "/args", "sh", "a workingdirectory=/x"});
    QVERIFY(op.performOperation());
    QCOMPARE(OperationTest::readFile(work + "/args"), QByteArray("a workingdirectory=/x\n"));
}

void tst_ElevatedExecuteOperation::environment()
{
    // This goes into the process environment, the two calls below into the installer's overlay.
    // One name is in both, to see which of them wins.
    qputenv("OVRIN_EXECUTE_INHERITED", "inherited");
    RivoUpdater::Environment::instance().setTemporaryValue("OVRIN_EXECUTE_OVERLAY", "overlay");
    RivoUpdater::Environment::instance().setTemporaryValue("OVRIN_EXECUTE_INHERITED", "replaced");
    const QString out = m_dir.filePath("env");
    ElevatedExecuteOperation op(nullptr);
    op.setArguments({"/bin/sh", "-c", "env > " + out});
    QVERIFY(op.performOperation());
    const QStringList lines = QString::fromLocal8Bit(OperationTest::readFile(out)).split('\n');
    QVERIFY(lines.contains("OVRIN_EXECUTE_OVERLAY=overlay"));
    // For a name in both places the overlay's value wins.
    QVERIFY(lines.contains("OVRIN_EXECUTE_INHERITED=replaced"));
    // The installer's own environment stays underneath.
    QVERIFY(lines.contains("PATH=" + qEnvironmentVariable("PATH")));
    // The overlay is applied to the started program only; the installer's own process does not get
    // the variable.
    QVERIFY(!qEnvironmentVariableIsSet("OVRIN_EXECUTE_OVERLAY"));
}

void tst_ElevatedExecuteOperation::detached()
{
    const QString out = m_dir.filePath("detached");
    ElevatedExecuteOperation op(nullptr);
    // The program outlives the step by far, so a busy machine cannot blur the two.
    op.setArguments({"/bin/sh", "-c", "sleep 5; echo done > " + out, "&"});
    QElapsedTimer timer;
    timer.start();
    QVERIFY(op.performOperation());
    // The program sleeps for 5 seconds, so a step that waited for it would take at least 5000 ms
    // and exceed the limit.
    QVERIFY2(timer.elapsed() < 4000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(!QFileInfo::exists(out));
    // Nobody waits for a detached program, so there is no exit code to record.
    QVERIFY(!op.hasValue("ExitCode"));
    // Polls until the program has written its file, which also shows that it survived the end of
    // the step.
    QTRY_COMPARE_WITH_TIMEOUT(OperationTest::readFile(out), QByteArray("done\n"), 20000);

    // A failed detached start is still noticed, but the message gives no reason and keeps the "&"
    // in the command line.
    op.setArguments({"/nonexistent/tool", "arg", "&"});
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), 128);
    QCOMPARE(op.errorString(), QString("Cannot start detached: \"/nonexistent/tool arg &\""));

    // "&" is last, so the marker before it is an ordinary argument.
    const QString marker = m_dir.filePath("marker");
    op.setArguments({"/bin/sh", "-c", "echo \"$1\" > " + marker, "sh", "showStandardError", "&"});
    QVERIFY(op.performOperation());
    // The detached program may still be running when the step returns, so the file is polled for
    // and not read once.
    QTRY_COMPARE(OperationTest::readFile(marker), QByteArray("showStandardError\n"));
}

void tst_ElevatedExecuteOperation::undo_data()
{
    QTest::addColumn<QStringList>("arguments");
    // "<unreadable>" is what readFile() gives when the file is absent, so it stands for an undo
    // that ran nothing.
    QTest::addColumn<QByteArray>("recorded");
    QTest::addColumn<bool>("result");
    QTest::newRow("no undo part") << QStringList {"/bin/true"} << QByteArray("<unreadable>") << true;
    // A marker with nothing after it is the same as no undo part, and not the "no program to run"
    // error that an empty first part causes.
    QTest::newRow("empty undo part") << QStringList {"/bin/true", "UNDOEXECUTE"} << QByteArray("<unreadable>")
                                     << true;
    // "%1" is filled in with the output path by undo().
    QTest::newRow("undo command") << QStringList {"/bin/true", "UNDOEXECUTE", "/bin/sh", "-c",
                                                  "echo undone > %1"}
                                  << QByteArray("undone\n") << true;
    // The first marker splits the list. The second belongs to the undo command and reaches the
    // shell as $1.
    QTest::newRow("later marker is an argument")
        << QStringList {"/bin/true", "UNDOEXECUTE", "/bin/sh", "-c", "echo \"$1\" > %1", "sh", "UNDOEXECUTE"}
        << QByteArray("UNDOEXECUTE\n") << true;
    // The undo part is read like a command of its own, with its own code list: 7 is accepted here,
    // though the first part has no list.
    QTest::newRow("undo with its own codes")
        << QStringList {"/bin/true", "UNDOEXECUTE", "{7}", "/bin/sh", "-c", "echo seven > %1; exit 7"}
        << QByteArray("seven\n") << true;
    // The file is written before the shell exits with 2, so the output is there although undo
    // fails.
    QTest::newRow("failing undo") << QStringList {"/bin/true", "UNDOEXECUTE", "/bin/sh", "-c",
                                                  "echo x > %1; exit 2"}
                                  << QByteArray("x\n") << false;
}

void tst_ElevatedExecuteOperation::undo()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, recorded);
    QFETCH(bool, result);
    // The row name makes the path unique within the shared directory, so no row finds the file of
    // another.
    const QString out = m_dir.filePath(QString("undo-%1").arg(QTest::currentDataTag()));
    // The row names contain blanks, so the path needs quotes to stay one word in the shell script.
    for (QString &argument : arguments)
        argument.replace("%1", "'" + out + "'");

    ElevatedExecuteOperation op(nullptr);
    op.setArguments(arguments);
    QVERIFY(op.performOperation());
    QCOMPARE(op.value("ExitCode"), QVariant(0));
    // The undo command must not have run yet: performOperation() stops at the marker.
    QVERIFY(!QFileInfo::exists(out));
    QCOMPARE(op.undoOperation(), result);
    QCOMPARE(OperationTest::readFile(out), recorded);
    // Undo overwrites the exit code of the first run, so 0 becomes 7.
    if (arguments.contains("{7}"))
        QCOMPARE(op.value("ExitCode"), QVariant(7));
    if (!result)
        QCOMPARE(op.errorString(),
                 QString("Execution failed (Unexpected exit code: 2): \"/bin/sh -c echo x > '%1'; exit 2\"")
                     .arg(out));
}

void tst_ElevatedExecuteOperation::output()
{
    ElevatedExecuteOperation op(nullptr);
    QSignalSpy spy(&op, &ElevatedExecuteOperation::outputTextChanged);
    QVERIFY(spy.isValid());
    op.setArguments({"/bin/sh", "-c", "echo out; echo err >&2"});
    QVERIFY(op.performOperation());
    // The output may arrive in several signals, depending on timing, so the pieces are joined
    // before comparing.
    QString all;
    for (const QList<QVariant> &arguments : qAsConst(spy))
        all += arguments.at(0).toString();
    // Standard error is left out as long as the marker has not been given.
    QCOMPARE(all, QString("out\n"));

    // With the marker standard error is shown too, also in later runs of the same object.
    spy.clear();
    op.setArguments({"/bin/sh", "-c", "echo out; sleep 0.1; echo err >&2", "showStandardError"});
    QVERIFY(op.performOperation());
    // The output of the marked run is dropped, so that what follows comes from the next run, whose
    // arguments have no marker.
    spy.clear();
    op.setArguments({"/bin/sh", "-c", "echo err >&2"});
    QVERIFY(op.performOperation());
    all.clear();
    for (const QList<QVariant> &arguments : qAsConst(spy))
        all += arguments.at(0).toString();
    QCOMPARE(all, QString("err\n"));

    // Bytes after a zero byte are not shown.
    spy.clear();
    ElevatedExecuteOperation zero(nullptr);
    QSignalSpy zeroSpy(&zero, &ElevatedExecuteOperation::outputTextChanged);
    // printf turns "\000" into a zero byte and writes three bytes: "a", zero, "b". One signal
    // arrives and carries just "a".
    zero.setArguments({"/usr/bin/printf", "a\\000b"});
    QVERIFY(zero.performOperation());
    QCOMPARE(zeroSpy.count(), 1);
    QCOMPARE(zeroSpy.at(0).at(0).toString(), QString("a"));
}

void tst_ElevatedExecuteOperation::cancelOnPoolThread()
{
    Ovrin::PackageManagerCore core;
    ElevatedExecuteOperation op(&core);
    // The signal is sent from the main thread, where op was created, so the slot runs there while
    // performOperation() is busy on the pool thread.
    QObject::connect(&core, SIGNAL(installationInterrupted()), &op, SLOT(cancelOperation()));
    // The program marks that it runs: a cancel sent before then would reach nothing.
    const QString marker = m_dir.filePath("cancel-started");
    // exec replaces the shell with sleep, so cancelling ends the sleeping process itself and
    // leaves no child behind.
    const QString script = "touch '" + marker + "'; exec sleep 30";
    op.setArguments({"/bin/sh", "-c", script});

    QElapsedTimer timer;
    timer.start();
    const bool result = runOnPool([&op] { return op.performOperation(); },
                                  [&core, &marker] {
                                      // Sent also on a time-out, so that the run ends; the
                                      // marker check below then fails.
                                      const bool started = QTest::qWaitFor(
                                          [&marker] { return QFileInfo::exists(marker); }, 20000);
                                      Q_UNUSED(started)
                                      Q_EMIT core.installationInterrupted();
                                  });
    QVERIFY(!result);
    QVERIFY(QFileInfo::exists(marker));
    // Without a working cancel the program would sleep for 30 seconds. The limit lies below that
    // and still leaves 5 seconds after the longest wait for the marker.
    QVERIFY2(timer.elapsed() < 25000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(op.error(), 128);
    // A cancelled program was ended from outside, so it is reported as a crash and not with a
    // message of its own.
    QCOMPARE(op.errorString(), "Program crashed: \"/bin/sh -c " + script + "\"");

    // Between runs a cancel reaches nothing.
    op.cancelOperation();
    // The idle cancel is not remembered: the next run on the same object succeeds.
    op.setArguments({"/bin/true"});
    QVERIFY(op.performOperation());
}

void tst_ElevatedExecuteOperation::cancelOnMainThread()
{
    ElevatedExecuteOperation op(nullptr);
    op.setArguments({"/bin/sh", "-c", "sleep 30"});
    // The timer belongs to this thread and fires only if performOperation() processes events while
    // it waits. A blocking wait would last the full 30 seconds and break the time limit below.
    QTimer::singleShot(300, &op, &ElevatedExecuteOperation::cancelOperation);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!op.performOperation());
    QVERIFY(timer.elapsed() < 10000);
    QCOMPARE(op.errorString(), QString("Program crashed: \"/bin/sh -c sleep 30\""));
}

void tst_ElevatedExecuteOperation::restoredFromXml()
{
    const QString out = m_dir.filePath("restored");
    ElevatedExecuteOperation op(nullptr);
    // The list "{0,5}" makes exit code 5 a success for the first command. The undo command has no
    // list and so has to exit with 0.
    op.setArguments(
        {"{0,5}", "/bin/sh", "-c", "exit 5", "UNDOEXECUTE", "/bin/sh", "-c", "echo undone > " + out});
    QVERIFY(op.performOperation());
    const std::unique_ptr<ElevatedExecuteOperation> copy
        = OperationTest::restored<ElevatedExecuteOperation>(op);
    QVERIFY(copy);
    // The exit code is part of the stored form and comes back as a number, equal to QVariant(5).
    QCOMPARE(copy->value("ExitCode"), QVariant(5));
    // The copy has never run anything itself; the undo command comes entirely from the restored
    // arguments.
    QVERIFY(copy->undoOperation());
    QCOMPARE(OperationTest::readFile(out), QByteArray("undone\n"));
    QCOMPARE(copy->value("ExitCode"), QVariant(0));
}

// Creates the application object that the event loops, timers and future watchers in these tests
// depend on.
QTEST_MAIN(tst_ElevatedExecuteOperation)
#include "tst_elevatedexecuteoperation.moc"
