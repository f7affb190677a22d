// SPDX-License-Identifier: LGPL-2.1-or-later
#include "installercalculator.h"

#include "component.h"
#include "packagemanagercore.h"

#include <QDebug>

namespace Ovrin {

namespace {

// Lookups over a list of the caller's, made for one calculator.
std::shared_ptr<CalculationLookups> lookupsOver(const QList<Component *> &components)
{
    // The index and its flag sit behind shared pointers because the lambda's own captures are
    // constant and std::function may copy it; copies then share one index. The component list is
    // captured by value, but the components themselves must outlive the lookups.
    auto index = std::make_shared<ComponentNameIndex>();
    auto built = std::make_shared<bool>(false);
    return std::make_shared<CalculationLookups>([components, index, built](const QString &dependency) {
        // The index is built at the first lookup, so a calculation without dependency strings
        // never pays for it.
        if (!*built) {
            index->rebuild(components);
            *built = true;
        }
        return index->find(dependency);
    });
}

} // namespace

InstallerCalculator::InstallerCalculator(const QList<Component *> &allComponents)
    : InstallerCalculator(allComponents, lookupsOver(allComponents))
{
}

// The vectors of this class are indexed by the numbers these lookups hand out, so the lookups must
// stay the same for the calculator's whole life.
InstallerCalculator::InstallerCalculator(const QList<Component *> &allComponents,
                                         std::shared_ptr<CalculationLookups> lookups)
    : m_allComponents(allComponents), m_lookups(std::move(lookups))
{
}

// Adds components without dependencies first, then the others behind their dependencies, then
// calls itself with the automatic ones that now qualify. Those are not installed or have an update
// requested, so each successful round adds them and does not pick them again; the recursion ends
// when none qualifies.
bool InstallerCalculator::appendComponentsToInstall(const QList<Component *> &components)
{
    if (components.isEmpty())
        return true;
    const QList<Component *> &candidates = m_lookups->autoDependOnCandidates(m_allComponents);
    // The flag is set even without candidates, so the recursive rounds do not repeat the test.
    if (!m_installedNamesReady) {
        m_installedNamesReady = true;
        if (!candidates.isEmpty())
            prepareInstalledNames();
    }

    QVector<int> withDependencies;
    for (Component *component : components) {
        const int entry = m_lookups->entry(component);
        // The test goes by name, so a component that an earlier call already added fails here.
        if (nameToInstall(m_lookups->nameOf(entry)))
            return fail(recursionError(component));
        // No reason is recorded on this path; installReasonType() reports that absence as
        // SelectedWithoutDependencies.
        if (m_lookups->dependencies(entry).isEmpty())
            realAppendToInstallComponents(entry, QString());
        else
            withDependencies.append(entry);
    }

    for (int entry : qAsConst(withDependencies)) {
        if (!appendComponentToInstall(entry, QString()))
            return false;
    }

    // Collected first and added afterwards, so a chain takes several rounds. If X follows A and Y
    // follows X, with neither installed, adding A picks X, and only the round that adds X picks Y.
    QList<Component *> autoDependOnComponents;
    for (Component *component : candidates) {
        const int entry = m_lookups->entry(component);
        if ((!m_lookups->isInstalled(entry) || updateRequested(entry)) && !nameToInstall(m_lookups->nameOf(entry))
            && autoDependenciesMet(component)) {
            autoDependOnComponents.append(component);
            // Recorded before the component is added, so that the later HasResolvedDependencies
            // does not take its place.
            insertInstallReason(entry, AddedAsAutoDependency);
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

// Goes by entry, not by name: another component with the same name is not reported. The vector
// grows on demand, so an entry past its end means not added.
bool InstallerCalculator::isToInstall(const Component *component) const
{
    const int entry = m_lookups->knownEntry(component);
    return entry >= 0 && entry < m_entriesToInstall.size() && m_entriesToInstall.at(entry);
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

// A negative type marks a slot that resizing made but nobody filled. The pointer is valid until
// the next reason is recorded.
const InstallerCalculator::Reason *InstallerCalculator::reason(const Component *component) const
{
    const int name = m_lookups->nameId(component->name());
    if (name < 0 || name >= m_reasons.size() || m_reasons.at(name).type < 0)
        return nullptr;
    return &m_reasons.at(name);
}

InstallerCalculator::InstallReasonType InstallerCalculator::installReasonType(const Component *component) const
{
    const Reason *recorded = reason(component);
    return recorded ? InstallReasonType(recorded->type) : SelectedWithoutDependencies;
}

QString InstallerCalculator::installReasonReferencedComponent(const Component *component) const
{
    const Reason *recorded = reason(component);
    return recorded ? recorded->referencedComponentName : QString();
}

// Goes depth first, so dependencies land before their dependent: if A needs B and B needs C, none
// of them installed, the order is C, B, A. version is the unmet requirement that led here, empty
// when there is none.
bool InstallerCalculator::appendComponentToInstall(int entry, const QString &version)
{
    Component *const component = m_lookups->component(entry);
    const int name = m_lookups->nameOf(entry);
    // A copy: resolving further components adds entries to the lookups.
    const QVector<CalculationLookups::Dependency> dependencies = m_lookups->dependencies(entry);
    for (const CalculationLookups::Dependency &dependency : dependencies) {
        if (!dependency.component) {
            return fail(tr("Cannot find missing dependency \"%1\" for \"%2\".")
                            .arg(dependency.text, component->name()));
        }

        // An installed dependency is updated only when its installed version does not meet
        // the requirement.
        const bool mustUpdate = dependency.mustUpdate;
        // Also skipped are dependencies already in the result, and the remaining ones once this
        // component itself has been added.
        if ((m_lookups->isInstalled(dependency.entry) && !updateRequested(dependency.entry) && !mustUpdate)
            || nameToInstall(m_lookups->nameOf(dependency.entry)) || nameToInstall(name)) {
            continue;
        }

        // One bit per edge, edge 5 being the value 32. Shifting a 64-bit value by 64 or more is
        // undefined, so higher edges go to the set.
        if (dependency.edge < 64) {
            if (m_visitedEdges.size() <= entry)
                m_visitedEdges.resize(m_lookups->entryCount());
            const quint64 bit = quint64(1) << dependency.edge;
            // A resolved dependency is in the result and was skipped above, so a bit met again
            // means a cycle. With A and B needing each other, A marks B, B marks A, and the second
            // visit to A fails here.
            if (m_visitedEdges.at(entry) & bit)
                return fail(recursionError(component));
            m_visitedEdges[entry] |= bit;
        } else {
            const QPair<Component *, Component *> edge(component, dependency.component);
            if (m_visitedFarEdges.contains(edge))
                return fail(recursionError(component));
            m_visitedFarEdges.insert(edge);
        }

        // Recorded before the descent, so that a recursion error further down can name this
        // reason.
        insertInstallReason(dependency.entry, AddedAsDependency, component->name());
        if (!appendComponentToInstall(dependency.entry, mustUpdate ? dependency.requirement : QString()))
            return false;
    }

    // The component may have been added while its dependencies were resolved. The reason below
    // takes hold only if none was recorded on the way here.
    if (!nameToInstall(name)) {
        realAppendToInstallComponents(entry, version);
        insertInstallReason(entry, HasResolvedDependencies);
    }
    return true;
}

void InstallerCalculator::realAppendToInstallComponents(int entry, const QString &version)
{
    // version is the requirement a dependent has on the installed version, if any.
    const bool installedAsRequired = version.isEmpty()
        ? m_lookups->isInstalled(entry)
        : PackageManagerCore::versionMatches(m_lookups->installedVersion(entry), version);
    if (installedAsRequired && !updateRequested(entry))
        return;
    // There is no test for duplicates here; the callers check the name first.
    m_orderedComponentsToInstall.append(m_lookups->component(entry));
    if (m_entriesToInstall.size() <= entry)
        m_entriesToInstall.resize(m_lookups->entryCount());
    m_entriesToInstall[entry] = true;
    const int name = m_lookups->nameOf(entry);
    if (m_namesToInstall.size() <= name)
        m_namesToInstall.resize(m_lookups->nameCount());
    m_namesToInstall[name] = true;
}

// One reason is kept per name, so components of the same name share it.
void InstallerCalculator::insertInstallReason(int entry, InstallReasonType type, const QString &referencedComponentName)
{
    const int name = m_lookups->nameOf(entry);
    if (m_reasons.size() <= name)
        m_reasons.resize(m_lookups->nameCount());
    // The first reason stays.
    Reason &reason = m_reasons[name];
    if (reason.type >= 0)
        return;
    reason.type = type;
    reason.referencedComponentName = referencedComponentName;
}

QString InstallerCalculator::recursionError(const Component *component) const
{
    return tr("Recursion detected, component \"%1\" already added with reason: \"%2\"")
        .arg(component->name(), installReason(component));
}

// Returns false so that callers can report and leave in one statement.
bool InstallerCalculator::fail(const QString &error)
{
    qWarning().noquote() << error;
    m_componentsToInstallError = error;
    return false;
}

// The engine comes from the first candidate. Without one the set stays empty, and only names in
// the result can meet automatic dependencies.
void InstallerCalculator::prepareInstalledNames()
{
    const QList<Component *> &candidates = m_lookups->autoDependOnCandidates(m_allComponents);
    PackageManagerCore *core = candidates.isEmpty() ? nullptr : candidates.first()->packageManagerCore();
    if (core)
        m_installedPackageNames = PackageManagerCorePrivate::get(core)->localInstalledPackageNameSet();
}

bool InstallerCalculator::autoDependenciesMet(const Component *component)
{
    const QStringList names = component->autoDependencies();
    for (const QString &name : names) {
        // A name without a number gives -1, which counts as not to be installed, so only the
        // installed packages can satisfy it. With A in the result and B installed, the list A, B
        // is met.
        if (!nameToInstall(m_lookups->nameId(name)) && !m_installedPackageNames.contains(name))
            return false;
    }
    // An empty list is not met, or a component without automatic dependencies would be added every
    // time.
    return !names.isEmpty();
}

} // namespace Ovrin
