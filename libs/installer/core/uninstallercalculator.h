// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_UNINSTALLERCALCULATOR_H
#define OVRIN_UNINSTALLERCALCULATOR_H

#include <QtGlobal>

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVector>

#include <memory>

namespace Ovrin {

class Component;

// From the components to remove, the installed components that go with them: those that depend
// on them, directly or through others, and those whose automatic dependencies are no longer met.
// Serves one calculation.
class UninstallerCalculator
{
    Q_DISABLE_COPY(UninstallerCalculator)

public:
    // The components with automatic dependencies of a list of installed components, in list
    // order, and for each name they depend on, the components of the list that keep it: by
    // their own name or by what they replace. Valid while the list, the components' names,
    // automatic dependencies and replaced names stay as they were.
    struct AutoDependOnLookups
    {
        QList<Component *> candidates;
        QHash<QString, QVector<Component *>> providers;
    };
    static std::shared_ptr<const AutoDependOnLookups> findAutoDependOn(const QList<Component *> &installed);

    // The installed components that are not to be removed; they are not owned.
    explicit UninstallerCalculator(const QList<Component *> &installedComponents);
    // The same, with lookups found over a list that holds them and the left-out components
    // besides.
    UninstallerCalculator(const QList<Component *> &installedComponents,
                          std::shared_ptr<const AutoDependOnLookups> lookups, const QSet<Component *> &leftOut);

    void appendComponentsToUninstall(const QList<Component *> &components);
    QSet<Component *> componentsToUninstall() const;

private:
    void appendComponentToUninstall(Component *component);
    // The installed components whose automatic dependencies the removal leaves unmet.
    QList<Component *> unmetAutoDependOnComponents();

    QList<Component *> m_installedComponents;
    QSet<Component *> m_componentsToUninstall;
    // Found on first use when not given.
    std::shared_ptr<const AutoDependOnLookups> m_lookups;
    QSet<Component *> m_leftOut;
};

} // namespace Ovrin

#endif // OVRIN_UNINSTALLERCALCULATOR_H
