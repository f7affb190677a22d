// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_LINEREPLACEOPERATION_H
#define OVRIN_LINEREPLACEOPERATION_H

#include "updateoperation.h"

namespace Ovrin {

// Replaces every line of a file that, without surrounding white space, begins with a text.
// Lines are written back with a line feed each. The change is not undone.
// Arguments: the file, the search text, the replacement line.
class LineReplaceOperation : public RivoUpdater::UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(Ovrin::LineReplaceOperation)

public:
    explicit LineReplaceOperation(PackageManagerCore *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace Ovrin

#endif // OVRIN_LINEREPLACEOPERATION_H
