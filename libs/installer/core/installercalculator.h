// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_INSTALLERCALCULATOR_H
#define OVRIN_INSTALLERCALCULATOR_H

#include "packagemanagercore_p.h"

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

namespace Ovrin {

class Component;

// Turns a selection into the components a run installs, in install order: the selection, the
// dependencies that are missing or required in a newer version, and the components whose
// automatic dependencies all get or are installed. Serves one calculation.
class InstallerCalculator
{
    Q_DECLARE_TR_FUNCTIONS(InstallerCalculator)
    Q_DISABLE_COPY(InstallerCalculator)

public:
    enum InstallReasonType {
        AddedAsAutoDependency = 0,
        AddedAsDependency = 1,
        HasResolvedDependencies = 2,
        SelectedWithoutDependencies = 3
    };

    // Dependencies are looked up among these only; they are not owned.
    explicit InstallerCalculator(const QList<Component *> &allComponents);

    // False when a dependency is missing or dependencies form a cycle; the error text says
    // which. The components added until then stay in the result.
    bool appendComponentsToInstall(const QList<Component *> &components);

    QList<Component *> orderedComponentsToInstall() const;
    QString componentsToInstallError() const;

    QString installReason(const Component *component) const;
    // SelectedWithoutDependencies when nothing is recorded for the component.
    InstallReasonType installReasonType(const Component *component) const;
    QString installReasonReferencedComponent(const Component *component) const;

private:
    bool appendComponentToInstall(Component *component, const QString &version);
    void realAppendToInstallComponents(Component *component, const QString &version);
    void insertInstallReason(const Component *component, InstallReasonType type,
                             const QString &referencedComponentName = QString());
    QString recursionError(const Component *component) const;
    bool fail(const QString &error);

    // The name index, the components with automatic dependencies (in list order) and the names
    // of the installed packages, made once per calculation.
    void prepareLookups();
    bool autoDependenciesMet(const Component *component);

    QList<Component *> m_allComponents;
    // (component, dependency) for each dependency whose resolution the component has started.
    QSet<QPair<Component *, Component *>> m_visitedDependencies;
    QSet<QString> m_toInstallComponentIds;
    QString m_componentsToInstallError;
    QList<Component *> m_orderedComponentsToInstall;
    QHash<QString, QPair<InstallReasonType, QString>> m_toInstallComponentIdReasonHash;

    ComponentNameIndex m_nameIndex;
    bool m_lookupsReady = false;
    QList<Component *> m_autoDependOnCandidates;
    QSet<QString> m_installedPackageNames;
};

} // namespace Ovrin

#endif // OVRIN_INSTALLERCALCULATOR_H
