// SPDX-License-Identifier: LGPL-2.1-or-later
#include "testserverprocess.h"

#include <QDeadlineTimer>

namespace {

// Runs a helper script as a child process and learns its port from the first line of its standard
// output. The stop function also serves as the cleanup when that line is missing or wrong.
constexpr int StartTimeout = 30000;

} // namespace

bool startTestServerProcess(QProcess &process, const QString &python, const QStringList &arguments,
                            quint16 *port, QString *error)
{
    *port = 0;
    // The script's stderr goes to the test's own stderr, so only stdout is searched for the port.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(python, arguments);
    if (!process.waitForStarted(StartTimeout)) {
        *error = process.errorString();
        return false;
    }

    QByteArray output;
    const QDeadlineTimer deadline(StartTimeout);
    while (!output.contains('\n') && !deadline.hasExpired()) {
        if (!process.waitForReadyRead(int(deadline.remainingTime())))
            break;
        output += process.readAllStandardOutput();
    }
    // Without a newline left(-1) is empty, so a half-received port is refused.
    const QByteArray line = output.left(output.indexOf('\n')).trimmed();
    if (!line.startsWith("PORT ")) {
        *error = QStringLiteral("The test server did not start: ") + QString::fromLocal8Bit(output);
        stopTestServerProcess(process);
        return false;
    }
    *port = quint16(line.mid(5).toUInt());
    return *port != 0;
}

void stopTestServerProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.closeWriteChannel();
    // The wait after kill() lets QProcess notice the exit before it is destroyed or reused.
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}
