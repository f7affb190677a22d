// SPDX-License-Identifier: LGPL-2.1-or-later
// The installer's and the maintenance tool's wizards: their page sequences, the pages as
// globals of both script engines, and the restart page that follows the maintenance mode.
#include "constants.h"
#include "installergui.h"
#include "maintenancegui.h"
#include "packagemanagercore.h"
#include "scriptengine.h"

#include <QRadioButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace Ovrin;

namespace {

// Keeps the order of names in its result, so a caller can compare it directly with a list derived
// from AllPages. A name the engine lacks is left out without an error.
QStringList scriptGlobals(ScriptEngine *engine, const QStringList &names)
{
    QStringList present;
    for (const QString &name : names) {
        if (engine->globalObject().hasProperty(name))
            present.append(name);
    }
    return present;
}

// The order carries meaning: pages_data() cuts its expected lists out of this one by name and by
// position, and scriptGlobals() reports in the same order. RestartPage has to stay last for the
// cut by position to work.
const QStringList AllPages {"IntroductionPage", "TargetDirectoryPage", "ComponentSelectionPage",
                            "LicenseAgreementPage", "ReadyForInstallationPage", "PerformInstallationPage",
                            "FinishedPage", "RestartPage"};

} // namespace

// pages() checks a freshly built wizard of each kind against its data row, while the other two
// tests drive a MaintenanceGui: one switches the mode through the radio buttons, one triggers the
// restart page.
class tst_Wizards : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pages_data();
    void pages();
    void restartPageFollowsMode();
    void restartLeavesAsGotRestarted();
};

void tst_Wizards::pages_data()
{
    QTest::addColumn<qint64>("marker");
    QTest::addColumn<QList<int>>("ids");
    QTest::addColumn<QStringList>("globals");

    // Lacks the installer's 0x2000. The updater and package manager rows append 0x8001, which the
    // uninstaller row goes without.
    const QList<int> maintenance {0x1000, 0x3000, 0x4000, 0x6000, 0x7000, 0x8000};
    QStringList maintenanceGlobals = AllPages;
    maintenanceGlobals.removeOne("TargetDirectoryPage");
    QStringList installerGlobals = AllPages;
    installerGlobals.removeOne("RestartPage");

    QTest::newRow("installer") << qint64(InstallerMarker)
                               << QList<int> {0x1000, 0x2000, 0x3000, 0x4000, 0x6000, 0x7000, 0x8000}
                               << installerGlobals;
    // Of the seven maintenance names the first six are kept, which drops RestartPage at the end.
    QTest::newRow("uninstaller: no restart page")
        << qint64(UninstallerMarker) << maintenance << QStringList(maintenanceGlobals.mid(0, 6));
    QTest::newRow("updater") << qint64(UpdaterMarker) << maintenance + QList<int> {0x8001} << maintenanceGlobals;
    QTest::newRow("package manager")
        << qint64(PackageManagerMarker) << maintenance + QList<int> {0x8001} << maintenanceGlobals;
}

void tst_Wizards::pages()
{
    QFETCH(qint64, marker);
    QFETCH(QStringList, globals);

    PackageManagerCore core(marker);
    // Declared after the core, so it is destroyed first, while the core it was given still exists.
    std::unique_ptr<PackageManagerGui> wizard;
    if (marker == InstallerMarker)
        wizard.reset(new InstallerGui(&core));
    else
        wizard.reset(new MaintenanceGui(&core));
    // QTEST reads the expected value from the column "ids" itself, hence no QFETCH for it.
    QTEST(wizard->pageIds(), "ids");
    QCOMPARE(scriptGlobals(core.controlScriptEngine(), AllPages), globals);
    QCOMPARE(scriptGlobals(core.componentScriptEngine(), AllPages), globals);
    for (const QString &name : globals) {
        // Reading objectName through the engine shows that the global is the page itself and not
        // just some property with that name.
        QCOMPARE(core.controlScriptEngine()->evaluate(name + ".objectName").toString(), name);
    }
}

void tst_Wizards::restartPageFollowsMode()
{
    PackageManagerCore core(UninstallerMarker);
    MaintenanceGui wizard(&core);
    wizard.show();
    QVERIFY(!wizard.pageIds().contains(MaintenanceGui::RestartPageId));

    auto *updater = wizard.page(PackageManagerCore::Introduction)->findChild<QRadioButton *>("UpdaterRadioButton");
    auto *uninstaller = wizard.page(PackageManagerCore::Introduction)->findChild<QRadioButton *>("UninstallerRadioButton");
    QVERIFY(updater && uninstaller);
    updater->click();
    QVERIFY(core.isUpdater());
    // The mode has changed as soon as click() returns, but the page list may follow later, so it
    // is polled.
    QTRY_VERIFY(wizard.pageIds().contains(MaintenanceGui::RestartPageId));
    QCOMPARE(wizard.pageIds().last(), MaintenanceGui::RestartPageId);
    // Back in the sequence, yet not published: the scripts knew it only at the start.
    QVERIFY(!core.controlScriptEngine()->globalObject().hasProperty("RestartPage"));

    uninstaller->click();
    QVERIFY(core.isUninstaller());
    QTRY_VERIFY(!wizard.pageIds().contains(MaintenanceGui::RestartPageId));
}

void tst_Wizards::restartLeavesAsGotRestarted()
{
    PackageManagerCore core(UpdaterMarker);
    MaintenanceGui wizard(&core);
    QSignalSpy restarted(&wizard, &PackageManagerGui::gotRestarted);
    // Called by name through the meta-object. Wizard and test share a thread, so the call is
    // direct and the signal can be counted on the next line.
    QVERIFY(QMetaObject::invokeMethod(wizard.page(MaintenanceGui::RestartPageId), "restart"));
    QCOMPARE(restarted.count(), 1);
}

QTEST_MAIN(tst_Wizards)

#include "tst_wizards.moc"
