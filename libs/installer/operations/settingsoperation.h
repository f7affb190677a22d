// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_SETTINGSOPERATION_H
#define OVRIN_SETTINGSOPERATION_H

#include "updateoperation.h"

namespace Ovrin {

// "Settings": edits one key of an INI file. Arguments (key=value, any order): path=, method=
// (set, remove, add_array_value or remove_array_value), key= and, unless the method is remove,
// value=. Undo reverses set and add_array_value and removes a file left without keys, with the
// directories created for it.
class SettingsOperation : public RivoUpdater::UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(Ovrin::SettingsOperation)

public:
    explicit SettingsOperation(PackageManagerCore *core);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

private:
    bool checkArguments();
};

} // namespace Ovrin

#endif // OVRIN_SETTINGSOPERATION_H
