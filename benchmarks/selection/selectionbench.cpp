// SPDX-License-Identifier: LGPL-2.1-or-later
// Times the selection calculations over a generated tree: parents of children, each child with
// two dependencies on earlier children (one with a version requirement), one child in twenty
// with two automatic dependencies. Prints one line of figures in milliseconds, each the best and
// the median run: the install calculation of every component, the uninstall calculation of a
// quarter of them and the recalculation after one check change.
//
// Usage: selectionbench [--mode installer|packagemanager] [--parents N] [--children N] [--runs N]
// In package-manager mode the first half of the parents are installed with their children.

#include "component.h"
#include "constants.h"
#include "installercalculator.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "uninstallercalculator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>

using namespace Ovrin;

namespace {

// "best/median" of the runs: on a busy machine the best run shows the cost of the work itself.
QByteArray figures(QVector<double> values)
{
    // The vector is a copy, so the caller's order stays. The runs 3, 1 and 2 give "1.00/2.00";
    // with an even number the upper of the two middle values is taken. At least one value is
    // required.
    std::sort(values.begin(), values.end());
    return QByteArray::number(values.first(), 'f', 2) + '/' + QByteArray::number(values.at(values.size() / 2), 'f', 2);
}

// Runs the work once in the calling thread and returns wall time with its fraction. Results of the
// work have to leave through captured references, as "resolved" does in main.
double timed(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

// Generates the tree, writes the record of installed packages in package-manager mode, then
// repeats the three measurements. Returns 1 when the temporary directory or the record cannot be
// written, and 2 when the last installation did not resolve.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({ QStringLiteral("mode"), QStringLiteral("installer or packagemanager"), QStringLiteral("mode"),
                       QStringLiteral("installer") });
    parser.addOption({ QStringLiteral("parents"), QStringLiteral("Parent components."), QStringLiteral("n"),
                       QStringLiteral("100") });
    parser.addOption({ QStringLiteral("children"), QStringLiteral("Children per parent."), QStringLiteral("n"),
                       QStringLiteral("100") });
    parser.addOption({ QStringLiteral("runs"), QStringLiteral("Runs per figure."), QStringLiteral("n"),
                       QStringLiteral("5") });
    parser.process(app);
    const bool packageManager = parser.value(QStringLiteral("mode")) == QLatin1String("packagemanager");
    const int parents = parser.value(QStringLiteral("parents")).toInt();
    const int children = parser.value(QStringLiteral("children")).toInt();
    // At least one run, because figures() reads the first value. Text that is no number converts
    // to 0 and so gives one run as well.
    const int runs = std::max(1, parser.value(QStringLiteral("runs")).toInt());

    // Declared before the core, so the directory is removed only after the core is gone.
    QTemporaryDir target;
    if (!target.isValid())
        return 1;
    PackageManagerCore core(packageManager ? Ovrin::PackageManagerMarker : Ovrin::InstallerMarker);
    core.setValue(QStringLiteral("TargetDir"), target.path());

    // The fixed seed gives the same dependencies and the same changed leaves at every start with
    // equal options, so figures can be compared. How the distributions map the numbers is up to
    // the standard library, so another one may produce another tree.
    std::mt19937 random(42);
    QList<Component *> leaves;
    QString record;
    QTextStream xml(&record);
    xml << "<Packages><ApplicationName>Bench</ApplicationName><ApplicationVersion>1.0</ApplicationVersion>";
    int dependencies = 0;
    for (int p = 0; p < parents; ++p) {
        // Integer division rounds down: of five parents, the first two count as installed.
        const bool installed = packageManager && p < parents / 2;
        auto *parent = new Component(&core);
        // Padding to three digits gives names such as "p007" and "p007.c042", whose text order is
        // also their numeric order up to 999.
        const QString parentName = QStringLiteral("p%1").arg(p, 3, 10, QLatin1Char('0'));
        QList<Component *> family{ parent };
        parent->setValue(QStringLiteral("Name"), parentName);
        for (int c = 0; c < children; ++c) {
            auto *child = new Component(&core);
            child->setValue(QStringLiteral("Name"), parentName + QStringLiteral(".c%1").arg(c, 3, 10, QLatin1Char('0')));
            // Draws only from children made earlier, so dependencies point backwards and cannot
            // form a cycle. The very first child gets none, and both draws may hit the same child.
            if (!leaves.isEmpty()) {
                std::uniform_int_distribution<int> earlier(0, leaves.size() - 1);
                const QString first = leaves.at(earlier(random))->name();
                const QString second = leaves.at(earlier(random))->name();
                // Produces text such as "p000.c003, p001.c010->=1.0". The Version 1.0 given to
                // each component below meets that requirement.
                child->setValue(QStringLiteral("Dependencies"), first + QStringLiteral(", ") + second
                                + QStringLiteral("->=1.0"));
                // Counts entries, not distinct targets, and leaves out the automatic ones: 100
                // parents with 100 children give 2 * 9999 = 19998.
                dependencies += 2;
            }
            // A chance of 1 in 20 for each child from the fourth on, so the share is approximate.
            // The size test comes first, so no number is drawn before that.
            if (leaves.size() > 2 && std::uniform_int_distribution<int>(0, 19)(random) == 0) {
                std::uniform_int_distribution<int> any(0, leaves.size() - 1);
                child->setValue(QStringLiteral("AutoDependOn"), leaves.at(any(random))->name() + QStringLiteral(", ")
                                + leaves.at(any(random))->name());
            }
            parent->appendComponent(child);
            // Added only after the draws above, so a child cannot depend on itself.
            leaves.append(child);
            family.append(child);
        }
        for (Component *component : qAsConst(family)) {
            component->setValue(QStringLiteral("Version"), QStringLiteral("1.0"));
            component->setValue(QStringLiteral("UncompressedSize"), QStringLiteral("1000"));
            component->setValue(QStringLiteral("CompressedSize"), QStringLiteral("400"));
            component->setCheckState(Qt::Checked);
            // The state in memory and the record written to components.xml have to name the same
            // packages, so both are filled here.
            if (installed) {
                component->setValue(QStringLiteral("CurrentState"), QStringLiteral("Installed"));
                component->setValue(QStringLiteral("InstalledVersion"), QStringLiteral("1.0"));
                xml << "<Package><Name>" << component->name() << "</Name><Version>1.0</Version></Package>";
            }
        }
        core.appendRootComponent(parent);
    }
    xml << "</Packages>";
    xml.flush();
    if (packageManager) {
        // Closed at the end of this block, so the whole record is on disk before the first
        // calculation starts.
        QFile file(target.filePath(QStringLiteral("components.xml")));
        if (!file.open(QIODevice::WriteOnly) || file.write(record.toUtf8()) < 0)
            return 1;
    }

    PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);
    const QList<Component *> all = core.components(PackageManagerCore::AllComponentKinds);
    QList<Component *> quarter;
    // Every fourth entry spreads the removal over the whole list and rounds up: ten components
    // give the indexes 0, 4 and 8.
    for (int i = 0; i < all.size(); i += 4)
        quarter.append(all.at(i));

    QVector<double> install, uninstall, recalculation;
    // These counts and "resolved" are overwritten in each run, so the output shows those of the
    // last one.
    int installCount = 0;
    int uninstallCount = 0;
    bool resolved = true;
    for (int run = 0; run < runs; ++run) {
        // Collecting the marked components happens inside the timed call, so its cost is part of
        // the figure.
        install.append(timed([&] { resolved = d->calculateInstallation(core.componentsMarkedForInstallation()); }));
        installCount = d->installerCalculator()->orderedComponentsToInstall().size();
        uninstall.append(timed([&] { d->calculateUninstallation(quarter); }));
        uninstallCount = d->uninstallerCalculator()->componentsToUninstall().size();

        // One leaf of an installed parent (package manager) or of any parent changes its state.
        Component *leaf = leaves.at(std::uniform_int_distribution<int>(0, leaves.size() / 2 - 1)(random));
        // Stays outside the timed call, so only the recalculation is measured. The leaf comes from
        // the first half of the list: with 100 by 100 that is one of the indexes 0 to 4999, under
        // p000 to p049, the parents installed in package-manager mode.
        leaf->setCheckState(Qt::Unchecked);
        recalculation.append(timed([&] { core.componentsToInstallNeedsRecalculation(); }));
        leaf->setCheckState(Qt::Checked);
        // Restores the selection without timing it, so the next run again starts with this leaf
        // checked.
        core.componentsToInstallNeedsRecalculation();
    }

    std::printf("mode=%s components=%d dependencies=%d install_ms=%s uninstall_ms=%s recalculation_ms=%s "
                "installed=%d removed=%d resolved=%s\n",
                packageManager ? "packagemanager" : "installer", int(all.size()), dependencies,
                figures(install).constData(), figures(uninstall).constData(), figures(recalculation).constData(),
                installCount, uninstallCount, resolved ? "yes" : "no");
    // The figures are printed either way; the exit code tells a calling script whether they belong
    // to a selection that resolved.
    return resolved ? 0 : 2;
}
