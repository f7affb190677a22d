// SPDX-License-Identifier: LGPL-2.1-or-later
#include "component.h"

#include "component_p.h"
#include "errors.h"
#include "fileutils.h"
#include "globals.h"
#include "localpackagehub.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "scriptengine.h"
#include "update.h"
#include "updateoperation.h"

#include <QFont>
#include <QMetaType>

#include <algorithm>

namespace Ovrin {

namespace {

const QString scName = QStringLiteral("Name");
const QString scDisplayName = QStringLiteral("DisplayName");
const QString scDescription = QStringLiteral("Description");
const QString scDefault = QStringLiteral("Default");
const QString scVirtual = QStringLiteral("Virtual");
const QString scCheckable = QStringLiteral("Checkable");
const QString scForcedInstallation = QStringLiteral("ForcedInstallation");
const QString scUncompressedSize = QStringLiteral("UncompressedSize");
const QString scUncompressedSizeSum = QStringLiteral("UncompressedSizeSum");
const QString scUpdateText = QStringLiteral("UpdateText");
const QString scSortingPriority = QStringLiteral("SortingPriority");
const QString scScript = QStringLiteral("Script");

bool isTrue(const QString &text)
{
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

quint64 sizeValue(const QString &text)
{
    bool ok = false;
    const quint64 size = text.toULongLong(&ok);
    return ok ? size : 0;
}

QString dateText(const QDate &date)
{
    return date.isNull() ? QString() : date.toString(Qt::TextDate);
}

void takeFromParent(Component *component, QList<Component *> &children, QList<Component *> &allChildren)
{
    children.removeAll(component);
    allChildren.removeAll(component);
}

} // namespace

ComponentPrivate::ComponentPrivate(PackageManagerCore *core, Component *owner) : m_owner(owner), m_core(core)
{ }

ComponentPrivate::~ComponentPrivate()
{
    for (const QPointer<QWidget> &widget : qAsConst(m_userInterfaces))
        delete widget.data();
}

bool Component::SortingPriorityGreaterThan::operator()(const Component *lhs, const Component *rhs) const
{
    const int lhsPriority = lhs->value(scSortingPriority).toInt();
    const int rhsPriority = rhs->value(scSortingPriority).toInt();
    if (lhsPriority == rhsPriority)
        return lhs->displayName() < rhs->displayName();
    return lhsPriority > rhsPriority;
}

Component::Component(PackageManagerCore *core) : d(new ComponentPrivate(core, this))
{
    setPrivate(d.get());
    connect(this, &Component::valueChanged, this, &Component::updateModelData);
    qRegisterMetaType<QList<Component *>>("QList<Ovrin::Component*>");
}

Component::~Component()
{
    if (d->m_parentComponent) {
        d->m_parentComponent->d->m_childComponents.removeAll(this);
        d->m_parentComponent->d->m_allChildComponents.removeAll(this);
    }
    if (!d->m_installationPerformed)
        qDeleteAll(d->m_operations);
    d->m_operations.clear();

    const QList<Component *> children = d->m_allChildComponents;
    qDeleteAll(children);
    d.reset();
}

void Component::loadDataFromPackage(const RivoUpdater::Update &package)
{
    static const QStringList keys = {
        scName, scDisplayName, scDescription, scDefault, QStringLiteral("AutoDependOn"),
        QStringLiteral("CompressedSize"), scUncompressedSize, QStringLiteral("Version"),
        QStringLiteral("inheritVersionFrom"), QStringLiteral("Dependencies"),
        QStringLiteral("DownloadableArchives"), scVirtual, scSortingPriority, QStringLiteral("Essential"),
        scUpdateText, QStringLiteral("NewComponent"), QStringLiteral("RequiresAdminRights"), scScript,
        QStringLiteral("Replaces"), QStringLiteral("ReleaseDate"), scCheckable
    };
    for (const QString &key : keys)
        setValue(key, package.data(key).toString());

    QString forced = package.data(scForcedInstallation, QStringLiteral("false")).toString().toLower();
    if (PackageManagerCore::noForceInstallation())
        forced = QStringLiteral("false");
    setValue(scForcedInstallation, forced);
    if (forced == QLatin1String("true")) {
        setCheckable(false);
        setCheckState(Qt::Checked);
    }

    setLocalTempPath(pathFromUrl(package.packageSource().url));
    // Forms, translations and licence texts are loaded from "<local temp path>/<name>/" by the
    // loaders of the component's user interfaces.
}

void Component::loadDataFromPackage(const RivoUpdater::LocalPackage &package)
{
    setValue(scName, package.name);
    setValue(scDisplayName, package.title);
    setValue(scDescription, package.description);
    setValue(QStringLiteral("Version"), package.version);
    setValue(QStringLiteral("inheritVersionFrom"), package.inheritVersionFrom);
    setValue(QStringLiteral("InstalledVersion"), package.version);
    setValue(QStringLiteral("LastUpdateDate"), dateText(package.lastUpdateDate));
    setValue(QStringLiteral("InstallDate"), dateText(package.installDate));
    setValue(scUncompressedSize, QString::number(package.uncompressedSize));
    setValue(QStringLiteral("Dependencies"), package.dependencies.join(QLatin1Char(',')));
    setValue(QStringLiteral("AutoDependOn"), package.autoDependencies.join(QLatin1Char(',')));
    setValue(scForcedInstallation, boolText(package.forcedInstallation));
    if (package.forcedInstallation && !PackageManagerCore::noForceInstallation()) {
        setCheckable(false);
        setCheckState(Qt::Checked);
    }
    setValue(scVirtual, boolText(package.virtualComponent));
    setValue(QStringLiteral("CurrentState"), QStringLiteral("Installed"));
    setValue(scCheckable, boolText(package.checkable));
}

QString Component::value(const QString &key, const QString &defaultValue) const
{
    if (key == scDefault)
        return boolText(isDefault());
    return d->m_vars.value(key, defaultValue);
}

void Component::setValue(const QString &key, const QString &value)
{
    const QString normalized = d->m_core->replaceVariables(value);
    if (d->m_vars.value(key) == normalized)
        return;
    if (key == scName)
        d->m_componentName = normalized;
    if (key == scCheckable)
        setCheckable(normalized.toLower() == QLatin1String("true"));
    d->m_vars[key] = normalized;
    Q_EMIT valueChanged(key, normalized);
}

QHash<QString, QString> Component::variables() const
{
    return d->m_vars;
}

quint64 Component::updateUncompressedSize()
{
    quint64 size = 0;
    const InstallAction action = installAction();
    if (action == Install || action == KeepInstalled)
        size = sizeValue(d->m_vars.value(scUncompressedSize));
    for (Component *child : qAsConst(d->m_allChildComponents))
        size += child->updateUncompressedSize();
    setValue(scUncompressedSizeSum, QString::number(size));
    setData(humanReadableSize(qint64(size), 2), UncompressedSizeRole);
    return size;
}

QString Component::name() const
{
    return d->m_componentName;
}

QString Component::displayName() const
{
    return d->m_vars.value(scDisplayName);
}

QString Component::localTempPath() const
{
    return d->m_localTempPath;
}

void Component::setLocalTempPath(const QString &path)
{
    d->m_localTempPath = path;
}

void Component::markAsPerformedInstallation()
{
    d->m_installationPerformed = true;
}

PackageManagerCore *Component::packageManagerCore() const
{
    return d->m_core;
}

void Component::appendComponent(Component *component)
{
    if (d->m_core->isUpdater())
        throw Error(tr("Components cannot have children in updater mode."));

    // Taken from its old parent first, so that a component appended to its own parent is moved.
    if (Component *oldParent = component->d->m_parentComponent) {
        takeFromParent(component, oldParent->d->m_childComponents,
                       oldParent->d->m_allChildComponents);
        component->d->m_parentComponent = nullptr;
    }

    if (component->isVirtual()) {
        d->m_allChildComponents.append(component);
    } else {
        const QList<Component *> virtualTail = d->m_allChildComponents.mid(d->m_childComponents.count());
        d->m_childComponents.append(component);
        std::sort(d->m_childComponents.begin(), d->m_childComponents.end(), SortingPriorityGreaterThan());
        d->m_allChildComponents = d->m_childComponents + virtualTail;
    }
    component->d->m_parentComponent = this;
    setTristate(!d->m_childComponents.isEmpty());
}

void Component::removeComponent(Component *component)
{
    if (component->d->m_parentComponent != this)
        return;
    component->d->m_parentComponent = nullptr;
    takeFromParent(component, d->m_childComponents, d->m_allChildComponents);
}

Component *Component::parentComponent() const
{
    return d->m_parentComponent;
}

QList<Component *> Component::descendantComponents() const
{
    QList<Component *> descendants;
    if (d->m_core->isUpdater())
        return descendants;
    descendants = d->m_allChildComponents;
    for (Component *child : qAsConst(d->m_allChildComponents))
        descendants += child->descendantComponents();
    return descendants;
}

bool Component::isVirtual() const
{
    return isTrue(d->m_vars.value(scVirtual, QStringLiteral("false")));
}

bool Component::isDefault() const
{
    if (isVirtual())
        return false;
    const QString defaultValue = d->m_vars.value(scDefault);
    if (defaultValue.compare(QLatin1String("script"), Qt::CaseInsensitive) != 0)
        return isTrue(defaultValue);
    try {
        const QJSValue result = d->m_core->componentScriptEngine()->callScriptMethod(
            d->m_scriptContext, QStringLiteral("isDefault"));
        return result.toBool();
    } catch (const Error &error) {
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(), QStringLiteral("isDefaultError"),
                                    tr("Cannot resolve isDefault in %1").arg(name()), error.message(),
                                    QMessageBox::Ok);
    }
    return false;
}

void Component::loadComponentScript()
{
    const QString script = d->m_vars.value(scScript);
    if (d->m_localTempPath.isEmpty() || script.isEmpty())
        return;
    loadComponentScript(QStringLiteral("%1/%2/%3").arg(d->m_localTempPath, name(), script));
}

void Component::loadComponentScript(const QString &fileName)
{
    ScriptEngine *engine = d->m_core->componentScriptEngine();
    d->m_scriptContext = engine->loadInContext(QStringLiteral("Component"), fileName, QString(),
                                               { { QStringLiteral("component"), engine->newQObject(this) } });
    Q_EMIT loaded();
    languageChanged();
}

QJSValue Component::scriptContext() const
{
    return d->m_scriptContext;
}

void Component::languageChanged()
{
    d->m_core->componentScriptEngine()->callScriptMethod(d->m_scriptContext, QStringLiteral("retranslateUi"));
}

void Component::updateModelData(const QString &key, const QString &value)
{
    if (key == scVirtual) {
        setData(isTrue(value) ? PackageManagerCore::virtualComponentsFont() : QFont(), Qt::FontRole);
        if (Component *parent = d->m_parentComponent) {
            d->m_parentComponent = nullptr;
            takeFromParent(this, parent->d->m_childComponents, parent->d->m_allChildComponents);
            parent->appendComponent(this);
        }
        Q_EMIT virtualStateChanged();
    }

    if (key == QLatin1String("RemoteDisplayVersion"))
        setData(value, RemoteDisplayVersionRole);
    if (key == scDisplayName)
        setData(value, Qt::DisplayRole);
    if (key == QLatin1String("DisplayVersion"))
        setData(value, DisplayVersionRole);
    if (key == QLatin1String("ReleaseDate"))
        setData(value, ReleaseDateRole);
    if (key == scUncompressedSize) {
        const quint64 sum = sizeValue(d->m_vars.value(scUncompressedSizeSum));
        setData(humanReadableSize(qint64(sum), 2), UncompressedSizeRole);
    }

    const QString updateInfo = d->m_vars.value(scUpdateText);
    if (d->m_core->isUpdater() && !updateInfo.isEmpty()) {
        const QString toolTip =
            d->m_vars.value(scDescription) + QLatin1String("<br><br>") + tr("Update Info: ") + updateInfo;
        setData(toolTip, Qt::ToolTipRole);
    } else {
        setData(QStringLiteral("<html><body>%1</body></html>").arg(d->m_vars.value(scDescription)),
                Qt::ToolTipRole);
    }
}

} // namespace Ovrin
