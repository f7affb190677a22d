// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_REGISTERFILETYPEOPERATION_H
#define OVRIN_REGISTERFILETYPEOPERATION_H

#include "updateoperation.h"

#include <QObject>

namespace Ovrin {

// File types cannot be registered on this platform: perform always fails, and as it changed
// nothing, undo succeeds.
class RegisterFileTypeOperation : public QObject, public RivoUpdater::UpdateOperation
{
    Q_OBJECT
    Q_INTERFACES(RivoUpdater::UpdateOperation)

public:
    explicit RegisterFileTypeOperation(PackageManagerCore *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace Ovrin

#endif // OVRIN_REGISTERFILETYPEOPERATION_H
