// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_EXTRACTARCHIVEOPERATION_H
#define OVRIN_EXTRACTARCHIVEOPERATION_H

#include "updateoperation.h"

#include <QObject>

namespace Ovrin {

// Extracts one archive into a directory; undo deletes what the extraction created and puts
// back the files it moved aside.
class ExtractArchiveOperation : public QObject, public RivoUpdater::UpdateOperation
{
    Q_OBJECT
    Q_INTERFACES(RivoUpdater::UpdateOperation)

public:
    explicit ExtractArchiveOperation(PackageManagerCore *core);
    ~ExtractArchiveOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

    class Callback;
    class Runnable;
    class Receiver;

Q_SIGNALS:
    void outputTextChanged(const QString &progress);
    void progressChanged(double progress);

private Q_SLOTS:
    void fileFinished(const QString &progress);
};

} // namespace Ovrin

#endif // OVRIN_EXTRACTARCHIVEOPERATION_H
