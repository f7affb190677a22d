// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_READYFORINSTALLATIONPAGE_P_H
#define OVRIN_READYFORINSTALLATIONPAGE_P_H

#include "sysinfo.h"

#include <QString>

namespace Ovrin {

// The room a run needs on the volumes of the target and the temporary directory.
struct DiskSpaceNeeds
{
    RivoUpdater::VolumeInfo temporaryVolume;
    RivoUpdater::VolumeInfo installVolume;
    // The uncompressed size of every component to install.
    quint64 required = 0;
    // Their archives; 0 for an offline installer.
    quint64 temporary = 0;
    // The program itself, when an offline installer also lays out a local repository.
    quint64 localRepository = 0;
};

struct DiskSpaceVerdict
{
    // False when the install volume reports neither free space nor size: nothing is checked.
    bool checked = false;
    bool enough = true;
    // The message label's text after the check.
    QString message;
    // The needs with their safety margins.
    quint64 required = 0;
    quint64 temporary = 0;
};

// Checks the needs, with a margin of 256 MiB from 256 MiB on and of a tenth below, against
// the volumes. message is the label's text before the check: a failed check replaces it, a
// passed one keeps it behind a warning about little space left and before the disk-use sentence.
DiskSpaceVerdict checkDiskSpace(const DiskSpaceNeeds &needs, const QString &message);

} // namespace Ovrin

#endif // OVRIN_READYFORINSTALLATIONPAGE_P_H
