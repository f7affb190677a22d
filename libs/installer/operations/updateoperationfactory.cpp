// SPDX-License-Identifier: LGPL-2.1-or-later
#include "updateoperationfactory.h"

#include "appendfileoperation.h"
#include "copyoperation.h"
#include "deleteoperation.h"
#include "mkdiroperation.h"
#include "moveoperation.h"
#include "prependfileoperation.h"
#include "rmdiroperation.h"

namespace RivoUpdater {

// Binds seven operation names to the classes that carry them out. The first call of instance()
// constructs the one registry, and its constructor registers the creators before the reference is
// handed out, so a caller finds these names without any setup call. Later calls return the same
// object.
UpdateOperationFactory &UpdateOperationFactory::instance()
{
    static UpdateOperationFactory factory;
    return factory;
}

UpdateOperationFactory::UpdateOperationFactory()
{
    registerCreator<CopyOperation>(QStringLiteral("Copy"));
    registerCreator<MoveOperation>(QStringLiteral("Move"));
    registerCreator<DeleteOperation>(QStringLiteral("Delete"));
    registerCreator<MkdirOperation>(QStringLiteral("Mkdir"));
    registerCreator<RmdirOperation>(QStringLiteral("Rmdir"));
    registerCreator<AppendFileOperation>(QStringLiteral("AppendFile"));
    registerCreator<PrependFileOperation>(QStringLiteral("PrependFile"));
}

} // namespace RivoUpdater
