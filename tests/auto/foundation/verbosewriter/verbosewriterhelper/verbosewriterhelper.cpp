// SPDX-License-Identifier: LGPL-2.1-or-later
// Drives the process-wide log buffer through the commands given as arguments, in order, and
// prints what the calls return, one "key=value" line each:
//   append=TEXT   append a line
//   file=PATH     set the log file name
//   flush         flush through the plain file output; prints flush=true|false and flushed-at=TIME
//   flushfail     flush through an output that fails; prints flush=... and output=called|unused
//   sleep=MS      wait
//   checkexit     (first) print at exit, after the buffer is gone, whether instance() is null

#include "verbosewriter.h"

#include <QDateTime>
#include <QThread>

#include <cstdio>
#include <cstdlib>

namespace {

class FailingOutput : public Ovrin::VerboseWriterOutput
{
public:
    bool write(const QString &, QIODevice::OpenMode, const QByteArray &) override
    {
        called = true;
        return false;
    }
    bool called = false;
};

void print(const QString &key, const QString &value)
{
    std::printf("%s=%s\n", qPrintable(key), qPrintable(value));
    std::fflush(stdout);
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

void reportAfterExit()
{
    print(QStringLiteral("after-exit"),
          Ovrin::VerboseWriter::instance() ? QStringLiteral("alive") : QStringLiteral("null"));
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        const int equals = argument.indexOf(QLatin1Char('='));
        const QString command = equals < 0 ? argument : argument.left(equals);
        const QString value = equals < 0 ? QString() : argument.mid(equals + 1);

        if (command == QLatin1String("checkexit")) {
            // Registered before the buffer exists, so this runs after the buffer is destroyed.
            std::atexit(reportAfterExit);
        } else if (command == QLatin1String("append")) {
            Ovrin::VerboseWriter::instance()->appendLine(value);
        } else if (command == QLatin1String("file")) {
            Ovrin::VerboseWriter::instance()->setFileName(value);
        } else if (command == QLatin1String("flush")) {
            Ovrin::PlainVerboseWriterOutput output;
            print(QStringLiteral("flush"), boolText(Ovrin::VerboseWriter::instance()->flush(&output)));
            print(QStringLiteral("flushed-at"), QDateTime::currentDateTime().toString(Qt::TextDate));
        } else if (command == QLatin1String("flushfail")) {
            FailingOutput output;
            print(QStringLiteral("flush"), boolText(Ovrin::VerboseWriter::instance()->flush(&output)));
            print(QStringLiteral("output"),
                  output.called ? QStringLiteral("called") : QStringLiteral("unused"));
        } else if (command == QLatin1String("sleep")) {
            QThread::msleep(value.toULong());
        } else {
            std::fprintf(stderr, "unknown command %s\n", argv[i]);
            return 2;
        }
    }
    return 0;
}
