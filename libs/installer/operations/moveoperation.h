// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef RIVOUPDATER_MOVEOPERATION_H
#define RIVOUPDATER_MOVEOPERATION_H

#include "updateoperation.h"

namespace RivoUpdater {

// "Move": copies a file to its new path and deletes the source; an existing destination is
// kept aside until the object goes.
class MoveOperation : public UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(MoveOperation)
    Q_DISABLE_COPY(MoveOperation)

public:
    explicit MoveOperation(Ovrin::PackageManagerCore *core = nullptr);
    // Deletes a backup that is still there.
    ~MoveOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    // Never names the backup.
    QDomDocument toXml() const override;

private:
    // Perform ran and did not complete: the destination is not ours to move back.
    bool m_performFailed = false;
};

} // namespace RivoUpdater

#endif // RIVOUPDATER_MOVEOPERATION_H
