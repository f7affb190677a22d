// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_PACKAGEMANAGERGUI_H
#define OVRIN_PACKAGEMANAGERGUI_H

#include "wizardinterface.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWizard>
#include <QWizardPage>

QT_BEGIN_NAMESPACE
class QLabel;
class QPushButton;
QT_END_NAMESPACE

namespace Ovrin {

class PackageManagerCore;
class TitleHeadWidget;

// Base of every wizard page; its object name is the name scripts find it by.
class PackageManagerPage : public QWizardPage
{
    Q_OBJECT
    Q_DISABLE_COPY(PackageManagerPage)

public:
    explicit PackageManagerPage(PackageManagerCore *core, QWidget *parent = nullptr);

    PackageManagerCore *packageManagerCore() const { return m_core; }
    // Whether a cancel on this page interrupts a running run; only the progress page does.
    virtual bool isInterruptible() const { return false; }

private:
    PackageManagerCore *const m_core;
};

// The installer wizard. It registers itself as the engine's GUI object for as long as it lives.
class PackageManagerGui : public QWizard, public WizardInterface
{
    Q_OBJECT
    Q_INTERFACES(Ovrin::WizardInterface)
    Q_DISABLE_COPY(PackageManagerGui)

public:
    explicit PackageManagerGui(PackageManagerCore *core, QWidget *parent = nullptr);
    ~PackageManagerGui() override;

    PackageManagerCore *packageManagerCore() const { return m_core; }

    // The page with that identifier, null when there is none.
    QWidget *pageById(int id) const override;
    QWidget *currentPageWidget() const override;
    // The first page in identifier order that is a PackageManagerPage of that object name.
    QWidget *pageByObjectName(const QString &name) const override;
    // The form a custom page shows, else the page itself.
    QWidget *pageWidgetByObjectName(const QString &name) const override;

    QAbstractButton *wizardButton(int wizardButton) const override;
    QString defaultButtonText(int wizardButton) const override;
    // Clicks the button after the delay; the Finish button of the finished page maps to Cancel
    // outside the installer and the uninstaller.
    void clickButton(int wizardButton, int delayInMs = 0) override;
    bool isButtonEnabled(int wizardButton) override;
    // New default text of the button, shown translated.
    void setButtonText2(int wizardButton, const QString &name) override;

    void useSettingsButton(bool use) override;
    void showSettingsButton(bool show) override;
    void setSettingsButtonEnabled(bool enable) override;

    bool isSilent() const { return m_silent; }
    void setSilent(bool silent) override;
    bool isModified() const { return m_modified; }
    void setModified(bool value) override;

    // A combo box or an item view gets a new string-list model with the items.
    void setTextItems(QObject *object, const QStringList &items) override;

    // The custom title bar "TitleHeadWidget", created on the first request to show it.
    void showHeadTitle(bool show, const QString &titleName = QString()) override;
    QWidget *headTitle() const;
    // Height of the strip along the top edge that drags the window; kept by the title bar.
    void setDragHeight(int height) override;
    int dragHeight() const;

    QWidget *showProtocol(const QString &text, int x, int y, int width, int height) override;
    QWidget *showTipLabel(const QString &text, int x, int y, int width, int height) override;

    bool automatedPageSwitchEnabled() const { return m_autoSwitchPage; }

Q_SIGNALS:
    void interrupted();
    void languageChanged();
    void finishButtonClicked();
    void gotRestarted();
    void settingsButtonClicked();

public Q_SLOTS:
    // Asks "cancelInstallation" before it cancels or quits.
    void cancelButtonClicked() override;
    void reject() override;
    void rejectWithoutPrompt() override;
    void showFinishedPage() override;
    void setAutomatedPageSwitchEnabled(bool request);

private:
    int mappedButton(int wizardButton) const;
    bool askToCancel();

    PackageManagerCore *const m_core;
    QHash<int, QString> m_defaultButtonText;
    QPointer<TitleHeadWidget> m_titleHead;
    bool m_useSettingsButton = false;
    bool m_silent = false;
    bool m_modified = false;
    bool m_autoSwitchPage = true;
};

} // namespace Ovrin

#endif // OVRIN_PACKAGEMANAGERGUI_H
