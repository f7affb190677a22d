// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef RIVOUPDATER_MKDIROPERATION_H
#define RIVOUPDATER_MKDIROPERATION_H

#include "updateoperation.h"

namespace RivoUpdater {

// "Mkdir": creates a directory with its missing parents; undo removes what it created.
class MkdirOperation : public UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(MkdirOperation)
    Q_DISABLE_COPY(MkdirOperation)

public:
    explicit MkdirOperation(Ovrin::PackageManagerCore *core = nullptr);

    // Stores the outermost directory that perform will create as "createddir".
    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace RivoUpdater

#endif // RIVOUPDATER_MKDIROPERATION_H
