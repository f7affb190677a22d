// SPDX-License-Identifier: LGPL-2.1-or-later
#include "calculationlookups.h"

#include "component.h"
#include "packagemanagercore.h"

#include <QSet>

namespace Ovrin {

namespace {

// Gives components and names small numbers and keeps what was read about them, so that a
// calculation can index plain vectors instead of asking the components again. entry() takes the
// snapshot of a component; dependencies() resolves its strings through the finder and calls
// entry() for what it finds, so reading one component's dependencies can add entries for others.
// Entries are appended and never removed here, which keeps their numbers valid while the vector
// grows. Dependency lists and automatic dependency candidates are worked out at the first request
// and then given back as stored.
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

CalculationLookups::CalculationLookups(std::function<Component *(const QString &)> finder)
    : m_finder(std::move(finder))
{
}

// The number is the position in m_entries, so the vector and m_entryIndex must grow together. The
// component is read at once and must not be null.
int CalculationLookups::entry(Component *component)
{
    const auto it = m_entryIndex.constFind(component);
    if (it != m_entryIndex.cend())
        return *it;
    Entry entry;
    entry.component = component;
    entry.installed = component->isInstalled();
    entry.updateAvailable = component->isUpdateAvailable();
    entry.installedVersion = component->installedVersion();
    const QString name = component->name();
    const auto named = m_names.constFind(name);
    // The next free number is the count of names so far: with two names known, a third gets 2.
    // Components of the same name share one number.
    entry.name = named != m_names.cend() ? *named : int(m_names.size());
    if (named == m_names.cend())
        m_names.insert(name, entry.name);
    const int index = m_entries.size();
    m_entries.append(entry);
    m_entryIndex.insert(component, index);
    return index;
}

// Returned by value, so a caller can keep the list while further entries are made.
QVector<CalculationLookups::Dependency> CalculationLookups::dependencies(int entry)
{
    if (m_entries.at(entry).resolved)
        return m_entries.at(entry).dependencies;

    const QStringList texts = uniqueStrings(m_entries.at(entry).component->dependencies());
    QVector<Dependency> dependencies;
    dependencies.reserve(texts.size());
    // Most lists are short: a scan for the first string of a component costs less than a set.
    const bool shortList = texts.size() <= 16;
    QHash<const Component *, int> edges;
    for (const QString &text : texts) {
        Dependency dependency;
        dependency.text = text;
        dependency.component = m_finder(text);
        if (dependency.component) {
            // A component found by its own name has no requirement, even when its name holds a "-".
            const int dash = text.indexOf(QLatin1Char('-'));
            // "tool-1.2" found as "tool" has its dash at 3 and the requirement "1.2"; "tool-" has
            // nothing after the dash and gets none.
            if (dash >= 0 && dash + 1 < text.size() && dependency.component->name() != text) {
                const QString installedVersion = dependency.component->installedVersion();
                // Without an installed version there is nothing to update: the requirement stays
                // empty and mustUpdate false.
                if (!installedVersion.isEmpty()) {
                    dependency.requirement = text.mid(dash + 1);
                    dependency.mustUpdate = !PackageManagerCore::versionMatches(installedVersion,
                                                                                dependency.requirement);
                }
            }
            // Starts as this string's own position and gives way to an earlier one with the same
            // component: strings that find A, B, A get the edges 0, 1, 0.
            dependency.edge = dependencies.size();
            if (shortList) {
                for (int i = 0; i < dependencies.size(); ++i) {
                    if (dependencies.at(i).component == dependency.component) {
                        dependency.edge = i;
                        break;
                    }
                }
            } else {
                // Stored edges are smaller than the current size, so equality means that the
                // component is new to this list.
                dependency.edge = edges.value(dependency.component, dependency.edge);
                if (dependency.edge == dependencies.size())
                    edges.insert(dependency.component, dependency.edge);
            }
            dependency.entry = this->entry(dependency.component);
        }
        dependencies.append(dependency);
    }
    // Written by index after the loop, because entry() may have moved m_entries; a reference taken
    // earlier would dangle.
    m_entries[entry].dependencies = dependencies;
    m_entries[entry].resolved = true;
    return dependencies;
}

// The first call decides; later calls ignore their list. The reference is to a member and lives as
// long as these lookups.
const QList<Component *> &CalculationLookups::autoDependOnCandidates(const QList<Component *> &components)
{
    if (m_candidatesFound)
        return m_candidates;
    // A flag of its own, since an empty list is a valid result and must not start the search
    // again.
    m_candidatesFound = true;
    for (Component *component : components) {
        // Most components have none; the raw value spares splitting every list.
        if (!component->value(QStringLiteral("AutoDependOn")).isEmpty() && !component->autoDependencies().isEmpty())
            m_candidates.append(component);
    }
    return m_candidates;
}

} // namespace Ovrin
