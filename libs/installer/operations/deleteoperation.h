// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef RIVOUPDATER_DELETEOPERATION_H
#define RIVOUPDATER_DELETEOPERATION_H

#include "updateoperation.h"

namespace RivoUpdater {

// "Delete": deletes a file, of which a copy is kept until the object goes.
class DeleteOperation : public UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(DeleteOperation)
    Q_DISABLE_COPY(DeleteOperation)

public:
    explicit DeleteOperation(Ovrin::PackageManagerCore *core = nullptr);
    // Deletes a backup that is still there.
    ~DeleteOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    // Never names the backup.
    QDomDocument toXml() const override;

private:
    bool copyToBackup(const QString &file);
};

} // namespace RivoUpdater

#endif // RIVOUPDATER_DELETEOPERATION_H
