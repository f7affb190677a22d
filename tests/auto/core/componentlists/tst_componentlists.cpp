// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filetestutils.h"

#include "component.h"
#include "constants.h"
#include "init.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "scriptengine.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Ovrin::Component;
using Ovrin::PackageManagerCore;
using Ovrin::PackageManagerCorePrivate;

// Checks how a core hands out its component lists and how it finds a component by name, alone or
// followed by "-" and a version requirement. The role decides what is read: the updater looks at
// its own lists, the other roles at the full tree. Tests fill the lists through the append methods
// or straight through the private object, then compare pointers or "name/version" texts. The later
// tests use the same lists for display versions, for what is marked for installation or update,
// and for counting progress steps. The declaration here lets a type mask be a column of test data.
Q_DECLARE_METATYPE(PackageManagerCore::ComponentTypes)

namespace {

// Turns a list into texts such as "a/1.0", so that one comparison covers both content and order
// and a failure is readable. Every pointer is dereferenced, so a lookup that may find nothing has
// to be checked before it comes here.
QStringList names(const QList<Component *> &components)
{
    QStringList result;
    for (const Component *component : components)
        result.append(component->name() + QLatin1Char('/') + component->value(QStringLiteral("Version")));
    return result;
}

// The component is made for the core but joins none of its lists. The caller has to append it, or
// delete it. Without a version argument the "Version" value stays unset.
Component *newComponent(PackageManagerCore *core, const QString &name, const QString &version = QString())
{
    auto *component = new Component(core);
    component->setValue(QStringLiteral("Name"), name);
    if (!version.isEmpty())
        component->setValue(QStringLiteral("Version"), version);
    return component;
}

// The lists of the full tree and of the updater, filled the way tree building fills them.
struct Fixture
{
    // Both sets of lists are filled whatever the marker says. That way a test can show that the
    // role alone picks the set to read.
    explicit Fixture(qint64 marker) : core(marker)
    {
        // The lists are written directly, without the append methods and the signal they send.
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);
        // Roots a and b; a has a.x (with a.x.y) and a.z.
        Component *a = newComponent(&core, QStringLiteral("a"), QStringLiteral("1.0"));
        Component *ax = newComponent(&core, QStringLiteral("a.x"), QStringLiteral("1.0"));
        Component *axy = newComponent(&core, QStringLiteral("a.x.y"), QStringLiteral("1.0"));
        Component *az = newComponent(&core, QStringLiteral("a.z"), QStringLiteral("1.0"));
        Component *b = newComponent(&core, QStringLiteral("b"), QStringLiteral("2.0"));
        Component *old = newComponent(&core, QStringLiteral("old"), QStringLiteral("0.1"));
        // Appended first, so that a.x stays ahead of a.z whatever the sibling order.
        if (!core.isUpdater()) {
            // With these links the descendants come out level by level: a.x, a.z, then a.x.y.
            a->appendComponent(ax);
            a->appendComponent(az);
            ax->appendComponent(axy);
        }
        d->m_rootComponents = { a, b };
        d->m_rootReplacements = { old };
        // The key is the name of the replaced component; the pair holds the new component first
        // and the replaced one second.
        d->m_rootComponentsToReplace.insert(QStringLiteral("old"), qMakePair(b, old));
        if (core.isUpdater()) {
            // Without a tree in the updater; the children go with the full-tree lists.
            d->m_rootComponents.append({ ax, axy, az });
        }

        // The updater's own set: u is the update, dep a dependency of the run and uold a component
        // that u replaces. None of these names occurs in the full tree, so a mix-up shows at once.
        Component *u = newComponent(&core, QStringLiteral("u"), QStringLiteral("3.0"));
        Component *dep = newComponent(&core, QStringLiteral("dep"), QStringLiteral("1.5"));
        Component *uold = newComponent(&core, QStringLiteral("uold"), QStringLiteral("0.2"));
        d->m_updaterComponents = { u };
        d->m_updaterDependencyComponents = { dep };
        d->m_updaterReplacements = { uold };
        d->m_updaterComponentsToReplace.insert(QStringLiteral("uold"), qMakePair(u, uold));
    }

    PackageManagerCore core;
};

} // namespace

// Each test makes its own core as a local, so nothing carries over from one test to another and no
// cleanup is needed.
class tst_ComponentLists : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void componentsByKind_data();
    void componentsByKind();
    void appendRootAndUpdaterComponents();
    void lookup_data();
    void lookup();
    void lookupPrefersTheExactName();
    void lookupAmongUpdaterLists();
    void lookupFollowsTheTree();
    void lookupAfterListsAreReset();
    void lookupFromScript();
    void componentMatches();
    void displayVersionsOfRepeatedNames();
    void markedForInstallation();
    void markedForUpdate();
    void countProgressOperationsOfComponents();
};

void tst_ComponentLists::initTestCase()
{
    // Qt Test calls this once, ahead of the first test function.
    Ovrin::init();
}

void tst_ComponentLists::componentsByKind_data()
{
    QTest::addColumn<qint64>("marker");
    QTest::addColumn<PackageManagerCore::ComponentTypes>("mask");
    QTest::addColumn<QStringList>("expected");

    // The masks are stored as the flags type and not used as plain enum values, since a value must
    // match the type of its column exactly.
    const PackageManagerCore::ComponentTypes root = PackageManagerCore::RootComponents;
    const PackageManagerCore::ComponentTypes descendants = PackageManagerCore::DescendantComponents;
    const PackageManagerCore::ComponentTypes dependencies = PackageManagerCore::DependencyComponents;
    const PackageManagerCore::ComponentTypes replacements = PackageManagerCore::ReplacementComponents;

    const QStringList roots = { "a/1.0", "b/2.0" };
    // Level order, not depth first: a.z comes before a.x.y although a.x.y belongs to a.x.
    const QStringList tree = { "a.x/1.0", "a.z/1.0", "a.x.y/1.0" };
    // The installer and the package manager read the same lists, so they share every expectation.
    // The mode in front keeps the row names distinct.
    for (const qint64 marker : { qint64(Ovrin::InstallerMarker), qint64(Ovrin::PackageManagerMarker) }) {
        const QByteArray mode = marker == Ovrin::InstallerMarker ? "installer: " : "package manager: ";
        QTest::newRow(QByteArray(mode + "roots").constData()) << marker << root << roots;
        QTest::newRow(QByteArray(mode + "descendants").constData()) << marker << descendants << tree;
        QTest::newRow(QByteArray(mode + "selectable tree").constData()) << marker << (root | descendants) << roots + tree;
        // Dependencies have a list of their own only in the updater.
        QTest::newRow(QByteArray(mode + "dependencies contribute nothing").constData()) << marker << dependencies << QStringList();
        QTest::newRow(QByteArray(mode + "resolvable").constData()) << marker << (root | descendants | dependencies) << roots + tree;
        QTest::newRow(QByteArray(mode + "replacements").constData()) << marker << replacements << QStringList { "old/0.1" };
        // Six entries in this order: a, b, old, a.x, a.z, a.x.y. Code that walks all kinds
        // therefore meets a replaced component before the children.
        QTest::newRow(QByteArray(mode + "all, replacements before descendants").constData())
            << marker << PackageManagerCore::ComponentTypes(PackageManagerCore::AllComponentKinds)
            << roots + QStringList { "old/0.1" } + tree;
        // An empty mask selects nothing; it is not a shorthand for everything.
        QTest::newRow(QByteArray(mode + "none").constData()) << marker << PackageManagerCore::ComponentTypes() << QStringList();
    }

    const qint64 updater = Ovrin::UpdaterMarker;
    QTest::newRow("updater: roots are the updates") << updater << root << QStringList { "u/3.0" };
    // The fixture puts a.x, a.x.y and a.z into the root list here, and still none of them may
    // appear, because the updater does not read that list.
    QTest::newRow("updater: descendants contribute nothing") << updater << descendants << QStringList();
    QTest::newRow("updater: selectable tree") << updater << (root | descendants) << QStringList { "u/3.0" };
    QTest::newRow("updater: dependencies") << updater << dependencies << QStringList { "dep/1.5" };
    QTest::newRow("updater: resolvable")
        << updater << (root | descendants | dependencies) << QStringList { "u/3.0", "dep/1.5" };
    QTest::newRow("updater: replacements") << updater << replacements << QStringList { "uold/0.2" };
    // Again the replacements come before the kind that follows them: u, then uold, then dep.
    QTest::newRow("updater: all")
        << updater << PackageManagerCore::ComponentTypes(PackageManagerCore::AllComponentKinds)
        << QStringList { "u/3.0", "uold/0.2", "dep/1.5" };
}

void tst_ComponentLists::componentsByKind()
{
    QFETCH(qint64, marker);
    QFETCH(PackageManagerCore::ComponentTypes, mask);
    QFETCH(QStringList, expected);

    Fixture fixture(marker);
    // Compares texts in list order, so a right set in a wrong order fails as well.
    QCOMPARE(names(fixture.core.components(mask)), expected);
}

void tst_ComponentLists::appendRootAndUpdaterComponents()
{
    PackageManagerCore core(Ovrin::InstallerMarker);
    QSignalSpy added(&core, &PackageManagerCore::componentAdded);
    QVERIFY(added.isValid());

    Component *root = newComponent(&core, QStringLiteral("root"));
    core.appendRootComponent(root);
    QCOMPARE(added.size(), 1);
    QCOMPARE(added.at(0).at(0).value<Component *>(), root);
    // A check on a root does not ask for an update, whereas the same check on a component appended
    // as an update does, as shown further down. The append method makes that difference.
    root->setCheckState(Qt::Checked);
    QVERIFY(!root->updateRequested());
    QCOMPARE(core.components(PackageManagerCore::RootComponents), QList<Component *>({ root }));
    QCOMPARE(core.componentByName(QStringLiteral("root")), root);

    Component *update = newComponent(&core, QStringLiteral("update"));
    core.appendUpdaterComponent(update);
    QCOMPARE(added.size(), 2);
    QCOMPARE(added.at(1).at(0).value<Component *>(), update);
    update->setCheckState(Qt::Checked);
    QVERIFY(update->updateRequested());
    // Read from the private list because components() would not show it while the core is an
    // installer.
    QCOMPARE(PackageManagerCorePrivate::get(&core)->m_updaterComponents, QList<Component *>({ update }));
    // Outside the updater the update list is not looked at.
    QVERIFY(!core.componentByName(QStringLiteral("update")));
    // Changing the role swaps the searched lists at once: the update is found now and the root no
    // longer is, though neither list has changed.
    core.setUpdater();
    QCOMPARE(core.componentByName(QStringLiteral("update")), update);
    QVERIFY(!core.componentByName(QStringLiteral("root")));
}

// The first column is the text to look up, the second the expected "name/version", where an empty
// text stands for no result. The tree is built in lookup, with A 1.1 ahead of A 1.0.
void tst_ComponentLists::lookup_data()
{
    QTest::addColumn<QString>("dependency");
    QTest::addColumn<QString>("found");

    // Two components are called A; the first in list order wins, which is 1.1.
    QTest::newRow("name") << "A" << "A/1.1";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("unknown") << "Z" << "";
    QTest::newRow("case differs") << "a" << "";
    // A version without an operator means equality, so A 1.1 is passed over and A 1.0 found.
    QTest::newRow("exact version") << "A-1.0" << "A/1.0";
    QTest::newRow("equal operator") << "A-=1.0" << "A/1.0";
    // Equality compares the texts, so "1" does not equal "1.0", and in the next row "2.0" does not
    // equal "2.0.0".
    QTest::newRow("version is a text") << "A-1" << "";
    QTest::newRow("version 2.0 against 2.0.0") << "B-2.0" << "";
    QTest::newRow("greater") << "A->1.0" << "A/1.1";
    QTest::newRow("greater than all") << "A->1.1" << "";
    // A 1.1 comes first but does not fit, and the search goes on to A 1.0. A component with the
    // right name does not end the search if its version fails.
    QTest::newRow("less or equal finds the first fitting") << "A-<=1.0" << "A/1.0";
    QTest::newRow("less or equal, lower") << "C-<=1.0" << "C/0.9";
    QTest::newRow("less") << "A-<1.1" << "A/1.0";
    // Nothing after the dash means no condition, so the result is the same as for the plain name.
    QTest::newRow("empty requirement") << "A-" << "A/1.1";
    // The tree also holds a component "my" with version 9. The whole text is tried as a name
    // first, so the dash does not split it here.
    QTest::newRow("dash in name") << "my-tool" << "my-tool/1.0";
    // No component has this full name. A split at the last dash would find my-tool 1.0, but the
    // expected result is nothing, so a name with a dash cannot be combined with a version this
    // way.
    QTest::newRow("dash in name with a version") << "my-tool-1.0" << "";
    QTest::newRow("descendant") << "A.child->=0.5" << "A.child/0.5";
    QTest::newRow("descendant by name") << "A.child" << "A.child/0.5";
    QTest::newRow("replacements are not searched") << "Old" << "";
}

void tst_ComponentLists::lookup()
{
    QFETCH(QString, dependency);
    QFETCH(QString, found);

    PackageManagerCore core(Ovrin::InstallerMarker);
    // Appended before A 1.0, and the rows for "A" and "A-" depend on that order.
    Component *a11 = newComponent(&core, QStringLiteral("A"), QStringLiteral("1.1"));
    a11->appendComponent(newComponent(&core, QStringLiteral("A.child"), QStringLiteral("0.5")));
    core.appendRootComponent(a11);
    core.appendRootComponent(newComponent(&core, QStringLiteral("A"), QStringLiteral("1.0")));
    core.appendRootComponent(newComponent(&core, QStringLiteral("B"), QStringLiteral("2.0.0")));
    core.appendRootComponent(newComponent(&core, QStringLiteral("C"), QStringLiteral("0.9")));
    core.appendRootComponent(newComponent(&core, QStringLiteral("my-tool"), QStringLiteral("1.0")));
    // A decoy for the names with a dash: it would come up if "my-tool" were cut at the dash and
    // the rest ignored.
    core.appendRootComponent(newComponent(&core, QStringLiteral("my"), QStringLiteral("9")));
    // Goes straight into the replacement list, so the last row can show that lookups leave that
    // list out.
    PackageManagerCorePrivate::get(&core)->m_rootReplacements.append(
        newComponent(&core, QStringLiteral("Old"), QStringLiteral("1.0")));

    Component *component = core.componentByName(dependency);
    // The null case is handled here because names dereferences what it gets.
    QCOMPARE(component ? names({ component }).first() : QString(), found);

    // The same rules over a list.
    Component *inList = PackageManagerCore::componentByName(
        dependency, core.components(PackageManagerCore::RootComponents | PackageManagerCore::DescendantComponents));
    // Compares pointers, not names, so with two components called A the same one has to come back.
    // For a miss both sides are null.
    QCOMPARE(inList, component);
    const QList<Component *> replacements = core.components(PackageManagerCore::ReplacementComponents);
    // The list is emptied before its components are deleted, so the core never holds pointers to
    // deleted objects. The copy taken above keeps them reachable.
    PackageManagerCorePrivate::get(&core)->m_rootReplacements.clear();
    qDeleteAll(replacements);
}

void tst_ComponentLists::lookupPrefersTheExactName()
{
    PackageManagerCore core(Ovrin::InstallerMarker);
    // "A" 1.0 comes first in the list, but "A-1.0" is a name of its own.
    Component *a = newComponent(&core, QStringLiteral("A"), QStringLiteral("1.0"));
    // Exists from here on but is in no list yet, so the first lookup must not find it.
    Component *named = newComponent(&core, QStringLiteral("A-1.0"), QStringLiteral("7"));
    core.appendRootComponent(a);
    // Before any name holds a "-", the text is a name and a requirement; a name that holds one
    // is found as soon as it joins the tree.
    QCOMPARE(core.componentByName(QStringLiteral("A-1.0")), a);
    core.appendRootComponent(named);
    QCOMPARE(core.componentByName(QStringLiteral("A-1.0")), named);
    // The version for a given list follows the same rule, although a stands first and would fit as
    // name and requirement.
    QCOMPARE(PackageManagerCore::componentByName(QStringLiteral("A-1.0"), { a, named }), named);
    // With the operator written out, the text is no component's name, so it can only be read as A
    // with version 1.0.
    QCOMPARE(core.componentByName(QStringLiteral("A-=1.0")), a);

    // The name wins also when it sits deeper in the tree than a fitting root.
    Component *deep = newComponent(&core, QStringLiteral("A-2.0"));
    a->appendComponent(deep);
    Component *a2 = newComponent(&core, QStringLiteral("A"), QStringLiteral("2.0"));
    // "A-2.0" now fits twice: a2 by name and requirement, deep by its full name.
    core.appendRootComponent(a2);
    QCOMPARE(core.componentByName(QStringLiteral("A-2.0")), deep);
    // The way to ask for the version despite the odd name: a has 1.0 and fails, a2 has 2.0 and
    // fits.
    QCOMPARE(core.componentByName(QStringLiteral("A->=2.0")), a2);
}

void tst_ComponentLists::lookupAmongUpdaterLists()
{
    Fixture fixture(Ovrin::UpdaterMarker);
    PackageManagerCore &core = fixture.core;
    QCOMPARE(names({ core.componentByName(QStringLiteral("u")) }), QStringList { "u/3.0" });
    QCOMPARE(names({ core.componentByName(QStringLiteral("dep->1.0")) }), QStringList { "dep/1.5" });
    // dep has version 1.5, which is enough for ">1.0" but not for ">=2".
    QVERIFY(!core.componentByName(QStringLiteral("dep->=2")));
    QVERIFY(!core.componentByName(QStringLiteral("uold")));
    // The fixture did fill the root list with a, but the updater does not search it.
    QVERIFY(!core.componentByName(QStringLiteral("a")));

    // The same engine outside the updater searches the full tree.
    core.setPackageManager();
    // The role was changed on the same core with its lists untouched, so this result and the next
    // come from the role alone.
    QCOMPARE(names({ core.componentByName(QStringLiteral("a")) }), QStringList { "a/1.0" });
    QVERIFY(!core.componentByName(QStringLiteral("u")));
}

void tst_ComponentLists::lookupFollowsTheTree()
{
    PackageManagerCore core(Ovrin::InstallerMarker);
    Component *root = newComponent(&core, QStringLiteral("root"), QStringLiteral("1"));
    core.appendRootComponent(root);
    // A miss on purpose: the same name must be found once the child is added, so an earlier miss
    // may not be remembered.
    QVERIFY(!core.componentByName(QStringLiteral("root.child")));

    Component *child = newComponent(&core, QStringLiteral("root.child"), QStringLiteral("1"));
    root->appendComponent(child);
    QCOMPARE(core.componentByName(QStringLiteral("root.child")), child);

    Component *grandchild = newComponent(&core, QStringLiteral("root.child.leaf"), QStringLiteral("1"));
    // Added below a component that is already in the tree, two levels under the root, and the
    // lookup has to notice this too.
    child->appendComponent(grandchild);
    QCOMPARE(core.componentByName(QStringLiteral("root.child.leaf")), grandchild);

    // A rename must take effect both ways: the old name is gone, the new one is found.
    child->setValue(QStringLiteral("Name"), QStringLiteral("root.renamed"));
    QVERIFY(!core.componentByName(QStringLiteral("root.child")));
    QCOMPARE(core.componentByName(QStringLiteral("root.renamed")), child);

    child->setValue(QStringLiteral("Version"), QStringLiteral("2"));
    // Fits only with the new version, as 2 is greater than 1 while the former version 1 is not.
    QCOMPARE(core.componentByName(QStringLiteral("root.renamed->1")), child);

    // Removing the child takes its whole branch out of reach, so the leaf below it is no longer
    // found either. The child itself is not deleted and is appended again further down.
    root->removeComponent(child);
    QVERIFY(!core.componentByName(QStringLiteral("root.renamed")));
    QVERIFY(!core.componentByName(QStringLiteral("root.child.leaf")));

    // A deleted component is never handed out.
    root->appendComponent(child);
    QCOMPARE(core.componentByName(QStringLiteral("root.child.leaf")), grandchild);
    // Deleted without being removed first. The lookups after it show that the leaf is gone and its
    // parent can still be used.
    delete grandchild;
    QVERIFY(!core.componentByName(QStringLiteral("root.child.leaf")));
    QCOMPARE(core.componentByName(QStringLiteral("root.renamed")), child);

    // Lists filled directly are seen too.
    Component *direct = newComponent(&core, QStringLiteral("direct"));
    // Goes around appendRootComponent, so the lookup cannot depend on that method being told of
    // each new root.
    PackageManagerCorePrivate::get(&core)->m_rootComponents.append(direct);
    QCOMPARE(core.componentByName(QStringLiteral("direct")), direct);
}

void tst_ComponentLists::lookupAfterListsAreReset()
{
    PackageManagerCore core(Ovrin::InstallerMarker);
    core.appendRootComponent(newComponent(&core, QStringLiteral("first")));
    QVERIFY(core.componentByName(QStringLiteral("first")));

    PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);
    // After this call the pointers to the earlier components must no longer be used; looking up
    // the old name has to give null, not a stale result.
    d->clearAllComponentLists();
    QVERIFY(!core.componentByName(QStringLiteral("first")));
    QVERIFY(core.components(PackageManagerCore::AllComponentKinds).isEmpty());

    // The lists can be filled again after a reset, and the old name must not return with the new
    // one.
    core.appendRootComponent(newComponent(&core, QStringLiteral("second")));
    QVERIFY(!core.componentByName(QStringLiteral("first")));
    QVERIFY(core.componentByName(QStringLiteral("second")));

    // Needed before the lookup, since outside the updater the update list is not searched.
    core.setUpdater();
    core.appendUpdaterComponent(newComponent(&core, QStringLiteral("update")));
    QVERIFY(core.componentByName(QStringLiteral("update")));
    d->clearUpdaterComponentLists();
    QVERIFY(!core.componentByName(QStringLiteral("update")));
}

void tst_ComponentLists::lookupFromScript()
{
    PackageManagerCore core(Ovrin::InstallerMarker);
    core.appendRootComponent(newComponent(&core, QStringLiteral("my-tool"), QStringLiteral("1.0")));
    core.appendRootComponent(newComponent(&core, QStringLiteral("lib"), QStringLiteral("2.1")));
    Ovrin::ScriptEngine *engine = core.controlScriptEngine();
    QCOMPARE(engine->evaluate(QStringLiteral("installer.componentByName('my-tool').name")).toString(),
             QStringLiteral("my-tool"));
    // The component reaches the script as an object with its methods, and the version 2.1
    // satisfies ">=2.0".
    QCOMPARE(engine->evaluate(QStringLiteral("installer.componentByName('lib->=2.0').value('Version')")).toString(),
             QStringLiteral("2.1"));
    // lib has 2.1 and does not fit, and the script sees null rather than undefined or an error.
    QVERIFY(engine->evaluate(QStringLiteral("installer.componentByName('lib-<2.0')")).isNull());
}

void tst_ComponentLists::componentMatches()
{
    PackageManagerCore core(Ovrin::InstallerMarker);
    // Never appended to the core, so the test owns it. Declared after the core, it is destroyed
    // before the core.
    std::unique_ptr<Component> component(newComponent(&core, QStringLiteral("A"), QStringLiteral("1.0")));
    // Chosen to fit "<1.0" while "Version" does not, so the check further down can tell which of
    // the two values is tested.
    component->setValue(QStringLiteral("InstalledVersion"), QStringLiteral("0.5"));

    // Without a requirement the name alone decides.
    QVERIFY(PackageManagerCore::componentMatches(component.get(), QStringLiteral("A")));
    QVERIFY(PackageManagerCore::componentMatches(component.get(), QStringLiteral("A"), QStringLiteral("1.0")));
    QVERIFY(PackageManagerCore::componentMatches(component.get(), QStringLiteral("A"), QStringLiteral("<=1.0")));
    // Here too equality is one of texts, so "1.0.0" is not the version "1.0".
    QVERIFY(!PackageManagerCore::componentMatches(component.get(), QStringLiteral("A"), QStringLiteral("1.0.0")));
    // The requirement is tested against "Version", never the installed version.
    QVERIFY(!PackageManagerCore::componentMatches(component.get(), QStringLiteral("A"), QStringLiteral("<1.0")));
    QVERIFY(!PackageManagerCore::componentMatches(component.get(), QStringLiteral("a")));
    QVERIFY(!PackageManagerCore::componentMatches(component.get(), QString()));

    std::unique_ptr<Component> nameless(new Component(&core));
    // Both names are empty and would be equal, yet an empty name never matches. This keeps an
    // empty lookup from finding a component without a name.
    QVERIFY(!PackageManagerCore::componentMatches(nameless.get(), QString()));
}

void tst_ComponentLists::displayVersionsOfRepeatedNames()
{
    // A name that several components share names the last of them in list order, roots first,
    // replacements after them; only that one shows a version.
    PackageManagerCore core(Ovrin::InstallerMarker);
    Component *firstA = newComponent(&core, QStringLiteral("A"), QStringLiteral("1.0"));
    Component *secondA = newComponent(&core, QStringLiteral("A"), QStringLiteral("2.0"));
    Component *rootB = newComponent(&core, QStringLiteral("B"), QStringLiteral("3.0"));
    Component *child = newComponent(&core, QStringLiteral("B.c"), QStringLiteral("0.1"));
    // The child has version 0.1 itself but takes its display version from whatever B stands for.
    child->setValue(QStringLiteral("inheritVersionFrom"), QStringLiteral("B"));
    rootB->appendComponent(child);
    Component *replacedB = newComponent(&core, QStringLiteral("B"), QStringLiteral("0.5"));
    core.appendRootComponent(firstA);
    core.appendRootComponent(secondA);
    core.appendRootComponent(rootB);
    PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);
    // Comes after the roots in list order, so B now stands for this component and not for rootB.
    d->m_rootReplacements.append(replacedB);

    const QString key = QStringLiteral("RemoteDisplayVersion");
    // Writes the result into each component under the key passed in. For B the order is 3.0, then
    // 0.5, so 0.5 is shown, rootB stays empty and the child gets 0.5 instead of 3.0 or its own
    // 0.1.
    core.updateDisplayVersions(key);
    QCOMPARE(firstA->value(key), QString());
    QCOMPARE(secondA->value(key), QStringLiteral("2.0"));
    QCOMPARE(rootB->value(key), QString());
    QCOMPARE(replacedB->value(key), QStringLiteral("0.5"));
    // Inherited from the component the name stands for.
    QCOMPARE(child->value(key), QStringLiteral("0.5"));

    // Taken out of the list before it is deleted, so that the core is not left with a dangling
    // pointer.
    d->m_rootReplacements.clear();
    delete replacedB;
}

void tst_ComponentLists::markedForInstallation()
{
    PackageManagerCore core(Ovrin::PackageManagerMarker);
    // Makes a component in a given state but leaves it outside the tree, so that each caller picks
    // its place.
    const auto add = [&core](const QString &name, bool installed, Qt::CheckState state) {
        Component *component = newComponent(&core, name, QStringLiteral("1.0"));
        if (installed)
            component->setInstalled();
        else
            component->setUninstalled();
        component->setCheckState(state);
        return component;
    };
    Component *root = add(QStringLiteral("root"), false, Qt::Unchecked);
    core.appendRootComponent(root);
    // Installed and still checked counts as marked: the result names what should be present
    // afterwards, not only what is new.
    Component *stays = add(QStringLiteral("root.stays"), true, Qt::Checked);
    // Installed but no longer checked is left out of the result.
    Component *unchecked = add(QStringLiteral("root.unchecked"), true, Qt::Unchecked);
    Component *chosen = add(QStringLiteral("root.chosen"), false, Qt::Checked);
    Component *left = add(QStringLiteral("root.left"), false, Qt::Unchecked);
    for (Component *child : { stays, unchecked, chosen, left })
        root->appendComponent(child);
    // A second root without children, to show that roots are taken in as well as descendants.
    core.appendRootComponent(add(QStringLiteral("other"), false, Qt::Checked));

    QStringList marked;
    for (const Component *component : core.componentsMarkedForInstallation())
        marked.append(component->name());
    // Sorted because the test is about which components are marked, not about their order.
    marked.sort();
    QCOMPARE(marked, QStringList({ "other", "root.chosen", "root.stays" }));

    // Replacements are not where the calculation starts.
    PackageManagerCorePrivate::get(&core)->m_rootReplacements.append(add(QStringLiteral("old"), false, Qt::Checked));
    // The added replacement is checked, and still the count stays at 3.
    QCOMPARE(core.componentsMarkedForInstallation().size(), 3);
}

void tst_ComponentLists::markedForUpdate()
{
    Fixture fixture(Ovrin::UpdaterMarker);
    PackageManagerCore &core = fixture.core;
    // Nothing in the fixture is checked yet, so there is nothing to update.
    QVERIFY(core.componentsMarkedForInstallation().isEmpty());

    // In the updater the root kind means the list of updates, so this is u.
    Component *update = core.components(PackageManagerCore::RootComponents).first();
    update->setInstalled();
    // The update is requested once the component is installed, has an update available and is
    // checked; the check below confirms this before the list is tested.
    update->setUpdateAvailable(true);
    update->setCheckState(Qt::Checked);
    QVERIFY(update->updateRequested());
    // A dependency is never a starting point, even when it would be updated.
    Component *dependency = core.components(PackageManagerCore::DependencyComponents).first();
    // Gets the same state as the update, so only its kind can keep it out of the result.
    dependency->setInstalled();
    dependency->setUpdateAvailable(true);
    dependency->setCheckState(Qt::Checked);
    QCOMPARE(core.componentsMarkedForInstallation(), QList<Component *>({ update }));
}

void tst_ComponentLists::countProgressOperationsOfComponents()
{
    // Declared before the core so that the folder, which holds the script and serves as target, is
    // removed only after the core is gone.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString script = dir.filePath(QStringLiteral("operations.qs"));
    // The script adds three operations. The numbers checked at the end are kept apart from that:
    // what counts as progress is not the same as how many operations there are.
    QVERIFY(FileTest::writeFile(script,
                                "function Component() {}\n"
                                "Component.prototype.createOperations = function() {\n"
                                "    component.addOperation('Mkdir', '@TargetDir@/x');\n"
                                "    component.addOperation('Extract', 'data.7z', '@TargetDir@');\n"
                                "    component.addOperation('Copy', 'a', 'b');\n"
                                "};\n"));

    PackageManagerCore core(Ovrin::InstallerMarker);
    // The script uses @TargetDir@ in its arguments, so the value has to be set before the
    // operations are made.
    core.setValue(QStringLiteral("TargetDir"), dir.path());
    Component *scripted = newComponent(&core, QStringLiteral("scripted"));
    core.appendRootComponent(scripted);
    scripted->loadComponentScript(script);
    // Without a script or archives only the minimum progress step.
    Component *plain = newComponent(&core, QStringLiteral("plain"));
    core.appendRootComponent(plain);

    // Two steps for a component whose script adds three operations, so not every operation counts
    // as a step.
    QCOMPARE(PackageManagerCorePrivate::countProgressOperations(QList<Component *>({ scripted })), 2);
    // The counts add up over the list: 2 for the scripted component and 1 for the plain one.
    QCOMPARE(PackageManagerCorePrivate::countProgressOperations(QList<Component *>({ scripted, plain })), 3);
    // The minimum of one step applies per component, so an empty list gives 0 and not 1.
    QCOMPARE(PackageManagerCorePrivate::countProgressOperations(QList<Component *>()), 0);
    // Counting is where the operations get made.
    QCOMPARE(scripted->operations().size(), 4);
}

// No widgets are used here, so the tests run without a GUI application or a display.
QTEST_GUILESS_MAIN(tst_ComponentLists)

#include "tst_componentlists.moc"
