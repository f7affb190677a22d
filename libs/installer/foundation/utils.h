// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_UTILS_H
#define OVRIN_UTILS_H

#include <QCryptographicHash>
#include <QString>
#include <QStringList>

#include <ostream>

class QIODevice;
class QUrl;

namespace Ovrin {

// Processes the calling thread's events for at least ms milliseconds, in 10 ms steps.
void uiDetachedWait(int ms);

// Starts the program with an argument list (no shell) in the working directory; pid, when
// given, receives the new process's id.
bool startDetached(const QString &program, const QStringList &arguments, const QString &workingDirectory,
                   qint64 *pid = nullptr);

// The locale name and every shorter name cut at a "-", most specific first.
QStringList localeCandidates(const QString &locale);

// Writes the text in the local 8-bit encoding, without a line end.
std::ostream &operator<<(std::ostream &os, const QString &string);

// The raw digest of everything from the device's position on; empty when a read fails.
QByteArray calculateHash(QIODevice *device, QCryptographicHash::Algorithm algorithm);
// The raw digest of the file; empty when it cannot be opened or read.
QByteArray calculateHash(const QString &path, QCryptographicHash::Algorithm algorithm);

// The text with the user name and password of every URL in it taken out, for messages and
// logs. A password may hold a raw "@": everything up to the last "@" before the host goes.
QString urlForDisplay(const QString &text);
QString urlForDisplay(const QUrl &url);

// The command line, program name included, decoded from the local 8-bit encoding.
QStringList parseCommandLineArgs(int argc, char **argv);

} // namespace Ovrin

#endif // OVRIN_UTILS_H
