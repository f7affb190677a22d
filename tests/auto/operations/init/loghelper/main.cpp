// SPDX-License-Identifier: LGPL-2.1-or-later
// Logs a fixed set of messages through the library's message handler.
// Usage: loghelper [--verbose] LOGFILE
#include "globals.h"
#include "init.h"
#include "verbosewriter.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>

#include <vector>

// Sends messages of several kinds through Qt logging, some of them from four threads at once, and
// then flushes the collected log to the given file. Verbosity is set before init(), and the file
// name only after all messages, just before the flush. The exit code is 0 if the flush succeeded
// and 1 otherwise.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("--verbose")) {
        Ovrin::setVerbose(true);
        // Leaves the log file as the first argument in both forms of the call.
        args.removeFirst();
    }
    Ovrin::init();
    // Called twice on purpose: a second start-up must not double the lines.
    Ovrin::init();

    qWarning("This plugin does not support propagateSizeHints()");
    QMessageLogger(nullptr, 0, nullptr).debug("plain debug");
    QMessageLogger(nullptr, 0, nullptr).warning("plain warning ");
    QMessageLogger(nullptr, 0, nullptr).info("\"quoted\"");
    QMessageLogger(nullptr, 0, nullptr).critical("\"\"");
    QMessageLogger(nullptr, 0, nullptr).warning("two blanks  ");
    QMessageLogger("file.cpp", 12, "void f()").warning("located warning");
    QMessageLogger("file.cpp", 13, "void g()").debug("located debug");
    qDebug() << "streamed" << QStringLiteral("text");

    // Lines from several threads stay whole.
    std::vector<QThread *> threads;
    for (int t = 0; t < 4; ++t) {
        // Captures t by value, because the loop goes on changing it while the thread runs.
        threads.push_back(QThread::create([t] {
            for (int i = 0; i < 50; ++i)
                QMessageLogger(nullptr, 0, nullptr).info("thread %d line %d", t, i);
        }));
        threads.back()->start();
    }
    for (QThread *thread : threads) {
        // A running QThread must not be deleted, and the flush below needs all 200 lines.
        thread->wait();
        delete thread;
    }

    Ovrin::VerboseWriter::instance()->setFileName(args.value(0));
    Ovrin::PlainVerboseWriterOutput output;
    return Ovrin::VerboseWriter::instance()->flush(&output) ? 0 : 1;
}
