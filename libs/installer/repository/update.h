// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef RIVOUPDATER_UPDATE_H
#define RIVOUPDATER_UPDATE_H

#include "updatesinfo.h"

#include <QHash>
#include <QString>
#include <QUrl>
#include <QVariant>

namespace Ovrin {

// Where one Updates.xml is read; the higher priority wins between equal versions.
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

inline uint qHash(const PackageSource &source, uint seed = 0)
{
    return ::qHash(source.url, seed) ^ uint(source.priority);
}

} // namespace Ovrin

namespace RivoUpdater {

// One offered package: its source and its record.
class Update
{
public:
    Update(const Ovrin::PackageSource &packageSource, const UpdateInfo &updateInfo)
        : m_packageSource(packageSource), m_updateInfo(updateInfo)
    { }

    Ovrin::PackageSource packageSource() const { return m_packageSource; }
    QVariant data(const QString &key, const QVariant &defaultValue = QVariant()) const
    {
        return m_updateInfo.data.value(key, defaultValue);
    }
    const QHash<QString, QVariant> &allData() const { return m_updateInfo.data; }

private:
    Ovrin::PackageSource m_packageSource;
    UpdateInfo m_updateInfo;
};

} // namespace RivoUpdater

#endif // RIVOUPDATER_UPDATE_H
