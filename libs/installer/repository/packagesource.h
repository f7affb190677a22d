// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_PACKAGESOURCE_H
#define OVRIN_PACKAGESOURCE_H

#include <QHash>
#include <QUrl>

namespace Ovrin {

// Where one Updates.xml is read, and its priority: between equal versions the higher wins.
struct PackageSource
{
    PackageSource() = default;
    PackageSource(const QUrl &u, int p) : url(u), priority(p) { }

    QUrl url;
    int priority = -1;
};

inline bool operator==(const PackageSource &lhs, const PackageSource &rhs)
{
    return lhs.url == rhs.url && lhs.priority == rhs.priority;
}

inline bool operator!=(const PackageSource &lhs, const PackageSource &rhs)
{
    return !(lhs == rhs);
}

inline uint qHash(const PackageSource &source, uint seed = 0)
{
    return qHash(source.url, seed) ^ uint(source.priority);
}

} // namespace Ovrin

#endif // OVRIN_PACKAGESOURCE_H
