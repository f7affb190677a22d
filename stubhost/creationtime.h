// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef CREATIONTIME_H
#define CREATIONTIME_H

#include <QString>

// What the creation-time field holds until the setup-program creator writes the time into it.
#define KVN_CREATION_TIME_PLACEHOLDER "KvnInstallerCreationTimeField"

// The 32-byte field in the program's constant data that the setup-program creator overwrites
// with the program's creation time, "yyyy-MM-dd - HH:mm:ss", padded with zero bytes.
extern "C" const char PLACEHOLDER[32];

// The text of the field's first 29 bytes, up to its first zero byte.
QString creationTimeField();

#endif // CREATIONTIME_H
