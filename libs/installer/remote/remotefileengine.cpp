// SPDX-License-Identifier: LGPL-2.1-or-later
#include "remotefileengine.h"

namespace Ovrin {

QAbstractFileEngine *RemoteFileEngineHandler::create(const QString &fileName) const
{
    Q_UNUSED(fileName)
    // Nothing to hand over to: RemoteClient never becomes active without a privileged server.
    return nullptr;
}

} // namespace Ovrin
