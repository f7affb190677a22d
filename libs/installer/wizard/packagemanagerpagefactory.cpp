// SPDX-License-Identifier: LGPL-2.1-or-later
#include "packagemanagerpagefactory.h"

namespace Ovrin {

// Builds the one shared factory on the first call and returns it afterwards.
PackageManagerPageFactory &PackageManagerPageFactory::instance()
{
    static PackageManagerPageFactory factory;
    return factory;
}

} // namespace Ovrin
