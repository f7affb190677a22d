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

UninstallerCalculator::UninstallerCalculator(const QList<Component *> &installedComponents,
                                             std::shared_ptr<const AutoDependOnLookups> lookups,
                                             const QSet<Component *> &leftOut)
    : m_installedComponents(installedComponents), m_lookups(std::move(lookups)), m_leftOut(leftOut)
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

std::shared_ptr<const UninstallerCalculator::AutoDependOnLookups>
UninstallerCalculator::findAutoDependOn(const QList<Component *> &installed)
{
    auto lookups = std::make_shared<AutoDependOnLookups>();
    QSet<QString> needed;
    for (Component *component : installed) {
        if (component->value(QStringLiteral("AutoDependOn")).isEmpty())
            continue;
        const QStringList autoDependencies = component->autoDependencies();
        if (autoDependencies.isEmpty()
            || autoDependencies.first().compare(QLatin1String("script"), Qt::CaseInsensitive) == 0) {
            continue;
        }
        lookups->candidates.append(component);
        for (const QString &name : autoDependencies)
            needed.insert(name);
    }
    if (needed.isEmpty())
        return lookups;

    for (Component *component : installed) {
        const QString name = component->name();
        if (needed.contains(name))
            lookups->providers[name].append(component);
        const QString replaces = component->value(QStringLiteral("Replaces"));
        if (replaces.isEmpty())
            continue;
        const QStringList replaced = replaces.split(commaRegExp(), Qt::SkipEmptyParts);
        for (const QString &replacedName : replaced) {
            if (needed.contains(replacedName))
                lookups->providers[replacedName].append(component);
        }
    }
    return lookups;
}

QList<Component *> UninstallerCalculator::unmetAutoDependOnComponents()
{
    // A name stays while one of the installed components that keep it is neither left out nor
    // removed; the components and names are found once, the removals change from round to round.
    if (!m_lookups)
        m_lookups = findAutoDependOn(m_installedComponents);
    const auto gone = [this](Component *component) {
        return m_componentsToUninstall.contains(component) || m_leftOut.contains(component);
    };

    QList<Component *> unmet;
    for (Component *component : m_lookups->candidates) {
        if (!component->isInstalled() || gone(component))
            continue;
        const QStringList autoDependencies = component->autoDependencies();
        for (const QString &name : autoDependencies) {
            const QVector<Component *> providers = m_lookups->providers.value(name);
            if (std::all_of(providers.cbegin(), providers.cend(), gone)) {
                unmet.append(component);
                break;
            }
        }
    }
    return unmet;
}

} // namespace Ovrin
