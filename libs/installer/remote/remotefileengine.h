// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_REMOTEFILEENGINE_H
#define OVRIN_REMOTEFILEENGINE_H

#include <private/qabstractfileengine_p.h>

namespace Ovrin {

// While it exists, plain file paths opened while the privileged-server client is active are
// to be served inside the server. This build has no remote engine yet: every path keeps the
// toolkit's own engine, with the program's own rights, also while the client is active.
class RemoteFileEngineHandler : public QAbstractFileEngineHandler
{
    Q_DISABLE_COPY(RemoteFileEngineHandler)

public:
    RemoteFileEngineHandler() = default;
    QAbstractFileEngine *create(const QString &fileName) const override;
};

} // namespace Ovrin

#endif // OVRIN_REMOTEFILEENGINE_H
