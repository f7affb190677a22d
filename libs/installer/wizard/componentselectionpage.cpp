// SPDX-License-Identifier: LGPL-2.1-or-later
#include "componentselectionpage.h"
#include "componentselectionpage_p.h"

#include "component.h"
#include "filedownloaderfactory.h"
#include "fileutils.h"
#include "packagemanagercore.h"
#include "repository.h"
#include "settings.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QShowEvent>
#include <QSpacerItem>
#include <QStandardPaths>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWizard>

namespace Ovrin {

namespace {

// Shows the component tree with a description, a size and check buttons, and tells the wizard when
// the user may go on. entering() calls updateTreeView(), which picks the model for the current
// mode as m_currentModel; the buttons and the public select methods then act on that model.
// Changes of check state come back through onModelStateChanged(), which refreshes the buttons, the
// size text and the completeness. Installing from package files is optional:
// allowCompressedRepositoryInstall() adds the controls, and selectCompressedPackage() hands the
// chosen files to the core and rebuilds the tree.
QString compressedHint()
{
    return ComponentSelectionPage::tr("To install new compressed repository, browse the repositories from your "
                                      "computer");
}

QPushButton *button(const QString &name, const QString &text, const QString &shortcut, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    // Has to follow the text: setting a text with "&" installs its mnemonic as the shortcut and
    // would replace this one.
    button->setShortcut(QKeySequence(shortcut));
    return button;
}

} // namespace

// Builds the widgets and connects both models. m_currentModel is initialized from m_allModel, so
// it must stay declared after it. The view gets its model only in updateTreeView().
ComponentSelectionPage::Private::Private(ComponentSelectionPage *qq, PackageManagerCore *core)
    : q(qq)
    , m_core(core)
    , m_treeView(new QTreeView(qq))
    , m_allModel(core->defaultComponentModel())
    , m_updaterModel(core->updaterComponentModel())
    , m_currentModel(m_allModel)
{
    m_treeView->setObjectName(QStringLiteral("ComponentsTreeView"));

    m_descriptionLabel = new QLabel(q);
    m_descriptionLabel->setWordWrap(true);
    m_descriptionLabel->setObjectName(QStringLiteral("ComponentDescriptionLabel"));
    m_sizeLabel = new QLabel(q);
    m_sizeLabel->setWordWrap(true);
    m_sizeLabel->setObjectName(QStringLiteral("ComponentSizeLabel"));

    m_descriptionVLayout = new QVBoxLayout;
    m_descriptionVLayout->setObjectName(QStringLiteral("VerticalLayout"));
    m_descriptionVLayout->addWidget(m_descriptionLabel);
    m_descriptionVLayout->addWidget(m_sizeLabel);
    // Takes the spare height, which keeps both labels at the top. Whatever is added to this layout
    // later lands below the gap.
    m_descriptionVLayout->addItem(
        new QSpacerItem(1, 1, QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding));

    auto *row = new QHBoxLayout;
    // The stretch factors share the width 3 to 2: of 500 free pixels the tree gets about 300 and
    // the description about 200.
    row->addWidget(m_treeView, 3);
    row->addLayout(m_descriptionVLayout, 2);

    auto *buttons = new QHBoxLayout;
    if (core->isInstaller()) {
        m_checkDefault = button(QStringLiteral("SelectDefaultComponentsButton"), ComponentSelectionPage::tr("Def&ault"),
                                ComponentSelectionPage::tr("Alt+A", "select default components"), q);
    } else {
        m_checkDefault = button(QStringLiteral("ResetComponentsButton"), ComponentSelectionPage::tr("&Reset"),
                                ComponentSelectionPage::tr("Alt+R", "reset to already installed components"), q);
        // There is nothing to reset yet; onModelStateChanged() enables the button once the state
        // differs from the default.
        m_checkDefault->setEnabled(false);
    }
    connect(m_checkDefault, &QAbstractButton::clicked, this, &Private::selectDefault);
    buttons->addWidget(m_checkDefault);
    m_checkAll = button(QStringLiteral("SelectAllComponentsButton"), ComponentSelectionPage::tr("&Select All"),
                        ComponentSelectionPage::tr("Alt+S", "select all components"), q);
    connect(m_checkAll, &QAbstractButton::clicked, this, &Private::selectAll);
    buttons->addWidget(m_checkAll);
    m_uncheckAll = button(QStringLiteral("DeselectAllComponentsButton"), ComponentSelectionPage::tr("&Deselect All"),
                          ComponentSelectionPage::tr("Alt+D", "deselect all components"), q);
    connect(m_uncheckAll, &QAbstractButton::clicked, this, &Private::deselectAll);
    buttons->addWidget(m_uncheckAll);
    buttons->addItem(new QSpacerItem(1, 1, QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding));

    auto *layout = new QVBoxLayout(q);
    layout->addLayout(row, 1);
    layout->addLayout(buttons, 0);

    const auto stateChanged = QOverload<ComponentModel::ModelState>::of(&ComponentModel::checkStateChanged);
    // Connected once for both models, so updateTreeView() can switch between them without touching
    // these connections.
    connect(m_allModel, stateChanged, this, &Private::onModelStateChanged);
    connect(m_updaterModel, stateChanged, this, &Private::onModelStateChanged);
}

// Binds the view to the model of the current mode and lays out its columns. It runs on each
// entering of the page and after a successful fetch of package files, so each step must bear
// repetition.
void ComponentSelectionPage::Private::updateTreeView()
{
    m_checkDefault->setVisible(m_core->isInstaller() || m_core->isPackageManager());
    // The view may keep its selection model when the same model is set again. Without this
    // disconnect, the connect at the end would then add a second connection and the handler would
    // run twice per change. Before the first model is set there may be no selection model.
    if (QItemSelectionModel *selection = m_treeView->selectionModel())
        disconnect(selection, &QItemSelectionModel::currentChanged, this, &Private::currentSelectedChanged);

    m_currentModel = m_core->isUpdater() ? m_updaterModel : m_allModel;
    m_treeView->setModel(m_currentModel);
    m_treeView->setExpanded(m_currentModel->index(0, 0), true);

    const bool actionColumnVisible = m_core->settings().installActionColumnVisible();
    if (!actionColumnVisible)
        m_treeView->hideColumn(1);

    QHeaderView *header = m_treeView->header();
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    if (m_core->isInstaller()) {
        m_treeView->setHeaderHidden(true);
        // An installer shows only the name and, if enabled, the action column: with five columns,
        // 2, 3 and 4 are hidden.
        for (int column = 2; column < m_currentModel->columnCount(); ++column)
            m_treeView->hideColumn(column);
        if (actionColumnVisible) {
            // A stretched last section would take the spare width from column 0 and override the
            // fit to contents of column 1.
            header->setStretchLastSection(false);
            header->setSectionResizeMode(0, QHeaderView::Stretch);
            header->setSectionResizeMode(1, QHeaderView::ResizeToContents);
        }
    } else {
        m_treeView->setHeaderHidden(false);
        header->setStretchLastSection(true);
        if (actionColumnVisible) {
            header->setSectionResizeMode(0, QHeaderView::Interactive);
            header->setSectionResizeMode(1, QHeaderView::Interactive);
        }
        // Interactive columns do not size themselves, so they are fitted once here and can then be
        // dragged by the user.
        for (int column = 0; column < m_currentModel->columnCount(); ++column)
            m_treeView->resizeColumnToContents(column);
    }

    // Branch arrows are shown only if some top-level row has children; a flat list goes without
    // the indentation. The loop ends at the first such row.
    bool hasChildren = false;
    for (int row = 0; row < m_currentModel->rowCount() && !hasChildren; ++row)
        hasChildren = m_currentModel->hasChildren(m_currentModel->index(row, 0));
    m_treeView->setRootIsDecorated(hasChildren);

    // Connected before the current index is set, so that moving to the first row already fills in
    // the description.
    connect(m_treeView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &Private::currentSelectedChanged);
    m_treeView->setCurrentIndex(m_currentModel->index(0, 0));
}

void ComponentSelectionPage::Private::allowCompressedRepositoryInstall()
{
    // A second call would add the widgets and connections again.
    if (m_compressedControlsAdded)
        return;
    connect(m_core, &PackageManagerCore::metaJobProgress, this, &Private::onProgressChanged);
    connect(m_core, &PackageManagerCore::metaJobInfoMessage, this, &Private::setMessage);

    m_descriptionVLayout->addSpacing(50);
    m_compressedButtonLabel = new QLabel(compressedHint(), q);
    m_compressedButtonLabel->setObjectName(QStringLiteral("CompressedButtonLabel"));
    m_compressedButtonLabel->setWordWrap(true);
    m_descriptionVLayout->addWidget(m_compressedButtonLabel);
    m_progressBar = new QProgressBar(q);
    m_progressBar->setObjectName(QStringLiteral("CompressedInstallProgressBar"));
    // A minimum and maximum of 0 make the bar a busy indicator instead of a percentage.
    m_progressBar->setRange(0, 0);
    m_progressBar->hide();
    m_descriptionVLayout->addWidget(m_progressBar);
    m_installCompressedButton = new QPushButton(ComponentSelectionPage::tr("&Browse ZPAK files"), q);
    m_installCompressedButton->setObjectName(QStringLiteral("InstallCompressedPackageButton"));
    connect(m_installCompressedButton, &QAbstractButton::clicked, this, &Private::selectCompressedPackage);
    m_descriptionVLayout->addWidget(m_installCompressedButton);
    m_compressedControlsAdded = true;
}

// Shows the tooltip text of column 0 whichever column is current. The size follows only for a
// selected component with a positive size, and not in the uninstaller.
void ComponentSelectionPage::Private::currentSelectedChanged(const QModelIndex &current)
{
    if (!current.isValid())
        return;
    // Cleared first, so that the early return below does not leave the size of the component shown
    // before.
    m_sizeLabel->setText(QString());
    m_descriptionLabel->setText(
        m_currentModel->data(current.sibling(current.row(), 0), Qt::ToolTipRole).toString());

    Component *component = m_currentModel->componentFromIndex(current);
    if (!component || m_core->isUninstaller() || !component->isSelected())
        return;
    bool ok = false;
    // The value is text; if it is not a number, ok turns false and the size stays blank.
    const qint64 size = component->value(QStringLiteral("UncompressedSizeSum")).toLongLong(&ok, 10);
    if (ok && size > 0) {
        m_sizeLabel->setText(ComponentSelectionPage::tr("This component will occupy approximately %1 on your hard "
                                                        "disk drive.")
                                 .arg(humanReadableSize(size, 2)));
    }
}

void ComponentSelectionPage::Private::selectAll()
{
    m_currentModel->setCheckedState(ComponentModel::AllChecked);
}

void ComponentSelectionPage::Private::deselectAll()
{
    m_currentModel->setCheckedState(ComponentModel::AllUnchecked);
}

void ComponentSelectionPage::Private::selectDefault()
{
    m_currentModel->setCheckedState(ComponentModel::DefaultChecked);
}

// Registers the chosen files as temporary repositories and fetches their packages while Next is
// disabled. Success rebuilds the tree and restores the hint; failure leaves the tree alone and
// shows the core's error in place of the hint.
void ComponentSelectionPage::Private::selectCompressedPackage()
{
    const QStringList files = QFileDialog::getOpenFileNames(
        nullptr, ComponentSelectionPage::tr("Open File"),
        QStandardPaths::writableLocation(QStandardPaths::DownloadLocation),
        QStringLiteral("ZPAK or 7z Files (*.zpak *.7z)"));
    QSet<Repository> repositories;
    for (const QString &file : files) {
        Repository repository = Repository::fromUserInput(file, RivoUpdater::FileDownloaderFactory::supportedSchemes(),
                                                          true);
        repository.setEnabled(true);
        repositories.insert(repository);
    }
    // A cancelled dialog gives no files, and this returns before any control has changed.
    if (repositories.isEmpty())
        return;

    // The page has no wizard until it is added to one, hence the null checks.
    QAbstractButton *next = q->wizard() ? q->wizard()->button(QWizard::NextButton) : nullptr;
    m_progressBar->show();
    m_installCompressedButton->hide();
    if (next)
        next->setEnabled(false);
    // Must come before the fetch, which is meant to find these repositories in the settings.
    m_core->settings().addTemporaryRepositories(repositories, false);
    if (m_core->fetchCompressedPackagesTree()) {
        updateTreeView();
        setMessage(compressedHint());
    } else {
        setMessage(m_core->error());
    }
    m_progressBar->hide();
    m_installCompressedButton->show();
    // Next follows the selection: nothing checked, no Next.
    q->setComplete(q->isComplete());
}

// Uses the bar unchecked, because allowCompressedRepositoryInstall() creates it in the same call
// that connects this slot.
void ComponentSelectionPage::Private::onProgressChanged(int progress)
{
    m_progressBar->setValue(progress);
}

// The core's messages can also arrive while another page is shown; they are dropped then, and also
// while the label does not exist.
void ComponentSelectionPage::Private::setMessage(const QString &msg)
{
    QWizard *wizard = q->wizard();
    QWizardPage *current = wizard ? wizard->currentPage() : nullptr;
    if (current && current->objectName() == QLatin1String("ComponentSelectionPage") && m_compressedButtonLabel)
        m_compressedButtonLabel->setText(msg);
}

// Receives the state as flags. A selection that is neither full, empty nor the default has none of
// them set, so all three buttons are enabled.
void ComponentSelectionPage::Private::onModelStateChanged(ComponentModel::ModelState state)
{
    q->setModified(!state.testFlag(ComponentModel::DefaultChecked));

    // Only forced components left checked: there is nothing to deselect.
    if (!PackageManagerCore::noForceInstallation() && m_currentModel->checked() == m_currentModel->uncheckable())
        state |= ComponentModel::AllUnchecked;

    m_checkAll->setEnabled(!state.testFlag(ComponentModel::AllChecked));
    m_uncheckAll->setEnabled(!state.testFlag(ComponentModel::AllUnchecked));
    m_checkDefault->setEnabled(!state.testFlag(ComponentModel::DefaultChecked));

    // The size text depends on whether the current component is selected, so it is refreshed even
    // though the current row has not changed.
    if (QItemSelectionModel *selection = m_treeView->selectionModel())
        currentSelectedChanged(selection->currentIndex());
}

ComponentSelectionPage::ComponentSelectionPage(PackageManagerCore *core)
    : PackageManagerPage(core)
    , d(new Private(this, core))
{
    // An empty pixmap for this page overrides a watermark set on the wizard.
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    // setMessage() compares the current page's name with this text, so the two must change
    // together.
    setObjectName(QStringLiteral("ComponentSelectionPage"));
    setColoredTitle(tr("Select Components"));
}

ComponentSelectionPage::~ComponentSelectionPage() = default;

void ComponentSelectionPage::entering()
{
    PackageManagerCore *core = packageManagerCore();
    QString subTitle;
    if (core->isPackageManager()) {
        subTitle = tr("Select the components to install. Deselect installed components to uninstall them. Any "
                      "components already installed will not be updated.");
    } else if (core->isUninstaller()) {
        subTitle = tr("Please select the components you want to uninstall.");
    } else if (core->isInstaller()) {
        subTitle = tr("Please select the components you want to install.");
    } else {
        subTitle = tr("Please select the components you want to update.");
    }
    setColoredSubTitle(subTitle);
    // Has to precede setComplete(), because isComplete() reads the model that this call selects.
    d->updateTreeView();
    setComplete(isComplete());
}

void ComponentSelectionPage::showEvent(QShowEvent *event)
{
    // Spontaneous events come from the window system, for example when a minimized window is
    // restored. Restoring the check state then would interfere with what the user is selecting.
    if (!event->spontaneous())
        packageManagerCore()->restoreCheckState();
    PackageManagerPage::showEvent(event);
}

// Installer and updater need at least one checked component. The other modes need a change from
// the default state: with A installed and checked there is nothing to do, and unchecking A makes
// the page complete.
bool ComponentSelectionPage::isComplete() const
{
    PackageManagerCore *core = packageManagerCore();
    if (core->isInstaller() || core->isUpdater())
        return !d->m_currentModel->checked().isEmpty();
    return !d->m_currentModel->checkedState().testFlag(ComponentModel::DefaultChecked);
}

void ComponentSelectionPage::selectAll()
{
    d->selectAll();
}

void ComponentSelectionPage::deselectAll()
{
    d->deselectAll();
}

// Does nothing outside the installer. The Reset button of the other modes is not affected, as it
// calls the private method directly.
void ComponentSelectionPage::selectDefault()
{
    if (packageManagerCore()->isInstaller())
        d->selectDefault();
}

// Looks only in the model now shown. An unknown name gives an invalid index and is ignored without
// an error.
void ComponentSelectionPage::selectComponent(const QString &id)
{
    const QModelIndex index = d->m_currentModel->indexFromComponentName(id);
    if (index.isValid())
        d->m_currentModel->setData(index, Qt::Checked, Qt::CheckStateRole);
}

void ComponentSelectionPage::deselectComponent(const QString &id)
{
    const QModelIndex index = d->m_currentModel->indexFromComponentName(id);
    if (index.isValid())
        d->m_currentModel->setData(index, Qt::Unchecked, Qt::CheckStateRole);
}

void ComponentSelectionPage::allowCompressedRepositoryInstall()
{
    d->allowCompressedRepositoryInstall();
}

// Passes the flag on to setComplete(); onModelStateChanged() calls it with true when the selection
// differs from the default.
void ComponentSelectionPage::setModified(bool modified)
{
    setComplete(modified);
}

} // namespace Ovrin
