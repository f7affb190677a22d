// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_REMOTEFILEENGINE_H
#define OVRIN_REMOTEFILEENGINE_H

#include <private/qabstractfileengine_p.h>

namespace Ovrin {

// While it exists, plain file paths opened while the privileged-server client is active are
// served inside the server. The client cannot become active in this build, so every path keeps
// the toolkit's own engine.
class RemoteFileEngineHandler : public QAbstractFileEngineHandler
{
    Q_DISABLE_COPY(RemoteFileEngineHandler)

public:
    RemoteFileEngineHandler() = default;
    QAbstractFileEngine *create(const QString &fileName) const override;
};

} // namespace Ovrin

#endif // OVRIN_REMOTEFILEENGINE_H
