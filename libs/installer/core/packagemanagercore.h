// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_PACKAGEMANAGERCORE_H
#define OVRIN_PACKAGEMANAGERCORE_H

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace Ovrin {

class PackageManagerCorePrivate;
class PackageManagerProxyFactory;
class Settings;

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

    QString value(const QString &key, const QString &defaultValue = QString()) const;
    // Stores the value with its variables replaced; valueChanged only when it changed.
    void setValue(const QString &key, const QString &value);

    // Whether a process runs whose path, file name or file name up to the first dot is name.
    bool isProcessRunning(const QString &name) const;

    // The run's installer settings: repositories, proxy choice and stored proxies.
    Settings &settings() const;

    // A new copy of the engine's proxy factory (or a new factory for the engine), owned by
    // the caller.
    PackageManagerProxyFactory *proxyFactory() const;
    // Takes ownership; the downloader registry gets a copy.
    void setProxyFactory(PackageManagerProxyFactory *factory);

    // Whether downloaded archives are checked against their SHA-1.
    bool testChecksum() const;
    void setTestChecksum(bool test);

    // Has the maintenance tool's settings and network files written anew from the settings.
    void writeMaintenanceConfigFiles();

    // Files to delete at a later start, kept with the maintenance data.
    QStringList filesForDelayedDeletion() const;
    void addFilesForDelayedDeletion(const QStringList &files);

Q_SIGNALS:
    void statusChanged(Ovrin::PackageManagerCore::Status status);
    void installationInterrupted();
    void valueChanged(const QString &key, const QString &value);

private:
    friend class PackageManagerCorePrivate;
    std::unique_ptr<PackageManagerCorePrivate> d;
};

} // namespace Ovrin

#endif // OVRIN_PACKAGEMANAGERCORE_H
