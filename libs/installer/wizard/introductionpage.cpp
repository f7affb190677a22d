// SPDX-License-Identifier: LGPL-2.1-or-later
#include "introductionpage.h"

#include "packagemanagercore.h"
#include "packagemanagergui.h"
#include "repository.h"
#include "settings.h"
#include "targetdirectorypage.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace Ovrin {

namespace {

// The product folder that a browse keeps at the end of the chosen directory; taken from the
// path at the first browse that yields one.
QString &productFolderSuffix()
{
    // Lives as long as the process and is shared by all callers; the returned reference lets
    // dirRequested() fill it.
    static QString suffix;
    return suffix;
}

// The path row speaks with the words of the installation folder page.
QString folderText(const char *text, const char *comment = nullptr)
{
    // Looks the text up in the translation context of TargetDirectoryPage, so the strings passed
    // here have to match that page's source texts exactly or they stay untranslated.
    return QCoreApplication::translate("Ovrin::TargetDirectoryPage", text, comment);
}

// Gives a group of controls one parent, so that showWidgets() can show or hide the whole group
// with a single call.
QWidget *boxWidget(const QString &name, QWidget *parent)
{
    auto *widget = new QWidget(parent);
    widget->setObjectName(name);
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    return widget;
}

QLabel *wrappedLabel(const QString &name, const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    return label;
}

// Radio buttons with the same parent exclude each other, so the three modes need no button group.
// The parent must already have a layout, as boxWidget() provides.
QRadioButton *radioButton(const QString &name, const QString &text, bool checked, QWidget *parent)
{
    auto *button = new QRadioButton(text, parent);
    button->setObjectName(name);
    button->setChecked(checked);
    parent->layout()->addWidget(button);
    return button;
}

} // namespace

IntroductionPage::IntroductionPage(PackageManagerCore *core)
    : PackageManagerPage(core)
    , m_informationLabel(nullptr)
    , m_welcomeLabel(nullptr)
    , m_errorLabel(nullptr)
    , m_progressBar(nullptr)
    , m_positionSpacer(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding))
{
    setObjectName(QStringLiteral("IntroductionPage"));
    setColoredTitle(tr("Setup - %1").arg(productName()));

    auto *layout = new QVBoxLayout(this);
    m_welcomeLabel = wrappedLabel(QStringLiteral("MessageLabel"),
                                  tr("Welcome to the %1 Setup Wizard.").arg(productName()), this);
    layout->addWidget(m_welcomeLabel);

    m_maintenanceWidget = boxWidget(QStringLiteral("MaintenanceWidget"), this);
    m_packageManager = radioButton(QStringLiteral("PackageManagerRadioButton"), tr("Add or remove components"),
                                   core->isPackageManager(), m_maintenanceWidget);
    m_updateComponents = radioButton(QStringLiteral("UpdaterRadioButton"), tr("Update components"),
                                     core->isUpdater(), m_maintenanceWidget);
    m_removeAllComponents = radioButton(QStringLiteral("UninstallerRadioButton"), tr("Remove all components"),
                                        core->isUninstaller(), m_maintenanceWidget);
    m_maintenanceWidget->layout()->addItem(new QSpacerItem(1, 1, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addWidget(m_maintenanceWidget);

    m_updaterParentWidget = boxWidget(QStringLiteral("UpdaterParentWidget"), this);
    m_informationLabel = wrappedLabel(QStringLiteral("InformationLabel"),
                                      tr("Retrieving information from remote installation sources..."),
                                      m_updaterParentWidget);
    m_updaterParentWidget->layout()->addWidget(m_informationLabel);
    m_progressBar = new QProgressBar(m_updaterParentWidget);
    m_progressBar->setObjectName(QStringLiteral("InformationProgressBar"));
    // An equal minimum and maximum turn the bar into a busy indicator until setTotalProgress()
    // supplies a real range.
    m_progressBar->setRange(0, 0);
    m_updaterParentWidget->layout()->addWidget(m_progressBar);
    m_updaterParentWidget->layout()->addItem(new QSpacerItem(1, 1, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addWidget(m_updaterParentWidget);

    m_errorLabel = wrappedLabel(QStringLiteral("ErrorLabel"), QString(), this);
    layout->addWidget(m_errorLabel);

    // The initial selection above calls none of these.
    connect(m_packageManager, &QAbstractButton::toggled, this, &IntroductionPage::setPackageManager);
    connect(m_updateComponents, &QAbstractButton::toggled, this, &IntroductionPage::setUpdater);
    connect(m_removeAllComponents, &QAbstractButton::toggled, this, &IntroductionPage::setUninstaller);
    // Unlike the three mode slots, which act only on true, this passes both values on, so choosing
    // another mode clears the flag in the core.
    connect(m_removeAllComponents, &QAbstractButton::toggled, core, &PackageManagerCore::setCompleteUninstallation);

    layout->addItem(m_positionSpacer);
    // The button was checked before its signal was connected, so the core has to be told the
    // initial value directly.
    core->setCompleteUninstallation(core->isUninstaller());

    connect(core, &PackageManagerCore::metaJobProgress, this, &IntroductionPage::onProgressChanged);
    connect(core, &PackageManagerCore::metaJobTotalProgress, this, &IntroductionPage::setTotalProgress);
    connect(core, &PackageManagerCore::metaJobInfoMessage, this, &IntroductionPage::setMessage);
    connect(core, &PackageManagerCore::coreNetworkSettingsChanged, this,
            &IntroductionPage::onCoreNetworkSettingsChanged);
}

void IntroductionPage::setText(const QString &text)
{
    m_welcomeLabel->setText(text);
}

// The uninstaller has nothing to select and goes straight to the ready page; the rest of the
// maintenance tool goes to the component selection. Only the other runs follow the regular page
// order.
int IntroductionPage::nextId() const
{
    PackageManagerCore *core = packageManagerCore();
    if (core->isUninstaller())
        return PackageManagerCore::ReadyForInstallation;
    if (core->isMaintainer())
        return PackageManagerCore::ComponentSelection;
    return PackageManagerPage::nextId();
}

// Fetches the package tree when Next is pressed, so that the following pages find it loaded. The
// complete flag carries the result: it is cleared, set again by the branch that succeeds and read
// at the end. If the remote fetch fails in a package manager but the local one succeeds, the error
// is shown and the wizard still moves on; an installer whose fetch fails stays on this page.
bool IntroductionPage::validatePage()
{
    PackageManagerCore *core = packageManagerCore();
    if (core->isUninstaller())
        return true;
    // Comes before the value is stored, so a directory the user refuses does not reach TargetDir
    // through this page.
    if (!validatePath())
        return false;
    if (m_targetPathWidget) {
        core->setValue(QStringLiteral("TargetDir"), targetDir());
        // Hidden but not deleted: when Next is pressed again after a failed fetch, the same text
        // is checked and stored once more.
        m_targetPathWidget->hide();
    }

    setComplete(false);
    if (!validRepositoriesAvailable()) {
        setErrorMessage(QLatin1String("<font color=\"red\">")
                        + tr("At least one valid and enabled repository required for this action to succeed.")
                        + QLatin1String("</font>"));
    } else {
        // Locked while the fetch runs. The branch has no early return, so the button is released
        // at its end after success and failure alike.
        setSettingsButtonEnabled(false);
        if (core->isMaintainer()) {
            showAll();
            setMaintenanceToolsEnabled(false);
        } else {
            showMetaInfoUpdate();
        }

        if (core->isUpdater()) {
            // A list fetched once is used again on later visits until
            // onCoreNetworkSettingsChanged() clears the flag. A failed fetch leaves the flag
            // false, so the next attempt asks the repositories again.
            if (!m_updateListFetched) {
                m_updateListFetched = core->fetchRemotePackagesTree();
                if (!m_updateListFetched)
                    setErrorMessage(core->error());
            }
            if (m_updateListFetched) {
                // An empty list is a successful fetch without updates. The flag stays true, so
                // another press of Next repeats the message without fetching again.
                if (!core->components(PackageManagerCore::RootComponents).isEmpty())
                    setComplete(true);
                else
                    setErrorMessage(QLatin1String("<b>") + tr("No updates available.") + QLatin1String("</b>"));
            }
        } else if (m_packageTreeFetched) {
            setComplete(true);
        } else {
            m_packageTreeFetched = core->fetchRemotePackagesTree();
            if (m_packageTreeFetched) {
                setComplete(true);
            } else {
                QString error = core->error();
                bool localOnly = false;
                // With a forced update pending, working on the local packages alone is no way out,
                // so the fallback is not tried.
                if (core->isPackageManager() && core->status() != PackageManagerCore::ForceUpdate) {
                    // The text stays the remote fetch's; the local tree only decides.
                    localOnly = core->fetchLocalPackagesTree();
                    if (localOnly) {
                        error = QLatin1String("<font color=\"red\">") + error
                            + tr(" Only local package management available.") + QLatin1String("</font>");
                    }
                }
                // The text colour follows the core's status at this point, which is after the
                // attempt to read the local packages.
                setErrorMessage(error);
                if (localOnly)
                    setComplete(true);
            }
        }

        // The maintenance tool gets its choice of modes back; an installer has none, so both
        // groups are hidden.
        if (core->isMaintainer()) {
            showMaintenanceTools();
            setMaintenanceToolsEnabled(true);
        } else {
            hideAll();
        }
        setSettingsButtonEnabled(true);
    }

    // Has to be read before the flag is set back to true below, or a refused Next would be
    // reported as accepted.
    const bool accepted = isComplete();
    // A refused Next can be pressed again to retry.
    if (!accepted)
        setComplete(true);
    return accepted;
}

bool IntroductionPage::validRepositoriesAvailable() const
{
    PackageManagerCore *core = packageManagerCore();
    // Being offline-only excuses just the installer; an updater or package manager still needs a
    // usable repository. For those that need one, a single enabled and valid entry is enough.
    if ((core->isInstaller() && core->isOfflineOnly()) || core->isUninstaller())
        return true;
    const QSet<Repository> repositories = core->settings().repositories();
    for (const Repository &repository : repositories) {
        if (repository.isEnabled() && repository.isValid())
            return true;
    }
    return false;
}

// Changed settings can lead to other repositories, so both fetched results count as outdated and
// the next press of Next fetches again.
void IntroductionPage::onCoreNetworkSettingsChanged()
{
    m_updateListFetched = false;
    m_packageTreeFetched = false;
}

void IntroductionPage::setMessage(const QString &msg)
{
    m_informationLabel->setText(msg);
}

void IntroductionPage::onProgressChanged(int progress)
{
    m_progressBar->setValue(progress);
}

void IntroductionPage::setTotalProgress(int totalProgress)
{
    // A total of 0 gives the range 0 to 0, which shows the busy indicator again.
    m_progressBar->setRange(0, totalProgress);
}

// The whole line turns red only when the core reports a failure; otherwise it takes the
// application's normal text colour, and a caller that wants red puts it into the markup. An empty
// text clears the line.
void IntroductionPage::setErrorMessage(const QString &error)
{
    QPalette palette;
    if (packageManagerCore()->status() == PackageManagerCore::Failure) {
        palette.setColor(QPalette::WindowText, Qt::red);
    } else {
        palette.setColor(QPalette::WindowText,
                         QApplication::palette().color(QPalette::Current, QPalette::WindowText));
    }
    m_errorLabel->setText(error);
    m_errorLabel->setPalette(palette);
}

// Builds the path row on the first call; later calls only show it again with the text it had.
// Without the row, validatePath() accepts at once and validatePage() leaves TargetDir alone.
void IntroductionPage::showTargetPath()
{
    QLayout *pageLayout = layout();
    if (!pageLayout)
        return;
    if (m_targetPathWidget) {
        m_targetPathWidget->show();
        return;
    }
    m_targetPathWidget = new QWidget(this);
    m_targetPathWidget->setObjectName(QStringLiteral("TargetPathWidget"));
    auto *row = new QHBoxLayout(m_targetPathWidget);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(wrappedLabel(QStringLiteral("MessageLabel"), folderText("Installation Path"), m_targetPathWidget));
    m_targetPathLineEdit = new QLineEdit(m_targetPathWidget);
    m_targetPathLineEdit->setObjectName(QStringLiteral("TargetDirectoryLineEdit"));
    // Read only when the row is built, so a later change of TargetDir does not appear in the
    // field.
    m_targetPathLineEdit->setText(packageManagerCore()->value(QStringLiteral("TargetDir")));
    row->addWidget(m_targetPathLineEdit);
    auto *browse = new QPushButton(folderText("B&rowse..."), m_targetPathWidget);
    browse->setObjectName(QStringLiteral("BrowseDirectoryButton"));
    browse->setShortcut(QKeySequence(folderText("Alt+R", "browse file system to choose a file")));
    row->addWidget(browse);
    connect(browse, &QAbstractButton::clicked, this, &IntroductionPage::dirRequested);
    pageLayout->addWidget(m_targetPathWidget);
}

// Opens the dialog in the parent of the current directory and puts the product folder back behind
// the choice. From "/opt/Editor" the start is "/opt" and the suffix "/Editor"; choosing "/srv"
// then gives "/srv/Editor".
void IntroductionPage::dirRequested()
{
    const QString current = targetDir();
    QString start = current;
    start.remove(QRegularExpression(QStringLiteral("/[^/]*$")));
    // Handles native Windows paths, which the expression above does not match: "C:\Apps\Editor"
    // becomes "C:\Apps".
    const int backslash = start.lastIndexOf(QLatin1Char('\\'));
    if (backslash >= 0)
        start.truncate(backslash);

    QString &suffix = productFolderSuffix();
    // What remains of the path without its parent. A path without any separator leaves nothing, so
    // the suffix stays empty and the next browse tries again.
    if (suffix.isEmpty())
        suffix = QString(current).remove(start, Qt::CaseSensitive);

    QString chosen = QFileDialog::getExistingDirectory(this, folderText("Select Installation Folder"), start);
    // A canceled dialog returns an empty string; that and picking the start directory itself leave
    // the field as it is.
    if (chosen.isEmpty() || chosen == start)
        return;
    // Keeps the folder from being doubled: a chosen "/srv/Editor" stays as it is and does not
    // become "/srv/Editor/Editor".
    if (!suffix.isEmpty() && !chosen.contains(suffix, Qt::CaseSensitive))
        chosen += suffix;
    m_targetPathLineEdit->setText(QDir::toNativeSeparators(chosen));
}

// Empty as long as the path row has not been built.
QString IntroductionPage::targetDir() const
{
    return m_targetPathLineEdit ? m_targetPathLineEdit->text().trimmed() : QString();
}

bool IntroductionPage::validatePath()
{
    if (!m_targetPathWidget)
        return true;
    if (!isComplete())
        return false;
    // Also without a window: a scripted run gets the same questions, answered by presets.
    return TargetDirectoryPage::existingDirectoryAccepted(packageManagerCore(), targetDir());
}

// The expanding spacer takes up the free height: at the end it pushes the contents to the top, at
// index 0 to the bottom. It is taken out first because an item may stand in a layout only once;
// removeItem() does not delete it.
void IntroductionPage::setTopDisplay(bool bTop)
{
    auto *pageLayout = qobject_cast<QBoxLayout *>(layout());
    if (!pageLayout)
        return;
    pageLayout->removeItem(m_positionSpacer);
    if (bTop)
        pageLayout->addItem(m_positionSpacer);
    else
        pageLayout->insertItem(0, m_positionSpacer);
}

bool IntroductionPage::askQuestion(const QString &identifier, const QString &message)
{
    return TargetDirectoryPage::askQuestion(identifier, message);
}

bool IntroductionPage::failWithError(const QString &identifier, const QString &message)
{
    return TargetDirectoryPage::failWithError(identifier, message);
}

// Puts the page back into its idle state. switchMode() calls it as well, so it also has to work in
// the middle of a visit.
void IntroductionPage::entering()
{
    // Next has to be available from the start, since the fetch begins only when it is pressed.
    setComplete(true);
    hideAll();
    setMessage(QString());
    setErrorMessage(QString());
    setButtonText(QWizard::CancelButton, tr("Quit"));
    m_progressBar->setValue(0);
    m_progressBar->setRange(0, 0);
    PackageManagerCore *core = packageManagerCore();
    if (core->isUninstaller() || core->isMaintainer()) {
        showMaintenanceTools();
        setMaintenanceToolsEnabled(true);
    }
    setNeedsSettingsButton(!core->isOfflineOnly() && !core->isUninstaller());
}

void IntroductionPage::leaving()
{
    m_progressBar->setValue(0);
    m_progressBar->setRange(0, 0);
    if (auto *gui = qobject_cast<PackageManagerGui *>(wizard()))
        setButtonText(QWizard::CancelButton, gui->defaultButtonText(QWizard::CancelButton));
}

// A click toggles two radio buttons, the released one and the new one. Reacting only to true makes
// that a single change of mode.
void IntroductionPage::setUpdater(bool value)
{
    if (value)
        switchMode(&PackageManagerCore::setUpdater, true);
}

void IntroductionPage::setUninstaller(bool value)
{
    if (value)
        switchMode(&PackageManagerCore::setUninstaller, false);
}

void IntroductionPage::setPackageManager(bool value)
{
    if (value)
        switchMode(&PackageManagerCore::setPackageManager, true);
}

void IntroductionPage::switchMode(void (PackageManagerCore::*setMode)(), bool showSettings)
{
    // Still sees the old mode, as the core is switched further down; the explicit showSettings
    // value then sets the button to suit the new one.
    entering();
    if (auto *gui = qobject_cast<PackageManagerGui *>(wizard()))
        gui->showSettingsButton(showSettings);
    (packageManagerCore()->*setMode)();
    // Emitted last, so that receivers already find the new mode in the core.
    Q_EMIT packageManagerCoreTypeChanged();
}

void IntroductionPage::showAll()
{
    showWidgets(true);
}

void IntroductionPage::hideAll()
{
    showWidgets(false);
}

void IntroductionPage::showWidgets(bool show)
{
    m_updaterParentWidget->setVisible(show);
    m_maintenanceWidget->setVisible(show);
}

// Used by the installer, which shows the progress of the fetch but has no modes to choose from.
void IntroductionPage::showMetaInfoUpdate()
{
    hideAll();
    m_updaterParentWidget->setVisible(true);
}

void IntroductionPage::showMaintenanceTools()
{
    showAll();
    m_updaterParentWidget->setVisible(false);
}

// Locked during the fetch, because a click would run switchMode() and change the mode while
// validatePage() is still working with the old one.
void IntroductionPage::setMaintenanceToolsEnabled(bool enable)
{
    m_packageManager->setEnabled(enable);
    m_updateComponents->setEnabled(enable);
    m_removeAllComponents->setEnabled(enable);
}

void IntroductionPage::setSettingsButtonEnabled(bool enable)
{
    if (auto *gui = qobject_cast<PackageManagerGui *>(wizard()))
        gui->setSettingsButtonEnabled(enable);
}

} // namespace Ovrin
