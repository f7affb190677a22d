// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef SETTINGSDIALOG_H
#define SETTINGSDIALOG_H

#include "repository.h"
#include "settings.h"

#include <QDialog>
#include <QList>
#include <QSet>

#include <memory>

QT_BEGIN_NAMESPACE
class QLineEdit;
class QNetworkProxy;
class QSpinBox;
class QTreeWidgetItem;
QT_END_NAMESPACE

class Ui_SettingsDialog;

namespace Ovrin {
class PackageManagerCore;
} // namespace Ovrin

// The modal dialog behind the wizard's Settings button: the engine's proxies and repositories
// on two tabs. OK builds a fresh settings object from what the dialog shows and reports it
// only when it differs from the engine's; the dialog itself never changes the engine.
class SettingsDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(SettingsDialog)

public:
    explicit SettingsDialog(Ovrin::PackageManagerCore *core, QWidget *parent = nullptr);
    ~SettingsDialog() override;

Q_SIGNALS:
    // At most once per OK, before the dialog closes. The settings hold the default, temporary
    // and user repositories, the replace-all flag, the proxy type and both proxies.
    void networkSettingsChanged(const Ovrin::Settings &settings);

public Q_SLOTS:
    void accept() override;

private Q_SLOTS:
    void addRepository();
    void testRepository();
    void removeRepository();
    void useTmpRepositoriesOnly(bool use);
    void currentRepositoryChanged(QTreeWidgetItem *current, QTreeWidgetItem *previous);

private:
    enum Group { DefaultGroup = 0, TemporaryGroup = 1, UserGroup = 2 };

    void setupRepositoriesTreeWidget();
    void insertRepositories(const QSet<Ovrin::Repository> &repositories, QTreeWidgetItem *groupRow);
    QSet<Ovrin::Repository> repositories(Group group) const;
    // The default and user-defined groups, which temporary repositories can replace.
    void setReplaceableGroupsEnabled(bool enabled);
    QNetworkProxy proxyFromFields(const QLineEdit *host, const QSpinBox *port,
                                  const QNetworkProxy &stored) const;

    const std::unique_ptr<Ui_SettingsDialog> m_ui;
    Ovrin::PackageManagerCore *const m_core;
    QList<QTreeWidgetItem *> m_rootItems;
};

#endif // SETTINGSDIALOG_H
