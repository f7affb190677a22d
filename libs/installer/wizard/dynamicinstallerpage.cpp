// SPDX-License-Identifier: LGPL-2.1-or-later
#include "dynamicinstallerpage.h"

#include "packagemanagercore.h"
#include "scriptengine.h"

#include <QEvent>
#include <QJSValue>
#include <QVBoxLayout>
#include <QWizard>

namespace {

// Wraps a component's form as a wizard page whose complete, final and commit states are kept as
// dynamic properties of the form. A write through the page ends in setProperty() on the form; the
// change event then reaches eventFilter(), which emits completeChanged() and brings the wizard
// page's own flags in line. In the script engines the form's three properties forward to the page,
// so both routes meet in the same setters. Once the form is deleted, the getters answer false and
// the setters do nothing.
const char scComplete[] = "complete";
const char scFinal[] = "final";
const char scCommit[] = "commit";

// The form's name reaches the script as data, never as program text.
const QString scForwardProperty = QStringLiteral(
    "(function(global, formName, property) {"
    "    Object.defineProperty(global[formName], property, {"
    "        get: function() { return global['Dynamic' + formName][property]; },"
    "        set: function(val) { global['Dynamic' + formName][property] = val; }"
    "    });"
    "})");

} // namespace

DynamicInstallerPage::DynamicInstallerPage(QWidget *widget, Ovrin::PackageManagerCore *core)
    : Ovrin::PackageManagerPage(core), m_widget(widget)
{
    // scForwardProperty looks the page up under this name: for a form "Options" it reads
    // global['DynamicOptions'].
    setObjectName(QLatin1String("Dynamic") + widget->objectName());
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setColoredSubTitle(QStringLiteral(" "));
    setColoredTitle(widget->windowTitle());

    // Set before the event filter is installed, so the defaults raise no signal from
    // eventFilter().
    widget->setProperty(scComplete, true);
    widget->setProperty(scFinal, false);
    widget->setProperty(scCommit, false);
    widget->installEventFilter(this);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(widget);
    layout->setContentsMargins(0, 0, 0, 0);

    addPageAndProperties(core->controlScriptEngine());
    addPageAndProperties(core->componentScriptEngine());
}

bool DynamicInstallerPage::isFinal() const
{
    return m_widget && m_widget->property(scFinal).toBool();
}

void DynamicInstallerPage::setFinal(bool final)
{
    // An unchanged value is not written, so it causes no change event and no completeChanged().
    if (m_widget && final != isFinal())
        m_widget->setProperty(scFinal, final);
}

bool DynamicInstallerPage::isCommit() const
{
    return m_widget && m_widget->property(scCommit).toBool();
}

void DynamicInstallerPage::setCommit(bool commit)
{
    if (m_widget && commit != isCommit())
        m_widget->setProperty(scCommit, commit);
}

bool DynamicInstallerPage::isComplete() const
{
    return m_widget && m_widget->property(scComplete).toBool();
}

void DynamicInstallerPage::setComplete(bool complete)
{
    if (m_widget && complete != isComplete())
        m_widget->setProperty(scComplete, complete);
}

void DynamicInstallerPage::addPageAndProperties(Ovrin::ScriptEngine *engine)
{
    engine->addToGlobalObject(this);
    if (!m_widget)
        return;
    engine->addToGlobalObject(m_widget);
    const QString formName = m_widget->objectName();
    // The result is the function itself, which is then called once for each property.
    QJSValue forward = engine->evaluate(scForwardProperty);
    // Like any failure of the forwarding (a form without a name), a failed call leaves the form
    // without the three properties and is not reported.
    for (const char *property : { scFinal, scCommit, scComplete })
        forward.call({ engine->globalObject(), formName, QLatin1String(property) });
}

bool DynamicInstallerPage::eventFilter(QObject *object, QEvent *event)
{
    if (object == m_widget) {
        switch (event->type()) {
        // This comes for every dynamic property of the form, not just the three, so the page flags
        // are compared before they are set.
        case QEvent::DynamicPropertyChange:
            Q_EMIT completeChanged();
            if (isFinalPage() != isFinal())
                setFinalPage(isFinal());
            if (isCommitPage() != isCommit())
                setCommitPage(isCommit());
            break;
        case QEvent::WindowTitleChange:
            setColoredTitle(m_widget->windowTitle());
            break;
        default:
            break;
        }
    }
    return Ovrin::PackageManagerPage::eventFilter(object, event);
}
