// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_DATADIRECTORIES_H
#define OVRIN_DATADIRECTORIES_H

#include <QString>
#include <QStringList>

namespace Ovrin {

// The entries of a colon-separated environment variable, empty ones dropped.
QStringList environmentPathList(const char *variable);

// The first directory that exists or can be created and in which probeName can be opened for
// reading and writing (a probe file that did not exist is removed again); without one, the
// last. The chosen directory is created. Directories created while probing stay.
QString firstWritableDirectory(const QStringList &directories, const QString &probeName);

} // namespace Ovrin

#endif // OVRIN_DATADIRECTORIES_H
