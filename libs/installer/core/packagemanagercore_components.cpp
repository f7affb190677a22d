// SPDX-License-Identifier: LGPL-2.1-or-later
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "component.h"

namespace Ovrin {

namespace {

// The kinds in the order in which components(mask) concatenates their lists.
const PackageManagerCore::ComponentType scKindOrder[]
    = { PackageManagerCore::RootComponents, PackageManagerCore::ReplacementComponents,
        PackageManagerCore::DependencyComponents, PackageManagerCore::DescendantComponents };

// A dependency string: the name up to the first "-", the requirement after it.
void splitDependency(const QString &dependency, QString *name, QString *requirement)
{
    // Only the first dash splits: "app-1.2-3" gives the name "app" and the requirement "1.2-3",
    // while "app-" gives "app" and an empty requirement.
    const int dash = dependency.indexOf(QLatin1Char('-'));
    if (dash < 0) {
        *name = dependency;
        // Callers such as DependeeIndex::rebuild() reuse the same strings for many dependencies,
        // so an old requirement left here would stick to the next plain name.
        requirement->clear();
        return;
    }
    *name = dependency.left(dash);
    *requirement = dependency.mid(dash + 1);
}

} // namespace

// For a single list the kind does not matter; 1 is just a non-zero bit that the default mask of
// the lookups accepts.
void ComponentNameIndex::rebuild(const QList<Component *> &components)
{
    clear();
    add(components, 1);
}

// The two flags must go with the entries, because add() only ever turns them on.
void ComponentNameIndex::clear()
{
    m_components.clear();
    m_dashedNames = false;
    m_repeatedNames = false;
}

// May be called several times to chain lists; earlier lists win in first() and find(), later ones
// in last(). A kind of 0 would make its components invisible to every lookup that takes a mask.
void ComponentNameIndex::add(const QList<Component *> &components, uint kind)
{
    m_components.reserve(m_components.size() + components.size());
    for (Component *component : components) {
        const QString &name = component->name();
        QVarLengthArray<Named, 1> &named = m_components[name];
        // The operator[] above creates an empty entry for a new name, so a non-empty one means
        // that the name was already added, by this list or an earlier one.
        m_repeatedNames = m_repeatedNames || !named.isEmpty();
        named.append(Named{ component, kind });
        m_dashedNames = m_dashedNames || name.contains(QLatin1Char('-'));
    }
}

// Takes no kind mask: the answer is the last entry over all added lists.
Component *ComponentNameIndex::last(const QString &name) const
{
    const auto it = m_components.constFind(name);
    return it == m_components.cend() || it->isEmpty() ? nullptr : it->last().component;
}

Component *ComponentNameIndex::first(const QString &name, uint kinds) const
{
    const auto it = m_components.constFind(name);
    if (it == m_components.cend())
        return nullptr;
    for (const Named &named : *it) {
        if (named.kind & kinds)
            return named.component;
    }
    return nullptr;
}

// The requirement is tested against the component's current version at lookup time, so a changed
// version needs no rebuild of the index.
Component *ComponentNameIndex::firstMatching(const QString &name, const QString &requirement, uint kinds) const
{
    const auto it = m_components.constFind(name);
    if (it == m_components.cend())
        return nullptr;
    for (const Named &named : *it) {
        if ((named.kind & kinds) && PackageManagerCore::componentMatches(named.component, name, requirement))
            return named.component;
    }
    return nullptr;
}

Component *ComponentNameIndex::find(const QString &dependency, uint kinds) const
{
    if (dependency.isEmpty())
        return nullptr;
    // A component is found by its own name first, also when the name holds a "-"; while no
    // name does, a text with a "-" can only be a name and a requirement.
    const int dash = dependency.indexOf(QLatin1Char('-'));
    // With "app-1.2" and no dashed name in the index, the exact lookup is skipped as it could not
    // succeed. Once any name holds a dash, a component really called "app-1.2" is tried before
    // "app" with the requirement "1.2".
    if (dash < 0 || m_dashedNames) {
        if (Component *named = first(dependency, kinds))
            return named;
        if (dash < 0)
            return nullptr;
    }
    return firstMatching(dependency.left(dash), dependency.mid(dash + 1), kinds);
}

// Entries are filed under the name part only: "app-1.2" and "app" both land under "app", each with
// its own requirement. A component that lists both is therefore entered twice.
void DependeeIndex::rebuild(const QList<Component *> &components)
{
    m_dependees.clear();
    QString name;
    QString requirement;
    for (Component *component : components) {
        const QStringList dependencies = component->dependencies();
        for (const QString &dependency : dependencies) {
            splitDependency(dependency, &name, &requirement);
            m_dependees[name].append(qMakePair(component, requirement));
        }
    }
}

QList<Component *> DependeeIndex::dependees(const Component *component) const
{
    QList<Component *> result;
    const auto it = m_dependees.constFind(component->name());
    if (it == m_dependees.cend())
        return result;
    for (const QPair<Component *, QString> &entry : *it) {
        // The key already equals the component's name, so in effect the stored requirement
        // decides. Testing it here rather than in rebuild() keeps the index usable when only a
        // version changes.
        if (PackageManagerCore::componentMatches(component, it.key(), entry.second))
            result.append(entry.first);
    }
    return result;
}

// The run mode selects the list: an updater has no descendants, and the other modes have no
// dependency components, so these kinds yield an empty list there.
QList<Component *> PackageManagerCorePrivate::componentList(PackageManagerCore::ComponentType kind) const
{
    switch (kind) {
    case PackageManagerCore::RootComponents:
        return isUpdater() ? m_updaterComponents : m_rootComponents;
    case PackageManagerCore::ReplacementComponents:
        return isUpdater() ? m_updaterReplacements : m_rootReplacements;
    case PackageManagerCore::DependencyComponents:
        return isUpdater() ? m_updaterDependencyComponents : QList<Component *>();
    case PackageManagerCore::DescendantComponents: {
        if (isUpdater())
            return QList<Component *>();
        // Asked for several times after every check change; the tree changes far less often.
        const ComponentListsStamp stamp = componentListsStamp();
        // Collecting descendants walks every root's tree, so the result is kept until the stamp
        // differs. A change below a root does not alter the list sizes and is noticed only through
        // componentListsChanged().
        if (m_descendantsStamp != stamp) {
            m_descendants.clear();
            for (Component *root : m_rootComponents)
                m_descendants += root->descendantComponents();
            m_descendantsStamp = stamp;
        }
        return m_descendants;
    }
    // This is a mask of several kinds, not a single list; components() is the function that joins
    // them.
    case PackageManagerCore::AllComponentKinds:
        break;
    }
    return QList<Component *>();
}

PackageManagerCorePrivate::ComponentListsStamp PackageManagerCorePrivate::componentListsStamp() const
{
    ComponentListsStamp stamp;
    // A default-constructed stamp stays invalid and so never equals a current one, which forces
    // the first build of each cache even when all lists are empty.
    stamp.valid = true;
    stamp.generation = m_componentListsGeneration;
    stamp.marker = m_magicBinaryMarker;
    // Sizes reveal only growth or shrinkage; exchanging one component for another leaves them
    // equal, so that has to be reported through componentListsChanged().
    stamp.sizes = { m_rootComponents.size(), m_rootReplacements.size(), m_updaterComponents.size(),
                    m_updaterDependencyComponents.size(), m_updaterReplacements.size() };
    return stamp;
}

const ComponentNameIndex &PackageManagerCorePrivate::nameIndex() const
{
    const ComponentListsStamp stamp = componentListsStamp();
    if (m_nameIndexStamp != stamp) {
        m_nameIndex.clear();
        // The order of adding decides which of several components with one name is found first, so
        // it has to stay the one that components() uses.
        for (PackageManagerCore::ComponentType each : scKindOrder)
            m_nameIndex.add(componentList(each), uint(each));
        m_nameIndexStamp = stamp;
    }
    return m_nameIndex;
}

const DependeeIndex &PackageManagerCorePrivate::dependeeIndex() const
{
    const ComponentListsStamp stamp = componentListsStamp();
    // Dependencies can change while the lists stay the same, hence the second counter beside the
    // stamp. Both are recorded after the rebuild, otherwise each call would build again.
    if (m_dependeeIndexStamp != stamp || m_dependeeIndexDependencies != m_componentDependenciesGeneration) {
        m_dependeeIndex.rebuild(m_core->components(PackageManagerCore::AllComponentKinds));
        m_dependeeIndexStamp = stamp;
        m_dependeeIndexDependencies = m_componentDependenciesGeneration;
        ++m_dependeeIndexBuilds;
    }
    return m_dependeeIndex;
}

Component *PackageManagerCorePrivate::componentByName(const QString &name,
                                                      PackageManagerCore::ComponentTypes mask) const
{
    // The kinds are added in the order in which components(mask) concatenates their lists.
    return nameIndex().find(name, uint(mask));
}

QList<Component *> PackageManagerCorePrivate::lastComponentOfEachName() const
{
    const QList<Component *> all = m_core->components(PackageManagerCore::AllComponentKinds);
    const ComponentNameIndex &index = nameIndex();
    // Without repeated names every component is the last of its name, so the full list is already
    // the answer.
    if (!index.hasRepeatedNames())
        return all;
    QList<Component *> result;
    result.reserve(all.size());
    for (Component *component : all) {
        // For the names A, B, A the first A is dropped, leaving B and the second A in list order.
        // This works because the index was filled from the same lists in the same order.
        if (index.last(component->name()) == component)
            result.append(component);
    }
    return result;
}

QList<Component *> PackageManagerCore::components(ComponentTypes mask) const
{
    QList<Component *> result;
    // The result follows scKindOrder, however the mask was put together.
    for (ComponentType kind : scKindOrder) {
        if (mask.testFlag(kind))
            result += d->componentList(kind);
    }
    return result;
}

Component *PackageManagerCore::componentByName(const QString &name) const
{
    // Replacement components are left out, so a name that only one of them carries yields null
    // here.
    return d->componentByName(name, RootComponents | DescendantComponents | DependencyComponents);
}

// Scans the given list without an index. The exact pass covers the whole list before any
// requirement is tried, so a component named "a-b" wins over an earlier "a" whose version meets
// "b".
Component *PackageManagerCore::componentByName(const QString &name, const QList<Component *> &components)
{
    if (name.isEmpty())
        return nullptr;
    for (Component *component : components) {
        if (component->name() == name)
            return component;
    }

    QString componentName;
    QString requirement;
    splitDependency(name, &componentName, &requirement);
    // Both conditions hold only for a text without a dash, which the first pass has already ruled
    // out. "app-" goes on, and its empty requirement accepts any version of "app".
    if (requirement.isEmpty() && componentName == name)
        return nullptr;
    for (Component *component : components) {
        if (componentMatches(component, componentName, requirement))
            return component;
    }
    return nullptr;
}

bool PackageManagerCore::componentMatches(const Component *component, const QString &name, const QString &version)
{
    if (name.isEmpty() || component->name() != name)
        return false;
    // No requirement accepts every version, also a component without a "Version" value.
    if (version.isEmpty())
        return true;
    static const QString versionKey = QStringLiteral("Version");
    return versionMatches(component->value(versionKey), version);
}

QList<Component *> PackageManagerCore::componentsMarkedForInstallation() const
{
    QList<Component *> marked;
    // In an updater the descendants are empty, so the candidates are just the updater components.
    const QList<Component *> candidates = components(RootComponents | DescendantComponents);
    for (Component *component : candidates) {
        if (d->isUpdater()) {
            // Outside the updater an installed component that is not to be removed counts as
            // marked too, so the result describes what will be present afterwards, not only what
            // is new.
            if (component->updateRequested())
                marked.append(component);
        } else if (component->isSelectedForInstallation()
                   || (component->isInstalled() && !component->uninstallationRequested())) {
            marked.append(component);
        }
    }
    return marked;
}

void PackageManagerCore::appendRootComponent(Component *component)
{
    d->m_rootComponents.append(component);
    // Comes before the signal so that a directly connected slot which looks the component up by
    // name gets a rebuilt index.
    d->componentListsChanged();
    Q_EMIT componentAdded(component);
}

void PackageManagerCore::appendUpdaterComponent(Component *component)
{
    // Set before the component enters the list, so receivers of componentAdded() already see the
    // update as available.
    component->setUpdateAvailable(true);
    d->m_updaterComponents.append(component);
    d->componentListsChanged();
    Q_EMIT componentAdded(component);
}

} // namespace Ovrin
