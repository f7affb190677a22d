// SPDX-License-Identifier: LGPL-2.1-or-later
#include "adminauthorization.h"

#include "utils.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>

#include <cerrno>

#include <signal.h>
#include <unistd.h>

namespace Ovrin {

namespace {

// Starts a program through an elevation command and checks processes by id. execute() asks
// elevationCommand() for the launcher, either the override stored here or pkexec from the search
// path, and passes the program as its first argument. The mutex guards the override, which
// setElevationCommand() may replace from another thread.
QBasicMutex s_commandMutex;
QString s_elevationCommand;

} // namespace

bool AdminAuthorization::execute(QWidget *parent, const QString &program, const QStringList &arguments,
                                 qint64 *pid)
{
    Q_UNUSED(parent)
    const QString command = elevationCommand();
    if (command.isEmpty()) {
        qWarning().noquote() << "Cannot start" << program
                             << "with administrator rights: pkexec is not installed.";
        return false;
    }
    // Started from the program's folder, as a plain server start is.
    if (!startDetached(command, QStringList(program) + arguments, QFileInfo(program).absolutePath(), pid)) {
        qWarning().noquote() << "Cannot start" << program << "with administrator rights: cannot run"
                             << command;
        return false;
    }
    return true;
}

bool AdminAuthorization::isRunning(qint64 pid)
{
    // To kill(), 0 and negative ids mean process groups, so they must not get that far.
    if (pid <= 0)
        return false;
    // A detached process is reaped by another; until then it shows as a zombie ("Z").
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        // The process name may itself contain spaces and ')', so the state is looked up after the
        // last one: in "42 (a) b) S 1" that is index 8, and the state S stands at 10. A line too
        // short for this counts as running.
        const int end = line.lastIndexOf(')');
        return end < 0 || line.size() < end + 3 || (line.at(end + 2) != 'Z' && line.at(end + 2) != 'X');
    }
    // Reached when the stat file cannot be opened. Signal 0 only probes, and EPERM means that the
    // process exists but belongs to another user.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

bool AdminAuthorization::hasAdminRights()
{
    return geteuid() == 0;
}

QString AdminAuthorization::elevationCommand()
{
    {
        QMutexLocker locker(&s_commandMutex);
        if (!s_elevationCommand.isEmpty())
            return s_elevationCommand;
    }
    return QStandardPaths::findExecutable(QStringLiteral("pkexec"));
}

void AdminAuthorization::setElevationCommand(const QString &program)
{
    QMutexLocker locker(&s_commandMutex);
    s_elevationCommand = program;
}

} // namespace Ovrin
