// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_LICENSEOPERATION_H
#define OVRIN_LICENSEOPERATION_H

#include "updateoperation.h"

namespace Ovrin {

class PackageManagerCore;

// "License": writes the texts of the value "licenses" (file name to text) into the
// directory "Licenses" of the target directory; undo deletes them again.
class LicenseOperation : public RivoUpdater::UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(Ovrin::LicenseOperation)
    Q_DISABLE_COPY(LicenseOperation)

public:
    explicit LicenseOperation(PackageManagerCore *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace Ovrin

#endif // OVRIN_LICENSEOPERATION_H
