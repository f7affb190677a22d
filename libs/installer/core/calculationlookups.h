// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_CALCULATIONLOOKUPS_H
#define OVRIN_CALCULATIONLOOKUPS_H

#include <QHash>
#include <QList>
#include <QString>
#include <QVector>

#include <functional>

namespace Ovrin {

class Component;

// What the install calculation looks up again and again: a number for every component and every
// name it meets, the install state of each component, its dependency strings with the components
// they name, and the components with automatic dependencies. Valid as long as the component
// lists, the names, the dependencies, the versions, the automatic dependencies, the install
// states, installed versions and available updates stay as they were; the engine keeps one from
// one check change to the next and makes a new one when any of them changed. Check states are
// never kept.
class CalculationLookups
{
    Q_DISABLE_COPY(CalculationLookups)

public:
    // A dependency string of a component, looked up once.
    struct Dependency
    {
        // As written.
        QString text;
        // What it names, null when nothing matches; the entry of that component.
        Component *component = nullptr;
        int entry = -1;
        // The string names its component through a version requirement after its first "-",
        // and the component's installed version does not meet it: it must be updated.
        bool mustUpdate = false;
        QString requirement;
        // The first string of the list that names the same component: one edge of the graph.
        int edge = 0;
    };

    // finder: the component that a dependency string names, or null.
    explicit CalculationLookups(std::function<Component *(const QString &)> finder);

    // The entry of a component, made at first sight.
    int entry(Component *component);
    // The entry of a component seen before, -1 for one never seen.
    int knownEntry(const Component *component) const { return m_entryIndex.value(component, -1); }
    Component *component(int entry) const { return m_entries.at(entry).component; }
    // The number of the component's name when its entry was made.
    int nameOf(int entry) const { return m_entries.at(entry).name; }
    // The component's install state, installed version and available update when its entry
    // was made.
    bool isInstalled(int entry) const { return m_entries.at(entry).installed; }
    bool hasUpdate(int entry) const { return m_entries.at(entry).updateAvailable; }
    QString installedVersion(int entry) const { return m_entries.at(entry).installedVersion; }
    // The number of a name, -1 for one that no entry has.
    int nameId(const QString &name) const { return m_names.value(name, -1); }
    int nameCount() const { return m_names.size(); }
    int entryCount() const { return m_entries.size(); }

    // The component's dependency strings, each once, in written order; looked up on first use.
    QVector<Dependency> dependencies(int entry);

    // The components of the list that have automatic dependencies, in list order; found once.
    const QList<Component *> &autoDependOnCandidates(const QList<Component *> &components);

private:
    struct Entry
    {
        Component *component = nullptr;
        int name = -1;
        bool installed = false;
        bool updateAvailable = false;
        bool resolved = false;
        QString installedVersion;
        QVector<Dependency> dependencies;
    };

    std::function<Component *(const QString &)> m_finder;
    QHash<const Component *, int> m_entryIndex;
    QVector<Entry> m_entries;
    QHash<QString, int> m_names;
    bool m_candidatesFound = false;
    QList<Component *> m_candidates;
};

} // namespace Ovrin

#endif // OVRIN_CALCULATIONLOOKUPS_H
