// SPDX-License-Identifier: LGPL-2.1-or-later
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "component.h"
#include "componentchecker.h"
#include "errors.h"
#include "fileio.h"
#include "globals.h"
#include "installercalculator.h"
#include "messageboxhandler.h"
#include "updatefinder.h"
#include "versioncompare.h"

#include <QDebug>
#include <QDomDocument>
#include <QFile>

#include <algorithm>

namespace Ovrin {

namespace {

// Builds the component trees shown by the installer, the package manager and the updater from
// fetched repository metadata and locally installed packages. The public fetch methods read the
// installed packages, fetch metadata, register package sources, let an update finder turn those
// into packages, and hand the result to fetchPackagesTree, which takes the updater path or the
// full-tree path. Component objects start out in local hashes by name and move into the member
// lists once accepted. The cached flags for metadata, sources and finder results decide which
// steps are repeated, so a step that changes its input has to reset the flags after it. Failures
// are reported through the status as well as the return value.
const QString scName = QStringLiteral("Name");
const QString scVersion = QStringLiteral("Version");
const QString scEssential = QStringLiteral("Essential");
const QString scReplaces = QStringLiteral("Replaces");
const QString scReleaseDate = QStringLiteral("ReleaseDate");
const QString scInstalledVersion = QStringLiteral("InstalledVersion");
const QString scCurrentState = QStringLiteral("CurrentState");

// An empty text gives an empty list, not a list with one empty entry, so callers can use isEmpty()
// to ask whether anything was declared. "a" gives one entry, exactly as written, and "a,b" goes on
// to splitCommaList.
QStringList splitList(const QString &text)
{
    // The expression matches only at a comma; most lists are empty or have one entry.
    if (text.isEmpty())
        return QStringList();
    if (!text.contains(QLatin1Char(',')))
        return QStringList(text);
    return splitCommaList(text);
}

// A package without the key reads as "false", and case is ignored, so "TRUE" compares equal to
// "true". Callers test both ends separately: a value that is neither "true" nor "false" passes a
// test for not being "false" but fails a test for being "true".
QString essentialValue(const RivoUpdater::Update *package)
{
    return package->data(scEssential, QStringLiteral("false")).toString().toLower();
}

// A newer version, released no earlier than the installed package was last updated. A missing
// or unreadable date counts as earlier than every date.
bool isNewerThanInstalled(const RivoUpdater::Update *package, const QString &installedVersion,
                          const QDate &lastUpdate, bool releaseMustBeLater)
{
    // The version decides first; dates cannot rescue an equal or older one. With 1.2 installed, an
    // offer of 1.2 is turned down whatever its release date.
    if (RivoUpdater::compareVersion(package->data(scVersion).toString(), installedVersion) <= 0)
        return false;
    const QDate release = QDate::fromString(package->data(scReleaseDate).toString(), Qt::ISODate);
    // The installed date is tested before the release date, so when both are missing the newer
    // version is accepted. A missing release date rejects the package only if the last update is
    // known.
    if (!lastUpdate.isValid())
        return true;
    if (!release.isValid())
        return false;
    // The flag matters just for a release on the very day of the last update: it is accepted when
    // the flag is false and refused when it is true. The updater's list passes false, the check
    // for pending essential packages passes true.
    return releaseMustBeLater ? lastUpdate < release : lastUpdate <= release;
}

void showError(const QString &title, const QString &message)
{
    MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(), QStringLiteral("Error"), title,
                                message, QMessageBox::Ok, QMessageBox::Ok);
}

} // namespace

// -- The full tree ---------------------------------------------------------------------------

QList<Component *> &PackageManagerCorePrivate::replacementDependencyComponents()
{
    // The updater and the full tree keep separate records, so rebuilding one kind of tree does not
    // mix its replaced components with those of the other.
    return isUpdater() ? m_updaterReplacements : m_rootReplacements;
}

QHash<QString, QPair<Component *, Component *>> &PackageManagerCorePrivate::componentsToReplace()
{
    // The key is the name of the replaced component; the pair holds the replacing component first
    // and the replaced one second.
    return isUpdater() ? m_updaterComponentsToReplace : m_rootComponentsToReplace;
}

// Builds the tree in three steps: offered packages, then installed packages that no repository
// offers, then the removal of replaced components. Until buildComponentTree takes over, the
// components belong to the local hash, which is why the early exits delete its contents
// themselves.
bool PackageManagerCore::fetchAllPackages(const QList<RivoUpdater::Update *> &remotes, const LocalPackagesHash &locals)
{
    Q_EMIT startAllComponentsReset();
    d->clearAllComponentLists();
    d->componentListsChanged();

    QHash<QString, Component *> components;
    components.reserve(remotes.size() + locals.size());
    // In the order they were made, which is about the order they lie in memory: the passes over
    // all components then walk it from front to back.
    QList<Component *> created;
    created.reserve(remotes.size() + locals.size());
    Data data;
    data.components = &components;
    data.installedPackages = &locals;

    try {
        // Offered packages come first so that they win over the installed record of the same name;
        // updateComponentData marks such a component as installed.
        for (RivoUpdater::Update *package : remotes) {
            if (d->statusCanceledOrFailed()) {
                qDeleteAll(components);
                return false;
            }
            // The pointer keeps ownership until the component is accepted. A refused duplicate, or
            // an exception while loading, therefore frees it here, and the hash holds accepted
            // components alone.
            std::unique_ptr<Component> component(new Component(this));
            data.package = package;
            component->loadDataFromPackage(*package);
            if (updateComponentData(data, component.get())) {
                const QString name = component->name();
                created.append(component.get());
                components.insert(name, component.release());
            }
        }

        // Adds what is installed but no longer offered. The first test uses the key of the local
        // record and saves loading the package; the second uses the name the loaded component
        // reports, which is the key the hash is built on.
        for (auto it = locals.cbegin(); it != locals.cend(); ++it) {
            if (components.contains(it.key()))
                continue;
            std::unique_ptr<Component> component(new Component(this));
            component->loadDataFromPackage(it.value());
            const QString name = component->name();
            if (!components.contains(name)) {
                created.append(component.get());
                components.insert(name, component.release());
            }
        }
    } catch (const Error &error) {
        // A form or licence file of a package that cannot be loaded ends the build.
        qDeleteAll(components);
        // The reset announced at the start has to be closed on this path too, so the finishing
        // signal goes out with an empty list before the status is set and the message box is
        // shown.
        d->clearAllComponentLists();
        d->componentListsChanged();
        Q_EMIT finishAllComponentsReset(QList<Component *>());
        d->setStatus(Failure, error.message());
        showError(tr("Error"), error.message());
        return false;
    }

    // This has to wait until the hash is complete: a package may replace one that comes later in
    // the list, or one known just from the local installation.
    storeReplacedComponents(components, data);
    // The replaced components have left the hash.
    if (created.size() != components.size()) {
        QList<Component *> kept;
        kept.reserve(components.size());
        for (Component *component : qAsConst(created)) {
            // Compares the pointer and not merely the name, so a component stays in the list only
            // if it is itself the one the hash still holds. The list given to buildComponentTree
            // must match the hash, or replaced components would get into the tree passes.
            if (components.value(component->name()) == component)
                kept.append(component);
        }
        created = kept;
    }

    if (!d->buildComponentTree(components, true, created))
        return false;
    Q_EMIT finishAllComponentsReset(d->m_rootComponents);
    return true;
}

// Fills in what depends on the surroundings of a package: its repository, its archives, its
// replacements and its installed state. It returns false for a name already in data.components and
// for an exception, which is swallowed here; the caller then drops the component and goes on with
// the next package. It does not insert the component into the hash, that is left to the caller.
bool PackageManagerCore::updateComponentData(Data &data, Component *component)
{
    try {
        const QString name = data.package->data(scName).toString();
        if (data.components->contains(name)) {
            qCritical("Cannot register component! Component with identifier %s already registered.",
                      qPrintable(name));
            return false;
        }
        // Starts from a known state; the lookups in the local packages further down turn it into
        // installed where that applies.
        component->setUninstalled();

        if (isVerbose()) {
            // The path is remembered across calls, so a run of packages from the same directory
            // logs it once.
            static QString lastLocalPath;
            if (lastLocalPath != component->localTempPath())
                qDebug() << "Url is:" << component->localTempPath();
            lastLocalPath = component->localTempPath();
        }

        const Repository repository = d->m_metadataJob.repositoryForDirectory(component->localTempPath());
        if (repository.isValid()) {
            component->setRepositoryUrl(repository.url());
            component->setRepositoryCredentials(repository.username(), repository.password());
        }

        const QStringList archives = splitList(data.package->data(QStringLiteral("DownloadableArchives")).toString());
        if (component->isFromOnlineRepository()) {
            for (const QString &archive : archives)
                component->addDownloadableArchive(archive);
        }

        const QStringList replaces = splitList(data.package->data(scReplaces).toString());
        // Recorded by component for storeReplacedComponents, which works through the records after
        // the packages have been read.
        if (!replaces.isEmpty())
            data.replacements.insert(component, replaces);

        // An installer does not look at local packages, so its components stay uninstalled at this
        // point.
        if (isInstaller())
            return true;

        const auto installed = data.installedPackages->constFind(component->name());
        if (installed != data.installedPackages->cend()) {
            component->setInstalled();
            component->setValue(scInstalledVersion, installed->version);
            return true;
        }
        // In the package manager a component also counts as installed when something it replaces
        // is installed, and takes over that version. If "new" replaces "old,older" and "old" is
        // installed as 1.4, "new" is shown as installed in 1.4. The first match in the order of
        // the list wins. The updater is left out, as fetchUpdaterPackages examines replacements
        // itself.
        if (isPackageManager()) {
            for (const QString &replaced : replaces) {
                const auto it = data.installedPackages->constFind(replaced);
                if (it == data.installedPackages->cend())
                    continue;
                component->setInstalled();
                component->setValue(scInstalledVersion, it->version);
                break;
            }
        }
        return true;
    } catch (...) {
        return false;
    }
}

// Moves replaced components out of the hash into the replacement records of the current mode. The
// records are walked independently of the hash, so a component that has itself been replaced still
// replaces others: if A replaces B and B replaces C, both B and C leave the hash.
void PackageManagerCore::storeReplacedComponents(QHash<QString, Component *> &components, const Data &data)
{
    for (auto it = data.replacements.cbegin(); it != data.replacements.cend(); ++it) {
        for (const QString &name : it.value()) {
            // take() removes the entry and yields null for an unknown name. If two components
            // replace the same name, the one visited first gets the record and the other finds
            // nothing; the visiting order is that of a hash and not fixed.
            Component *replaced = components.take(name);
            if (replaced) {
                d->replacementDependencyComponents().append(replaced);
                d->componentsToReplace().insert(name, qMakePair(it.key(), replaced));
            } else if (isUpdater()) {
                qDebug().nospace() << '"' << name << "\" - Does not exist in the repositories anymore.";
            }
        }
    }
    d->componentListsChanged();
}

// Links the components into a hierarchy, sets their initial check states and tests that their
// dependencies can be resolved. An empty order means the order of the hash's values; otherwise
// order must hold the same components as the hash. On cancellation the components are deleted and
// the hash is emptied, since nothing has been handed to the tree yet.
bool PackageManagerCorePrivate::buildComponentTree(QHash<QString, Component *> &components, bool loadScript,
                                                   const QList<Component *> &order)
{
    if (statusCanceledOrFailed()) {
        qDeleteAll(components);
        components.clear();
        return false;
    }

    try {
        // The hash's components are owned by the tree from here on.
        const QList<Component *> all = order.isEmpty() ? components.values() : order;
        // Each component goes below its nearest existing ancestor; children are sorted once.
        // Those without one are the roots.
        QHash<Component *, QList<Component *>> children;
        QStringList rootNames;
        for (Component *component : all) {
            QString id = component->name();
            bool placed = false;
            // Cuts the name at its last dot until a prefix is found. "a.b.c" looks for "a.b", then
            // for "a"; if just "a" exists, the component goes directly below it. A name without a
            // dot becomes empty, which ends the loop and leaves the component as a root.
            while (!id.isEmpty() && !placed) {
                const int dot = id.lastIndexOf(QLatin1Char('.'));
                id = dot < 0 ? QString() : id.left(dot);
                if (Component *parent = components.value(id)) {
                    children[parent].append(component);
                    placed = true;
                }
            }
            if (!placed)
                rootNames.append(component->name());
        }
        for (auto it = children.begin(); it != children.end(); ++it) {
            std::sort(it.value().begin(), it.value().end(),
                      [](const Component *a, const Component *b) { return a->name() < b->name(); });
            it.key()->appendComponents(it.value());
        }

        // Roots in name order, so that equal sorting keys keep one order from build to build.
        std::sort(rootNames.begin(), rootNames.end());
        for (const QString &name : qAsConst(rootNames)) {
            Component *component = components.value(name);
            m_rootComponents.append(component);
            // Announced before the signal for each root, so that a receiver asking the core for
            // components does so after the change has been made known.
            componentListsChanged();
            Q_EMIT m_core->componentAdded(component);
        }
        // Scripts are loaded after the hierarchy is complete and before the check states are set,
        // so a script runs with parents and children in place. The tree of local packages is built
        // without them.
        if (loadScript) {
            for (Component *component : all)
                component->loadComponentScript();
        }

        // Preselects default components in an installer and installed components in the other
        // modes. Components that cannot be checked, and tristate ones, are passed over.
        for (Component *component : all) {
            if (!component->isCheckable() || component->isTristate())
                continue;
            if (component->isDefault() && isInstaller())
                component->setCheckState(Qt::Checked);
            else if (component->isInstalled())
                component->setCheckState(Qt::Checked);
        }

        // The stable sort keeps the name order made above for roots with equal priority; a plain
        // sort could shuffle them.
        std::stable_sort(m_rootComponents.begin(), m_rootComponents.end(), Component::SortingPriorityGreaterThan());
        componentListsChanged();

        // A trial run: every component is checked and the calculator has to resolve the whole set,
        // which brings up a missing dependency now and not after the user has picked something.
        // The preselection made above must be stored first and restored afterwards, or everything
        // would appear selected.
        storeCheckState();
        for (Component *component : all)
            component->setCheckState(Qt::Checked);
        clearInstallerCalculator();
        if (!installerCalculator()->appendComponentsToInstall(all)) {
            const QString error = installerCalculator()->componentsToInstallError();
            setStatus(PackageManagerCore::Failure, error);
            showError(PackageManagerCore::tr("Unresolved dependencies"), error);
            return false;
        }
        restoreCheckState();

        // The warnings are merely logged; they do not make the build fail.
        for (Component *component : all) {
            const QStringList warnings = ComponentChecker::checkComponent(component);
            for (const QString &warning : warnings)
                qCWarning(lcComponentChecker).noquote() << warning;
        }
        return true;
    } catch (const Error &error) {
        clearAllComponentLists();
        componentListsChanged();
        Q_EMIT m_core->finishAllComponentsReset(QList<Component *>());
        setStatus(PackageManagerCore::Failure, error.message());
        showError(PackageManagerCore::tr("Error"), error.message());
        return false;
    }
}

// Follows inheritVersionFrom from component to component and returns the versionKey value of the
// last one. If A inherits from B and B from C with version 2.1, A gets 2.1. The result is empty
// when a name in the chain is unknown or the chain runs in a circle. The caller passes visited in
// empty.
QString PackageManagerCore::findDisplayVersion(const QString &componentName,
                                               const QHash<QString, Component *> &components,
                                               const QString &versionKey, QHash<QString, bool> &visited)
{
    QString name = componentName;
    // Iterative, so a long chain cannot exhaust the stack.
    while (true) {
        const Component *component = components.value(name);
        if (!component)
            return QString();
        const QString inheritFrom = component->value(QStringLiteral("inheritVersionFrom"));
        // Entered before the test below, so a component that inherits from itself is caught as
        // well as a longer circle. With A and B pointing at each other, the walk from A stops at
        // B, because A is already entered.
        visited.insert(name, true);
        if (inheritFrom.isEmpty())
            return component->value(versionKey);
        if (visited.contains(inheritFrom))
            return QString();
        name = inheritFrom;
    }
}

// Writes two values: DisplayVersion from the installed version, for installed components, and
// displayKey from the version of the package, for all those listed. If the caller passes
// DisplayVersion as the key, the second value overwrites the first.
void PackageManagerCore::updateDisplayVersions(const QString &displayKey)
{
    const QList<Component *> all = this->components(AllComponentKinds);
    const QList<Component *> named = d->lastComponentOfEachName();
    // Only the versions inherited from another component need the table by name.
    QHash<QString, Component *> components;
    // Builds the table on first use and returns the same one afterwards, so a tree without
    // inherited versions does not pay for it. If several components share a name, the last one in
    // the list is kept.
    const auto byName = [&components, &all]() -> const QHash<QString, Component *> & {
        if (components.isEmpty()) {
            components.reserve(all.size());
            for (Component *component : all)
                components.insert(component->name(), component);
        }
        return components;
    };

    const QString invalid = tr("invalid");
    const QString displayVersionKey = QStringLiteral("DisplayVersion");
    for (Component *component : named) {
        // Most components inherit no version: theirs is their own, without a walk.
        const bool ownVersion = component->value(QStringLiteral("inheritVersionFrom")).isEmpty();
        QHash<QString, bool> visited;
        if (component->isInstalled()) {
            component->setValue(displayVersionKey, ownVersion
                                    ? component->value(scInstalledVersion)
                                    : findDisplayVersion(component->name(), byName(), scInstalledVersion, visited));
        }
        // The second walk follows the same chain. With the names of the first still entered, it
        // would take the first inherited name for a circle and return an empty version.
        visited.clear();
        const QString version = ownVersion ? component->value(scVersion)
                                           : findDisplayVersion(component->name(), byName(), scVersion, visited);
        // An empty version, be it missing, from an unknown component or from a circle, is shown as
        // the translated word for invalid.
        component->setValue(displayKey, version.isEmpty() ? invalid : version);
    }
}

// -- The updater's list and the local tree ---------------------------------------------------

bool PackageManagerCore::fetchUpdaterPackages(const QList<RivoUpdater::Update *> &remotes,
                                              const LocalPackagesHash &locals)
{
    Q_EMIT startUpdaterComponentsReset();
    d->clearUpdaterComponentLists();
    d->componentListsChanged();

    QHash<QString, Component *> updates;
    Data data;
    data.components = &updates;
    data.installedPackages = &locals;
    // Starts as a copy of the installed packages and loses each one that a repository offers; what
    // is left has to be loaded from the local records.
    LocalPackagesHash notOffered = locals;
    QSet<QString> replacedInstalled;
    bool essentialUpdate = false;

    // Closes the reset that was announced at the start, with an empty list, and returns false so
    // that callers can return its result directly.
    const auto fail = [this](const QString &message) {
        d->clearUpdaterComponentLists();
        d->componentListsChanged();
        Q_EMIT finishUpdaterComponentsReset(QList<Component *>());
        d->setStatus(Failure, message);
        showError(tr("Error"), message);
        return false;
    };

    try {
        for (RivoUpdater::Update *package : remotes) {
            if (d->statusCanceledOrFailed()) {
                qDeleteAll(updates);
                return false;
            }
            std::unique_ptr<Component> owned(new Component(this));
            data.package = package;
            owned->loadDataFromPackage(*package);
            if (!updateComponentData(data, owned.get()))
                continue;
            Component *component = owned.release();
            // Put among the dependencies first, as most exits below leave it there. A package that
            // turns out to be an update is taken out again with removeLast(), which relies on
            // nothing else being appended in between.
            d->m_updaterDependencyComponents.append(component);
            d->componentListsChanged();
            notOffered.remove(component->name());

            // A package is considered if it is installed, if it replaces something installed, or
            // if its Essential value is not "false". The version and date test that follows still
            // has to accept it.
            bool candidate = locals.contains(component->name());
            if (!candidate) {
                const QStringList replaces = splitList(package->data(scReplaces).toString());
                for (const QString &name : replaces) {
                    if (locals.contains(name)) {
                        candidate = true;
                        replacedInstalled.insert(name);
                    }
                }
            }
            if (!candidate && essentialValue(package) != QLatin1String("false"))
                candidate = true;
            if (!candidate)
                continue;

            // Looked up by the package's own name. A replacement or essential package that is not
            // installed gets an empty version and an invalid date, so the version comparison alone
            // decides.
            const auto installed = locals.constFind(component->name());
            const QString installedVersion = installed != locals.cend() ? installed->version : QString();
            const QDate lastUpdate = installed != locals.cend() ? installed->lastUpdateDate : QDate();
            if (!isNewerThanInstalled(package, installedVersion, lastUpdate, false))
                continue;
            if (essentialValue(package) == QLatin1String("true"))
                essentialUpdate = true;
            d->m_updaterDependencyComponents.removeLast();
            updates.insert(component->name(), component);
        }

        QHash<QString, Component *> replaced;
        for (auto it = notOffered.cbegin(); it != notOffered.cend(); ++it) {
            auto *component = new Component(this);
            d->m_updaterDependencyComponents.append(component);
            component->loadDataFromPackage(it.value());
            // These are still loaded as dependencies, but also noted here so that
            // storeReplacedComponents can find them under their names.
            if (replacedInstalled.contains(it.key()))
                replaced.insert(it.key(), component);
        }
        d->componentListsChanged();

        // A merged copy of installed packages to be replaced and of updates.
        // storeReplacedComponents takes entries out of the hash it is given, and working on the
        // copy leaves updates itself untouched.
        QHash<QString, Component *> candidates = replaced;
        candidates.insert(updates);
        storeReplacedComponents(candidates, data);
        // What was replaced now lives in the replacement records only.
        for (Component *component : qAsConst(d->m_updaterReplacements))
            d->m_updaterDependencyComponents.removeAll(component);
        d->componentListsChanged();
    } catch (const Error &error) {
        qDeleteAll(updates);
        return fail(error.message());
    }

    try {
        if (updates.isEmpty()) {
            d->clearUpdaterComponentLists();
            d->componentListsChanged();
            Q_EMIT finishUpdaterComponentsReset(d->m_updaterComponents);
            return true;
        }

        // Sorted because the keys of a hash come in no fixed order; the stable sort at the end
        // then keeps the name order among equal priorities.
        QStringList names = updates.keys();
        std::sort(names.begin(), names.end());
        for (const QString &name : qAsConst(names))
            appendUpdaterComponent(updates.value(name));

        for (const QString &name : qAsConst(names)) {
            if (d->statusCanceledOrFailed())
                return false;
            Component *component = updates.value(name);
            component->loadComponentScript();
            component->setCheckState(Qt::Checked);
        }
        // Works on a copy, so a change to the member list while scripts are loading does not
        // disturb the loop.
        const QList<Component *> dependencies = d->m_updaterDependencyComponents;
        for (Component *component : dependencies) {
            if (d->statusCanceledOrFailed())
                return false;
            component->loadComponentScript();
            if (component->isInstalled())
                component->setCheckState(Qt::Checked);
        }

        // One update with the value "true" locks the whole selection. Updates marked "false" are
        // disabled and unchecked, the others stay enabled and keep the check mark set above. With
        // A "true" and B "false", the user gets A and cannot add B.
        if (essentialUpdate) {
            for (const QString &name : qAsConst(names)) {
                if (d->statusCanceledOrFailed())
                    return false;
                Component *component = updates.value(name);
                component->setCheckable(false);
                component->setSelectable(false);
                if (component->value(scEssential, QStringLiteral("false")).toLower() == QLatin1String("false")) {
                    component->setEnabled(false);
                    component->setCheckState(Qt::Unchecked);
                } else {
                    component->setEnabled(true);
                }
            }
        }

        std::stable_sort(d->m_updaterComponents.begin(), d->m_updaterComponents.end(),
                         Component::SortingPriorityGreaterThan());
        d->componentListsChanged();
        Q_EMIT finishUpdaterComponentsReset(d->m_updaterComponents);
        return true;
    } catch (const Error &error) {
        return fail(error.message());
    }
}

// Shows what is installed, without asking a repository, and works in package manager mode alone.
// No scripts are loaded for this tree.
bool PackageManagerCore::fetchLocalPackagesTree()
{
    d->setStatus(Running);
    if (!isPackageManager()) {
        d->setStatus(Failure, tr("Application not running in Package Manager mode."));
        return false;
    }

    const LocalPackagesHash installed = d->localInstalledPackages();
    if (installed.isEmpty()) {
        // A failure already set while reading the installed packages is kept, since its message is
        // more precise than the general one.
        if (status() != Failure)
            d->setStatus(Failure, tr("No installed packages found."));
        return false;
    }

    Q_EMIT startAllComponentsReset();
    d->clearAllComponentLists();
    d->componentListsChanged();

    QHash<QString, Component *> components;
    for (auto it = installed.cbegin(); it != installed.cend(); ++it) {
        std::unique_ptr<Component> component(new Component(this));
        component->loadDataFromPackage(it.value());
        const QString name = component->name();
        if (components.contains(name)) {
            qCritical("Cannot register component! Component with identifier %s already registered.",
                      qPrintable(name));
            continue;
        }
        components.insert(name, component.release());
    }

    // Without an order the components are taken as the hash yields them; children and roots are
    // sorted by name in there anyway.
    if (!d->buildComponentTree(components, false))
        return false;

    updateDisplayVersions(QStringLiteral("DisplayVersion"));
    Q_EMIT finishAllComponentsReset(d->m_rootComponents);
    d->setStatus(Success);
    return true;
}

// -- The remote tree -------------------------------------------------------------------------

bool PackageManagerCore::fetchRemotePackagesTree()
{
    // Set before the installed packages are read, so that the test for Failure below sees a
    // failure of this run and not one left from an earlier try.
    d->setStatus(Running);
    if (isUninstaller()) {
        d->setStatus(Failure, tr("Application running in Uninstaller mode."));
        return false;
    }

    const LocalPackagesHash installed = d->localInstalledPackages();
    if (!isInstaller() && status() == Failure)
        return false;

    // The order counts: the compressed fetch clears the flag for the sources, so they are
    // registered after both fetches and then reflect the metadata the job holds at that time.
    if (!d->fetchMetaInformationFromRepositories())
        return false;
    if (!d->fetchMetaInformationFromCompressedRepositories())
        return false;
    if (!d->addUpdateResourcesFromRepositories(true, false))
        return false;

    // A tree that cannot be built from what was fetched is fetched anew at the next try: the
    // repositories may have been mended meanwhile.
    const QList<RivoUpdater::Update *> packages = d->remotePackages();
    if (packages.isEmpty() || !fetchPackagesTree(packages, installed)) {
        d->m_metadataFetched = false;
        return false;
    }
    return true;
}

// Needs the online metadata as well, and fetches it first if there is none. An empty list of
// compressed packages returns false, with the Failure status already set by findPackages.
bool PackageManagerCore::fetchCompressedPackagesTree()
{
    // The status of an earlier failure would stop this fetch half-way.
    d->setStatus(Running);
    const LocalPackagesHash installed = d->localInstalledPackages();
    if (!isInstaller() && status() == Failure)
        return false;

    // The tree holds the online packages as well; a failed compressed fetch has dropped them.
    if (!d->m_metadataFetched
        && (!d->fetchMetaInformationFromRepositories() || !d->addUpdateResourcesFromRepositories(true, false))) {
        return false;
    }
    if (!d->fetchMetaInformationFromCompressedRepositories())
        return false;
    if (!d->addUpdateResourcesFromRepositories(true, true))
        return false;

    const QList<RivoUpdater::Update *> compressed = d->compressedPackages();
    if (compressed.isEmpty())
        return false;
    // Compressed packages go first. In the full tree the first package registered under a name
    // wins, so a compressed one takes precedence over an online one of the same name.
    return fetchPackagesTree(compressed + d->remotePackages(), installed);
}

QList<RivoUpdater::Update *> PackageManagerCore::remotePackages()
{
    return d->remotePackages();
}

// Builds the tree for the current mode and settles the final status. In the package manager a
// pending essential package turns a tree that was built into a false result with the status
// ForceUpdate.
bool PackageManagerCore::fetchPackagesTree(const QList<RivoUpdater::Update *> &remotes,
                                           const LocalPackagesHash &locals)
{
    const bool success = isUpdater() ? fetchUpdaterPackages(remotes, locals) : fetchAllPackages(remotes, locals);

    if (!isUpdater() && success && !d->statusCanceledOrFailed() && isPackageManager()) {
        // Every essential package counts: one that is missing or newer is pending.
        bool pending = false;
        for (const RivoUpdater::Update *package : remotes) {
            if (essentialValue(package) != QLatin1String("true"))
                continue;
            const auto installed = locals.constFind(package->data(scName).toString());
            // An essential package that is not installed is pending at once. For an installed one
            // the release has to be later than the last update, so one released on the same day
            // does not block the package manager.
            if (installed == locals.cend()
                || isNewerThanInstalled(package, installed->version, installed->lastUpdateDate, true)) {
                pending = true;
                break;
            }
        }
        if (pending) {
            updateDisplayVersions(QStringLiteral("RemoteDisplayVersion"));
            d->setStatus(ForceUpdate, tr("There is an important update available, please run the updater first."));
            return false;
        }
    }

    // Runs after a failure too, on whatever components the lists then hold.
    updateDisplayVersions(QStringLiteral("RemoteDisplayVersion"));
    if (success) {
        // A status set during the build, such as cancelled or failed, is not overwritten with
        // Success.
        if (!d->statusCanceledOrFailed())
            d->setStatus(Success);
        return true;
    }
    // Every failure leaves a reason behind, never a status that still says running.
    if (status() == Running)
        d->setStatus(Failure, error().isEmpty() ? tr("Cannot build the component tree.") : error());
    return false;
}

// Does nothing once the metadata is there; callers force a new fetch by clearing
// m_metadataFetched. The job reports trouble in two ways, by an exception and by its error code,
// and both end in Failure.
bool PackageManagerCorePrivate::fetchMetaInformationFromRepositories()
{
    if (m_metadataFetched)
        return true;
    m_remoteUpdatesCached = false;
    m_metadataFetched = false;
    m_packageSourcesReady = false;
    try {
        m_metadataJob.setFetchKind(MetadataJob::FetchOnline);
        m_metadataJob.start();
        m_metadataJob.waitForFinished();
    } catch (const Error &error) {
        setStatus(PackageManagerCore::Failure,
                  PackageManagerCore::tr("Cannot retrieve meta information: %1").arg(error.message()));
        return false;
    }
    if (m_metadataJob.error() == Job::ErrorNone) {
        m_metadataFetched = true;
        return true;
    }
    setStatus(PackageManagerCore::Failure, m_metadataJob.errorString());
    return false;
}

// Has no shortcut, so each call runs the job again. It clears the flag for the sources because the
// metadata they were built from may change.
bool PackageManagerCorePrivate::fetchMetaInformationFromCompressedRepositories()
{
    m_compressedUpdatesCached = false;
    m_packageSourcesReady = false;
    try {
        m_metadataJob.setFetchKind(MetadataJob::FetchCompressed);
        m_metadataJob.start();
        m_metadataJob.waitForFinished();
        // The job is shared with the online fetch, so its kind is put back on the normal path and
        // in the handler; otherwise a later user of the job would find it set to compressed.
        m_metadataJob.setFetchKind(MetadataJob::FetchOnline);
    } catch (const Error &error) {
        m_metadataJob.setFetchKind(MetadataJob::FetchOnline);
        setStatus(PackageManagerCore::Failure,
                  PackageManagerCore::tr("Cannot retrieve meta information: %1").arg(error.message()));
        return false;
    }
    if (m_metadataJob.error() == Job::ErrorNone)
        return true;
    // The failed fetch has reset the job, the online records with it: they are fetched anew.
    m_metadataFetched = false;
    m_remoteUpdatesCached = false;
    m_packageSourcesReady = false;
    // A failed fetch is a failure, not a status that stays at running.
    setStatus(PackageManagerCore::Failure, m_metadataJob.errorString());
    return false;
}

// Turns fetched metadata into package sources for the finders and reads the checksum setting on
// the way. The ready flag spares a repeat for the online sources only; a call for compressed
// repositories goes through the metadata again. Having no metadata at all counts as success.
bool PackageManagerCorePrivate::addUpdateResourcesFromRepositories(bool parseChecksum, bool compressedRepository)
{
    if (!compressedRepository && m_packageSourcesReady)
        return true;

    const QList<Metadata> metadata = m_metadataJob.fetchedMetadata();
    if (metadata.isEmpty()) {
        m_packageSourcesReady = true;
        return true;
    }

    QSet<PackageSource> &sources = compressedRepository ? m_compressedPackageSources : m_remotePackageSources;
    sources.clear();
    if (!compressedRepository) {
        m_remoteUpdatesCached = false;
        m_packageSourcesReady = false;
        // An installer also has its built-in metadata as a source, entered with 0 where the
        // repositories get 1. Its online set is therefore not empty even if no repository
        // contributes a directory.
        if (isInstaller())
            sources.insert(PackageSource(QUrl(QStringLiteral("resource://metadata/")), 0));
    }

    // Testing is on when any index asks for it: one repository cannot switch off another's.
    bool anyChecksumElement = false;
    bool anyChecksumOn = false;
    for (const Metadata &data : metadata) {
        // The compressed call takes compressed repositories alone, while the other call takes them
        // together with the online ones.
        if (compressedRepository && !data.repository.isCompressed())
            continue;
        if (statusCanceledOrFailed())
            return false;
        if (data.directory.isEmpty())
            continue;

        // An index that cannot be opened or parsed fails the whole call and not just its own
        // repository.
        if (parseChecksum) {
            const QString fileName = data.directory + QLatin1String("/Updates.xml");
            QFile updateFile(fileName);
            if (!updateFile.open(QIODevice::ReadOnly)) {
                qDebug() << "Error opening Updates.xml:" << updateFile.errorString();
                setStatus(PackageManagerCore::Failure,
                          PackageManagerCore::tr("Cannot add temporary update source information."));
                return false;
            }
            QDomDocument doc;
            QString errorMessage;
            int errorLine = 0;
            int errorColumn = 0;
            if (!doc.setContent(&updateFile, &errorMessage, &errorLine, &errorColumn)) {
                qDebug().noquote() << "Parse error in file" << fileName << ": " << errorMessage << " at line "
                                   << errorLine << " col " << errorColumn;
                setStatus(PackageManagerCore::Failure,
                          PackageManagerCore::tr("Cannot add temporary update source information."));
                return false;
            }
            const QDomElement checksum = doc.documentElement().firstChildElement(QStringLiteral("Checksum"));
            if (!checksum.isNull()) {
                anyChecksumElement = true;
                anyChecksumOn = anyChecksumOn || checksum.text().toLower() == QLatin1String("true");
            }
        }
        sources.insert(PackageSource(QUrl::fromLocalFile(data.directory), 1));
    }

    // With one index saying "false" and another "true", testing is switched on. If no index has
    // the element, the present setting is left alone.
    if (anyChecksumElement)
        m_core->setTestChecksum(anyChecksumOn);

    if (sources.isEmpty()) {
        setStatus(PackageManagerCore::Failure,
                  PackageManagerCore::tr("Cannot find any update source information."));
        return false;
    }
    m_packageSourcesReady = true;
    return true;
}

namespace {

// Returns the packages of a finder, running a new one unless the cached result is still valid. The
// finder and the flag are references to the caller's members, so both are updated in place.
QList<RivoUpdater::Update *> findPackages(RivoUpdater::UpdateFinder *&finder, bool &cached,
                                          const QSet<PackageSource> &sources,
                                          const std::shared_ptr<RivoUpdater::LocalPackageHub> &hub,
                                          bool replaceOnEqualPriority, PackageManagerCorePrivate *d)
{
    if (cached && finder)
        return finder->updates();
    cached = false;
    delete finder;
    finder = new RivoUpdater::UpdateFinder;
    // The finder has to outlive run(): its updates are read below and again by later cached calls.
    // It is deleted here when the next run replaces it.
    finder->setAutoDelete(false);
    finder->replaceOnEqualPriority = replaceOnEqualPriority;
    finder->setPackageSources(sources);
    finder->setLocalPackageHub(hub);
    finder->run();

    const QList<RivoUpdater::Update *> updates = finder->updates();
    // An empty result is a failure, and the flag stays false, so the next call searches again.
    if (updates.isEmpty()) {
        d->setStatus(PackageManagerCore::Failure,
                     PackageManagerCore::tr("Cannot retrieve remote tree %1.").arg(finder->errorString()));
        return updates;
    }
    cached = true;
    return updates;
}

} // namespace

QList<RivoUpdater::Update *> PackageManagerCorePrivate::remotePackages()
{
    // Shares findPackages with compressedPackages but has its own finder, flag and sources, so one
    // result can be renewed without dropping the other. The two also differ in the setting for
    // equal priorities, false here and true there.
    return findPackages(m_remoteUpdateFinder, m_remoteUpdatesCached, m_remotePackageSources, m_localPackageHub,
                        false, this);
}

QList<RivoUpdater::Update *> PackageManagerCorePrivate::compressedPackages()
{
    return findPackages(m_compressedUpdateFinder, m_compressedUpdatesCached, m_compressedPackageSources,
                        m_localPackageHub, true, this);
}

} // namespace Ovrin
