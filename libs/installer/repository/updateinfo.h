// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef RIVOUPDATER_UPDATEINFO_H
#define RIVOUPDATER_UPDATEINFO_H

#include <QHash>
#include <QString>
#include <QVariant>

namespace RivoUpdater {

// The record of one package entry of a repository index, by key.
struct UpdateInfo
{
    QHash<QString, QVariant> data;
};

} // namespace RivoUpdater

#endif // RIVOUPDATER_UPDATEINFO_H
