// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_COPYDIRECTORYOPERATION_H
#define OVRIN_COPYDIRECTORYOPERATION_H

#include "updateoperation.h"

#include <QObject>

namespace Ovrin {

class PackageManagerCore;

// "CopyDirectory": copies a directory tree, links included, below the directory that holds
// the target; lists every file and link it made in "files", newest first.
class CopyDirectoryOperation : public QObject, public RivoUpdater::UpdateOperation
{
    Q_OBJECT
    Q_INTERFACES(RivoUpdater::UpdateOperation)
    Q_DISABLE_COPY(CopyDirectoryOperation)

public:
    explicit CopyDirectoryOperation(PackageManagerCore *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

Q_SIGNALS:
    void outputTextChanged(const QString &progress);
};

} // namespace Ovrin

#endif // OVRIN_COPYDIRECTORYOPERATION_H
