// SPDX-License-Identifier: LGPL-2.1-or-later
#include "updatesinfo_p.h"

#include "utils.h"

#include <QDomDocument>
#include <QFile>
#include <QLocale>
#include <QMap>
#include <QSet>
#include <QUrl>

namespace RivoUpdater {

namespace {

// The keys the engine reads, one copy for all packages: a record's keys then take no memory of
// their own, and stay in the cache while thousands of records are read. Other keys are kept as
// they come.
QString sharedKey(const QString &tag)
{
    // Built once, on the first call. Returning the element found in the set hands out its shared
    // string data, so equal keys in different records point to one buffer; returning tag would
    // keep a separate copy for each element.
    static const QSet<QString> keys = {
        QStringLiteral("Name"), QStringLiteral("DisplayName"), QStringLiteral("Description"),
        QStringLiteral("Version"), QStringLiteral("ReleaseDate"), QStringLiteral("Default"),
        QStringLiteral("Dependencies"), QStringLiteral("AutoDependOn"), QStringLiteral("DownloadableArchives"),
        QStringLiteral("Virtual"), QStringLiteral("SortingPriority"), QStringLiteral("Essential"),
        QStringLiteral("UpdateText"), QStringLiteral("NewComponent"), QStringLiteral("RequiresAdminRights"),
        QStringLiteral("Script"), QStringLiteral("Replaces"), QStringLiteral("Checkable"),
        QStringLiteral("UserInterfaces"), QStringLiteral("Translations"), QStringLiteral("Licenses"),
        QStringLiteral("ForcedInstallation"), QStringLiteral("ReleaseNotes"), QStringLiteral("SHA1")
    };
    const auto it = keys.constFind(tag);
    return it == keys.cend() ? tag : *it;
}

} // namespace

// Ends a parse with ContentInvalid. The callers return right after it, because parseFile() sets
// Valid when it runs to its end.
void UpdatesInfoData::setInvalidContentError(const QString &detail)
{
    error = UpdatesInfo::ContentInvalid;
    errorMessage = tr("Updates.xml contains invalid content: %1").arg(detail);
}

// Works through four stages, each with its own error: open the file, parse the XML, check the root
// element, then read the children. Each failure returns at once, and only the last line sets
// Valid. The fields are filled as elements are met, so the caller has to clear them first, as
// setFileName() does.
void UpdatesInfoData::parseFile(const QString &updateXmlFile)
{
    QFile file(updateXmlFile);
    if (!file.open(QIODevice::ReadOnly)) {
        error = UpdatesInfo::ReadFailed;
        errorMessage = tr("Cannot read \"%1\"").arg(updateXmlFile);
        return;
    }

    QDomDocument doc;
    QString parseErrorMessage;
    int parseErrorLine = 0;
    int parseErrorColumn = 0;
    // The false turns namespace processing off, so attributes keep their prefixed names and can be
    // looked up as "xml:lang" further down.
    if (!doc.setContent(&file, false, &parseErrorMessage, &parseErrorLine, &parseErrorColumn)) {
        error = UpdatesInfo::XmlInvalid;
        // The arg() with four strings replaces all markers in one pass, so a "%1" inside the file
        // name or the parser's message is not taken for a marker.
        errorMessage = tr("Parse error in %1 at %2, %3: %4")
                           .arg(updateXmlFile, QString::number(parseErrorLine),
                                QString::number(parseErrorColumn), parseErrorMessage);
        return;
    }

    const QDomElement rootE = doc.documentElement();
    if (rootE.tagName() != QLatin1String("Updates")) {
        setInvalidContentError(tr("Root element %1 unexpected, should be \"Updates\".").arg(rootE.tagName()));
        return;
    }

    // Elements may come in any order, which is why the application name and version are checked
    // only after the loop. A bad package therefore reports its own error first, and the records
    // before it stay in the list.
    for (QDomNode childNode = rootE.firstChild(); !childNode.isNull(); childNode = childNode.nextSibling()) {
        const QDomElement childE = childNode.toElement();
        if (childE.isNull())
            continue;
        if (childE.tagName() == QLatin1String("ApplicationName"))
            applicationName = childE.text();
        else if (childE.tagName() == QLatin1String("ApplicationVersion"))
            applicationVersion = childE.text();
        else if (childE.tagName() == QLatin1String("PackageUpdate") && !parsePackageUpdateElement(childE))
            return; // the content error is set already
    }

    // Catches a missing element as well as one without text.
    if (applicationName.isEmpty()) {
        setInvalidContentError(tr("ApplicationName element is missing."));
        return;
    }
    if (applicationVersion.isEmpty()) {
        setInvalidContentError(tr("ApplicationVersion element is missing."));
        return;
    }

    errorMessage.clear();
    error = UpdatesInfo::Valid;
}

// Collects one package in a local record and appends it only after the required keys are found, so
// a rejected package leaves no partial record. When an element is repeated, the later one
// generally replaces the earlier.
bool UpdatesInfoData::parsePackageUpdateElement(const QDomElement &updateE)
{
    UpdateInfo info;
    // Keyed by lower-case language. The choice has to wait until all descriptions are read, since
    // the best match may come last.
    QMap<QString, QString> localizedDescriptions;
    const QString localeName = QLocale().name();

    for (QDomNode childNode = updateE.firstChild(); !childNode.isNull();
         childNode = childNode.nextSibling()) {
        const QDomElement childE = childNode.toElement();
        if (childE.isNull())
            continue;

        const QString tag = sharedKey(childE.tagName());
        if (tag == QLatin1String("ReleaseNotes")) {
            info.data.insert(tag, QUrl(childE.text(), QUrl::TolerantMode));
        } else if (tag == QLatin1String("Licenses")) {
            QVariantHash licenses;
            for (QDomNode licenseNode = childE.firstChild(); !licenseNode.isNull();
                 licenseNode = licenseNode.nextSibling()) {
                // Skips comments and white space between the entries. Two licenses with the same
                // name leave one entry, the later one.
                if (licenseNode.nodeName() != QLatin1String("License"))
                    continue;
                const QDomElement licenseE = licenseNode.toElement();
                licenses.insert(licenseE.attribute(QStringLiteral("name")),
                                licenseE.attribute(QStringLiteral("file")));
            }
            if (!licenses.isEmpty())
                info.data.insert(tag, licenses);
        } else if (tag == QLatin1String("Version")) {
            // Stored along with every version, as an empty text when the attribute is absent.
            info.data.insert(QStringLiteral("inheritVersionFrom"),
                             childE.attribute(QStringLiteral("inheritVersionFrom")));
            info.data.insert(tag, childE.text());
        } else if (tag == QLatin1String("DisplayName")) {
            // With the locale "de_DE", a name tagged "de" is taken and one tagged "fr" is not. An
            // untagged name gives an empty prefix, which matches every locale.
            const QString lang = childE.attribute(QStringLiteral("xml:lang")).toLower();
            // The last display name without language or with a prefix of the locale wins.
            if (localeName.startsWith(lang, Qt::CaseInsensitive))
                info.data.insert(tag, childE.text());
        } else if (tag == QLatin1String("Description")) {
            // The untagged text goes in at once as the fallback for when no user interface
            // language matches below. It is also filed under "en", so an English user finds it
            // there unless a later "en" description replaces it.
            if (!childE.hasAttribute(QStringLiteral("xml:lang")))
                info.data.insert(tag, childE.text());
            const QString lang = childE.attribute(QStringLiteral("xml:lang"), QStringLiteral("en"));
            localizedDescriptions.insert(lang.toLower(), childE.text());
        } else if (tag == QLatin1String("UpdateFile")) {
            // The text of this element is not kept; its two attributes become entries of their
            // own.
            info.data.insert(QStringLiteral("CompressedSize"),
                             childE.attribute(QStringLiteral("CompressedSize")));
            info.data.insert(QStringLiteral("UncompressedSize"),
                             childE.attribute(QStringLiteral("UncompressedSize")));
        } else {
            info.data.insert(tag, childE.text());
        }
    }

    // Languages are tried in the user's order of preference, and the first candidate with a
    // description wins, replacing the fallback. The flag is needed because the inner break leaves
    // only the candidate loop.
    const QStringList uiLanguages = QLocale().uiLanguages();
    bool found = false;
    for (const QString &language : uiLanguages) {
        const QStringList candidates = Ovrin::localeCandidates(language.toLower());
        for (const QString &candidate : candidates) {
            const auto it = localizedDescriptions.constFind(candidate);
            if (it != localizedDescriptions.constEnd()) {
                info.data.insert(QStringLiteral("Description"), it.value());
                found = true;
                break;
            }
        }
        if (found)
            break;
    }

    // Tests for the key, not for a value: an element without text still counts as present.
    if (!info.data.contains(QStringLiteral("Name"))) {
        setInvalidContentError(tr("PackageUpdate element without Name"));
        return false;
    }
    if (!info.data.contains(QStringLiteral("Version"))) {
        setInvalidContentError(tr("PackageUpdate element without Version"));
        return false;
    }
    if (!info.data.contains(QStringLiteral("ReleaseDate"))) {
        setInvalidContentError(tr("PackageUpdate element without ReleaseDate"));
        return false;
    }

    updateInfoList.append(info);
    return true;
}

// Fresh data starts as Unread, so isValid() is false until a file has been parsed.
UpdatesInfo::UpdatesInfo() : d(new UpdatesInfoData) { }

// These members are defaulted here rather than in the header because QSharedDataPointer needs the
// complete UpdatesInfoData to copy or delete it.
UpdatesInfo::UpdatesInfo(const UpdatesInfo &other) = default;
UpdatesInfo::~UpdatesInfo() = default;
UpdatesInfo &UpdatesInfo::operator=(const UpdatesInfo &other) = default;

bool UpdatesInfo::isValid() const
{
    return d->error == Valid;
}

QString UpdatesInfo::errorString() const
{
    return d->errorMessage;
}

// Writing through d detaches first, so copies made earlier keep the content of the old file. A
// path already set is not read again, even if the file has changed or the first read failed.
void UpdatesInfo::setFileName(const QString &updateXmlFile)
{
    if (d->updateXmlFile == updateXmlFile)
        return;

    // parseFile() appends records and sets the names only when it meets them, so without this the
    // old file's content would mix with the new.
    d->applicationName.clear();
    d->applicationVersion.clear();
    d->updateInfoList.clear();

    d->updateXmlFile = updateXmlFile;
    d->parseFile(d->updateXmlFile);
}

QString UpdatesInfo::fileName() const
{
    return d->updateXmlFile;
}

QString UpdatesInfo::applicationName() const
{
    return d->applicationName;
}

QString UpdatesInfo::applicationVersion() const
{
    return d->applicationVersion;
}

int UpdatesInfo::updateInfoCount() const
{
    return d->updateInfoList.count();
}

UpdateInfo UpdatesInfo::updateInfo(int index) const
{
    if (index < 0 || index >= d->updateInfoList.count())
        return UpdateInfo();
    return d->updateInfoList.at(index);
}

QList<UpdateInfo> UpdatesInfo::updatesInfo() const
{
    return d->updateInfoList;
}

} // namespace RivoUpdater
