// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_COMPONENT_P_H
#define OVRIN_COMPONENT_P_H

#include <QHash>
#include <QJSValue>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

namespace RivoUpdater {
class UpdateOperation;
}

namespace Ovrin {

class Component;
class PackageManagerCore;

class ComponentPrivate
{
    Q_DISABLE_COPY(ComponentPrivate)

public:
    ComponentPrivate(PackageManagerCore *core, Component *owner);
    ~ComponentPrivate();

    Component *const m_owner;
    PackageManagerCore *const m_core;
    Component *m_parentComponent = nullptr;
    QList<RivoUpdater::UpdateOperation *> m_operations;
    RivoUpdater::UpdateOperation *m_licenseOperation = nullptr;
    RivoUpdater::UpdateOperation *m_minimumProgressOperation = nullptr;

    bool m_installationPerformed = false;
    bool m_operationsCreated = false;
    bool m_autoCreateOperations = true;
    bool m_operationsCreatedSuccessfully = true;

    QString m_componentName;
    QUrl m_repositoryUrl;
    QString m_repositoryUsername;
    QString m_repositoryPassword;
    QString m_localTempPath;
    QJSValue m_scriptContext;
    QHash<QString, QString> m_vars;
    // "Dependencies" and "AutoDependOn" split, kept until the value changes: the selection
    // asks for them on every check change.
    QStringList m_dependencies;
    QStringList m_autoDependencies;
    // The value of "InstalledVersion".
    QString m_installedVersion;
    // "UncompressedSize" as a number, and the last sum stored under "UncompressedSizeSum"
    // while that value has not been changed by anyone else: each check change sums them all.
    quint64 m_uncompressedSize = 0;
    // The description that the tool tip was last made from, and the count of tool-tip writes
    // right after: while both hold, the tool tip is still the one made from it.
    bool m_toolTipKept = false;
    QString m_toolTipDescription;
    quint32 m_toolTipWrites = 0;
    // How often "Description" was stored, now and when the tool tip was last checked against it.
    quint64 m_descriptionChanges = 0;
    quint64 m_toolTipDescriptionChanges = 0;
    quint64 m_sizeSum = 0;
    bool m_sizeSumStored = false;
    // Non-virtual children in sorted order.
    QList<Component *> m_childComponents;
    // The sorted children followed by the virtual ones; owns them.
    QList<Component *> m_allChildComponents;
    QStringList m_downloadableArchives;
    QStringList m_stopProcessForUpdateRequests;
    QHash<QString, QPointer<QWidget>> m_userInterfaces;
    QHash<QString, QPair<QString, QString>> m_licenses;
    QList<QPair<QString, bool>> m_pathsForUninstallation;
};

} // namespace Ovrin

#endif // OVRIN_COMPONENT_P_H
