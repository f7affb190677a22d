// SPDX-License-Identifier: LGPL-2.1-or-later
// Helper of the lock-file, run-once and restart tests: holds a lock, answers a run-once check
// or records how it was started, in a process of its own.
#include "lockfile.h"
#include "runoncechecker.h"
#include "selfrestarter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <cstdio>

namespace {

void print(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// restart RECORD [ARGS...]: appends the working directory and the arguments to RECORD and asks
// for a restart when RECORD was empty. With the argument "toggle" the request is cleared again.
int restart(int argc, char *argv[])
{
    SelfRestarter restarter(argc, argv);
    const QString record = QString::fromLocal8Bit(argv[2]);
    QFile file(record);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append))
        return 2;
    file.seek(0);
    const bool first = file.readAll().isEmpty();
    QStringList line {QDir::currentPath()};
    for (int i = 1; i < argc; ++i)
        line << QString::fromLocal8Bit(argv[i]);
    file.write((line.join(QLatin1Char('|')) + QLatin1Char('\n')).toLocal8Bit());
    file.close();
    if (first) {
        SelfRestarter::setRestartOnQuit(true);
        if (line.contains(QLatin1String("toggle")))
            SelfRestarter::setRestartOnQuit(false);
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc >= 3 && qstrcmp(argv[1], "restart") == 0)
        return restart(argc, argv);

    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);

    if (mode == QLatin1String("lock")) {
        RivoUpdater::LockFile lock(args.value(2));
        if (!lock.lock()) {
            print(QLatin1String("failed: ") + lock.errorString());
            return 1;
        }
        print(QStringLiteral("locked"));
        for (;;)
            QThread::sleep(1);
    }
    if (mode == QLatin1String("sleep")) {
        print(QStringLiteral("sleeping"));
        for (;;)
            QThread::sleep(1);
    }
    if (mode == QLatin1String("running")) {
        RunOnceChecker checker(args.value(3));
        const bool running = checker.isRunning(RunOnceChecker::ConditionFlags(args.value(2).toInt()));
        print(running ? QStringLiteral("running") : QStringLiteral("alone"));
        return 0;
    }
    return 2;
}
