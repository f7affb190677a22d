// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_MINIMUMPROGRESSOPERATION_H
#define OVRIN_MINIMUMPROGRESSOPERATION_H

#include "updateoperation.h"

#include <QObject>

namespace Ovrin {

class PackageManagerCore;

// "MinimumProgress": changes nothing and reports full progress when performed or undone.
class MinimumProgressOperation : public QObject, public RivoUpdater::UpdateOperation
{
    Q_OBJECT
    Q_INTERFACES(RivoUpdater::UpdateOperation)
    Q_DISABLE_COPY(MinimumProgressOperation)

public:
    explicit MinimumProgressOperation(PackageManagerCore *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

Q_SIGNALS:
    void progressChanged(double progress);
};

} // namespace Ovrin

#endif // OVRIN_MINIMUMPROGRESSOPERATION_H
