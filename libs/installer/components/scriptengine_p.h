// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_SCRIPTENGINE_P_H
#define OVRIN_SCRIPTENGINE_P_H

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QSysInfo>
#include <QWidget>

namespace Ovrin {

class PackageManagerCore;
class ScriptEngine;
class WizardInterface;

// "installer.components()" and "installer.componentByName(name)" with wrapped components, and
// "installer.gainAdminRights()", whose failure must not unwind through the script engine.
class InstallerProxy : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(InstallerProxy)

public:
    InstallerProxy(ScriptEngine *engine, PackageManagerCore *core);

public Q_SLOTS:
    QJSValue components() const;
    QJSValue componentByName(const QString &componentName);
    // The engine's elevation, its failure raised as a script error.
    bool gainAdminRights();

private:
    ScriptEngine *const m_engine;
    QPointer<PackageManagerCore> m_core;
};

// "gui": forwards to the installer wizard when there is one and answers with empty results
// when there is none, so scripts run unchanged without a wizard.
class GuiProxy : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(GuiProxy)

public:
    GuiProxy(ScriptEngine *engine, QObject *parent);
    // The engine's GUI object; anything but a wizard counts as none.
    void setGuiObject(QObject *gui);

    Q_INVOKABLE QJSValue pageById(int id) const;
    Q_INVOKABLE QJSValue pageByObjectName(const QString &name) const;
    Q_INVOKABLE QJSValue currentPageWidget() const;
    Q_INVOKABLE QJSValue pageWidgetByObjectName(const QString &name) const;

    Q_INVOKABLE QString defaultButtonText(int wizardButton) const;
    Q_INVOKABLE void clickButton(int wizardButton, int delayInMs = 0);
    Q_INVOKABLE bool isButtonEnabled(int wizardButton);

    Q_INVOKABLE void useSettingsButton(bool use);
    Q_INVOKABLE void showSettingsButton(bool show);
    Q_INVOKABLE void setSettingsButtonEnabled(bool enable);

    Q_INVOKABLE QJSValue findChild(QObject *parent, const QString &objectName) const;
    Q_INVOKABLE QJSValue findChildren(QObject *parent, const QString &objectName) const;

    Q_INVOKABLE void setSilent(bool silent);
    Q_INVOKABLE void setTextItems(QObject *object, const QStringList &items);

    Q_INVOKABLE void setWindowFlags(int type);
    Q_INVOKABLE int windowFlags() const;
    Q_INVOKABLE void showHeadTitle(bool show, const QString &titleName = QString());
    Q_INVOKABLE QJSValue showProtocol(const QString &text = QString(), int x = 0, int y = 0,
                                      int width = 100, int height = 20);
    Q_INVOKABLE QJSValue showTipLabel(const QString &text = QString(), int x = 0, int y = 0,
                                      int width = 100, int height = 20);
    Q_INVOKABLE void setDragHeight(int iHeight);
    Q_INVOKABLE void setStyleSheet(const QString &styleSheet);
    Q_INVOKABLE void setStyleSheetPath(const QString &styleSheetPath);
    Q_INVOKABLE void setButtonText(int wizardButton, const QString &name);
    Q_INVOKABLE QJSValue getButton(int wizardButton);
    Q_INVOKABLE QJSValue setTimeOut(int timeout);

Q_SIGNALS:
    void interrupted();
    void languageChanged();
    void finishButtonClicked();
    void gotRestarted();
    void settingsButtonClicked();

public Q_SLOTS:
    void cancelButtonClicked();
    void reject();
    void rejectWithoutPrompt();
    void showFinishedPage();
    void setModified(bool value);

private:
    // The wizard while it lives, else null.
    WizardInterface *wizard() const;

    ScriptEngine *const m_engine;
    QPointer<QWidget> m_gui;
};

// "console" and "print": one debug log line per call.
class ConsoleProxy : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ConsoleProxy)

public:
    ConsoleProxy() = default;

public Q_SLOTS:
    void log(const QString &log);
};

// "QFileDialog": the modal choosers; without a GUI they answer with an empty text at once.
class QFileDialogProxy : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QFileDialogProxy)

public:
    QFileDialogProxy() = default;

public Q_SLOTS:
    QString getExistingDirectory(const QString &caption, const QString &dir);
    QString getOpenFileName(const QString &caption, const QString &dir, const QString &filter);
};

// "QDesktopServices": opening URLs and the standard locations.
class QDesktopServicesProxy : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QDesktopServicesProxy)

public:
    QDesktopServicesProxy() = default;

public Q_SLOTS:
    bool openUrl(const QString &url) const;
    QString displayName(int location) const;
    QString storageLocation(int location) const;
};

// "systemInfo": what the running system says about itself.
class SystemInfo : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(SystemInfo)
    Q_PROPERTY(QString currentCpuArchitecture READ currentCpuArchitecture CONSTANT)
    Q_PROPERTY(QString kernelType READ kernelType CONSTANT)
    Q_PROPERTY(QString kernelVersion READ kernelVersion CONSTANT)
    Q_PROPERTY(QString productType READ productType CONSTANT)
    Q_PROPERTY(QString productVersion READ productVersion CONSTANT)
    Q_PROPERTY(QString prettyProductName READ prettyProductName CONSTANT)

public:
    SystemInfo() = default;

    QString currentCpuArchitecture() const { return QSysInfo::currentCpuArchitecture(); }
    QString kernelType() const { return QSysInfo::kernelType(); }
    QString kernelVersion() const { return QSysInfo::kernelVersion(); }
    QString productType() const { return QSysInfo::productType(); }
    QString productVersion() const { return QSysInfo::productVersion(); }
    QString prettyProductName() const { return QSysInfo::prettyProductName(); }
};

} // namespace Ovrin

#endif // OVRIN_SCRIPTENGINE_P_H
