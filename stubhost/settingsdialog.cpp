// SPDX-License-Identifier: LGPL-2.1-or-later
#include "settingsdialog.h"
#include "ui_settingsdialog.h"

#include "packagemanagercore.h"
#include "passworddelegate.h"
#include "repositoryitem.h"
#include "testrepository.h"

#include <QHeaderView>
#include <QMessageBox>
#include <QNetworkProxy>

#include <algorithm>

using Ovrin::Repository;
using Ovrin::Settings;

// Loads the engine's settings into the widgets; from then on the dialog works on its own copies.
// The tree rows hold the repositories, the other widgets the proxy choice. accept() gathers both
// into a new Settings object and emits it if something differs, so cancelling needs no undo. The
// rows are created before the signals are connected, and the current row is chosen afterwards, so
// that currentRepositoryChanged() sets the initial state of the buttons.
SettingsDialog::SettingsDialog(Ovrin::PackageManagerCore *core, QWidget *parent)
    : QDialog(parent), m_ui(new Ui_SettingsDialog), m_core(core)
{
    // Queued connections can carry networkSettingsChanged() only if its argument type is
    // registered.
    qRegisterMetaType<Settings>("Ovrin::Settings");
    m_ui->setupUi(this);
    setupRepositoriesTreeWidget();

    const Settings &settings = m_core->settings();
    switch (settings.proxyType()) {
    case Settings::ProxySystem:
        m_ui->m_systemProxySettings->setChecked(true);
        break;
    case Settings::ProxyUser:
        m_ui->m_manualProxySettings->setChecked(true);
        break;
    default:
        m_ui->m_noProxySettings->setChecked(true);
        break;
    }

    const QNetworkProxy ftpProxy = settings.ftpProxy();
    m_ui->m_ftpProxy->setText(ftpProxy.hostName());
    m_ui->m_ftpProxyPort->setValue(ftpProxy.port());
    const QNetworkProxy httpProxy = settings.httpProxy();
    m_ui->m_httpProxy->setText(httpProxy.hostName());
    m_ui->m_httpProxyPort->setValue(httpProxy.port());

    connect(m_ui->m_addRepository, &QPushButton::clicked, this, &SettingsDialog::addRepository);
    connect(m_ui->m_removeRepository, &QPushButton::clicked, this, &SettingsDialog::removeRepository);
    // Only the user's clicks: checking the box from code changes nothing else.
    connect(m_ui->m_useTmpRepositories, &QCheckBox::clicked, this, &SettingsDialog::useTmpRepositoriesOnly);
    connect(m_ui->m_repositoriesView, &QTreeWidget::currentItemChanged, this,
            &SettingsDialog::currentRepositoryChanged);
    connect(m_ui->m_testRepository, &QPushButton::clicked, this, &SettingsDialog::testRepository);

    const bool replace = settings.hasReplacementRepos();
    // When temporary repositories replace the others, the default and user groups start greyed out
    // and the temporary group is the current one.
    setReplaceableGroupsEnabled(!replace);
    m_ui->m_useTmpRepositories->setChecked(replace);
    m_ui->m_useTmpRepositories->setEnabled(replace);
    // Must follow the connections above: this change of the current row is what first enables or
    // disables the Add, Remove and Test buttons.
    m_ui->m_repositoriesView->setCurrentItem(m_rootItems.at(replace ? TemporaryGroup : DefaultGroup));

    if (!settings.repositorySettingsPageVisible()) {
        // Out of the tab widget: only the Network tab remains.
        m_ui->m_repositories->setParent(this);
        // The tree still exists while hidden, so accept() reads the repositories from its rows as
        // usual.
        m_ui->m_repositories->hide();
    }
}

SettingsDialog::~SettingsDialog() = default;

// Builds the result from scratch instead of modifying the engine's settings, which serve only for
// comparison. Whoever receives the signal gets an object in which just the values set here come
// from the dialog.
void SettingsDialog::accept()
{
    const Settings &current = m_core->settings();
    Settings copy;

    copy.setDefaultRepositories(repositories(DefaultGroup));
    copy.setTemporaryRepositories(repositories(TemporaryGroup), m_ui->m_useTmpRepositories->isChecked());
    copy.setUserRepositories(repositories(UserGroup));

    Settings::ProxyType type = Settings::ProxyNone;
    if (m_ui->m_systemProxySettings->isChecked())
        type = Settings::ProxySystem;
    else if (m_ui->m_manualProxySettings->isChecked())
        type = Settings::ProxyUser;
    copy.setProxyType(type);

    bool changed = copy.defaultRepositories() != current.defaultRepositories()
        || copy.temporaryRepositories() != current.temporaryRepositories()
        || copy.hasReplacementRepos() != current.hasReplacementRepos()
        || copy.userRepositories() != current.userRepositories() || copy.proxyType() != current.proxyType();

    // The proxy fields count only in manual mode. With another choice their text is neither copied
    // nor compared, so editing a host and then selecting no proxy reports just the change of type.
    if (type == Settings::ProxyUser) {
        copy.setFtpProxy(proxyFromFields(m_ui->m_ftpProxy, m_ui->m_ftpProxyPort, current.ftpProxy()));
        changed = changed || copy.ftpProxy() != current.ftpProxy();
        copy.setHttpProxy(proxyFromFields(m_ui->m_httpProxy, m_ui->m_httpProxyPort, current.httpProxy()));
        changed = changed || copy.httpProxy() != current.httpProxy();
    }

    if (changed)
        Q_EMIT networkSettingsChanged(copy);
    QDialog::accept();
}

// Used for the FTP and the HTTP fields alike; both give a proxy of type HttpProxy. If the stored
// proxy is host "a" with port 8080, changing only the port to 3128 already drops its user and
// password.
QNetworkProxy SettingsDialog::proxyFromFields(const QLineEdit *host, const QSpinBox *port,
                                              const QNetworkProxy &stored) const
{
    QNetworkProxy proxy(QNetworkProxy::HttpProxy, host->text(), quint16(port->value()));
    // The dialog has no fields for proxy credentials: those stored for this very proxy stay,
    // and go to no other host.
    if (proxy.hostName() == stored.hostName() && proxy.port() == stored.port()) {
        proxy.setUser(stored.user());
        proxy.setPassword(stored.password());
    }
    return proxy;
}

void SettingsDialog::setupRepositoriesTreeWidget()
{
    QTreeWidget *view = m_ui->m_repositoriesView;
    view->header()->setVisible(true);
    view->setHeaderLabels({QString(), tr("Use"), tr("Username"), tr("Password"), tr("Repository")});

    // Group values index m_rootItems throughout the dialog, so the order of these three calls must
    // match the enumeration.
    m_rootItems.append(new RepositoryItem(tr("Default repositories")));
    m_rootItems.append(new RepositoryItem(tr("Temporary repositories")));
    m_rootItems.append(new RepositoryItem(tr("User defined repositories")));
    // The view owns the rows from here on. This has to precede insertRepositories(), because
    // spanning the first column works only for a row that is in a view.
    view->addTopLevelItems(m_rootItems);

    const Settings &settings = m_core->settings();
    insertRepositories(settings.userRepositories(), m_rootItems.at(UserGroup));
    insertRepositories(settings.defaultRepositories(), m_rootItems.at(DefaultGroup));
    insertRepositories(settings.temporaryRepositories(), m_rootItems.at(TemporaryGroup));

    // Expanded first, since the rows of a collapsed group would not count towards the column
    // widths.
    view->expandAll();
    for (int column = 0; column < view->columnCount(); ++column)
        view->resizeColumnToContents(column);
    // Fixed after the columns were fitted, so these two keep that width and the user cannot drag
    // them.
    view->header()->setSectionResizeMode(RepositoryItem::TitleColumn, QHeaderView::Fixed);
    view->header()->setSectionResizeMode(RepositoryItem::UseColumn, QHeaderView::Fixed);
    view->header()->setMinimumSectionSize(view->columnWidth(RepositoryItem::UseColumn));

    // The title and Use columns never open an editor; the Password column edits masked.
    view->setItemDelegateForColumn(RepositoryItem::TitleColumn, new PasswordDelegate(view));
    // A new PasswordDelegate shows plain text and opens no editor, which is just what this column
    // needs.
    view->setItemDelegateForColumn(RepositoryItem::UseColumn, new PasswordDelegate(view));
    auto *passwords = new PasswordDelegate(view);
    // RepositoryItem already returns the password masked for display. Masking it again gives the
    // same number of circles, while this flag also sets the echo mode of the editor.
    passwords->showPasswords(false);
    passwords->disableEditing(false);
    view->setItemDelegateForColumn(RepositoryItem::PasswordColumn, passwords);
}

void SettingsDialog::insertRepositories(const QSet<Repository> &repositories, QTreeWidgetItem *groupRow)
{
    groupRow->setFirstColumnSpanned(true);
    // A set has no order of its own; by name, the list reads the same every time.
    QList<Repository> sorted = repositories.values();
    std::sort(sorted.begin(), sorted.end(), [](const Repository &left, const Repository &right) {
        // Names that differ only in case compare equal, so "Tools" and "tools" are ordered by
        // their URLs.
        const int byName = left.displayname().compare(right.displayname(), Qt::CaseInsensitive);
        if (byName != 0)
            return byName < 0;
        return left.url().toString() < right.url().toString();
    });
    for (const Repository &repository : qAsConst(sorted))
        groupRow->addChild(new RepositoryItem(repository));
}

QSet<Repository> SettingsDialog::repositories(Group group) const
{
    // The cast holds because setupRepositoriesTreeWidget() puts only RepositoryItem objects into
    // the list.
    return static_cast<const RepositoryItem *>(m_rootItems.at(group))->repositories();
}

// Qt passes the enabled state of a row on to its children, so changing the group row covers the
// repositories below it. The temporary group is left alone.
void SettingsDialog::setReplaceableGroupsEnabled(bool enabled)
{
    for (const Group group : {DefaultGroup, UserGroup}) {
        QTreeWidgetItem *item = m_rootItems.at(group);
        item->setFlags(enabled ? item->flags() | Qt::ItemIsEnabled : item->flags() & ~Qt::ItemIsEnabled);
    }
}

// Derives the three buttons from the current row. The default group and its repositories switch
// Add off. On the user group row only Add is on, as a group can be neither tested nor removed. On
// a user repository all three are on. Without a current row the buttons stay as they were.
void SettingsDialog::currentRepositoryChanged(QTreeWidgetItem *current, QTreeWidgetItem *previous)
{
    Q_UNUSED(previous)
    if (!current)
        return;
    QTreeWidgetItem *defaultGroup = m_rootItems.at(DefaultGroup);
    m_ui->m_testRepository->setEnabled(!m_rootItems.contains(current));
    m_ui->m_removeRepository->setEnabled(!current->data(RepositoryItem::TitleColumn, Qt::UserRole).toBool());
    m_ui->m_addRepository->setEnabled(current != defaultGroup && current->parent() != defaultGroup);
}

void SettingsDialog::addRepository()
{
    QTreeWidget *view = m_ui->m_repositoriesView;
    QTreeWidgetItem *current = view->currentItem();
    if (!current)
        return;
    QTreeWidgetItem *group = current;
    // With a group row selected, the new row becomes its first child. With a repository selected
    // it takes that row's place: at index 2, the old row moves to 3.
    int position = 0;
    if (!m_rootItems.contains(current)) {
        group = current->parent();
        if (!group)
            return;
        position = group->indexOfChild(current);
    }

    // Not a default repository, so the row is editable and can be removed again.
    auto *item = new RepositoryItem(Repository(QUrl(), false));
    group->insertChild(position, item);
    view->editItem(item, RepositoryItem::UrlColumn);
    view->scrollToItem(item);
    view->setCurrentItem(item);

    // The group now has a row, so using temporary repositories only becomes a possible choice. The
    // box is enabled, not checked.
    if (group == m_rootItems.at(TemporaryGroup))
        m_ui->m_useTmpRepositories->setEnabled(true);
}

void SettingsDialog::removeRepository()
{
    QTreeWidgetItem *current = m_ui->m_repositoriesView->currentItem();
    // Group rows and default repositories stay.
    if (!current || current->data(RepositoryItem::TitleColumn, Qt::UserRole).toBool())
        return;
    QTreeWidgetItem *group = current->parent();
    if (!group)
        return;
    // takeChild() releases the row from the tree and leaves its ownership to the caller, hence the
    // delete.
    delete group->takeChild(group->indexOfChild(current));

    // With the last temporary repository gone, a box left checked would make accept() request
    // replacement by an empty set.
    if (group == m_rootItems.at(TemporaryGroup) && group->childCount() == 0) {
        // Unchecking the box from code emits no clicked() signal, so useTmpRepositoriesOnly() does
        // not run and the groups have to be enabled here.
        setReplaceableGroupsEnabled(true);
        m_ui->m_useTmpRepositories->setChecked(false);
        m_ui->m_useTmpRepositories->setEnabled(false);
    }
}

void SettingsDialog::useTmpRepositoriesOnly(bool use)
{
    setReplaceableGroupsEnabled(!use);
}

// Tests the current row's repository, takes over what the test made of it, and offers to switch
// the repository on or off to suit the result. The tabs and buttons stay disabled until the answer
// has been applied.
void SettingsDialog::testRepository()
{
    QTreeWidgetItem *current = m_ui->m_repositoriesView->currentItem();
    if (!current || current->type() != RepositoryItem::Type || m_rootItems.contains(current))
        return;
    // Stays valid through the test and the message box, because the Remove button lies inside the
    // disabled tabs.
    auto *item = static_cast<RepositoryItem *>(current);

    // Nothing can close or edit the dialog while the test runs in its own event loop.
    m_ui->tabWidget->setEnabled(false);
    m_ui->buttonBox->setEnabled(false);

    Ovrin::TestRepository test(m_core);
    // The test gets the row's working copy, including edits that have not been accepted yet.
    test.setRepository(item->repository());
    test.start();
    test.waitForFinished();
    // Credentials entered while the test asked for them belong to the row now.
    item->setRepository(test.repository());

    QMessageBox box(this);
    box.setIcon(QMessageBox::Question);
    box.setWindowModality(Qt::WindowModal);
    box.setDetailedText(test.errorString());
    const bool failed = test.error() > Job::ErrorNone;
    // The check state converts to true for any value other than Qt::Unchecked.
    const bool enabled = item->data(RepositoryItem::UseColumn, Qt::CheckStateRole).toBool();
    box.setText(failed ? tr("An error occurred while testing this repository.")
                       : tr("The repository was tested successfully."));
    // A repository that failed can be switched off, one that works on.
    if (enabled == failed) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        box.setInformativeText(enabled ? tr("Do you want to disable the repository?")
                                       : tr("Do you want to enable the repository?"));
    } else {
        box.setStandardButtons(QMessageBox::Close);
        box.setDefaultButton(QMessageBox::Close);
    }
    // Goes through setData(), so the repository and its check box change together. With only a
    // Close button the result is never Yes and the row stays as it is.
    if (box.exec() == QMessageBox::Yes)
        item->setData(RepositoryItem::UseColumn, Qt::CheckStateRole, enabled ? Qt::Unchecked : Qt::Checked);

    m_ui->tabWidget->setEnabled(true);
    m_ui->buttonBox->setEnabled(true);
}
