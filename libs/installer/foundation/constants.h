// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_CONSTANTS_H
#define OVRIN_CONSTANTS_H

#include <QtGlobal>

namespace Ovrin {

// Run-mode markers: the kind of the program's data and the mode the engine runs in.
enum MagicMarker : qint64 {
    InstallerMarker = 0x12023233,
    UninstallerMarker = 0x12023234,
    UpdaterMarker = 0x12023235,
    PackageManagerMarker = 0x12023236
};

// Stands for the target directory in stored data.
inline constexpr char scRelocatable[] = "@RELOCATABLE_PATH@";

} // namespace Ovrin

#endif // OVRIN_CONSTANTS_H
