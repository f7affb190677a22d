// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef LIB7Z_LIST_H
#define LIB7Z_LIST_H

#include "lib7z_facade.h"

#include <QVector>

namespace Lib7z {

// Every entry of the archive on the device (open for reading), in archive then item order.
QVector<File> listArchive(QFileDevice *archive);

} // namespace Lib7z

#endif // LIB7Z_LIST_H
