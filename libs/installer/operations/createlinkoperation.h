// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_CREATELINKOPERATION_H
#define OVRIN_CREATELINKOPERATION_H

#include "updateoperation.h"

namespace Ovrin {

// Creates a symbolic link. Arguments: the link path, the target (stored as an absolute path). Undo
// removes the link, unless one already stood at the path before.
class CreateLinkOperation : public RivoUpdater::UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(Ovrin::CreateLinkOperation)

public:
    explicit CreateLinkOperation(PackageManagerCore *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace Ovrin

#endif // OVRIN_CREATELINKOPERATION_H
