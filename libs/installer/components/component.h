// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_COMPONENT_H
#define OVRIN_COMPONENT_H

#include "componentmodelhelper.h"

#include <QHash>
#include <QJSValue>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace RivoUpdater {
class Update;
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

    QString name() const;
    QString displayName() const;

    QString localTempPath() const;
    void setLocalTempPath(const QString &path);

    // From now on the engine, not the component, owns the performed operations.
    void markAsPerformedInstallation();

    PackageManagerCore *packageManagerCore() const;

    // Makes the component a child of this one; throws Ovrin::Error in updater mode.
    void appendComponent(Component *component);
    void removeComponent(Component *component);
    Component *parentComponent() const;
    // Every descendant, virtual ones included; empty in updater mode.
    QList<Component *> descendantComponents() const;

    bool isVirtual() const;
    bool isDefault() const;

    // Loads the script named by "Script" from the package directory, if there is one.
    void loadComponentScript();
    // Loads the script file into the component script engine with "component" bound to this
    // component; throws Ovrin::Error.
    void loadComponentScript(const QString &fileName);
    QJSValue scriptContext() const;
    // Lets the script retranslate its texts.
    void languageChanged();

Q_SIGNALS:
    void loaded();
    void virtualStateChanged();
    void valueChanged(const QString &key, const QString &value);

private Q_SLOTS:
    void updateModelData(const QString &key, const QString &value);

private:
    friend class ComponentModelHelper;
    QString m_validatorCallbackName;
    std::unique_ptr<ComponentPrivate> d;
};

} // namespace Ovrin

#endif // OVRIN_COMPONENT_H
