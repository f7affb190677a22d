// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_PACKAGEMANAGERCORE_H
#define OVRIN_PACKAGEMANAGERCORE_H

#include "localpackagehub.h"
#include "protocol.h"

#include <QFont>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

#include <memory>

namespace RivoUpdater {
class Update;
} // namespace RivoUpdater

namespace Ovrin {

class Component;
class ComponentModel;
class OperationBlob;
class PackageManagerCorePrivate;
class PackageManagerProxyFactory;
class ScriptEngine;
class Settings;

// The engine object, one per process: run mode and status, the run's variables and settings,
// the component lists, the operations and the repository metadata.
class PackageManagerCore : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PackageManagerCore)
    Q_PROPERTY(Ovrin::PackageManagerCore::Status status READ status NOTIFY statusChanged)

public:
    enum Status { Success = 0, Failure = 1, Running = 2, Canceled = 3, Unfinished = 4, ForceUpdate = 5 };
    Q_ENUM(Status)

    enum WizardPage {
        Introduction = 0x1000,
        TargetDirectory = 0x2000,
        ComponentSelection = 0x3000,
        LicenseCheck = 0x4000,
        StartMenuSelection = 0x5000,
        ReadyForInstallation = 0x6000,
        PerformInstallation = 0x7000,
        InstallationFinished = 0x8000,
        End = 0xFFFF
    };
    Q_ENUM(WizardPage)

    enum ComponentType {
        RootComponents = 0x1,
        DescendantComponents = 0x2,
        DependencyComponents = 0x4,
        ReplacementComponents = 0x8,
        AllComponentKinds = 0xF
    };
    Q_DECLARE_FLAGS(ComponentTypes, ComponentType)

    // An engine in no run mode, without stored operations, configuration or privileged server.
    PackageManagerCore();
    // The same in the run mode of the marker (Ovrin::MagicMarker).
    explicit PackageManagerCore(qint64 marker);
    // The engine of the program: restores the stored operations, sets up the privileged-server
    // client, reads the configuration (throws Ovrin::Error when it cannot) and, outside the
    // installer, the maintenance settings; then checks operations against components.xml.
    PackageManagerCore(qint64 marker, const QList<OperationBlob> &operations, const QString &socketName,
                       const QString &key, Protocol::Mode mode);
    // Writes the installation log into the target directory and shuts the client down.
    ~PackageManagerCore() override;

    Q_INVOKABLE bool isInstaller() const;
    Q_INVOKABLE bool isUninstaller() const;
    Q_INVOKABLE bool isUpdater() const;
    Q_INVOKABLE bool isPackageManager() const;
    // Updater or package manager; the uninstaller is not a maintainer.
    bool isMaintainer() const;
    Q_INVOKABLE void setUninstaller();
    Q_INVOKABLE void setUpdater();
    Q_INVOKABLE void setPackageManager();

    // The run of the current mode; false in no mode.
    bool run();

    // Installer only: the value "offlineOnly" of ":/config/config-internal.ini".
    Q_INVOKABLE bool isOfflineOnly() const;

    // Safe to read from the thread that runs an operation step.
    Status status() const;
    // The text stored with the last status change.
    QString error() const;
    // Success, or a maintenance tool is still to be written.
    bool finishedWithSuccess() const;

    bool needsHardRestart() const;
    void setNeedsHardRestart(bool needsHardRestart = true);
    bool testChecksum() const;
    void setTestChecksum(bool test);

    // Process-wide switches, read where components are shown and loaded.
    static bool virtualComponentsVisible();
    static void setVirtualComponentsVisible(bool visible);
    static bool noForceInstallation();
    static void setNoForceInstallation(bool value);
    static bool createLocalRepositoryFromBinary();
    static void setCreateLocalRepositoryFromBinary(bool create);
    static QFont virtualComponentsFont();
    static void setVirtualComponentsFont(const QFont &font);

    // True with administrator rights, through the privileged server when needed; throws
    // Ovrin::Error "Error while elevating access rights." when they cannot be had.
    Q_INVOKABLE static bool gainAdminRights();
    Q_INVOKABLE static void dropAdminRights();

    // The debug program path when set, else the running program.
    QString installerBinaryPath() const;
    // Where the maintenance tool's program goes in the target directory.
    QString maintenanceToolName() const;
    void setDebugInstallerPath(const QString &path);

    // The components of the kinds in the mask, of the lists of the run mode: roots (the updates
    // in the updater), then replacements, then descendants (the dependencies in the updater).
    QList<Component *> components(ComponentTypes mask) const;
    // The component that the text names among roots, descendants and updater dependencies: the
    // one of that name, else the first that the text matches as a dependency string ("name",
    // "name-version" or "name-<operator><version>"); null when there is none.
    Component *componentByName(const QString &name) const;
    static Component *componentByName(const QString &name, const QList<Component *> &components);
    // Whether the component has the name and its "Version" meets the requirement (any version
    // when it is empty).
    static bool componentMatches(const Component *component, const QString &name,
                                 const QString &version = QString());
    // Where the install calculation starts: of roots and descendants, in the updater those with
    // an update requested; else those selected for installation and the installed ones that
    // are not to be removed.
    QList<Component *> componentsMarkedForInstallation() const;
    // Both take ownership of the component; the updater's is marked as an available update.
    void appendRootComponent(Component *component);
    void appendUpdaterComponent(Component *component);
    // The components of every kind whose dependency strings name the component, once per
    // matching string; the requirement is tested against its "Version".
    QList<Component *> dependees(const Component *component) const;

    // Selection: what the last calculation installs, in order, and why; what it removes.
    Q_INVOKABLE bool calculateComponentsToInstall();
    Q_INVOKABLE bool calculateComponentsToUninstall();
    // Both calculations; the HTML summary of their outcome goes to displayString when given.
    bool calculateComponents(QString *displayString);
    QList<Component *> orderedComponentsToInstall() const;
    QString componentsToInstallError() const;
    QString installReason(Component *component) const;
    // In no particular order.
    QList<Component *> componentsToUninstall() const;
    // The bytes of "UncompressedSize" and of "CompressedSize" (none for an offline-only
    // installer) of the components to install.
    Q_INVOKABLE quint64 requiredDiskSpace() const;
    Q_INVOKABLE quint64 requiredTemporaryDiskSpace() const;
    // The decimal value under the name of a component to install, else 0.
    quint64 size(Component *component, const QString &valueName) const;
    // Gives back the check states saved at the last calculation, once.
    void restoreCheckState();

    // The models over the full tree ("AllComponentsModel") and over the updates
    // ("UpdaterComponentsModel"), created on first use as children of the engine object; each
    // call connects the model to the reset signal of its list again.
    ComponentModel *defaultComponentModel() const;
    ComponentModel *updaterComponentModel() const;

    // Created on first use, as children of the engine object.
    ScriptEngine *componentScriptEngine() const;
    ScriptEngine *controlScriptEngine() const;

    // The installer wizard while there is one.
    QObject *guiObject() const;
    void setGuiObject(QObject *gui);

    // A component was appended to or removed from the tree below the roots, renamed or
    // deleted: the name indexes follow on their next use.
    void componentListsChanged();
    // A component's "Dependencies" value changed: the dependee index follows on its next use.
    void componentDependenciesChanged();
    // A component's "Version", "AutoDependOn", "CurrentState" or "InstalledVersion" value or its
    // available update changed: the install calculation's lookups follow on their next use.
    void componentLookupValuesChanged();
    // The directory that holds the maintenance settings: the program's directory, or the one
    // that holds the program's bundle when it runs inside one.
    static QString maintenanceDirectory();

    // Variables: the run's variable, else the configuration's value, else the default.
    Q_INVOKABLE QString value(const QString &key, const QString &defaultValue = QString()) const;
    Q_INVOKABLE QStringList values(const QString &key, const QStringList &defaultValue = QStringList()) const;
    // Stores the value with its variables replaced; valueChanged only when it changed.
    Q_INVOKABLE void setValue(const QString &key, const QString &value);
    Q_INVOKABLE bool containsValue(const QString &key) const;
    QString replaceVariables(const QString &text) const;
    QStringList replaceVariables(const QStringList &texts) const;
    QByteArray replaceVariables(const QByteArray &bytes) const;

    // The configuration and the run-time settings (proxies, repositories).
    Settings &settings() const;
    // Restarts the engine with new variables: a new variable store, settings and, in a
    // maintenance tool, the maintenance settings read again; status Unfinished without a signal.
    void reset(const QHash<QString, QString> &variables);
    // The program file the maintenance tool is written from instead of the running one.
    Q_INVOKABLE void setStubhostBinary(const QString &path);
    static bool isVerbose();
    static void setVerbose(bool verbose);

    Q_INVOKABLE void addUserRepositories(const QStringList &repositories);
    Q_INVOKABLE void setTemporaryRepositories(const QStringList &repositories, bool replace = false,
                                              bool compressed = false);
    // After the user changed proxies or repositories: forgets the fetched metadata, stores the
    // maintenance settings (maintenance tool only) and renews the downloaders' proxies.
    void networkSettingsChanged();

    // A new factory owned by the caller: a copy of the stored one, else one for this engine.
    PackageManagerProxyFactory *proxyFactory() const;
    // Takes ownership; the downloaders get a copy.
    void setProxyFactory(PackageManagerProxyFactory *factory);

    // The installed packages by name (empty for the installer); may set status Failure.
    QHash<QString, RivoUpdater::LocalPackage> localInstalledPackages();

    // Building the component lists. Each one clears its lists first and ends with the reset
    // signal of its list; failures end in status Failure with the reason (and the "Error" box
    // where the tree itself could not be built).
    using LocalPackagesHash = QHash<QString, RivoUpdater::LocalPackage>;

    // The builders' scratch record for one build.
    struct Data
    {
        RivoUpdater::Update *package = nullptr;
        QHash<QString, Component *> *components = nullptr;
        const LocalPackagesHash *installedPackages = nullptr;
        QHash<Component *, QStringList> replacements;
    };

    // The repositories' packages turned into the full tree or, in the updater, the update list.
    bool fetchRemotePackagesTree();
    // The same with the compressed repositories' packages taking the place of online ones.
    bool fetchCompressedPackagesTree();
    // Package manager: the full tree from components.xml alone.
    bool fetchLocalPackagesTree();
    QList<RivoUpdater::Update *> remotePackages();
    bool fetchPackagesTree(const QList<RivoUpdater::Update *> &remotes, const LocalPackagesHash &locals);
    bool fetchAllPackages(const QList<RivoUpdater::Update *> &remotes, const LocalPackagesHash &locals);
    bool fetchUpdaterPackages(const QList<RivoUpdater::Update *> &remotes, const LocalPackagesHash &locals);
    // Completes a component just loaded from data.package; false when it must be dropped.
    bool updateComponentData(Data &data, Component *component);
    // Moves the replaced components out of the hash into the replacement records of the mode.
    void storeReplacedComponents(QHash<QString, Component *> &components, const Data &data);
    // The version shown for the component, following "inheritVersionFrom"; empty for a cycle
    // or a missing link.
    static QString findDisplayVersion(const QString &componentName, const QHash<QString, Component *> &components,
                                      const QString &versionKey, QHash<QString, bool> &visited);
    void updateDisplayVersions(const QString &displayKey);
    void writeMaintenanceConfigFiles();
    // Writes the maintenance tool when a run left it pending; a failed write leaves status
    // Failure with the reason.
    void writeMaintenanceTool();

    // The archives the components to install download; their number. Throws Ovrin::Error.
    int downloadNeededArchives(double share);
    // Undoes the current run's operations, newest first; never throws.
    void rollBackInstallation();
    // Updates every installed component without asking; the outcome goes to the log. False
    // when the update could not be done (nothing to update counts as done).
    bool updateComponentsSilently();

    // Utilities for scripts. Program paths, arguments and working directories have the
    // variables replaced first. None of them throws or asks the user.

    // Whether the settings file "HKEY_CLASSES_ROOT" in the current directory has a value for
    // the extension.
    Q_INVOKABLE bool isFileExtensionRegistered(const QString &extension) const;
    // An existing file or directory.
    Q_INVOKABLE bool fileExists(const QString &filePath) const;
    // The file's text in the codec (a byte-order mark wins); empty when the file cannot be
    // read or the codec is unknown.
    Q_INVOKABLE QString readFile(const QString &filePath, const QString &codecName) const;
    // Whether a process runs whose path, file name or file name up to the first dot is name.
    Q_INVOKABLE bool isProcessRunning(const QString &name) const;
    // Ends the first process that runs the program at that path; true when none does.
    Q_INVOKABLE bool killProcess(const QString &absoluteFilePath) const;
    Q_INVOKABLE void setDependsOnLocalInstallerBinary();
    bool dependsOnLocalInstallerBinary() const;
    Q_INVOKABLE bool localInstallerBinaryUsed();
    // Runs the program with the arguments (no shell), writes stdIn unless it is null and waits
    // for the end: [standard output, exit code], or an empty list when the program does not
    // start or a codec is unknown.
    Q_INVOKABLE QList<QVariant> execute(const QString &program, const QStringList &arguments = QStringList(),
                                        const QString &stdIn = QString(),
                                        const QString &stdInCodec = QLatin1String("latin1"),
                                        const QString &stdOutCodec = QLatin1String("latin1")) const;
    // Starts the program as the current user without waiting for it.
    Q_INVOKABLE bool executeDetached(const QString &program, const QStringList &arguments = QStringList(),
                                     const QString &workingDirectory = QString()) const;
    Q_INVOKABLE QString environmentVariable(const QString &name) const;
    Q_INVOKABLE bool operationExists(const QString &name);
    // Backs up and performs the operation at once, undoing it when it fails; nothing records it.
    Q_INVOKABLE bool performOperation(const QString &name, const QStringList &arguments);
    // The requirement is a version, optionally after an operator made of "<", "=" and ">";
    // "=" compares the texts, "<" and ">" the version order.
    Q_INVOKABLE static bool versionMatches(const QString &version, const QString &requirement);
    // The first "lib<name>.so", else "lib<name>.so.*", else "lib<name>.a" in the directories
    // (by default the system's library directories).
    Q_INVOKABLE static QString findLibrary(const QString &name, const QStringList &paths = QStringList());
    // The first file matching the pattern (case ignored) in the first directory that has one.
    Q_INVOKABLE static QString findPath(const QString &name, const QStringList &paths = QStringList());
    Q_INVOKABLE void setSharedFlag(const QString &key, bool value = true);
    Q_INVOKABLE bool sharedFlag(const QString &key) const;

    // Files to delete at a later start, kept with the maintenance data.
    QStringList filesForDelayedDeletion() const;
    void addFilesForDelayedDeletion(const QStringList &files);

    // Message boxes that answer themselves from now on, through the process-wide handler.
    Q_INVOKABLE void autoAcceptMessageBoxes();
    Q_INVOKABLE void autoRejectMessageBoxes();
    Q_INVOKABLE void setMessageBoxAutomaticAnswer(const QString &identifier, int button);

    // Requests to the wizard. Those that name a form of the component send nothing and return
    // false when the component has no loaded form of that object name; true only means sent.
    Q_INVOKABLE bool addWizardPage(Ovrin::Component *component, const QString &name, int page);
    Q_INVOKABLE bool removeWizardPage(Ovrin::Component *component, const QString &name);
    Q_INVOKABLE bool addWizardPageItem(Ovrin::Component *component, const QString &name, int page);
    Q_INVOKABLE bool removeWizardPageItem(Ovrin::Component *component, const QString &name);
    Q_INVOKABLE bool setDefaultPageVisible(int page, bool visible);
    Q_INVOKABLE void setValidatorForCustomPage(Ovrin::Component *component, const QString &name,
                                               const QString &callbackName);

public Q_SLOTS:
    // The runs of the installer, the uninstaller and the maintenance tool.
    bool runInstaller();
    bool runUninstaller();
    bool runPackageUpdater();
    void interrupt();
    void setCanceled();
    void languageChanged();
    void setCompleteUninstallation(bool complete);
    void cancelMetaInfoJob();
    // After a check change: install order, removals, install actions and size sums anew.
    void componentsToInstallNeedsRecalculation();

Q_SIGNALS:
    void aboutCalculateComponentsToInstall();
    void finishedCalculateComponentsToInstall();
    void aboutCalculateComponentsToUninstall();
    void finishedCalculateComponentsToUninstall();
    void componentAdded(Ovrin::Component *comp);
    void rootComponentsAdded(QList<Ovrin::Component *> components);
    void updaterComponentsAdded(QList<Ovrin::Component *> components);
    void valueChanged(const QString &key, const QString &value);
    void statusChanged(Ovrin::PackageManagerCore::Status status);
    void currentPageChanged(int page);
    void finishButtonClicked();

    void metaJobProgress(int progress);
    void metaJobTotalProgress(int total);
    void metaJobInfoMessage(const QString &message);

    void startAllComponentsReset();
    void finishAllComponentsReset(const QList<Ovrin::Component *> &rootComponents);

    void startUpdaterComponentsReset();
    void finishUpdaterComponentsReset(const QList<Ovrin::Component *> &componentsWithUpdates);

    void installationStarted();
    void installationInterrupted();
    void installationFinished();
    void updateFinished();
    void uninstallationStarted();
    void uninstallationFinished();
    void titleMessageChanged(const QString &title);

    void wizardPageInsertionRequested(QWidget *widget, Ovrin::PackageManagerCore::WizardPage page);
    void wizardPageRemovalRequested(QWidget *widget);
    void wizardWidgetInsertionRequested(QWidget *widget, Ovrin::PackageManagerCore::WizardPage page);
    void wizardWidgetRemovalRequested(QWidget *widget);
    void wizardPageVisibilityChangeRequested(bool visible, int page);
    void setValidatorForCustomPageRequested(Ovrin::Component *component, const QString &name,
                                            const QString &callbackName);

    void setAutomatedPageSwitchEnabled(bool request);
    void coreNetworkSettingsChanged();
    void guiObjectChanged(QObject *gui);

private:
    void relayRunSignals();

    friend class PackageManagerCorePrivate;
    std::unique_ptr<PackageManagerCorePrivate> d;
};

} // namespace Ovrin

Q_DECLARE_OPERATORS_FOR_FLAGS(Ovrin::PackageManagerCore::ComponentTypes)

#endif // OVRIN_PACKAGEMANAGERCORE_H
