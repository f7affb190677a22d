// SPDX-License-Identifier: LGPL-2.1-or-later
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "component.h"
#include "installercalculator.h"
#include "uninstallercalculator.h"

#include <limits>

namespace Ovrin {

namespace {

// Sizes from package metadata can be anything; a sum never wraps round to a small figure.
quint64 sizeSum(const PackageManagerCore *core, const QString &valueName)
{
    quint64 sum = 0;
    const QList<Component *> toInstall = core->orderedComponentsToInstall();
    for (Component *component : toInstall) {
        // size() gives 0 unless the component's install action is Install, so the actions must be
        // set before this sum means anything.
        const quint64 value = core->size(component, valueName);
        // The test subtracts because sum + value would already have wrapped. With 5 left below the
        // maximum and a value of 10, 10 > 5 holds and the sum is pinned to the maximum, where
        // later values leave it.
        sum = value > std::numeric_limits<quint64>::max() - sum ? std::numeric_limits<quint64>::max() : sum + value;
    }
    return sum;
}

// Escaping comes before insertion, so only the item tags written here act as markup. With a single
// arg() call, a %1 inside the text stays as it is.
QString listItem(const QString &text)
{
    return QStringLiteral("<li> %1 </li>").arg(text.toHtmlEscaped());
}

} // namespace

// -- private part

std::shared_ptr<CalculationLookups> PackageManagerCorePrivate::calculationLookups()
{
    const ComponentListsStamp stamp = componentListsStamp();
    // The cached lookups are shared until the list stamp or one of the two generation counters
    // differs from the value saved with them. The lambda holds a plain this pointer, so the
    // lookups must not resolve names after this object is gone.
    if (!m_calculationLookups || m_calculationLookupsStamp != stamp
        || m_calculationLookupsDependencies != m_componentDependenciesGeneration
        || m_calculationLookupsValues != m_componentLookupValuesGeneration) {
        // A calculator that still has the old lookups keeps them.
        m_calculationLookups = std::make_shared<CalculationLookups>([this](const QString &dependency) {
            return componentByName(dependency, PackageManagerCore::RootComponents
                                       | PackageManagerCore::DescendantComponents
                                       | PackageManagerCore::DependencyComponents);
        });
        m_calculationLookupsStamp = stamp;
        m_calculationLookupsDependencies = m_componentDependenciesGeneration;
        m_calculationLookupsValues = m_componentLookupValuesGeneration;
    }
    return m_calculationLookups;
}

// Creates the calculator on first use and returns the same one until clearInstallerCalculator()
// deletes it. Callers borrow the pointer and must not keep it across a clear. A calculator created
// here has had nothing appended yet; calculateInstallation() does that.
InstallerCalculator *PackageManagerCorePrivate::installerCalculator()
{
    if (!m_installerCalculator) {
        m_installerCalculator = new InstallerCalculator(m_core->components(
            PackageManagerCore::RootComponents | PackageManagerCore::DescendantComponents
            | PackageManagerCore::DependencyComponents), calculationLookups());
    }
    return m_installerCalculator;
}

QList<Component *> PackageManagerCorePrivate::localInstalledComponents()
{
    const QStringList names = localInstalledPackageNames();
    // The names and what they find change far less often than the check states.
    const ComponentListsStamp stamp = componentListsStamp();
    // isSharedWith() compares the storage of the lists, not their text, so the check costs the
    // same for any length. An equal list with storage of its own merely causes a rebuild. The
    // saved copy keeps its storage alive, so that address can't be reused by a different list.
    if (!names.isSharedWith(m_localInstalledNames) || m_localInstalledStamp != stamp
        || m_localInstalledValues != m_componentLookupValuesGeneration) {
        m_localInstalledComponents.clear();
        for (const QString &name : names) {
            // Names that match no component are skipped, so the result can be shorter than the
            // list of names.
            if (Component *component = m_core->componentByName(name))
                m_localInstalledComponents.append(component);
        }
        m_localInstalledNames = names;
        m_localInstalledStamp = stamp;
        m_localInstalledValues = m_componentLookupValuesGeneration;
    }
    // The returned copy shares its storage with the member. uninstallerCalculator() relies on this
    // to see that the list is unchanged.
    return m_localInstalledComponents;
}

QSet<QString> PackageManagerCorePrivate::localInstalledPackageNameSet()
{
    const QStringList names = localInstalledPackageNames();
    // The set depends on the names alone, so shared storage is enough to reuse it and no stamp is
    // compared.
    if (!names.isSharedWith(m_localInstalledNameSetSource)) {
        m_localInstalledNameSet = QSet<QString>(names.cbegin(), names.cend());
        m_localInstalledNameSetSource = names;
    }
    return m_localInstalledNameSet;
}

UninstallerCalculator *PackageManagerCorePrivate::uninstallerCalculator()
{
    if (!m_uninstallerCalculator) {
        QList<Component *> installed;
        QSet<Component *> requested;
        const QList<Component *> components = localInstalledComponents();
        for (Component *component : components) {
            // Splits the installed components by their request flag: with A, B and C installed and
            // B requested, installed is A, C and requested holds B. The split is fixed when the
            // calculator is created, so later flag changes need a clear first.
            if (component->uninstallationRequested())
                requested.insert(component);
            else
                installed.append(component);
        }
        // The lookups over all of them stay from one check change to the next.
        const ComponentListsStamp stamp = componentListsStamp();
        if (!m_autoDependOnLookups || !components.isSharedWith(m_autoDependOnSource) || m_autoDependOnStamp != stamp
            || m_autoDependOnValues != m_componentLookupValuesGeneration) {
            // Built from the complete list, requested components included, so changing a request
            // flag alone doesn't make these lookups stale.
            m_autoDependOnLookups = UninstallerCalculator::findAutoDependOn(components);
            m_autoDependOnSource = components;
            m_autoDependOnStamp = stamp;
            m_autoDependOnValues = m_componentLookupValuesGeneration;
        }
        m_uninstallerCalculator = new UninstallerCalculator(installed, m_autoDependOnLookups, requested);
    }
    return m_uninstallerCalculator;
}

void PackageManagerCorePrivate::clearInstallerCalculator()
{
    delete m_installerCalculator;
    // The getter creates a calculator only when the pointer is null, so without this reset it
    // would return the deleted one.
    m_installerCalculator = nullptr;
}

void PackageManagerCorePrivate::clearUninstallerCalculator()
{
    delete m_uninstallerCalculator;
    m_uninstallerCalculator = nullptr;
}

// Starts from a fresh calculator so that nothing from an earlier selection remains. The calculator
// stays in place afterwards, also on failure, because the install order, reasons and error text
// are read from it.
bool PackageManagerCorePrivate::calculateInstallation(const QList<Component *> &components)
{
    clearInstallerCalculator();
    return installerCalculator()->appendComponentsToInstall(components);
}

void PackageManagerCorePrivate::calculateUninstallation(const QList<Component *> &components)
{
    // Clearing makes the next call split the installed components again by their current request
    // flags.
    clearUninstallerCalculator();
    uninstallerCalculator()->appendComponentsToUninstall(components);
}

QList<Component *> PackageManagerCorePrivate::componentsRequestedForUninstallation()
{
    QList<Component *> requested;
    const QList<Component *> all = m_core->components(PackageManagerCore::AllComponentKinds);
    for (Component *component : all) {
        if (component->uninstallationRequested())
            requested.append(component);
    }
    // Usually nothing is requested; the install order is looked at only when something is.
    if (requested.isEmpty())
        return requested;
    // The filter uses the install calculator as it stands now. To take account of a new selection,
    // calculateInstallation() must run first. A component that is both requested for removal and
    // due for installation is left out of the result.
    const InstallerCalculator *calculator = installerCalculator();
    QList<Component *> kept;
    for (Component *component : qAsConst(requested)) {
        if (!calculator->isToInstall(component))
            kept.append(component);
    }
    return kept;
}

void PackageManagerCorePrivate::storeCheckState()
{
    // Each snapshot replaces the one before, so components no longer in the lists drop out. The
    // keys are plain pointers, and restoring calls through them; forgetComponents() has to remove
    // a component before it is destroyed.
    m_coreCheckedHash.clear();
    const QList<Component *> components = m_core->components(PackageManagerCore::RootComponents
        | PackageManagerCore::DescendantComponents | PackageManagerCore::DependencyComponents);
    for (Component *component : components)
        m_coreCheckedHash.insert(component, component->checkState());
}

void PackageManagerCorePrivate::restoreCheckState()
{
    // Without a snapshot nothing changes, and a finished calculation stays valid.
    if (m_coreCheckedHash.isEmpty())
        return;
    for (auto it = m_coreCheckedHash.cbegin(); it != m_coreCheckedHash.cend(); ++it)
        it.key()->setCheckState(it.value());
    // A snapshot is used once. Resetting the flag makes the next calculateComponentsToInstall()
    // work from the restored states instead of returning the earlier result.
    m_coreCheckedHash.clear();
    m_installSelectionCalculated = false;
}

void PackageManagerCorePrivate::forgetComponents(const QSet<Component *> &components)
{
    if (components.isEmpty())
        return;
    // Both calculators were built from component pointers, so they are dropped whole and created
    // again on demand. The loop below uses the pointers only as hash keys.
    clearInstallerCalculator();
    clearUninstallerCalculator();
    for (Component *component : components)
        m_coreCheckedHash.remove(component);
}

// -- engine

void PackageManagerCore::componentsToInstallNeedsRecalculation()
{
    d->clearInstallerCalculator();
    d->clearUninstallerCalculator();

    // Installation is calculated first because componentsRequestedForUninstallation() filters
    // against its result. The stored flag lets calculateComponentsToInstall() skip the work after
    // a success and try again after a failure.
    d->m_installSelectionCalculated = d->calculateInstallation(componentsMarkedForInstallation());
    d->calculateUninstallation(d->componentsRequestedForUninstallation());

    // Installations win over removals, removals over the kept state. Each component gets its
    // final action at once, so that an unchanged action is not stored again.
    const QSet<Component *> toUninstall = d->uninstallerCalculator()->componentsToUninstall();
    const InstallerCalculator *installing = d->installerCalculator();
    const QList<Component *> toInstall = installing->orderedComponentsToInstall();
    const QList<Component *> all = components(AllComponentKinds);
    for (Component *component : all) {
        // The order of the tests sets the precedence: a component in both sets gets Install, and
        // an installed one in neither gets KeepInstalled.
        if (installing->isToInstall(component))
            component->setInstallAction(ComponentModelHelper::Install);
        else if (toUninstall.contains(component))
            component->setInstallAction(ComponentModelHelper::Uninstall);
        else
            component->setInstallAction(component->isInstalled() ? ComponentModelHelper::KeepInstalled
                                                                 : ComponentModelHelper::KeepUninstalled);
    }
    // Components outside the lists, if any, get the same.
    for (Component *component : toUninstall) {
        // Without this test a component in both sets would switch to Uninstall here and back to
        // Install in the next loop.
        if (!installing->isToInstall(component))
            component->setInstallAction(ComponentModelHelper::Uninstall);
    }
    for (Component *component : toInstall)
        component->setInstallAction(ComponentModelHelper::Install);

    // Runs once all actions are final, since size() counts a component only while its action is
    // Install.
    const QList<Component *> roots = components(RootComponents);
    for (Component *root : roots)
        root->updateUncompressedSize();
}

bool PackageManagerCore::calculateComponentsToInstall()
{
    Q_EMIT aboutCalculateComponentsToInstall();
    // Both signals are emitted even when the earlier result is reused, so listeners always get the
    // pair.
    if (!d->m_installSelectionCalculated) {
        d->clearInstallerCalculator();
        const QList<Component *> marked = componentsMarkedForInstallation();
        // The snapshot is taken before the calculation, so restoreCheckState() returns to the
        // states that it started from.
        d->storeCheckState();
        d->m_installSelectionCalculated = d->calculateInstallation(marked);
    }
    Q_EMIT finishedCalculateComponentsToInstall();
    return d->m_installSelectionCalculated;
}

bool PackageManagerCore::calculateComponentsToUninstall()
{
    Q_EMIT aboutCalculateComponentsToUninstall();
    // In updater mode no removal is calculated and no snapshot taken, but both signals are still
    // sent and the result is true.
    if (!isUpdater()) {
        const QList<Component *> requested = d->componentsRequestedForUninstallation();
        d->clearUninstallerCalculator();
        d->storeCheckState();
        d->calculateUninstallation(requested);
    }
    Q_EMIT finishedCalculateComponentsToUninstall();
    return true;
}

bool PackageManagerCore::calculateComponents(QString *displayString)
{
    // Removals come before installations. If the install step has to calculate, its snapshot
    // replaces the one taken by the removal step.
    calculateComponentsToUninstall();
    const bool resolved = calculateComponentsToInstall();

    // Names and errors come from package metadata: they are shown as text, never as markup.
    QString html;
    if (!resolved) {
        html = QStringLiteral("<h2><font color=\"red\">%1</font></h2><ul>")
                   .arg(tr("Cannot resolve all dependencies."));
        // The error is optional; without one the heading stands above an empty list. The text is
        // handed over before returning false, so a caller can show why it failed.
        const QString error = componentsToInstallError();
        if (!error.isEmpty())
            html += listItem(error);
        html += QLatin1String("</ul>");
        if (displayString)
            *displayString = html;
        return false;
    }

    if (!isUpdater()) {
        QStringList removed;
        const QSet<Component *> toUninstall = d->uninstallerCalculator()->componentsToUninstall();
        for (const Component *component : toUninstall)
            removed.append(component->name());
        if (!removed.isEmpty()) {
            // A QSet has no defined order, so sorting keeps the text the same from run to run.
            removed.sort();
            html += QStringLiteral("<h3>%1</h3><ul>").arg(tr("Components about to be removed."));
            for (const QString &name : qAsConst(removed))
                html += listItem(name);
            html += QLatin1String("</ul>");
        }
    }

    QString lastReason;
    const InstallerCalculator *calculator = d->installerCalculator();
    const QList<Component *> toInstall = calculator->orderedComponentsToInstall();
    for (const Component *component : toInstall) {
        const QString reason = calculator->installReason(component);
        // A heading starts whenever the reason differs from that of the component before. Reasons
        // A, A, B give two headings, while A, B, A gives three, because the install order is kept
        // rather than regrouped.
        if (reason != lastReason) {
            if (!lastReason.isEmpty())
                html += QLatin1String("</ul>");
            html += QStringLiteral("<h3>%1</h3><ul>").arg(reason.toHtmlEscaped());
            lastReason = reason;
        }
        html += listItem(component->name());
    }
    // Closes the list of the last group, which the loop leaves open.
    if (!toInstall.isEmpty())
        html += QLatin1String("</ul>");

    if (displayString)
        *displayString = html;
    return true;
}

QList<Component *> PackageManagerCore::orderedComponentsToInstall() const
{
    return d->installerCalculator()->orderedComponentsToInstall();
}

// Reads the current calculator, so the text belongs to the latest calculateInstallation() and is
// lost when the calculator is cleared.
QString PackageManagerCore::componentsToInstallError() const
{
    return d->installerCalculator()->componentsToInstallError();
}

QString PackageManagerCore::installReason(Component *component) const
{
    return d->installerCalculator()->installReason(component);
}

// The list is made from a set, so its order is unspecified and callers must not depend on it.
QList<Component *> PackageManagerCore::componentsToUninstall() const
{
    return d->uninstallerCalculator()->componentsToUninstall().values();
}

quint64 PackageManagerCore::size(Component *component, const QString &valueName) const
{
    if (component->installAction() != ComponentModelHelper::Install)
        return 0;
    bool ok = false;
    // Only plain decimal values count: "2048" gives 2048, while an empty, negative or "0x10" value
    // fails to parse and gives 0.
    const quint64 value = component->value(valueName).toULongLong(&ok, 10);
    return ok ? value : 0;
}

quint64 PackageManagerCore::requiredDiskSpace() const
{
    return sizeSum(this, QStringLiteral("UncompressedSize"));
}

quint64 PackageManagerCore::requiredTemporaryDiskSpace() const
{
    // An offline-only installer reports 0 without looking at the components. Otherwise the sum
    // covers the components whose action is Install and stops at the maximum.
    return isOfflineOnly() ? 0 : sizeSum(this, QStringLiteral("CompressedSize"));
}

void PackageManagerCore::restoreCheckState()
{
    d->restoreCheckState();
}

QList<Component *> PackageManagerCore::dependees(const Component *component) const
{
    // A null component has no dependees, so the index is not consulted.
    if (!component)
        return QList<Component *>();
    return d->dependeeIndex().dependees(component);
}

} // namespace Ovrin
