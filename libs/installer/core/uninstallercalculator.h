// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_UNINSTALLERCALCULATOR_H
#define OVRIN_UNINSTALLERCALCULATOR_H

#include <QtGlobal>

#include <QHash>
#include <QList>
#include <QString>
#include <QVector>
#include <QSet>

namespace Ovrin {

class Component;

// From the components to remove, the installed components that go with them: those that depend
// on them, directly or through others, and those whose automatic dependencies are no longer met.
// Serves one calculation.
class UninstallerCalculator
{
    Q_DISABLE_COPY(UninstallerCalculator)

public:
    // The installed components that are not to be removed; they are not owned.
    explicit UninstallerCalculator(const QList<Component *> &installedComponents);

    void appendComponentsToUninstall(const QList<Component *> &components);
    QSet<Component *> componentsToUninstall() const;

private:
    void appendComponentToUninstall(Component *component);
    // The installed components whose automatic dependencies the removal leaves unmet.
    QList<Component *> unmetAutoDependOnComponents();
    void findAutoDependOnProviders();

    QList<Component *> m_installedComponents;
    QSet<Component *> m_componentsToUninstall;
    // Found on first use: the installed components with automatic dependencies, in list order,
    // and for each name they depend on, the installed components that keep it.
    bool m_providersFound = false;
    QList<Component *> m_autoDependOnCandidates;
    QHash<QString, QVector<Component *>> m_providers;
};

} // namespace Ovrin

#endif // OVRIN_UNINSTALLERCALCULATOR_H
