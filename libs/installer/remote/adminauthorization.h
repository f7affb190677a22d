// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_ADMINAUTHORIZATION_H
#define OVRIN_ADMINAUTHORIZATION_H

#include <QString>
#include <QStringList>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

namespace Ovrin {

// Runs programs with administrator rights through the system's elevation command, which asks
// the user for the right to do so.
class AdminAuthorization
{
public:
    // Starts program (an absolute path) with arguments through the elevation command, detached.
    // True when the command started; whether the user agreed shows in whether it goes on
    // running (isRunning) as the program. pid, when given, receives the command's process id.
    // False with a warning when there is no elevation command. The parent is not used.
    static bool execute(QWidget *parent, const QString &program, const QStringList &arguments,
                        qint64 *pid = nullptr);
    // Whether the process with this id still runs.
    static bool isRunning(qint64 pid);
    // The process's effective user is root.
    static bool hasAdminRights();

    // The elevation command: the one set with setElevationCommand(), else "pkexec" found on
    // the search path; empty when there is none. It is started with the program and its
    // arguments after it, and is to become the program with administrator rights.
    static QString elevationCommand();
    // Replaces the elevation command for this process; an empty path restores the default.
    static void setElevationCommand(const QString &program);
};

} // namespace Ovrin

#endif // OVRIN_ADMINAUTHORIZATION_H
