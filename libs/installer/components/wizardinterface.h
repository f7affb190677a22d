// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_WIZARDINTERFACE_H
#define OVRIN_WIZARDINTERFACE_H

#include <QObject>
#include <QString>
#include <QStringList>

QT_BEGIN_NAMESPACE
class QAbstractButton;
class QWidget;
QT_END_NAMESPACE

namespace Ovrin {

// What the scripts' "gui" object asks of the installer wizard. The wizard implements it and
// registers itself as the engine's GUI object; the engine never needs the wizard's own class.
// Its signals interrupted(), languageChanged(), finishButtonClicked(), gotRestarted() and
// settingsButtonClicked() are connected by signature.
class WizardInterface
{
public:
    virtual ~WizardInterface() = default;

    // The page with that identifier, null when there is none.
    virtual QWidget *pageById(int id) const = 0;
    virtual QWidget *currentPageWidget() const = 0;
    // The first page in identifier order that is a wizard page of that object name.
    virtual QWidget *pageByObjectName(const QString &name) const = 0;
    // The form a custom page shows, else the page itself.
    virtual QWidget *pageWidgetByObjectName(const QString &name) const = 0;

    // The standard or custom button (a QWizard::WizardButton value), null for any other value.
    virtual QAbstractButton *wizardButton(int wizardButton) const = 0;
    virtual QString defaultButtonText(int wizardButton) const = 0;
    virtual void clickButton(int wizardButton, int delayInMs = 0) = 0;
    virtual bool isButtonEnabled(int wizardButton) = 0;
    virtual void setButtonText2(int wizardButton, const QString &name) = 0;

    virtual void useSettingsButton(bool use) = 0;
    virtual void showSettingsButton(bool show) = 0;
    virtual void setSettingsButtonEnabled(bool enable) = 0;

    virtual void setSilent(bool silent) = 0;
    virtual void setModified(bool value) = 0;
    virtual void setTextItems(QObject *object, const QStringList &items) = 0;

    virtual void showHeadTitle(bool show, const QString &titleName = QString()) = 0;
    virtual void setDragHeight(int height) = 0;
    virtual QWidget *showProtocol(const QString &text, int x, int y, int width, int height) = 0;
    virtual QWidget *showTipLabel(const QString &text, int x, int y, int width, int height) = 0;

    virtual void cancelButtonClicked() = 0;
    virtual void reject() = 0;
    virtual void rejectWithoutPrompt() = 0;
    virtual void showFinishedPage() = 0;
};

} // namespace Ovrin

Q_DECLARE_INTERFACE(Ovrin::WizardInterface, "org.ovrin.WizardInterface/1.0")

#endif // OVRIN_WIZARDINTERFACE_H
