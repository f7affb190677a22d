// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_INSTALLERCALCULATOR_H
#define OVRIN_INSTALLERCALCULATOR_H

#include "calculationlookups.h"
#include "component.h"
#include "packagemanagercore_p.h"

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QVector>

#include <memory>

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
    // The same with lookups made over these components before, which the engine keeps from one
    // calculation to the next.
    InstallerCalculator(const QList<Component *> &allComponents, std::shared_ptr<CalculationLookups> lookups);

    // False when a dependency is missing or dependencies form a cycle; the error text says
    // which. The components added until then stay in the result.
    bool appendComponentsToInstall(const QList<Component *> &components);

    QList<Component *> orderedComponentsToInstall() const;
    // Whether the component is in orderedComponentsToInstall().
    bool isToInstall(const Component *component) const;
    QString componentsToInstallError() const;

    QString installReason(const Component *component) const;
    // SelectedWithoutDependencies when nothing is recorded for the component.
    InstallReasonType installReasonType(const Component *component) const;
    QString installReasonReferencedComponent(const Component *component) const;

private:
    struct Reason
    {
        int type = -1;
        QString referencedComponentName;
    };

    bool appendComponentToInstall(int entry, const QString &version);
    void realAppendToInstallComponents(int entry, const QString &version);
    void insertInstallReason(int entry, InstallReasonType type, const QString &referencedComponentName = QString());
    QString recursionError(const Component *component) const;
    bool fail(const QString &error);

    // An update is available and the component is checked; the check state is read each time.
    bool updateRequested(int entry) const
    {
        return m_lookups->hasUpdate(entry) && m_lookups->component(entry)->isSelected();
    }
    // Whether a name (by its number in the lookups) is among the names to install.
    bool nameToInstall(int name) const { return name >= 0 && name < m_namesToInstall.size() && m_namesToInstall.at(name); }
    // The reason recorded for the component's name, null when there is none.
    const Reason *reason(const Component *component) const;
    // The names of the installed packages, read once per calculation when an automatic
    // dependency needs them.
    void prepareInstalledNames();
    bool autoDependenciesMet(const Component *component);

    QList<Component *> m_allComponents;
    std::shared_ptr<CalculationLookups> m_lookups;
    // By entry: the edges (CalculationLookups::Dependency::edge) whose resolution the component
    // has started, one bit each; edges past 64 as (component, dependency).
    QVector<quint64> m_visitedEdges;
    QSet<QPair<Component *, Component *>> m_visitedFarEdges;
    // By name number: the names of the components in the result.
    QVector<bool> m_namesToInstall;
    QString m_componentsToInstallError;
    QList<Component *> m_orderedComponentsToInstall;
    // By entry: the components in the result.
    QVector<bool> m_entriesToInstall;
    // By name number.
    QVector<Reason> m_reasons;

    bool m_installedNamesReady = false;
    QSet<QString> m_installedPackageNames;
};

} // namespace Ovrin

#endif // OVRIN_INSTALLERCALCULATOR_H
