// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_CREATEDESKTOPENTRYOPERATION_H
#define OVRIN_CREATEDESKTOPENTRYOPERATION_H

#include "updateoperation.h"

namespace Ovrin {

// Writes a desktop entry: "[Desktop Entry]" and the given key=value lines. Arguments: the
// file name, absolute or relative to the first usable "applications" data directory, and the
// lines separated by "\n". An existing entry is backed up and comes back with undo.
class CreateDesktopEntryOperation : public RivoUpdater::UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(Ovrin::CreateDesktopEntryOperation)

public:
    explicit CreateDesktopEntryOperation(PackageManagerCore *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

    // The entry's full path; chooses (and stores as "directory") the applications directory
    // for a relative name. Empty when there is no name or a relative one leaves that directory.
    QString absoluteFileName();
};

} // namespace Ovrin

#endif // OVRIN_CREATEDESKTOPENTRYOPERATION_H
