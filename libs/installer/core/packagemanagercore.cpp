// SPDX-License-Identifier: LGPL-2.1-or-later
#include "packagemanagercore.h"

#include "constants.h"
#include "packagemanagercore_p.h"
#include "filedownloaderfactory.h"
#include "settings.h"
#include "runoncechecker.h"
#include "sysinfo.h"

#include <QDebug>
#include <QMetaType>
#include <QSettings>

#include <algorithm>

namespace Ovrin {

namespace {

void registerMetaTypes()
{
    qRegisterMetaType<PackageManagerCore::Status>("Ovrin::PackageManagerCore::Status");
    qRegisterMetaType<PackageManagerCore::WizardPage>("Ovrin::PackageManagerCore::WizardPage");
}

} // namespace

PackageManagerCorePrivate::PackageManagerCorePrivate(PackageManagerCore *core, qint64 marker)
    : m_status(PackageManagerCore::Unfinished), m_core(core), m_magicBinaryMarker(marker)
{ }

PackageManagerCorePrivate::~PackageManagerCorePrivate() = default;

bool PackageManagerCorePrivate::isInstaller() const
{
    return m_magicBinaryMarker == InstallerMarker;
}

bool PackageManagerCorePrivate::isUninstaller() const
{
    return m_magicBinaryMarker == UninstallerMarker;
}

bool PackageManagerCorePrivate::isUpdater() const
{
    return m_magicBinaryMarker == UpdaterMarker;
}

bool PackageManagerCorePrivate::isPackageManager() const
{
    return m_magicBinaryMarker == PackageManagerMarker;
}

void PackageManagerCorePrivate::setStatus(int status, const QString &error)
{
    m_error = error;
    if (!error.isEmpty())
        qDebug().noquote() << error;
    if (m_status.load() == status)
        return;
    m_status.store(status);
    Q_EMIT m_core->statusChanged(PackageManagerCore::Status(status));
}

PackageManagerCore::PackageManagerCore() : d(new PackageManagerCorePrivate(this))
{
    registerMetaTypes();
}

PackageManagerCore::PackageManagerCore(qint64 marker) : d(new PackageManagerCorePrivate(this, marker))
{
    registerMetaTypes();
}

PackageManagerCore::~PackageManagerCore() = default;

bool PackageManagerCore::isInstaller() const
{
    return d->isInstaller();
}

bool PackageManagerCore::isUninstaller() const
{
    return d->isUninstaller();
}

bool PackageManagerCore::isUpdater() const
{
    return d->isUpdater();
}

bool PackageManagerCore::isPackageManager() const
{
    return d->isPackageManager();
}

bool PackageManagerCore::isMaintainer() const
{
    return isPackageManager() || isUpdater();
}

void PackageManagerCore::setUninstaller()
{
    d->m_magicBinaryMarker = UninstallerMarker;
}

void PackageManagerCore::setUpdater()
{
    d->m_magicBinaryMarker = UpdaterMarker;
}

void PackageManagerCore::setPackageManager()
{
    d->m_magicBinaryMarker = PackageManagerMarker;
}

bool PackageManagerCore::isOfflineOnly() const
{
    if (!isInstaller())
        return false;
    const QSettings confInternal(QStringLiteral(":/config/config-internal.ini"), QSettings::IniFormat);
    return confInternal.value(QStringLiteral("offlineOnly"), false).toBool();
}

PackageManagerCore::Status PackageManagerCore::status() const
{
    return Status(d->m_status.load());
}

QString PackageManagerCore::error() const
{
    return d->m_error;
}

QString PackageManagerCore::value(const QString &key, const QString &defaultValue) const
{
    return d->m_data.value(key, defaultValue).toString();
}

void PackageManagerCore::setValue(const QString &key, const QString &value)
{
    const QString replaced = d->m_data.replaceVariables(value);
    if (d->m_data.setValue(key, replaced))
        Q_EMIT valueChanged(key, replaced);
}

bool PackageManagerCore::isProcessRunning(const QString &name) const
{
    // Every file name up to its first dot is empty for a hidden file; an empty name finds nothing.
    if (name.isEmpty())
        return false;
    const QList<RivoUpdater::ProcessInfo> processes = RivoUpdater::runningProcesses();
    const ProcessnameEquals matches(name);
    return std::any_of(processes.cbegin(), processes.cend(), [&](const RivoUpdater::ProcessInfo &process) {
        return !process.name.isEmpty() && matches(process);
    });
}

Settings &PackageManagerCore::settings() const
{
    return d->m_data.settings();
}

PackageManagerProxyFactory *PackageManagerCore::proxyFactory() const
{
    if (d->m_proxyFactory)
        return d->m_proxyFactory->clone();
    return new PackageManagerProxyFactory(this);
}

void PackageManagerCore::setProxyFactory(PackageManagerProxyFactory *factory)
{
    d->m_proxyFactory.reset(factory);
    RivoUpdater::FileDownloaderFactory::setProxyFactory(factory ? factory->clone() : nullptr);
}

bool PackageManagerCore::testChecksum() const
{
    return d->m_testChecksum;
}

void PackageManagerCore::setTestChecksum(bool test)
{
    d->m_testChecksum = test;
}

void PackageManagerCore::writeMaintenanceConfigFiles()
{
    // The maintenance settings writer is not part of this build yet.
    qWarning() << "Cannot write the maintenance settings files: this build has no maintenance "
                  "settings writer yet.";
}

QStringList PackageManagerCore::filesForDelayedDeletion() const
{
    return d->m_filesForDelayedDeletion;
}

void PackageManagerCore::addFilesForDelayedDeletion(const QStringList &files)
{
    d->m_filesForDelayedDeletion.append(files);
}

} // namespace Ovrin
