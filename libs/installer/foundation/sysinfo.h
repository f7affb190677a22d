// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef RIVOUPDATER_SYSINFO_H
#define RIVOUPDATER_SYSINFO_H

#include <QList>
#include <QString>

namespace RivoUpdater {

struct ProcessInfo
{
    quint32 id = 0;
    // The executable the process runs, or its short command name when that cannot be read.
    QString name;
};

// Every process of the system; processes that end while the list is taken are left out.
QList<ProcessInfo> runningProcesses();

} // namespace RivoUpdater

#endif // RIVOUPDATER_SYSINFO_H
