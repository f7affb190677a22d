// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_PACKAGEMANAGERPAGE_H
#define OVRIN_PACKAGEMANAGERPAGE_H

#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWizardPage>

namespace Ovrin {

class Component;
class PackageManagerCore;
class PackageManagerGui;

// Base of every wizard page. Its object name is its name for scripts: the page is a global
// object of that name, its named child widgets are properties of it, and the control script's
// function for it is the object name followed by "Callback".
class PackageManagerPage : public QWizardPage
{
    Q_OBJECT
    Q_DISABLE_COPY(PackageManagerPage)

public:
    explicit PackageManagerPage(PackageManagerCore *core);

    PackageManagerCore *packageManagerCore() const { return m_core; }

    // From the files named by the engine values "LogoPixmap", "WatermarkPixmap" and
    // "BannerPixmap"; the banner scaled to "WizardDefaultWidth" when configured, else to the
    // page's width. A missing file gives a null pixmap.
    virtual QPixmap logoPixmap() const;
    virtual QString productName() const;
    virtual QPixmap watermarkPixmap() const;
    virtual QPixmap bannerPixmap() const;

    // Title and subtitle in the configured title colour (else the style's text colour).
    void setColoredTitle(const QString &title);
    void setColoredSubTitle(const QString &subTitle);
    QString titleColor() const { return m_titleColor; }

    bool isComplete() const override;
    // Moves the focus from Cancel to Next, then always emits completeChanged().
    void setComplete(bool complete);

    // The validator component's answer; true without one. A validator that fails keeps the
    // page current.
    bool validatePage() override;
    // Skips the licence page when no component to install carries a licence (always for the
    // uninstaller).
    int nextId() const override;

    // Whether Cancel on this page interrupts a running run.
    virtual bool isInterruptible() const;
    // Inserts the widget into the box layout of the named descendant, at its index plus offset.
    virtual void insertWidget(QWidget *widget, const QString &siblingName, int offset = 0);
    // The first descendant widget of that object name, or null.
    virtual QWidget *findWidget(const QString &objectName) const;

    // Whether the wizard shows its Settings button while this page is current.
    bool needsSettingsButton() const { return m_needsSettingsButton; }
    void setNeedsSettingsButton(bool request) { m_needsSettingsButton = request; }

    // The component whose script validates this (custom) page; not owned.
    void setValidatePageComponent(Component *component);
    Component *validatePageComponent() const;

    // Spacing and margins of the page's top-level layout (not of the page); nothing without one.
    Q_INVOKABLE void setSpacing(int spacing);
    using QWizardPage::setContentsMargins;
    Q_INVOKABLE void setContentsMargins(int left, int top, int right, int bottom);

Q_SIGNALS:
    void entered();
    void left();

protected:
    // The wizard calls leaving() on the page that stops being current, then entering() on the
    // page that becomes current.
    virtual void entering();
    virtual void leaving();

private:
    friend class PackageManagerGui;

    bool m_complete = true;
    QString m_titleColor;
    bool m_needsSettingsButton = false;
    PackageManagerCore *const m_core;
    QPointer<Component> m_validatePageComponent;
};

} // namespace Ovrin

#endif // OVRIN_PACKAGEMANAGERPAGE_H
