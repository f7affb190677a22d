// SPDX-License-Identifier: LGPL-2.1-or-later
// The control script and the operations that scripts reach through "gui".
#include "packagemanagergui.h"
#include "packagemanagergui_p.h"

#include "dynamicinstallerpage.h"
#include "errors.h"
#include "packagemanagerpage.h"
#include "scriptengine.h"
#include "titleheaderwidget.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QStringListModel>
#include <QTimer>

namespace Ovrin {

// Runs the control script's page callbacks and carries out what scripts ask of the wizard: finding
// pages, pressing buttons, filling lists and placing extra widgets on the window. The loaded
// script object sits in the private data, and callbacks are skipped until it is there. Clicking a
// button and asking whether it is enabled go through one lookup, which can swap Finish for Cancel
// and gives null for an unknown button. The title bar's drag height is also kept in the private
// data, so it can be set before the bar exists.
void PackageManagerGui::loadControlScript(const QString &path)
{
    // If loading throws, the assignment is not reached and the previous script object stays in
    // place.
    d->controlScript = m_core->controlScriptEngine()->loadInContext(QStringLiteral("Controller"), path);
    qDebug().noquote() << "Loaded control script" << path;
}

void PackageManagerGui::callControlScriptMethod(const QString &methodName)
{
    // A default-constructed QJSValue is undefined, so this is the state before a script has been
    // loaded.
    if (d->controlScript.isUndefined())
        return;
    try {
        const QJSValue result = m_core->controlScriptEngine()->callScriptMethod(d->controlScript, methodName);
        if (result.isUndefined())
            qDebug().noquote() << "Control script callback" << methodName << "does not exist.";
    } catch (const Error &error) {
        qCritical().noquote() << error.message();
    }
}

void PackageManagerGui::executeControlScript(int pageId)
{
    // An unknown identifier gives a null page, which the cast passes through, so it is ignored
    // like a page of another class. A page named "ReadyPage" leads to a call of
    // "ReadyPageCallback".
    if (const auto *target = qobject_cast<PackageManagerPage *>(page(pageId)))
        callControlScriptMethod(target->objectName() + QLatin1String("Callback"));
}

QWidget *PackageManagerGui::pageById(int id) const
{
    return page(id);
}

QWidget *PackageManagerGui::pageByObjectName(const QString &name) const
{
    const QList<int> ids = pageIds(); // ascending
    for (int id : ids) {
        auto *candidate = qobject_cast<PackageManagerPage *>(page(id));
        if (candidate && candidate->objectName() == name)
            return candidate;
    }
    qWarning() << "No page found for object name" << name;
    return nullptr;
}

QWidget *PackageManagerGui::currentPageWidget() const
{
    return currentPage();
}

QWidget *PackageManagerGui::pageWidgetByObjectName(const QString &name) const
{
    QWidget *found = pageByObjectName(name);
    // The cast of a failed lookup is null as well, so the null result falls through to the last
    // return.
    if (auto *custom = qobject_cast<DynamicInstallerPage *>(found))
        return custom->widget();
    return found;
}

// Gives null for values outside the range from Back to the third custom button, such as the
// layout's stretch entry. clickButton() and isButtonEnabled() turn that null into a warning.
QAbstractButton *PackageManagerGui::wizardButton(int wizardButton) const
{
    // The toolkit knows the standard and the three custom buttons and creates them on demand.
    if (wizardButton < QWizard::BackButton || wizardButton > QWizard::CustomButton3)
        return nullptr;
    return button(QWizard::WizardButton(wizardButton));
}

QAbstractButton *PackageManagerGui::mappedButton(int wizardButton) const
{
    // On the finished page the maintenance tool finishes with its Cancel button.
    if (wizardButton == QWizard::FinishButton && currentId() == PackageManagerCore::InstallationFinished
        && !m_core->isInstaller() && !m_core->isUninstaller()) {
        // The parameter hides the method of the same name, hence the explicit this.
        return this->wizardButton(QWizard::CancelButton);
    }
    return this->wizardButton(wizardButton);
}

void PackageManagerGui::warnMissingButton(int wizardButton) const
{
    qWarning().noquote() << "Button with type:"
                         << d->buttonNames.value(wizardButton, QStringLiteral("unknown button")) << "not found!";
}

QString PackageManagerGui::defaultButtonText(int wizardButton) const
{
    // A button without a stored text gives an empty string.
    return d->defaultButtonText.value(wizardButton);
}

void PackageManagerGui::clickButton(int wizardButton, int delayInMs)
{
    // The button is chosen now, not when the timer fires, so a page change during the delay does
    // not alter which button is clicked.
    QAbstractButton *target = mappedButton(wizardButton);
    if (!target) {
        warnMissingButton(wizardButton);
        return;
    }
    // Through the event loop also without a delay, so the calling script has returned first;
    // the timer belongs to the button, which is not clicked once it is gone.
    QTimer::singleShot(delayInMs, target, [target] { target->click(); });
}

bool PackageManagerGui::isButtonEnabled(int wizardButton)
{
    // Uses the same mapping as clickButton(), so the answer is about the button that a click would
    // reach.
    QAbstractButton *target = mappedButton(wizardButton);
    if (!target) {
        warnMissingButton(wizardButton);
        return false;
    }
    return target->isEnabled();
}

void PackageManagerGui::setButtonText2(int wizardButton, const QString &text)
{
    // The untranslated text is what defaultButtonText() returns later; only the button itself gets
    // the translation.
    d->defaultButtonText.insert(wizardButton, text);
    setButtonText(QWizard::WizardButton(wizardButton), tr(text.toLatin1().constData()));
}

void PackageManagerGui::setTextItems(QObject *object, const QStringList &items)
{
    if (auto *comboBox = qobject_cast<QComboBox *>(object)) {
        // The widget is the model's parent, so the model is freed with it at the latest.
        comboBox->setModel(new QStringListModel(items, comboBox));
        return;
    }
    if (auto *view = qobject_cast<QAbstractItemView *>(object)) {
        view->setModel(new QStringListModel(items, view));
        return;
    }
    qDebug().noquote() << "Cannot set text items on object of type"
                       << (object ? object->metaObject()->className() : "null") << ".";
}

void PackageManagerGui::showHeadTitle(bool show, const QString &title)
{
    if (!d->titleBar) {
        // Hiding a bar that was never created does nothing, and the title passed along is dropped.
        if (!show)
            return;
        d->titleBar = new TitleHeaderWidget(this);
        // Hands over the height remembered by setDragHeight() calls made before the bar existed.
        d->titleBar->setDragHeight(d->dragHeight);
    }
    d->titleBar->setVisible(show);
    // The title is replaced on every call, so showing the bar again without a title clears the old
    // one.
    d->titleBar->titleLabel()->setText(title);
}

QWidget *PackageManagerGui::headTitle() const
{
    return d->titleBar;
}

void PackageManagerGui::setDragHeight(int height)
{
    d->dragHeight = height;
    if (d->titleBar)
        d->titleBar->setDragHeight(height);
}

int PackageManagerGui::dragHeight() const
{
    return d->dragHeight;
}

QWidget *PackageManagerGui::showProtocol(const QString &text, int x, int y, int width, int height)
{
    // Every call builds another widget owned by the window; an earlier one is neither reused nor
    // removed.
    auto *protocol = new QWidget(this);
    protocol->setObjectName(QStringLiteral("ProtocolWidget"));
    auto *layout = new QHBoxLayout(protocol);
    layout->setObjectName(QStringLiteral("ProtocolLayout"));
    layout->setContentsMargins(0, 0, 0, 0);
    auto *checkBox = new QCheckBox(protocol);
    checkBox->setObjectName(QStringLiteral("ProtocolCheckBox"));
    layout->addWidget(checkBox);
    auto *label = new QLabel(text, protocol);
    label->setObjectName(QStringLiteral("ProtocolLabel"));
    // The expanding label takes the width that the check box leaves free.
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(label);
    protocol->setGeometry(x, y, width, height);
    return protocol;
}

QWidget *PackageManagerGui::showTipLabel(const QString &text, int x, int y, int width, int height)
{
    auto *label = new QLabel(text, this);
    label->setObjectName(QStringLiteral("TipLabel"));
    label->setGeometry(x, y, width, height);
    return label;
}

} // namespace Ovrin
