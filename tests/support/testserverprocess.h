// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef TESTSERVERPROCESS_H
#define TESTSERVERPROCESS_H

#include <QProcess>
#include <QString>
#include <QStringList>

// Starts a test server script that prints "PORT <n>" once it listens and leaves when its stdin
// closes; true with the port, or false with the reason.
bool startTestServerProcess(QProcess &process, const QString &python, const QStringList &arguments,
                            quint16 *port, QString *error);
// Closes the server's stdin and waits for it to leave; kills it if it does not.
void stopTestServerProcess(QProcess &process);

#endif // TESTSERVERPROCESS_H
