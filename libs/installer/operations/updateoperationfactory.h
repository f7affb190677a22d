// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef RIVOUPDATER_UPDATEOPERATIONFACTORY_H
#define RIVOUPDATER_UPDATEOPERATIONFACTORY_H

#include "genericfactory.h"
#include "updateoperation.h"

#include <QString>

namespace Ovrin {
class PackageManagerCore;
}

namespace RivoUpdater {

// The process-wide registry that creates operations by name.
class UpdateOperationFactory : public GenericFactory<UpdateOperation, QString, Ovrin::PackageManagerCore *>
{
    Q_DISABLE_COPY(UpdateOperationFactory)

public:
    static UpdateOperationFactory &instance();

private:
    UpdateOperationFactory();
};

} // namespace RivoUpdater

#endif // RIVOUPDATER_UPDATEOPERATIONFACTORY_H
