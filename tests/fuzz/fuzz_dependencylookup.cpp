// SPDX-License-Identifier: LGPL-2.1-or-later
// Looks up dependency strings from package metadata among components of arbitrary names and
// versions: the engine's indexed lookup and the lookup over a list agree, a found component
// really matches the text, and a name that exists is always found by itself.
// Input lines: "name=version" adds a component (a name with a dot goes below the component of
// the part before its last dot, when there is one); any other line is a dependency string.

#include "component.h"
#include "constants.h"
#include "packagemanagercore.h"

#include "fuzzinput.h"

#include <QCoreApplication>
#include <QHash>

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool matchesText(const Ovrin::Component *component, const QString &dependency)
{
    if (component->name() == dependency)
        return true;
    const int dash = dependency.indexOf(QLatin1Char('-'));
    if (dash < 0)
        return false;
    return Ovrin::PackageManagerCore::componentMatches(component, dependency.left(dash), dependency.mid(dash + 1));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_dependencylookup";
    static char *argv[] = { name, nullptr };
    static QCoreApplication app(argc, argv);

    const QStringList lines =
        QString::fromUtf8(reinterpret_cast<const char *>(data), int(size)).split(QLatin1Char('\n'));
    if (lines.size() > 200)
        return 0;

    Ovrin::PackageManagerCore core(Ovrin::InstallerMarker);
    QHash<QString, Ovrin::Component *> byName;
    QStringList dependencies;
    for (const QString &line : lines) {
        const int separator = line.indexOf(QLatin1Char('='));
        if (separator <= 0) {
            dependencies.append(line);
            continue;
        }
        auto *component = new Ovrin::Component(&core);
        component->setValue(QStringLiteral("Name"), line.left(separator));
        component->setValue(QStringLiteral("Version"), line.mid(separator + 1));
        const QString parentName = component->name().section(QLatin1Char('.'), 0, -2);
        Ovrin::Component *parent = byName.value(parentName);
        if (parent && parent != component)
            parent->appendComponent(component);
        else
            core.appendRootComponent(component);
        if (!byName.contains(component->name()))
            byName.insert(component->name(), component);
    }

    const QList<Ovrin::Component *> all =
        core.components(Ovrin::PackageManagerCore::RootComponents | Ovrin::PackageManagerCore::DescendantComponents);
    for (auto it = byName.cbegin(); it != byName.cend(); ++it)
        dependencies.append(it.key());
    for (const QString &dependency : qAsConst(dependencies)) {
        Ovrin::Component *found = core.componentByName(dependency);
        check(found == Ovrin::PackageManagerCore::componentByName(dependency, all));
        if (found)
            check(matchesText(found, dependency));
        if (!dependency.isEmpty() && byName.contains(dependency))
            check(found && found->name() == dependency);
    }
    return 0;
}
