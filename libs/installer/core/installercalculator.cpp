// SPDX-License-Identifier: LGPL-2.1-or-later
#include "installercalculator.h"

#include "component.h"
#include "packagemanagercore.h"

#include <QDebug>

namespace Ovrin {

namespace {

const QString scInstalledVersion = QStringLiteral("InstalledVersion");
const QString scAutoDependOn = QStringLiteral("AutoDependOn");

// In written order, each string once.
QStringList uniqueStrings(const QStringList &strings)
{
    if (strings.size() < 2)
        return strings;
    QStringList unique;
    QSet<QString> seen;
    for (const QString &string : strings) {
        if (!seen.contains(string)) {
            seen.insert(string);
            unique.append(string);
        }
    }
    return unique;
}

} // namespace

InstallerCalculator::InstallerCalculator(const QList<Component *> &allComponents)
    : m_allComponents(allComponents)
{
}

bool InstallerCalculator::appendComponentsToInstall(const QList<Component *> &components)
{
    if (components.isEmpty())
        return true;
    prepareLookups();

    QList<Component *> withDependencies;
    for (Component *component : components) {
        if (m_toInstallComponentIds.contains(component->name()))
            return fail(recursionError(component));
        if (component->dependencies().isEmpty())
            realAppendToInstallComponents(component, QString());
        else
            withDependencies.append(component);
    }

    for (Component *component : qAsConst(withDependencies)) {
        if (!appendComponentToInstall(component, QString()))
            return false;
    }

    QList<Component *> autoDependOnComponents;
    for (Component *component : qAsConst(m_autoDependOnCandidates)) {
        if ((!component->isInstalled() || component->updateRequested())
            && !m_toInstallComponentIds.contains(component->name()) && autoDependenciesMet(component)) {
            autoDependOnComponents.append(component);
            insertInstallReason(component, AddedAsAutoDependency);
        }
    }
    if (autoDependOnComponents.isEmpty())
        return true;
    return appendComponentsToInstall(autoDependOnComponents);
}

QList<Component *> InstallerCalculator::orderedComponentsToInstall() const
{
    return m_orderedComponentsToInstall;
}

QString InstallerCalculator::componentsToInstallError() const
{
    return m_componentsToInstallError;
}

QString InstallerCalculator::installReason(const Component *component) const
{
    switch (installReasonType(component)) {
    case AddedAsAutoDependency:
        return tr("Components added as automatic dependencies:");
    case AddedAsDependency:
        return tr("Components added as dependency for \"%1\":").arg(installReasonReferencedComponent(component));
    case HasResolvedDependencies:
        return tr("Components that have resolved dependencies:");
    case SelectedWithoutDependencies:
        return tr("Selected components without dependencies:");
    }
    return QString();
}

InstallerCalculator::InstallReasonType InstallerCalculator::installReasonType(const Component *component) const
{
    const auto it = m_toInstallComponentIdReasonHash.constFind(component->name());
    return it == m_toInstallComponentIdReasonHash.cend() ? SelectedWithoutDependencies : it->first;
}

QString InstallerCalculator::installReasonReferencedComponent(const Component *component) const
{
    return m_toInstallComponentIdReasonHash.value(component->name()).second;
}

bool InstallerCalculator::appendComponentToInstall(Component *component, const QString &version)
{
    const QStringList dependencies = uniqueStrings(component->dependencies());
    for (const QString &dependencyString : dependencies) {
        Component *dependency = m_nameIndex.find(dependencyString);
        if (!dependency) {
            return fail(tr("Cannot find missing dependency \"%1\" for \"%2\".")
                            .arg(dependencyString, component->name()));
        }

        // An installed dependency is updated only when its installed version does not meet
        // the requirement. A component found by its own name has no requirement, even when
        // its name holds a "-".
        QString requirement;
        bool mustUpdate = false;
        const QString installedVersion = dependency->value(scInstalledVersion);
        const int dash = dependencyString.indexOf(QLatin1Char('-'));
        if (dash >= 0 && !installedVersion.isEmpty() && dependency->name() != dependencyString) {
            requirement = dependencyString.mid(dash + 1);
            mustUpdate = !requirement.isEmpty()
                && !PackageManagerCore::versionMatches(installedVersion, requirement);
        }

        if ((dependency->isInstalled() && !dependency->updateRequested() && !mustUpdate)
            || m_toInstallComponentIds.contains(dependency->name())
            || m_toInstallComponentIds.contains(component->name())) {
            continue;
        }

        QSet<Component *> &visited = m_visitedComponents[component];
        if (visited.contains(dependency))
            return fail(recursionError(component));
        visited.insert(dependency);

        insertInstallReason(dependency, AddedAsDependency, component->name());
        if (!appendComponentToInstall(dependency, mustUpdate ? requirement : QString()))
            return false;
    }

    if (!m_toInstallComponentIds.contains(component->name())) {
        realAppendToInstallComponents(component, version);
        insertInstallReason(component, HasResolvedDependencies);
    }
    return true;
}

void InstallerCalculator::realAppendToInstallComponents(Component *component, const QString &version)
{
    // version is the requirement a dependent has on the installed version, if any.
    const bool installedAsRequired = version.isEmpty()
        ? component->isInstalled()
        : PackageManagerCore::versionMatches(component->value(scInstalledVersion), version);
    if (installedAsRequired && !component->updateRequested())
        return;
    m_orderedComponentsToInstall.append(component);
    m_toInstallComponentIds.insert(component->name());
}

void InstallerCalculator::insertInstallReason(const Component *component, InstallReasonType type,
                                              const QString &referencedComponentName)
{
    // The first reason stays.
    if (m_toInstallComponentIdReasonHash.contains(component->name()))
        return;
    m_toInstallComponentIdReasonHash.insert(component->name(), qMakePair(type, referencedComponentName));
}

QString InstallerCalculator::recursionError(const Component *component) const
{
    return tr("Recursion detected, component \"%1\" already added with reason: \"%2\"")
        .arg(component->name(), installReason(component));
}

bool InstallerCalculator::fail(const QString &error)
{
    qWarning().noquote() << error;
    m_componentsToInstallError = error;
    return false;
}

void InstallerCalculator::prepareLookups()
{
    if (m_lookupsReady)
        return;
    m_lookupsReady = true;
    m_nameIndex.rebuild(m_allComponents);
    PackageManagerCore *core = nullptr;
    for (Component *component : qAsConst(m_allComponents)) {
        // Most components have none; the raw value spares splitting every list.
        if (component->value(scAutoDependOn).isEmpty() || component->autoDependencies().isEmpty())
            continue;
        m_autoDependOnCandidates.append(component);
        if (!core)
            core = component->packageManagerCore();
    }
    if (core) {
        const QHash<QString, RivoUpdater::LocalPackage> installed = core->localInstalledPackages();
        for (auto it = installed.cbegin(); it != installed.cend(); ++it)
            m_installedPackageNames.insert(it.key());
    }
}

bool InstallerCalculator::autoDependenciesMet(const Component *component)
{
    const QStringList names = component->autoDependencies();
    for (const QString &name : names) {
        if (!m_toInstallComponentIds.contains(name) && !m_installedPackageNames.contains(name))
            return false;
    }
    return !names.isEmpty();
}

} // namespace Ovrin
