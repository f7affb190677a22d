// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_PACKAGEMANAGERGUI_H
#define OVRIN_PACKAGEMANAGERGUI_H

#include "packagemanagercore.h"
#include "wizardinterface.h"

#include <QString>
#include <QStringList>
#include <QWizard>

#include <memory>

namespace Ovrin {

class Component;

// The wizard window of the installer and of the maintenance tool; the two wizards derive from
// it and add the standard pages. While it lives it is the engine's GUI object: the scripts'
// "gui" reaches it, the engine's page and widget requests become custom pages, extra widgets
// and hidden standard pages. On every page change it runs leaving() and left() on the old
// page, entering() and entered() on the new one, then the control script's function for the
// new page, before the engine's currentPageChanged() reaches anybody else.
class PackageManagerGui : public QWizard, public WizardInterface
{
    Q_OBJECT
    Q_INTERFACES(Ovrin::WizardInterface)
    Q_DISABLE_COPY(PackageManagerGui)

public:
    PackageManagerGui(PackageManagerCore *core, QWidget *parent = nullptr);
    ~PackageManagerGui() override = 0;

    PackageManagerCore *packageManagerCore() const { return m_core; }

    // "Classic", "Modern", "Mac", "Aero" and "N" (the value after the named styles), compared
    // exactly; anything else is the modern style.
    static WizardStyle getStyle(const QString &name);

    bool isSilent() const;
    void setSilent(bool silent) override;
    bool isModified() const;

    void useSettingsButton(bool use) override;
    void showSettingsButton(bool show) override;
    void setSettingsButtonEnabled(bool enable) override;
    bool isSettingsButtonShown() const;
    bool automatedPageSwitchEnabled() const;

    // Help, custom button 1 and a stretch, custom buttons 2 and 3, Cancel on the left when
    // asked, Back, Next, Commit, Finish, Cancel, Help on the right when asked.
    void updateButtonLayout();

    // The control script: an object built by the constructor "Controller" of the file
    // (throws Ovrin::Error when it cannot be loaded), whose function "<page object
    // name>Callback" runs whenever that page becomes current.
    void loadControlScript(const QString &path);
    // A script error is logged with the script's file and line; it never stops the wizard.
    void callControlScriptMethod(const QString &methodName);
    void executeControlScript(int pageId);

    QWidget *pageById(int id) const override;
    // The first PackageManagerPage in identifier order with that object name.
    QWidget *pageByObjectName(const QString &name) const override;
    QWidget *currentPageWidget() const override;
    // As pageByObjectName, but the form of a custom page.
    QWidget *pageWidgetByObjectName(const QString &name) const override;

    QAbstractButton *wizardButton(int wizardButton) const override;
    QString defaultButtonText(int wizardButton) const override;
    // Clicks from the event loop after the delay. On the finished page Finish means Cancel in
    // the maintenance tool (package manager and updater).
    void clickButton(int wizardButton, int delayInMs = 0) override;
    bool isButtonEnabled(int wizardButton) override;
    // Stores the text as the button's default text and shows its translation.
    void setButtonText2(int wizardButton, const QString &text) override;
    // A combo box or an item view gets a new string-list model of the items.
    void setTextItems(QObject *object, const QStringList &items) override;

    // The frameless title bar "TitleHeadWidget", created on the first request to show it.
    void showHeadTitle(bool show, const QString &title = QString()) override;
    QWidget *headTitle() const;
    // The height of the title bar's drag band; kept for a bar that does not exist yet.
    void setDragHeight(int height) override;
    int dragHeight() const;
    // A check box with a label ("ProtocolWidget") and a label ("TipLabel") on the window, at
    // the given place, not shown by themselves.
    QWidget *showProtocol(const QString &text, int x, int y, int width, int height) override;
    QWidget *showTipLabel(const QString &text, int x, int y, int width, int height) override;

Q_SIGNALS:
    void interrupted();
    void languageChanged();
    void finishButtonClicked();
    void gotRestarted();
    void settingsButtonClicked();

public Q_SLOTS:
    // Closes without asking on the introduction and the finished page; elsewhere asks
    // "cancelInstallation" whether to quit or, while a run can be interrupted, to interrupt it.
    void cancelButtonClicked() override;
    void reject() override;
    void rejectWithoutPrompt() override;
    // After a run: the next page, or, without automatic page switching, no Cancel button.
    void showFinishedPage() override;
    void setModified(bool value) override;

protected Q_SLOTS:
    void wizardPageInsertionRequested(QWidget *widget, Ovrin::PackageManagerCore::WizardPage page);
    void wizardPageRemovalRequested(QWidget *widget);
    void wizardWidgetInsertionRequested(QWidget *widget, Ovrin::PackageManagerCore::WizardPage page);
    void wizardWidgetRemovalRequested(QWidget *widget);
    void wizardPageVisibilityChangeRequested(bool visible, int page);
    void setValidatorForCustomPageRequested(Ovrin::Component *component, const QString &name,
                                            const QString &callbackName);
    void setAutomatedPageSwitchEnabled(bool request);

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private Q_SLOTS:
    void onLanguageChanged();
    void customButtonClicked(int which);
    void dependsOnLocalInstallerBinary();
    void currentPageChanged(int newId);

private:
    class Private;
    QAbstractButton *mappedButton(int wizardButton) const;
    void warnMissingButton(int wizardButton) const;

    std::unique_ptr<Private> d;
    PackageManagerCore *const m_core;
};

} // namespace Ovrin

#endif // OVRIN_PACKAGEMANAGERGUI_H
