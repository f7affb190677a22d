// SPDX-License-Identifier: LGPL-2.1-or-later
#include "component.h"

#include "component_p.h"
#include "errors.h"
#include "fileutils.h"
#include "globals.h"
#include "lib7z_facade.h"
#include "localpackagehub.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "remoteclient.h"
#include "scriptengine.h"
#include "settings.h"
#include "update.h"
#include "updateoperation.h"
#include "updateoperationfactory.h"
#include "utils.h"

#include <QApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QLocale>
#include <QMetaType>
#include <QThread>
#include <QTranslator>
#include <QUiLoader>
#include <QVarLengthArray>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace Ovrin {

namespace {

// Implements one node of the installable component tree: its text values, place among siblings,
// forms and licences, script, and the operations that install it. A package loader pushes metadata
// through setValue, which expands variables, refreshes the parsed copies the getters read, tells
// the engine which index is out of date, and then updates the model data before emitting
// valueChanged. Names that become paths are checked before files are touched, and a bad one throws
// Error or is skipped with a warning. Later, operations() builds the operation list on first use,
// letting script hooks replace the default steps. The parent's child lists, the engine's indexes
// and the private data are shared state, so changes have to pass through these methods.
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
const QString scVersion = QStringLiteral("Version");
const QString scCurrentState = QStringLiteral("CurrentState");
const QString scInstalled = QStringLiteral("Installed");
const QString scUninstalled = QStringLiteral("Uninstalled");
const QString scInstalledVersion = QStringLiteral("InstalledVersion");
const QString scDependencies = QStringLiteral("Dependencies");
const QString scAutoDependOn = QStringLiteral("AutoDependOn");
const QString scDownloadableArchives = QStringLiteral("DownloadableArchives");
const QString scInstallerPrefix = QStringLiteral("installer://");
const QString scComponentKey = QStringLiteral("component");
const QString scAdminKey = QStringLiteral("admin");

// Most keys differ from a given one in length: that is told without a call.
template<typename Key>
inline bool isKey(const QString &key, const Key &given)
{
    return key.size() == given.size() && key == given;
}

bool isTrue(const QString &text)
{
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Text that is not a plain unsigned number counts as zero: "2048" gives 2048, while an empty text
// or "12 MB" gives 0. A bad size in the metadata therefore lowers a sum instead of stopping the
// load.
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

// The engine's name indexes follow the tree.
void treeChanged(PackageManagerCore *core)
{
    if (core)
        core->componentListsChanged();
}

// The engine's dependee index follows the dependencies.
void dependenciesChanged(PackageManagerCore *core)
{
    if (core)
        core->componentDependenciesChanged();
}

// The install calculation's lookups follow versions and automatic dependencies.
void lookupValuesChanged(PackageManagerCore *core)
{
    if (core)
        core->componentLookupValuesChanged();
}

QStringList splitList(const QString &text)
{
    // The expression matches only at a comma; most lists are empty or have one entry.
    if (text.isEmpty())
        return QStringList();
    if (!text.contains(QLatin1Char(',')))
        return QStringList(text);
    return splitCommaList(text);
}

// Whether a name from package metadata or the program's data names one entry of a directory,
// so that a path built from it stays in that directory.
bool isSinglePathComponent(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
        return false;
    return !QDir::isAbsolutePath(name);
}

// The path with every existing part resolved as the file system would resolve it, links
// included; empty for a relative path or a dangling link on the way.
QString resolvedPath(const QString &path)
{
    const QString text = QDir::fromNativeSeparators(path);
    if (!QDir::isAbsolutePath(text))
        return QString();
    QString current = QStringLiteral("/");
    const QStringList parts = text.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            // Links before this part are already resolved, so going up leads to the parent of the
            // link's target. With /a/link pointing to /x/y, the path /a/link/.. becomes /x and not
            // /a.
            current = QFileInfo(current).path();
            continue;
        }
        if (!current.endsWith(QLatin1Char('/')))
            current += QLatin1Char('/');
        current += part;
        const QFileInfo info(current);
        // isSymLink is asked as well because exists() follows the link and is false for a dangling
        // one. Without it a dangling link would be kept as if it were an ordinary part that is
        // still to be created; this way its canonical path is empty and the whole path is refused.
        if (info.isSymLink() || info.exists()) {
            current = info.canonicalFilePath();
            if (current.isEmpty())
                return QString();
        }
    }
    return current;
}

// Compares text only, so both paths have to come from resolvedPath. The directory itself counts as
// inside, and an empty path on either side is refused, which is how a path that could not be
// resolved ends up rejected.
bool isInsideDirectory(const QString &path, const QString &directory)
{
    if (path.isEmpty() || directory.isEmpty())
        return false;
    if (path == directory || directory == QLatin1String("/"))
        return true;
    // The slash keeps a sibling with the same beginning out: for /opt/app the path /opt/app/data
    // matches, but /opt/app2/data does not.
    return path.startsWith(directory + QLatin1Char('/'));
}

bool isGuiApplication()
{
    return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
}

// The toolkit's form loader serves the whole process and is never deleted, so that forms can be
// loaded up to the end of the program.
QUiLoader *formLoader()
{
    static QUiLoader *const loader = new QUiLoader;
    return loader;
}

void takeFromParent(Component *component, QList<Component *> &children, QList<Component *> &allChildren)
{
    children.removeAll(component);
    allChildren.removeAll(component);
}

} // namespace

ComponentPrivate::ComponentPrivate(PackageManagerCore *core, Component *owner) : m_owner(owner), m_core(core)
{ }

// The forms belong to this object, yet a widget may have been deleted elsewhere, for instance by a
// parent widget. The guarded pointer is then null, and deleting null does nothing.
ComponentPrivate::~ComponentPrivate()
{
    for (const QPointer<QWidget> &widget : qAsConst(m_userInterfaces))
        delete widget.data();
}

// Higher priorities come first, and equal ones are ordered by display name. An absent or
// unreadable priority counts as 0. So "B" with 10, "A" with 10 and "C" with none are listed as A,
// B, C. appendComponents repeats this rule on keys read beforehand, so both have to be changed
// together.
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
    // The static makes the registration happen once for the process, however many components are
    // created. The registered name has to match the spelling used in signal and slot signatures
    // for queued delivery to work.
    static const int listType = qRegisterMetaType<QList<Component *>>("QList<Ovrin::Component*>");
    Q_UNUSED(listType)
}

// Leaves the parent's lists first, then deletes operations and children, then the forms. The
// private data is needed by each of these steps and is therefore released last.
Component::~Component()
{
    if (d->m_parentComponent) {
        d->m_parentComponent->d->m_childComponents.removeAll(this);
        d->m_parentComponent->d->m_allChildComponents.removeAll(this);
    }
    treeChanged(d->m_core);
    // Operations are deleted here only as long as markAsPerformedInstallation has not been called;
    // after that the pointers are merely dropped and the operation objects outlive the component.
    if (!d->m_installationPerformed)
        qDeleteAll(d->m_operations);
    d->m_operations.clear();

    // Works on a copy, because each child's destructor removes the child from this component's
    // lists while the loop is running.
    const QList<Component *> children = d->m_allChildComponents;
    qDeleteAll(children);
    // The wizard lets go of the pages and page items made from the forms before they go.
    if (d->m_core) {
        const QStringList formNames = d->m_userInterfaces.keys();
        for (const QString &name : formNames) {
            d->m_core->removeWizardPage(this, name);
            d->m_core->removeWizardPageItem(this, name);
        }
    }
    d.reset();
}

// Works in stages: collect the raw values, check the names that become paths, store the values,
// then read forms, translations and licences from the package directory. A name refused in the
// second stage throws while the component still holds its earlier values. A file that fails in the
// last stage throws after the values have been stored.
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
    // The values read but not stored as they are, after the stored ones.
    enum Other { UserInterfaces, Translations, Licenses, Forced, OtherCount };
    static const QStringList otherKeys = { QStringLiteral("UserInterfaces"), QStringLiteral("Translations"),
                                           QStringLiteral("Licenses"), scForcedInstallation };
    // One pass over the few values the package has instead of a look-up for every key; an
    // absent key changes nothing unless the component holds a value for it.
    static const QHash<QString, int> keyIndexes = [] {
        QHash<QString, int> indexes;
        for (int i = 0; i < keys.size(); ++i)
            indexes.insert(keys.at(i), i);
        for (int i = 0; i < otherKeys.size(); ++i)
            indexes.insert(otherKeys.at(i), keys.size() + i);
        return indexes;
    }();
    // The 21 keys fit into the 32 places held inside the array, so no heap memory is needed for
    // it. It starts with null strings, which is what a key absent from the package keeps.
    QVarLengthArray<QString, 32> values(keys.size());
    QVariant others[OtherCount];
    bool forcedGiven = false;
    const QHash<QString, QVariant> &packageData = package.allData();
    for (auto it = packageData.cbegin(); it != packageData.cend(); ++it) {
        const auto index = keyIndexes.constFind(it.key());
        if (index == keyIndexes.cend())
            continue;
        if (index.value() < keys.size()) {
            values[index.value()] = it.value().toString();
        } else {
            others[index.value() - keys.size()] = it.value();
            forcedGiven = forcedGiven || index.value() - keys.size() == Forced;
        }
    }
    static const int nameIndex = keys.indexOf(scName);
    static const int scriptIndex = keys.indexOf(scScript);
    static const int archivesIndex = keys.indexOf(scDownloadableArchives);

    // Names that become paths are checked before anything is stored or read.
    const QString packageName = d->m_core->replaceVariables(values.at(nameIndex));
    const QStringList userInterfaceNames = splitList(others[UserInterfaces].toString());
    const QStringList translationNames = splitList(others[Translations].toString());
    const QHash<QString, QVariant> licenseHash = others[Licenses].toHash();
    QStringList pathNames = userInterfaceNames + translationNames;
    for (const QVariant &fileName : licenseHash)
        pathNames.append(fileName.toString());
    if (!packageName.isEmpty())
        pathNames.append(packageName);
    const QString script = d->m_core->replaceVariables(values.at(scriptIndex));
    if (!script.isEmpty())
        pathNames.append(script);
    pathNames += splitList(d->m_core->replaceVariables(values.at(archivesIndex)));
    for (const QString &pathName : qAsConst(pathNames))
        checkPathName(pathName, packageName);

    for (int i = 0; i < keys.size(); ++i) {
        // A key the package does not give is written only when the component already holds a value
        // for it, and is then set to empty. Loading a second package thus leaves no value of the
        // first behind under these keys.
        if (!values.at(i).isEmpty() || d->m_vars.contains(keys.at(i)))
            setValue(keys.at(i), values.at(i));
    }

    // Handled after the stored values on purpose: storing "Checkable" calls setCheckable, and a
    // forced component has to end up checked and not checkable whatever that value said. A package
    // without the key counts as "false".
    QString forced = (forcedGiven ? others[Forced].toString() : QStringLiteral("false")).toLower();
    if (PackageManagerCore::noForceInstallation())
        forced = QStringLiteral("false");
    setValue(scForcedInstallation, forced);
    if (forced == QLatin1String("true")) {
        setCheckable(false);
        setCheckState(Qt::Checked);
    }

    // The temp path has to be set before the directory below is built from it, and name() already
    // returns the new package's name because the values were stored above.
    setLocalTempPath(pathFromUrl(package.packageSource().url));

    const QString directory = localTempPath() + QLatin1Char('/') + name();
    if (!userInterfaceNames.isEmpty())
        loadUserInterfaces(QDir(directory), userInterfaceNames);
    if (!translationNames.isEmpty())
        loadTranslations(QDir(directory), translationNames);
    if (!licenseHash.isEmpty())
        loadLicenses(directory + QLatin1Char('/'), licenseHash);
}

// Fills the component from the record of an installed package. The package version is stored
// twice, as the current version and as the installed one, and the state becomes "Installed", which
// also sets the flag that isInstalled() returns. No forms, translations or licences are read here.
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

// "Default" is answered with the outcome of isDefault() instead of the stored text, so asking for
// it can run the component's script. A stored "script" is therefore reported as "true" or "false".
QString Component::value(const QString &key, const QString &defaultValue) const
{
    if (key == scDefault)
        return boolText(isDefault());
    return d->m_vars.value(key, defaultValue);
}

// The one way to write a value. The getters return members parsed from the text here, so putting a
// value straight into the map would leave those members, the engine's indexes and the view with
// old data. The engine is used without a null check, so a component needs one before any value is
// set.
void Component::setValue(const QString &key, const QString &value)
{
    const QString normalized = d->m_core->replaceVariables(value);
    const auto stored = d->m_vars.constFind(key);
    // An absent value counts as empty.
    if (stored == d->m_vars.cend() ? normalized.isEmpty() : *stored == normalized)
        return;
    if (isKey(key, scName))
        d->m_componentName = normalized;
    if (isKey(key, scName) || isKey(key, scVirtual))
        treeChanged(d->m_core);
    if (isKey(key, scCheckable))
        setCheckable(normalized.toLower() == QLatin1String("true"));
    d->m_vars[key] = normalized;
    if (isKey(key, scDescription))
        ++d->m_descriptionChanges;
    if (isKey(key, scCurrentState)) {
        // The comparison is exact and case-sensitive: only "Installed" sets the flag, and any
        // other state, "Uninstalled" included, clears it.
        m_installed = normalized == scInstalled;
        lookupValuesChanged(d->m_core);
    } else if (isKey(key, scDependencies)) {
        d->m_dependencies = splitList(normalized);
        dependenciesChanged(d->m_core);
    } else if (isKey(key, scAutoDependOn)) {
        d->m_autoDependencies = splitList(normalized);
        lookupValuesChanged(d->m_core);
    } else if (isKey(key, scVersion) || isKey(key, QLatin1String("Replaces"))) {
        lookupValuesChanged(d->m_core);
    } else if (isKey(key, scInstalledVersion)) {
        d->m_installedVersion = normalized;
        lookupValuesChanged(d->m_core);
    } else if (isKey(key, scUncompressedSize)) {
        d->m_uncompressedSize = sizeValue(normalized);
    } else if (isKey(key, scUncompressedSizeSum)) {
        // Somebody has written the sum as text, so the number remembered by updateUncompressedSize
        // may no longer match and has to be compared again there.
        d->m_sizeSumStored = false;
    }
    // The model data follows first, as a slot of this object would: at once on its own thread,
    // queued from any other.
    if (QThread::currentThread() == thread()) {
        updateModelData(key, normalized);
    } else {
        // The lambda captures copies of key and value, since the caller's strings may be gone when
        // the event loop runs it. With this object as context, the call is dropped if the
        // component is deleted first. valueChanged below does not wait for the queued update.
        QMetaObject::invokeMethod(this, [this, key, normalized] { updateModelData(key, normalized); },
                                  Qt::QueuedConnection);
    }
    Q_EMIT valueChanged(key, normalized);
}

QHash<QString, QString> Component::variables() const
{
    return d->m_vars;
}

// Adds up the tree from the leaves: a component's own size counts only when it will be installed
// or kept, while its children are asked in either case. With an own size of 100 that is kept, a
// child of 50 to be installed and a child of 30 left out, the sum is 150.
quint64 Component::updateUncompressedSize()
{
    quint64 size = 0;
    const InstallAction action = installAction();
    if (action == Install || action == KeepInstalled)
        size = d->m_uncompressedSize;
    for (Component *child : qAsConst(d->m_allChildComponents))
        size += child->updateUncompressedSize();
    // Most sums stay the same from one check change to the next.
    bool same = d->m_sizeSumStored && d->m_sizeSum == size;
    QString sizeText;
    if (!d->m_sizeSumStored) {
        sizeText = QString::number(size);
        // The remembered number is out of date, but the stored text may already say the same;
        // adopting it here spares a write and the signal that goes with it.
        if (d->m_vars.value(scUncompressedSizeSum) == sizeText) {
            same = true;
            d->m_sizeSum = size;
            d->m_sizeSumStored = true;
        }
    }
    // An equal sum is not enough to stop: the model may not have its readable text yet, for
    // example when the sum value was stored by somebody else.
    if (!same || !hasUncompressedSizeText()) {
        if (sizeText.isNull())
            sizeText = QString::number(size);
        setValue(scUncompressedSizeSum, sizeText);
        setData(humanReadableSize(qint64(size), 2), UncompressedSizeRole);
        // Has to follow setValue, which clears the stored flag whenever the sum's text changes.
        // Set before it, the flag would be lost and each later call would compare texts again.
        d->m_sizeSum = size;
        d->m_sizeSumStored = true;
    }
    return size;
}

const QString &Component::name() const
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

// Keeps the rule both child lists depend on: m_allChildComponents starts with exactly the
// non-virtual children in sorted order, followed by the virtual ones in the order they were added.
// Throws in updater mode, before anything is changed.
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
        // Everything after the non-virtual children is the virtual tail, so it has to be cut off
        // before the count grows. With children [a, b] and all [a, b, v] the tail is [v]; adding c
        // gives [a, b, c, v] if c sorts last.
        const QList<Component *> virtualTail = d->m_allChildComponents.mid(d->m_childComponents.count());
        d->m_childComponents.append(component);
        std::sort(d->m_childComponents.begin(), d->m_childComponents.end(), SortingPriorityGreaterThan());
        d->m_allChildComponents = d->m_childComponents + virtualTail;
    }
    component->d->m_parentComponent = this;
    // A component can be partially checked only while it has non-virtual children; virtual ones
    // alone do not make it tristate.
    setTristate(!d->m_childComponents.isEmpty());
    treeChanged(d->m_core);
}

// The same result as appending one by one, but with a single sort and a single notification of the
// engine for the whole batch. An empty list returns before the updater check and so does not
// throw.
void Component::appendComponents(const QList<Component *> &components)
{
    if (components.isEmpty())
        return;
    if (d->m_core->isUpdater())
        throw Error(tr("Components cannot have children in updater mode."));

    QList<Component *> virtualTail = d->m_allChildComponents.mid(d->m_childComponents.count());
    for (Component *component : components) {
        if (Component *oldParent = component->d->m_parentComponent) {
            takeFromParent(component, oldParent->d->m_childComponents, oldParent->d->m_allChildComponents);
            component->d->m_parentComponent = nullptr;
        }
        if (component->isVirtual())
            virtualTail.append(component);
        else
            d->m_childComponents.append(component);
        component->d->m_parentComponent = this;
    }
    // The sort keys are read once per child, not once per comparison; the order is that of the
    // comparator.
    struct Keyed
    {
        int priority;
        QString displayName;
        Component *component;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(size_t(d->m_childComponents.size()));
    for (Component *child : qAsConst(d->m_childComponents))
        keyed.push_back({ child->value(scSortingPriority).toInt(), child->displayName(), child });
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &lhs, const Keyed &rhs) {
        if (lhs.priority == rhs.priority)
            return lhs.displayName < rhs.displayName;
        return lhs.priority > rhs.priority;
    });
    for (int i = 0; i < d->m_childComponents.size(); ++i)
        d->m_childComponents[i] = keyed[size_t(i)].component;
    d->m_allChildComponents = d->m_childComponents + virtualTail;
    setTristate(!d->m_childComponents.isEmpty());
    treeChanged(d->m_core);
}

// Only detaches: the component is not deleted, and the caller has to keep or delete it. One that
// belongs to a different parent is left where it is.
void Component::removeComponent(Component *component)
{
    if (component->d->m_parentComponent != this)
        return;
    component->d->m_parentComponent = nullptr;
    takeFromParent(component, d->m_childComponents, d->m_allChildComponents);
    treeChanged(d->m_core);
}

Component *Component::parentComponent() const
{
    return d->m_parentComponent;
}

// Lists all direct children first and then the descendants of each in turn. For a root with
// children a and b, and a1 below a, the order is a, b, a1. Virtual components are included, and in
// updater mode the list is empty.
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

// A virtual component is never a default one, whatever its metadata says. The text "script" hands
// the decision to the script's isDefault method, so the answer can change between calls; an error
// there is shown to the user and counts as false.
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

// Does nothing when the package has no script or no temp path is known. The component name is
// checked along with the script name, because both become parts of the file path.
void Component::loadComponentScript()
{
    const QString script = d->m_vars.value(scScript);
    if (d->m_localTempPath.isEmpty() || script.isEmpty())
        return;
    checkPathName(name(), name());
    checkPathName(script, name());
    loadComponentScript(d->m_localTempPath + QLatin1Char('/') + name() + QLatin1Char('/') + script);
}

void Component::loadComponentScript(const QString &fileName)
{
    ScriptEngine *engine = d->m_core->componentScriptEngine();
    // The script sees this object under the name "component". The context is stored before
    // loaded() is emitted, so that slots can already call into the script, and the texts are
    // translated only after those slots have had their chance to prepare.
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

// Brings the view's data in line with one changed value. setValue has stored the value by then, so
// other values read here, and isVirtual(), are the current ones.
void Component::updateModelData(const QString &key, const QString &value)
{
    if (isKey(key, scVirtual)) {
        setData(isTrue(value) ? PackageManagerCore::virtualComponentsFont() : QFont(), Qt::FontRole);
        if (Component *parent = d->m_parentComponent) {
            // Leaving the parent and being appended again moves the component between the sorted
            // children and the virtual tail, since appendComponent places it by its new virtual
            // state. It also re-sorts the siblings and tells the engine.
            d->m_parentComponent = nullptr;
            takeFromParent(this, parent->d->m_childComponents, parent->d->m_allChildComponents);
            parent->appendComponent(this);
        }
        Q_EMIT virtualStateChanged();
    }

    if (isKey(key, QLatin1String("RemoteDisplayVersion")))
        setData(value, RemoteDisplayVersionRole);
    if (isKey(key, scDisplayName))
        setData(value, Qt::DisplayRole);
    if (isKey(key, QLatin1String("DisplayVersion")))
        setData(value, DisplayVersionRole);
    if (isKey(key, QLatin1String("ReleaseDate")))
        setData(value, ReleaseDateRole);
    if (isKey(key, scUncompressedSize)) {
        // The view shows the sum over the subtree and not the component's own size, so a new own
        // size becomes visible here only after updateUncompressedSize has run.
        const quint64 sum = sizeValue(d->m_vars.value(scUncompressedSizeSum));
        setData(humanReadableSize(qint64(sum), 2), UncompressedSizeRole);
    }

    // Only the updater shows the update text.
    const QString updateInfo = d->m_core->isUpdater() ? d->m_vars.value(scUpdateText) : QString();
    if (!updateInfo.isEmpty()) {
        const QString toolTip =
            d->m_vars.value(scDescription) + QLatin1String("<br><br>") + tr("Update Info: ") + updateInfo;
        setData(toolTip, Qt::ToolTipRole);
        // This text was not built from the description alone, so the shortcut below must not take
        // it for its own; once there is no update text any more, the tool tip is built afresh.
        d->m_toolTipKept = false;
    } else {
        // Most values leave the description alone: the tool tip made from it stays as long as
        // nobody else stored one.
        const bool kept = d->m_toolTipKept && d->m_toolTipWrites == toolTipWrites();
        // The change counter is the cheap test, and the texts are compared only if it moved. The
        // counter may move while the text ends up the same, for example when a description was
        // changed and changed back before a queued update ran.
        if (kept && d->m_toolTipDescriptionChanges == d->m_descriptionChanges)
            return;
        const QString description = d->m_vars.value(scDescription);
        d->m_toolTipDescriptionChanges = d->m_descriptionChanges;
        if (kept && d->m_toolTipDescription == description)
            return;
        setData(QString(QLatin1String("<html><body>") + description + QLatin1String("</body></html>")),
                Qt::ToolTipRole);
        d->m_toolTipKept = true;
        d->m_toolTipDescription = description;
        // Read after setData, so that this write is part of the remembered count and is not taken
        // for somebody else's next time.
        d->m_toolTipWrites = toolTipWrites();
    }
}

void Component::checkPathName(const QString &name, const QString &componentName) const
{
    if (!isSinglePathComponent(name)) {
        throw Error(tr("Invalid file name \"%1\" in the package data of component \"%2\".")
                        .arg(name, componentName));
    }
}

// Forms, translations and licences

void Component::loadUserInterfaces(const QDir &directory, const QStringList &patterns)
{
    if (!isGuiApplication())
        return;
    for (const QString &pattern : patterns)
        checkPathName(pattern, name());

    const QStringList files = directory.entryList(patterns, QDir::Files | QDir::CaseSensitive, QDir::NoSort);
    for (const QString &fileName : files) {
        QFile file(directory.filePath(fileName));
        if (!file.open(QIODevice::ReadOnly)) {
            throw Error(tr("Cannot open the requested UI file \"%1\": %2").arg(fileName, file.errorString()));
        }

        QUiLoader *const loader = formLoader();
        loader->setTranslationEnabled(true);
        loader->setLanguageChangeEnabled(true);
        QWidget *const widget = loader->load(&file, nullptr);
        if (!widget) {
            throw Error(tr("Cannot load the requested UI file \"%1\": %2").arg(fileName, loader->errorString()));
        }
        d->m_core->componentScriptEngine()->newQObject(widget);

        // The form it replaces is no longer reachable through the component, which owns it.
        const QPointer<QWidget> replaced = d->m_userInterfaces.value(widget->objectName());
        // The key is the object name of the form's top widget and not the file name, so two files
        // with the same object name replace each other, and userInterface() has to be asked for
        // the object name.
        d->m_userInterfaces.insert(widget->objectName(), widget);
        if (replaced && replaced != widget)
            delete replaced.data();
    }
}

// Installs translators only for files that fit the first interface language, and unlike a form or
// licence, a bad name or an unloadable file here is skipped instead of throwing: the component
// works without its translation.
void Component::loadTranslations(const QDir &directory, const QStringList &patterns)
{
    const QStringList uiLanguages = QLocale().uiLanguages();
    const QString uiLanguage = uiLanguages.isEmpty() ? QStringLiteral("en") : uiLanguages.first();
    const QStringList configured = d->m_core->settings().translations();

    QStringList safePatterns;
    for (const QString &pattern : patterns) {
        if (isSinglePathComponent(pattern))
            safePatterns.append(pattern);
        else
            qWarning().noquote() << "Ignoring the translation file name" << pattern << "of component" << name();
    }
    if (safePatterns.isEmpty())
        return;

    const QStringList files = directory.entryList(safePatterns, QDir::Files | QDir::CaseSensitive, QDir::NoSort);
    for (const QString &fileName : files) {
        const QString baseName = fileName.section(QLatin1Char('.'), 0, 0);
        // The part before the first dot is compared as a beginning of the language: "de.qm" gives
        // "de", which fits "de-DE", while "fr.qm" is passed over.
        if (!uiLanguage.startsWith(baseName, Qt::CaseInsensitive))
            continue;
        if (!configured.isEmpty()) {
            // A configured list narrows the choice further. Its entries are matched by their
            // beginning too, so both "de" and "de.qm" admit the file "de.qm".
            const bool listed = std::any_of(configured.cbegin(), configured.cend(), [&baseName](const QString &entry) {
                return entry.startsWith(baseName, Qt::CaseInsensitive);
            });
            if (!listed)
                continue;
        }
        // The component is the translator's parent, so a translator lasts as long as the
        // component, and Qt removes it from the application when it is destroyed.
        auto *translator = new QTranslator(this);
        if (translator->load(directory.filePath(fileName)))
            QCoreApplication::installTranslator(translator);
        else
            delete translator;
    }
}

// The directory has to end with a slash, because file names are simply appended to it. For each
// licence the best translated file is looked up, and the text is stored with the untranslated file
// name, so that callers see the same name in every language.
void Component::loadLicenses(const QString &directory, const QHash<QString, QVariant> &licenseHash)
{
    const QStringList uiLanguages = QLocale().uiLanguages();
    for (auto it = licenseHash.cbegin(); it != licenseHash.cend(); ++it) {
        const QString fileName = it.value().toString();
        checkPathName(fileName, name());

        const QFileInfo untranslated(directory + fileName);
        QString chosen = untranslated.filePath();
        bool found = false;
        for (const QString &language : uiLanguages) {
            // The file without a language suffix counts as the English one. When English comes up
            // in the user's preferences before a translation was found, the search ends and that
            // file is used, even if a less preferred language has its own.
            if (found || QLocale(language).language() == QLocale::English)
                break;
            const QStringList candidates = localeCandidates(language.toLower());
            for (const QString &candidate : candidates) {
                // The language goes between the base name and everything after the first dot: for
                // the candidate "de", "license.txt" becomes "license_de.txt" and "license.v2.txt"
                // becomes "license_de.v2.txt".
                const QString path = QStringLiteral("%1%2_%3.%4")
                                         .arg(directory, untranslated.baseName(), candidate,
                                              untranslated.completeSuffix());
                if (QFileInfo(path).isFile()) {
                    chosen = path;
                    found = true;
                    break;
                }
            }
        }

        QFile file(chosen);
        if (!file.open(QIODevice::ReadOnly)) {
            throw Error(tr("Cannot open the requested license file \"%1\": %2").arg(chosen, file.errorString()));
        }
        d->m_licenses.insert(it.key(), qMakePair(fileName, QString::fromUtf8(file.readAll())));
    }
}

QStringList Component::userInterfaces() const
{
    return d->m_userInterfaces.keys();
}

QWidget *Component::userInterface(const QString &name) const
{
    return d->m_userInterfaces.value(name).data();
}

QHash<QString, QPair<QString, QString>> Component::licenses() const
{
    return d->m_licenses;
}

// Operations

QJSValue Component::callHook(const QString &methodName, const QJSValueList &arguments)
{
    // Without a script nothing handles the step; the engine is not needed for that answer.
    if (!d->m_scriptContext.isObject())
        return QJSValue();
    return d->m_core->componentScriptEngine()->callScriptMethod(d->m_scriptContext, methodName, arguments);
}

void Component::beginInstallation()
{
    callHook(QStringLiteral("beginInstallation"));
}

// Unless the script takes over, each entry of the component's data directory gets its operations.
// The flag set at the end keeps operations() from creating them a second time.
void Component::createOperations()
{
    if (callHook(QStringLiteral("createOperations")).isUndefined()) {
        const QStringList entries = archives();
        for (const QString &archive : entries)
            createOperationsForArchive(archive);
    }
    d->m_operationsCreated = true;
}

// "a.7z.sha1" counts only if the file "a.7z" stands next to it; such checksum files are not
// installed. A ".sha1" file without that sibling is treated as ordinary data.
bool Component::isChecksumFileOfSibling(const QString &path) const
{
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || path.mid(dot + 1) != QLatin1String("sha1") || path.indexOf(QLatin1Char('/'), dot) >= 0)
        return false;
    return QFileInfo(path.left(dot)).isFile();
}

// The script is asked first, then a supported archive is extracted to the target directory, and
// anything else is treated as plain files. That last way asks the script again, this time through
// its createOperationsForPath hook.
void Component::createOperationsForArchive(const QString &archive)
{
    if (isChecksumFileOfSibling(archive))
        return;
    if (!callHook(QStringLiteral("createOperationsForArchive"), { archive }).isUndefined())
        return;

    if (Lib7z::isSupportedArchive(archive)) {
        if (RivoUpdater::UpdateOperation *operation =
                createOperation(QStringLiteral("Extract"), { archive, QStringLiteral("@TargetDir@") })) {
            addOperation(operation);
        }
    } else {
        createOperationsForPath(archive);
    }
}

// Turns a file into a Copy and a directory into a Mkdir followed by its contents, calling itself
// for each entry. The script hook is asked at every level, so it can take over a single file or a
// whole subtree.
void Component::createOperationsForPath(const QString &path)
{
    if (isChecksumFileOfSibling(path))
        return;
    if (!callHook(QStringLiteral("createOperationsForPath"), { path }).isUndefined())
        return;

    // Only the component's own data is copied, and only below the target directory.
    const QString prefix = scInstallerPrefix + name();
    const QString relative = path.mid(prefix.length());
    const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const bool escapes = std::any_of(parts.cbegin(), parts.cend(), [](const QString &part) {
        return part == QLatin1String(".") || part == QLatin1String("..") || part.contains(QLatin1Char('\\'));
    });
    if (name().isEmpty() || !path.startsWith(prefix) || (!relative.isEmpty() && !relative.startsWith(QLatin1Char('/')))
        || escapes) {
        qWarning().noquote() << "Not creating operations for" << path << "outside the data of component" << name();
        return;
    }
    const QString target = QStringLiteral("@TargetDir@%1").arg(relative);

    const QFileInfo info(path);
    if (info.isFile()) {
        if (RivoUpdater::UpdateOperation *operation = createOperation(QStringLiteral("Copy"), { path, target }))
            addOperation(operation);
    } else if (info.isDir()) {
        // Large trees take a while to walk; handling events once per directory keeps the window
        // responding. Event handlers may therefore run in the middle of the creation.
        QCoreApplication::processEvents();
        // The directory's own operation is added before those of its entries, so that it exists
        // when files are copied into it.
        if (RivoUpdater::UpdateOperation *operation = createOperation(QStringLiteral("Mkdir"), { target }))
            addOperation(operation);
        const QStringList entries = QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        const QString directory = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
        for (const QString &entry : entries) {
            if (!isSinglePathComponent(entry)) {
                qWarning().noquote() << "Ignoring the entry" << entry << "of" << path;
                continue;
            }
            createOperationsForPath(directory + entry);
        }
    }
}

// Lists files and directories directly below the component's data, sorted by name without regard
// to case, so that operations are created in the same order each time. A name that is no single
// path part yields an empty list.
QStringList Component::archives() const
{
    QStringList result;
    if (!isSinglePathComponent(name()))
        return result;
    const QString directory = QStringLiteral("installer://%1/").arg(name());
    const QStringList entries = QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot,
                                                          QDir::Name | QDir::IgnoreCase);
    for (const QString &entry : entries) {
        if (isSinglePathComponent(entry))
            result.append(directory + entry);
        else
            qWarning().noquote() << "Ignoring the data entry" << entry << "of component" << name();
    }
    return result;
}

// Creates the operations on the first call, even though the method is const; the const_cast is
// needed because script hooks and addOperation change the component. With automatic creation
// turned off, only what was added by hand is returned.
QList<RivoUpdater::UpdateOperation *> Component::operations() const
{
    if (d->m_autoCreateOperations && !d->m_operationsCreated) {
        Component *const self = const_cast<Component *>(this);
        self->createOperations();
        RivoUpdater::UpdateOperationFactory &factory = RivoUpdater::UpdateOperationFactory::instance();
        // Added after the component's own steps, and the pointer is kept so that it is made at
        // most once. A factory that does not know the operation returns null, and the step is then
        // left out.
        if (!d->m_minimumProgressOperation) {
            d->m_minimumProgressOperation = factory.createProduct(QStringLiteral("MinimumProgress"), d->m_core);
            if (d->m_minimumProgressOperation) {
                d->m_minimumProgressOperation->setValue(scComponentKey, name());
                d->m_operations.append(d->m_minimumProgressOperation);
            }
        }
        if (!d->m_licenses.isEmpty() && !d->m_licenseOperation) {
            d->m_licenseOperation = factory.createProduct(QStringLiteral("License"), d->m_core);
            if (d->m_licenseOperation) {
                QVariantMap texts;
                for (const QPair<QString, QString> &license : qAsConst(d->m_licenses))
                    texts.insert(license.first, license.second);
                d->m_licenseOperation->setValue(scComponentKey, name());
                d->m_licenseOperation->setValue(QStringLiteral("licenses"), texts);
                d->m_operations.append(d->m_licenseOperation);
            }
        }
    }
    return d->m_operations;
}

// Returns null when the factory does not know the name, and callers have to expect that. Choosing
// to ignore the error leaves the creation marked as successful, while aborting makes
// operationsCreatedSuccessfully() false. The new operation is not yet in the list: it belongs to
// the caller until addOperation takes it.
RivoUpdater::UpdateOperation *Component::createOperation(const QString &operationName, const QStringList &parameters)
{
    RivoUpdater::UpdateOperation *const operation =
        RivoUpdater::UpdateOperationFactory::instance().createProduct(operationName, d->m_core);
    if (!operation) {
        const QString text = tr("Error: Operation %1 does not exist.").arg(operationName);
        const QMessageBox::StandardButton answer = MessageBoxHandler::critical(
            MessageBoxHandler::currentBestSuitParent(), QStringLiteral("OperationDoesNotExistError"), tr("Error"),
            text, QMessageBox::Abort | QMessageBox::Ignore);
        // Without anybody to ask, a step that cannot be made fails the creation.
        if (!isGuiApplication()) {
            qWarning().noquote() << text;
            d->m_operationsCreatedSuccessfully = false;
        } else if (answer == QMessageBox::Abort) {
            d->m_operationsCreatedSuccessfully = false;
        }
        return nullptr;
    }

    if (operation->name() == QLatin1String("Delete"))
        operation->setValue(QStringLiteral("performUndo"), false);
    // Variables are expanded when the operation is made, so "@TargetDir@" takes the value it has
    // at this moment; a later change of the target directory does not reach operations that
    // already exist.
    operation->setArguments(d->m_core->replaceVariables(parameters));
    operation->setValue(scComponentKey, name());
    return operation;
}

RivoUpdater::UpdateOperation *Component::createOperation(const QString &operationName, const QString &parameter1,
    const QString &parameter2, const QString &parameter3, const QString &parameter4, const QString &parameter5,
    const QString &parameter6, const QString &parameter7, const QString &parameter8, const QString &parameter9,
    const QString &parameter10)
{
    QStringList parameters;
    for (const QString *parameter : { &parameter1, &parameter2, &parameter3, &parameter4, &parameter5, &parameter6,
                                      &parameter7, &parameter8, &parameter9, &parameter10 }) {
        // A null string stands for a parameter that was not given, while an empty one is passed
        // on. So "a", "" and "b" give three parameters, and with a null in the middle only "a" and
        // "b" remain.
        if (!parameter->isNull())
            parameters.append(*parameter);
    }
    return createOperation(operationName, parameters);
}

// Takes ownership: an operation in the list is deleted with the component unless the installation
// was performed. A null is ignored, so the result of createOperation can be passed on unchecked.
void Component::addOperation(RivoUpdater::UpdateOperation *operation)
{
    if (!operation)
        return;
    d->m_operations.append(operation);
    // Once the elevated helper is active, even ordinary operations are marked to run with its
    // rights; addElevatedOperation sets the mark in either case.
    if (RemoteClient::instance().isActive())
        operation->setValue(scAdminKey, true);
}

bool Component::addOperation(const QString &operationName, const QStringList &parameters)
{
    RivoUpdater::UpdateOperation *const operation = createOperation(operationName, parameters);
    addOperation(operation);
    return operation != nullptr;
}

void Component::addElevatedOperation(RivoUpdater::UpdateOperation *operation)
{
    if (!operation)
        return;
    addOperation(operation);
    operation->setValue(scAdminKey, true);
}

bool Component::addElevatedOperation(const QString &operationName, const QStringList &parameters)
{
    RivoUpdater::UpdateOperation *const operation = createOperation(operationName, parameters);
    addElevatedOperation(operation);
    return operation != nullptr;
}

// Common path of the overloads that scripts call. The first argument names the operation and the
// others become its parameters, with arrays spread out: "Execute", ["a", "b"], "c" gives the
// parameters a, b and c.
void Component::addScriptOperation(const QJSValueList &arguments, bool elevated)
{
    // Trailing undefined values are the arguments the script did not pass.
    int count = arguments.count();
    while (count > 0 && arguments.at(count - 1).isUndefined())
        --count;
    // The name alone is not enough here: without at least one parameter no operation is created
    // and no error is shown.
    if (count < 2)
        return;

    QStringList parameters;
    for (int i = 1; i < count; ++i) {
        const QJSValue &argument = arguments.at(i);
        if (argument.isArray()) {
            const quint32 length = argument.property(QStringLiteral("length")).toUInt();
            for (quint32 index = 0; index < length; ++index)
                parameters.append(argument.property(index).toString());
        } else {
            parameters.append(argument.toString());
        }
    }
    RivoUpdater::UpdateOperation *const operation = createOperation(arguments.first().toString(), parameters);
    if (elevated)
        addElevatedOperation(operation);
    else
        addOperation(operation);
}

void Component::addOperation(const QJSValue &operationName)
{
    addScriptOperation({ operationName }, false);
}

void Component::addOperation(const QJSValue &operationName, const QJSValue &argument1, const QJSValue &argument2,
    const QJSValue &argument3, const QJSValue &argument4, const QJSValue &argument5, const QJSValue &argument6,
    const QJSValue &argument7, const QJSValue &argument8, const QJSValue &argument9, const QJSValue &argument10)
{
    addScriptOperation({ operationName, argument1, argument2, argument3, argument4, argument5, argument6, argument7,
                         argument8, argument9, argument10 },
                       false);
}

void Component::addElevatedOperation(const QJSValue &operationName)
{
    addScriptOperation({ operationName }, true);
}

void Component::addElevatedOperation(const QJSValue &operationName, const QJSValue &argument1,
    const QJSValue &argument2, const QJSValue &argument3, const QJSValue &argument4, const QJSValue &argument5,
    const QJSValue &argument6, const QJSValue &argument7, const QJSValue &argument8, const QJSValue &argument9,
    const QJSValue &argument10)
{
    addScriptOperation({ operationName, argument1, argument2, argument3, argument4, argument5, argument6, argument7,
                         argument8, argument9, argument10 },
                       true);
}

bool Component::operationsCreatedSuccessfully() const
{
    return d->m_operationsCreatedSuccessfully;
}

bool Component::autoCreateOperations() const
{
    return d->m_autoCreateOperations;
}

void Component::setAutoCreateOperations(bool autoCreateOperations)
{
    d->m_autoCreateOperations = autoCreateOperations;
}

// Variables are expanded and links resolved on both sides before the comparison, so a link inside
// the target directory that leads out of it is refused. The resolved path is what gets stored, and
// a refused one only leaves a warning.
void Component::registerPathForUninstallation(const QString &path, bool wipe)
{
    const QString target = resolvedPath(d->m_core->value(QStringLiteral("TargetDir")));
    const QString resolved = resolvedPath(d->m_core->replaceVariables(path));
    if (!isInsideDirectory(resolved, target)) {
        qWarning().noquote() << "Not registering" << path << "of component" << name()
                             << "for uninstallation: it is not inside the target directory.";
        return;
    }
    d->m_pathsForUninstallation.append(qMakePair(resolved, wipe));
}

QList<QPair<QString, bool>> Component::pathsForUninstallation() const
{
    return d->m_pathsForUninstallation;
}

// The version is put in front of the name: with version "1.2" the path "data.7z" becomes
// "1.2data.7z". The check is made on the combined text, since that is what is used as a file name.
void Component::addDownloadableArchive(const QString &path)
{
    qDebug() << "addDownloadable" << path;
    const QString entry = value(scVersion) + path;
    // The entry becomes a file name below the component's local temp path and its data.
    if (!isSinglePathComponent(entry)) {
        qWarning().noquote() << "Not adding the downloadable archive" << entry << "of component" << name();
        return;
    }
    d->m_downloadableArchives.append(entry);
}

void Component::removeDownloadableArchive(const QString &path)
{
    // Builds the entry with the current version, so an archive added before the version changed is
    // not found any more and stays in the list.
    d->m_downloadableArchives.removeAll(value(scVersion) + path);
}

QStringList Component::downloadableArchives() const
{
    return d->m_downloadableArchives;
}

void Component::addStopProcessForUpdateRequest(const QString &process)
{
    d->m_stopProcessForUpdateRequests.append(process);
}

void Component::removeStopProcessForUpdateRequest(const QString &process)
{
    d->m_stopProcessForUpdateRequests.removeAll(process);
}

void Component::setStopProcessForUpdateRequest(const QString &process, bool requested)
{
    if (requested)
        addStopProcessForUpdateRequest(process);
    else
        removeStopProcessForUpdateRequest(process);
}

QStringList Component::stopProcessForUpdateRequests() const
{
    return d->m_stopProcessForUpdateRequests;
}

// Install state and dependencies

void Component::setInstalled()
{
    setValue(scCurrentState, scInstalled);
}

// Without a version this reads the flag kept by setValue. With one, only the installed version is
// compared and the current state is not looked at.
bool Component::isInstalled(const QString &version) const
{
    if (version.isEmpty())
        return m_installed;
    return d->m_installedVersion == version;
}

QString Component::installedVersion() const
{
    return d->m_installedVersion;
}

bool Component::installationRequested() const
{
    return installAction() == Install;
}

void Component::setUninstalled()
{
    setValue(scCurrentState, scUninstalled);
}

bool Component::isUninstalled() const
{
    return d->m_vars.value(scCurrentState) == scUninstalled;
}

bool Component::uninstallationRequested() const
{
    // A partially checked component is kept, because only a fully unchecked one counts as given
    // up. The updater never asks for removal.
    return isInstalled() && checkState() == Qt::Unchecked && !d->m_core->isUpdater();
}

bool Component::isFromOnlineRepository() const
{
    return !d->m_repositoryUrl.isEmpty();
}

void Component::setUpdateAvailable(bool isUpdateAvailable)
{
    if (m_updateAvailable == isUpdateAvailable)
        return;
    m_updateAvailable = isUpdateAvailable;
    // Reached only on a real change, so repeated calls with the same value do not make the engine
    // rebuild its lookups.
    lookupValuesChanged(d->m_core);
}

bool Component::isUpdateAvailable() const
{
    return m_updateAvailable;
}

bool Component::updateRequested() const
{
    return m_updateAvailable && isSelected();
}

bool Component::componentChangeRequested() const
{
    return updateRequested() || isSelectedForInstallation() || uninstallationRequested();
}

bool Component::isSelected() const
{
    // Partially checked counts as selected, so a parent with only some of its children chosen is
    // itself installed or updated.
    return checkState() != Qt::Unchecked;
}

bool Component::isSelectedForInstallation() const
{
    return !isInstalled() && isSelected();
}

bool Component::forcedInstallation() const
{
    return isTrue(d->m_vars.value(scForcedInstallation, QStringLiteral("false")));
}

QUrl Component::repositoryUrl() const
{
    return d->m_repositoryUrl;
}

void Component::setRepositoryUrl(const QUrl &url)
{
    d->m_repositoryUrl = url;
}

QString Component::repositoryUsername() const
{
    return d->m_repositoryUsername;
}

QString Component::repositoryPassword() const
{
    return d->m_repositoryPassword;
}

void Component::setRepositoryCredentials(const QString &username, const QString &password)
{
    d->m_repositoryUsername = username;
    d->m_repositoryPassword = password;
}

QStringList Component::dependencies() const
{
    return d->m_dependencies;
}

QStringList Component::autoDependencies() const
{
    return d->m_autoDependencies;
}

// Goes through setValue, so that the parsed list and the engine's dependee index follow. Adding
// "b" to "a" stores "a, b"; a name that is already listed is added again.
void Component::addDependency(const QString &newDependency)
{
    const QString dependencies = d->m_vars.value(scDependencies);
    if (dependencies.isEmpty())
        setValue(scDependencies, newDependency);
    else
        setValue(scDependencies, dependencies + QLatin1String(", ") + newDependency);
}

// True only when every automatic dependency is either about to be installed or installed already.
// With "a,b", a in the given set and b on the system, the list runs empty and the answer is true.
// A component without automatic dependencies is never pulled in this way, hence the early false.
bool Component::isAutoDependOn(const QSet<QString> &componentsToInstall) const
{
    QStringList missing = autoDependencies();
    if (missing.isEmpty())
        return false;

    QSet<QString> names = componentsToInstall;
    const QHash<QString, RivoUpdater::LocalPackage> installed = d->m_core->localInstalledPackages();
    for (auto it = installed.cbegin(); it != installed.cend(); ++it)
        names.insert(it.key());
    for (const QString &name : qAsConst(names)) {
        missing.removeAll(name);
        if (missing.isEmpty())
            return true;
    }
    return false;
}

void Component::setValidatorCallbackName(const QString &name)
{
    m_validatorCallbackName = name;
}

// Without a callback the page is accepted. With one, the script's answer decides, and an undefined
// result converts to false, so the callback has to return true explicitly for the page to pass.
bool Component::validatePage()
{
    if (m_validatorCallbackName.isEmpty())
        return true;
    return callHook(m_validatorCallbackName).toBool();
}

QDebug operator<<(QDebug debug, const Component &component)
{
    debug << "component: " << component.name() << "\n";
    debug << "\tisSelected: \t" << component.isSelected() << "\n";
    debug << "\tisInstalled: \t" << component.isInstalled() << "\n";
    debug << "\tisUninstalled: \t" << component.isUninstalled() << "\n";
    debug << "\tupdateRequested: \t" << component.updateRequested() << "\n";
    debug << "\tinstallationRequested: \t" << component.installationRequested() << "\n";
    debug << "\tuninstallationRequested: \t" << component.uninstallationRequested() << "\n";
    return debug;
}

} // namespace Ovrin
