// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef RIVOUPDATER_VERSIONCOMPARE_H
#define RIVOUPDATER_VERSIONCOMPARE_H

#include <QString>

namespace RivoUpdater {

// The one order of version strings: negative when lhs is lower, 0 when both count as equal,
// positive when lhs is higher. Parts split at "." and "-"; numbers compare by value, whatever
// their size, other parts as case-sensitive text, and a part "x" matches anything. Only the
// sign is meaningful.
int compareVersion(const QString &lhs, const QString &rhs);

} // namespace RivoUpdater

#endif // RIVOUPDATER_VERSIONCOMPARE_H
