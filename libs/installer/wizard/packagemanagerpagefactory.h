// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_PACKAGEMANAGERPAGEFACTORY_H
#define OVRIN_PACKAGEMANAGERPAGEFACTORY_H

#include "genericfactory.h"

namespace Ovrin {

class PackageManagerCore;
class PackageManagerPage;

// Extra wizard pages by page identifier: a creator registered under an identifier builds the
// page for the engine object. Nothing registers one by itself.
class PackageManagerPageFactory : public GenericFactory<PackageManagerPage, int, PackageManagerCore *>
{
public:
    static PackageManagerPageFactory &instance();

private:
    PackageManagerPageFactory() = default;
};

} // namespace Ovrin

#endif // OVRIN_PACKAGEMANAGERPAGEFACTORY_H
