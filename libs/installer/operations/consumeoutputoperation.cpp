// SPDX-License-Identifier: LGPL-2.1-or-later
#include "consumeoutputoperation.h"

#include "packagemanagercore.h"
#include "utils.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <climits>

namespace Ovrin {

// Runs a program and saves what it prints to standard output under a key of the engine.
// performOperation() checks its arguments and the executable first, then starts the program up to
// three times until a run yields output. A crash or a failed start fails the operation, while
// three silent runs store an empty value and still succeed. There is nothing to back up, and undo
// leaves the stored value as it is.
ConsumeOutputOperation::ConsumeOutputOperation(PackageManagerCore *core) : UpdateOperation(core)
{
    setName(QStringLiteral("ConsumeOutput"));
}

void ConsumeOutputOperation::backup() { }

bool ConsumeOutputOperation::performOperation()
{
    if (!checkArgumentCount(
            2, INT_MAX, tr("<to be saved installer key name> <executable> [argument1] [argument2] [...]")))
        return false;

    PackageManagerCore *const core = packageManager();
    if (!core) {
        setError(OperationFailed, tr("Needed installer object in %1 operation is empty.").arg(name()));
        return false;
    }

    const QStringList arguments = this->arguments();
    const QString key = arguments.at(0);
    const QFileInfo executable(arguments.at(1));
    if (key.isEmpty()) {
        setError(OperationFailed,
                 tr("Cannot save the output of \"%1\" to an empty installer key value.")
                     .arg(QDir::toNativeSeparators(arguments.at(1))));
        return false;
    }
    // The absolute path keeps QProcess from searching PATH for a bare name, so the file checked
    // here is the one that gets started.
    const QString program = executable.absoluteFilePath();
    if (!executable.isFile() || !executable.isExecutable()) {
        setError(OperationFailed,
                 tr("File \"%1\" does not exist or is not an executable binary.")
                     .arg(QDir::toNativeSeparators(program)));
        return false;
    }

    const QStringList programArguments = arguments.mid(2);
    QByteArray output;
    int emptyRuns = 0;
    for (;;) {
        QProcess process;
        process.start(program, programArguments, QIODevice::ReadOnly);
        if (!process.waitForStarted(30000)) {
            setError(
                OperationFailed,
                tr("Cannot start \"%1\": %2").arg(QDir::toNativeSeparators(program), process.errorString()));
            return false;
        }
        // Output is read just from a run that ends within 10 seconds; one that takes longer counts
        // as empty, is killed below and tried again.
        if (process.waitForFinished(10000)) {
            if (process.exitStatus() == QProcess::CrashExit) {
                qWarning() << program << programArguments << "crashed with exit code" << process.exitCode()
                           << "standard output: " << process.readAllStandardOutput()
                           << "error output: " << process.readAllStandardError();
                setError(OperationFailed,
                         tr("Running \"%1\" resulted in a crash.").arg(QDir::toNativeSeparators(program)));
                return false;
            }
            output.append(process.readAllStandardOutput());
        }
        if (output.isEmpty()) {
            // Three runs that all time out take about 3 x (10 + 0.5) = 31.5 seconds before the
            // loop gives up.
            uiDetachedWait(500);
            ++emptyRuns;
        }
        if (process.state() != QProcess::NotRunning) {
            qWarning() << program << "process is still running, need to kill it.";
            process.kill();
            // A QProcess should not be destroyed while its process runs, so the kill is waited for
            // before the next pass.
            process.waitForFinished();
        }
        if (!output.isEmpty() || emptyRuns >= 3)
            break;
    }

    if (output.isEmpty())
        qWarning() << "Cannot get any query output from executable" << program;

    core->setValue(key, QString::fromLocal8Bit(output.constData()));
    return true;
}

bool ConsumeOutputOperation::undoOperation()
{
    return true;
}

bool ConsumeOutputOperation::testOperation()
{
    return true;
}

} // namespace Ovrin
