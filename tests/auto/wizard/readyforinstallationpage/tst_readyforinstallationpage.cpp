// SPDX-License-Identifier: LGPL-2.1-or-later
// The ready page: its texts by mode, the final calculation and its report, and the disk-space
// rule at its boundaries (margins, the three shortages, the warnings about little space left).

#include "componenttreefixture.h"
#include "constants.h"
#include "fileutils.h"
#include "globals.h"
#include "packagemanagercore.h"
#include "readyforinstallationpage.h"
#include "readyforinstallationpage_p.h"
#include "wizardtestutils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QStyleFactory>
#include <QTextBrowser>
#include <QtTest>

#include <limits>

using namespace Ovrin;

namespace {

// Checks the ready page on two levels. The disk-space tests call checkDiskSpace() directly with
// made-up volumes, so that boundaries can be hit to the byte, and rebuild the expected message
// from the row's outcome. The page tests drive a real wizard over a component tree: entering the
// page runs the calculation, whose result decides the message, the Commit button and whether the
// report is visible. Verbosity is global state shared by the tests, so the test that changes it
// also puts it back.
constexpr quint64 KiB = 1024;
// The units are quint64 so that products such as 1024 * GiB are computed in 64 bits; in int they
// would overflow.
constexpr quint64 MiB = 1024 * KiB;
constexpr quint64 GiB = 1024 * MiB;

QString sized(quint64 size)
{
    // The cast needs a size within the qint64 range: the largest quint64 would turn into -1.
    // Callers with larger values have to cap them first.
    return humanReadableSize(qint64(size), 2);
}

// The mount path is derived from the descriptor, so "unknown" is mounted at "/unknown", which is
// the path that unknownVolume() expects in the debug message.
RivoUpdater::VolumeInfo volume(const QString &descriptor, quint64 free, quint64 size)
{
    RivoUpdater::VolumeInfo info;
    info.setVolumeDescriptor(descriptor);
    info.setMountPath(QLatin1Char('/') + descriptor);
    info.setAvailableSize(free);
    info.setSize(size);
    return info;
}

// A selection page, the ready page and a progress page stand-in; goes on to the ready page.
ReadyForInstallationPage *enterReadyPage(TestWizard *wizard)
{
    PackageManagerCore *core = wizard->packageManagerCore();
    wizard->setPage(PageId::ComponentSelection, new PackageManagerPage(core));
    auto *page = new ReadyForInstallationPage(core);
    wizard->setPage(PackageManagerCore::ReadyForInstallation, page);
    // A page has to follow the ready page, or that one would be the wizard's last page and would
    // offer Finish instead of Commit.
    wizard->setPage(PageId::PerformInstallation, new PackageManagerPage(core));
    // The tests ask isVisible() of the report later, and that is false for every child of a window
    // that isn't shown.
    wizard->show();
    wizard->next();
    // Only warns, and returns the page all the same, so a test that depends on the arrival has to
    // check currentId() itself.
    if (wizard->currentId() != PackageManagerCore::ReadyForInstallation)
        qWarning() << "not on the ready page but on" << wizard->currentId();
    return page;
}

} // namespace

class tst_ReadyForInstallationPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void diskSpace_data();
    void diskSpace();
    void unknownVolume();
    void pageByMode_data();
    void pageByMode();
    void failedCalculation();
};

void tst_ReadyForInstallationPage::initTestCase()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("fusion")));
}

// Each row gives the raw sizes and free space, then the needs with margins and the outcome. When
// sameVolume is true, temporaryFree isn't used, because the temporary volume is then a copy of the
// installation volume.
void tst_ReadyForInstallationPage::diskSpace_data()
{
    QTest::addColumn<quint64>("required");
    QTest::addColumn<quint64>("temporary");
    QTest::addColumn<quint64>("localRepository");
    QTest::addColumn<bool>("sameVolume");
    QTest::addColumn<quint64>("installFree");
    QTest::addColumn<quint64>("installSize");
    QTest::addColumn<quint64>("temporaryFree");
    // With their margins.
    QTest::addColumn<quint64>("needed");
    QTest::addColumn<quint64>("neededTemporary");
    // "install", "temporary", "both" (a shortage), "1%", "100MB" (a warning) or "ok".
    QTest::addColumn<QString>("outcome");

    const quint64 big = 1024 * GiB;
    const quint64 huge = 512 * GiB;
    const quint64 below = 268435455; // one byte under 256 MiB
    // Below 256 MiB the margin is a tenth, cut to whole bytes: 268435455 becomes 295279000, and 10
    // MiB (10485760) becomes 11534336.
    QTest::newRow("one byte under 256 MiB: a tenth more")
        << below << 10 * MiB << quint64(0) << false << huge << big << huge << quint64(below * 1.1)
        << quint64(10 * MiB * 1.1) << "ok";
    // The installation size picks the margin for both needs. The temporary 10 MiB also grows by
    // 256 MiB to 266 MiB, although on its own size it would get only a tenth.
    QTest::newRow("256 MiB: 256 MiB more, on both")
        << 256 * MiB << 10 * MiB << quint64(0) << false << huge << big << huge << 512 * MiB << 266 * MiB << "ok";
    // The flat margin applies even to a temporary need of zero, so 0 becomes 256 MiB, and one free
    // byte less is a shortage. The next row has exactly 256 MiB free and passes.
    QTest::newRow("offline 300 MiB still needs 256 MiB temporary")
        << 300 * MiB << quint64(0) << quint64(0) << false << huge << big << 256 * MiB - 1 << 556 * MiB << 256 * MiB
        << "temporary";
    QTest::newRow("offline 300 MiB, 256 MiB temporary free")
        << 300 * MiB << quint64(0) << quint64(0) << false << huge << big << 256 * MiB << 556 * MiB << 256 * MiB
        << "ok";
    // On a shared volume the needs are added: 1256 + 356 = 1612 MiB. Free space equal to the sum
    // is still a shortage, unlike on separate volumes, where equality is enough.
    QTest::newRow("same volume, exactly both: not enough")
        << 1000 * MiB << 100 * MiB << quint64(0) << true << 1612 * MiB << 10 * GiB << quint64(0)
        << 1256 * MiB << 356 * MiB << "both";
    // The space left for the warnings is counted without the temporary need: 1612 MiB + 1 byte
    // less 1256 MiB leaves just over 356 MiB. That is above both 100 MiB and 1% of 10 GiB (102.4
    // MiB), so there is no warning.
    QTest::newRow("same volume, one byte more than both")
        << 1000 * MiB << 100 * MiB << quint64(0) << true << 1612 * MiB + 1 << 10 * GiB << quint64(0) << 1256 * MiB
        << 356 * MiB << "ok";
    // Both volumes have exactly what is needed, so there is no shortage. Nothing is left of the 2
    // GiB afterwards, which is under 1% (about 20.5 MiB) and gives the warning.
    QTest::newRow("separate volumes, exactly the required")
        << 1000 * MiB << 100 * MiB << quint64(0) << false << 1256 * MiB << 2 * GiB << 356 * MiB << 1256 * MiB
        << 356 * MiB << "1%";
    QTest::newRow("separate volumes, one byte short")
        << 1000 * MiB << 100 * MiB << quint64(0) << false << 1256 * MiB - 1 << 2 * GiB << huge << 1256 * MiB
        << 356 * MiB << "install";
    // 1356 - 1256 leaves 100 MiB. The volume has 8 GiB so that its 1% (about 82 MiB) stays below
    // that, and only the 100 MiB limit is tested here and in the next row.
    QTest::newRow("exactly 100 MiB left: no warning")
        << 1000 * MiB << quint64(0) << quint64(0) << false << 1356 * MiB << 8 * GiB << huge << 1256 * MiB
        << 256 * MiB << "ok";
    QTest::newRow("one byte under 100 MiB left")
        << 1000 * MiB << quint64(0) << quint64(0) << false << 1356 * MiB - 1 << 8 * GiB << huge << 1256 * MiB
        << 256 * MiB << "100MB";
    // 50 MiB are left, which is under 100 MiB and also under 1% of 100 GiB (1 GiB). The 1% warning
    // takes precedence.
    QTest::newRow("both warnings: only the 1% one")
        << 1000 * MiB << quint64(0) << quint64(0) << false << 1306 * MiB << 100 * GiB << huge << 1256 * MiB
        << 256 * MiB << "1%";
    // The repository size is added after the margin and gets none itself: 1000 * 1.1 + 5000 =
    // 6100, not 6600. With 6099 bytes free the installation is one byte short.
    QTest::newRow("local repository adds the program")
        << quint64(1000) << quint64(0) << quint64(5000) << false << quint64(6099) << quint64(0) + big << huge
        << quint64(6100) << quint64(0) << "install";
    // Margins and additions stop at the largest quint64. Wrapping round would yield small needs
    // that seem to fit into 512 GiB.
    QTest::newRow("sizes beyond every volume do not wrap round")
        << std::numeric_limits<quint64>::max() << std::numeric_limits<quint64>::max() << quint64(5000) << true
        << huge << big << huge << std::numeric_limits<quint64>::max() << std::numeric_limits<quint64>::max()
        << "both";
}

void tst_ReadyForInstallationPage::diskSpace()
{
    QFETCH(quint64, required);
    QFETCH(quint64, temporary);
    QFETCH(quint64, localRepository);
    QFETCH(bool, sameVolume);
    QFETCH(quint64, installFree);
    QFETCH(quint64, installSize);
    QFETCH(quint64, temporaryFree);
    QFETCH(quint64, needed);
    QFETCH(quint64, neededTemporary);
    QFETCH(QString, outcome);

    DiskSpaceNeeds needs;
    needs.installVolume = volume(QStringLiteral("install"), installFree, installSize);
    // The copy carries the same descriptor and mount path, so the two needs name one volume.
    needs.temporaryVolume = sameVolume ? needs.installVolume : volume(QStringLiteral("tmp"), temporaryFree, 100 * GiB);
    needs.required = required;
    needs.temporary = temporary;
    needs.localRepository = localRepository;

    const QString ready = QStringLiteral("Setup is now ready.");
    const DiskSpaceVerdict verdict = checkDiskSpace(needs, ready);
    QVERIFY(verdict.checked);
    QCOMPARE(verdict.required, needed);
    QCOMPARE(verdict.temporary, neededTemporary);

    // Needed for the wrap-round row, where the sum reaches the largest quint64, which sized()
    // can't take.
    const auto capped = [](quint64 size) { return qMin(size, quint64(std::numeric_limits<qint64>::max())); };
    QString expected;
    if (outcome == QLatin1String("both")) {
        // Both needs share one volume here, so the free space shown is that of the installation
        // volume and the requirement is the sum. The comparison with max - neededTemporary detects
        // an overflow before adding: with both at the maximum it tests max > 0 and takes the
        // maximum.
        expected = QStringLiteral("Not enough disk space to store temporary files and the installation. %1 are "
                                  "available, while %2 are at least required.")
                       .arg(sized(installFree),
                            sized(capped(needed > std::numeric_limits<quint64>::max() - neededTemporary
                                             ? std::numeric_limits<quint64>::max()
                                             : needed + neededTemporary)));
    } else if (outcome == QLatin1String("install")) {
        expected = QStringLiteral("Not enough disk space to store all selected components! %1 are available while "
                                  "%2 are at least required.")
                       .arg(sized(installFree), sized(needed));
    } else if (outcome == QLatin1String("temporary")) {
        expected = QStringLiteral("Not enough disk space to store temporary files! %1 are available while %2 are "
                                  "at least required.")
                       .arg(sized(temporaryFree), sized(neededTemporary));
    } else {
        // The warning, the mode's message, the disk use without margins, separated by blanks.
        QString warning;
        if (outcome == QLatin1String("1%")) {
            warning = QStringLiteral("The volume you selected for installation seems to have sufficient space for "
                                     "installation, but there will be less than 1% of the volume's space available "
                                     "afterwards. ");
        } else if (outcome == QLatin1String("100MB")) {
            warning = QStringLiteral("The volume you selected for installation seems to have sufficient space for "
                                     "installation, but there will be less than 100 MB available afterwards. ");
        }
        expected = warning + ready + QStringLiteral(" Installation will use %1 of disk space.").arg(sized(required));
    }
    QCOMPARE(verdict.message, expected);
    // The three shortages block the installation. The two warnings only add text and leave enough
    // true.
    QCOMPARE(verdict.enough, outcome != QLatin1String("both") && outcome != QLatin1String("install")
                                 && outcome != QLatin1String("temporary"));
}

// A volume reporting zero size and zero free space counts as undetermined, not as full. Although
// 100 GiB are required, the verdict lets the installation go on, and the message comes back
// unchanged, without the sentence about disk use.
void tst_ReadyForInstallationPage::unknownVolume()
{
    DiskSpaceNeeds needs;
    needs.installVolume = volume(QStringLiteral("unknown"), 0, 0);
    needs.temporaryVolume = volume(QStringLiteral("tmp"), 0, 100 * GiB);
    needs.required = 100 * GiB;
    // Has to be registered before the call. If the message doesn't appear, the test fails, so this
    // also checks that the skipped check is logged.
    QTest::ignoreMessage(QtDebugMsg, "Cannot determine available space on device. Volume descriptor: unknown, "
                                     "Mount path: /unknown. Continue silently.");
    const DiskSpaceVerdict verdict = checkDiskSpace(needs, QStringLiteral("kept"));
    QVERIFY(!verdict.checked);
    QVERIFY(verdict.enough);
    QCOMPARE(verdict.message, QStringLiteral("kept"));
}

// The report column is true only for the verbose installer: verbose output shows the report there,
// while the uninstaller row is verbose too and keeps it hidden. The %1 in the uninstaller's
// message is filled with the target directory by pageByMode().
void tst_ReadyForInstallationPage::pageByMode_data()
{
    QTest::addColumn<qint64>("marker");
    QTest::addColumn<bool>("verbose");
    QTest::addColumn<QString>("commit");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("report");

    QTest::newRow("installer") << qint64(InstallerMarker) << false << "&Install" << "Ready to Install"
                               << "Setup is now ready to begin installing Demo on your computer." << false;
    QTest::newRow("installer, verbose") << qint64(InstallerMarker) << true << "&Install" << "Ready to Install"
                                        << "Setup is now ready to begin installing Demo on your computer." << true;
    QTest::newRow("package manager") << qint64(PackageManagerMarker) << false << "U&pdate"
                                     << "Ready to Update Packages"
                                     << "Setup is now ready to begin updating your installation." << false;
    QTest::newRow("updater") << qint64(UpdaterMarker) << false << "U&pdate" << "Ready to Update Packages"
                             << "Setup is now ready to begin updating your installation." << false;
    // Whatever the free space.
    QTest::newRow("uninstaller") << qint64(UninstallerMarker) << true << "U&ninstall" << "Ready to Uninstall"
                                 << "Setup is now ready to begin removing Demo from your computer.<br><font "
                                    "color=\"red\">The program directory %1 will be deleted completely</font>, "
                                    "including all content in that directory!"
                                 << false;
}

void tst_ReadyForInstallationPage::pageByMode()
{
    QFETCH(qint64, marker);
    QFETCH(bool, verbose);
    QFETCH(QString, commit);
    QFETCH(QString, title);
    QFETCH(QString, message);
    QFETCH(bool, report);

    setVerbose(verbose);
    // A failing QCOMPARE returns from the function at once; the guard still resets the global
    // flag, so later tests start without verbose output.
    const auto resetVerbose = qScopeGuard([] { setVerbose(false); });
    // Far more than any volume has: an uninstaller never checks.
    ComponentTreeFixture tree(marker, { QStringLiteral("a c s=") + QString::number(marker == UninstallerMarker
                                                                                       ? 1024 * 1024 * GiB
                                                                                       : 2 * KiB) });
    tree.core->setValue(QStringLiteral("ProductName"), QStringLiteral("Demo"));
    // A relative target is shown absolute.
    const QString target = QDir(QDir::currentPath()).relativeFilePath(tree.target.path());
    if (marker == UninstallerMarker)
        tree.core->setValue(QStringLiteral("TargetDir"), target);

    // Declared after the tree and thus destroyed before it, while the core it points to still
    // exists.
    TestWizard wizard(tree.core.get());
    ReadyForInstallationPage *page = enterReadyPage(&wizard);
    QCOMPARE(wizard.currentId(), int(PackageManagerCore::ReadyForInstallation));
    QVERIFY(page->isCommitPage());
    QCOMPARE(page->buttonText(QWizard::CommitButton), commit);
    QCOMPARE(page->title(), QStringLiteral("<font color=\"%1\">%2</font>").arg(page->titleColor(), title));
    auto *label = page->findChild<QLabel *>(QStringLiteral("MessageLabel"));
    auto *browser = page->findChild<QTextBrowser *>(QStringLiteral("TaskDetailsBrowser"));
    QVERIFY(label && browser);
    if (marker == UninstallerMarker) {
        QCOMPARE(label->text(), message.arg(QDir::toNativeSeparators(tree.target.path())));
    } else {
        // The arg() call applies to the appended sentence only. The expected text holds no
        // warning, so the volume needs enough room to stay clear of both warning limits.
        QCOMPARE(label->text(), message + QStringLiteral(" Installation will use %1 of disk space.")
                                              .arg(humanReadableSize(qint64(tree.core->requiredDiskSpace()))));
    }
    QVERIFY(page->isComplete());
    QVERIFY(wizard.button(QWizard::CommitButton)->isEnabled());
    QCOMPARE(browser->isVisible(), report);

    // Leaving restores the wizard's Commit text.
    wizard.back();
    QCOMPARE(page->buttonText(QWizard::CommitButton), wizard.defaultButtonText(QWizard::CommitButton));
}

// An unresolvable dependency makes the calculation fail. The page then stays incomplete, which
// disables Commit, and shows the report even without verbose output, so the user can read the
// reason.
void tst_ReadyForInstallationPage::failedCalculation()
{
    ComponentTreeFixture tree(InstallerMarker, { QStringLiteral("a c d=missing") });
    // Registered before the wizard reaches the ready page, because the calculation on entry emits
    // the warning.
    QTest::ignoreMessage(QtWarningMsg, "Cannot find missing dependency \"missing\" for \"a\".");
    TestWizard wizard(tree.core.get());
    ReadyForInstallationPage *page = enterReadyPage(&wizard);

    auto *browser = page->findChild<QTextBrowser *>(QStringLiteral("TaskDetailsBrowser"));
    QVERIFY(!page->isComplete());
    QVERIFY(!wizard.button(QWizard::CommitButton)->isEnabled());
    QVERIFY(browser->isVisible());
    QVERIFY2(browser->toPlainText().contains(QLatin1String("missing")), qPrintable(browser->toPlainText()));

    // A new selection and a new entry calculate again.
    wizard.back();
    tree[QStringLiteral("a")]->setValue(QStringLiteral("Dependencies"), QString());
    // Changing the dependency alone doesn't discard the failed result; this marks it as outdated
    // so that the next entry computes it anew.
    tree.core->componentsToInstallNeedsRecalculation();
    wizard.next();
    QVERIFY(page->isComplete());
    // The same page object is entered twice, so the report shown for the failure has to be hidden
    // again after a success.
    QVERIFY(!browser->isVisible());
}

QTEST_MAIN(tst_ReadyForInstallationPage)

#include "tst_readyforinstallationpage.moc"
