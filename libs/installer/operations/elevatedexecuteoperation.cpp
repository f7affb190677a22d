// SPDX-License-Identifier: LGPL-2.1-or-later
#include "elevatedexecuteoperation.h"

#include "environment.h"
#include "qprocesswrapper.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>

#include <climits>

namespace Ovrin {

namespace {

// Splits the argument list into two commands: what stands before it runs in performOperation(),
// what follows it runs in undoOperation(). The match is exact, including letter case.
const QLatin1String scUndoExecute("UNDOEXECUTE");

// Takes out the first argument that starts with the key (any letter case) and every argument
// equal to it, and returns the rest of it. Only a leading key counts, so text substituted into
// an argument cannot turn it into an option.
QString takeKeyValue(QStringList *arguments, const QString &key)
{
    for (const QString &argument : qAsConst(*arguments)) {
        if (argument.startsWith(key, Qt::CaseInsensitive)) {
            // A copy, because argument refers to an element of the list that removeAll() is about
            // to change.
            const QString found = argument;
            arguments->removeAll(found);
            return found.mid(key.size());
        }
    }
    return QString();
}

bool isMainThread()
{
    // Without an application object no thread counts as the main one.
    const QCoreApplication *application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

} // namespace

// Runs one command at a time for both directions. run() owns the process and sets errors, values
// and signals on q.
class ElevatedExecuteOperation::Private
{
public:
    explicit Private(ElevatedExecuteOperation *qq) : q(qq) { }

    bool run(QStringList arguments);
    void readProcessOutput();

    ElevatedExecuteOperation *q;
    // Non-null only while run() is working with a process that it waits for.
    QProcessWrapper *process = nullptr;
    bool showStandardError = false;
};

ElevatedExecuteOperation::ElevatedExecuteOperation(PackageManagerCore *core)
    : UpdateOperation(core), d(new Private(this))
{
    setName(QStringLiteral("Execute"));
}

ElevatedExecuteOperation::~ElevatedExecuteOperation() = default;

void ElevatedExecuteOperation::backup() { }

bool ElevatedExecuteOperation::performOperation()
{
    if (!checkArgumentCount(1, INT_MAX))
        return false;

    QStringList arguments = this->arguments();
    const int undo = arguments.indexOf(scUndoExecute);
    // With "a", "x", "UNDOEXECUTE", "b" this keeps "a" and "x". A marker in first place leaves an
    // empty list, which run() rejects as invalid arguments.
    if (undo >= 0)
        arguments = arguments.mid(0, undo);
    return d->run(arguments);
}

bool ElevatedExecuteOperation::undoOperation()
{
    const QStringList arguments = this->arguments();
    const int undo = arguments.indexOf(scUndoExecute);
    // No marker, or nothing behind it, means that there is no undo command, which counts as
    // success.
    if (undo < 0 || undo == arguments.size() - 1)
        return true;
    return d->run(arguments.mid(undo + 1));
}

bool ElevatedExecuteOperation::testOperation()
{
    return true;
}

void ElevatedExecuteOperation::cancelOperation()
{
    // Reaches the process through the connection made in run(); while no process is running, that
    // connection does not exist.
    Q_EMIT cancelProcess();
}

void ElevatedExecuteOperation::readProcessOutput()
{
    d->readProcessOutput();
}

// Takes the list by value and consumes it step by step, leaving the operation's stored arguments
// intact. The order of the steps is part of the syntax: key options go first, then the trailing
// flag, then the leading exit codes, and what remains is the program with its arguments.
bool ElevatedExecuteOperation::Private::run(QStringList arguments)
{
    const QString workingDirectory = takeKeyValue(&arguments, QStringLiteral("workingdirectory="));
    const QString customErrorMessage = takeKeyValue(&arguments, QStringLiteral("errormessage="));

    if (!arguments.isEmpty() && arguments.last().endsWith(QLatin1String("showStandardError"))) {
        showStandardError = true;
        arguments.removeLast();
    }

    // Zero is the only accepted code unless a list is given. "{1,2}" replaces the default, so 0
    // then counts as a failure; "{0,1}" accepts both.
    QList<int> allowedExitCodes {0};
    static const QRegularExpression codes(QStringLiteral("^\\{((-?\\d+,)*-?\\d+)\\}$"));
    if (!arguments.isEmpty()) {
        const QRegularExpressionMatch match = codes.match(arguments.first());
        if (match.hasMatch()) {
            allowedExitCodes.clear();
            const QStringList numbers = match.captured(1).split(QLatin1Char(','));
            for (const QString &number : numbers)
                allowedExitCodes.append(number.toInt());
            arguments.removeFirst();
        }
    }

    if (arguments.isEmpty()) {
        q->setError(InvalidArguments, tr("Invalid arguments in %1: no program to run.").arg(q->name()));
        return false;
    }

    // Built while the program is still in the list, so error messages show the whole command.
    const QString callstr = arguments.join(QLatin1Char(' '));

    // A trailing "&" starts the program without waiting for it: no output is read and no exit code
    // is stored. A lone "&" is not taken as this marker.
    if (arguments.size() >= 2 && arguments.last() == QLatin1String("&")) {
        arguments.removeLast();
        const QString program = arguments.takeFirst();
        if (QProcessWrapper::startDetached(program, arguments))
            return true;
        q->setError(OperationFailed, tr("Cannot start detached: \"%1\"").arg(callstr));
        return false;
    }

    process = new QProcessWrapper();
    if (!workingDirectory.isEmpty()) {
        process->setWorkingDirectory(workingDirectory);
        qDebug() << "ElevatedExecuteOperation setWorkingDirectory:" << workingDirectory;
    }

    // The program gets the installer's environment with the temporary variables on top.
    const QProcessEnvironment environment
        = RivoUpdater::Environment::instance().applyTo(QProcessEnvironment::systemEnvironment());
    process->setEnvironment(environment.toStringList());

    if (showStandardError)
        process->setProcessChannelMode(QProcessWrapper::MergedChannels);

    // The wrapper belongs to this thread. Waiting in a local event loop instead of a blocking
    // wait lets a cancel request queued from the GUI thread reach it also on a pool thread.
    connect(q, &ElevatedExecuteOperation::cancelProcess, process, &QProcessWrapper::cancel);
    QEventLoop loop;
    // Queued, because a quit() called before exec() has no effect, while a queued one is delivered
    // once the loop runs.
    connect(process, &QProcessWrapper::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    // Direct, so the output is read in the thread that emits the signal, while the process still
    // exists.
    connect(process, &QProcessWrapper::readyRead, q, &ElevatedExecuteOperation::readProcessOutput,
            Qt::DirectConnection);

    const QString program = arguments.takeFirst();
    process->start(program, arguments, QIODevice::ReadWrite);
    qDebug() << program << "started, arguments:" << arguments.join(QLatin1Char(' '));

    bool success = true;
    // On the main thread the wait for the start is limited to 30 seconds, as it blocks the user
    // interface; on other threads it has no limit.
    if (!process->waitForStarted(isMainThread() ? 30000 : -1)) {
        // Nothing ran: there is no exit code to store or compare.
        q->setError(OperationFailed, tr("Cannot start: \"%1\": %2").arg(callstr, process->errorString()));
        success = false;
    } else {
        // A short program may already have ended during the wait above. Entering the loop then
        // could wait for a finish that is already past.
        if (process->state() != QProcess::NotRunning)
            loop.exec();
        // Collects what is left after the last readyRead, before the process is deleted.
        readProcessOutput();

        // Stored before the result is judged, so the code is available after a failure too.
        q->setValue(QStringLiteral("ExitCode"), process->exitCode());

        if (process->exitStatus() == QProcess::CrashExit) {
            // The code of a crash is the signal's number, not one the program chose.
            q->setError(OperationFailed, tr("Program crashed: \"%1\"").arg(callstr));
            success = false;
        } else if (!allowedExitCodes.contains(process->exitCode())) {
            if (customErrorMessage.isEmpty()) {
                q->setError(OperationFailed,
                            tr("Execution failed (Unexpected exit code: %1): \"%2\"")
                                .arg(QString::number(process->exitCode()), callstr));
            } else {
                q->setError(OperationFailed, customErrorMessage);
            }
            // Standard error that was not merged into the normal output is logged only for a
            // rejected exit code.
            const QByteArray standardErrorOutput = process->readAllStandardError();
            if (!standardErrorOutput.isEmpty())
                qWarning().noquote() << QString::fromLocal8Bit(standardErrorOutput);
            success = false;
        }
    }

    delete process;
    // Makes a later readProcessOutput() return at once instead of using the deleted process.
    process = nullptr;
    return success;
}

void ElevatedExecuteOperation::Private::readProcessOutput()
{
    if (!process)
        return;
    if (QThread::currentThread() != process->thread()) {
        qDebug() << Q_FUNC_INFO << "can only be called from the same thread as the process is.";
    }
    const QByteArray output = process->readAll();
    // The direct call at the end of run() often finds nothing new, and no empty text should be
    // sent out.
    if (output.isEmpty())
        return;
    // The error state belongs to the operation, so output is logged as a warning when a failure
    // has already been recorded on it.
    if (q->error() == OperationFailed)
        qWarning() << output;
    else
        qDebug() << output;
    Q_EMIT q->outputTextChanged(QString::fromLocal8Bit(output.constData()));
}

} // namespace Ovrin
