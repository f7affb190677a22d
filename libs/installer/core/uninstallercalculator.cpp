// SPDX-License-Identifier: LGPL-2.1-or-later
#include "uninstallercalculator.h"

#include "component.h"
#include "globals.h"
#include "packagemanagercore.h"

namespace Ovrin {

UninstallerCalculator::UninstallerCalculator(const QList<Component *> &installedComponents)
    : m_installedComponents(installedComponents)
{
}

void UninstallerCalculator::appendComponentsToUninstall(const QList<Component *> &components)
{
    // Each round adds the components whose automatic dependencies the last one took away, so
    // the removal spreads through chains of them.
    QList<Component *> toAppend = components;
    do {
        for (Component *component : qAsConst(toAppend))
            appendComponentToUninstall(component);
        toAppend = unmetAutoDependOnComponents();
    } while (!toAppend.isEmpty());
}

QSet<Component *> UninstallerCalculator::componentsToUninstall() const
{
    return m_componentsToUninstall;
}

void UninstallerCalculator::appendComponentToUninstall(Component *component)
{
    // A component joins the result before its dependees are looked at, so a cycle among
    // installed components ends, removing all of them; a work list instead of recursion keeps
    // long chains off the stack.
    QList<Component *> pending{ component };
    while (!pending.isEmpty()) {
        Component *next = pending.takeLast();
        if (!next || !next->isInstalled() || m_componentsToUninstall.contains(next))
            continue;
        m_componentsToUninstall.insert(next);

        const PackageManagerCore *core = next->packageManagerCore();
        const QList<Component *> dependees = core ? core->dependees(next) : QList<Component *>();
        for (Component *dependee : dependees) {
            if (!m_componentsToUninstall.contains(dependee))
                pending.append(dependee);
        }
    }
}

QList<Component *> UninstallerCalculator::unmetAutoDependOnComponents() const
{
    // The names that stay: of the installed components that are not removed, and what they
    // replace.
    QSet<QString> staying;
    for (Component *component : m_installedComponents) {
        if (m_componentsToUninstall.contains(component))
            continue;
        staying.insert(component->name());
        const QString replaces = component->value(QStringLiteral("Replaces"));
        if (replaces.isEmpty())
            continue;
        const QStringList replaced = replaces.split(commaRegExp(), Qt::SkipEmptyParts);
        for (const QString &name : replaced)
            staying.insert(name);
    }

    QList<Component *> unmet;
    for (Component *component : m_installedComponents) {
        if (!component->isInstalled() || m_componentsToUninstall.contains(component)
            || component->value(QStringLiteral("AutoDependOn")).isEmpty()) {
            continue;
        }
        const QStringList autoDependencies = component->autoDependencies();
        if (autoDependencies.isEmpty()
            || autoDependencies.first().compare(QLatin1String("script"), Qt::CaseInsensitive) == 0) {
            continue;
        }
        for (const QString &name : autoDependencies) {
            if (!staying.contains(name)) {
                unmet.append(component);
                break;
            }
        }
    }
    return unmet;
}

} // namespace Ovrin
