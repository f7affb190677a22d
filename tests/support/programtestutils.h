// SPDX-License-Identifier: LGPL-2.1-or-later
// The program started as a process by the tests: its environment, one run to its end, and a
// run that the test follows while it goes on.
#ifndef PROGRAMTESTUTILS_H
#define PROGRAMTESTUTILS_H

#include <QByteArray>
#include <QByteArrayList>
#include <QDeadlineTimer>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace ProgramTest {

// Long enough for a loaded machine; a run that takes it has hung.
constexpr int Timeout = 180000;

struct Run
{
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QByteArray out;
    QByteArray err;
};

// The system's environment with the offscreen platform, and a runtime directory and a temporary
// directory of the test program's own (mode 0700, as the toolkit wants the first): the
// programs of one test share their lock files, never those of another test or of a user.
inline QProcessEnvironment environment(const QMap<QString, QString> &extra = {})
{
    static QTemporaryDir runtimeDirectory;
    static QTemporaryDir temporaryDirectory;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDirectory.path());
    environment.insert(QStringLiteral("TMPDIR"), temporaryDirectory.path());
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        environment.insert(it.key(), it.value());
    return environment;
}

// Starts the program; false when it did not start.
inline bool start(QProcess *process, const QString &program, const QStringList &arguments,
                  const QMap<QString, QString> &extra = {})
{
    process->setProcessEnvironment(environment(extra));
    process->start(program, arguments);
    return process->waitForStarted(Timeout);
}

// Waits for the process to end and collects what it wrote; a process that does not end in
// time is killed and reported as "<did not finish>".
inline Run finish(QProcess *process)
{
    Run run;
    if (!process->waitForFinished(Timeout)) {
        process->kill();
        process->waitForFinished(Timeout);
        run.err = "<did not finish>";
        return run;
    }
    run.exitCode = process->exitCode();
    run.exitStatus = process->exitStatus();
    run.out = process->readAllStandardOutput();
    run.err = process->readAllStandardError();
    return run;
}

inline Run run(const QString &program, const QStringList &arguments, const QMap<QString, QString> &extra = {})
{
    QProcess process;
    if (!start(&process, program, arguments, extra)) {
        Run run;
        run.err = "<did not start: " + process.errorString().toLocal8Bit() + '>';
        return run;
    }
    return finish(&process);
}

// Reads standard output until it holds text or the process ends; what was read is appended to
// out. True when the text arrived.
inline bool waitForOutput(QProcess *process, const QByteArray &text, QByteArray *out)
{
    const QDeadlineTimer deadline(Timeout);
    while (!out->contains(text) && process->state() == QProcess::Running && !deadline.hasExpired()) {
        process->waitForReadyRead(1000);
        *out += process->readAllStandardOutput();
    }
    *out += process->readAllStandardOutput();
    return out->contains(text);
}

// The lines of a text, without the empty one after its last line end.
inline QByteArrayList lines(const QByteArray &text)
{
    QByteArrayList result = text.split('\n');
    if (!result.isEmpty() && result.constLast().isEmpty())
        result.removeLast();
    return result;
}

} // namespace ProgramTest

#endif // PROGRAMTESTUTILS_H
