// SPDX-License-Identifier: LGPL-2.1-or-later
#include "updateoperationfactory.h"

namespace RivoUpdater {

UpdateOperationFactory &UpdateOperationFactory::instance()
{
    static UpdateOperationFactory factory;
    return factory;
}

UpdateOperationFactory::UpdateOperationFactory() { }

} // namespace RivoUpdater
