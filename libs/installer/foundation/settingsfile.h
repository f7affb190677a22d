// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_SETTINGSFILE_H
#define OVRIN_SETTINGSFILE_H

#include <QByteArray>
#include <QSettings>

namespace Ovrin {

// Settings files in the toolkit's INI form whose writes are checked. The toolkit's own writer
// reports success when the file system takes only part of the bytes (a size limit, a full
// disk) and then puts the cut file in place of the old one. With the formats below the whole
// file goes to a new file in the same directory, every write and the flush to disk are
// checked, and only then does the new file replace the old one. On a failed write the old
// file stays whole and the store's status is QSettings::AccessError.

// The checked counterpart of NativeFormat or IniFormat (same file names and locations, same
// bytes); any other format is returned as given. Use it in place of the toolkit's format
// wherever a settings file is written.
QSettings::Format checkedSettingsFormat(QSettings::Format format);

// The toolkit's format that a checked format stands for; any other format as given.
QSettings::Format standardSettingsFormat(QSettings::Format format);

// The bytes of an INI file holding the keys of map, as the toolkit's INI writer lays them out.
QByteArray settingsToIni(const QSettings::SettingsMap &map);

} // namespace Ovrin

#endif // OVRIN_SETTINGSFILE_H
