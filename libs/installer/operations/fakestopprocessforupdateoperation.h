// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_FAKESTOPPROCESSFORUPDATEOPERATION_H
#define OVRIN_FAKESTOPPROCESSFORUPDATEOPERATION_H

#include "updateoperation.h"

#include <QObject>

namespace Ovrin {

class PackageManagerCore;

// "FakeStopProcessForUpdate": recorded, never performed; its undo fails while one of the
// programs named in its argument (separated by ",") still runs.
class FakeStopProcessForUpdateOperation : public QObject, public RivoUpdater::UpdateOperation
{
    Q_OBJECT
    Q_INTERFACES(RivoUpdater::UpdateOperation)
    Q_DISABLE_COPY(FakeStopProcessForUpdateOperation)

public:
    explicit FakeStopProcessForUpdateOperation(PackageManagerCore *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace Ovrin

#endif // OVRIN_FAKESTOPPROCESSFORUPDATEOPERATION_H
