// SPDX-License-Identifier: LGPL-2.1-or-later
#include "operationtestutils.h"

#include "consumeoutputoperation.h"
#include "init.h"
#include "packagemanagercore.h"
#include "updateoperationfactory.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

using Ovrin::ConsumeOutputOperation;

// Runs small generated shell scripts through the operation and checks which text ends up under an
// installer key, or which error is reported and that nothing was stored. initTestCase() runs
// before the other tests and registers the operations; script() writes programs into one temporary
// directory that all tests share. Each test that performs the operation builds its own
// PackageManagerCore, so stored values do not carry over. Expected warnings are announced with
// ignoreMessage() before performOperation(), because QtTest matches them as they are emitted and
// fails the test if an announced one never comes.
class tst_ConsumeOutputOperation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void output_data();
    void output();
    void emptyOutputRunsThreeTimes();
    void hangingProgramIsKilled();
    void failures_data();
    void failures();
    void undoKeepsTheValue();

private:
    QString script(const QString &name, const QByteArray &body);
    QTemporaryDir m_dir;
};

void tst_ConsumeOutputOperation::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The library's log handler would hide messages from the test's checks.
    const QtMessageHandler testHandler = qInstallMessageHandler(nullptr);
    Ovrin::init();
    // Installing nullptr above returned the handler of QtTest. It has to be put back after init(),
    // or ignoreMessage() would no longer see the warnings that later tests expect.
    qInstallMessageHandler(testHandler);
    // Going through the factory shows that init() registered the name. The other tests construct
    // the class directly and would not notice a missing registration.
    std::unique_ptr<RivoUpdater::UpdateOperation> op(
        RivoUpdater::UpdateOperationFactory::instance().createProduct("ConsumeOutput", nullptr));
    QVERIFY(op);
    QCOMPARE(op->name(), QString("ConsumeOutput"));
}

// Returns the path of an executable shell script, or an empty string if it could not be written.
// Using a name again replaces the earlier script, as the rows of output() do with "program".
QString tst_ConsumeOutputOperation::script(const QString &name, const QByteArray &body)
{
    const QString path = m_dir.filePath(name);
    if (!OperationTest::writeFile(path, "#!/bin/sh\n" + body + "\n"))
        return QString();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

void tst_ConsumeOutputOperation::output_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");
    QTest::newRow("exit code ignored") << QByteArray("printf x; exit 5") << QStringList() << "x";
    // The script prints each argument followed by "|". The argument with a space stays whole, the
    // empty one is still passed, and $HOME is not expanded because no shell sees the command line.
    QTest::newRow("arguments passed unchanged")
        << QByteArray("printf '%s|' \"$@\"") << QStringList {"a b", "", "$HOME"} << "a b||$HOME|";
    // The placeholder comes from what the program prints, not from its arguments. output() sets
    // TargetDir to /opt/app, which gives /opt/app/bin.
    QTest::newRow("variables substituted")
        << QByteArray("printf '@TargetDir@/bin'") << QStringList() << "/opt/app/bin";
    // Standard error is not collected, so this counts as empty output and also brings the warning
    // that output() expects.
    QTest::newRow("standard error only") << QByteArray("echo err >&2") << QStringList() << "";
    // The doubled backslash leaves \000 for the shell's printf, which emits "a", a zero byte and
    // "b". The stored text ends before the zero.
    QTest::newRow("cut at a zero byte") << QByteArray("printf 'a\\000b'") << QStringList() << "a";
    QTest::newRow("lines kept") << QByteArray("printf 'one\\ntwo\\n'") << QStringList() << "one\ntwo\n";
}

void tst_ConsumeOutputOperation::output()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    const QString program = script("program", body);
    QVERIFY(!program.isEmpty());

    Ovrin::PackageManagerCore core;
    core.setValue("TargetDir", "/opt/app");
    // An old value makes sure that even empty output overwrites the key instead of leaving it as
    // it was.
    core.setValue("Result", "previous");
    ConsumeOutputOperation op(&core);
    op.setArguments(QStringList {"Result", program} + arguments);
    if (expected.isEmpty())
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^Cannot get any query output from executable"));
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
    QCOMPARE(op.error(), 0);
    QCOMPARE(core.value("Result", "unset"), expected);
}

void tst_ConsumeOutputOperation::emptyOutputRunsThreeTimes()
{
    const QString runs = m_dir.filePath("runs");
    // Each start adds a line to a file, so the runs can be counted while standard output stays
    // empty.
    const QString program = script("silent", "echo run >> '" + runs.toLocal8Bit() + "'");
    Ovrin::PackageManagerCore core;
    ConsumeOutputOperation op(&core);
    op.setArguments({"Result", program});
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Cannot get any query output from executable"));
    QElapsedTimer timer;
    timer.start();
    QVERIFY(op.performOperation());
    // The script ends almost at once, so the 1.5 seconds come from the operation pausing around
    // its attempts. Retrying without a pause would fail here.
    QVERIFY(timer.elapsed() >= 1500);
    QCOMPARE(OperationTest::readFile(runs), QByteArray("run\nrun\nrun\n"));
    // The default "unset" would come back if nothing had been stored; the key must exist and hold
    // an empty string.
    QCOMPARE(core.value("Result", "unset"), QString());
}

void tst_ConsumeOutputOperation::hangingProgramIsKilled()
{
    const QString runs = m_dir.filePath("hanging-runs");
    // exec turns the shell itself into sleep, so killing the started process ends the sleep too.
    // Otherwise only the shell would die, and sleep would live on with the output pipe open.
    const QString program = script("hanging", "echo run >> '" + runs.toLocal8Bit() + "'; exec sleep 60");
    Ovrin::PackageManagerCore core;
    ConsumeOutputOperation op(&core);
    op.setArguments({"Result", program});
    // One call covers one message, so each of the three attempts needs its own.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("process is still running, need to kill it\\.$"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("process is still running, need to kill it\\.$"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("process is still running, need to kill it\\.$"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Cannot get any query output from executable"));
    QElapsedTimer timer;
    timer.start();
    QVERIFY(op.performOperation());
    // 30 seconds over three attempts is 10 seconds each on average. The upper bound is below the
    // 60 seconds of a single sleep, which proves that the programs were cut short.
    QVERIFY(timer.elapsed() >= 30000);
    QVERIFY(timer.elapsed() < 45000);
    QCOMPARE(OperationTest::readFile(runs), QByteArray("run\nrun\nrun\n"));
    QCOMPARE(core.value("Result", "unset"), QString());
}

void tst_ConsumeOutputOperation::failures_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("error");
    // failures() puts the program's path in for %1. A text ending in ": " is compared as a prefix
    // only, because a reason from the system follows it.
    QTest::addColumn<QString>("errorString");
    QTest::newRow("one argument")
        << "one" << 1
        << "Invalid arguments in ConsumeOutput: 1 arguments given, at least 2 arguments "
           "expected in the form: <to be saved installer key name> <executable> "
           "[argument1] [argument2] [...].";
    QTest::newRow("no engine") << "nocore" << 128
                               << "Needed installer object in ConsumeOutput operation is empty.";
    QTest::newRow("empty key") << "emptykey" << 128
                               << "Cannot save the output of \"%1\" to an empty installer key value.";
    QTest::newRow("missing program") << "missing" << 128
                                     << "File \"%1\" does not exist or is not an executable binary.";
    QTest::newRow("not executable") << "noexec" << 128
                                    << "File \"%1\" does not exist or is not an executable binary.";
    QTest::newRow("directory") << "directory" << 128
                               << "File \"%1\" does not exist or is not an executable binary.";
    QTest::newRow("crash") << "crash" << 128 << "Running \"%1\" resulted in a crash.";
    // Executable, but not a program the system can start.
    QTest::newRow("cannot start") << "garbage" << 128 << "Cannot start \"%1\": ";
}

void tst_ConsumeOutputOperation::failures()
{
    QFETCH(QString, setup);
    QFETCH(int, error);
    QFETCH(QString, errorString);

    // Program and key start out valid and each setup spoils one thing, so the error can have only
    // that cause.
    QString program = script("good", "printf x");
    QString key = "Result";
    if (setup == "missing") {
        program = m_dir.filePath("missing");
    } else if (setup == "noexec") {
        program = m_dir.filePath("plain");
        QVERIFY(OperationTest::writeFile(program, "#!/bin/sh\nprintf x\n"));
    } else if (setup == "directory") {
        // Directories normally carry the execute bit, so testing that bit alone would let this one
        // through.
        program = m_dir.path();
    } else if (setup == "crash") {
        // The shell prints first and then kills itself, $$ being its own process id. The output
        // already received must not be stored.
        program = script("crash", "printf partial; kill -SEGV $$");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("crashed with exit code"));
    } else if (setup == "garbage") {
        program = m_dir.filePath("garbage");
        // The length is 1 byte for the escape plus 11 characters. The literal is split because "E"
        // is a hex digit and would join the escape.
        QVERIFY(OperationTest::writeFile(program,
                                         QByteArray("\x7f"
                                                    "ELF garbage",
                                                    12)));
        QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner);
    } else if (setup == "emptykey") {
        key.clear();
    }

    Ovrin::PackageManagerCore core;
    ConsumeOutputOperation op(setup == "nocore" ? nullptr : &core);
    op.setArguments(setup == "one" ? QStringList {"Result"} : QStringList {key, program});
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), error);
    // The operation reports the absolute path with native separators, so the expected path gets
    // the same conversion.
    const QString expected = errorString.arg(QDir::toNativeSeparators(QFileInfo(program).absoluteFilePath()));
    if (expected.endsWith(": "))
        QVERIFY2(op.errorString().startsWith(expected) && op.errorString().size() > expected.size(),
                 qPrintable(op.errorString()));
    else
        QCOMPARE(op.errorString(), expected);
    // No failure may store anything, not even an empty string, which would be returned here
    // instead of the default.
    QCOMPARE(core.value("Result", "unset"), QString("unset"));
}

void tst_ConsumeOutputOperation::undoKeepsTheValue()
{
    Ovrin::PackageManagerCore core;
    ConsumeOutputOperation op(&core);
    op.setArguments({"Result", script("value", "printf kept")});
    QVERIFY(op.performOperation());
    QVERIFY(op.undoOperation());
    // Undo reports success but neither clears the key nor brings back an earlier value.
    QCOMPARE(core.value("Result"), QString("kept"));
}

QTEST_MAIN(tst_ConsumeOutputOperation)
#include "tst_consumeoutputoperation.moc"
