// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_INVOKINGUSER_H
#define OVRIN_INVOKINGUSER_H

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace Ovrin {

// The user id of the person who started the program, from the process's real and effective
// user ids and its environment: the effective user when the process is not root; the real user
// when it runs as root through set-user-id; the user that "SUDO_UID" or "PKEXEC_UID" names when
// root started it through sudo or pkexec; root itself otherwise (logged in as root).
uint invokingUserId(uint realUserId, uint effectiveUserId, const QProcessEnvironment &environment);
// The same for this process.
uint invokingUserId();

// Starts the program detached with the argument list (no shell; a name without "/" is looked
// up in PATH), as the user who started the program: when that is another user than the
// process's (an elevated installer), the new process gets that user's ids and groups and
// "HOME", "USER" and "LOGNAME" of that user, and none of the process's open files. False when
// the program cannot be found or started, or when the rights cannot be dropped to that user, in
// which case nothing is started. pid, when given, receives the new process's id.
bool startDetachedAsInvokingUser(const QString &program, const QStringList &arguments,
                                 const QString &workingDirectory = QString(), qint64 *pid = nullptr,
                                 QString *errorString = nullptr);

} // namespace Ovrin

#endif // OVRIN_INVOKINGUSER_H
