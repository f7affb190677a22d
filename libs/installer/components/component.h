// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_COMPONENT_H
#define OVRIN_COMPONENT_H

#include "componentmodelhelper.h"

#include <QDir>
#include <QHash>
#include <QJSValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <memory>

class QDebug;
class QWidget;

namespace RivoUpdater {
class Update;
class UpdateOperation;
struct LocalPackage;
} // namespace RivoUpdater

namespace Ovrin {

class ComponentPrivate;
class PackageManagerCore;

// One installable package as the engine sees it: its metadata as text values under fixed keys,
// mirrored into the item data the component tree shows, and its place in the tree.
class Component : public QObject, public ComponentModelHelper
{
    Q_OBJECT
    Q_DISABLE_COPY(Component)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString displayName READ displayName)
    Q_PROPERTY(bool autoCreateOperations READ autoCreateOperations WRITE setAutoCreateOperations)
    Q_PROPERTY(QStringList archives READ archives)
    Q_PROPERTY(QStringList userInterfaces READ userInterfaces)
    Q_PROPERTY(QStringList dependencies READ dependencies)
    Q_PROPERTY(QStringList autoDependencies READ autoDependencies)
    Q_PROPERTY(bool fromOnlineRepository READ isFromOnlineRepository)
    Q_PROPERTY(QUrl repositoryUrl READ repositoryUrl)
    Q_PROPERTY(bool default READ isDefault)
    Q_PROPERTY(bool installed READ isInstalled)
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled)

public:
    // Sibling order: higher "SortingPriority" first, then the smaller "DisplayName".
    struct SortingPriorityGreaterThan
    {
        bool operator()(const Component *lhs, const Component *rhs) const;
    };

    explicit Component(PackageManagerCore *core);
    // Deletes the operations it still owns and its whole subtree.
    ~Component() override;

    void loadDataFromPackage(const RivoUpdater::Update &package);
    void loadDataFromPackage(const RivoUpdater::LocalPackage &package);

    // "Default" answers with isDefault().
    Q_INVOKABLE QString value(const QString &key, const QString &defaultValue = QString()) const;
    // Stores the value with the engine's variables replaced; valueChanged only when it changed.
    Q_INVOKABLE void setValue(const QString &key, const QString &value);
    QHash<QString, QString> variables() const;

    // The size of the subtree that stays or gets installed, stored as "UncompressedSizeSum".
    quint64 updateUncompressedSize();

    // A reference into the component: copy it where the component may change or go meanwhile.
    const QString &name() const;
    QString displayName() const;

    QString localTempPath() const;
    void setLocalTempPath(const QString &path);

    // From now on the engine, not the component, owns the performed operations.
    void markAsPerformedInstallation();

    PackageManagerCore *packageManagerCore() const;

    // Makes the component a child of this one; throws Ovrin::Error in updater mode.
    void appendComponent(Component *component);
    // The same for several components (none of them with a parent yet), sorting once.
    void appendComponents(const QList<Component *> &components);
    void removeComponent(Component *component);
    Component *parentComponent() const;
    // Every descendant, virtual ones included; empty in updater mode.
    QList<Component *> descendantComponents() const;

    bool isVirtual() const;
    Q_INVOKABLE bool isDefault() const;

    // Loads the script named by "Script" from the package directory, if there is one.
    void loadComponentScript();
    // Loads the script file into the component script engine with "component" bound to this
    // component; throws Ovrin::Error.
    void loadComponentScript(const QString &fileName);
    QJSValue scriptContext() const;
    // Lets the script retranslate its texts.
    void languageChanged();

    // Forms of the package (widget applications only); throws Ovrin::Error.
    void loadUserInterfaces(const QDir &directory, const QStringList &patterns);
    // Installs the catalogues that fit the interface language; never fails.
    void loadTranslations(const QDir &directory, const QStringList &patterns);
    // directory ends with a slash; licence name to file name. Throws Ovrin::Error.
    void loadLicenses(const QString &directory, const QHash<QString, QVariant> &licenseHash);
    QStringList userInterfaces() const;
    Q_INVOKABLE QWidget *userInterface(const QString &name) const;
    // Licence name to (file name as given, text).
    QHash<QString, QPair<QString, QString>> licenses() const;

    // The component's data archives as "installer://" paths, sorted by name.
    QStringList archives() const;
    // Creates the operations on first use.
    QList<RivoUpdater::UpdateOperation *> operations() const;
    // Creates a registered operation with the engine's variables replaced in its arguments; null
    // when there is no such operation. The caller adds it.
    RivoUpdater::UpdateOperation *createOperation(const QString &operationName,
                                                  const QStringList &parameters = QStringList());
    RivoUpdater::UpdateOperation *createOperation(const QString &operationName, const QString &parameter1,
        const QString &parameter2 = QString(), const QString &parameter3 = QString(),
        const QString &parameter4 = QString(), const QString &parameter5 = QString(),
        const QString &parameter6 = QString(), const QString &parameter7 = QString(),
        const QString &parameter8 = QString(), const QString &parameter9 = QString(),
        const QString &parameter10 = QString());
    void addOperation(RivoUpdater::UpdateOperation *operation);
    bool addOperation(const QString &operationName, const QStringList &parameters);
    void addElevatedOperation(RivoUpdater::UpdateOperation *operation);
    bool addElevatedOperation(const QString &operationName, const QStringList &parameters);
    // Script forms: the name, then texts or arrays of texts.
    Q_INVOKABLE void addOperation(const QJSValue &operationName);
    Q_INVOKABLE void addOperation(const QJSValue &operationName, const QJSValue &argument1,
        const QJSValue &argument2 = QJSValue(), const QJSValue &argument3 = QJSValue(),
        const QJSValue &argument4 = QJSValue(), const QJSValue &argument5 = QJSValue(),
        const QJSValue &argument6 = QJSValue(), const QJSValue &argument7 = QJSValue(),
        const QJSValue &argument8 = QJSValue(), const QJSValue &argument9 = QJSValue(),
        const QJSValue &argument10 = QJSValue());
    Q_INVOKABLE void addElevatedOperation(const QJSValue &operationName);
    Q_INVOKABLE void addElevatedOperation(const QJSValue &operationName, const QJSValue &argument1,
        const QJSValue &argument2 = QJSValue(), const QJSValue &argument3 = QJSValue(),
        const QJSValue &argument4 = QJSValue(), const QJSValue &argument5 = QJSValue(),
        const QJSValue &argument6 = QJSValue(), const QJSValue &argument7 = QJSValue(),
        const QJSValue &argument8 = QJSValue(), const QJSValue &argument9 = QJSValue(),
        const QJSValue &argument10 = QJSValue());
    // False once operation creation met an operation name that does not exist and was aborted.
    bool operationsCreatedSuccessfully() const;
    bool autoCreateOperations() const;

    // Accepts only paths inside the target directory.
    Q_INVOKABLE void registerPathForUninstallation(const QString &path, bool wipe = false);
    QList<QPair<QString, bool>> pathsForUninstallation() const;

    // Entries are the "Version" value followed by the path.
    Q_INVOKABLE void addDownloadableArchive(const QString &path);
    Q_INVOKABLE void removeDownloadableArchive(const QString &path);
    QStringList downloadableArchives() const;

    Q_INVOKABLE void addStopProcessForUpdateRequest(const QString &process);
    Q_INVOKABLE void removeStopProcessForUpdateRequest(const QString &process);
    Q_INVOKABLE void setStopProcessForUpdateRequest(const QString &process, bool requested);
    QStringList stopProcessForUpdateRequests() const;

    // Install state, from the metadata value "CurrentState".
    Q_INVOKABLE void setInstalled();
    Q_INVOKABLE bool isInstalled(const QString &version = QString()) const;
    // The value of "InstalledVersion".
    QString installedVersion() const;
    Q_INVOKABLE bool installationRequested() const;
    Q_INVOKABLE void setUninstalled();
    Q_INVOKABLE bool isUninstalled() const;
    Q_INVOKABLE bool uninstallationRequested() const;
    Q_INVOKABLE bool isFromOnlineRepository() const;
    Q_INVOKABLE void setUpdateAvailable(bool isUpdateAvailable);
    bool isUpdateAvailable() const;
    Q_INVOKABLE bool updateRequested() const;
    Q_INVOKABLE bool componentChangeRequested() const;
    bool isSelected() const;
    bool isSelectedForInstallation() const;
    bool forcedInstallation() const;

    QUrl repositoryUrl() const;
    void setRepositoryUrl(const QUrl &url);
    // The credentials of the repository the component came from, for fetching its archives.
    // Native code only: they are no metadata value and scripts cannot reach them.
    QString repositoryUsername() const;
    QString repositoryPassword() const;
    void setRepositoryCredentials(const QString &username, const QString &password);

    QStringList dependencies() const;
    QStringList autoDependencies() const;
    Q_INVOKABLE void addDependency(const QString &newDependency);
    // True when every "AutoDependOn" name is to be installed or already installed.
    Q_INVOKABLE bool isAutoDependOn(const QSet<QString> &componentsToInstall) const;

    // The script function that validates the component's custom page.
    void setValidatorCallbackName(const QString &name);
    bool validatePage();

public Q_SLOTS:
    // Hooks: the component script's function of the same name runs first; the built-in work
    // runs only when the script does not handle the step.
    virtual void beginInstallation();
    virtual void createOperations();
    virtual void createOperationsForArchive(const QString &archive);
    virtual void createOperationsForPath(const QString &path);
    void setAutoCreateOperations(bool autoCreateOperations);

Q_SIGNALS:
    void loaded();
    void virtualStateChanged();
    void valueChanged(const QString &key, const QString &value);

private:
    // Called by setValue() before valueChanged() is emitted.
    void updateModelData(const QString &key, const QString &value);

    friend class ComponentModelHelper;
    bool isChecksumFileOfSibling(const QString &path) const;
    QJSValue callHook(const QString &methodName, const QJSValueList &arguments = QJSValueList());
    // Throws Ovrin::Error naming the component unless name names one entry of a directory.
    void checkPathName(const QString &name, const QString &componentName) const;
    void addScriptOperation(const QJSValueList &arguments, bool elevated);
    QString m_validatorCallbackName;
    std::unique_ptr<ComponentPrivate> d;
};

QDebug operator<<(QDebug debug, const Component &component);

} // namespace Ovrin

#endif // OVRIN_COMPONENT_H
