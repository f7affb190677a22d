// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_SELFRESTARTOPERATION_H
#define OVRIN_SELFRESTARTOPERATION_H

#include "updateoperation.h"

namespace Ovrin {

// Asks for the program to be started again when the process ends. Only for the maintenance
// tool as updater or package manager; takes no arguments. Undo puts back the request that
// held at backup.
class SelfRestartOperation : public RivoUpdater::UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(Ovrin::SelfRestartOperation)

public:
    explicit SelfRestartOperation(PackageManagerCore *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace Ovrin

#endif // OVRIN_SELFRESTARTOPERATION_H
