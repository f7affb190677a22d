// SPDX-License-Identifier: LGPL-2.1-or-later
// Install calculation: order, reasons, version updates, automatic dependencies and failures.
#include "componenttreefixture.h"

#include "installercalculator.h"

#include <QtTest>

using Ovrin::Component;
using Ovrin::InstallerCalculator;
using Ovrin::PackageManagerCore;

namespace {

// Compared with the calculator's text in full, both inside the cycle errors below and in
// reasonTexts(), so a change of wording has to be made on both sides.
const QString scDependencyOf = QStringLiteral("Components added as dependency for \"%1\":");

// The two-argument arg() fills both places in one pass, so a percent sequence inside name would
// not be taken for the second place.
QString recursion(const QString &name, const QString &reason)
{
    return QStringLiteral("Recursion detected, component \"%1\" already added with reason: \"%2\"").arg(name, reason);
}

// dependency is the string as the dependent wrote it, version requirement included: for "a
// d=b->=2.0" it is "b->=2.0", not "b".
QString missing(const QString &dependency, const QString &name)
{
    return QStringLiteral("Cannot find missing dependency \"%1\" for \"%2\".").arg(dependency, name);
}

// "name:type[:referenced]" for each component of the result.
QStringList reasons(const InstallerCalculator &calculator)
{
    QStringList result;
    // The list is walked in install order, so comparing the result with an expected list checks
    // the order as well as the reasons.
    for (const Component *component : calculator.orderedComponentsToInstall()) {
        // The reason goes in as its number, so renumbering the reason types would break every row
        // that expects a component.
        QString entry = component->name() + QLatin1Char(':') + QString::number(calculator.installReasonType(component));
        // Only a reason that names another component gets a third part: "b:1:a" for a dependency
        // of a, but just "a:2" for a itself.
        if (!calculator.installReasonReferencedComponent(component).isEmpty())
            entry += QLatin1Char(':') + calculator.installReasonReferencedComponent(component);
        result.append(entry);
    }
    return result;
}

} // namespace

// calculation() covers order, reason types and errors through small trees, reasonTexts() the texts
// behind the types, and longChain() the depth. Each builds its own fixture and calculator, so no
// result carries over.
class tst_InstallerCalculator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void calculation_data();
    void calculation();
    void reasonTexts();
    void longChain();
};

// A tree string describes one component: its name, then d= for dependencies, a= for automatic
// dependencies, v= for its version, i= for the installed version and u for a requested update.
void tst_InstallerCalculator::calculation_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QStringList>("selection");
    QTest::addColumn<QStringList>("expected");
    // An empty error means that the calculation must succeed; any other text is expected both as a
    // warning and as the stored error.
    QTest::addColumn<QString>("error");

    // Reason types: 0 auto dependency, 1 dependency (of the named one), 2 resolved, 3 selected.
    QTest::newRow("empty selection, even with met automatic dependencies")
        << QStringList{ "x i=1.0", "auto a=x" } << QStringList{} << QStringList{} << QString();
    // d comes first although it was selected last, because it has no dependencies. Then a leads to
    // b and b to c, which gives c, b, a.
    QTest::newRow("without dependencies first, then each dependency before its dependent")
        << QStringList{ "a d=b", "b d=c", "c", "d" } << QStringList{ "a", "d" }
        << QStringList{ "d:3", "c:1:b", "b:1:a", "a:2" } << QString();
    // Being installed keeps a out of the result but does not stop the walk through its
    // dependencies: b is missing and added, c is installed and skipped.
    QTest::newRow("installed selection adds nothing but its missing dependencies")
        << QStringList{ "a i=1.0 d=b,c", "b", "c i=1.0", "e i=1.0" } << QStringList{ "a", "e" }
        << QStringList{ "b:1:a" } << QString();
    // c is reached from a first and keeps that reason; reaching it again from b is neither a
    // second entry nor a recursion.
    QTest::newRow("shared dependency once")
        << QStringList{ "a d=c", "b d=c", "c" } << QStringList{ "a", "b" }
        << QStringList{ "c:1:a", "a:2", "b:2" } << QString();
    QTest::newRow("update requested for an installed dependency")
        << QStringList{ "a d=b", "b i=1.0 u" } << QStringList{ "a" } << QStringList{ "b:1:a", "a:2" } << QString();
    // Installed 1.0 fails the requirement, available 2.0 meets it, so b is added although it is
    // already there.
    QTest::newRow("installed dependency in a version too old is updated")
        << QStringList{ "a d=b->=2.0", "b v=2.0 i=1.0" } << QStringList{ "a" }
        << QStringList{ "b:1:a", "a:2" } << QString();
    QTest::newRow("installed dependent stays, its old dependency is updated")
        << QStringList{ "a i=1.0 d=b->=2.0", "b v=2.0 i=1.0" } << QStringList{ "a" }
        << QStringList{ "b:1:a" } << QString();
    QTest::newRow("requirement met by the installed version changes nothing")
        << QStringList{ "a d=b->=2.0", "b v=3.0 i=3.0" } << QStringList{ "a" } << QStringList{ "a:2" } << QString();
    // The installed 1.0 is within the bound, so b is left alone even though the newer 1.5 would
    // fit too.
    QTest::newRow("upper bound met by the installed version changes nothing")
        << QStringList{ "a d=b-<=2.0", "b v=1.5 i=1.0" } << QStringList{ "a" } << QStringList{ "a:2" } << QString();
    // The bound itself does not count: installed 1.0 is not above 1.0, while 1.1 is.
    QTest::newRow("strictly newer than the installed version")
        << QStringList{ "a d=b->1.0", "b v=1.1 i=1.0" } << QStringList{ "a" }
        << QStringList{ "b:1:a", "a:2" } << QString();
    QTest::newRow("two strings naming one component add it once")
        << QStringList{ "a d=b,b->=1.0,c", "b v=1.0", "c" } << QStringList{ "a" }
        << QStringList{ "b:1:a", "c:1:a", "a:2" } << QString();
    // A dash also separates a name from its requirement, so the whole string has to be tried as a
    // name before it is split into "my" and "tool".
    QTest::newRow("a name with a dash found by itself has no requirement")
        << QStringList{ "a d=my-tool", "my-tool i=1.0" } << QStringList{ "a" } << QStringList{ "a:2" } << QString();
    QTest::newRow("automatic dependency on installed packages joins a non-empty selection")
        << QStringList{ "x i=1.0", "auto a=x", "a" } << QStringList{ "a" } << QStringList{ "a:3", "auto:0" }
        << QString();
    // other also waits for a component that is not in the tree, so it stays out: all automatic
    // dependencies must be met, not just one.
    QTest::newRow("automatic dependency on a component to install")
        << QStringList{ "a", "b", "auto a=a,b", "other a=a,missing" } << QStringList{ "a", "b" }
        << QStringList{ "a:3", "b:3", "auto:0" } << QString();
    // auto brings in dep like any resolved component, yet it is listed with type 0 and not 2.
    QTest::newRow("automatic dependency keeps its reason when resolved with dependencies")
        << QStringList{ "a", "auto a=a d=dep", "dep" } << QStringList{ "a" }
        << QStringList{ "a:3", "dep:1:auto", "auto:0" } << QString();
    // two waits for one, which itself joins only as an automatic dependency, so the search has to
    // go on after each addition.
    QTest::newRow("chain of automatic dependencies")
        << QStringList{ "a", "one a=a", "two a=one" } << QStringList{ "a" }
        << QStringList{ "a:3", "one:0", "two:0" } << QString();
    QTest::newRow("installed automatic dependency stays out")
        << QStringList{ "a", "auto i=1.0 a=a" } << QStringList{ "a" } << QStringList{ "a:3" } << QString();

    QTest::newRow("missing dependency")
        << QStringList{ "a d=b" } << QStringList{ "a" } << QStringList{} << missing("b", "a");
    QTest::newRow("missing version keeps the whole string")
        << QStringList{ "a d=b->=2.0", "b v=1.5 i=1.0" } << QStringList{ "a" } << QStringList{}
        << missing("b->=2.0", "a");
    // a and c are already in the list when the lookup of "gone" fails. b is not, as a component
    // follows its dependencies.
    QTest::newRow("what was added before the failure stays")
        << QStringList{ "a", "b d=c,gone", "c" } << QStringList{ "a", "b" } << QStringList{ "a:3", "c:1:b" }
        << missing("gone", "b");
    QTest::newRow("component depending on itself")
        << QStringList{ "a d=a" } << QStringList{ "a" } << QStringList{} << recursion("a", scDependencyOf.arg("a"));
    QTest::newRow("cycle of two")
        << QStringList{ "a d=b", "b d=a" } << QStringList{ "a" } << QStringList{} << recursion("a", scDependencyOf.arg("b"));
    QTest::newRow("cycle of two through two strings naming one component")
        << QStringList{ "a d=b,b->=1.0", "b v=1.0 d=a" } << QStringList{ "a" } << QStringList{}
        << recursion("a", scDependencyOf.arg("b"));
    // a is reached first from top, and the message quotes that reason, not c, whose dependency
    // closes the loop.
    QTest::newRow("cycle of three below a selected component")
        << QStringList{ "top d=a", "a d=b", "b d=c", "c d=a" } << QStringList{ "top" } << QStringList{}
        << recursion("a", scDependencyOf.arg("top"));
    // The first a is added and stays; the second one meets it in the list and makes the call fail.
    QTest::newRow("same component twice in a selection")
        << QStringList{ "a" } << QStringList{ "a", "a" } << QStringList{ "a:3" }
        << recursion("a", QStringLiteral("Selected components without dependencies:"));
}

void tst_InstallerCalculator::calculation()
{
    QFETCH(QStringList, tree);
    QFETCH(QStringList, selection);
    QFETCH(QStringList, expected);
    QFETCH(QString, error);

    ComponentTreeFixture fixture(Ovrin::PackageManagerMarker, tree);
    InstallerCalculator calculator(fixture.core->components(PackageManagerCore::RootComponents
        | PackageManagerCore::DescendantComponents | PackageManagerCore::DependencyComponents));
    // The expected warning has to be announced before the call that emits it, and the test fails
    // if it never comes.
    if (!error.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(error));
    QCOMPARE(calculator.appendComponentsToInstall(fixture.components(selection)), error.isEmpty());
    QCOMPARE(reasons(calculator), expected);
    QCOMPARE(calculator.componentsToInstallError(), error);
}

void tst_InstallerCalculator::reasonTexts()
{
    // The tree yields one component for each reason type: a is resolved, b its dependency, c
    // selected without dependencies and auto automatic.
    ComponentTreeFixture fixture(Ovrin::InstallerMarker, { "a d=b", "b", "c", "auto a=c" });
    InstallerCalculator calculator(fixture.core->components(PackageManagerCore::RootComponents));
    QVERIFY(calculator.appendComponentsToInstall(fixture.components({ "a", "c" })));
    QCOMPARE(calculator.installReason(fixture["a"]), QStringLiteral("Components that have resolved dependencies:"));
    QCOMPARE(calculator.installReason(fixture["b"]), scDependencyOf.arg("a"));
    QCOMPARE(calculator.installReason(fixture["c"]), QStringLiteral("Selected components without dependencies:"));
    QCOMPARE(calculator.installReason(fixture["auto"]), QStringLiteral("Components added as automatic dependencies:"));
    QCOMPARE(calculator.installReasonReferencedComponent(fixture["c"]), QString());
}

void tst_InstallerCalculator::longChain()
{
    // Each link resolves through the one before it; deep chains must not exhaust the stack.
    QStringList tree{ "n0" };
    // Gives "n1 d=n0" up to "n4999 d=n4998", which with n0 makes 5000 components.
    for (int i = 1; i < 5000; ++i)
        tree.append(QStringLiteral("n%1 d=n%2").arg(i).arg(i - 1));
    ComponentTreeFixture fixture(Ovrin::InstallerMarker, tree);
    InstallerCalculator calculator(fixture.core->components(PackageManagerCore::RootComponents));
    // Only the end of the chain is selected, so the other 4999 must come from following
    // dependencies, and n0 has to be first.
    QVERIFY(calculator.appendComponentsToInstall(fixture.components({ "n4999" })));
    const QList<Component *> ordered = calculator.orderedComponentsToInstall();
    QCOMPARE(ordered.size(), 5000);
    QCOMPARE(ordered.first()->name(), QStringLiteral("n0"));
    QCOMPARE(ordered.last()->name(), QStringLiteral("n4999"));
}

QTEST_GUILESS_MAIN(tst_InstallerCalculator)
#include "tst_installercalculator.moc"
