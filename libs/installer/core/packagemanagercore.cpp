// SPDX-License-Identifier: LGPL-2.1-or-later
#include "packagemanagercore.h"

#include "component.h"
#include "constants.h"
#include "localpackagehub.h"
#include "packagemanagercore_p.h"
#include "runoncechecker.h"
#include "scriptengine.h"
#include "sysinfo.h"
#include "updateoperation.h"

#include <QDebug>
#include <QMetaType>
#include <QMutex>
#include <QMutexLocker>
#include <QSettings>

#include <algorithm>

namespace Ovrin {

namespace {

void registerMetaTypes()
{
    qRegisterMetaType<PackageManagerCore::Status>("Ovrin::PackageManagerCore::Status");
    qRegisterMetaType<PackageManagerCore::WizardPage>("Ovrin::PackageManagerCore::WizardPage");
}

bool sVirtualComponentsVisible = false;
bool sNoForceInstallation = false;
QFont *sVirtualComponentsFont = nullptr;
QMutex globalVirtualComponentsFontMutex;

} // namespace

PackageManagerCorePrivate::PackageManagerCorePrivate(PackageManagerCore *core, qint64 marker)
    : m_localPackageHub(std::make_shared<RivoUpdater::LocalPackageHub>()),
      m_status(PackageManagerCore::Unfinished),
      m_core(core),
      m_magicBinaryMarker(marker)
{ }

PackageManagerCorePrivate::~PackageManagerCorePrivate()
{
    clearAllComponentLists();
}

void PackageManagerCorePrivate::clearAllComponentLists()
{
    const QList<Component *> roots = m_rootComponents + m_rootReplacements;
    m_rootComponents.clear();
    m_rootReplacements.clear();
    qDeleteAll(roots);
    // The scripts of a rebuilt tree start in a fresh engine.
    delete m_componentScriptEngine;
    m_componentScriptEngine = nullptr;
}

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

PackageManagerCore::~PackageManagerCore()
{
    // Operations hand their files for delayed deletion to the engine while it still exists.
    qDeleteAll(d->m_coreOwnedOperations);
    d->m_coreOwnedOperations.clear();
    qDeleteAll(d->m_restoredOperations);
    d->m_restoredOperations.clear();
    qDeleteAll(d->m_currentRunOperations);
    d->m_currentRunOperations.clear();
    // Components and their scripts go before the engine object they refer to.
    d->clearAllComponentLists();
    delete d->m_controlScriptEngine;
    d->m_controlScriptEngine = nullptr;
    QMutexLocker locker(&globalVirtualComponentsFontMutex);
    delete sVirtualComponentsFont;
    sVirtualComponentsFont = nullptr;
}

bool PackageManagerCore::virtualComponentsVisible()
{
    return sVirtualComponentsVisible;
}

void PackageManagerCore::setVirtualComponentsVisible(bool visible)
{
    sVirtualComponentsVisible = visible;
}

bool PackageManagerCore::noForceInstallation()
{
    return sNoForceInstallation;
}

void PackageManagerCore::setNoForceInstallation(bool value)
{
    sNoForceInstallation = value;
}

QFont PackageManagerCore::virtualComponentsFont()
{
    QMutexLocker locker(&globalVirtualComponentsFontMutex);
    if (!sVirtualComponentsFont)
        sVirtualComponentsFont = new QFont;
    return *sVirtualComponentsFont;
}

void PackageManagerCore::setVirtualComponentsFont(const QFont &font)
{
    QMutexLocker locker(&globalVirtualComponentsFontMutex);
    delete sVirtualComponentsFont;
    sVirtualComponentsFont = new QFont(font);
}

bool PackageManagerCore::needsHardRestart() const
{
    return d->m_needsHardRestart;
}

void PackageManagerCore::setNeedsHardRestart(bool needsHardRestart)
{
    d->m_needsHardRestart = needsHardRestart;
}

QList<Component *> PackageManagerCore::components(ComponentTypes mask) const
{
    QList<Component *> result;
    if (mask.testFlag(RootComponents))
        result += d->m_rootComponents;
    if (mask.testFlag(ReplacementComponents))
        result += d->m_rootReplacements;
    if (mask.testFlag(DescendantComponents)) {
        for (Component *root : qAsConst(d->m_rootComponents))
            result += root->descendantComponents();
    }
    return result;
}

Component *PackageManagerCore::componentByName(const QString &name) const
{
    return componentByName(name, components(RootComponents | DescendantComponents | DependencyComponents));
}

Component *PackageManagerCore::componentByName(const QString &name, const QList<Component *> &components)
{
    if (name.isEmpty())
        return nullptr;
    for (Component *component : components) {
        if (component->name() == name)
            return component;
    }
    return nullptr;
}

void PackageManagerCore::appendRootComponent(Component *component)
{
    d->m_rootComponents.append(component);
    Q_EMIT componentAdded(component);
}

ScriptEngine *PackageManagerCore::componentScriptEngine() const
{
    if (!d->m_componentScriptEngine)
        d->m_componentScriptEngine = new ScriptEngine(const_cast<PackageManagerCore *>(this));
    return d->m_componentScriptEngine;
}

ScriptEngine *PackageManagerCore::controlScriptEngine() const
{
    if (!d->m_controlScriptEngine)
        d->m_controlScriptEngine = new ScriptEngine(const_cast<PackageManagerCore *>(this));
    return d->m_controlScriptEngine;
}

QObject *PackageManagerCore::guiObject() const
{
    return d->m_guiObject;
}

void PackageManagerCore::setGuiObject(QObject *gui)
{
    if (d->m_guiObject == gui)
        return;
    d->m_guiObject = gui;
    Q_EMIT guiObjectChanged(gui);
}

QString PackageManagerCore::replaceVariables(const QString &text) const
{
    return d->m_data.replaceVariables(text);
}

void PackageManagerCore::setCanceled()
{
    d->setStatus(Canceled);
}

void PackageManagerCore::interrupt()
{
    setCanceled();
    Q_EMIT installationInterrupted();
}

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

QStringList PackageManagerCore::filesForDelayedDeletion() const
{
    return d->m_filesForDelayedDeletion;
}

void PackageManagerCore::addFilesForDelayedDeletion(const QStringList &files)
{
    d->m_filesForDelayedDeletion.append(files);
}

} // namespace Ovrin
