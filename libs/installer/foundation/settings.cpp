// SPDX-License-Identifier: LGPL-2.1-or-later
#include "settings.h"

#include "errors.h"

#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QtDebug>

#include <climits>
#include <cmath>

namespace {

// Reads the installer's XML configuration into one multi-hash from element name to value and
// answers typed getters from it. fromFileAndPrefix() parses the elements, insists on a name and a
// version and then fills in defaults; the getters convert the stored value on each call.
// Repository lists keep one entry per repository under a shared key, while the setters for other
// keys keep a single value. Copies share the data until one of them is changed. Problems in the
// XML go through helpers that stop the parsing in strict mode and log in relaxed mode.
const QString scPrefix = QStringLiteral("Prefix");
const QString scName = QStringLiteral("Name");
const QString scVersion = QStringLiteral("Version");
const QString scTitle = QStringLiteral("Title");
const QString scPublisher = QStringLiteral("Publisher");
const QString scProductUrl = QStringLiteral("ProductUrl");
const QString scTargetDir = QStringLiteral("TargetDir");
const QString scAdminTargetDir = QStringLiteral("AdminTargetDir");
const QString scInstallerApplicationIcon = QStringLiteral("InstallerApplicationIcon");
const QString scInstallerWindowIcon = QStringLiteral("InstallerWindowIcon");
const QString scLogo = QStringLiteral("Logo");
const QString scWatermark = QStringLiteral("Watermark");
const QString scBanner = QStringLiteral("Banner");
const QString scBackground = QStringLiteral("Background");
const QString scStartMenuDir = QStringLiteral("StartMenuDir");
const QString scMaintenanceToolName = QStringLiteral("MaintenanceToolName");
const QString scMaintenanceToolIniFile = QStringLiteral("MaintenanceToolIniFile");
const QString scRemoveTargetDir = QStringLiteral("RemoveTargetDir");
const QString scRunProgram = QStringLiteral("RunProgram");
const QString scRunProgramArguments = QStringLiteral("RunProgramArguments");
const QString scRunProgramDescription = QStringLiteral("RunProgramDescription");
const QString scDependsOnLocalInstallerBinary = QStringLiteral("DependsOnLocalInstallerBinary");
const QString scAllowSpaceInPath = QStringLiteral("AllowSpaceInPath");
const QString scAllowNonAsciiCharacters = QStringLiteral("AllowNonAsciiCharacters");
const QString scDisableAuthorizationFallback = QStringLiteral("DisableAuthorizationFallback");
const QString scWizardStyle = QStringLiteral("WizardStyle");
const QString scStyleSheet = QStringLiteral("StyleSheet");
const QString scTitleColor = QStringLiteral("TitleColor");
const QString scWizardDefaultWidth = QStringLiteral("WizardDefaultWidth");
const QString scWizardDefaultHeight = QStringLiteral("WizardDefaultHeight");
const QString scRepositorySettingsPageVisible = QStringLiteral("RepositorySettingsPageVisible");
const QString scTargetConfigurationFile = QStringLiteral("TargetConfigurationFile");
const QString scRemoteRepositories = QStringLiteral("RemoteRepositories");
const QString scTranslations = QStringLiteral("Translations");
const QString scUrlQueryString = QStringLiteral("UrlQueryString");
const QString scControlScript = QStringLiteral("ControlScript");
const QString scCreateLocalRepository = QStringLiteral("CreateLocalRepository");
const QString scInstallActionColumnVisible = QStringLiteral("InstallActionColumnVisible");
const QString scSupportsModify = QStringLiteral("SupportsModify");
const QString scTempfiles = QStringLiteral("tempfiles");

// Fallback keys for the name and the ini file of the maintenance tool. They are not among the
// known elements, so strict parsing refuses them, while relaxed parsing logs a message and still
// stores their text.
const QString scUninstallerName = QStringLiteral("UninstallerName");
const QString scUninstallerIniFile = QStringLiteral("UninstallerIniFile");

// Keys that are not known elements either. The parser puts the content of RemoteRepositories under
// the first one; the others are written by the setters further down.
const QString scRepositories = QStringLiteral("Repositories");
const QString scUserRepositories = QStringLiteral("UserRepositories");
const QString scTemporaryRepositories = QStringLiteral("TemporaryRepositories");
const QString scProxyType = QStringLiteral("ProxyType");
const QString scFtpProxy = QStringLiteral("FtpProxy");
const QString scHttpProxy = QStringLiteral("HttpProxy");

// The elements that strict parsing accepts directly below the root. A new setting needs an entry
// here as well as its key, or strict mode refuses a file that uses it.
const QStringList &knownElements()
{
    static const QStringList elements {scName,
                                       scVersion,
                                       scTitle,
                                       scPublisher,
                                       scProductUrl,
                                       scTargetDir,
                                       scAdminTargetDir,
                                       scInstallerApplicationIcon,
                                       scInstallerWindowIcon,
                                       scLogo,
                                       scWatermark,
                                       scBanner,
                                       scBackground,
                                       scStartMenuDir,
                                       scMaintenanceToolName,
                                       scMaintenanceToolIniFile,
                                       scRemoveTargetDir,
                                       scRunProgram,
                                       scRunProgramArguments,
                                       scRunProgramDescription,
                                       scDependsOnLocalInstallerBinary,
                                       scAllowSpaceInPath,
                                       scAllowNonAsciiCharacters,
                                       scDisableAuthorizationFallback,
                                       scWizardStyle,
                                       scStyleSheet,
                                       scTitleColor,
                                       scWizardDefaultWidth,
                                       scWizardDefaultHeight,
                                       scRepositorySettingsPageVisible,
                                       scTargetConfigurationFile,
                                       scRemoteRepositories,
                                       scTranslations,
                                       scUrlQueryString,
                                       scControlScript,
                                       scCreateLocalRepository,
                                       scInstallActionColumnVisible,
                                       scSupportsModify,
                                       scTempfiles};
    return elements;
}

QString unexpectedElement(const QString &name)
{
    return QString::fromLatin1("Unexpected element \"%1\".").arg(name);
}

QString unexpectedAttribute(const QString &name)
{
    return QString::fromLatin1("Unexpected attribute for element \"%1\".").arg(name);
}

// Strict mode stops the reader with the message; relaxed mode logs it and reading goes on.
void raiseError(QXmlStreamReader &reader, const QString &error, Ovrin::Settings::ParseMode mode)
{
    if (mode == Ovrin::Settings::StrictParsing) {
        // From here on hasError() is true and readNextStartElement() returns false, so the loops
        // of the callers end without a special case.
        reader.raiseError(error);
        return;
    }
    // A reader on a device other than a QFile is logged with an empty file name.
    const QFile *file = qobject_cast<const QFile *>(reader.device());
    qWarning().noquote() << QString::fromLatin1("Ignoring following settings reader error in %1, line %2, "
                                                "column %3: %4")
                                .arg(file ? file->fileName() : QString(),
                                     QString::number(reader.lineNumber()),
                                     QString::number(reader.columnNumber()), error);
}

// Reports a child that does not belong where it stands; in relaxed mode the child is skipped
// so that the caller continues with its next sibling.
void rejectChild(QXmlStreamReader &reader, Ovrin::Settings::ParseMode mode)
{
    // Name and attributes are taken before an error is raised or the reader moves, since both
    // calls describe the current element only.
    const QString name = reader.name().toString();
    const bool hasAttributes = !reader.attributes().isEmpty();
    raiseError(reader, unexpectedElement(name), mode);
    // A child with attributes is reported twice. In strict mode the second message replaces the
    // first as the reader's error text.
    if (hasAttributes)
        raiseError(reader, unexpectedAttribute(name), mode);
    if (!reader.hasError())
        reader.skipCurrentElement();
}

// Items of a list element, up to its end tag. Loose text inside the list adds its words.
QStringList readArgumentAttributes(QXmlStreamReader &reader, Ovrin::Settings::ParseMode mode,
                                   const QString &itemName, bool lowerCase)
{
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));

    QStringList items;
    while (!reader.atEnd() && !reader.hasError()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            const QString name = reader.name().toString();
            const bool hasAttributes = !reader.attributes().isEmpty();
            // The attribute check wins: an item with a wrong name and an attribute is reported for
            // the attribute.
            if (hasAttributes || name != itemName) {
                raiseError(reader, hasAttributes ? unexpectedAttribute(name) : unexpectedElement(name), mode);
                if (!reader.hasError()) {
                    // Skip the offending element, then the rest of the list.
                    reader.skipCurrentElement();
                    // The first skip ends on the item's own end tag, so the second one runs on to
                    // the end tag of the list. The caller can then go on with the next setting,
                    // and the items read before the bad one are still returned.
                    reader.skipCurrentElement();
                }
                return items;
            }
            // Consumes the item up to its end tag. Text inside an item is kept whole, so -a -b
            // within one element is one entry.
            const QString text = reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
            if (reader.hasError())
                return items;
            items.append(lowerCase ? text.toLower() : text);
            break;
        }
        // Loose text is cut at white space instead: -a -b written straight into the list gives two
        // entries. The line breaks and indentation between items are white space alone and add
        // nothing.
        case QXmlStreamReader::Characters:
            if (!reader.isWhitespace())
                items += reader.text().toString().split(whitespace, Qt::SkipEmptyParts);
            break;
        // The end tags of items are already consumed by readElementText(), so this is the end tag
        // of the list itself.
        case QXmlStreamReader::EndElement:
            return items;
        default:
            break;
        }
    }
    return items;
}

// Reads the children of a Repository element in any order, up to its end tag. The reader must
// stand on the start tag when this is called. After an error the result may be half filled, so the
// caller has to check the reader before using it.
Ovrin::Repository readRepository(QXmlStreamReader &reader, Ovrin::Settings::ParseMode mode)
{
    // Repositories from the file count as default ones and are enabled until an Enabled element
    // says otherwise.
    Ovrin::Repository repository(QUrl(), true, false);
    while (reader.readNextStartElement()) {
        // The reference points into the reader and is good only until the reader moves. It is
        // compared before the text is read and not used afterwards.
        const QStringRef name = reader.name();
        if (name == QLatin1String("Url")) {
            repository.setUrl(
                QUrl(reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement), QUrl::TolerantMode));
        } else if (name == QLatin1String("Username")) {
            repository.setUsername(reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement));
        } else if (name == QLatin1String("Password")) {
            repository.setPassword(reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement));
        } else if (name == QLatin1String("DisplayName")) {
            repository.setDisplayName(reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement));
        } else if (name == QLatin1String("Enabled")) {
            bool ok = false;
            const int enabled = reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement).toInt(&ok);
            // Only a whole number other than zero enables: 1 gives true, while 0, an empty text
            // and the word true give false.
            repository.setEnabled(ok && enabled != 0);
        } else {
            rejectChild(reader, mode);
        }
    }
    return repository;
}

// Collects the repositories of the list in a set, so entries that are equal in all compared fields
// are kept once. Two entries with the same URL but different credentials both stay.
QSet<Ovrin::Repository> readRepositories(QXmlStreamReader &reader, Ovrin::Settings::ParseMode mode)
{
    QSet<Ovrin::Repository> repositories;
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("Repository")) {
            const Ovrin::Repository repository = readRepository(reader, mode);
            // A repository cut short by an error is left out.
            if (!reader.hasError())
                repositories.insert(repository);
        } else {
            rejectChild(reader, mode);
        }
    }
    return repositories;
}

// Repositories that are equal are folded into one here, which is why the lists in the hash may
// hold duplicates.
QSet<Ovrin::Repository> variantListToSet(const QVariantList &list)
{
    QSet<Ovrin::Repository> set;
    for (const QVariant &variant : list)
        set.insert(variant.value<Ovrin::Repository>());
    return set;
}

// Halves round toward positive infinity; values an int cannot hold count as unreadable.
int roundToPixels(double value)
{
    // With this formula 2.5 becomes 3 and -2.5 becomes -2.
    const double rounded = std::floor(value + 0.5);
    // Tested before the cast, because converting a double outside the range of int is undefined
    // behavior.
    if (!std::isfinite(rounded) || rounded < double(INT_MIN) || rounded > double(INT_MAX))
        return 0;
    return int(rounded);
}

// Turns a configured length into pixels. A plain number or one with px must be whole, so 640px
// gives 640 and 12.5px gives 0. With em or ex a fraction is allowed and multiplies the height or
// x-height of the application font: 40em at a height of 16 gives 640. Missing or unreadable text
// gives 0.
int lengthToInt(const QVariant &variant)
{
    QString length = variant.toString().trimmed();
    const bool em = length.endsWith(QLatin1String("em"), Qt::CaseInsensitive);
    const bool ex = !em && length.endsWith(QLatin1String("ex"), Qt::CaseInsensitive);
    if (em || ex) {
        length.chop(2);
        bool ok = false;
        const double number = length.toDouble(&ok);
        if (!ok)
            return 0;
        // Measuring a font needs a QGuiApplication; lengths in pixels do not.
        const QFontMetrics metrics(QGuiApplication::font());
        return roundToPixels(number * (em ? metrics.height() : metrics.xHeight()));
    }
    if (length.endsWith(QLatin1String("px"), Qt::CaseInsensitive))
        length.chop(2);
    return length.toInt();
}

} // namespace

namespace Ovrin {

// The block shared by copies of Settings. Keys with one value are written through setValue(),
// repository keys through addRepositories() or setRepositories(), because a plain insert into the
// multi-hash adds a value beside the old ones.
class Settings::Private : public QSharedData
{
public:
    // Replaces every value of the key by one.
    void setValue(const QString &key, const QVariant &value)
    {
        data.remove(key);
        data.insert(key, value);
    }

    // Adds without looking at what is stored, so a repository added twice is stored twice until a
    // getter folds the entries into a set.
    void addRepositories(const QString &key, const QSet<Repository> &repositories)
    {
        for (const Repository &repository : repositories)
            data.insert(key, QVariant::fromValue(repository));
    }

    // An empty set just removes the key.
    void setRepositories(const QString &key, const QSet<Repository> &repositories)
    {
        data.remove(key);
        addRepositories(key, repositories);
    }

    Update updateRepositories(const QString &key, const RepositoryUpdate &updates);

    // Places a relative path below the prefix: logo.png with the prefix /opt/cfg gives
    // /opt/cfg/logo.png. Absolute paths are returned unchanged, and resource paths such as
    // :/installer count as absolute. A missing or empty value gives an empty string, without the
    // suffix.
    QString absolutePathFromKey(const QString &key, const QString &suffix = QString()) const
    {
        QString path = data.value(key).toString();
        if (path.isEmpty())
            return QString();
        path += suffix;
        if (QFileInfo(path).isRelative())
            return data.value(scPrefix).toString() + QLatin1Char('/') + path;
        return path;
    }

    // value() returns the most recently inserted value of a key, values() returns all of them,
    // newest first.
    QMultiHash<QString, QVariant> data;
    // When true, repositories() returns the temporary repositories alone.
    bool replacementRepos = false;
};

// Applies replacements, then removals, then additions to the list under the key, matching by URL
// alone. Because of this order a URL that is both removed and added in one update ends up present
// with the added data. The list is written back only if some step took effect.
Settings::Update Settings::Private::updateRepositories(const QString &key, const RepositoryUpdate &updates)
{
    if (updates.isEmpty())
        return NoUpdatesApplied;

    // Values come newest first; walking them backwards keeps the earliest one of each URL.
    QHash<QUrl, Repository> byUrl;
    const QVariantList stored = data.values(key);
    for (auto it = stored.crbegin(); it != stored.crend(); ++it) {
        const Repository repository = it->value<Repository>();
        if (!byUrl.contains(repository.url()))
            byUrl.insert(repository.url(), repository);
    }

    bool changed = false;
    const auto replacements = updates.values(QStringLiteral("replace"));
    for (const QPair<Repository, Repository> &pair : replacements) {
        // A replacement for an unknown URL does nothing. The new repository may have another URL;
        // if that one is already in the list, its entry is overwritten.
        if (byUrl.remove(pair.first.url()) > 0) {
            byUrl.insert(pair.second.url(), pair.second);
            changed = true;
        }
    }
    const auto removals = updates.values(QStringLiteral("remove"));
    // Removals, like additions, use the first repository of the pair and ignore the second.
    for (const QPair<Repository, Repository> &pair : removals) {
        if (byUrl.remove(pair.first.url()) > 0)
            changed = true;
    }
    const auto additions = updates.values(QStringLiteral("add"));
    for (const QPair<Repository, Repository> &pair : additions) {
        // An addition does not overwrite: a repository whose URL is already listed keeps its
        // stored credentials and flags.
        if (!byUrl.contains(pair.first.url())) {
            byUrl.insert(pair.first.url(), pair.first);
            changed = true;
        }
    }

    // This tells whether a step matched, not whether the data differ: replacing a repository by an
    // equal one still counts as an update. Without a match the stored list stays as it is,
    // including several entries for one URL.
    if (!changed)
        return NoUpdatesApplied;

    QSet<Repository> repositories;
    for (auto it = byUrl.cbegin(); it != byUrl.cend(); ++it)
        repositories.insert(it.value());
    setRepositories(key, repositories);
    return UpdatesApplied;
}

Settings::Settings() : d(new Private)
{
    // Registered once under this name, so that QVariant and queued connections can carry settings.
    static const int registered = qRegisterMetaType<Settings>("Ovrin::Settings");
    Q_UNUSED(registered)
}

Settings::Settings(const Settings &other) = default;

Settings::~Settings() = default;

Settings &Settings::operator=(const Settings &other) = default;

// Builds settings from an XML file in three stages: it reads the elements, checks the required
// ones and adds defaults. An unreadable file, a parse error or a missing name or version throws an
// Error, so the caller gets complete settings or none. The prefix is the folder against which
// relative paths are resolved later.
Settings Settings::fromFileAndPrefix(const QString &path, const QString &prefix, ParseMode parseMode)
{
    const QString overridePath = QStringLiteral(":/overrideconfig.xml");
    // A configuration in the program's resources takes precedence over the file passed in.
    QFile file(QFileInfo::exists(overridePath) ? overridePath : path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(tr("Cannot open settings file %1 for reading: %2").arg(path, file.errorString()));

    QXmlStreamReader reader(&file);
    // If no root element is found, the reader is in an error state of its own, which is reported
    // after the loop.
    if (reader.readNextStartElement() && reader.name() != QLatin1String("Installer")) {
        // Raised on the reader directly, so a wrong root stops relaxed parsing too.
        reader.raiseError(
            QString::fromLatin1("Unexpected element \"%1\" as root element.").arg(reader.name().toString()));
    }

    Settings settings;
    // The pointer stays good because this block has a single owner. The setters called on settings
    // in the loop write to the same block; a copy of settings made before the end would make them
    // detach and leave d on the old one.
    Private *d = settings.d.data();
    // Stored ahead of the elements, so an element named Prefix in the file runs into the duplicate
    // check and cannot replace it.
    d->data.insert(scPrefix, prefix);

    const QStringList &elements = knownElements();
    while (reader.readNextStartElement()) {
        const QString name = reader.name().toString();
        // In relaxed mode an unknown element is logged but still stored further down, so value()
        // can return its text.
        if (!elements.contains(name))
            raiseError(reader, unexpectedElement(name), parseMode);
        if (!reader.attributes().isEmpty())
            raiseError(reader, unexpectedAttribute(name), parseMode);
        // A repeated element is an error in both modes. Without this check the multi-hash would
        // hold both values and the later one would win.
        if (d->data.contains(name))
            reader.raiseError(QString::fromLatin1("Element \"%1\" has been defined before.").arg(name));
        if (reader.hasError())
            break;

        if (name == scTranslations) {
            // Items of this list are turned to lower case, so de_DE becomes de_de; the program
            // arguments keep their case.
            settings.setTranslations(
                readArgumentAttributes(reader, parseMode, QStringLiteral("Translation"), true));
        } else if (name == scRunProgramArguments) {
            settings.setRunProgramArguments(
                readArgumentAttributes(reader, parseMode, QStringLiteral("Argument"), false));
        } else if (name == scRemoteRepositories) {
            // Stored under Repositories and not under the element's own name, so the duplicate
            // check does not see it and a second RemoteRepositories element adds to the first.
            d->addRepositories(scRepositories, readRepositories(reader, parseMode));
        } else {
            // Text directly inside the element counts; nested elements are skipped along with
            // their text.
            d->data.insert(name, reader.readElementText(QXmlStreamReader::SkipChildElements));
        }
    }

    // XML faults and the errors raised above all arrive here, with the position at which the
    // reader stopped.
    if (reader.hasError()) {
        throw Error(QString::fromLatin1("Error in %1, line %2, column %3: %4")
                        .arg(path, QString::number(reader.lineNumber()),
                             QString::number(reader.columnNumber()), reader.errorString()));
    }
    if (d->data.value(scName).toString().isEmpty())
        throw Error(QString::fromLatin1("Missing or empty <Name> tag in %1.").arg(file.fileName()));
    if (d->data.value(scVersion).toString().isEmpty())
        throw Error(QString::fromLatin1("Missing or empty <Version> tag in %1.").arg(file.fileName()));

    // An element that is present but empty keeps its empty value; only a missing one gets this
    // default. No suffix is stored, because installerApplicationIcon() appends it.
    if (!d->data.contains(scInstallerApplicationIcon))
        d->setValue(scInstallerApplicationIcon, QStringLiteral(":/installer"));
    // This default carries the suffix, since installerWindowIcon() appends none.
    if (!d->data.contains(scInstallerWindowIcon))
        d->setValue(scInstallerWindowIcon, QString(QStringLiteral(":/installer") + systemIconSuffix()));
    if (!d->data.contains(scRemoveTargetDir))
        d->setValue(scRemoveTargetDir, QStringLiteral("true"));
    // Here an empty element counts as missing too. setValue() is needed instead of an insert, as
    // an empty value may already be stored.
    if (d->data.value(scMaintenanceToolName).toString().isEmpty()) {
        d->setValue(scMaintenanceToolName,
                    d->data.contains(scUninstallerName) ? d->data.value(scUninstallerName).toString()
                                                        : QStringLiteral("maintenancetool"));
    }
    if (d->data.value(scTargetConfigurationFile).toString().isEmpty())
        d->setValue(scTargetConfigurationFile, QStringLiteral("components.xml"));
    // Has to follow the default for the tool name, which it builds on: with nothing configured,
    // maintenancetool gives maintenancetool.ini.
    if (d->data.value(scMaintenanceToolIniFile).toString().isEmpty()) {
        d->setValue(scMaintenanceToolIniFile,
                    d->data.contains(scUninstallerIniFile)
                        ? d->data.value(scUninstallerIniFile).toString()
                        : QString(d->data.value(scMaintenanceToolName).toString() + QLatin1String(".ini")));
    }
    // These defaults are stored as booleans, whereas values from the file are text; toBool() in
    // the getters takes both.
    if (!d->data.contains(scDependsOnLocalInstallerBinary))
        d->setValue(scDependsOnLocalInstallerBinary, false);
    if (!d->data.contains(scRepositorySettingsPageVisible))
        d->setValue(scRepositorySettingsPageVisible, true);
    if (!d->data.contains(scCreateLocalRepository))
        d->setValue(scCreateLocalRepository, false);
    if (!d->data.contains(scInstallActionColumnVisible))
        d->setValue(scInstallActionColumnVisible, false);

    return settings;
}

// True for an empty value as well, and for the prefix and the defaults that fromFileAndPrefix()
// stores.
bool Settings::containsValue(const QString &key) const
{
    return d->data.contains(key);
}

// The default stands in for a missing key, not for an empty value. A key with several values gives
// the newest.
QVariant Settings::value(const QString &key, const QVariant &defaultValue) const
{
    return d->data.value(key, defaultValue);
}

// Newest value first. The default list is returned when the key has no value at all.
QVariantList Settings::values(const QString &key, const QVariantList &defaultValues) const
{
    const QVariantList list = d->data.values(key);
    return list.isEmpty() ? defaultValues : list;
}

// Like the other plain text getters, this returns an empty string when nothing is stored.
QString Settings::applicationName() const
{
    return d->data.value(scName).toString();
}

QString Settings::version() const
{
    return d->data.value(scVersion).toString();
}

QString Settings::title() const
{
    return d->data.value(scTitle).toString();
}

QString Settings::publisher() const
{
    return d->data.value(scPublisher).toString();
}

QString Settings::url() const
{
    return d->data.value(scProductUrl).toString();
}

// Returned as it stands in the file; unlike the image paths, a relative directory is not placed
// below the prefix.
QString Settings::targetDir() const
{
    return d->data.value(scTargetDir).toString();
}

QString Settings::adminTargetDir() const
{
    return d->data.value(scAdminTargetDir).toString();
}

// The suffix is appended to a configured value as well, so the file names the icon without one:
// icons/app with the prefix /cfg becomes /cfg/icons/app.png on Linux.
QString Settings::installerApplicationIcon() const
{
    return d->absolutePathFromKey(scInstallerApplicationIcon, systemIconSuffix());
}

// A configured window icon must bring its own suffix.
QString Settings::installerWindowIcon() const
{
    return d->absolutePathFromKey(scInstallerWindowIcon);
}

// A relative image path is taken from the folder given as the prefix, not from the current
// directory.
QString Settings::logo() const
{
    return d->absolutePathFromKey(scLogo);
}

QString Settings::watermark() const
{
    return d->absolutePathFromKey(scWatermark);
}

QString Settings::banner() const
{
    return d->absolutePathFromKey(scBanner);
}

QString Settings::background() const
{
    return d->absolutePathFromKey(scBackground);
}

QString Settings::styleSheet() const
{
    return d->absolutePathFromKey(scStyleSheet);
}

// Chosen at build time; platforms other than macOS and Windows use .png.
QString Settings::systemIconSuffix()
{
#if defined(Q_OS_MACOS)
    return QStringLiteral(".icns");
#elif defined(Q_OS_WIN)
    return QStringLiteral(".ico");
#else
    return QStringLiteral(".png");
#endif
}

QString Settings::startMenuDir() const
{
    return d->data.value(scStartMenuDir).toString();
}

QString Settings::maintenanceToolName() const
{
    return d->data.value(scMaintenanceToolName).toString();
}

QString Settings::maintenanceToolIniFile() const
{
    return d->data.value(scMaintenanceToolIniFile).toString();
}

// Returned as text, so the caller has to interpret it. A file without the element yields the word
// true.
QString Settings::removeTargetDir() const
{
    return d->data.value(scRemoveTargetDir).toString();
}

// The value comes from TargetConfigurationFile, with components.xml standing in when the file
// leaves it out or empty.
QString Settings::configurationFileName() const
{
    return d->data.value(scTargetConfigurationFile).toString();
}

QString Settings::runProgram() const
{
    return d->data.value(scRunProgram).toString();
}

// Returns the list stored by setRunProgramArguments(), which the parser uses too; without one the
// list is empty.
QStringList Settings::runProgramArguments() const
{
    return d->data.value(scRunProgramArguments).toStringList();
}

void Settings::setRunProgramArguments(const QStringList &arguments)
{
    d->setValue(scRunProgramArguments, arguments);
}

QString Settings::runProgramDescription() const
{
    return d->data.value(scRunProgramDescription).toString();
}

// Text from the file converts to false when it is empty, 0 or false in either case, and to true
// otherwise. The same holds for the boolean getters that follow.
bool Settings::dependsOnLocalInstallerBinary() const
{
    return d->data.value(scDependsOnLocalInstallerBinary, false).toBool();
}

// The default is given here and not stored, so containsValue() stays false for a file without the
// element although spaces are allowed.
bool Settings::allowSpaceInPath() const
{
    return d->data.value(scAllowSpaceInPath, true).toBool();
}

// Opposite default to spaces: other characters must be allowed explicitly.
bool Settings::allowNonAsciiCharacters() const
{
    return d->data.value(scAllowNonAsciiCharacters, false).toBool();
}

bool Settings::disableAuthorizationFallback() const
{
    return d->data.value(scDisableAuthorizationFallback, false).toBool();
}

bool Settings::createLocalRepository() const
{
    return d->data.value(scCreateLocalRepository, false).toBool();
}

bool Settings::installActionColumnVisible() const
{
    return d->data.value(scInstallActionColumnVisible, false).toBool();
}

// Modifying is supported unless the file turns it off. This default is not stored by the parser
// either.
bool Settings::supportsModify() const
{
    return d->data.value(scSupportsModify, true).toBool();
}

QString Settings::wizardStyle() const
{
    return d->data.value(scWizardStyle).toString();
}

QString Settings::titleColor() const
{
    return d->data.value(scTitleColor).toString();
}

// Converted on each call, so a width in em or ex follows the application font of that moment. 0
// means that none is set or the text is unreadable.
int Settings::wizardDefaultWidth() const
{
    return lengthToInt(d->data.value(scWizardDefaultWidth));
}

int Settings::wizardDefaultHeight() const
{
    return lengthToInt(d->data.value(scWizardDefaultHeight));
}

// The default repeats the one stored by the parser, for settings that were not read from a file.
bool Settings::repositorySettingsPageVisible() const
{
    return d->data.value(scRepositorySettingsPageVisible, true).toBool();
}

void Settings::setRepositorySettingsPageVisible(bool visible)
{
    d->setValue(scRepositorySettingsPageVisible, visible);
}

QStringList Settings::translations() const
{
    return d->data.value(scTranslations).toStringList();
}

// Replaces the whole list and keeps the case as given; the lower-casing takes place in the parser.
void Settings::setTranslations(const QStringList &translations)
{
    d->setValue(scTranslations, translations);
}

QString Settings::controlScript() const
{
    return d->data.value(scControlScript).toString();
}

QString Settings::urlQueryString() const
{
    return d->data.value(scUrlQueryString).toString();
}

void Settings::setUrlQueryString(const QString &query)
{
    d->setValue(scUrlQueryString, query);
}

// Kept as an int in the hash, and ProxyNone until a type has been set.
Settings::ProxyType Settings::proxyType() const
{
    return ProxyType(d->data.value(scProxyType, ProxyNone).toInt());
}

void Settings::setProxyType(ProxyType type)
{
    d->setValue(scProxyType, int(type));
}

QNetworkProxy Settings::ftpProxy() const
{
    const QVariant proxy = d->data.value(scFtpProxy);
    // The type is checked because relaxed parsing can store the text of an unknown element under
    // this key. Anything but a proxy gives a default-constructed one.
    return proxy.userType() == qMetaTypeId<QNetworkProxy>() ? proxy.value<QNetworkProxy>() : QNetworkProxy();
}

void Settings::setFtpProxy(const QNetworkProxy &proxy)
{
    d->setValue(scFtpProxy, QVariant::fromValue(proxy));
}

QNetworkProxy Settings::httpProxy() const
{
    const QVariant proxy = d->data.value(scHttpProxy);
    // Same guard as for the FTP proxy: a value of another type is not converted.
    return proxy.userType() == qMetaTypeId<QNetworkProxy>() ? proxy.value<QNetworkProxy>() : QNetworkProxy();
}

void Settings::setHttpProxy(const QNetworkProxy &proxy)
{
    d->setValue(scHttpProxy, QVariant::fromValue(proxy));
}

// The set is built anew on each call; changing it does not change the settings.
QSet<Repository> Settings::defaultRepositories() const
{
    return variantListToSet(d->data.values(scRepositories));
}

void Settings::setDefaultRepositories(const QSet<Repository> &repositories)
{
    d->setRepositories(scRepositories, repositories);
}

// Entries with the same URL but other data end up side by side. updateDefaultRepositories() is the
// way to keep one per URL.
void Settings::addDefaultRepositories(const QSet<Repository> &repositories)
{
    d->addRepositories(scRepositories, repositories);
}

// Touches the default list only; a repository with the same URL among the user repositories is not
// affected.
Settings::Update Settings::updateDefaultRepositories(const RepositoryUpdate &updates)
{
    return d->updateRepositories(scRepositories, updates);
}

QSet<Repository> Settings::userRepositories() const
{
    return variantListToSet(d->data.values(scUserRepositories));
}

// User repositories have a key of their own, so replacing them leaves the default and temporary
// ones alone.
void Settings::setUserRepositories(const QSet<Repository> &repositories)
{
    d->setRepositories(scUserRepositories, repositories);
}

void Settings::addUserRepositories(const QSet<Repository> &repositories)
{
    d->addRepositories(scUserRepositories, repositories);
}

Settings::Update Settings::updateUserRepositories(const RepositoryUpdate &updates)
{
    return d->updateRepositories(scUserRepositories, updates);
}

QSet<Repository> Settings::temporaryRepositories() const
{
    return variantListToSet(d->data.values(scTemporaryRepositories));
}

// Drops the old entries and also sets the replacement flag through the call below. An empty set
// with replace true therefore makes repositories() return nothing.
void Settings::setTemporaryRepositories(const QSet<Repository> &repositories, bool replace)
{
    d->data.remove(scTemporaryRepositories);
    addTemporaryRepositories(repositories, replace);
}

void Settings::addTemporaryRepositories(const QSet<Repository> &repositories, bool replace)
{
    // The flag belongs to the whole temporary list and takes the value of the latest call. Adding
    // with false after an earlier true brings the default and user repositories back into
    // repositories().
    d->replacementRepos = replace;
    d->addRepositories(scTemporaryRepositories, repositories);
}

bool Settings::hasReplacementRepos() const
{
    return d->replacementRepos;
}

QSet<Repository> Settings::repositories() const
{
    if (d->replacementRepos)
        return temporaryRepositories();
    // Equal repositories from the three lists appear once. A default and a user repository with
    // the same URL differ in their default flag, so both are returned.
    return variantListToSet(d->data.values(scRepositories) + d->data.values(scUserRepositories)
                            + d->data.values(scTemporaryRepositories));
}

} // namespace Ovrin
