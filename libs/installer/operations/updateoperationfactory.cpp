// SPDX-License-Identifier: LGPL-2.1-or-later
#include "updateoperationfactory.h"

#include "appendfileoperation.h"
#include "prependfileoperation.h"

namespace RivoUpdater {

UpdateOperationFactory &UpdateOperationFactory::instance()
{
    static UpdateOperationFactory factory;
    return factory;
}

UpdateOperationFactory::UpdateOperationFactory()
{
    registerCreator<AppendFileOperation>(QStringLiteral("AppendFile"));
    registerCreator<PrependFileOperation>(QStringLiteral("PrependFile"));
}

} // namespace RivoUpdater
