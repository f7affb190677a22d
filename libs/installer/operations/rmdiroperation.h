// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef RIVOUPDATER_RMDIROPERATION_H
#define RIVOUPDATER_RMDIROPERATION_H

#include "updateoperation.h"

namespace RivoUpdater {

// "Rmdir": removes an empty directory; undo creates it again.
class RmdirOperation : public UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(RmdirOperation)
    Q_DISABLE_COPY(RmdirOperation)

public:
    explicit RmdirOperation(Ovrin::PackageManagerCore *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace RivoUpdater

#endif // RIVOUPDATER_RMDIROPERATION_H
