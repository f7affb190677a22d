// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef SERVERARGUMENTS_H
#define SERVERARGUMENTS_H

#include "protocol.h"

#include <QString>

// What the value of --startserver ("mode,socketname,keyfile") asks for.
struct ServerArguments
{
    Ovrin::Protocol::Mode mode = Ovrin::Protocol::Mode::Production;
    QString socketName;
    QString key;
};

// Parses the value, empty parts dropped, and reads the key from the key file, which it then
// deletes. False when the value cannot start a server; reason then says why, where there is
// more to say than that the value is wrong.
bool parseServerArguments(const QString &value, ServerArguments *arguments, QString *reason);

// What becomes of a key file once it is read: the server's goes, the debug client's stays.
enum class KeyFileAfterReading { Delete, Keep };

// Reads the key from a file that must be a regular file of mode 0600 in a directory of mode
// 0700, both owned by the caller or root, and deletes the file unless asked to keep it. False
// with a reason otherwise; a refused file is left alone.
bool readKeyFile(const QString &path, QString *key, QString *reason,
                 KeyFileAfterReading after = KeyFileAfterReading::Delete);

#endif // SERVERARGUMENTS_H
