// SPDX-License-Identifier: LGPL-2.1-or-later
// Uninstall calculation with dependees and automatic dependencies; dependees; component checks.
#include "componenttreefixture.h"

#include "componentchecker.h"
#include "globals.h"
#include "packagemanagercore_p.h"
#include "uninstallercalculator.h"

#include <QLoggingCategory>
#include <QtTest>

#include <memory>


using Ovrin::Component;
using Ovrin::ComponentChecker;
using Ovrin::PackageManagerCore;
using Ovrin::PackageManagerCorePrivate;
using Ovrin::UninstallerCalculator;

// Builds small component trees from text and checks what follows from them: which installed
// components go when others are removed, who depends on a component, and which warnings a
// component earns. In a tree, each string is a component's name and its properties, such as i= for
// the installed version, d= for dependencies, a= for automatic ones, r= for replaced names and p=
// for the parent. Two of the tests change a tree after a first answer, to show that data kept
// between calls is brought up to date.
class tst_UninstallerCalculator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void calculation_data();
    void calculation();
    void dependees();
    void dependeesFollowChanges_data();
    void dependeesFollowChanges();
    void removalFollowsChanges_data();
    void removalFollowsChanges();
    void checks_data();
    void checks();
    void checksOnlyWhenLogged();
};

void tst_UninstallerCalculator::init()
{
    // Filter rules hold for the whole process. Off is the starting point that
    // checksOnlyWhenLogged() relies on.
    QLoggingCategory::setFilterRules(QStringLiteral("kvn.componentChecker.warning=false"));
}

void tst_UninstallerCalculator::cleanup()
{
    // Takes back what checks() and checksOnlyWhenLogged() switch on, also when a failed comparison
    // left them early.
    QLoggingCategory::setFilterRules(QStringLiteral("kvn.componentChecker.warning=false"));
}

void tst_UninstallerCalculator::calculation_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QStringList>("remove");
    QTest::addColumn<QStringList>("expected");

    // b depends on a and c on b, so removing a takes both along; d has no tie to them and stays.
    QTest::newRow("dependees through others")
        << QStringList{ "a i=1.0", "b i=1.0 d=a", "c i=1.0 d=b", "d i=1.0" } << QStringList{ "a" }
        << QStringList{ "a", "b", "c" };
    // b is not installed, so there is nothing to remove, and the search does not go on through it:
    // c stays although it depends on b.
    QTest::newRow("dependee not installed is skipped with its dependees")
        << QStringList{ "a i=1.0", "b d=a", "c i=1.0 d=b" } << QStringList{ "a" } << QStringList{ "a" };
    // The requirements are compared with the offered 2.0 and not with the installed 1.0. So b,
    // which wants at least 2.0, depends on a and goes, while c, which wants less than 2.0, does
    // not count as a dependee.
    QTest::newRow("dependee by version requirement on the offered version")
        << QStringList{ "a v=2.0 i=1.0", "b i=1.0 d=a->=2.0", "c i=1.0 d=a-<2.0" } << QStringList{ "a" }
        << QStringList{ "a", "b" };
    QTest::newRow("not installed component removes nothing")
        << QStringList{ "a", "b i=1.0 d=a" } << QStringList{ "a" } << QStringList{};
    // An automatic dependency needs all of its names: c goes with a although b stays.
    QTest::newRow("automatic dependency removed with one of its names")
        << QStringList{ "a i=1.0", "b i=1.0", "c i=1.0 a=a,b" } << QStringList{ "a" } << QStringList{ "a", "c" };
    QTest::newRow("automatic dependency stays while its names stay")
        << QStringList{ "a i=1.0", "b i=1.0", "c i=1.0 a=a,b", "e i=1.0" } << QStringList{ "e" }
        << QStringList{ "e" };
    // The two kinds of removal feed each other: b goes as a dependee of a, c then loses its
    // automatic dependency on b, and d the one on c. A single pass over each kind would not be
    // enough in general.
    QTest::newRow("removal spreads through dependees and automatic dependencies")
        << QStringList{ "a i=1.0", "b i=1.0 d=a", "c i=1.0 a=b", "d i=1.0 a=c" } << QStringList{ "a" }
        << QStringList{ "a", "b", "c", "d" };
    // No component is named y, but e stays and replaces it, which is enough to keep c.
    QTest::newRow("a replacement that stays keeps the automatic dependency")
        << QStringList{ "c i=1.0 a=y", "e i=1.0 r=x,y" } << QStringList{} << QStringList{};
    // The entry SCRIPT exempts c from automatic removal, even though a, named beside it, is gone.
    QTest::newRow("script automatic dependencies are never removed")
        << QStringList{ "a i=1.0", "c i=1.0 a=SCRIPT,a" } << QStringList{ "a" } << QStringList{ "a" };
    // Nothing is asked to go, yet c is removed because no component provides the name gone.
    QTest::newRow("empty removal still drops unmet automatic dependencies")
        << QStringList{ "c i=1.0 a=gone", "e i=1.0" } << QStringList{} << QStringList{ "c" };
    // a and b depend on each other, so the search must not enter a component twice. c hangs on the
    // cycle through b and goes with it.
    QTest::newRow("cycle of installed components removes all")
        << QStringList{ "a i=1.0 d=b", "b i=1.0 d=a", "c i=1.0 d=b" } << QStringList{ "a" }
        << QStringList{ "a", "b", "c" };
    QTest::newRow("component depending on itself")
        << QStringList{ "a i=1.0 d=a", "b i=1.0" } << QStringList{ "a" } << QStringList{ "a" };
}

void tst_UninstallerCalculator::calculation()
{
    QFETCH(QStringList, tree);
    QFETCH(QStringList, remove);
    QFETCH(QStringList, expected);

    ComponentTreeFixture fixture(Ovrin::PackageManagerMarker, tree);
    QList<Component *> staying;
    // The calculator is given the components that remain: those installed and not named for
    // removal. Names and replacements for automatic dependencies are looked up among them.
    for (Component *component : fixture.core->components(PackageManagerCore::AllComponentKinds)) {
        if (component->isInstalled() && !remove.contains(component->name()))
            staying.append(component);
    }
    UninstallerCalculator calculator(staying);
    // Called with an empty list as well; the rows without a removal need it to find unmet
    // automatic dependencies.
    calculator.appendComponentsToUninstall(fixture.components(remove));
    // The result is a set without an order of its own, so the names are sorted before they are
    // compared.
    QCOMPARE(ComponentTreeFixture::sortedNames(calculator.componentsToUninstall().values()), expected);
}

void tst_UninstallerCalculator::dependees()
{
    ComponentTreeFixture fixture(Ovrin::InstallerMarker,
                                 { "a v=2.0", "b d=a,a->=1.0", "c d=a-1.0", "d d=x", "e p=a d=a" });
    // b appears twice because both of its entries, a and a->=1.0, match version 2.0. c wants
    // exactly 1.0 and is left out, and e counts although it is a child of a. The names are not
    // sorted here, so their order is checked too.
    QCOMPARE(ComponentTreeFixture::names(fixture.core->dependees(fixture["a"])), QStringList({ "b", "b", "e" }));
    QVERIFY(fixture.core->dependees(fixture["d"]).isEmpty());
    QVERIFY(fixture.core->dependees(nullptr).isEmpty());
}

void tst_UninstallerCalculator::dependeesFollowChanges_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");

    // For most rows: b depends on any a, and kid, a child of p, on a from 2.0 on, so both are
    // dependees at first. c depends on x, which is not there, and can be turned into a dependee.
    const QStringList tree = { "a v=2.0", "b d=a", "c d=x", "p", "kid p=p d=a->=2.0" };
    QTest::newRow("dependencies set") << tree << "set c Dependencies a" << QStringList{ "b", "kid" }
                                      << QStringList{ "b", "c", "kid" };
    // The change has no value after the property name; it is then read as an empty string, which
    // clears the dependencies.
    QTest::newRow("dependencies cleared") << tree << "set b Dependencies" << QStringList{ "b", "kid" }
                                          << QStringList{ "kid" };
    QTest::newRow("dependency added") << tree << "add c a->=1.0" << QStringList{ "b", "kid" }
                                      << QStringList{ "b", "c", "kid" };
    QTest::newRow("root added") << tree << "root new a" << QStringList{ "b", "kid" }
                                << QStringList{ "b", "kid", "new" };
    QTest::newRow("child added") << tree << "child p new a" << QStringList{ "b", "kid" }
                                 << QStringList{ "b", "kid", "new" };
    // kid still exists after this, but outside the tree it no longer counts.
    QTest::newRow("child taken from its parent") << tree << "take p kid" << QStringList{ "b", "kid" }
                                                 << QStringList{ "b" };
    QTest::newRow("dependee deleted") << tree << "delete kid" << QStringList{ "b", "kid" } << QStringList{ "b" };
    // Deleting mid deletes its child as well. Both entries of kid, which names a twice, must
    // vanish with it.
    QTest::newRow("dependee deleted with its child")
        << QStringList{ "a", "b d=a", "p", "mid p=p d=a", "kid p=mid d=a,a" } << "delete mid"
        << QStringList{ "b", "kid", "kid", "mid" } << QStringList{ "b" };
    QTest::newRow("renamed away") << tree << "set a Name z" << QStringList{ "b", "kid" } << QStringList{};
    // z starts without dependees and gets two by its new name. c asks for exactly 1.0, so that
    // must be the version of z, for which the row gives none.
    QTest::newRow("renamed to a name others depend on") << QStringList{ "z", "b d=a", "c d=a-1.0" }
                                                        << "set z Name a" << QStringList{} << QStringList{ "b", "c" };
    // b has no version requirement and stays a dependee; only kid, which needs at least 2.0, drops
    // out.
    QTest::newRow("version no longer matches") << tree << "set a Version 1.0" << QStringList{ "b", "kid" }
                                               << QStringList{ "b" };
    QTest::newRow("updater lists instead") << tree << "updater" << QStringList{ "b", "kid" } << QStringList{};
}

// The dependees come from an index kept by the core: every change of the lists, the tree, the
// names, versions or dependencies shows in the next answer, and no answer rebuilds it for nothing.
void tst_UninstallerCalculator::dependeesFollowChanges()
{
    QFETCH(QStringList, tree);
    QFETCH(QString, change);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);

    ComponentTreeFixture fixture(Ovrin::InstallerMarker, tree);
    PackageManagerCore *core = fixture.core.get();
    const PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core);
    // The queried component is the first one; a row that renames it asks for it by pointer.
    Component *queried = fixture.core->components(PackageManagerCore::RootComponents).first();
    QCOMPARE(ComponentTreeFixture::sortedNames(core->dependees(queried)), before);
    // Read after the first answer, which may have had to build the index. Asking again, or for
    // another component, must then leave the count alone.
    const quint64 builds = d->dependeeIndexBuilds();
    QCOMPARE(ComponentTreeFixture::sortedNames(core->dependees(queried)), before);
    QCOMPARE(ComponentTreeFixture::sortedNames(core->dependees(fixture["p"])), QStringList());
    QCOMPARE(d->dependeeIndexBuilds(), builds);

    // Owns the component that "take" removes, since its parent gives it up. Declared after the
    // fixture, it is destroyed before the core that the component was made with.
    std::unique_ptr<Component> taken;
    const QStringList words = change.split(QLatin1Char(' '));
    const QString verb = words.first();
    if (verb == QLatin1String("set")) {
        // value(3) is an empty string when the change has only three words, while at(3) would be
        // out of range.
        fixture[words.at(1)]->setValue(words.at(2), words.value(3));
    } else if (verb == QLatin1String("add")) {
        fixture[words.at(1)]->addDependency(words.at(2));
    } else if (verb == QLatin1String("root") || verb == QLatin1String("child")) {
        auto *added = new Component(core);
        // The name is always the last word but one: "root new a" has three words and "child p new
        // a" four. Name and dependencies are set before the component joins the tree.
        added->setValue(QStringLiteral("Name"), words.at(words.size() - 2));
        added->setValue(QStringLiteral("Dependencies"), words.last());
        if (verb == QLatin1String("root"))
            core->appendRootComponent(added);
        else
            fixture[words.at(1)]->appendComponent(added);
    } else if (verb == QLatin1String("take")) {
        taken.reset(fixture[words.at(2)]);
        fixture[words.at(1)]->removeComponent(taken.get());
    } else if (verb == QLatin1String("delete")) {
        delete fixture[words.at(1)];
    } else if (verb == QLatin1String("updater")) {
        core->setUpdater();
    } else {
        QFAIL(qPrintable(QStringLiteral("unknown change ") + change));
    }

    QCOMPARE(ComponentTreeFixture::sortedNames(core->dependees(queried)), after);
    const quint64 rebuilt = d->dependeeIndexBuilds();
    // Not building again is allowed, but several changes, such as the two values and the adding of
    // a new component, must not cost more than one build.
    QVERIFY(rebuilt - builds <= 1);
    QCOMPARE(ComponentTreeFixture::sortedNames(core->dependees(queried)), after);
    QCOMPARE(d->dependeeIndexBuilds(), rebuilt);
}

void tst_UninstallerCalculator::removalFollowsChanges_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");

    // A lone c after the name and version marks a component as checked. e first provides y for c's
    // automatic dependency; once it replaces only x, nothing does and c goes. The next row is the
    // reverse.
    QTest::newRow("replaced name given up") << QStringList{ "c i=1.0 c a=y", "e i=1.0 c r=x,y" }
                                            << "set e Replaces x" << QStringList{} << QStringList{ "c" };
    QTest::newRow("replaced name taken on") << QStringList{ "c i=1.0 c a=y", "e i=1.0 c" } << "set e Replaces y"
                                            << QStringList{ "c" } << QStringList{};
    QTest::newRow("automatic dependency set") << QStringList{ "a i=1.0 c", "c i=1.0 c" }
                                              << "set c AutoDependOn gone" << QStringList{} << QStringList{ "c" };
    QTest::newRow("automatic dependency met again") << QStringList{ "a i=1.0 c", "c i=1.0 c a=gone" }
                                                    << "set c AutoDependOn a" << QStringList{ "c" } << QStringList{};
    // Only c goes: the renamed component is still checked and installed, but its old name is no
    // longer provided.
    QTest::newRow("name renamed away") << QStringList{ "a i=1.0 c", "c i=1.0 c a=a" } << "set a Name z"
                                       << QStringList{} << QStringList{ "c" };
    // Unchecking an installed component asks for its removal, so a goes itself and takes c along.
    QTest::newRow("name unchecked") << QStringList{ "a i=1.0 c", "c i=1.0 c a=a" } << "uncheck a"
                                    << QStringList{} << QStringList{ "a", "c" };
    // A replacement counts only while the component that offers it stays: e goes, and c, which
    // needs y, with it.
    QTest::newRow("replacing component unchecked") << QStringList{ "c i=1.0 c a=y", "e i=1.0 c r=y" }
                                                   << "uncheck e" << QStringList{} << QStringList{ "c", "e" };
    // c is installed but not checked at first and so due for removal, although its automatic
    // dependency is met.
    QTest::newRow("automatic dependent unchecked and checked")
        << QStringList{ "a i=1.0 c", "c i=1.0 a=a" } << "check c" << QStringList{ "c" } << QStringList{};
}

// The engine keeps what the removal looks up from one check change to the next: every change of
// the names, the automatic dependencies, the replaced names or the check states shows in the
// next calculation.
void tst_UninstallerCalculator::removalFollowsChanges()
{
    QFETCH(QStringList, tree);
    QFETCH(QString, change);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);

    ComponentTreeFixture fixture(Ovrin::PackageManagerMarker, tree);
    PackageManagerCore *core = fixture.core.get();
    PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core);
    // Asks the core for its calculator on every call, so nothing is kept from before a
    // recalculation. It only reads the result and starts no calculation itself.
    const auto removed = [d] {
        return ComponentTreeFixture::sortedNames(d->uninstallerCalculator()->componentsToUninstall().values());
    };
    core->componentsToInstallNeedsRecalculation();
    QCOMPARE(removed(), before);

    const QStringList words = change.split(QLatin1Char(' '));
    if (words.first() == QLatin1String("set"))
        fixture[words.at(1)]->setValue(words.at(2), words.value(3));
    else if (words.first() == QLatin1String("uncheck"))
        fixture[words.at(1)]->setCheckState(Qt::Unchecked);
    else if (words.first() == QLatin1String("check"))
        fixture[words.at(1)]->setCheckState(Qt::Checked);
    else
        QFAIL(qPrintable(QStringLiteral("unknown change ") + change));
    // Needed for the rows that change just a value: the result is compared only after a
    // recalculation asked for explicitly, as it was before the change.
    core->componentsToInstallNeedsRecalculation();
    QCOMPARE(removed(), after);
}

void tst_UninstallerCalculator::checks_data()
{
    QTest::addColumn<qint64>("marker");
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QString>("component");
    QTest::addColumn<QStringList>("warnings");

    const qint64 installer = Ovrin::InstallerMarker;
    const qint64 packageManager = Ovrin::PackageManagerMarker;
    QTest::newRow("nothing to say") << installer << QStringList{ "a d=b", "b" } << "a" << QStringList{};
    // The warnings are compared as a list, so their order counts. Each comes from its own pair: f,
    // the default and the dependee c each clash with the automatic dependency, and b is named both
    // in a= and in d=.
    QTest::newRow("automatic dependencies with forced installation, default and dependees")
        << installer << QStringList{ "a a=b d=b f default=true", "b", "c d=a" } << "a"
        << QStringList{
               "Component a specifies \"ForcedInstallation\" property together with \"AutoDependOn\" list. "
               "This combination of states may not work properly.",
               "Component a specifies \"Default\" property together with \"AutoDependOn\" list. This combination "
               "of states may not work properly.",
               "Other components depend on auto dependent component a. This may not work properly.",
               "Component a specifies both dependency and auto dependency on component b. The dependency might be "
               "superfluous." };
    QTest::newRow("script default with automatic dependencies")
        << packageManager << QStringList{ "a a=b default=Script", "b" } << "a"
        << QStringList{ "Component a specifies script value for \"Default\" property together with "
                        "\"AutoDependOn\" list. This combination of states may not work properly." };
    // The default is reported twice, once for the automatic dependency and once because a has a
    // child. The last of the warnings is caused by user, which depends on a. Since x and y differ,
    // nothing is called superfluous.
    QTest::newRow("parent with dependencies, dependees and a default")
        << installer << QStringList{ "a t d=x a=y default=true", "x", "y", "kid p=a", "user d=a" } << "a"
        << QStringList{
               "Component a specifies \"Default\" property together with \"AutoDependOn\" list. This combination "
               "of states may not work properly.",
               "Other components depend on auto dependent component a. This may not work properly.",
               "Component a specifies \"Default\" property while not being a leaf node. The \"Default\" property "
               "will get a \"false\" value.",
               "Component a auto depends on other components while having child components. This will not work "
               "properly.",
               "Component a depends on other components while having child components. This will not work properly.",
               "Other components depend on component a which has child components. This will not work properly." };
    // a has a child, a dependency and a default here too, which the installer row above complains
    // about; the package manager says nothing.
    QTest::newRow("the tree rows only in the installer")
        << packageManager << QStringList{ "a t n d=x default=true", "x", "kid p=a" } << "a" << QStringList{};
    // Written in small letters here and as Script further up; both are taken as a script value.
    QTest::newRow("not checkable with a script default")
        << installer << QStringList{ "a n default=script" } << "a"
        << QStringList{ "Component a specifies script value for \"Default\" property while being not checkable. "
                        "The \"Default\" property will get a \"false\" value." };
    // The warning belongs to a, the component that is checked, although the reason is that its
    // target p has a child.
    QTest::newRow("automatic dependency on a parent")
        << installer << QStringList{ "a a=p", "p", "kid p=p" } << "a"
        << QStringList{ "Component a auto depends on component p which has children components. This will not "
                        "work properly." };
}

void tst_UninstallerCalculator::checks()
{
    QFETCH(qint64, marker);
    QFETCH(QStringList, tree);
    QFETCH(QString, component);
    QFETCH(QStringList, warnings);

    // Without this the check returns an empty list, as checksOnlyWhenLogged() shows, and the rows
    // that expect warnings would fail.
    QLoggingCategory::setFilterRules(QStringLiteral("kvn.componentChecker.warning=true"));
    ComponentTreeFixture fixture(marker, tree);
    QCOMPARE(ComponentChecker::checkComponent(fixture[component]), warnings);
}

void tst_UninstallerCalculator::checksOnlyWhenLogged()
{
    ComponentTreeFixture fixture(Ovrin::InstallerMarker, { "a a=b f", "b" });
    // The same component gives nothing while the category is off and one warning, for forced
    // installation with an automatic dependency, once it is on. A null component gives an empty
    // list even then.
    QVERIFY(ComponentChecker::checkComponent(fixture["a"]).isEmpty());
    QLoggingCategory::setFilterRules(QStringLiteral("kvn.componentChecker.warning=true"));
    QCOMPARE(ComponentChecker::checkComponent(fixture["a"]).size(), 1);
    QVERIFY(ComponentChecker::checkComponent(nullptr).isEmpty());
}

QTEST_GUILESS_MAIN(tst_UninstallerCalculator)
#include "tst_uninstallercalculator.moc"
