// SPDX-License-Identifier: LGPL-2.1-or-later
// Numbers as the program's data stores them, and the message of a thrown error.
#ifndef BINARYDATATESTUTILS_H
#define BINARYDATATESTUTILS_H

#include "errors.h"

#include <QByteArray>
#include <QString>
#include <QtEndian>

#include <functional>

namespace BinaryDataTest {

// The eight little-endian bytes of a number in the program's data.
inline QByteArray int64Bytes(qint64 value)
{
    QByteArray bytes(8, '\0');
    qToLittleEndian<qint64>(value, bytes.data());
    return bytes;
}

// The message of the Ovrin::Error that call throws; empty when it throws none.
inline QString errorOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const Ovrin::Error &error) {
        return error.message();
    }
    return QString();
}

} // namespace BinaryDataTest

#endif // BINARYDATATESTUTILS_H
