// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_PACKAGEMANAGERCORE_P_H
#define OVRIN_PACKAGEMANAGERCORE_P_H

#include "metadatajob.h"
#include "packagemanagercore.h"
#include "packagemanagercoredata.h"
#include "update.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <atomic>
#include <memory>

namespace RivoUpdater {
class UpdateFinder;
class UpdateOperation;
} // namespace RivoUpdater

QT_BEGIN_NAMESPACE
class QIODevice;
class QNetworkProxy;
class QXmlStreamReader;
QT_END_NAMESPACE

namespace Ovrin {

// Reads the proxy element the reader is on, up to its end; an HTTP proxy with what it holds.
QNetworkProxy readProxy(QXmlStreamReader &reader);

class Component;
class ComponentModel;
class InstallerCalculator;
class RemoteFileEngineHandler;
class ScriptEngine;
class UninstallerCalculator;

class PackageManagerCorePrivate : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PackageManagerCorePrivate)

public:
    explicit PackageManagerCorePrivate(PackageManagerCore *core, qint64 marker = 0);
    ~PackageManagerCorePrivate() override;

    static PackageManagerCorePrivate *get(PackageManagerCore *core) { return core->d.get(); }

    // (Re)builds the variable store and the services that depend on it. Throws Ovrin::Error
    // when the configuration cannot be read.
    void initialize(const QHash<QString, QString> &variables);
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
    void writeMaintenanceTool(const QList<RivoUpdater::UpdateOperation *> &operations);

    QHash<QString, RivoUpdater::LocalPackage> localInstalledPackages();

    void clearAllComponentLists();
    void clearUpdaterComponentLists();

Q_SIGNALS:
    void installationStarted();
    void installationFinished();
    void uninstallationStarted();
    void uninstallationFinished();

private Q_SLOTS:
    void infoMessage(Job *job, const QString &message);
    void infoProgress(Job *job, quint64 progress, quint64 total);
    void totalProgress(quint64 total);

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
};

} // namespace Ovrin

#endif // OVRIN_PACKAGEMANAGERCORE_P_H
