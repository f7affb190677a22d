// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_PACKAGEMANAGERCORE_H
#define OVRIN_PACKAGEMANAGERCORE_H

#include <QFont>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace Ovrin {

class Component;
class PackageManagerCorePrivate;
class Settings;
class ScriptEngine;

// The engine object: run mode, status and variables of the run.
class PackageManagerCore : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PackageManagerCore)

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

    // An engine in no run mode.
    PackageManagerCore();
    // An engine in the run mode of the marker (Ovrin::MagicMarker).
    explicit PackageManagerCore(qint64 marker);
    ~PackageManagerCore() override;

    bool isInstaller() const;
    bool isUninstaller() const;
    bool isUpdater() const;
    bool isPackageManager() const;
    // Updater or package manager; the uninstaller is not a maintainer.
    bool isMaintainer() const;
    void setUninstaller();
    void setUpdater();
    void setPackageManager();

    // Installer only: the value "offlineOnly" of ":/config/config-internal.ini".
    bool isOfflineOnly() const;

    // Safe to read from the thread that runs an operation step.
    Status status() const;
    // The text stored with the last status change.
    QString error() const;

    // Process-wide switches, read where components are shown and loaded.
    static bool virtualComponentsVisible();
    static void setVirtualComponentsVisible(bool visible);
    static bool noForceInstallation();
    static void setNoForceInstallation(bool value);
    static QFont virtualComponentsFont();
    static void setVirtualComponentsFont(const QFont &font);

    bool needsHardRestart() const;
    void setNeedsHardRestart(bool needsHardRestart = true);

    // The components of the kinds in the mask: roots, then replacements, then descendants.
    QList<Component *> components(ComponentTypes mask) const;
    // The component of that name among roots and descendants; null when there is none.
    Component *componentByName(const QString &name) const;
    static Component *componentByName(const QString &name, const QList<Component *> &components);
    // Takes ownership of the component.
    void appendRootComponent(Component *component);

    // Created on first use, as children of the engine object.
    ScriptEngine *componentScriptEngine() const;
    ScriptEngine *controlScriptEngine() const;

    // The installer wizard while there is one.
    QObject *guiObject() const;
    void setGuiObject(QObject *gui);

    QString replaceVariables(const QString &text) const;

    QString value(const QString &key, const QString &defaultValue = QString()) const;
    // Stores the value with its variables replaced; valueChanged only when it changed.
    void setValue(const QString &key, const QString &value);

    // Whether a process runs whose path, file name or file name up to the first dot is name.
    bool isProcessRunning(const QString &name) const;

    // Files to delete at a later start, kept with the maintenance data.
    QStringList filesForDelayedDeletion() const;
    void addFilesForDelayedDeletion(const QStringList &files);

    // The run's installer configuration and its run-time settings.
    Settings &settings() const;

    // True at once with administrator rights, else through the privileged server; throws
    // Ovrin::Error when elevation is not possible.
    static bool gainAdminRights();
    static void dropAdminRights();

    // The program file written as maintenance tool instead of the running one.
    void setStubhostBinary(const QString &path);
    QString installerBinaryPath() const;
    void setDebugInstallerPath(const QString &path);
    QString maintenanceToolName() const;

    // Writes the maintenance tool, its data and settings and the installed-components record when
    // a run left the write pending; a failure is shown in the "WriteError" box.
    void writeMaintenanceTool();
    // Throws Ovrin::Error.
    void writeMaintenanceConfigFiles();

public Q_SLOTS:
    void setCanceled();
    void interrupt();

Q_SIGNALS:
    void componentAdded(Ovrin::Component *comp);
    void guiObjectChanged(QObject *gui);
    void statusChanged(Ovrin::PackageManagerCore::Status status);
    void installationInterrupted();
    void valueChanged(const QString &key, const QString &value);

private:
    friend class PackageManagerCorePrivate;
    std::unique_ptr<PackageManagerCorePrivate> d;
};

} // namespace Ovrin

Q_DECLARE_OPERATORS_FOR_FLAGS(Ovrin::PackageManagerCore::ComponentTypes)

#endif // OVRIN_PACKAGEMANAGERCORE_H
