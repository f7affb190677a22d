// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_FILEUTILS_P_H
#define OVRIN_FILEUTILS_P_H

#include <QString>

namespace Ovrin {
namespace Internal {

// Returns "<templatePath>.tmp.<random>.<n>" for the lowest n from 1 that could be created
// exclusively; the probe file is removed again before returning.
QString probeTemporaryFileName(const QString &templatePath, const QString &random);

} // namespace Internal
} // namespace Ovrin

#endif // OVRIN_FILEUTILS_P_H
