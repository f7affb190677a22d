// SPDX-License-Identifier: LGPL-2.1-or-later
#include "uninstallercalculator.h"

#include "component.h"
#include "globals.h"
#include "packagemanagercore.h"

#include <algorithm>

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

void UninstallerCalculator::findAutoDependOnProviders()
{
    m_providersFound = true;
    // The installed components with automatic dependencies that a removal can leave unmet.
    QSet<QString> needed;
    for (Component *component : qAsConst(m_installedComponents)) {
        if (component->value(QStringLiteral("AutoDependOn")).isEmpty())
            continue;
        const QStringList autoDependencies = component->autoDependencies();
        if (autoDependencies.isEmpty()
            || autoDependencies.first().compare(QLatin1String("script"), Qt::CaseInsensitive) == 0) {
            continue;
        }
        m_autoDependOnCandidates.append(component);
        for (const QString &name : autoDependencies)
            needed.insert(name);
    }
    if (needed.isEmpty())
        return;

    // For each of their names, the installed components that keep it: by their own name or by
    // what they replace.
    for (Component *component : qAsConst(m_installedComponents)) {
        const QString name = component->name();
        if (needed.contains(name))
            m_providers[name].append(component);
        const QString replaces = component->value(QStringLiteral("Replaces"));
        if (replaces.isEmpty())
            continue;
        const QStringList replaced = replaces.split(commaRegExp(), Qt::SkipEmptyParts);
        for (const QString &replacedName : replaced) {
            if (needed.contains(replacedName))
                m_providers[replacedName].append(component);
        }
    }
}

QList<Component *> UninstallerCalculator::unmetAutoDependOnComponents()
{
    // A name stays while one of the installed components that keep it is not removed; the
    // components and names are found once, the removals change from round to round.
    if (!m_providersFound)
        findAutoDependOnProviders();

    QList<Component *> unmet;
    for (Component *component : qAsConst(m_autoDependOnCandidates)) {
        if (!component->isInstalled() || m_componentsToUninstall.contains(component))
            continue;
        const QStringList autoDependencies = component->autoDependencies();
        for (const QString &name : autoDependencies) {
            const QVector<Component *> providers = m_providers.value(name);
            const bool staying = std::any_of(providers.cbegin(), providers.cend(), [this](Component *provider) {
                return !m_componentsToUninstall.contains(provider);
            });
            if (!staying) {
                unmet.append(component);
                break;
            }
        }
    }
    return unmet;
}

} // namespace Ovrin
