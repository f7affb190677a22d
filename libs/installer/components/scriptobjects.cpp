// SPDX-License-Identifier: LGPL-2.1-or-later
#include "scriptengine_p.h"

#include "scriptengine.h"
#include "wizardinterface.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QWizard>

namespace Ovrin {

namespace {

// False both when no application object exists and when the application is a QCoreApplication or
// QGuiApplication. Widget dialogs need a full QApplication, so the choosers below ask here first.
bool hasGui()
{
    return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
}

} // namespace

// m_gui starts out null, so until setGuiObject() supplies a wizard the getters answer with empty
// results and the forwarding calls do nothing.
GuiProxy::GuiProxy(ScriptEngine *engine, QObject *parent) : QObject(parent), m_engine(engine)
{ }

// Moves the signal forwarding from the previous wizard to the new one. Passing null or an object
// that is no wizard only detaches the proxy.
void GuiProxy::setGuiObject(QObject *gui)
{
    // Without this a replaced wizard would keep raising signals on the proxy, and setting the same
    // wizard twice would deliver each signal twice. A wizard already destroyed has cleared the
    // pointer and taken its connections with it.
    if (m_gui)
        disconnect(m_gui, nullptr, this, nullptr);
    // Held as a QWidget because the window flags and the style sheet are set on the widget
    // directly; other calls go through wizard().
    m_gui = qobject_cast<WizardInterface *>(gui) ? qobject_cast<QWidget *>(gui) : nullptr;
    if (m_gui) {
        // Signal-to-signal connections by name: the names are looked up at run time, so a misspelt
        // or missing signal gives a warning and no forwarding, not a build error.
        connect(m_gui, SIGNAL(interrupted()), this, SIGNAL(interrupted()));
        connect(m_gui, SIGNAL(languageChanged()), this, SIGNAL(languageChanged()));
        connect(m_gui, SIGNAL(finishButtonClicked()), this, SIGNAL(finishButtonClicked()));
        connect(m_gui, SIGNAL(gotRestarted()), this, SIGNAL(gotRestarted()));
        connect(m_gui, SIGNAL(settingsButtonClicked()), this, SIGNAL(settingsButtonClicked()));
    }
}

// The cast is made anew on each call, so once the wizard is destroyed this returns null and
// callers must test the result.
WizardInterface *GuiProxy::wizard() const
{
    return qobject_cast<WizardInterface *>(m_gui.data());
}

// Two empty answers are possible: undefined when there is no wizard, null when the wizard returns
// no page. The other page getters keep the same distinction.
QJSValue GuiProxy::pageById(int id) const
{
    WizardInterface *gui = wizard();
    return gui ? m_engine->newQObject(gui->pageById(id)) : QJSValue();
}

QJSValue GuiProxy::pageByObjectName(const QString &name) const
{
    WizardInterface *gui = wizard();
    return gui ? m_engine->newQObject(gui->pageByObjectName(name)) : QJSValue();
}

QJSValue GuiProxy::currentPageWidget() const
{
    WizardInterface *gui = wizard();
    return gui ? m_engine->newQObject(gui->currentPageWidget()) : QJSValue();
}

QJSValue GuiProxy::pageWidgetByObjectName(const QString &name) const
{
    WizardInterface *gui = wizard();
    return gui ? m_engine->newQObject(gui->pageWidgetByObjectName(name)) : QJSValue();
}

QString GuiProxy::defaultButtonText(int wizardButton) const
{
    WizardInterface *gui = wizard();
    return gui ? gui->defaultButtonText(wizardButton) : QString();
}

void GuiProxy::clickButton(int wizardButton, int delayInMs)
{
    if (WizardInterface *gui = wizard())
        gui->clickButton(wizardButton, delayInMs);
}

bool GuiProxy::isButtonEnabled(int wizardButton)
{
    WizardInterface *gui = wizard();
    return gui ? gui->isButtonEnabled(wizardButton) : false;
}

void GuiProxy::useSettingsButton(bool use)
{
    if (WizardInterface *gui = wizard())
        gui->useSettingsButton(use);
}

void GuiProxy::showSettingsButton(bool show)
{
    if (WizardInterface *gui = wizard())
        gui->showSettingsButton(show);
}

void GuiProxy::setSettingsButtonEnabled(bool enable)
{
    if (WizardInterface *gui = wizard())
        gui->setSettingsButtonEnabled(enable);
}

// Needs no wizard, since it searches below the given parent, at any depth. No parent and no match
// both give null.
QJSValue GuiProxy::findChild(QObject *parent, const QString &objectName) const
{
    if (!parent)
        return QJSValue(QJSValue::NullValue);
    return m_engine->newQObject(parent->findChild<QObject *>(objectName));
}

// A null parent gives an array of length 0, so a script can loop over the result without testing
// it.
QJSValue GuiProxy::findChildren(QObject *parent, const QString &objectName) const
{
    const QList<QObject *> children = parent ? parent->findChildren<QObject *>(objectName) : QList<QObject *>();
    QJSValue array = m_engine->newArray(uint(children.count()));
    for (int i = 0; i < children.count(); ++i)
        array.setProperty(quint32(i), m_engine->newQObject(children.at(i)));
    return array;
}

void GuiProxy::setSilent(bool silent)
{
    if (WizardInterface *gui = wizard())
        gui->setSilent(silent);
}

void GuiProxy::setTextItems(QObject *object, const QStringList &items)
{
    if (WizardInterface *gui = wizard())
        gui->setTextItems(object, items);
}

// Replaces the whole set of flags, so changing one flag means starting from windowFlags(). Qt
// hides a visible window when its flags change; it has to be shown again afterwards.
void GuiProxy::setWindowFlags(int type)
{
    if (m_gui)
        m_gui->setWindowFlags(Qt::WindowFlags(type));
}

int GuiProxy::windowFlags() const
{
    return m_gui ? int(m_gui->windowFlags()) : 0;
}

void GuiProxy::showHeadTitle(bool show, const QString &titleName)
{
    if (WizardInterface *gui = wizard())
        gui->showHeadTitle(show, titleName);
}

QJSValue GuiProxy::showProtocol(const QString &text, int x, int y, int width, int height)
{
    WizardInterface *gui = wizard();
    return gui ? m_engine->newQObject(gui->showProtocol(text, x, y, width, height)) : QJSValue();
}

QJSValue GuiProxy::showTipLabel(const QString &text, int x, int y, int width, int height)
{
    WizardInterface *gui = wizard();
    return gui ? m_engine->newQObject(gui->showTipLabel(text, x, y, width, height)) : QJSValue();
}

void GuiProxy::setDragHeight(int iHeight)
{
    if (WizardInterface *gui = wizard())
        gui->setDragHeight(iHeight);
}

void GuiProxy::setStyleSheet(const QString &styleSheet)
{
    if (m_gui)
        m_gui->setStyleSheet(styleSheet);
}

// The file is read before the wizard is looked for, so an unreadable path is a script error even
// when there is no wizard.
void GuiProxy::setStyleSheetPath(const QString &styleSheetPath)
{
    QFile file(styleSheetPath);
    if (!file.open(QIODevice::ReadOnly)) {
        // Raised as a script error: an exception must not unwind through the script engine.
        m_engine->throwError(tr("Cannot open style sheet file at %1: %2").arg(styleSheetPath, file.errorString()));
        // throwError() returns normally, so the method has to leave by itself.
        return;
    }
    QByteArray bytes = file.readAll();
    file.close();
    // The sheet ends at the first zero byte: "a{}", a zero byte and "b" leave just "a{}".
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    // Latin-1 decoding turns each byte into one character, so text outside ASCII must be stored in
    // that encoding.
    if (m_gui)
        m_gui->setStyleSheet(QString::fromLatin1(bytes));
}

void GuiProxy::setButtonText(int wizardButton, const QString &name)
{
    if (WizardInterface *gui = wizard())
        gui->setButtonText2(wizardButton, name);
}

QJSValue GuiProxy::getButton(int wizardButton)
{
    WizardInterface *gui = wizard();
    // The accepted range is 0 to 8. 9 is QWizard::Stretch, a layout spacer with no button behind
    // it, and yields undefined just as -1 does.
    if (!gui || wizardButton < QWizard::BackButton || wizardButton > QWizard::CustomButton3)
        return QJSValue();
    return m_engine->newQObject(gui->wizardButton(wizardButton));
}

// Returns a timer that is already running. It fires from the event loop, so a script can still
// connect to its timeout signal after this call, even for a timeout of 0. Firing does not delete
// the timer; it lives until its parent goes.
QJSValue GuiProxy::setTimeOut(int timeout)
{
    // Without a wizard the proxy owns the timer, so that it goes with the script engine.
    auto *timer = new QTimer(m_gui ? static_cast<QObject *>(m_gui.data()) : this);
    timer->setSingleShot(true);
    timer->start(timeout);
    return m_engine->newQObject(timer);
}

void GuiProxy::cancelButtonClicked()
{
    if (WizardInterface *gui = wizard())
        gui->cancelButtonClicked();
}

void GuiProxy::reject()
{
    if (WizardInterface *gui = wizard())
        gui->reject();
}

void GuiProxy::rejectWithoutPrompt()
{
    if (WizardInterface *gui = wizard())
        gui->rejectWithoutPrompt();
}

void GuiProxy::showFinishedPage()
{
    if (WizardInterface *gui = wizard())
        gui->showFinishedPage();
}

void GuiProxy::setModified(bool value)
{
    if (WizardInterface *gui = wizard())
        gui->setModified(value);
}

void ConsoleProxy::log(const QString &log)
{
    // noquote() keeps the script's text as it is; a QString would otherwise be logged in quotes
    // with special characters escaped.
    qDebug().noquote() << log;
}

// Blocks until the user closes the dialog. Cancelling also gives an empty text, so a script cannot
// tell it from a missing GUI.
QString QFileDialogProxy::getExistingDirectory(const QString &caption, const QString &dir)
{
    if (!hasGui()) {
        qDebug().noquote() << "No GUI for the directory chooser" << caption << "- answering with no directory.";
        return QString();
    }
    return QFileDialog::getExistingDirectory(nullptr, caption, dir);
}

QString QFileDialogProxy::getOpenFileName(const QString &caption, const QString &dir, const QString &filter)
{
    if (!hasGui()) {
        qDebug().noquote() << "No GUI for the file chooser" << caption << "- answering with no file.";
        return QString();
    }
    return QFileDialog::getOpenFileName(nullptr, caption, dir, filter, nullptr, QFileDialog::Options());
}

bool QDesktopServicesProxy::openUrl(const QString &url) const
{
    QString text = url;
    text.replace(QLatin1String("\\\\"), QLatin1String("/"));
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Without a GUI application there is no desktop to open anything with.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    // fromUserInput() also takes text without a scheme: an absolute local path becomes a file URL,
    // a host name an http one.
    return QDesktopServices::openUrl(QUrl::fromUserInput(text));
}

// The number is cast unchecked, so scripts must pass a QStandardPaths::StandardLocation value.
QString QDesktopServicesProxy::displayName(int location) const
{
    return QStandardPaths::displayName(QStandardPaths::StandardLocation(location));
}

// One writable directory, which need not exist yet; the text is empty when Qt cannot determine the
// location.
QString QDesktopServicesProxy::storageLocation(int location) const
{
    return QStandardPaths::writableLocation(QStandardPaths::StandardLocation(location));
}

} // namespace Ovrin
