// SPDX-License-Identifier: LGPL-2.1-or-later
#include "packagemanagercore_p.h"

#include "component.h"
#include "errors.h"
#include "graph.h"
#include "progresscoordinator.h"
#include "runoncechecker.h"
#include "updateoperation.h"
#include "updateoperationfactory.h"
#include "utils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QThreadPool>
#include <QtConcurrent>

namespace Ovrin {

namespace {

// Runs one installer operation off the calling thread and supplies what the runs need around it.
// performOperationThreaded hands an operation and a step to runOperation in the thread pool, then
// delivers the progress still queued before it returns. Optional features of an operation are
// found through its meta-object, so connectOperationToInstaller and
// connectOperationCallMethodRequest have to come before the step whose signals they are to catch.
// Operations made through createOwnedOperation belong to m_coreOwnedOperations until
// takeOwnedOperation releases them. sortOperationsBasedOnComponentDependencies orders the
// operations that are stored for later runs.
const char scOutputTextChanged[] = "outputTextChanged(QString)";
const char scCancelOperation[] = "cancelOperation()";
const char scProgressChanged[] = "progressChanged(double)";
const char scRequestBlockingExecution[] = "requestBlockingExecution(QString)";

// Operations find their optional members by signature, never by type.
bool hasSignal(const QObject *object, const char *signature)
{
    // The lookup needs the normalised form: a signature with extra spaces or argument names gives
    // -1 and counts as absent. A null object gives false, so callers can pass the result of a
    // dynamic_cast unchecked.
    return object && object->metaObject()->indexOfSignal(signature) >= 0;
}

bool hasSlot(const QObject *object, const char *signature)
{
    return object && object->metaObject()->indexOfSlot(signature) >= 0;
}

// SIGNAL() and SLOT() of a normalised signature.
QByteArray signalText(const char *signature)
{
    // String-based connect() tells signals from slots by a leading digit, which the macros add to
    // literals only. Here "progressChanged(double)" becomes "2progressChanged(double)".
    return QByteArray::number(QSIGNAL_CODE) + signature;
}

QByteArray slotText(const char *signature)
{
    return QByteArray::number(QSLOT_CODE) + signature;
}

} // namespace

OperationTracer::OperationTracer(RivoUpdater::UpdateOperation *operation)
{
    // For MinimumProgress, and for null, m_operation is not set here, and trace() and the
    // destructor print nothing without it.
    if (operation && operation->name() != QLatin1String("MinimumProgress"))
        m_operation = operation;
}

OperationTracer::~OperationTracer()
{
    // Printed when the tracer leaves scope, so runOperation logs it after the step whether that
    // succeeded, failed or threw.
    if (m_operation)
        qDebug() << "Done";
}

void OperationTracer::trace(const QString &state)
{
    if (!m_operation)
        return;
    // The call of arg() with several texts fills the places in one pass, so a "%1" inside a value
    // stays plain text.
    qDebug().noquote() << QString::fromLatin1("%1 %2 operation: %3")
                              .arg(state, m_operation->value(QLatin1String("component")).toString(),
                                   m_operation->name());
    // Arguments may name repositories with their credentials.
    qDebug().noquote() << QString::fromLatin1("\t- arguments: %1")
                              .arg(urlForDisplay(m_operation->arguments().join(QLatin1String(", "))));
}

bool runOperation(RivoUpdater::UpdateOperation *operation, PackageManagerCorePrivate::OperationType type)
{
    OperationTracer tracer(operation);
    switch (type) {
    case PackageManagerCorePrivate::Backup:
        tracer.trace(QLatin1String("backup"));
        operation->backup();
        // backup() reports no result, so this step counts as done once it returns.
        return true;
    case PackageManagerCorePrivate::Perform:
        tracer.trace(QLatin1String("perform"));
        return operation->performOperation();
    case PackageManagerCorePrivate::Undo:
        tracer.trace(QLatin1String("undo"));
        return operation->undoOperation();
    }
    return false;
}

bool PackageManagerCorePrivate::performOperationThreaded(RivoUpdater::UpdateOperation *operation, OperationType type)
{
    // The step runs on a pool thread while this thread keeps handling events. A
    // BlockingQueuedConnection from the operation depends on that: its slot runs here while the
    // worker waits.
    const bool result
        = waitInEventLoop(QtConcurrent::run(QThreadPool::globalInstance(), &runOperation, operation, type));
    // The progress the step reported from its thread counts before the run goes on, also when the
    // step finished before the loop ran; else it would arrive after the run's final figure. An
    // operation may pass on progress that reached it queued (the extraction does): that first.
    if (QObject *object = dynamic_cast<QObject *>(operation))
        QCoreApplication::sendPostedEvents(object, QEvent::MetaCall);
    QCoreApplication::sendPostedEvents(ProgressCoordinator::instance(), QEvent::MetaCall);
    return result;
}

void PackageManagerCorePrivate::connectOperationToInstaller(RivoUpdater::UpdateOperation *operation, double share)
{
    QObject *object = dynamic_cast<QObject *>(operation);
    if (!object)
        return;

    ProgressCoordinator *progress = ProgressCoordinator::instance();
    if (hasSignal(object, scOutputTextChanged)) {
        // The temporary QByteArray lives until the connect() call ends, so constData() stays valid
        // for it.
        connect(object, signalText(scOutputTextChanged).constData(), progress,
                SLOT(emitDetailTextChanged(QString)));
    }
    if (hasSlot(object, scCancelOperation))
        connect(m_core, SIGNAL(installationInterrupted()), object, slotText(scCancelOperation).constData());
    if (hasSignal(object, scProgressChanged))
        progress->registerPartProgress(object, signalText(scProgressChanged).constData(), share);
}

void PackageManagerCorePrivate::connectOperationCallMethodRequest(RivoUpdater::UpdateOperation *operation)
{
    QObject *object = dynamic_cast<QObject *>(operation);
    if (!hasSignal(object, scRequestBlockingExecution))
        return;
    // The emitting thread stops until the slot has returned. This works only when the signal comes
    // from another thread than this object's; within one thread it would deadlock, hence the use
    // with performOperationThreaded.
    connect(object, signalText(scRequestBlockingExecution).constData(), this,
            SLOT(handleMethodInvocationRequest(QString)), Qt::BlockingQueuedConnection);
}

void PackageManagerCorePrivate::handleMethodInvocationRequest(const QString &invokableMethodName)
{
    QObject *object = sender();
    // sender() is null when the slot is called directly and not through a signal; then there is no
    // object to call back.
    if (!object)
        return;
    QMetaObject::invokeMethod(object, invokableMethodName.toLocal8Bit().constData());
}

// The callers divide a part of the progress bar by this count, so it must use the same test as
// connectOperationToInstaller. Four matching operations sharing 0.4 get 0.1 each.
int PackageManagerCorePrivate::countProgressOperations(const QList<RivoUpdater::UpdateOperation *> &operations)
{
    int count = 0;
    for (RivoUpdater::UpdateOperation *operation : operations) {
        if (hasSignal(dynamic_cast<QObject *>(operation), scProgressChanged))
            ++count;
    }
    return count;
}

int PackageManagerCorePrivate::countProgressOperations(const QList<Component *> &components)
{
    int count = 0;
    for (const Component *component : components)
        count += countProgressOperations(component->operations());
    return count;
}

RivoUpdater::UpdateOperation *PackageManagerCorePrivate::createOwnedOperation(const QString &name)
{
    RivoUpdater::UpdateOperation *operation
        = RivoUpdater::UpdateOperationFactory::instance().createProduct(name, m_core);
    // Ownership starts here. rollBackInstallation does not delete what is still in this list, so
    // an operation that should live and die with the run has to go through takeOwnedOperation
    // first.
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

bool PackageManagerCorePrivate::isProcessRunning(const QString &name,
                                                 const QList<RivoUpdater::ProcessInfo> &processes)
{
    const ProcessnameEquals matches(name);
    for (const RivoUpdater::ProcessInfo &process : processes) {
        // An entry with an empty name never counts as a match.
        if (!process.name.isEmpty() && matches(process))
            return true;
    }
    return false;
}

QStringList checkRunningProcessesFromList(const QStringList &processList)
{
    // One snapshot serves all names of a call. A caller that waits for processes to end must call
    // again to see a change.
    const QList<RivoUpdater::ProcessInfo> processes = RivoUpdater::runningProcesses();
    QStringList running;
    for (const QString &name : processList) {
        if (!name.isEmpty() && PackageManagerCorePrivate::isProcessRunning(name, processes))
            running.append(name);
    }
    return running;
}

// Operations without a component come first, then those of known components in graph order, then
// the rest by first appearance. Within a component the order stays. With the order B, A, the input
// A1, x, B1, A2 gives x, B1, A1, A2 when x names no component.
QList<RivoUpdater::UpdateOperation *> PackageManagerCorePrivate::sortOperationsBasedOnComponentDependencies(
    const QList<RivoUpdater::UpdateOperation *> &operations) const
{
    QList<RivoUpdater::UpdateOperation *> sorted;
    QHash<QString, QList<RivoUpdater::UpdateOperation *>> byComponent;
    QStringList componentOrder;
    for (RivoUpdater::UpdateOperation *operation : operations) {
        const QString name = operation->value(QStringLiteral("component")).toString();
        if (name.isEmpty()) {
            sorted.append(operation);
            continue;
        }
        if (!byComponent.contains(name))
            componentOrder.append(name);
        byComponent[name].append(operation);
    }

    // Cuts a dependency from its first hyphen on, so "a.b->=1.2" becomes "a.b" and meets the node
    // of that component.
    static const QRegularExpression requirement(QStringLiteral("-.*"));
    Graph<QString> graph;
    const QList<Component *> all = m_core->components(PackageManagerCore::AllComponentKinds);
    for (const Component *component : all) {
        // Added even without dependencies, so the component has a node of its own in the graph.
        graph.addNode(component->name());
        QStringList names;
        for (QString dependency : component->dependencies())
            names.append(dependency.remove(requirement));
        graph.addEdges(component->name(), names);
    }

    const QStringList order = graph.sort();
    // Checked before the order is used, since a cycle has no valid order. The Error reaches the
    // callers that store operations.
    if (graph.hasCycle()) {
        throw Error(tr("Dependency cycle between components \"%1\" and \"%2\" detected.")
                        .arg(graph.cyclicNodes().first, graph.cyclicNodes().second));
    }
    // take() empties the entry as it reads it and gives an empty list for a component without
    // operations. The loop below therefore adds only what is left and nothing twice.
    for (const QString &name : order)
        sorted.append(byComponent.take(name));
    // What no known component accounts for is still the record of what it installed.
    for (const QString &name : qAsConst(componentOrder))
        sorted.append(byComponent.take(name));
    return sorted;
}

QString PackageManagerCorePrivate::installerBinaryPath() const
{
    return m_core->installerBinaryPath();
}

} // namespace Ovrin
