// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_ELEVATEDEXECUTEOPERATION_H
#define OVRIN_ELEVATEDEXECUTEOPERATION_H

#include "updateoperation.h"

#include <QObject>

#include <memory>

namespace Ovrin {

// "Execute": runs a program, checks its exit code against the accepted ones and can run a
// second command on undo. The arguments are [{codes}] program [args...] [UNDOEXECUTE [{codes}]
// program [args...]], each part optionally with workingdirectory=, errormessage=, a last
// argument ending in showStandardError or a last argument "&" for a detached start.
class ElevatedExecuteOperation : public QObject, public RivoUpdater::UpdateOperation
{
    Q_OBJECT
    Q_INTERFACES(RivoUpdater::UpdateOperation)
    Q_DISABLE_COPY(ElevatedExecuteOperation)

public:
    explicit ElevatedExecuteOperation(PackageManagerCore *core);
    ~ElevatedExecuteOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

Q_SIGNALS:
    void cancelProcess();
    void outputTextChanged(const QString &text);

public Q_SLOTS:
    // Ends the program of a run in progress.
    void cancelOperation();

private Q_SLOTS:
    void readProcessOutput();

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Ovrin

#endif // OVRIN_ELEVATEDEXECUTEOPERATION_H
