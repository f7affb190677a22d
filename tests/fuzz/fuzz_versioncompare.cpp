// SPDX-License-Identifier: LGPL-2.1-or-later
// Fuzz target for the version order of repository and installed versions: a version equals
// itself, and swapping the two sides flips the sign.
#include "versioncompare.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

int sign(int value)
{
    return (value > 0) - (value < 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The two versions are the halves of the input, split at its first zero byte.
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    const int split = input.indexOf('\0');
    const QString lhs = QString::fromUtf8(split < 0 ? input : input.left(split));
    const QString rhs = QString::fromUtf8(split < 0 ? QByteArray() : input.mid(split + 1));

    if (RivoUpdater::compareVersion(lhs, lhs) != 0 || RivoUpdater::compareVersion(rhs, rhs) != 0)
        std::abort();
    if (sign(RivoUpdater::compareVersion(lhs, rhs)) != -sign(RivoUpdater::compareVersion(rhs, lhs)))
        std::abort();
    return 0;
}
