// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_ENVIRONMENTVARIABLEOPERATION_H
#define OVRIN_ENVIRONMENTVARIABLEOPERATION_H

#include "updateoperation.h"

namespace Ovrin {

// "EnvironmentVariable": sets a temporary variable for the programs that "Execute" starts later
// in this process. Arguments: name, value, and up to two more that have no effect.
class EnvironmentVariableOperation : public RivoUpdater::UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(Ovrin::EnvironmentVariableOperation)

public:
    explicit EnvironmentVariableOperation(PackageManagerCore *core);

    void backup() override;
    bool performOperation() override;
    // Puts the old value back unless the variable was changed again since.
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace Ovrin

#endif // OVRIN_ENVIRONMENTVARIABLEOPERATION_H
