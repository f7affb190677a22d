// SPDX-License-Identifier: LGPL-2.1-or-later
#include "packagemanagerpage.h"

#include "component.h"
#include "errors.h"
#include "packagemanagercore.h"
#include "settings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QDebug>
#include <QLayout>
#include <QPalette>
#include <QStyle>
#include <QWizard>

namespace Ovrin {

namespace {

// Depth first: a child's descendants come before the child's next sibling.
QWidget *findDescendant(const QObject *parent, const QString &objectName)
{
    const QObjectList &children = parent->children();
    for (QObject *child : children) {
        // The child itself is tested before its descendants, so the outer of two nested widgets
        // with the same name wins.
        if (child->isWidgetType() && child->objectName() == objectName)
            return static_cast<QWidget *>(child);
        // The search also goes down through children that are not widgets, though only a widget
        // can be the result.
        if (QWidget *found = findDescendant(child, objectName))
            return found;
    }
    return nullptr;
}

} // namespace

// Settles the title colour first, then fills the three wizard pixmaps from the engine's values.
// Virtual calls made in a constructor reach this class's versions, so a derived page that
// overrides a pixmap method has to set that pixmap itself.
PackageManagerPage::PackageManagerPage(PackageManagerCore *core) : m_core(core)
{
    const QString configured = core->settings().titleColor();
    m_titleColor = configured.isEmpty()
        ? style()->standardPalette().color(QPalette::Current, QPalette::Text).name()
        : configured;

    setPixmap(QWizard::WatermarkPixmap, watermarkPixmap());
    setPixmap(QWizard::BannerPixmap, bannerPixmap());
    setPixmap(QWizard::LogoPixmap, logoPixmap());
}

QPixmap PackageManagerPage::logoPixmap() const
{
    return QPixmap(m_core->value(QStringLiteral("LogoPixmap")));
}

QString PackageManagerPage::productName() const
{
    return m_core->value(QStringLiteral("ProductName"));
}

QPixmap PackageManagerPage::watermarkPixmap() const
{
    return QPixmap(m_core->value(QStringLiteral("WatermarkPixmap")));
}

QPixmap PackageManagerPage::bannerPixmap() const
{
    const QPixmap banner(m_core->value(QStringLiteral("BannerPixmap")));
    // A null pixmap cannot be scaled, so it is returned as it is.
    if (banner.isNull())
        return banner;
    const Settings &settings = m_core->settings();
    const int width = settings.containsValue(QStringLiteral("WizardDefaultWidth")) ? settings.wizardDefaultWidth()
                                                                                     : this->width();
    // The height follows in proportion: a banner of 1000 by 100 pixels at a width of 500 becomes
    // 500 by 50.
    return banner.scaledToWidth(width, Qt::SmoothTransformation);
}

void PackageManagerPage::setColoredTitle(const QString &title)
{
    // Both placeholders are filled in one call, so a title that itself contains "%1" is not
    // altered.
    setTitle(QStringLiteral("<font color=\"%1\">%2</font>").arg(m_titleColor, title));
}

void PackageManagerPage::setColoredSubTitle(const QString &subTitle)
{
    setSubTitle(QStringLiteral("<font color=\"%1\">%2</font>").arg(m_titleColor, subTitle));
}

bool PackageManagerPage::isComplete() const
{
    return m_complete;
}

void PackageManagerPage::setComplete(bool complete)
{
    // Stored before the signal goes out, because the wizard answers completeChanged() by asking
    // isComplete() again.
    m_complete = complete;
    // A page that has not been added to a wizard has no buttons to move the focus between.
    if (QWizard *owner = wizard()) {
        QAbstractButton *cancel = owner->button(QWizard::CancelButton);
        if (cancel && cancel->hasFocus()) {
            if (QAbstractButton *next = owner->button(QWizard::NextButton))
                next->setFocus(Qt::OtherFocusReason);
        }
    }
    Q_EMIT completeChanged();
}

bool PackageManagerPage::validatePage()
{
    // The guarded pointer turns null when the component is destroyed, and the page then validates
    // like one without a validator.
    if (!m_validatePageComponent)
        return true;
    // The validator is a script function; its failure must not unwind through the wizard's
    // button handling.
    try {
        return m_validatePageComponent->validatePage();
    } catch (const Error &error) {
        qCritical().noquote() << error.message();
        return false;
    }
}

// Changes the usual successor only when that is the licence page. It then returns the licence page
// if a component to install needs it, and otherwise the page behind it.
int PackageManagerPage::nextId() const
{
    const int next = QWizardPage::nextId();
    if (next != PackageManagerCore::LicenseCheck)
        return next;

    // Stays -1, the wizard's value for no next page, when the licence page is absent or last. With
    // the pages introduction, licence and ready in that order, it becomes ready.
    int afterLicense = -1;
    if (QWizard *owner = wizard()) {
        const QList<int> ids = owner->pageIds(); // ascending
        const int index = ids.indexOf(PackageManagerCore::LicenseCheck);
        if (index >= 0 && index + 1 < ids.count())
            afterLicense = ids.at(index + 1);
    }
    if (m_core->isUninstaller())
        return afterLicense;

    // The list read next depends on the current selection, so the calculation runs before it on
    // every call that gets this far.
    m_core->calculateComponentsToInstall();
    const QList<Component *> components = m_core->orderedComponentsToInstall();
    const bool maintainer = m_core->isMaintainer();
    for (const Component *component : components) {
        // In the maintenance tool, components already installed do not bring the licence page
        // back.
        if (maintainer && component->isInstalled())
            continue;
        if (!component->licenses().isEmpty())
            return PackageManagerCore::LicenseCheck;
    }
    return afterLicense;
}

bool PackageManagerPage::isInterruptible() const
{
    return false;
}

void PackageManagerPage::insertWidget(QWidget *widget, const QString &siblingName, int offset)
{
    QWidget *sibling = findWidget(siblingName);
    QWidget *parent = sibling ? sibling->parentWidget() : nullptr;
    auto *layout = parent ? qobject_cast<QBoxLayout *>(parent->layout()) : nullptr;
    // Without the sibling, or when its parent has no box layout, the widget is left untouched and
    // its ownership does not change.
    if (!layout)
        return;
    const int index = layout->indexOf(sibling) + offset;
    // With the sibling at index 2, offset 0 puts the widget before it and offset 1 right after it,
    // at index 3. A negative sum becomes -1, which the layout takes as appending at the end.
    layout->insertWidget(index < 0 ? -1 : index, widget);
}

QWidget *PackageManagerPage::findWidget(const QString &objectName) const
{
    return findDescendant(this, objectName);
}

void PackageManagerPage::setValidatePageComponent(Component *component)
{
    m_validatePageComponent = component;
}

Component *PackageManagerPage::validatePageComponent() const
{
    return m_validatePageComponent;
}

void PackageManagerPage::setSpacing(int spacing)
{
    // Values given before the page has a layout are dropped, not remembered, so the layout must be
    // set first.
    if (QLayout *pageLayout = layout())
        pageLayout->setSpacing(spacing);
}

void PackageManagerPage::setContentsMargins(int left, int top, int right, int bottom)
{
    if (QLayout *pageLayout = layout())
        pageLayout->setContentsMargins(left, top, right, bottom);
}

// Empty here and in leaving(), so a derived page overrides just the step it needs.
void PackageManagerPage::entering()
{ }

void PackageManagerPage::leaving()
{ }

} // namespace Ovrin
