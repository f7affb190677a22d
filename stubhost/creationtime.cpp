// SPDX-License-Identifier: LGPL-2.1-or-later
#include "creationtime.h"

extern "C" const char PLACEHOLDER[32] = KVN_CREATION_TIME_PLACEHOLDER;

QString creationTimeField()
{
    // Read through volatile: the bytes change in the file after the build, never fold them.
    const volatile char *field = PLACEHOLDER;
    QByteArray text;
    for (int i = 0; i < 29 && field[i] != '\0'; ++i)
        text.append(field[i]);
    return QString::fromLatin1(text);
}
