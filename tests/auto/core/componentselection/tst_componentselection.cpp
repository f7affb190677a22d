// SPDX-License-Identifier: LGPL-2.1-or-later
// The engine's side of the selection: install actions after a check change, the calculations on
// request with their signals, the summary, the sizes and the check-state snapshot.
#include "componenttreefixture.h"

#include "packagemanagercore_p.h"

#include <QSignalSpy>
#include <QtTest>

using Ovrin::Component;
using Ovrin::ComponentModelHelper;
using Ovrin::PackageManagerCore;

// Checks what PackageManagerCore works out from the check states of small component trees. Each
// test lets the fixture build a core from short strings, one per component, changes check states
// where needed, asks for a calculation and then reads the lists, actions, sums or HTML back.
// Changing a check state does not refresh the results by itself, so the tests call
// componentsToInstallNeedsRecalculation() or one of the calculate methods before reading. The
// data-driven tests take their trees from the matching _data method.
class tst_ComponentSelection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void installActions_data();
    void installActions();
    void rootSizeSums();
    void calculationOnRequest();
    void failedCalculationRepeats();
    void updaterRemovesNothing();
    void summary_data();
    void summary();
    void sizes_data();
    void sizes();
    void clearedListsLeaveNothingBehind();
};

// In the first row "drop" is removed because it is installed and unchecked. "user" is checked but
// depends on "drop", so it has to go as well. "keep" stays, "new" is installed and "idle" is left
// alone.
void tst_ComponentSelection::installActions_data()
{
    // "install" is compared in calculation order and "uninstall" in sorted order. "actions"
    // follows the order of the component list, one number per component of the tree.
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QStringList>("install");
    QTest::addColumn<QStringList>("uninstall");
    QTest::addColumn<QStringList>("actions");

    // Actions: 0 Install, 1 Uninstall, 2 KeepInstalled, 3 KeepUninstalled.
    QTest::newRow("each kind")
        << QStringList{ "keep i=1.0 c", "drop i=1.0", "user i=1.0 c d=drop", "new c", "idle" }
        << QStringList{ "new" } << QStringList{ "drop", "user" } << QStringList{ "2", "1", "1", "0", "3" };
    // "sel" needs "old" in version 2.0 while 1.0 is installed. "old" therefore lands in the
    // install list with action 0, and "user", which depends on it, keeps action 2 instead of being
    // removed.
    QTest::newRow("an unchecked component needed in a newer version is installed, not removed")
        << QStringList{ "old v=2.0 i=1.0", "sel c d=old->=2.0", "user i=1.0 c d=old" }
        << QStringList{ "old", "sel" } << QStringList{} << QStringList{ "0", "0", "2" };
    // "a" is placed before "b" fails, so it stays in the list and keeps action 0. "b" is checked
    // but never reached the list and reports 3, while the installed "c" still reports 2.
    QTest::newRow("partial order of a failed calculation")
        << QStringList{ "a c", "b c d=gone", "c i=1.0 c" } << QStringList{ "a" } << QStringList{}
        << QStringList{ "0", "3", "2" };
}

void tst_ComponentSelection::installActions()
{
    QFETCH(QStringList, tree);
    QFETCH(QStringList, install);
    QFETCH(QStringList, uninstall);
    QFETCH(QStringList, actions);

    ComponentTreeFixture fixture(Ovrin::PackageManagerMarker, tree);
    // The expected warning has to be announced before the calculation, and a test fails when an
    // announced message does not come. Only the row with the missing dependency may therefore
    // announce it.
    if (tree.join(QLatin1Char(' ')).contains(QLatin1String("gone")))
        QTest::ignoreMessage(QtWarningMsg, "Cannot find missing dependency \"gone\" for \"b\".");
    fixture.core->componentsToInstallNeedsRecalculation();
    QCOMPARE(ComponentTreeFixture::names(fixture.core->orderedComponentsToInstall()), install);
    QCOMPARE(ComponentTreeFixture::sortedNames(fixture.core->componentsToUninstall()), uninstall);
    QStringList result;
    for (const Component *component : fixture.core->components(PackageManagerCore::AllComponentKinds))
        result.append(QString::number(component->installAction()));
    QCOMPARE(result, actions);
}

// A root's sum covers what will be on disk below it: 100 for the new child plus 20 for the one
// that stays installed gives 120. The unchecked, uninstalled "root.idle" adds nothing.
void tst_ComponentSelection::rootSizeSums()
{
    ComponentTreeFixture fixture(Ovrin::PackageManagerMarker,
                                 { "root s=1", "root.new p=root c s=100", "root.kept p=root i=1.0 c s=20",
                                   "root.idle p=root s=5" });
    fixture.core->componentsToInstallNeedsRecalculation();
    QCOMPARE(fixture["root"]->value(QStringLiteral("UncompressedSizeSum")), QStringLiteral("120"));
    // The second calculation must replace the sum, not add to it, so only the 20 of "root.kept"
    // remains.
    fixture["root.new"]->setCheckState(Qt::Unchecked);
    fixture.core->componentsToInstallNeedsRecalculation();
    QCOMPARE(fixture["root"]->value(QStringLiteral("UncompressedSizeSum")), QStringLiteral("20"));
}

// Goes through one core step by step: a current result is reused, a real calculation takes a
// snapshot of the check states, and restoring that snapshot makes the result stale. Each step
// relies on the state the previous one left, so the order matters.
void tst_ComponentSelection::calculationOnRequest()
{
    ComponentTreeFixture fixture(Ovrin::InstallerMarker, { "a c d=b", "b" });
    PackageManagerCore *core = fixture.core.get();
    QSignalSpy aboutInstall(core, &PackageManagerCore::aboutCalculateComponentsToInstall);
    QSignalSpy finishedInstall(core, &PackageManagerCore::finishedCalculateComponentsToInstall);
    QSignalSpy aboutUninstall(core, &PackageManagerCore::aboutCalculateComponentsToUninstall);
    QSignalSpy finishedUninstall(core, &PackageManagerCore::finishedCalculateComponentsToUninstall);
    // An invalid spy would stay empty for ever and let the isEmpty() check below pass for the
    // wrong reason.
    QVERIFY(aboutInstall.isValid() && finishedInstall.isValid() && aboutUninstall.isValid()
            && finishedUninstall.isValid());

    // Two check changes recalculate twice; the second result is the one reused.
    core->componentsToInstallNeedsRecalculation();
    fixture["a"]->setCheckState(Qt::Unchecked);
    core->componentsToInstallNeedsRecalculation();
    QVERIFY(core->orderedComponentsToInstall().isEmpty());
    // Checked again without a recalculation, so the check state and the last result now disagree
    // on purpose. The next call shows which of the two is used.
    fixture["a"]->setCheckState(Qt::Checked);
    QVERIFY(aboutInstall.isEmpty());

    // No recalculation and no snapshot: the stale result stays until the next check change.
    QVERIFY(core->calculateComponentsToInstall());
    // The signals come even when the result is only reused.
    QCOMPARE(aboutInstall.count(), 1);
    QCOMPARE(finishedInstall.count(), 1);
    QVERIFY(core->orderedComponentsToInstall().isEmpty());
    // "a" was checked during the call above. Had that call taken a snapshot, the restore would
    // check "a" again.
    fixture["a"]->setCheckState(Qt::Unchecked);
    core->restoreCheckState();
    QCOMPARE(fixture["a"]->checkState(), Qt::Unchecked);

    // The uninstall calculation saves the check states, which come back once.
    fixture["a"]->setCheckState(Qt::Checked);
    QVERIFY(core->calculateComponentsToUninstall());
    QCOMPARE(aboutUninstall.count(), 1);
    QCOMPARE(finishedUninstall.count(), 1);
    fixture["a"]->setCheckState(Qt::Unchecked);
    core->restoreCheckState();
    QCOMPARE(fixture["a"]->checkState(), Qt::Checked);
    // The snapshot was used up by the first restore, so a second one must leave this change alone.
    fixture["a"]->setCheckState(Qt::Unchecked);
    core->restoreCheckState();
    QCOMPARE(fixture["a"]->checkState(), Qt::Unchecked);

    // The restore made the last result stale.
    fixture["a"]->setCheckState(Qt::Checked);
    // The last recalculation ran with "a" unchecked and gave an empty list. Getting "b" and "a"
    // here proves that the list was calculated anew, with the dependency first.
    QVERIFY(core->calculateComponentsToInstall());
    QCOMPARE(ComponentTreeFixture::names(core->orderedComponentsToInstall()), QStringList({ "b", "a" }));
    QCOMPARE(core->installReason(fixture["b"]), QStringLiteral("Components added as dependency for \"a\":"));
}

// A failed result is not kept for reuse: the request after it calculates again, warns again and
// fails again.
void tst_ComponentSelection::failedCalculationRepeats()
{
    ComponentTreeFixture fixture(Ovrin::InstallerMarker, { "a c d=gone" });
    PackageManagerCore *core = fixture.core.get();
    const char *message = "Cannot find missing dependency \"gone\" for \"a\".";
    QTest::ignoreMessage(QtWarningMsg, message);
    core->componentsToInstallNeedsRecalculation();
    QCOMPARE(core->componentsToInstallError(), QString::fromLatin1(message));

    // Each ignoreMessage() call covers one message, so the second calculation needs its own.
    QTest::ignoreMessage(QtWarningMsg, message);
    QVERIFY(!core->calculateComponentsToInstall());
    // This time it calculated, with a snapshot.
    fixture["a"]->setCheckState(Qt::Unchecked);
    // "a" was checked when the repeated calculation began, and that is the state the snapshot
    // brings back.
    core->restoreCheckState();
    QCOMPARE(fixture["a"]->checkState(), Qt::Checked);
}

void tst_ComponentSelection::updaterRemovesNothing()
{
    ComponentTreeFixture fixture(Ovrin::UpdaterMarker, {});
    PackageManagerCore &core = *fixture.core;
    // The fixture gets an empty tree here, so the single component is made by hand and handed over
    // with appendUpdaterComponent().
    auto *update = new Component(&core);
    update->setValue(QStringLiteral("Name"), QStringLiteral("u"));
    update->setCheckState(Qt::Checked);
    core.appendUpdaterComponent(update);
    core.componentsToInstallNeedsRecalculation();
    QCOMPARE(ComponentTreeFixture::names(core.orderedComponentsToInstall()), QStringList({ "u" }));
    // The uninstall calculation succeeds with an empty list, and the summary below has no heading
    // for removals.
    QVERIFY(core.calculateComponentsToUninstall());
    QVERIFY(core.componentsToUninstall().isEmpty());
    QString html;
    QVERIFY(core.calculateComponents(&html));
    QCOMPARE(html, QStringLiteral("<h3>Selected components without dependencies:</h3><ul><li> u </li></ul>"));
}

void tst_ComponentSelection::summary_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<bool>("resolved");
    QTest::addColumn<QString>("html");

    // Success with an empty text: "a" is not selected and "b" is already installed.
    QTest::newRow("nothing to do") << QStringList{ "a", "b i=1.0 c" } << true << QString();
    // After a failure the summary holds the error alone, without any component lists.
    QTest::newRow("failure")
        << QStringList{ "a c d=gone" } << false
        << QStringLiteral("<h2><font color=\"red\">Cannot resolve all dependencies.</font></h2><ul>"
                          "<li> Cannot find missing dependency &quot;gone&quot; for &quot;a&quot;. </li></ul>");
    // "also" goes because it depends on "gone", and the removals are listed by name. "s1" and "s2"
    // share a heading because their reason is the same. "d1", "top" and "s3" each have another
    // reason than the entry before, so each opens a new list.
    QTest::newRow("removals, then a heading each time the reason changes")
        << QStringList{ "gone i=1.0", "also i=1.0 d=gone", "s1 c", "s2 c", "d1", "top c d=d1", "s3 a=s1" } << true
        << QStringLiteral("<h3>Components about to be removed.</h3><ul><li> also </li><li> gone </li></ul>"
                          "<h3>Selected components without dependencies:</h3><ul><li> s1 </li><li> s2 </li></ul>"
                          "<h3>Components added as dependency for &quot;top&quot;:</h3><ul><li> d1 </li></ul>"
                          "<h3>Components that have resolved dependencies:</h3><ul><li> top </li></ul>"
                          "<h3>Components added as automatic dependencies:</h3><ul><li> s3 </li></ul>");
    QTest::newRow("names are text, not markup")
        << QStringList{ "x<b>y c" } << true
        << QStringLiteral("<h3>Selected components without dependencies:</h3><ul><li> x&lt;b&gt;y </li></ul>");
}

void tst_ComponentSelection::summary()
{
    QFETCH(QStringList, tree);
    QFETCH(bool, resolved);
    QFETCH(QString, html);

    ComponentTreeFixture fixture(Ovrin::PackageManagerMarker, tree);
    // Both calls of calculateComponents() below calculate, since a failed result is not reused, so
    // two warnings are announced.
    for (int calculation = 0; !resolved && calculation < 2; ++calculation)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot find")));
    // Text already in the string must be replaced, even when the summary is empty.
    QString text = QStringLiteral("old");
    QCOMPARE(fixture.core->calculateComponents(&text), resolved);
    QCOMPARE(text, html);
    // A caller that wants only the verdict may pass null.
    QCOMPARE(fixture.core->calculateComponents(nullptr), resolved);
}

void tst_ComponentSelection::sizes_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<quint64>("disk");
    QTest::addColumn<quint64>("temporary");

    // 100 + 23 = 123 on disk and 40 + 2 = 42 temporary. "kept" is already installed and "idle" is
    // not selected, so neither counts.
    QTest::newRow("sum over the components to install")
        << QStringList{ "a c s=100 z=40", "b c s=23 z=2", "kept i=1.0 c s=1000 z=1000", "idle s=7 z=7" }
        << quint64(123) << quint64(42);
    // "12x", "-5" and "0x10" each count as 0, which leaves the 8 of "d".
    QTest::newRow("missing, empty or not a number")
        << QStringList{ "a c s=12x z=", "b c s=-5", "c c s=0x10", "d c s=8" } << quint64(8) << quint64(0);
    // The first size is the largest quint64. Adding 10 would wrap to 9, so the sum has to stop at
    // the maximum.
    QTest::newRow("no wrap round")
        << QStringList{ "a c s=18446744073709551615", "b c s=10" } << quint64(18446744073709551615ull) << quint64(0);
}

void tst_ComponentSelection::sizes()
{
    QFETCH(QStringList, tree);
    QFETCH(quint64, disk);
    QFETCH(quint64, temporary);

    ComponentTreeFixture fixture(Ovrin::PackageManagerMarker, tree);
    // Before the first calculation nothing is in the install list, so the space is 0 although "a"
    // is checked.
    QCOMPARE(fixture.core->requiredDiskSpace(), quint64(0));
    fixture.core->componentsToInstallNeedsRecalculation();
    QCOMPARE(fixture.core->requiredDiskSpace(), disk);
    QCOMPARE(fixture.core->requiredTemporaryDiskSpace(), temporary);
    // Only what gets installed counts.
    QCOMPARE(fixture.core->size(fixture["a"], QStringLiteral("UncompressedSize")),
             fixture["a"]->value(QStringLiteral("UncompressedSize")).toULongLong());
    // Only the first row has a component of this name; the other rows skip the check.
    if (Component *kept = fixture["kept"])
        QCOMPARE(fixture.core->size(kept, QStringLiteral("UncompressedSize")), quint64(0));
}

void tst_ComponentSelection::clearedListsLeaveNothingBehind()
{
    ComponentTreeFixture fixture(Ovrin::InstallerMarker, { "a c d=b", "b" });
    PackageManagerCore *core = fixture.core.get();
    // This leaves both a result of two components and a snapshot of check states behind, the two
    // things the clearing must drop.
    QVERIFY(core->calculateComponentsToInstall());
    QCOMPARE(core->orderedComponentsToInstall().size(), 2);
    Ovrin::PackageManagerCorePrivate::get(core)->clearAllComponentLists();
    QVERIFY(core->orderedComponentsToInstall().isEmpty());
    QVERIFY(core->componentsToUninstall().isEmpty());
    // Restoring after the clearing must not touch components from the old snapshot. The
    // calculation that follows runs over an empty tree and succeeds with no text.
    core->restoreCheckState();
    QString html;
    QVERIFY(core->calculateComponents(&html));
    QVERIFY(html.isEmpty());
}

QTEST_GUILESS_MAIN(tst_ComponentSelection)
#include "tst_componentselection.moc"
