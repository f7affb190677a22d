// SPDX-License-Identifier: LGPL-2.1-or-later
// Fuzz target for the "Content-Range" value of a resumed download: a start is found only where
// the value spells "bytes <digits>-" after optional white space, and it is the number spelled.
#include "httpreply_p.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The same reading, written out by hand: -2 for no start at all, -1 for one that does not fit.
qint64 spelledStart(const QByteArray &value)
{
    int i = 0;
    while (i < value.size() && isBlank(value.at(i)))
        ++i;
    if (!value.mid(i).startsWith("bytes"))
        return -2;
    i += 5;
    const int blanks = i;
    while (i < value.size() && isBlank(value.at(i)))
        ++i;
    if (i == blanks)
        return -2;
    const int digits = i;
    while (i < value.size() && value.at(i) >= '0' && value.at(i) <= '9')
        ++i;
    if (i == digits || i == value.size() || value.at(i) != '-')
        return -2;
    bool ok = false;
    const qint64 start = value.mid(digits, i - digits).toLongLong(&ok);
    return ok ? start : -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray value(reinterpret_cast<const char *>(data), int(size));
    const qint64 start = Ovrin::contentRangeStart(value);
    const qint64 spelled = spelledStart(value);
    if (start < -1 || start != qMax<qint64>(spelled, -1))
        std::abort();
    return 0;
}
