// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_METADATA_H
#define OVRIN_METADATA_H

#include "repository.h"

#include <QString>

namespace Ovrin {

// One fetched repository: the temporary directory with its Updates.xml and the packages'
// metadata, and the repository it came from.
struct Metadata
{
    QString directory;
    Repository repository;
};

} // namespace Ovrin

#endif // OVRIN_METADATA_H
