// SPDX-License-Identifier: LGPL-2.1-or-later
#include "componentchecker.h"

#include "component.h"
#include "globals.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

namespace Ovrin {

// Collects warning texts about one component by reading its properties, its children and its ties
// to other components; it changes nothing and leaves the logging to the caller. The checks on data
// beside children and on automatic dependencies come first and apply in every mode. The checks on
// "Default", on dependencies of a component with children and on automatic dependencies that have
// children follow for the installer only. The checks are independent, so one component can collect
// several warnings, in the order of the code.
QStringList ComponentChecker::checkComponent(Component *component)
{
    QStringList warnings;
    // Nobody reads them otherwise, and the dependees cost a walk over every component.
    if (!lcComponentChecker().isWarningEnabled() || !component)
        return warnings;
    PackageManagerCore *core = component->packageManagerCore();
    if (!core)
        return warnings;

    const QString name = component->name();
    const PackageManagerCorePrivate *lookup = PackageManagerCorePrivate::get(core);
    const QStringList autoDependencies = component->autoDependencies();
    const QStringList dependencies = component->dependencies();
    const bool hasChildren = component->childCount() > 0;
    // Compared without regard to case, so "Script" and "TRUE" count too. At most one of the two
    // flags is true; any other value, or none, leaves both false and raises no "Default" warning.
    const QString defaultValue = component->variables().value(QStringLiteral("Default"));
    const bool defaultIsScript = defaultValue.compare(QLatin1String("script"), Qt::CaseInsensitive) == 0;
    const bool defaultIsTrue = defaultValue.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;

    if (hasChildren && !component->archives().isEmpty()) {
        warnings << QStringLiteral("Component %1 contains data to be installed while having child components. "
                                   "This may not work properly.").arg(name);
    }

    // These combinations are judged only when the component has automatic dependencies. For
    // example, one with such a list, a forced installation and "Default" set to "true" gets two
    // warnings here before its dependees are looked at.
    if (!autoDependencies.isEmpty()) {
        if (component->forcedInstallation()) {
            warnings << QStringLiteral("Component %1 specifies \"ForcedInstallation\" property together with "
                                       "\"AutoDependOn\" list. This combination of states may not work properly.")
                            .arg(name);
        }
        if (defaultIsScript) {
            warnings << QStringLiteral("Component %1 specifies script value for \"Default\" property together "
                                       "with \"AutoDependOn\" list. This combination of states may not work "
                                       "properly.").arg(name);
        }
        if (defaultIsTrue) {
            warnings << QStringLiteral("Component %1 specifies \"Default\" property together with "
                                       "\"AutoDependOn\" list. This combination of states may not work properly.")
                            .arg(name);
        }
        // This walks over the components, so it stays behind the cheap test for automatic
        // dependencies.
        if (!core->dependees(component).isEmpty()) {
            warnings << QStringLiteral("Other components depend on auto dependent component %1. This may not "
                                       "work properly.").arg(name);
        }
        for (const QString &dependency : dependencies) {
            const Component *other = lookup->componentByName(dependency, PackageManagerCore::AllComponentKinds);
            // The found component's own name is compared, not the dependency text, so the overlap
            // is also noticed when the two differ. A dependency that finds nothing is skipped.
            if (other && autoDependencies.contains(other->name())) {
                // Both names go into one arg() call, which fills the two places in a single pass;
                // a "%2" inside the first name would not be replaced.
                warnings << QStringLiteral("Component %1 specifies both dependency and auto dependency on "
                                           "component %2. The dependency might be superfluous.")
                                .arg(name, other->name());
            }
        }
    }

    // The tree's check states matter to the installer only.
    if (!core->isInstaller())
        return warnings;

    // Tristate and not checkable are tested apart, so a component that is both gets a "Default"
    // warning from each block.
    if (component->isTristate()) {
        if (defaultIsScript) {
            warnings << QStringLiteral("Component %1 specifies script value for \"Default\" property while not "
                                       "being a leaf node. The \"Default\" property will get a \"false\" value.")
                            .arg(name);
        }
        if (defaultIsTrue) {
            warnings << QStringLiteral("Component %1 specifies \"Default\" property while not being a leaf node. "
                                       "The \"Default\" property will get a \"false\" value.").arg(name);
        }
    }
    if (!component->isCheckable()) {
        if (defaultIsScript) {
            warnings << QStringLiteral("Component %1 specifies script value for \"Default\" property while being "
                                       "not checkable. The \"Default\" property will get a \"false\" value.")
                            .arg(name);
        }
        if (defaultIsTrue) {
            warnings << QStringLiteral("Component %1 specifies \"Default\" property while being not checkable. "
                                       "The \"Default\" property will get a \"false\" value.").arg(name);
        }
    }
    // Here the child count decides, not the tristate flag. A component with children and automatic
    // dependencies that others depend on is reported for its dependees twice in an installer:
    // above for the automatic dependencies and here for the children.
    if (hasChildren) {
        if (!autoDependencies.isEmpty()) {
            warnings << QStringLiteral("Component %1 auto depends on other components while having child "
                                       "components. This will not work properly.").arg(name);
        }
        if (!dependencies.isEmpty()) {
            warnings << QStringLiteral("Component %1 depends on other components while having child "
                                       "components. This will not work properly.").arg(name);
        }
        // Asked again rather than kept from above, because the earlier call happens only with
        // automatic dependencies.
        if (!core->dependees(component).isEmpty()) {
            warnings << QStringLiteral("Other components depend on component %1 which has child components. "
                                       "This will not work properly.").arg(name);
        }
    }
    // This looks at the other end of the relation: the children of the component named, whether or
    // not this one has any. Names that find no component are passed over silently.
    for (const QString &autoDependency : autoDependencies) {
        const Component *other = lookup->componentByName(autoDependency, PackageManagerCore::AllComponentKinds);
        if (other && other->childCount() > 0) {
            warnings << QStringLiteral("Component %1 auto depends on component %2 which has children "
                                       "components. This will not work properly.").arg(name, other->name());
        }
    }
    return warnings;
}

} // namespace Ovrin
