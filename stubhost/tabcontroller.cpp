// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tabcontroller.h"

#include "introductionpage.h"
#include "packagemanagercore.h"
#include "packagemanagergui.h"
#include "packagemanagerpage.h"
#include "settings.h"
#include "settingsdialog.h"

#include <QDebug>
#include <QNetworkProxy>
#include <QTimer>

// Links the wizard to the engine: it starts and restarts the wizard, adapts the settings button to
// the page and carries changed network settings through an engine reset. The settings dialog's
// result is stored here with a flag, and restartWizard() applies it and queues init(). The engine
// is borrowed and must outlive the controller, while the GUI is owned and deleted with this data.
// Engine, GUI, parameters and script have to be set before the first init().
class TabController::Private
{
public:
    ~Private() { delete m_gui; }

    bool m_init = false;
    QString m_controlScript;
    QHash<QString, QString> m_params;
    Ovrin::Settings m_settings;
    bool m_networkSettingsChanged = false;
    Ovrin::PackageManagerGui *m_gui = nullptr;
    Ovrin::PackageManagerCore *m_core = nullptr;
};

TabController::TabController(QObject *parent) : QObject(parent), d(std::make_unique<Private>()) { }

TabController::~TabController()
{
    // This body runs before d is destroyed, so the GUI still exists while the maintenance tool is
    // written.
    if (d->m_core)
        d->m_core->writeMaintenanceTool();
}

void TabController::setManager(Ovrin::PackageManagerCore *core)
{
    d->m_core = core;
}

void TabController::setManagerParams(const QHash<QString, QString> &params)
{
    d->m_params = params;
}

void TabController::setControlScript(const QString &path)
{
    d->m_controlScript = path;
}

void TabController::setGui(Ovrin::PackageManagerGui *gui)
{
    // A GUI that is being replaced can no longer restart the wizard through this controller.
    if (d->m_gui)
        d->m_gui->disconnect(this);
    d->m_gui = gui;
    connect(d->m_gui, &Ovrin::PackageManagerGui::gotRestarted, this, &TabController::restartWizard);
}

int TabController::init()
{
    // init() runs again after every restart. The flag keeps the script from being loaded twice and
    // the signals from being connected twice, which would call each slot twice.
    if (!d->m_init) {
        d->m_init = true;
        if (!d->m_controlScript.isEmpty()) {
            d->m_gui->loadControlScript(d->m_controlScript);
            qDebug() << "Using control script:" << d->m_controlScript;
        }
        connect(d->m_gui, &QWizard::currentIdChanged, this, &TabController::onCurrentIdChanged);
        connect(d->m_gui, &Ovrin::PackageManagerGui::settingsButtonClicked, this,
                &TabController::onSettingsButtonClicked);
    }

    clearIntroductionMessages(true);
    d->m_gui->restart();
    d->m_gui->setVisible(!d->m_gui->isSilent());
    showSettingsButtonFor(d->m_gui->currentId());
    return 0;
}

void TabController::updateManagerParams(const QString &key, const QString &value)
{
    d->m_params.insert(key, value);
}

void TabController::restartWizard()
{
    // The stored settings go in after the reset, so it cannot overwrite them, and the engine is
    // notified once all of them are in place. Clearing the flag lets a later restart without
    // changes skip the reset.
    if (d->m_networkSettingsChanged) {
        d->m_core->reset(d->m_params);
        d->m_networkSettingsChanged = false;

        Ovrin::Settings &settings = d->m_core->settings();
        settings.setFtpProxy(d->m_settings.ftpProxy());
        settings.setHttpProxy(d->m_settings.httpProxy());
        settings.setProxyType(d->m_settings.proxyType());
        settings.setUserRepositories(d->m_settings.userRepositories());
        settings.setDefaultRepositories(d->m_settings.defaultRepositories());
        settings.setTemporaryRepositories(d->m_settings.temporaryRepositories(),
                                          d->m_settings.hasReplacementRepos());
        d->m_core->networkSettingsChanged();
    }
    d->m_core->writeMaintenanceTool();
    // Deferred to the event loop, so the signal handler that led here returns before the wizard
    // restarts.
    QTimer::singleShot(0, this, &TabController::init);
}

void TabController::onSettingsButtonClicked()
{
    SettingsDialog dialog(d->m_core);
    connect(&dialog, &SettingsDialog::networkSettingsChanged, this, &TabController::onNetworkSettingsChanged);
    // exec() blocks until the dialog closes. Its signal is delivered directly during OK, so the
    // flag is already up to date on the next line.
    dialog.exec();

    if (!d->m_networkSettingsChanged)
        return;
    d->m_core->setCanceled();
    // Only the messages are cleared here; the queued init() repeats this with true and notifies
    // the page as well.
    clearIntroductionMessages(false);
    restartWizard();
}

void TabController::onCurrentIdChanged(int newId)
{
    if (d->m_gui)
        showSettingsButtonFor(newId);
}

void TabController::onNetworkSettingsChanged(const Ovrin::Settings &settings)
{
    // Copied, since the dialog's object need not outlive the signal. The engine stays untouched
    // until the dialog has closed.
    d->m_settings = settings;
    d->m_networkSettingsChanged = true;
}

void TabController::showSettingsButtonFor(int pageId)
{
    // For an id without a page, or a page of another class, the cast gives null and the button
    // stays as it was.
    if (auto *page = qobject_cast<Ovrin::PackageManagerPage *>(d->m_gui->page(pageId)))
        d->m_gui->showSettingsButton(page->needsSettingsButton());
}

void TabController::clearIntroductionMessages(bool dropMetadata)
{
    auto *page = qobject_cast<Ovrin::IntroductionPage *>(d->m_gui->page(Ovrin::PackageManagerCore::Introduction));
    // A wizard without this introduction page has no messages to clear.
    if (!page)
        return;
    page->setMessage(QString());
    page->setErrorMessage(QString());
    if (dropMetadata)
        page->onCoreNetworkSettingsChanged();
}
