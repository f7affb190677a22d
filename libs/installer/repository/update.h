// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef RIVOUPDATER_UPDATE_H
#define RIVOUPDATER_UPDATE_H

#include "packagesource.h"
#include "updateinfo.h"

namespace RivoUpdater {

// One package that a repository offers: where it was found and its index record.
class Update
{
public:
    Update(const Ovrin::PackageSource &source, const UpdateInfo &info) : m_source(source), m_info(info) { }

    Ovrin::PackageSource packageSource() const { return m_source; }
    // The record's value for key, or defaultValue when the record has none.
    QVariant data(const QString &key, const QVariant &defaultValue = QVariant()) const
    {
        return m_info.data.value(key, defaultValue);
    }

private:
    Ovrin::PackageSource m_source;
    UpdateInfo m_info;
};

} // namespace RivoUpdater

#endif // RIVOUPDATER_UPDATE_H
