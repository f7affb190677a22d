// SPDX-License-Identifier: LGPL-2.1-or-later
#include "packagemanagergui.h"
#include "packagemanagergui_p.h"

#include "component.h"
#include "dynamicinstallerpage.h"
#include "messageboxhandler.h"
#include "packagemanagerpage.h"
#include "scriptengine.h"
#include "settings.h"

#include <QAbstractButton>
#include <QDebug>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLayout>
#include <QPixmap>
#include <QShowEvent>
#include <QVector>

namespace Ovrin {

// Joins the wizard window to the engine: engine signals add, hide and finish pages, and button
// signals go back to the engine. A page change runs through currentPageChanged(), which lets the
// old page leave, the new one enter, and then runs the control script. Cancelling goes through
// reject() to cancelButtonClicked(), which closes the window, interrupts a run or does nothing.
// Private holds what these paths share, such as the id of the current page, hidden pages that may
// return, and the state of the settings button.
PackageManagerGui::Private::Private()
{
    buttonNames = {
        { QWizard::BackButton, QStringLiteral("QWizard::BackButton") },
        { QWizard::NextButton, QStringLiteral("QWizard::NextButton") },
        { QWizard::CommitButton, QStringLiteral("QWizard::CommitButton") },
        { QWizard::FinishButton, QStringLiteral("QWizard::FinishButton") },
        { QWizard::CancelButton, QStringLiteral("QWizard::CancelButton") },
        { QWizard::HelpButton, QStringLiteral("QWizard::HelpButton") },
        { QWizard::CustomButton1, QStringLiteral("QWizard::CustomButton1") },
        { QWizard::CustomButton2, QStringLiteral("QWizard::CustomButton2") },
        { QWizard::CustomButton3, QStringLiteral("QWizard::CustomButton3") },
        { QWizard::Stretch, QStringLiteral("QWizard::Stretch") },
    };
}

PackageManagerGui::PackageManagerGui(PackageManagerCore *core, QWidget *parent)
    : QWizard(parent), d(new Private), m_core(core)
{
    const QString title = core->value(QStringLiteral("Title"));
    setWindowTitle(core->isInstaller() ? tr("%1 Setup").arg(title) : tr("Maintain %1").arg(title));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    const Settings &settings = core->settings();
    // Set also without a configured background: an empty path gives an empty pixmap.
    setPixmap(QWizard::BackgroundPixmap, QPixmap(settings.background()));
    // Without a configured style the wizard keeps the one Qt picks for the platform.
    if (!settings.wizardStyle().isEmpty())
        setWizardStyle(getStyle(settings.wizardStyle()));

    const QString styleSheetPath = settings.styleSheet();
    if (!styleSheetPath.isEmpty()) {
        QFile file(styleSheetPath);
        // A missing or unreadable sheet costs a warning; the wizard goes on without it.
        if (!file.exists()) {
            qWarning().noquote() << "A style sheet file is specified, but it does not exist.";
        } else if (!file.open(QIODevice::ReadOnly)) {
            qWarning().noquote() << "The specified style sheet file can not be opened.";
        } else {
            QByteArray bytes = file.readAll();
            // The text ends at the first zero byte: with one at index 3, three bytes are kept.
            // What remains is read as Latin-1, one character per byte.
            const int zero = bytes.indexOf('\0');
            if (zero >= 0)
                bytes.truncate(zero);
            setStyleSheet(QString::fromLatin1(bytes));
        }
    }

    setOption(QWizard::NoBackButtonOnStartPage);
    setOption(QWizard::NoBackButtonOnLastPage);

    // cancelButtonClicked() and rejectWithoutPrompt() both close through QDialog::reject(), so
    // this one signal tells the engine of either.
    connect(this, &QDialog::rejected, core, &PackageManagerCore::setCanceled);
    connect(this, &PackageManagerGui::interrupted, core, &PackageManagerCore::interrupt);
    // Queued, so that the page switch runs from the event loop and not inside the engine's own
    // emit.
    connect(core, &PackageManagerCore::installationFinished, this, &PackageManagerGui::showFinishedPage,
            Qt::QueuedConnection);
    connect(core, &PackageManagerCore::uninstallationFinished, this, &PackageManagerGui::showFinishedPage,
            Qt::QueuedConnection);
    // The page-change protocol runs before the engine tells anybody else of the new page.
    connect(this, &QWizard::currentIdChanged, this, &PackageManagerGui::currentPageChanged);
    connect(this, &QWizard::currentIdChanged, core, &PackageManagerCore::currentPageChanged);
    QAbstractButton *finish = button(QWizard::FinishButton);
    // Slots run in the order they were connected: the wizard's finishButtonClicked comes before
    // the engine's.
    connect(finish, &QAbstractButton::clicked, this, &PackageManagerGui::finishButtonClicked);
    connect(finish, &QAbstractButton::clicked, core, &PackageManagerCore::finishButtonClicked);
    connect(this, &PackageManagerGui::languageChanged, core, &PackageManagerCore::languageChanged,
            Qt::QueuedConnection);
    connect(this, &PackageManagerGui::languageChanged, this, &PackageManagerGui::onLanguageChanged,
            Qt::QueuedConnection);
    connect(core, &PackageManagerCore::wizardPageInsertionRequested, this,
            &PackageManagerGui::wizardPageInsertionRequested);
    connect(core, &PackageManagerCore::wizardPageRemovalRequested, this,
            &PackageManagerGui::wizardPageRemovalRequested);
    connect(core, &PackageManagerCore::wizardWidgetInsertionRequested, this,
            &PackageManagerGui::wizardWidgetInsertionRequested);
    connect(core, &PackageManagerCore::wizardWidgetRemovalRequested, this,
            &PackageManagerGui::wizardWidgetRemovalRequested);
    // Takes effect once the script that asked has returned.
    connect(core, &PackageManagerCore::wizardPageVisibilityChangeRequested, this,
            &PackageManagerGui::wizardPageVisibilityChangeRequested, Qt::QueuedConnection);
    connect(core, &PackageManagerCore::setValidatorForCustomPageRequested, this,
            &PackageManagerGui::setValidatorForCustomPageRequested);
    connect(core, &PackageManagerCore::setAutomatedPageSwitchEnabled, this,
            &PackageManagerGui::setAutomatedPageSwitchEnabled);
    connect(this, &QWizard::customButtonClicked, this, &PackageManagerGui::customButtonClicked);

    // The range holds the six standard buttons, from Back (0) to Help (5); the custom buttons come
    // after it.
    for (int which = QWizard::BackButton; which <= QWizard::HelpButton; ++which)
        d->defaultButtonText.insert(which, buttonText(QWizard::WizardButton(which)));

    // Comes last, when window, connections and button texts are ready for the engine to use.
    core->setGuiObject(this);
}

PackageManagerGui::~PackageManagerGui()
{
    // The engine must outlive the wizard. It is told here to forget the pointer, which is about to
    // dangle.
    m_core->setGuiObject(nullptr);
}

QWizard::WizardStyle PackageManagerGui::getStyle(const QString &name)
{
    if (name == QLatin1String("Classic"))
        return QWizard::ClassicStyle;
    if (name == QLatin1String("Modern"))
        return QWizard::ModernStyle;
    if (name == QLatin1String("Mac"))
        return QWizard::MacStyle;
    if (name == QLatin1String("Aero"))
        return QWizard::AeroStyle;
    if (name == QLatin1String("N"))
        return QWizard::NStyles;
    // An unknown name gives the modern style too. The comparison is case-sensitive, so "aero" ends
    // here.
    return QWizard::ModernStyle;
}

bool PackageManagerGui::isSilent() const
{
    return d->silent;
}

void PackageManagerGui::setSilent(bool silent)
{
    d->silent = silent;
    setVisible(!silent);
}

bool PackageManagerGui::isModified() const
{
    return d->modified;
}

void PackageManagerGui::setModified(bool value)
{
    d->modified = value;
}

bool PackageManagerGui::automatedPageSwitchEnabled() const
{
    return d->autoSwitchPage;
}

void PackageManagerGui::setAutomatedPageSwitchEnabled(bool request)
{
    d->autoSwitchPage = request;
}

// QWizard has already switched when this runs, so the page being left is known just from
// d->currentPageId. If that page has been taken out of the wizard meanwhile, page() gives null and
// its leaving step is skipped.
void PackageManagerGui::currentPageChanged(int newId)
{
    if (auto *oldPage = qobject_cast<PackageManagerPage *>(page(d->currentPageId))) {
        oldPage->leaving();
        Q_EMIT oldPage->left();
    }
    d->currentPageId = newId;
    if (auto *newPage = qobject_cast<PackageManagerPage *>(page(newId))) {
        // The page prepares itself before its signal goes out, so that listeners find it filled.
        // The script follows for the same reason, and it runs for pages of other types as well.
        newPage->entering();
        Q_EMIT newPage->entered();
    }
    executeControlScript(newId);
}

void PackageManagerGui::cancelButtonClicked()
{
    const int id = currentId();
    // On the first and the finished page the window closes without a question.
    if (id == PackageManagerCore::InstallationFinished || id == PackageManagerCore::Introduction) {
        m_core->setNeedsHardRestart(false);
        QDialog::reject();
        return;
    }

    QString question;
    bool interrupt = false;
    const PackageManagerCore::Status status = m_core->status();
    const auto *current = qobject_cast<PackageManagerPage *>(currentPage());
    // A run that was cancelled or has failed is not interrupted again. On an interruptible page
    // with status Failure the user is asked about quitting instead, and Yes closes the window.
    if (current && current->isInterruptible() && status != PackageManagerCore::Canceled
        && status != PackageManagerCore::Failure) {
        interrupt = true;
        question = m_core->isUninstaller() ? tr("Do you want to cancel the uninstallation process?")
                                           : tr("Do you want to cancel the installation process?");
    } else if (m_core->isUninstaller()) {
        question = tr("Do you want to quit the uninstaller application?");
    } else if (m_core->isMaintainer()) {
        question = tr("Do you want to quit the maintenance application?");
    } else {
        question = tr("Do you want to quit the installer application?");
    }

    // The question's event loop goes on serving the wizard: a run that starts and ends while it
    // is open leaves nothing to interrupt.
    bool runEnded = false;
    const auto noteEnd = [&runEnded] { runEnded = true; };
    const QMetaObject::Connection installed
        = connect(m_core, &PackageManagerCore::installationFinished, this, noteEnd);
    const QMetaObject::Connection uninstalled
        = connect(m_core, &PackageManagerCore::uninstallationFinished, this, noteEnd);
    const QMessageBox::StandardButton answer = MessageBoxHandler::question(
        MessageBoxHandler::currentBestSuitParent(), QStringLiteral("cancelInstallation"),
        tr("%1 Question").arg(m_core->value(QStringLiteral("Title"))), question,
        QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    // The lambda writes to a local variable, so both connections must be gone before this method
    // returns; a later finish signal would otherwise write to a dead stack slot.
    disconnect(installed);
    disconnect(uninstalled);
    // Closing the box without an answer counts as No.
    if (answer != QMessageBox::Yes)
        return;
    // An interrupted run winds down with the wizard still open.
    if (interrupt) {
        // What Yes means was settled before the question. If the run has ended meanwhile, Yes does
        // nothing and the wizard stays open.
        if (!runEnded)
            Q_EMIT interrupted();
    } else {
        QDialog::reject();
    }
}

// The Cancel button, Escape and closing the window arrive here. Code that really wants to close
// must therefore name QDialog::reject(), since a plain reject() would ask the question again.
void PackageManagerGui::reject()
{
    cancelButtonClicked();
}

// Asks nothing but still emits rejected, so the engine learns of it as it does after a confirmed
// Cancel.
void PackageManagerGui::rejectWithoutPrompt()
{
    QDialog::reject();
}

void PackageManagerGui::showFinishedPage()
{
    // Without automatic switching the user stays on the page and goes on with Next. Cancel is
    // disabled because the run is over.
    if (d->autoSwitchPage) {
        next();
        return;
    }
    if (QAbstractButton *cancel = button(QWizard::CancelButton))
        cancel->setEnabled(false);
}

void PackageManagerGui::wizardPageInsertionRequested(QWidget *widget, PackageManagerCore::WizardPage page)
{
    // A widget sits on one page at a time. Removing its old page first also frees that id, so
    // asking twice for the same place can give the same id again.
    wizardPageRemovalRequested(widget);
    // The search goes down from the id just below the given page: for page 50 with 49 and 48
    // taken, the new page gets 47.
    int id = int(page) - 1;
    while (this->page(id))
        --id;
    // Page ids start at 0. The widget has lost its earlier page by now and stays without one.
    if (id < 0) {
        qWarning().noquote() << "No free page identifier below" << int(page) << "for the page of"
                             << widget->objectName();
        return;
    }
    setPage(id, new DynamicInstallerPage(widget, m_core));
}

void PackageManagerGui::wizardPageRemovalRequested(QWidget *widget)
{
    // pageIds() returns a list of its own, so pages can be removed while the loop runs.
    const QList<int> ids = pageIds();
    for (int id : ids) {
        auto *custom = qobject_cast<DynamicInstallerPage *>(page(id));
        if (!custom || custom->widget() != widget)
            continue;
        // QWizard takes the page out without deleting it, so custom can still be used below.
        removePage(id);
        // An entry made when the page was hidden stays in keptPages after the page is shown again.
        // Left there, it could bring the removed page back.
        d->keptPages.remove(id);
        // The page no longer follows the form; a new page may wrap it.
        widget->removeEventFilter(custom);
        m_core->controlScriptEngine()->removeFromGlobalObject(custom);
        m_core->componentScriptEngine()->removeFromGlobalObject(custom);
    }
}

void PackageManagerGui::wizardWidgetInsertionRequested(QWidget *widget, PackageManagerCore::WizardPage page)
{
    QWizardPage *target = this->page(int(page));
    if (!target)
        return;
    QLayout *layout = target->layout();
    if (!layout) {
        qWarning().noquote() << "The page" << target->objectName() << "has no layout for"
                             << widget->objectName();
        return;
    }
    // The layout makes the widget a child of the page, which from then on owns it.
    layout->addWidget(widget);
    // The engines are given the page, not the widget, and after the widget has joined it.
    m_core->controlScriptEngine()->addToGlobalObject(target);
    m_core->componentScriptEngine()->addToGlobalObject(target);
}

void PackageManagerGui::wizardWidgetRemovalRequested(QWidget *widget)
{
    // Without a parent the widget is no longer deleted along with the page and becomes the
    // caller's to keep or delete.
    widget->setParent(nullptr);
    m_core->controlScriptEngine()->removeFromGlobalObject(widget);
    m_core->componentScriptEngine()->removeFromGlobalObject(widget);
}

void PackageManagerGui::wizardPageVisibilityChangeRequested(bool visible, int page)
{
    // A request that matches the present state, such as hiding a page already hidden, changes
    // nothing.
    if (visible && !this->page(page)) {
        setPage(page, d->keptPages.value(page));
    } else if (!visible && this->page(page)) {
        // The pointer is stored before the removal, because page() no longer finds the page
        // afterwards. removePage() leaves the object alive, so it returns later with its contents.
        d->keptPages.insert(page, this->page(page));
        removePage(page);
    }
}

void PackageManagerGui::setValidatorForCustomPageRequested(Component *component, const QString &name,
                                                           const QString &callbackName)
{
    // The callback name is stored even if no page matches below.
    component->setValidatorCallbackName(callbackName);
    // Matching goes by object name: for "Foo" the page must be called "DynamicFoo". The first
    // match gets the component, and the search ends.
    const QString pageName = QLatin1String("Dynamic") + name;
    const QList<int> ids = pageIds();
    for (int id : ids) {
        auto *candidate = qobject_cast<PackageManagerPage *>(page(id));
        if (candidate && candidate->objectName() == pageName) {
            candidate->setValidatePageComponent(component);
            return;
        }
    }
}

void PackageManagerGui::updateButtonLayout()
{
    // Each button has a fixed slot and unused slots stay NoButton, which takes no room. With the
    // first custom button and Cancel on the right, slot 1 holds the custom button, 2 the stretch,
    // 6 to 9 Back, Next, Commit and Finish, and 10 Cancel.
    QVector<QWizard::WizardButton> buttons(12, QWizard::NoButton);
    if (testOption(QWizard::HaveHelpButton))
        buttons[testOption(QWizard::HelpButtonOnRight) ? 11 : 0] = QWizard::HelpButton;
    buttons[1] = QWizard::Stretch;
    if (testOption(QWizard::HaveCustomButton1)) {
        buttons[1] = QWizard::CustomButton1;
        // The stretch moves one slot on, so the first custom button stands at the left edge while
        // the other two come after the gap.
        buttons[2] = QWizard::Stretch;
    }
    if (testOption(QWizard::HaveCustomButton2))
        buttons[3] = QWizard::CustomButton2;
    if (testOption(QWizard::HaveCustomButton3))
        buttons[4] = QWizard::CustomButton3;
    if (!testOption(QWizard::NoCancelButton))
        buttons[testOption(QWizard::CancelButtonOnLeft) ? 5 : 10] = QWizard::CancelButton;
    buttons[6] = QWizard::BackButton;
    buttons[7] = QWizard::NextButton;
    buttons[8] = QWizard::CommitButton;
    buttons[9] = QWizard::FinishButton;

    setOption(QWizard::NoBackButtonOnLastPage, true);
    setOption(QWizard::NoBackButtonOnStartPage, true);
    // From here on QWizard uses this list and no longer arranges the buttons by its options.
    // Whoever changes one of the options read above must call this method again.
    setButtonLayout(buttons.toList());
}

void PackageManagerGui::useSettingsButton(bool use)
{
    d->settingsButtonPermitted = use;
}

void PackageManagerGui::showSettingsButton(bool show)
{
    // A request is dropped unless useSettingsButton() has permitted the button, so that call must
    // come first. A repeated request needs no new layout.
    if (!d->settingsButtonPermitted || show == d->settingsButtonShown)
        return;
    d->settingsButtonShown = show;
    // The option must be set before updateButtonLayout(), which reads it to place the button.
    setOption(QWizard::HaveCustomButton1, show);
    setButtonText(QWizard::CustomButton1, tr("Settings"));
    updateButtonLayout();
}

void PackageManagerGui::setSettingsButtonEnabled(bool enable)
{
    // While the button is not part of the wizard the call has no effect, and its value is not
    // remembered for a later show.
    if (!testOption(QWizard::HaveCustomButton1))
        return;
    if (QAbstractButton *settings = button(QWizard::CustomButton1))
        settings->setEnabled(enable);
}

bool PackageManagerGui::isSettingsButtonShown() const
{
    return d->settingsButtonShown;
}

void PackageManagerGui::customButtonClicked(int which)
{
    if (which == QWizard::CustomButton1 && d->settingsButtonShown)
        Q_EMIT settingsButtonClicked();
}

bool PackageManagerGui::event(QEvent *event)
{
    // The signal goes out before the base class handles the event, but both of its connections are
    // queued, so onLanguageChanged() reads the button texts after that.
    if (event->type() == QEvent::LanguageChange)
        Q_EMIT languageChanged();
    return QWizard::event(event);
}

void PackageManagerGui::onLanguageChanged()
{
    d->defaultButtonText.clear();
    for (int which = QWizard::BackButton; which <= QWizard::HelpButton; ++which)
        d->defaultButtonText.insert(which, buttonText(QWizard::WizardButton(which)));
}

void PackageManagerGui::showEvent(QShowEvent *event)
{
    // Spontaneous show events come from the window system, for example when a minimized window is
    // restored. They must not reset the size the user has chosen.
    if (!event->spontaneous()) {
        const QWizard::WizardStyle style = wizardStyle();
        // These two styles draw the page header just for pages that have a subtitle. A single
        // space counts as one, so pages without a text of their own keep the header as well.
        if (style == QWizard::ClassicStyle || style == QWizard::ModernStyle) {
            const QList<int> ids = pageIds();
            for (int id : ids) {
                if (page(id)->subTitle().isEmpty())
                    page(id)->setSubTitle(QStringLiteral(" "));
            }
        }
        // Never smaller than its natural size, nor than the configured size.
        setMinimumSize(size());
        // A natural size of 600 x 400 with 800 x 300 configured opens at 800 x 400; the minimum
        // remains 600 x 400. A configured value of 0 changes nothing.
        const Settings &settings = m_core->settings();
        if (minimumWidth() < settings.wizardDefaultWidth())
            resize(settings.wizardDefaultWidth(), height());
        if (minimumHeight() < settings.wizardDefaultHeight())
            resize(width(), settings.wizardDefaultHeight());
    }
    QWizard::showEvent(event);
    // Queued, so that the message box opens after the show event has been dealt with.
    QMetaObject::invokeMethod(this, &PackageManagerGui::dependsOnLocalInstallerBinary, Qt::QueuedConnection);
}

void PackageManagerGui::dependsOnLocalInstallerBinary()
{
    if (!m_core->settings().dependsOnLocalInstallerBinary() || m_core->localInstallerBinaryUsed())
        return;
    MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                                QStringLiteral("Installer_Needs_To_Be_Local_Error"), tr("Error"),
                                tr("It is not possible to install from network location.\n"
                                   "Please copy the installer to a local drive"),
                                QMessageBox::Ok, QMessageBox::NoButton);
    // The user has just been told why the program cannot go on, so there is no question that would
    // let them stay.
    rejectWithoutPrompt();
}

} // namespace Ovrin
