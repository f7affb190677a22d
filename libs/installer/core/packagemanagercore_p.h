// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_PACKAGEMANAGERCORE_P_H
#define OVRIN_PACKAGEMANAGERCORE_P_H

#include "binarycontent.h"
#include "packagemanagercore.h"
#include "packagemanagercoredata.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <atomic>
#include <memory>

QT_BEGIN_NAMESPACE
class QFile;
class QFileDevice;
QT_END_NAMESPACE

namespace RivoUpdater {
class LocalPackageHub;
class UpdateOperation;
}

namespace Ovrin {

class Component;
class ScriptEngine;

class PackageManagerCorePrivate : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PackageManagerCorePrivate)

public:
    explicit PackageManagerCorePrivate(PackageManagerCore *core, qint64 marker = 0);
    ~PackageManagerCorePrivate() override;

    static PackageManagerCorePrivate *get(PackageManagerCore *core) { return core->d.get(); }

    bool isInstaller() const;
    bool isUninstaller() const;
    bool isUpdater() const;
    bool isPackageManager() const;

    // Stores the text (logged when not empty); statusChanged only when the status changes.
    void setStatus(int status, const QString &error = QString());

    // Operations and paths of the run.
    enum OperationType { Backup, Perform, Undo };
    RivoUpdater::UpdateOperation *createOwnedOperation(const QString &name);
    RivoUpdater::UpdateOperation *takeOwnedOperation(RivoUpdater::UpdateOperation *operation);
    // Runs one step on the global thread pool while a local event loop waits.
    static bool performOperationThreaded(RivoUpdater::UpdateOperation *operation, OperationType type = Perform);
    QList<RivoUpdater::UpdateOperation *>
    sortOperationsBasedOnComponentDependencies(const QList<RivoUpdater::UpdateOperation *> &operations) const;
    QString targetDir() const;
    QString installerBinaryPath() const;
    QString configurationFileName() const;

    // Maintenance tool, its data file and its settings files.
    QString maintenanceToolName() const;
    // Throws Ovrin::Error; the old tool, data file and settings stay whole on failure.
    void writeMaintenanceTool(QList<RivoUpdater::UpdateOperation *> performedOperations);
    void writeMaintenanceToolBinary(QFile *input, qint64 size, bool writeBinaryLayout);
    void writeMaintenanceToolBinaryData(QFileDevice *output, QFile *input,
                                        const QList<RivoUpdater::UpdateOperation *> &performedOperations,
                                        const BinaryLayout &layout);
    // Installer in a bundle: the bundle's own files beside the tool's program; not recorded.
    void copyBundleFiles(const QString &runningDirectory, const QString &toolDirectory, const QString &toolPath);
    void deleteMaintenanceTool();
    void registerMaintenanceTool();
    void unregisterMaintenanceTool();
    QString registerPath();
    void writeMaintenanceConfigFiles();
    void readMaintenanceConfigFiles(const QString &targetDir);
    void processFilesForDelayedDeletion();

    QList<RivoUpdater::UpdateOperation *> m_coreOwnedOperations;
    QList<RivoUpdater::UpdateOperation *> m_restoredOperations;
    QList<RivoUpdater::UpdateOperation *> m_currentRunOperations;
    std::shared_ptr<RivoUpdater::LocalPackageHub> m_localPackageHub;
    bool m_needsHardRestart = false;
    bool m_maintenanceToolWritePending = false;
    // Kept with its variables unexpanded.
    QString m_replacementBinaryPath;
    QString m_debugInstallerPath;

    void clearAllComponentLists();

    QStringList m_filesForDelayedDeletion;
    // Owned; each root owns its descendants.
    QList<Component *> m_rootComponents;
    QList<Component *> m_rootReplacements;
    ScriptEngine *m_componentScriptEngine = nullptr;
    ScriptEngine *m_controlScriptEngine = nullptr;
    QPointer<QObject> m_guiObject;
    // Read without a lock by operation steps on pool threads.
    std::atomic<int> m_status;
    QString m_error;
    PackageManagerCoreData m_data;
    PackageManagerCore *const m_core;
    qint64 m_magicBinaryMarker;
};

} // namespace Ovrin

#endif // OVRIN_PACKAGEMANAGERCORE_P_H
