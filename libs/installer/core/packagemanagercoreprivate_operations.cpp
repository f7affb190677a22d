// SPDX-License-Identifier: LGPL-2.1-or-later
#include "packagemanagercore_p.h"

#include "errors.h"
#include "updateoperation.h"
#include "updateoperationfactory.h"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QtConcurrent>

namespace Ovrin {

RivoUpdater::UpdateOperation *PackageManagerCorePrivate::createOwnedOperation(const QString &name)
{
    RivoUpdater::UpdateOperation *operation = RivoUpdater::UpdateOperationFactory::instance().createProduct(name, m_core);
    m_coreOwnedOperations.append(operation);
    return operation;
}

RivoUpdater::UpdateOperation *PackageManagerCorePrivate::takeOwnedOperation(RivoUpdater::UpdateOperation *operation)
{
    if (!m_coreOwnedOperations.contains(operation))
        return nullptr;
    m_coreOwnedOperations.removeAll(operation);
    return operation;
}

bool PackageManagerCorePrivate::performOperationThreaded(RivoUpdater::UpdateOperation *operation,
                                                         OperationType type)
{
    QFutureWatcher<bool> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run([operation, type]() {
        switch (type) {
        case Backup:
            operation->backup();
            return true;
        case Perform:
            return operation->performOperation();
        case Undo:
            return operation->undoOperation();
        }
        return false;
    }));
    if (!watcher.isFinished())
        loop.exec();
    watcher.waitForFinished();
    return watcher.result();
}

QList<RivoUpdater::UpdateOperation *> PackageManagerCorePrivate::sortOperationsBasedOnComponentDependencies(
    const QList<RivoUpdater::UpdateOperation *> &operations) const
{
    // Without a component tree no component depends on another, so the order stays as it is.
    return operations;
}

QString PackageManagerCorePrivate::installerBinaryPath() const
{
    return m_core->installerBinaryPath();
}

} // namespace Ovrin
