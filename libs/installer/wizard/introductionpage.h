// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_INTRODUCTIONPAGE_H
#define OVRIN_INTRODUCTIONPAGE_H

#include "packagemanagerpage.h"

QT_BEGIN_NAMESPACE
class QLabel;
class QLineEdit;
class QProgressBar;
class QRadioButton;
class QSpacerItem;
class QWidget;
QT_END_NAMESPACE

namespace Ovrin {

// The first page of both wizards. It welcomes the user and, in the maintenance tool, offers
// the run modes (add or remove, update, remove all). Next fetches what the chosen mode needs
// from the repositories before the wizard moves on; progress and messages of the fetch stand
// on the page meanwhile. A control script can add an installation-path row (showTargetPath())
// whose folder gets the existing-folder questions of the installation folder page.
class IntroductionPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(IntroductionPage)

public:
    explicit IntroductionPage(PackageManagerCore *core);

    void setText(const QString &text);

    // Uninstaller: the ready page; package manager and updater: the component page; else the
    // base rule.
    int nextId() const override;
    // The fetch; false keeps the page current with the reason shown, and Next stays enabled
    // so that the user can try again.
    Q_INVOKABLE bool validatePage() override;

    // Whether the chosen mode has a repository to fetch from (or needs none).
    bool validRepositoriesAvailable() const;

public Q_SLOTS:
    // Both fetched flags are cleared: the next Next fetches again.
    void onCoreNetworkSettingsChanged();
    void setMessage(const QString &msg);
    void onProgressChanged(int progress);
    void setTotalProgress(int totalProgress);
    // In red while the engine's status is Failure; may carry rich text.
    void setErrorMessage(const QString &error);

    // The installation-path row: built at the first call, shown again at later ones.
    void showTargetPath();
    // A folder picked with the chooser keeps the product's folder name at its end.
    void dirRequested();
    QString targetDir() const;
    // Without the row, true; else the existing-folder questions for its folder.
    bool validatePath();
    // The content at the top (true) or pushed to the bottom of the page.
    void setTopDisplay(bool bTop);
    bool askQuestion(const QString &identifier, const QString &message);
    bool failWithError(const QString &identifier, const QString &message);

Q_SIGNALS:
    void packageManagerCoreTypeChanged();

protected:
    void entering() override;
    void leaving() override;

private Q_SLOTS:
    void setUpdater(bool value);
    void setUninstaller(bool value);
    void setPackageManager(bool value);

private:
    void switchMode(void (PackageManagerCore::*setMode)(), bool showSettings);
    void showAll();
    void hideAll();
    void showWidgets(bool show);
    void showMetaInfoUpdate();
    void showMaintenanceTools();
    void setMaintenanceToolsEnabled(bool enable);
    void setSettingsButtonEnabled(bool enable);

    bool m_updateListFetched = false;
    bool m_packageTreeFetched = false;

    QLabel *m_informationLabel;
    QLabel *m_welcomeLabel;
    QLabel *m_errorLabel;
    QProgressBar *m_progressBar;
    QRadioButton *m_packageManager;
    QRadioButton *m_updateComponents;
    QRadioButton *m_removeAllComponents;
    QWidget *m_maintenanceWidget;
    QWidget *m_updaterParentWidget;
    QWidget *m_targetPathWidget = nullptr;
    QLineEdit *m_targetPathLineEdit = nullptr;
    QSpacerItem *m_positionSpacer;
};

} // namespace Ovrin

#endif // OVRIN_INTRODUCTIONPAGE_H
