// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_PACKAGEMANAGERCORE_P_H
#define OVRIN_PACKAGEMANAGERCORE_P_H

#include "binarycontent.h"
#include "metadatajob.h"
#include "packagemanagercore.h"
#include "packagemanagercoredata.h"
#include "sysinfo.h"
#include "uninstallercalculator.h"
#include "update.h"

#include <QEventLoop>
#include <QFuture>
#include <QFutureWatcher>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVarLengthArray>
#include <QVector>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

namespace RivoUpdater {
class UpdateFinder;
class UpdateOperation;
} // namespace RivoUpdater

QT_BEGIN_NAMESPACE
class QFile;
class QFileDevice;
class QFileInfo;
class QIODevice;
class QNetworkProxy;
class QXmlStreamReader;
QT_END_NAMESPACE

namespace Ovrin {

// Reads the proxy element the reader is on, up to its end; an HTTP proxy with what it holds.
QNetworkProxy readProxy(QXmlStreamReader &reader);

class CalculationLookups;
class Component;
class Error;
class ComponentModel;
class InstallerCalculator;
class RemoteFileEngineHandler;
class ScriptEngine;
class UninstallerCalculator;

// The components of one or more lists by name, each name's components in list order, the lists
// in the order they were added. Each list has a kind, a bit that a lookup can choose it by.
class ComponentNameIndex
{
public:
    void rebuild(const QList<Component *> &components);
    void clear();
    void add(const QList<Component *> &components, uint kind);
    // The first component of the name; the first of the name whose "Version" meets the
    // requirement; null when there is none. Only lists of the given kinds count.
    Component *first(const QString &name, uint kinds = ~0u) const;
    Component *firstMatching(const QString &name, const QString &requirement, uint kinds = ~0u) const;
    // The component of that name, else the first that the text matches as a dependency string,
    // in list order; null when there is none.
    Component *find(const QString &dependency, uint kinds = ~0u) const;
    // The last component of the name in list order, null when there is none.
    Component *last(const QString &name) const;
    // Whether any name belongs to more than one component.
    bool hasRepeatedNames() const { return m_repeatedNames; }

private:
    struct Named
    {
        Component *component = nullptr;
        uint kind = 0;
    };
    // Nearly every name has one component.
    QHash<QString, QVarLengthArray<Named, 1>> m_components;
    // Whether a name holds a "-", the separator of a dependency string's requirement.
    bool m_dashedNames = false;
    bool m_repeatedNames = false;
};

// The components whose dependency strings name a component, built once over a list.
class DependeeIndex
{
public:
    void rebuild(const QList<Component *> &components);
    // In list order, a component once per matching dependency string.
    QList<Component *> dependees(const Component *component) const;

private:
    // Name -> (depending component, requirement), in list and string order.
    QHash<QString, QVector<QPair<Component *, QString>>> m_dependees;
};

class PackageManagerCorePrivate : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PackageManagerCorePrivate)

public:
    // The step of an operation to run.
    enum OperationType : int { Backup = 0, Perform = 1, Undo = 2 };

    explicit PackageManagerCorePrivate(PackageManagerCore *core, qint64 marker = 0);
    ~PackageManagerCorePrivate() override;

    static PackageManagerCorePrivate *get(PackageManagerCore *core) { return core->d.get(); }

    // (Re)builds the variable store and the services that depend on it. Throws Ovrin::Error
    // when the configuration cannot be read.
    void initialize(const QHash<QString, QString> &variables);
    void connectProgressReset();
    // Restores the stored operations in their order; unknown or unreadable ones are skipped.
    void restoreOperations(const QList<OperationBlob> &operations);
    // Compares the packages of components.xml with the components the restored operations name.
    void checkOperationsSanity();

    bool isInstaller() const;
    bool isUninstaller() const;
    bool isUpdater() const;
    bool isPackageManager() const;
    bool isMaintainer() const { return isUpdater() || isPackageManager(); }

    // Stores the text (logged when not empty); statusChanged only when the status changes.
    void setStatus(int status, const QString &error = QString());
    bool statusCanceledOrFailed() const;

    QString targetDir() const;
    QString configurationFileName() const;
    QString componentsXmlPath() const;

    // The directory that holds the maintenance settings: the program's directory, or the one
    // that holds the program's bundle when it runs inside one.
    static QString maintenanceDirectory();
    static QString maintenanceDirectory(const QString &programDirectory);
    // Tests point the engine at a directory of their own; empty restores the program's.
    static void setProgramDirectoryOverride(const QString &directory);

    // Applies the maintenance settings file and network.xml of targetDir; never fails.
    void readMaintenanceConfigFiles(const QString &targetDir);
    // The proxies and user repositories of a network.xml; a parse error stops reading.
    static void readNetworkSettings(QIODevice *device, Settings *settings);
    void writeMaintenanceConfigFiles();
    void processFilesForDelayedDeletion();

    // Operations of the run.
    QList<RivoUpdater::UpdateOperation *>
    sortOperationsBasedOnComponentDependencies(const QList<RivoUpdater::UpdateOperation *> &operations) const;
    QString installerBinaryPath() const;

    // The runs; true on success.
    bool runInstaller();
    bool runPackageUpdater();
    bool runUninstaller();
    // The ends of the installation and update runs: success, or report, roll back, then
    // afterRollback.
    bool finishInstallationRun(const QString &label, bool elevated);
    bool abortInstallationRun(const Error &error, const QString &label, bool elevated,
                              const std::function<void()> &afterRollback = {});
    // The ordered components to install, begun and with blocking programs stopped; throws
    // Ovrin::Error (networkLocationError when the program needs its local binary and is remote).
    QList<Component *> prepareComponentsToInstall(const QString &networkLocationError);
    // Throws Ovrin::Error to abort the run.
    void installComponent(Component *component, double share, bool elevated);
    void callBeginInstallation(const QList<Component *> &components);
    // Throws Ovrin::Error when the user cancels.
    void stopProcessesForUpdates(const QList<Component *> &components);
    void registerPathsForUninstallation(const QList<QPair<QString, bool>> &paths, const QString &componentName);
    RivoUpdater::UpdateOperation *createPathOperation(const QFileInfo &fileInfo, const QString &componentName);
    // In the given order; deleted once undone when deleteOperations is set (they leave
    // restoredOperations at once). Undo steps that failed in the end go to failures. Throws
    // Ovrin::Error.
    void runUndoOperations(const QList<RivoUpdater::UpdateOperation *> &operations, double share, bool elevated,
                           bool deleteOperations, QList<RivoUpdater::UpdateOperation *> *failures = nullptr);
    void rollBackInstallation();
    // The restored operations followed by those of this run, in dependency order, into the
    // maintenance data file (storeOperations).
    void storeRunOperations();
    // Restored operations marked uncommitted: those of a component the record names lose the
    // mark, the others go to the front of currentRunOperations for a rollback.
    void takeUncommittedOperations();
    // Before the rollback of a failed update run: what it undoes is stored marked uncommitted.
    void prepareRollback();
    // At the start of the maintenance tool: rolls back what a killed run left uncommitted and
    // stores the operations that stay.
    void recoverInterruptedRun();
    // Replaced component's name -> (replacing, replaced) of the current run mode.
    const QHash<QString, QPair<Component *, Component *>> &componentsToReplace() const;
    // The component an operation names, also a replaced one; null when there is none.
    Component *componentOfOperation(const QString &name) const;
    static void findExecutablesRecursive(const QString &path, const QStringList &excluded, QStringList *result);
    static QStringList runningInstallerProcesses(const QStringList &excluded);

    // Maintenance tool and its data file.
    QString maintenanceToolName() const;
    // Throws Ovrin::Error; the old tool, data file and settings stay whole on failure.
    void writeMaintenanceTool(QList<RivoUpdater::UpdateOperation *> performedOperations);
    void writeMaintenanceToolBinary(QFile *input, qint64 size, bool writeBinaryLayout);
    void writeMaintenanceToolBinaryData(QFileDevice *output, QFile *input,
                                        const QList<RivoUpdater::UpdateOperation *> &performedOperations,
                                        const BinaryLayout &layout);
    // "<TargetDir>/<MaintenanceToolName>.dat".
    QString maintenanceDataFile() const;
    // The whole data file at path, replaced atomically; throws Ovrin::Error.
    void writeMaintenanceDataFile(const QString &path, QFile *input,
                                  const QList<RivoUpdater::UpdateOperation *> &operations,
                                  const BinaryLayout &layout);
    // Replaces the operations of the maintenance data file, its meta resources kept; the tool
    // and its settings stay as they are. Throws Ovrin::Error; the old file stays whole then.
    void storeOperations(const QList<RivoUpdater::UpdateOperation *> &operations);
    // Installer in a bundle: the bundle's own files beside the tool's program; not recorded.
    void copyBundleFiles(const QString &runningDirectory, const QString &toolDirectory, const QString &toolPath);
    void deleteMaintenanceTool();
    void registerMaintenanceTool();
    void unregisterMaintenanceTool();
    QString registerPath();

    QHash<QString, RivoUpdater::LocalPackage> localInstalledPackages();
    // Their names only, which the calculations need for every check change.
    QStringList localInstalledPackageNames();
    // The same names as a set.
    QSet<QString> localInstalledPackageNameSet();
    // What componentByName finds for each of these names, in their order.
    QList<Component *> localInstalledComponents();

    void clearAllComponentLists();
    void clearUpdaterComponentLists();

    // Tree building: parents from the dotted names, roots, scripts, default check states, the
    // check that the whole tree's dependencies resolve and the component checks.
    // order: the components of the hash in the order to visit them, empty for the hash's order.
    bool buildComponentTree(QHash<QString, Component *> &components, bool loadScript,
                            const QList<Component *> &order = QList<Component *>());
    // The replacement records of the current run mode.
    QList<Component *> &replacementDependencyComponents();
    QHash<QString, QPair<Component *, Component *>> &componentsToReplace();

    // The metadata of the repositories and the package sources made from it.
    bool fetchMetaInformationFromRepositories();
    bool fetchMetaInformationFromCompressedRepositories();
    bool addUpdateResourcesFromRepositories(bool parseChecksum, bool compressedRepository);
    QList<RivoUpdater::Update *> remotePackages();
    QList<RivoUpdater::Update *> compressedPackages();

    // Created on first use: over roots, descendants and updater dependencies; over the
    // installed components that are not to be removed.
    InstallerCalculator *installerCalculator();
    UninstallerCalculator *uninstallerCalculator();
    void clearInstallerCalculator();
    void clearUninstallerCalculator();
    // A new calculation of the selection; false when it cannot be resolved.
    bool calculateInstallation(const QList<Component *> &components);
    void calculateUninstallation(const QList<Component *> &components);
    // The components requested for removal that the install order does not keep.
    QList<Component *> componentsRequestedForUninstallation();
    void storeCheckState();
    void restoreCheckState();
    // Before the components go: the calculations and saved check states that refer to them.
    void forgetComponents(const QSet<Component *> &components);

    // The list of the kind in the current run mode (descendants: of every root, in order).
    QList<Component *> componentList(PackageManagerCore::ComponentType kind) const;
    // The first component of the kinds in the mask (in the order of components(mask)) whose
    // name is the text, else the first that the text matches as a dependency string.
    Component *componentByName(const QString &name, PackageManagerCore::ComponentTypes mask) const;
    // The components of every kind in list order, each name once: the last component of it.
    QList<Component *> lastComponentOfEachName() const;
    // Every change of a component list or of the tree below the roots (a child appended or
    // removed, a component renamed or deleted) must end here; the name indexes follow it.
    void componentListsChanged() { ++m_componentListsGeneration; }
    // Every change of a component's "Dependencies" must end here; the dependee index follows it.
    void componentDependenciesChanged() { ++m_componentDependenciesGeneration; }
    // The dependee index over components(AllComponentKinds), rebuilt when a list, the tree or a
    // component's dependencies have changed since.
    const DependeeIndex &dependeeIndex() const;
    // How often the dependee index has been built.
    quint64 dependeeIndexBuilds() const { return m_dependeeIndexBuilds; }
    // Every change of a component's "Version", "AutoDependOn", "CurrentState",
    // "InstalledVersion" or "Replaces" value or of its available update must end here.
    void componentLookupValuesChanged() { ++m_componentLookupValuesGeneration; }
    // The install calculation's lookups over components(RootComponents | DescendantComponents |
    // DependencyComponents), made anew when a list, the tree, a name or one of the values above
    // has changed since.
    std::shared_ptr<CalculationLookups> calculationLookups();

    // Runs the step on the global thread pool and returns its result once it has finished; the
    // calling thread processes its events meanwhile.
    static bool performOperationThreaded(RivoUpdater::UpdateOperation *operation, OperationType type = Perform);
    // Relays the operation's output and progress (share: its part of the whole run) and lets a
    // cancel of the run reach it, as far as the operation offers these.
    void connectOperationToInstaller(RivoUpdater::UpdateOperation *operation, double share);
    // Lets the operation have one of its methods run on this object's thread while it waits.
    void connectOperationCallMethodRequest(RivoUpdater::UpdateOperation *operation);
    // The operations that report progress.
    static int countProgressOperations(const QList<RivoUpdater::UpdateOperation *> &operations);
    // Over the components' operations, which their scripts create when first asked for.
    static int countProgressOperations(const QList<Component *> &components);

    // A new operation kept by the engine; null when no operation of that name is registered.
    RivoUpdater::UpdateOperation *createOwnedOperation(const QString &name);
    // Hands the operation over to the caller; null when the engine does not keep it.
    RivoUpdater::UpdateOperation *takeOwnedOperation(RivoUpdater::UpdateOperation *operation);

    // Whether a process's path, file name or file name up to the first dot equals name.
    static bool isProcessRunning(const QString &name, const QList<RivoUpdater::ProcessInfo> &processes);

Q_SIGNALS:
    void installationStarted();
    void installationFinished();
    void uninstallationStarted();
    void uninstallationFinished();

private Q_SLOTS:
    void infoMessage(Job *job, const QString &message);
    void infoProgress(Job *job, quint64 progress, quint64 total);
    void totalProgress(quint64 total);
    // Runs the sender's method of that name on this thread.
    void handleMethodInvocationRequest(const QString &invokableMethodName);

public:
    // Owned; created by the remote-package search.
    RivoUpdater::UpdateFinder *m_remoteUpdateFinder = nullptr;
    RivoUpdater::UpdateFinder *m_compressedUpdateFinder = nullptr;
    QSet<PackageSource> m_remotePackageSources;
    QSet<PackageSource> m_compressedPackageSources;
    // The update finders hold weak references.
    std::shared_ptr<RivoUpdater::LocalPackageHub> m_localPackageHub;
    QStringList m_filesForDelayedDeletion;
    // Read without a lock by operation steps on pool threads.
    std::atomic<int> m_status;
    QString m_error;
    bool m_needsHardRestart = false;
    bool m_testChecksum = false;
    bool m_completeUninstallation = false;
    bool m_maintenanceToolWritePending = false;
    PackageManagerCoreData m_data;
    QHash<QString, bool> m_sharedFlags;
    QString m_stubhostBinary;
    // Owned; each root owns its descendants.
    QList<Component *> m_rootComponents;
    // Owned through m_rootComponentsToReplace.
    QList<Component *> m_rootReplacements;
    QList<Component *> m_updaterComponents;
    QList<Component *> m_updaterDependencyComponents;
    // Owned through m_updaterComponentsToReplace.
    QList<Component *> m_updaterReplacements;
    QList<RivoUpdater::UpdateOperation *> m_coreOwnedOperations;
    QList<RivoUpdater::UpdateOperation *> m_restoredOperations;
    QList<RivoUpdater::UpdateOperation *> m_currentRunOperations;
    // Operations of the current run that their component still owns (not yet marked performed).
    QSet<RivoUpdater::UpdateOperation *> m_componentOwnedRunOperations;
    bool m_dependsOnLocalInstallerBinary = false;
    QString m_debugInstallerPath;
    PackageManagerCore *const m_core;
    // Never deletes itself.
    MetadataJob m_metadataJob;
    bool m_remoteUpdatesCached = false;
    bool m_compressedUpdatesCached = false;
    bool m_metadataFetched = false;
    bool m_packageSourcesReady = false;
    qint64 m_magicBinaryMarker;
    bool m_installSelectionCalculated = false;
    ScriptEngine *m_componentScriptEngine = nullptr;
    ScriptEngine *m_controlScriptEngine = nullptr;
    // Replaced component's name -> (replacing component, replaced component).
    QHash<QString, QPair<Component *, Component *>> m_rootComponentsToReplace;
    QHash<QString, QPair<Component *, Component *>> m_updaterComponentsToReplace;
    // Owned; created on first use by the calculations.
    InstallerCalculator *m_installerCalculator = nullptr;
    UninstallerCalculator *m_uninstallerCalculator = nullptr;
    PackageManagerProxyFactory *m_proxyFactory = nullptr;
    // Owned; created on first use by the component models.
    ComponentModel *m_defaultModel = nullptr;
    ComponentModel *m_updaterModel = nullptr;
    QPointer<QObject> m_guiObject;
    std::unique_ptr<RemoteFileEngineHandler> m_remoteFileEngineHandler;
    QHash<Component *, Qt::CheckState> m_coreCheckedHash;

private:
    // Reads components.xml when it is not read yet; false in the installer, which has none.
    bool readLocalPackageHub();
    // The name index of all kinds of lists, each list of its kind, rebuilt when a list or the
    // tree has changed since.
    const ComponentNameIndex &nameIndex() const;

    // The state of the component lists that an index was built from.
    struct ComponentListsStamp
    {
        bool valid = false;
        quint64 generation = 0;
        qint64 marker = 0;
        // They catch lists that were filled without a word to componentListsChanged().
        std::array<int, 5> sizes{};

        bool operator==(const ComponentListsStamp &other) const
        {
            return valid == other.valid && generation == other.generation && marker == other.marker
                && sizes == other.sizes;
        }
        bool operator!=(const ComponentListsStamp &other) const { return !(*this == other); }
    };
    ComponentListsStamp componentListsStamp() const;

    quint64 m_componentListsGeneration = 0;
    quint64 m_componentDependenciesGeneration = 0;
    mutable ComponentListsStamp m_nameIndexStamp;
    mutable ComponentNameIndex m_nameIndex;
    mutable ComponentListsStamp m_dependeeIndexStamp;
    mutable quint64 m_dependeeIndexDependencies = 0;
    mutable quint64 m_dependeeIndexBuilds = 0;
    mutable DependeeIndex m_dependeeIndex;
    QStringList m_localInstalledNames;
    QList<Component *> m_localInstalledComponents;
    ComponentListsStamp m_localInstalledStamp;
    quint64 m_localInstalledValues = 0;
    QStringList m_localInstalledNameSetSource;
    QSet<QString> m_localInstalledNameSet;
    mutable ComponentListsStamp m_descendantsStamp;
    mutable QList<Component *> m_descendants;
    quint64 m_componentLookupValuesGeneration = 0;
    std::shared_ptr<CalculationLookups> m_calculationLookups;
    ComponentListsStamp m_calculationLookupsStamp;
    quint64 m_calculationLookupsDependencies = 0;
    quint64 m_calculationLookupsValues = 0;
    // The removal's lookups over the local installed components, made anew when that list, a
    // name or one of the values above has changed since.
    std::shared_ptr<const UninstallerCalculator::AutoDependOnLookups> m_autoDependOnLookups;
    QList<Component *> m_autoDependOnSource;
    ComponentListsStamp m_autoDependOnStamp;
    quint64 m_autoDependOnValues = 0;
};

// The result of work started on a pool thread; the calling thread processes its events (input,
// timers, queued signals) while it waits, and does not wait at all for work already done.
template<typename T> T waitInEventLoop(const QFuture<T> &future)
{
    QFutureWatcher<T> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    watcher.setFuture(future);
    if (!future.isFinished())
        loop.exec();
    return future.result();
}

// Writes the debug lines of one step: what runs with which arguments, and "Done" when the
// tracer goes. Silent for "MinimumProgress".
class OperationTracer
{
    Q_DISABLE_COPY(OperationTracer)

public:
    explicit OperationTracer(RivoUpdater::UpdateOperation *operation);
    ~OperationTracer();
    void trace(const QString &state);

private:
    RivoUpdater::UpdateOperation *m_operation = nullptr;
};

// The pool side of a step: traces and runs it.
bool runOperation(RivoUpdater::UpdateOperation *operation, PackageManagerCorePrivate::OperationType type);

// The programs of the list (names or paths) that are running now, in list order.
QStringList checkRunningProcessesFromList(const QStringList &processList);

} // namespace Ovrin

#endif // OVRIN_PACKAGEMANAGERCORE_P_H
