// SPDX-License-Identifier: LGPL-2.1-or-later
#include "remotefileengine.h"

namespace Ovrin {

QAbstractFileEngine *RemoteFileEngineHandler::create(const QString &fileName) const
{
    Q_UNUSED(fileName)
    // No remote engine in this build: the toolkit's own engine serves every name.
    return nullptr;
}

} // namespace Ovrin
