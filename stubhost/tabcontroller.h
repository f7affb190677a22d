// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef TABCONTROLLER_H
#define TABCONTROLLER_H

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>

namespace Ovrin {
class PackageManagerCore;
class PackageManagerGui;
class Settings;
} // namespace Ovrin

// Drives the wizard of an interactive run: loads its control script once, starts and restarts
// it, shows the Settings button as each page wants, runs the settings dialog and applies
// changed network settings to the engine with a restart. Owns the wizard; writes a pending
// maintenance tool at every restart and when it goes.
class TabController : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(TabController)

public:
    explicit TabController(QObject *parent = nullptr);
    ~TabController() override;

    void setManager(Ovrin::PackageManagerCore *core);
    // The Key=Value parameters the engine is reset with after a change of network settings.
    void setManagerParams(const QHash<QString, QString> &params);
    // A file or resource path; empty for none.
    void setControlScript(const QString &path);
    // Takes ownership.
    void setGui(Ovrin::PackageManagerGui *gui);

public Q_SLOTS:
    // Starts the wizard again on its first page; the first call also loads the control script.
    // Always 0.
    int init();
    void updateManagerParams(const QString &key, const QString &value);

private Q_SLOTS:
    void restartWizard();
    void onSettingsButtonClicked();
    void onCurrentIdChanged(int newId);
    void onNetworkSettingsChanged(const Ovrin::Settings &settings);

private:
    void showSettingsButtonFor(int pageId);
    void clearIntroductionMessages(bool dropMetadata);

    class Private;
    std::unique_ptr<Private> d;
};

#endif // TABCONTROLLER_H
