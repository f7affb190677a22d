// SPDX-License-Identifier: LGPL-2.1-or-later
#include "readyforinstallationpage.h"
#include "readyforinstallationpage_p.h"

#include "fileutils.h"
#include "globals.h"
#include "packagemanagercore.h"
#include "packagemanagergui.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <limits>

namespace Ovrin {

namespace {

// Tells the user what a run is about to do and checks that the volumes have room for it.
// entering() writes the label for the mode, lets the engine calculate the components, collects the
// sizes in a DiskSpaceNeeds and hands them to checkDiskSpace() with the label's text. Apart from
// debug output that function only computes: its verdict carries the new text, and entering()
// applies it to the label and the Commit button. An uninstallation returns before the calculation
// and the space check.
constexpr quint64 scMaxSize = std::numeric_limits<quint64>::max();
// 256 * 1024 * 1024 bytes, used by withMargin() both as the threshold and as the fixed margin.
constexpr quint64 sc256MiB = 268435456;
// 100 * 1024 * 1024 bytes, the limit for the second warning about little space left.
constexpr quint64 sc100MiB = 104857600;

// Sizes come from package metadata and can be anything: a sum never wraps round to a small one.
quint64 saturatedSum(quint64 a, quint64 b)
{
    // The test subtracts because scMaxSize - b cannot wrap, while a + b could. With a = scMaxSize
    // and b = 1 the test holds and the result is scMaxSize; with 5 and 3 it is 8.
    return a > scMaxSize - b ? scMaxSize : a + b;
}

// The kind of margin depends on required, not on size, so the temporary files get the fixed margin
// whenever the installation is large. With required at 300 MiB a size of 10 MiB becomes 266 MiB
// and a size of 0 becomes 256 MiB; with required at 100 MiB they become about 11 MiB and 0.
quint64 withMargin(quint64 size, quint64 required)
{
    if (required >= sc256MiB)
        return saturatedSum(size, sc256MiB);
    // The product is compared before it is cast, since converting a double that is too large for
    // quint64 is undefined behaviour.
    const double grown = double(size) * 1.1;
    // 2^64: the first double that no longer fits.
    return grown >= 18446744073709551616.0 ? scMaxSize : quint64(grown);
}

QString sizeText(quint64 size)
{
    // The size is passed on as a qint64. Without the clamp a saturated sum, which is the largest
    // quint64, would turn into -1.
    return humanReadableSize(qint64(qMin<quint64>(size, quint64(std::numeric_limits<qint64>::max()))), 2);
}

} // namespace

// Runs the checks in a fixed order and returns at the first that fails: both needs on a shared
// volume, then the installation, then the temporary files. For 1000 MiB required and 100 MiB
// temporary the margins give 1256 and 356 MiB, so a shared volume needs more than 1612 MiB free.
DiskSpaceVerdict checkDiskSpace(const DiskSpaceNeeds &needs, const QString &message)
{
    DiskSpaceVerdict verdict;
    verdict.message = message;

    const RivoUpdater::VolumeInfo &temporaryVolume = needs.temporaryVolume;
    const RivoUpdater::VolumeInfo &installVolume = needs.installVolume;
    const quint64 temporaryFree = temporaryVolume.availableSize();
    const quint64 installFree = installVolume.availableSize();
    const quint64 installSize = installVolume.size();

    // Both values must be 0. A full volume reports no free space but still has a size, so it goes
    // on to the checks.
    if (installFree == 0 && installSize == 0) {
        qDebug().noquote() << QLatin1String("Cannot determine available space on device. Volume descriptor: ")
                + installVolume.volumeDescriptor() + QLatin1String(", Mount path: ") + installVolume.mountPath()
                + QLatin1String(". Continue silently.");
        // checked is still false and enough still true here, so entering() leaves the label and
        // the button as they are.
        return verdict;
    }
    verdict.checked = true;

    const bool sameVolume = temporaryVolume == installVolume;
    if (sameVolume) {
        qDebug().noquote() << "Tmp and install directories are on the same volume. Volume mount point:"
                           << installVolume.mountPath() << "Free space available:" << sizeText(installFree);
    } else {
        qDebug().noquote() << "Tmp is on a different volume than the installation directory. Tmp volume mount point:"
                           << temporaryVolume.mountPath() << "Free space available:" << sizeText(temporaryFree)
                           << "Install volume mount point:" << installVolume.mountPath()
                           << "Free space available:" << sizeText(installFree);
    }

    // The local repository is added after the margin and gets none itself: 200 MiB of components
    // and a 50 MiB repository make 220 + 50 = 270 MiB.
    const quint64 required = saturatedSum(withMargin(needs.required, needs.required), needs.localRepository);
    const quint64 temporary = withMargin(needs.temporary, needs.required);
    verdict.required = required;
    verdict.temporary = temporary;
    qDebug().noquote() << "Installation space required:" << sizeText(required)
                       << "Temporary space required:" << sizeText(temporary)
                       << "Local repository size:" << sizeText(needs.localRepository);

    // On a shared volume both needs draw on the same free space, so they are tested as one sum.
    // Free space equal to the sum is refused here, while the two separate checks below accept an
    // exact fit.
    const quint64 both = saturatedSum(required, temporary);
    if (sameVolume && installFree <= both) {
        verdict.enough = false;
        verdict.message = ReadyForInstallationPage::tr("Not enough disk space to store temporary files and the "
                                                       "installation. %1 are available, while %2 are at least required.")
                              .arg(sizeText(installFree), sizeText(both));
        return verdict;
    }
    if (installFree < required) {
        verdict.enough = false;
        verdict.message = ReadyForInstallationPage::tr("Not enough disk space to store all selected components! %1 "
                                                       "are available while %2 are at least required.")
                              .arg(sizeText(installFree), sizeText(required));
        return verdict;
    }
    if (temporaryFree < temporary) {
        verdict.enough = false;
        verdict.message = ReadyForInstallationPage::tr("Not enough disk space to store temporary files! %1 are "
                                                       "available while %2 are at least required.")
                              .arg(sizeText(temporaryFree), sizeText(temporary));
        return verdict;
    }

    // Cannot wrap, as installFree < required has already returned. Temporary files are not taken
    // off.
    const quint64 remaining = installFree - required;
    // On a 500 GiB volume 1% is 5 GiB, so 4 GiB left brings this warning. On a 5 GiB volume it is
    // about 51 MiB, so 80 MiB left passes here and brings the 100 MB warning instead.
    if (double(installSize) / 100 > double(remaining)) {
        verdict.message = ReadyForInstallationPage::tr("The volume you selected for installation seems to have "
                                                       "sufficient space for installation, but there will be less "
                                                       "than 1% of the volume's space available afterwards. %1")
                              .arg(verdict.message);
    } else if (remaining < sc100MiB) {
        verdict.message = ReadyForInstallationPage::tr("The volume you selected for installation seems to have "
                                                       "sufficient space for installation, but there will be less "
                                                       "than 100 MB available afterwards. %1")
                              .arg(verdict.message);
    }
    // The sentence names the plain size without its margin, unlike the refusals above. Both places
    // are filled in one arg() call, so a "%1" inside the message itself is not replaced.
    verdict.message = QStringLiteral("%1 %2").arg(
        verdict.message, ReadyForInstallationPage::tr("Installation will use %1 of disk space.").arg(sizeText(needs.required)));
    return verdict;
}

ReadyForInstallationPage::ReadyForInstallationPage(PackageManagerCore *core)
    : PackageManagerPage(core), m_msgLabel(new QLabel(this)), m_taskDetailsBrowser(new QTextBrowser(this))
{
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(QStringLiteral("ReadyForInstallationPage"));

    auto *baseLayout = new QVBoxLayout(this);
    baseLayout->setObjectName(QStringLiteral("BaseLayout"));

    auto *topLayout = new QVBoxLayout();
    topLayout->setObjectName(QStringLiteral("TopLayout"));

    m_msgLabel->setWordWrap(true);
    m_msgLabel->setObjectName(QStringLiteral("MessageLabel"));
    m_msgLabel->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    topLayout->addWidget(m_msgLabel);
    baseLayout->addLayout(topLayout);

    auto *bottomLayout = new QVBoxLayout();
    bottomLayout->setObjectName(QStringLiteral("BottomLayout"));
    bottomLayout->addStretch();
    m_taskDetailsBrowser->setReadOnly(true);
    m_taskDetailsBrowser->setObjectName(QStringLiteral("TaskDetailsBrowser"));
    m_taskDetailsBrowser->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_taskDetailsBrowser->setVisible(false);
    // The factor of 10 gives the browser the free height over the plain stretch above it, once
    // entering() has made it visible.
    bottomLayout->addWidget(m_taskDetailsBrowser, 10);
    baseLayout->addLayout(bottomLayout);

    setCommitPage(true);
}

void ReadyForInstallationPage::entering()
{
    // The button stays off until the calculation and the space check have had their say.
    setComplete(false);
    PackageManagerCore *const core = packageManagerCore();

    if (core->isUninstaller()) {
        setButtonText(QWizard::CommitButton, tr("U&ninstall"));
        setColoredTitle(tr("Ready to Uninstall"));
        m_msgLabel->setText(tr("Setup is now ready to begin removing %1 from your computer.<br>"
                               "<font color=\"red\">The program directory %2 will be deleted completely</font>, "
                               "including all content in that directory!")
                                .arg(productName(), QDir::toNativeSeparators(
                                                        QDir(core->value(QStringLiteral("TargetDir"))).absolutePath())));
        // An earlier visit to the page may have left the browser visible.
        m_taskDetailsBrowser->setVisible(false);
        setComplete(true);
        return;
    }
    if (core->isMaintainer()) {
        setButtonText(QWizard::CommitButton, tr("U&pdate"));
        setColoredTitle(tr("Ready to Update Packages"));
        m_msgLabel->setText(tr("Setup is now ready to begin updating your installation."));
    } else {
        setButtonText(QWizard::CommitButton, tr("&Install"));
        setColoredTitle(tr("Ready to Install"));
        m_msgLabel->setText(tr("Setup is now ready to begin installing %1 on your computer.").arg(productName()));
    }

    QString htmlOutput;
    const bool componentsOk = core->calculateComponents(&htmlOutput);
    m_taskDetailsBrowser->setHtml(htmlOutput);
    // The report is set in either case but shown only after a failed calculation or in verbose
    // mode.
    m_taskDetailsBrowser->setVisible(!componentsOk || isVerbose());
    setComplete(componentsOk);

    // Filled after calculateComponents(), since the size of the components to install can depend
    // on its result.
    DiskSpaceNeeds needs;
    needs.temporaryVolume = RivoUpdater::VolumeInfo::fromPath(QDir::tempPath());
    needs.installVolume = RivoUpdater::VolumeInfo::fromPath(core->value(QStringLiteral("TargetDir")));
    needs.required = core->requiredDiskSpace();
    needs.temporary = core->requiredTemporaryDiskSpace();
    // In every other case localRepository keeps its 0 and adds nothing to the space needed.
    if (PackageManagerCore::createLocalRepositoryFromBinary() && core->isInstaller())
        needs.localRepository = quint64(QFileInfo(QCoreApplication::applicationFilePath()).size());

    // The label was written afresh above on this visit, so warnings from an earlier visit do not
    // pile up in the message.
    const DiskSpaceVerdict verdict = checkDiskSpace(needs, m_msgLabel->text());
    if (!verdict.checked)
        return;
    m_msgLabel->setText(verdict.message);
    // A verdict can only withdraw completeness. Setting it to true here would hide a calculation
    // that failed above.
    if (!verdict.enough)
        setComplete(false);
}

void ReadyForInstallationPage::leaving()
{
    // Undoes the text set by entering(). In a wizard of another class the cast gives null and the
    // text stays.
    if (auto *gui = qobject_cast<PackageManagerGui *>(wizard()))
        setButtonText(QWizard::CommitButton, gui->defaultButtonText(QWizard::CommitButton));
}

} // namespace Ovrin
