// SPDX-License-Identifier: LGPL-2.1-or-later
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "component.h"
#include "messageboxhandler.h"

#include <QWidget>

namespace Ovrin {

namespace {

// Answers message boxes ahead of time and turns requests to change the wizard into signals. The
// page and item methods look up a component's form by name and return false without emitting when
// the component is null or has no such form. Otherwise they emit one request and return true,
// which means that the request went out; no outcome is read back from the receivers.
QWidget *formOf(const Component *component, const QString &name)
{
    return component ? component->userInterface(name) : nullptr;
}

} // namespace

void PackageManagerCore::autoAcceptMessageBoxes()
{
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AutoAccept);
}

void PackageManagerCore::autoRejectMessageBoxes()
{
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AutoReject);
}

void PackageManagerCore::setMessageBoxAutomaticAnswer(const QString &identifier, int button)
{
    MessageBoxHandler::instance()->setAutomaticAnswer(identifier, QMessageBox::StandardButton(button));
}

bool PackageManagerCore::addWizardPage(Component *component, const QString &name, int page)
{
    QWidget *form = formOf(component, name);
    if (!form)
        return false;
    Q_EMIT wizardPageInsertionRequested(form, WizardPage(page));
    return true;
}

bool PackageManagerCore::removeWizardPage(Component *component, const QString &name)
{
    QWidget *form = formOf(component, name);
    if (!form)
        return false;
    Q_EMIT wizardPageRemovalRequested(form);
    return true;
}

bool PackageManagerCore::addWizardPageItem(Component *component, const QString &name, int page)
{
    QWidget *form = formOf(component, name);
    if (!form)
        return false;
    Q_EMIT wizardWidgetInsertionRequested(form, WizardPage(page));
    return true;
}

bool PackageManagerCore::removeWizardPageItem(Component *component, const QString &name)
{
    QWidget *form = formOf(component, name);
    if (!form)
        return false;
    Q_EMIT wizardWidgetRemovalRequested(form);
    return true;
}

// The page is named by number, so no form is looked up and the result is true in each case. The
// signal takes its arguments the other way round, visibility first.
bool PackageManagerCore::setDefaultPageVisible(int page, bool visible)
{
    Q_EMIT wizardPageVisibilityChangeRequested(visible, page);
    return true;
}

// Component and name are passed on as given, with no form lookup, so a name without a form still
// emits the signal.
void PackageManagerCore::setValidatorForCustomPage(Component *component, const QString &name,
                                                   const QString &callbackName)
{
    Q_EMIT setValidatorForCustomPageRequested(component, name, callbackName);
}

} // namespace Ovrin
