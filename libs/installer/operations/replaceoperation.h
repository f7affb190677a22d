// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_REPLACEOPERATION_H
#define OVRIN_REPLACEOPERATION_H

#include "updateoperation.h"

namespace Ovrin {

// Replaces every occurrence of a text in a file. The change is not undone.
// Arguments: the file, the search text (not empty), the replacement.
class ReplaceOperation : public RivoUpdater::UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(Ovrin::ReplaceOperation)

public:
    explicit ReplaceOperation(PackageManagerCore *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace Ovrin

#endif // OVRIN_REPLACEOPERATION_H
