// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_CREATELOCALREPOSITORYOPERATION_H
#define OVRIN_CREATELOCALREPOSITORYOPERATION_H

#include "updateoperation.h"

#include <QObject>

namespace Ovrin {

class PackageManagerCore;

// "CreateLocalRepository" [data file, repository directory]: lays out the packages that an
// offline installer carries in its data as a repository on disk (the index, per package its
// metadata archive and its archives). Undo deletes every file it wrote and the directories
// that this leaves empty.
class CreateLocalRepositoryOperation : public QObject, public RivoUpdater::UpdateOperation
{
    Q_OBJECT
    Q_INTERFACES(RivoUpdater::UpdateOperation)
    Q_DISABLE_COPY(CreateLocalRepositoryOperation)

public:
    explicit CreateLocalRepositoryOperation(PackageManagerCore *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

    void emitFullProgress();

Q_SIGNALS:
    void progressChanged(double progress);
    void outputTextChanged(const QString &message);
};

} // namespace Ovrin

#endif // OVRIN_CREATELOCALREPOSITORYOPERATION_H
