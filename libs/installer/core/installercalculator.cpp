// SPDX-License-Identifier: LGPL-2.1-or-later
#include "installercalculator.h"

#include "component.h"
#include "packagemanagercore.h"

#include <QDebug>

namespace Ovrin {

namespace {

const QString scInstalledVersion = QStringLiteral("InstalledVersion");
const QString scAutoDependOn = QStringLiteral("AutoDependOn");

bool hasRepeats(const QStringList &strings)
{
    if (strings.size() <= 16) {
        // Most lists are this short; comparing pairs costs less than a set.
        for (int i = 1; i < strings.size(); ++i) {
            for (int j = 0; j < i; ++j) {
                if (strings.at(i) == strings.at(j))
                    return true;
            }
        }
        return false;
    }
    return QSet<QString>(strings.cbegin(), strings.cend()).size() != strings.size();
}

// In written order, each string once; a list without repeats is given back as it is.
QStringList uniqueStrings(const QStringList &strings)
{
    if (!hasRepeats(strings))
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
        const int dash = dependencyString.indexOf(QLatin1Char('-'));
        if (dash >= 0 && dash + 1 < dependencyString.size() && dependency->name() != dependencyString) {
            const QString installedVersion = dependency->value(scInstalledVersion);
            if (!installedVersion.isEmpty()) {
                requirement = dependencyString.mid(dash + 1);
                mustUpdate = !PackageManagerCore::versionMatches(installedVersion, requirement);
            }
        }

        if ((dependency->isInstalled() && !dependency->updateRequested() && !mustUpdate)
            || m_toInstallComponentIds.contains(dependency->name())
            || m_toInstallComponentIds.contains(component->name())) {
            continue;
        }

        const QPair<Component *, Component *> edge(component, dependency);
        if (m_visitedDependencies.contains(edge))
            return fail(recursionError(component));
        m_visitedDependencies.insert(edge);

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
        const QStringList installed = PackageManagerCorePrivate::get(core)->localInstalledPackageNames();
        m_installedPackageNames = QSet<QString>(installed.cbegin(), installed.cend());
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
