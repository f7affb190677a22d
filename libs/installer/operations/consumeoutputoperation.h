// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_CONSUMEOUTPUTOPERATION_H
#define OVRIN_CONSUMEOUTPUTOPERATION_H

#include "updateoperation.h"

namespace Ovrin {

// "ConsumeOutput": runs a program and stores its standard output in a variable of the engine.
// Arguments: variable name, program, program arguments...
class ConsumeOutputOperation : public RivoUpdater::UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(Ovrin::ConsumeOutputOperation)

public:
    explicit ConsumeOutputOperation(PackageManagerCore *core);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace Ovrin

#endif // OVRIN_CONSUMEOUTPUTOPERATION_H
