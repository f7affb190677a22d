// SPDX-License-Identifier: LGPL-2.1-or-later
// Fuzz target for the privileged-server client's reading of replies: one value of each type a
// reply holds, read from the reply's data block. The first byte picks the type. The reader
// never allocates more than the data can fill, and a value it read, written again, is the
// bytes it was read from (for the types that keep every bit).
#include "fuzzinput.h"
#include "remotedata.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

template<typename T> void read(const QByteArray &data, bool exact)
{
    T value {};
    Ovrin::DataReader reader(data);
    if (reader.read(&value) && exact && !data.startsWith(Ovrin::streamedData(value)))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data + 1), int(size - 1));
    switch (data[0] % 12) {
    case 0:
        read<bool>(input, false); // any byte other than zero reads as true
        break;
    case 1:
        read<int>(input, true);
        break;
    case 2:
        read<uint>(input, true);
        break;
    case 3:
        read<qint64>(input, true);
        break;
    case 4:
        read<QString>(input, true);
        break;
    case 5:
        read<QByteArray>(input, true);
        break;
    case 6:
        read<QStringList>(input, true);
        break;
    case 7:
        read<QVariant>(input, false);
        break;
    case 8:
        read<QVariantList>(input, false);
        break;
    case 9:
        read<QDateTime>(input, false);
        break;
    case 10:
        read<QPair<bool, qint64>>(input, false);
        break;
    case 11:
        read<QPair<qint64, QByteArray>>(input, true);
        break;
    }
    return 0;
}
