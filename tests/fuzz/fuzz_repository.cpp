// SPDX-License-Identifier: LGPL-2.1-or-later
// Fuzz target for the repository stream form: whatever is read must write and read back
// with the same texts and flags.
#include "repository.h"

#include <QDataStream>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    QDataStream in(input);
    Ovrin::Repository first;
    in >> first;
    if (in.status() != QDataStream::Ok)
        return 0;
    Q_UNUSED(first.displayname())

    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << first;
    }
    QDataStream again(bytes);
    Ovrin::Repository second;
    again >> second;
    if (again.status() != QDataStream::Ok || second.isDefault() != first.isDefault()
        || second.isEnabled() != first.isEnabled() || second.username() != first.username()
        || second.password() != first.password()) {
        std::abort();
    }
    return 0;
}
