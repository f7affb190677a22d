// SPDX-License-Identifier: LGPL-2.1-or-later
// Generated component trees and sequences of changes (check clicks on the model and on the
// components, new dependencies, versions, automatic dependencies, names): after every step the
// install order with its reasons, the error, the warnings, the removals, the install actions,
// the size sums, the check states and the summary are those recorded in
// data/generatedselection.txt. The lookups that the calculations keep from one check change to
// the next must never change a result.
//
// OVRIN_GENERATED_SELECTION_OUTPUT=<file> writes what the run produced into that file, to
// record the results again after an intended change.
#include "componenttreefixture.h"

#include "componentmodel.h"
#include "installercalculator.h"
#include "packagemanagercore_p.h"
#include "uninstallercalculator.h"

#include <QtTest>

using Ovrin::Component;
using Ovrin::ComponentModel;
using Ovrin::InstallerCalculator;
using Ovrin::PackageManagerCore;

namespace {

// A small generator of its own, so that the trees are the same with every standard library.
class Random
{
public:
    // Unsigned arithmetic wraps modulo 2^32 by definition, so a seed gives the same sequence on
    // every platform.
    explicit Random(quint32 seed) : m_state(seed * 2654435761u + 1) { }
    int below(int bound)
    {
        // The state moves on even for a bound of 0 or less, which returns 0. Otherwise the result
        // lies between 0 and bound - 1. The lowest eight bits are dropped because in a generator
        // of this kind they repeat after short periods.
        m_state = m_state * 1664525u + 1013904223u;
        return bound <= 0 ? 0 : int((m_state >> 8) % quint32(bound));
    }
    // below(100) gives 0 to 99, so 0 percent never hits and 100 percent always does. Each call
    // uses up one number.
    bool chance(int percent) { return below(100) < percent; }

private:
    quint32 m_state;
};

// Points to the test object's list while the handler is installed. When it is null,
// recordWarnings() passes every message on.
QStringList *g_warnings = nullptr;
QtMessageHandler g_previousHandler = nullptr;

// The calculations' warnings become part of the results.
void recordWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Only these two kinds of warning are collected and kept off the output. Everything else goes
    // to the previous handler and stays visible.
    if (type == QtWarningMsg && g_warnings
        && (message.startsWith(QLatin1String("Cannot find missing dependency"))
            || message.startsWith(QLatin1String("Recursion detected")))) {
        g_warnings->append(message);
        return;
    }
    g_previousHandler(type, context, message);
}

// Met by every version of the trees (1.0 to 1.2), or one that only some versions meet.
QString requirement(Random &random, bool alwaysMet)
{
    // The order matters: with alwaysMet only the first two forms are drawn, and these hold for
    // 1.0, 1.1 and 1.2. Of the others, "->1.0" for example fails for 1.0 and "-<1.2" fails for
    // 1.2. The text is appended directly to a component name, as in "r0->=1.0".
    static const char *const forms[] = { "->=1.0", "-<=1.2", "->=1.1", "-=1.2", "->1.0", "-<1.2" };
    return QString::fromLatin1(forms[alwaysMet ? random.below(2) : random.below(6)]);
}

// One line per component in the fixture's form.
QStringList generateTree(Random &random, bool packageManager)
{
    // This gives 2 to 5 certain roots and 12 to 44 components in all. Later components can still
    // become roots, with a chance of 30 percent.
    const int roots = 2 + random.below(4);
    const int count = roots + 10 + random.below(30);
    QStringList names;
    QStringList parents;
    for (int i = 0; i < count; ++i) {
        if (i < roots || random.chance(30)) {
            names.append(QStringLiteral("r%1").arg(i));
            parents.append(QString());
        } else {
            // The parent is drawn from the names before this one, so its line always precedes the
            // child's. The running number keeps names unique, for example "r1.c7" below "r1".
            const QString parent = names.at(random.below(i));
            names.append(parent + QStringLiteral(".c%1").arg(i));
            parents.append(parent);
        }
    }

    // Values 0 to 2 out of twelve select a fault, which is one tree in four. The position is drawn
    // only in that case.
    const int fault = random.below(12);
    const int faultAt = fault < 3 ? random.below(count) : -1;
    QStringList lines;
    for (int i = 0; i < count; ++i) {
        QString line = names.at(i) + QStringLiteral(" v=1.%1").arg(random.below(3));
        if (!parents.at(i).isEmpty())
            line += QStringLiteral(" p=") + parents.at(i);
        QStringList dependencies;
        // The first component gets no ordinary dependencies: with no earlier names, below(0) would
        // return 0 and make it depend on itself.
        const int dependencyCount = random.chance(60) && i > 0 ? 1 + random.below(3) : 0;
        for (int j = 0; j < dependencyCount; ++j) {
            // Earlier components, so that the tree resolves unless a fault is put in below.
            QString name = names.at(random.below(i));
            if (random.chance(30))
                name += requirement(random, true);
            dependencies.append(name);
            if (random.chance(5))
                dependencies.append(name); // repeated strings are resolved once
        }
        if (i == faultAt) {
            // One tree in four has a missing dependency, a requirement no version meets or a cycle.
            switch (fault) {
            case 0:
                dependencies.append(QStringLiteral("gone"));
                break;
            case 1:
                // Versions in the trees end at 1.2, so no component can meet this requirement.
                dependencies.append(names.at(random.below(count)) + QStringLiteral("->=2.0"));
                break;
            default:
                // Draws this component or a later one. Itself is a cycle at once; a later one
                // closes a cycle only if its own dependencies lead back here.
                dependencies.append(names.at(i + random.below(count - i)));
                break;
            }
        }
        if (!dependencies.isEmpty())
            line += QStringLiteral(" d=") + dependencies.join(QLatin1Char(','));
        // Unlike the ordinary dependencies, these may name any component, including this one or a
        // later one. "nowhere" matches no component, since the generated names start with "r".
        if (random.chance(12)) {
            QStringList automatic{ names.at(random.below(count)) };
            if (random.chance(50))
                automatic.append(random.chance(20) ? QStringLiteral("nowhere") : names.at(random.below(count)));
            if (random.chance(10))
                automatic.prepend(QStringLiteral("script"));
            line += QStringLiteral(" a=") + automatic.join(QLatin1Char(','));
        }
        // Only package manager trees have installed components. The installed version is drawn
        // apart from the one offered, so it can be older, equal or newer.
        if (packageManager && random.chance(45)) {
            line += QStringLiteral(" i=1.%1").arg(random.below(3));
            if (random.chance(15))
                line += QStringLiteral(" u");
            if (random.chance(10))
                line += QStringLiteral(" r=") + names.at(random.below(count));
        }
        if (random.chance(50))
            line += QStringLiteral(" c");
        if (random.chance(5))
            line += QStringLiteral(" n");
        line += QStringLiteral(" s=%1").arg(random.below(1000));
        lines.append(line);
    }
    return lines;
}

QString checkText(Qt::CheckState state)
{
    // There is no default label, so a compiler can warn if the enumeration gains a value.
    // Unchecked leaves the switch and gets the dash.
    switch (state) {
    case Qt::Checked:
        return QStringLiteral("x");
    case Qt::PartiallyChecked:
        return QStringLiteral("~");
    case Qt::Unchecked:
        break;
    }
    return QStringLiteral("-");
}

// Each entry is the name and the number of the reason type, followed by the referenced component
// when there is one, joined with colons. The calculator's order is kept because it is part of the
// result.
QStringList orderWithReasons(const InstallerCalculator &calculator)
{
    QStringList result;
    for (const Component *component : calculator.orderedComponentsToInstall()) {
        QString entry = component->name() + QLatin1Char(':') + QString::number(calculator.installReasonType(component));
        const QString referenced = calculator.installReasonReferencedComponent(component);
        if (!referenced.isEmpty())
            entry += QLatin1Char(':') + referenced;
        result.append(entry);
    }
    return result;
}

// Everything the selection shows after a step, one line per kind.
QStringList snapshot(PackageManagerCore *core, const QStringList &warnings)
{
    // The reasons are read from the engine's own calculator, the one that lives on between the
    // steps.
    Ovrin::PackageManagerCorePrivate *d = Ovrin::PackageManagerCorePrivate::get(core);
    const QList<Component *> all = core->components(PackageManagerCore::AllComponentKinds);
    QStringList lines;
    lines.append(QStringLiteral("order ") + orderWithReasons(*d->installerCalculator()).join(QLatin1Char(' ')));
    lines.append(QStringLiteral("error ") + core->componentsToInstallError());
    lines.append(QStringLiteral("warnings ") + warnings.join(QLatin1String(" | ")));
    // Sorted, so that the order in which the removals are returned does not affect the recorded
    // text.
    lines.append(QStringLiteral("remove ")
                 + ComponentTreeFixture::sortedNames(core->componentsToUninstall()).join(QLatin1Char(' ')));
    // One character per component, in the order of the component list.
    QString actions;
    QString checks;
    for (const Component *component : all) {
        actions += QString::number(component->installAction());
        checks += checkText(component->checkState());
    }
    lines.append(QStringLiteral("actions ") + actions);
    lines.append(QStringLiteral("checks ") + checks);
    QStringList sums;
    // The sum is recorded twice per root, once from the stored value and once through the model
    // role, so a difference between the two ways shows up.
    for (const Component *root : core->components(PackageManagerCore::RootComponents)) {
        sums.append(root->name() + QLatin1Char('=') + root->value(QStringLiteral("UncompressedSizeSum")) + QLatin1Char('/')
                    + root->data(Ovrin::ComponentModelHelper::UncompressedSizeRole).toString());
    }
    lines.append(QStringLiteral("sums ") + sums.join(QLatin1Char(' ')));
    lines.append(QStringLiteral("space %1 %2").arg(core->requiredDiskSpace()).arg(core->requiredTemporaryDiskSpace()));
    return lines;
}

// The calculations that do not go through the engine's recalculation: a calculator over the
// roots only, the uninstall calculator over every installed component and, when asked for, the
// summary.
QStringList direct(PackageManagerCore *core, QStringList *warnings, bool summary)
{
    QStringList lines;
    // A new calculator for each call carries no lookups over from earlier steps, which sets it
    // beside the engine's long-lived one.
    InstallerCalculator calculator(core->components(PackageManagerCore::RootComponents));
    // This is the list that recordWarnings() appends to. Clearing it limits the line below to the
    // warnings of this one calculation.
    warnings->clear();
    const bool resolved = calculator.appendComponentsToInstall(core->componentsMarkedForInstallation());
    lines.append(QStringLiteral("roots %1 ").arg(resolved) + orderWithReasons(calculator).join(QLatin1Char(' ')) + QLatin1Char(' ')
                 + calculator.componentsToInstallError() + QLatin1String(" | ") + warnings->join(QLatin1String(" | ")));

    // The calculator gets every installed component, but only the unchecked ones as the start of
    // the removal. It adds whatever else has to go.
    QList<Component *> installed;
    QList<Component *> removed;
    for (Component *component : core->components(PackageManagerCore::AllComponentKinds)) {
        if (component->isInstalled()) {
            installed.append(component);
            if (component->checkState() == Qt::Unchecked)
                removed.append(component);
        }
    }
    Ovrin::UninstallerCalculator uninstaller(installed);
    uninstaller.appendComponentsToUninstall(removed);
    lines.append(QStringLiteral("uninstall ")
                 + ComponentTreeFixture::sortedNames(uninstaller.componentsToUninstall().values()).join(QLatin1Char(' ')));

    if (!summary)
        return lines;
    warnings->clear();
    QString html;
    const bool summarised = core->calculateComponents(&html);
    lines.append(QStringLiteral("summary %1 ").arg(summarised) + html + QLatin1String(" | ")
                 + warnings->join(QLatin1String(" | ")));
    // Uses up the snapshot that calculateComponents() may have taken, so that no check states of
    // this step can come back in a later one.
    core->restoreCheckState();
    return lines;
}

// Walks down from the top level and goes one level deeper with a chance of one half each time. At
// a component without children it stops and returns that component. Only an empty model gives an
// invalid index.
QModelIndex randomIndex(ComponentModel *model, Random &random)
{
    QModelIndex index;
    QModelIndex parent;
    do {
        const int rows = model->rowCount(parent);
        if (rows == 0)
            break;
        index = model->index(random.below(rows), 0, parent);
        parent = index;
    } while (random.chance(50));
    return index;
}

} // namespace

// One test method covers all the trees, framed by the installation and removal of the message
// handler. Each seed gives a tree, and each step changes it and adds lines to one long list, which
// is compared with the recorded file at the end.
class tst_GeneratedSelection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void generatedTrees();

private:
    QStringList m_warnings;
};

void tst_GeneratedSelection::initTestCase()
{
    // Set before the handler is installed, so that the handler finds its list from the first
    // message on.
    g_warnings = &m_warnings;
    g_previousHandler = qInstallMessageHandler(recordWarnings);
}

void tst_GeneratedSelection::cleanupTestCase()
{
    // The handler goes first and the pointer after it, so no warning arrives while the list is
    // being detached.
    qInstallMessageHandler(g_previousHandler);
    g_warnings = nullptr;
}

void tst_GeneratedSelection::generatedTrees()
{
    QStringList produced;
    // Odd seeds run as an installer and even ones as a package manager, 30 trees each. Every tree
    // has its own generator, so a change in the number or order of draws alters all that follows
    // within a tree but leaves other seeds alone.
    for (quint32 seed = 1; seed <= 60; ++seed) {
        Random random(seed);
        const bool packageManager = seed % 2 == 0;
        const QStringList tree = generateTree(random, packageManager);
        ComponentTreeFixture fixture(packageManager ? Ovrin::PackageManagerMarker : Ovrin::InstallerMarker, tree);
        PackageManagerCore *core = fixture.core.get();
        ComponentModel *model = core->defaultComponentModel();
        model->setRootComponents(core->components(PackageManagerCore::RootComponents));
        produced.append(QStringLiteral("tree %1 ").arg(seed) + tree.join(QLatin1String("; ")));

        int renamed = 0;
        // The tree is not reset between steps. The changes pile up, and that is what puts the
        // lookups kept from earlier calculations to the test.
        for (int step = 0; step < 8; ++step) {
            const QList<Component *> all = core->components(PackageManagerCore::AllComponentKinds);
            // The target and the other component are drawn in every step, even when a click uses
            // neither. Both draws can hit the same component.
            Component *target = all.at(random.below(all.size()));
            const QString other = all.at(random.below(all.size()))->name();
            m_warnings.clear();
            QString change;
            switch (random.below(8)) {
            case 0:
            case 1:
            case 2: {
                // A click on the model recalculates through its signal.
                const QModelIndex index = randomIndex(model, random);
                // 0, 1 and 2 are the values of Qt::Unchecked, Qt::PartiallyChecked and
                // Qt::Checked.
                const int state = random.below(3);
                change = QStringLiteral("click %1 %2").arg(model->componentFromIndex(index)
                                                               ? model->componentFromIndex(index)->name()
                                                               : QStringLiteral("none"))
                             .arg(state);
                model->setData(index, state, Qt::CheckStateRole);
                break;
            }
            case 3:
                change = QStringLiteral("check %1").arg(target->name());
                // A partially checked component becomes checked, like an unchecked one.
                target->setCheckState(target->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
                core->componentsToInstallNeedsRecalculation();
                break;
            case 4: {
                // The other component can be the target itself or one that already depends on it,
                // so this step can also bring cycles into a tree that had none.
                const QString dependency = random.chance(30) ? other + requirement(random, random.chance(50)) : other;
                change = QStringLiteral("depend %1 %2").arg(target->name(), dependency);
                // One way goes through addDependency(), the other sets the whole value anew. Both
                // have to be noticed by the next calculation.
                if (random.chance(50))
                    target->addDependency(dependency);
                else
                    target->setValue(QStringLiteral("Dependencies"), dependency);
                core->componentsToInstallNeedsRecalculation();
                break;
            }
            case 5: {
                // A new version can make a requirement of another component start or stop being
                // met: "->=1.1" fails after a change to 1.0.
                const QString version = QStringLiteral("1.%1").arg(random.below(3));
                change = QStringLiteral("version %1 %2").arg(target->name(), version);
                target->setValue(QStringLiteral("Version"), version);
                core->componentsToInstallNeedsRecalculation();
                break;
            }
            case 6: {
                // The empty string takes the automatic dependency away.
                const QString automatic = random.chance(30) ? QString() : other;
                change = QStringLiteral("automatic %1 %2").arg(target->name(), automatic);
                target->setValue(QStringLiteral("AutoDependOn"), automatic);
                core->componentsToInstallNeedsRecalculation();
                break;
            }
            case 7: {
                // A new name that sorts like the old one keeps the model's order of names.
                const QString name = target->name() + QStringLiteral("x%1").arg(++renamed);
                change = QStringLiteral("rename %1 %2").arg(target->name(), name);
                target->setValue(QStringLiteral("Name"), name);
                model->setRootComponents(core->components(PackageManagerCore::RootComponents));
                core->componentsToInstallNeedsRecalculation();
                break;
            }
            }
            produced.append(QStringLiteral("step %1 ").arg(step) + change);
            // The snapshot has to come before direct(), which clears the warnings that the change
            // has produced.
            produced += snapshot(core, m_warnings);
            // The summary is added in steps 3 and 7 only.
            produced += direct(core, &m_warnings, step % 4 == 3);
        }
    }

    const QString output = qEnvironmentVariable("OVRIN_GENERATED_SELECTION_OUTPUT");
    // Written before the comparison, so the file is complete even when the run then fails against
    // the old results.
    if (!output.isEmpty()) {
        QFile file(output);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(produced.join(QLatin1Char('\n')).toUtf8() + '\n');
    }

    QFile expectedFile(QFINDTESTDATA("data/generatedselection.txt"));
    QVERIFY2(expectedFile.open(QIODevice::ReadOnly), qPrintable(expectedFile.fileName()));
    // Skipping empty parts drops the one after the final newline. No produced line is empty,
    // because each starts with a word for its kind.
    const QStringList expected = QString::fromUtf8(expectedFile.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QString context;
    // Compares up to the shorter length, so the first line that differs is reported with its tree
    // or step. The sizes are compared last and catch missing or surplus lines at the end.
    for (int i = 0; i < qMin(produced.size(), expected.size()); ++i) {
        if (produced.at(i).startsWith(QLatin1String("tree ")) || produced.at(i).startsWith(QLatin1String("step ")))
            context = produced.at(i).left(200);
        QVERIFY2(produced.at(i) == expected.at(i),
                 qPrintable(QStringLiteral("after %1\nproduced %2\nexpected %3").arg(context, produced.at(i), expected.at(i))));
    }
    QCOMPARE(produced.size(), expected.size());
}

QTEST_MAIN(tst_GeneratedSelection)
#include "tst_generatedselection.moc"
