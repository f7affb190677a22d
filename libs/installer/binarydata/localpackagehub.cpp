// SPDX-License-Identifier: LGPL-2.1-or-later
#include "localpackagehub.h"

#include "globals.h"
#include "savefile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QMap>

namespace RivoUpdater {

// Keeps the record of installed packages in memory and stores it as an XML file. setFileName()
// calls refresh(), which loads the file through addPackageFrom(); the getters then answer from the
// map, which is keyed by package name. addPackage(), removePackage() and clearPackageInfos() mark
// the record as modified, and writeToDisk(), also run by the destructor, writes it only in that
// state. Code that adds or removes keys of the map must also reset namesValid, or packageNames()
// returns an outdated list.
class PackagesInfoData
{
    Q_DECLARE_TR_FUNCTIONS(LocalPackageHub)

public:
    void addPackageFrom(const QDomElement &packageElement);
    void setInvalidContentError(const QString &detail);

    QString errorString;
    int error = LocalPackageHub::HubNoFile;
    QString fileName;
    QString applicationName;
    QString applicationVersion;
    bool modified = false;
    QMap<QString, LocalPackage> packages;
    // The keys of packages, made again after a change of them: the engine asks for them after
    // every check change.
    QStringList names;
    bool namesValid = false;
};

namespace {

// Ignores case but not blanks or other spellings: "True" counts as true, while " true" and "1" do
// not.
bool isTrue(const QString &text)
{
    return text.toLower() == QLatin1String("true");
}

// Empty parts are dropped, so an empty element gives an empty list and not a list with one blank
// name.
QStringList splitNames(const QString &text)
{
    return text.split(Ovrin::commaRegExp(), Qt::SkipEmptyParts);
}

// Appends <tag>text</tag> to node, with one attribute if attributeName is given. New nodes must
// come from the document that owns node, which is why it is looked up here.
void addTextChildHelper(QDomNode *node, const QString &tag, const QString &text,
                        const QString &attributeName = QString(), const QString &attributeValue = QString())
{
    QDomElement element = node->ownerDocument().createElement(tag);
    element.appendChild(node->ownerDocument().createTextNode(text));
    if (!attributeName.isEmpty())
        element.setAttribute(attributeName, attributeValue);
    node->appendChild(element);
}

} // namespace

// The message names the file, so fileName has to be set before this is called.
void PackagesInfoData::setInvalidContentError(const QString &detail)
{
    error = LocalPackageHub::HubInvalidContent;
    errorString = tr("%1 contains invalid content: %2").arg(fileName, detail);
}

// Reads one Package element into the map. Unknown tags are ignored, and a field whose tag is
// absent keeps the default of LocalPackage. The modified flag stays as it is, because loading does
// not make the record differ from the file.
void PackagesInfoData::addPackageFrom(const QDomElement &packageElement)
{
    if (packageElement.isNull() || !packageElement.hasChildNodes())
        return;

    LocalPackage info;
    const QDomNodeList children = packageElement.childNodes();
    for (int i = 0; i < children.count(); ++i) {
        const QDomElement child = children.at(i).toElement();
        // Comments and text between the elements turn into null elements and are skipped.
        if (child.isNull())
            continue;

        const QString tag = child.tagName();
        const QString text = child.text();
        if (tag == QLatin1String("Name")) {
            info.name = text;
        } else if (tag == QLatin1String("Title")) {
            info.title = text;
        } else if (tag == QLatin1String("Description")) {
            info.description = text;
        } else if (tag == QLatin1String("Version")) {
            info.version = text;
            // Empty when the attribute is absent; writeToDisk() uses that to decide whether to
            // write it again.
            info.inheritVersionFrom = child.attribute(QLatin1String("inheritVersionFrom"));
        } else if (tag == QLatin1String("Virtual")) {
            info.virtualComponent = isTrue(text);
        } else if (tag == QLatin1String("ForcedInstallation")) {
            info.forcedInstallation = isTrue(text);
        } else if (tag == QLatin1String("Checkable")) {
            info.checkable = isTrue(text);
        } else if (tag == QLatin1String("Size")) {
            // Text that is not a number gives 0.
            info.uncompressedSize = text.toULongLong();
        } else if (tag == QLatin1String("Dependencies")) {
            info.dependencies = splitNames(text);
        } else if (tag == QLatin1String("AutoDependOn")) {
            info.autoDependencies = splitNames(text);
        } else if (tag == QLatin1String("LastUpdateDate")) {
            // Text that is not an ISO date gives an invalid QDate, which is written back as empty
            // text.
            info.lastUpdateDate = QDate::fromString(text, Qt::ISODate);
        } else if (tag == QLatin1String("InstallDate")) {
            info.installDate = QDate::fromString(text, Qt::ISODate);
        }
    }
    // A second Package element with the same name replaces the first one.
    packages.insert(info.name, info);
    namesValid = false;
}

LocalPackageHub::LocalPackageHub() : d(new PackagesInfoData) { }

LocalPackageHub::~LocalPackageHub()
{
    // The result is dropped here, so a caller that must know about a failed write has to call
    // writeToDisk() before destroying the hub.
    writeToDisk();
}

bool LocalPackageHub::isValid() const
{
    // Depends on the order of the enumerators: each state from HubCannotOpen upwards makes the hub
    // invalid.
    return d->error < HubCannotOpen;
}

int LocalPackageHub::error() const
{
    return d->error;
}

QString LocalPackageHub::errorString() const
{
    return d->errorString;
}

QString LocalPackageHub::fileName() const
{
    return d->fileName;
}

void LocalPackageHub::setFileName(const QString &fileName)
{
    // Setting the same name again does not reload the file; refresh() does that.
    if (d->fileName == fileName)
        return;
    d->fileName = fileName;
    refresh();
}

// Replaces the state in memory with the content of the file. Changes not yet written are
// discarded, so call writeToDisk() first to keep them. After an error the hub holds no packages,
// and error() tells the reason.
void LocalPackageHub::refresh()
{
    d->applicationName.clear();
    d->applicationVersion.clear();
    d->packages.clear();
    d->namesValid = false;
    // Reset before anything can fail, so the destructor does not replace a file that could not be
    // read with an empty record.
    d->modified = false;

    QFile file(d->fileName);
    if (!file.exists()) {
        d->error = HubNoFile;
        d->errorString = PackagesInfoData::tr("The file %1 does not exist.").arg(d->fileName);
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        d->error = HubCannotOpen;
        d->errorString = PackagesInfoData::tr("Cannot open %1.").arg(d->fileName);
        return;
    }

    QDomDocument doc;
    QString message;
    int line = 0;
    int column = 0;
    // Namespace processing is off, so the tag names compared below are the names as written in the
    // file.
    if (!doc.setContent(&file, false, &message, &line, &column)) {
        d->error = HubParseError;
        d->errorString = PackagesInfoData::tr("Parse error in %1 at %2, %3: %4")
                             .arg(d->fileName, QString::number(line), QString::number(column), message);
        return;
    }
    file.close();

    const QDomElement root = doc.documentElement();
    if (root.tagName() != QLatin1String("Packages")) {
        d->setInvalidContentError(
            PackagesInfoData::tr("Root element %1 unexpected, should be 'Packages'.").arg(root.tagName()));
        return;
    }

    const QDomNodeList children = root.childNodes();
    for (int i = 0; i < children.count(); ++i) {
        const QDomElement element = children.at(i).toElement();
        if (element.isNull())
            continue;
        if (element.tagName() == QLatin1String("ApplicationName"))
            d->applicationName = element.text();
        else if (element.tagName() == QLatin1String("ApplicationVersion"))
            d->applicationVersion = element.text();
        else if (element.tagName() == QLatin1String("Package"))
            d->addPackageFrom(element);
    }

    // Reached only when the whole file was read, so an error from an earlier attempt stays visible
    // until a load succeeds.
    d->error = HubNoError;
    d->errorString.clear();
}

// Builds the whole document in memory and then replaces the file in one step. Returns true as well
// when there was nothing to write.
bool LocalPackageHub::writeToDisk()
{
    // An empty record does not create a file, but it does overwrite an existing one, so removing
    // the last package reaches the disk.
    if (!d->modified || (d->packages.isEmpty() && !QFileInfo::exists(d->fileName)))
        return true;

    QDomDocument doc;
    QDomElement root = doc.createElement(QLatin1String("Packages"));
    doc.appendChild(root);

    addTextChildHelper(&root, QLatin1String("ApplicationName"), d->applicationName);
    addTextChildHelper(&root, QLatin1String("ApplicationVersion"), d->applicationVersion);

    // QMap iterates in key order, so the packages are written sorted by name whatever the order
    // they were added in.
    for (const LocalPackage &info : qAsConst(d->packages)) {
        QDomElement package = doc.createElement(QLatin1String("Package"));
        addTextChildHelper(&package, QLatin1String("Name"), info.name);
        addTextChildHelper(&package, QLatin1String("Title"), info.title);
        addTextChildHelper(&package, QLatin1String("Description"), info.description);
        if (info.inheritVersionFrom.isEmpty()) {
            addTextChildHelper(&package, QLatin1String("Version"), info.version);
        } else {
            addTextChildHelper(&package, QLatin1String("Version"), info.version,
                               QLatin1String("inheritVersionFrom"), info.inheritVersionFrom);
        }
        addTextChildHelper(&package, QLatin1String("LastUpdateDate"),
                           info.lastUpdateDate.toString(Qt::ISODate));
        addTextChildHelper(&package, QLatin1String("InstallDate"), info.installDate.toString(Qt::ISODate));
        addTextChildHelper(&package, QLatin1String("Size"), QString::number(info.uncompressedSize));
        // Empty lists and flags that are false are left out of the file, so addPackageFrom() does
        // not see a tag for them.
        if (!info.dependencies.isEmpty())
            addTextChildHelper(&package, QLatin1String("Dependencies"),
                               info.dependencies.join(QLatin1Char(',')));
        if (!info.autoDependencies.isEmpty()) {
            addTextChildHelper(&package, QLatin1String("AutoDependOn"),
                               info.autoDependencies.join(QLatin1Char(',')));
        }
        if (info.forcedInstallation)
            addTextChildHelper(&package, QLatin1String("ForcedInstallation"), QLatin1String("true"));
        if (info.virtualComponent)
            addTextChildHelper(&package, QLatin1String("Virtual"), QLatin1String("true"));
        if (info.checkable)
            addTextChildHelper(&package, QLatin1String("Checkable"), QLatin1String("true"));
        root.appendChild(package);
    }

    // A crash or a failed write leaves the previous record whole. Unbuffered, a short write (a
    // full disk, a size limit) shows in the result of write() instead of being lost in a flush.
    Ovrin::SaveFile file(d->fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        qWarning().noquote() << "Cannot write installed components to"
                             << QDir::toNativeSeparators(d->fileName) << ":" << file.errorString();
        return false;
    }
    const QByteArray data = doc.toByteArray(4);
    // The new content takes effect only at commit(), which is not reached unless all bytes were
    // written.
    if (file.write(data) != data.size() || !file.commit()) {
        qWarning().noquote() << "Cannot write installed components to"
                             << QDir::toNativeSeparators(d->fileName) << ":" << file.errorString();
        // Gives up the new content. The modified flag stays set, so a later call or the destructor
        // tries again.
        file.cancelWriting();
        return false;
    }
    d->modified = false;
    return true;
}

QString LocalPackageHub::applicationName() const
{
    return d->applicationName;
}

void LocalPackageHub::setApplicationName(const QString &name)
{
    d->applicationName = name;
}

QString LocalPackageHub::applicationVersion() const
{
    return d->applicationVersion;
}

void LocalPackageHub::setApplicationVersion(const QString &version)
{
    d->applicationVersion = version;
}

QStringList LocalPackageHub::packageNames() const
{
    // Rebuilds the list only after a change of the keys. Changing the cache in a const method
    // works because it lies behind d.
    if (!d->namesValid) {
        d->names = d->packages.keys();
        d->namesValid = true;
    }
    return d->names;
}

int LocalPackageHub::packageInfoCount() const
{
    return d->packages.count();
}

LocalPackage LocalPackageHub::packageInfo(const QString &name) const
{
    // An unknown name gives a default-constructed LocalPackage and adds nothing to the map.
    return d->packages.value(name);
}

QList<LocalPackage> LocalPackageHub::packageInfos() const
{
    // Sorted by package name, in the same order as packageNames().
    return d->packages.values();
}

// Records an installation or an update, depending on whether the name is already known. An update
// changes only the version and the date of the last update; the other arguments are then ignored.
// A package first added as 1.0 and then as 1.1 keeps its title, dependencies and install date.
void LocalPackageHub::addPackage(const QString &name, const QString &version, const QString &title,
                                 const QString &description, const QStringList &dependencies,
                                 const QStringList &autoDependencies, bool forcedInstallation,
                                 bool virtualComponent, quint64 uncompressedSize,
                                 const QString &inheritVersionFrom, bool checkable)
{
    auto it = d->packages.find(name);
    if (it != d->packages.end()) {
        it->version = version;
        // The keys stay the same on this path, so the cached names remain valid.
        it->lastUpdateDate = QDate::currentDate();
    } else {
        LocalPackage info;
        info.name = name;
        info.version = version;
        info.title = title;
        info.description = description;
        info.dependencies = dependencies;
        info.autoDependencies = autoDependencies;
        info.forcedInstallation = forcedInstallation;
        info.virtualComponent = virtualComponent;
        info.uncompressedSize = uncompressedSize;
        info.inheritVersionFrom = inheritVersionFrom;
        info.checkable = checkable;
        info.installDate = QDate::currentDate();
        d->packages.insert(name, info);
        d->namesValid = false;
    }
    d->modified = true;
}

bool LocalPackageHub::removePackage(const QString &name)
{
    // An unknown name changes nothing, so the record is not marked for writing.
    if (d->packages.remove(name) == 0)
        return false;
    d->namesValid = false;
    d->modified = true;
    return true;
}

void LocalPackageHub::clearPackageInfos()
{
    // The application name and version are kept; only the packages go.
    d->packages.clear();
    d->namesValid = false;
    d->modified = true;
}

} // namespace RivoUpdater
