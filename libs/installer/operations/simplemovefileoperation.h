// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_SIMPLEMOVEFILEOPERATION_H
#define OVRIN_SIMPLEMOVEFILEOPERATION_H

#include "updateoperation.h"

#include <QObject>

namespace Ovrin {

class PackageManagerCore;

// "SimpleMoveFile": renames a file; a file it replaces is kept aside until the object goes,
// and undo puts it back.
class SimpleMoveFileOperation : public QObject, public RivoUpdater::UpdateOperation
{
    Q_OBJECT
    Q_INTERFACES(RivoUpdater::UpdateOperation)
    Q_DISABLE_COPY(SimpleMoveFileOperation)

public:
    explicit SimpleMoveFileOperation(PackageManagerCore *core = nullptr);
    // Deletes a backup that is still there.
    ~SimpleMoveFileOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    // Never names the backup.
    QDomDocument toXml() const override;

Q_SIGNALS:
    void outputTextChanged(const QString &progress);

private:
    // Perform ran and did not move the file: nothing is to be moved back.
    bool m_performFailed = false;
};

} // namespace Ovrin

#endif // OVRIN_SIMPLEMOVEFILEOPERATION_H
