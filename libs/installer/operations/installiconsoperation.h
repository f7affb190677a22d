// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_INSTALLICONSOPERATION_H
#define OVRIN_INSTALLICONSOPERATION_H

#include "updateoperation.h"

#include <QObject>
#include <QStringList>

namespace Ovrin {

// Moves a tree of icons into the first usable icon directory, optionally renaming every icon
// with a vendor prefix. Replaced icons are backed up; undo moves the icons back, restores the
// replaced ones and removes the directories it created. Arguments: the source directory and
// optionally the vendor prefix.
class InstallIconsOperation : public QObject, public RivoUpdater::UpdateOperation
{
    Q_OBJECT
    Q_INTERFACES(RivoUpdater::UpdateOperation)

public:
    explicit InstallIconsOperation(PackageManagerCore *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

    // The icon directory; chosen on the first call, created and stored as "directory".
    QString targetDirectory();

Q_SIGNALS:
    void outputTextChanged(const QString &progress);

private:
    bool isInterrupted() const;
    // Undoes what the value lists record and drops what it could undo; returns the problems.
    QStringList revert();
    bool fail(const QString &text);
};

} // namespace Ovrin

#endif // OVRIN_INSTALLICONSOPERATION_H
