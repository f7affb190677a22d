// SPDX-License-Identifier: LGPL-2.1-or-later
#include "productbuilder.h"

#include "binarycontent.h"
#include "constants.h"
#include "errors.h"
#include "fileio.h"
#include "resourcecollectionmanager.h"
#include "versioncompare.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLibraryInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamWriter>

#include <cerrno>
#include <cstdio>

using Ovrin::Error;

namespace {

// Assembles all outputs in a work directory inside the output directory and moves three finished
// trees into place at the end, so an error before that leaves earlier outputs alone. build()
// checks the options, the configuration and the entries, then packs each component's files once;
// the offline installer and the repository share these archives through Component::archive. An
// installer is a bundle with a copy of the program and a data file, whose meta resources are a
// staged directory compiled by rcc. The helpers throw Error on failure, which build() lets pass to
// its caller.
const QString EntryFile = QStringLiteral("entry.xml");
const QString FilesDirectory = QStringLiteral("files");
const QString ConfigDirectory = QStringLiteral("installer-config");
// Follows the version directly in file and resource names: version 1.2.0 gives "1.2.0data.7z".
const QString ArchiveName = QStringLiteral("data.7z");

// What the builder writes into an entry itself.
const QStringList ComputedElements {QStringLiteral("SHA1"), QStringLiteral("UncompressedSize"),
                                    QStringLiteral("CompressedSize"), QStringLiteral("DownloadableArchives"),
                                    QStringLiteral("UpdateFile")};

QString nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// A name that is one plain path part: it becomes a folder of the repository and of the data.
bool isPlainName(const QString &name)
{
    // The first character must be a letter or digit, so "..", ".hidden" and "-x" fail, as do an
    // empty name and one with a slash; "1.2.0-rc1" passes.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*$"));
    return plain.match(name).hasMatch();
}

// Failures read "path:line:column: message", with the position the parser reports.
QDomDocument parseXml(const QByteArray &xml, const QString &path)
{
    QDomDocument document;
    QString message;
    int line = 0;
    int column = 0;
    if (!document.setContent(xml, &message, &line, &column))
        throw Error(QStringLiteral("%1:%2:%3: %4").arg(nativePath(path)).arg(line).arg(column).arg(message));
    return document;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot open %1: %2").arg(nativePath(path), file.errorString()));
    const QByteArray content = file.readAll();
    // readAll() returns whatever it could read, so only the error state tells a failed read from a
    // short or empty file.
    if (file.error() != QFileDevice::NoError)
        throw Error(QStringLiteral("Cannot read %1: %2").arg(nativePath(path), file.errorString()));
    return content;
}

void writeFile(const QString &path, const QByteArray &content)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw Error(QStringLiteral("Cannot create the directory of %1.").arg(nativePath(path)));
    // QSaveFile writes to a temporary file and renames it in commit(), so a failed write leaves an
    // existing file as it was. An existing file is replaced on success, which build() uses to put
    // its own config.xml over the copied one.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        throw Error(QStringLiteral("Cannot write %1: %2").arg(nativePath(path), file.errorString()));
}

void makeDirectory(const QString &path)
{
    if (!QDir().mkpath(path))
        throw Error(QStringLiteral("Cannot create the directory %1.").arg(nativePath(path)));
}

void copyFile(const QString &from, const QString &to)
{
    // QFile::copy() refuses an existing target. The result is ignored because a target that is not
    // there is the normal case.
    QFile::remove(to);
    QFile source(from);
    if (!source.copy(to)) {
        throw Error(QStringLiteral("Cannot copy %1 to %2: %3")
                        .arg(nativePath(from), nativePath(to), source.errorString()));
    }
}

// Copies the regular files and directories below from into to, leaving out the top-level
// entries named in skipped. A symbolic link is refused: what it points to is not the product's.
void copyTree(const QString &from, const QString &to, const QStringList &skipped = {})
{
    makeDirectory(to);
    // Hidden brings in dot files; System brings in broken links and special files, which would
    // otherwise be passed over silently instead of reaching the errors below.
    const QFileInfoList entries = QDir(from).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (skipped.contains(entry.fileName()))
            continue;
        const QString target = to + QLatin1Char('/') + entry.fileName();
        // Must precede isDir() and isFile(): both follow links and would let the target's content
        // be copied.
        if (entry.isSymLink()) {
            throw Error(
                QStringLiteral("%1 is a symbolic link: a product holds regular files and directories only.")
                    .arg(nativePath(entry.filePath())));
        }
        // skipped is not handed down, so a folder named "files" deeper in the tree is still
        // copied.
        if (entry.isDir())
            copyTree(entry.filePath(), target);
        else if (entry.isFile())
            copyFile(entry.filePath(), target);
        else
            throw Error(QStringLiteral("%1 is not a regular file.").arg(nativePath(entry.filePath())));
    }
}

// Returns the digest as 40 lowercase hexadecimal digits, the form that goes into the index and the
// ".sha1" files.
QByteArray sha1Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot open %1: %2").arg(nativePath(path), file.errorString()));
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!hash.addData(&file))
        throw Error(QStringLiteral("Cannot read %1: %2").arg(nativePath(path), file.errorString()));
    return hash.result().toHex();
}

// Looks in the binaries directory of the Qt installation in use first and falls back to the search
// path.
QString rccProgram()
{
    const QString beside = QLibraryInfo::location(QLibraryInfo::BinariesPath) + QStringLiteral("/rcc");
    if (QFileInfo(beside).isExecutable())
        return beside;
    const QString found = QStandardPaths::findExecutable(QStringLiteral("rcc"));
    if (found.isEmpty())
        throw Error(QStringLiteral("Cannot find the toolkit's resource compiler rcc."));
    return found;
}

// Compiles every file below directory, each under its path relative to it, into a binary
// resource file at output: the meta resources, which the program mounts under ":/metadata".
void compileResources(const QString &directory, const QString &output)
{
    // Derived from the output's name, so the list lies beside the output and outside the directory
    // being compiled.
    const QString qrcPath = output + QStringLiteral(".qrc");
    QByteArray qrc;
    {
        QXmlStreamWriter xml(&qrc);
        xml.setAutoFormatting(true);
        xml.writeStartDocument();
        xml.writeStartElement(QStringLiteral("RCC"));
        xml.writeStartElement(QStringLiteral("qresource"));
        xml.writeAttribute(QStringLiteral("prefix"), QStringLiteral("/"));
        const QDir root(directory);
        QStringList files;
        QDirIterator it(directory, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(it.next());
        // The directory iterator promises no order; sorting gives the same list for the same tree.
        files.sort();
        for (const QString &file : qAsConst(files)) {
            xml.writeStartElement(QStringLiteral("file"));
            // Without the alias the resource would carry the file's absolute path. With it,
            // "Updates.xml" directly below directory becomes "/Updates.xml" in the resource.
            xml.writeAttribute(QStringLiteral("alias"), root.relativeFilePath(file));
            xml.writeCharacters(QFileInfo(file).absoluteFilePath());
            xml.writeEndElement();
        }
        xml.writeEndDocument();
    }
    writeFile(qrcPath, qrc);

    QProcess rcc;
    rcc.setProcessChannelMode(QProcess::MergedChannels);
    // Format version 1 stores no modification times, unlike version 2 and later.
    rcc.start(rccProgram(), {QStringLiteral("--binary"), QStringLiteral("--format-version"),
                             QStringLiteral("1"), QStringLiteral("-o"), output, qrcPath});
    // Waits without a time limit. This also fails when rcc could not be started, and then
    // errorString() gives the reason; what rcc itself complains about is in readAll(), because
    // stderr is merged into stdout.
    if (!rcc.waitForFinished(-1) || rcc.exitStatus() != QProcess::NormalExit || rcc.exitCode() != 0) {
        throw Error(
            QStringLiteral("Cannot compile the resources of %1: %2%3")
                .arg(nativePath(directory), QString::fromLocal8Bit(rcc.readAll()), rcc.errorString()));
    }
    QFile::remove(qrcPath);
}

// Moves a finished output over the earlier one of that name.
void replaceDirectory(const QString &from, const QString &to)
{
    // A rename cannot replace a directory that has content, so the earlier output first steps
    // aside to "<to>.old" and is moved back if the second rename fails. Renaming works only within
    // one file system, which build() provides by placing its work directory inside the output
    // directory.
    const QString old = to + QStringLiteral(".old");
    // A leftover from an interrupted run would block the rename below.
    QDir(old).removeRecursively();
    const bool hadOld = QFileInfo::exists(to);
    if (hadOld && std::rename(QFile::encodeName(to).constData(), QFile::encodeName(old).constData()) != 0)
        throw Error(QStringLiteral("Cannot move %1 aside: %2").arg(nativePath(to), qt_error_string(errno)));
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        // Taken before the rename back, which can overwrite errno.
        const QString reason = qt_error_string(errno);
        if (hadOld)
            std::rename(QFile::encodeName(old).constData(), QFile::encodeName(to).constData());
        throw Error(QStringLiteral("Cannot move %1 into place: %2").arg(nativePath(to), reason));
    }
    QDir(old).removeRecursively();
}

// A missing element gives an empty string just like a blank one, so callers test for both with
// isEmpty().
QString childText(const QDomElement &element, const QString &name)
{
    return element.firstChildElement(name).text().trimmed();
}

// One arg() fills both places of %1. CFBundleExecutable must equal the program's file name in
// Contents/MacOS; writeInstaller() uses m_name for both. Escaping keeps the text valid XML for any
// name.
QByteArray infoPlist(const QString &name)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                          "    <key>CFBundleExecutable</key>\n    <string>%1</string>\n"
                          "    <key>CFBundleName</key>\n    <string>%1</string>\n"
                          "    <key>CFBundlePackageType</key>\n    <string>APPL</string>\n"
                          "</dict>\n</plist>\n")
        .arg(name.toHtmlEscaped())
        .toUtf8();
}

} // namespace

// Checks an entry completely before anything is built from it: root element, name, version,
// release date and the absence of computed elements. The path serves only the messages; folderName
// is the name the entry has to carry.
ComponentEntry readComponentEntry(const QByteArray &xml, const QString &path, const QString &folderName)
{
    ComponentEntry entry;
    entry.element = parseXml(xml, path).documentElement();
    if (entry.element.tagName() != QLatin1String("PackageUpdate"))
        throw Error(QStringLiteral("%1: the root element must be \"PackageUpdate\".").arg(nativePath(path)));
    entry.name = childText(entry.element, QStringLiteral("Name"));
    entry.version = childText(entry.element, QStringLiteral("Version"));
    // Since a directory cannot hold two folders of one name, this also makes component names
    // unique within a list from readComponents().
    if (entry.name != folderName) {
        throw Error(QStringLiteral("%1: the Name must be the folder's name, \"%2\".")
                        .arg(nativePath(path), folderName));
    }
    if (!isPlainName(entry.name) || !isPlainName(entry.version)) {
        throw Error(
            QStringLiteral("%1: Name and Version must be plain names (letters, digits, \".\", \"_\", \"-\").")
                .arg(nativePath(path)));
    }
    if (childText(entry.element, QStringLiteral("ReleaseDate")).isEmpty())
        throw Error(QStringLiteral("%1: the entry has no ReleaseDate.").arg(nativePath(path)));
    // index() appends the computed sizes, archive name and checksum to a copy of the entry, so one
    // already present would appear twice.
    for (const QString &computed : ComputedElements) {
        if (!entry.element.firstChildElement(computed).isNull())
            throw Error(QStringLiteral("%1: %2 is written by the builder, not by the entry.")
                            .arg(nativePath(path), computed));
    }
    return entry;
}

ProductBuilder::ProductBuilder(const Options &options) : m_options(options) {}

// Fills the configuration, product name, version and installer name that configurationFor(),
// index() and writeInstaller() read, so build() calls it before them. A missing Version becomes
// 1.0.0, while a missing Name is an error.
void ProductBuilder::readConfiguration()
{
    const QString path = m_options.productDirectory + QLatin1Char('/') + ConfigDirectory
                         + QStringLiteral("/config.xml");
    m_configuration = parseXml(readFile(path), path);
    const QDomElement root = m_configuration.documentElement();
    if (root.tagName() != QLatin1String("Installer"))
        throw Error(QStringLiteral("%1: the root element must be \"Installer\".").arg(nativePath(path)));
    m_productName = childText(root, QStringLiteral("Name"));
    if (m_productName.isEmpty())
        throw Error(QStringLiteral("%1: the configuration has no Name.").arg(nativePath(path)));
    m_productVersion = childText(root, QStringLiteral("Version"));
    if (m_productVersion.isEmpty())
        m_productVersion = QStringLiteral("1.0.0");

    m_name = m_options.installerName;
    // Drops every character outside the set: "My App 2" gives "MyApp2Installer". A name given in
    // the options is not altered, only checked below.
    if (m_name.isEmpty())
        m_name = QString(m_productName).remove(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")))
                 + QStringLiteral("Installer");
    if (!isPlainName(m_name))
        throw Error(QStringLiteral("\"%1\" cannot be the name of an installer.").arg(m_name));
}

// A directory that does not exist lists nothing and gives an empty list. build() accepts that for
// update/ and refuses it for components/. Sorting by name fixes the order of the entries in the
// index.
QList<ProductBuilder::Component> ProductBuilder::readComponents(const QString &directory) const
{
    QList<Component> components;
    const QFileInfoList folders = QDir(directory).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot,
                                                                QDir::Name);
    for (const QFileInfo &folder : folders) {
        const QString entryPath = folder.filePath() + QLatin1Char('/') + EntryFile;
        // Each folder must hold an entry file: readFile() throws when it cannot be opened.
        const ComponentEntry entry = readComponentEntry(readFile(entryPath), entryPath, folder.fileName());
        Component component;
        component.directory = folder.filePath();
        component.name = entry.name;
        component.version = entry.version;
        component.entry = entry.element;
        components.append(component);
    }
    return components;
}

void ProductBuilder::packComponent(Component *component, const QString &workDirectory) const
{
    const QString files = component->directory + QLatin1Char('/') + FilesDirectory;
    const QFileInfoList entries = QDir(files).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    // The archive path stays empty, which index(), writeInstaller() and writeRepository() take to
    // mean that the component has nothing to unpack.
    if (entries.isEmpty())
        return;

    // Hands over the entries below the files directory, not that directory itself.
    QStringList sources;
    for (const QFileInfo &entry : entries)
        sources.append(entry.absoluteFilePath());
    QDirIterator it(files, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo file(it.next());
        // size() follows a link and would count its target, so links add nothing to the total.
        if (!file.isSymLink())
            component->uncompressedSize += file.size();
    }

    // For component app 1.2.0 this is archives/app-1.2.0/1.2.0data.7z below the work directory.
    // The version in the folder name keeps a component and its update apart, as both are packed
    // into the same scratch directory.
    component->archive = QStringLiteral("%1/archives/%2-%3/%3%4")
                             .arg(workDirectory, component->name, component->version, ArchiveName);
    makeDirectory(QFileInfo(component->archive).absolutePath());
    Lib7z::createArchive(component->archive, sources, Lib7z::QTmpFile::No, m_options.compression);
}

void ProductBuilder::writeMetadata(const Component &component, const QString &directory) const
{
    // The entry file is left out because index() carries its content, and the files directory
    // because packComponent() puts it into the archive.
    copyTree(component.directory, directory + QLatin1Char('/') + component.name, {EntryFile, FilesDirectory});
}

// An empty URL asks for the offline form without any repository. Otherwise the given repository
// replaces those in the product's configuration.
QByteArray ProductBuilder::configurationFor(const QUrl &repository) const
{
    // A deep copy: build() calls this once per installer, and the second call must still find the
    // configuration as it was read.
    QDomDocument configuration = m_configuration.cloneNode(true).toDocument();
    QDomElement root = configuration.documentElement();
    // Only the online installer goes to a repository.
    for (QDomElement old = root.firstChildElement(QStringLiteral("RemoteRepositories")); !old.isNull();
         old = root.firstChildElement(QStringLiteral("RemoteRepositories"))) {
        // A removed element no longer has siblings, so the loop asks the root for the first
        // remaining one each time.
        root.removeChild(old);
    }
    if (repository.isEmpty())
        return configuration.toByteArray(4);

    QDomElement repositories = configuration.createElement(QStringLiteral("RemoteRepositories"));
    QDomElement entry = configuration.createElement(QStringLiteral("Repository"));
    const auto add = [&configuration, &entry](const QString &name, const QString &text) {
        QDomElement element = configuration.createElement(name);
        // Text nodes are escaped on output, so a URL containing an ampersand still gives
        // well-formed XML.
        element.appendChild(configuration.createTextNode(text));
        entry.appendChild(element);
    };
    add(QStringLiteral("Url"), repository.toString());
    add(QStringLiteral("Enabled"), QStringLiteral("1"));
    add(QStringLiteral("DisplayName"), m_productName + QStringLiteral(" repository"));
    repositories.appendChild(entry);
    root.appendChild(repositories);
    return configuration.toByteArray(4);
}

// With online set, this is the repository's index with checksums and download details. Both
// installers embed the form without them, the online one included; only writeRepository() passes
// true.
QByteArray ProductBuilder::index(const QList<Component> &components, bool online,
                                 const QHash<QString, QByteArray> &metaSha1) const
{
    QDomDocument document;
    QDomElement root = document.createElement(QStringLiteral("Updates"));
    document.appendChild(root);
    const auto addText = [&document](QDomElement &parent, const QString &name, const QString &text) {
        QDomElement element = document.createElement(name);
        element.appendChild(document.createTextNode(text));
        parent.appendChild(element);
    };
    addText(root, QStringLiteral("ApplicationName"), m_productName);
    addText(root, QStringLiteral("ApplicationVersion"), m_productVersion);
    if (online)
        addText(root, QStringLiteral("Checksum"), QStringLiteral("true"));

    for (const Component &component : components) {
        // Imports a deep copy into this document. The component's own entry stays unchanged,
        // because the same component can go into the offline index and the repository's.
        QDomElement entry = document.importNode(component.entry, true).toElement();
        addText(entry, QStringLiteral("UncompressedSize"), QString::number(component.uncompressedSize));
        if (online) {
            if (!component.archive.isEmpty()) {
                // Measured on the packed file, so the archive must still be in the work directory
                // when the index is made.
                addText(entry, QStringLiteral("CompressedSize"),
                        QString::number(QFileInfo(component.archive).size()));
                addText(entry, QStringLiteral("DownloadableArchives"), ArchiveName);
            }
            // The checksum of the component's meta archive, not of its data archive, which has its
            // own ".sha1" file.
            addText(entry, QStringLiteral("SHA1"), QString::fromLatin1(metaSha1.value(component.name)));
        }
        root.appendChild(entry);
    }
    return document.toByteArray(1);
}

void ProductBuilder::writeInstaller(const QString &bundle, const QString &metaDirectory,
                                    const QList<Component> &embedded) const
{
    // Lies beside the staged directory, as in offline-meta.rcc, so the compiled file does not
    // become part of its own input.
    const QString rcc = metaDirectory + QStringLiteral(".rcc");
    compileResources(metaDirectory, rcc);

    Ovrin::ResourceCollectionManager manager;
    Ovrin::ResourceCollection meta(QByteArrayLiteral("QResources"));
    meta.appendResource(QSharedPointer<Ovrin::Resource>(new Ovrin::Resource(rcc)));
    manager.insertCollection(meta);
    for (const Component &component : embedded) {
        if (component.archive.isEmpty())
            continue;
        // Each component with an archive gets its own collection, found by the component's name.
        // The resource in it is named version plus archive name, such as "1.2.0data.7z", the same
        // as the file in the repository.
        Ovrin::ResourceCollection archives(component.name.toUtf8());
        archives.appendResource(QSharedPointer<Ovrin::Resource>(
            new Ovrin::Resource(component.archive, (component.version + ArchiveName).toUtf8())));
        manager.insertCollection(archives);
    }

    const QString contents = bundle + QStringLiteral("/Contents");
    makeDirectory(contents + QStringLiteral("/MacOS"));
    makeDirectory(contents + QStringLiteral("/Resources"));
    // Must stay the same name that infoPlist() receives below, or the bundle would point to a
    // program that is not there.
    const QString program = contents + QStringLiteral("/MacOS/") + m_name;
    copyFile(m_options.program, program);
    // A copied file takes over the permissions of its source, so mode 755 is set explicitly,
    // whatever the source had.
    if (!QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                            | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser
                                            | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                            | QFile::ExeOther)) {
        throw Error(QStringLiteral("Cannot make %1 executable.").arg(nativePath(program)));
    }
    writeFile(contents + QStringLiteral("/Info.plist"), infoPlist(m_name));
    // The bundle's type code followed by four question marks, the usual creator code of a bundle
    // that has none.
    writeFile(contents + QStringLiteral("/PkgInfo"), "APPL????");

    // The content goes into a data file of its own in the bundle; the copied program stays
    // unchanged.
    QFile data(contents + QStringLiteral("/Resources/installer.dat"));
    Ovrin::openForWrite(&data);
    Ovrin::BinaryContent::writeBinaryContent(&data, {}, manager, Ovrin::InstallerMarker,
                                             Ovrin::AppendedDataCookie);
    // Writes are buffered, so a full disk may show only here; the implicit close in the destructor
    // could not report it.
    if (!data.flush())
        throw Error(
            QStringLiteral("Cannot write %1: %2").arg(nativePath(data.fileName()), data.errorString()));
}

// Lays out one folder per component: app 1.2.0 gives app/1.2.0meta.7z and, if it has files,
// app/1.2.0data.7z with a ".sha1" file beside it. Updates.xml lies at the top.
void ProductBuilder::writeRepository(const QString &directory, const QList<Component> &components,
                                     const QString &workDirectory) const
{
    QHash<QString, QByteArray> metaSha1;
    for (const Component &component : components) {
        const QString folder = directory + QLatin1Char('/') + component.name;
        makeDirectory(folder);
        const QString staging = QStringLiteral("%1/repository-meta/%2-%3")
                                    .arg(workDirectory, component.name, component.version);
        writeMetadata(component, staging);
        const QString meta = folder + QLatin1Char('/') + component.version + QStringLiteral("meta.7z");
        // Packs the folder named after the component, which writeMetadata() created inside
        // staging. It exists even when the component has no metadata, since copyTree() creates its
        // target first.
        Lib7z::createArchive(meta, {staging + QLatin1Char('/') + component.name}, Lib7z::QTmpFile::No,
                             m_options.compression);
        // Collected before the check for an archive, so components without files get their
        // checksum in the index too.
        metaSha1.insert(component.name, sha1Of(meta));

        if (component.archive.isEmpty())
            continue;
        const QString archive = folder + QLatin1Char('/') + component.version + ArchiveName;
        copyFile(component.archive, archive);
        // Computed from the copy in the repository, so it describes the file that is actually
        // served.
        writeFile(archive + QStringLiteral(".sha1"), sha1Of(archive));
    }
    // Comes last because the index needs the checksums of all meta archives.
    writeFile(directory + QStringLiteral("/Updates.xml"), index(components, true, metaSha1));
}

// The order matters: everything is read and checked first, then packed, then staged and written,
// and only finished results replace earlier ones.
void ProductBuilder::build()
{
    m_report.clear();
    if (!QFileInfo(m_options.program).isFile())
        throw Error(QStringLiteral("The program %1 does not exist.").arg(nativePath(m_options.program)));
    // An empty URL is invalid and stops here; configurationFor() would otherwise take it as the
    // request for an offline configuration.
    if (!m_options.repositoryUrl.isValid() || m_options.repositoryUrl.isRelative())
        throw Error(QStringLiteral("The repository URL must be an absolute URL."));
    readConfiguration();

    const QString product = m_options.productDirectory;
    QList<Component> components = readComponents(product + QStringLiteral("/components"));
    if (components.isEmpty())
        throw Error(QStringLiteral("%1 holds no component.")
                        .arg(nativePath(product + QStringLiteral("/components"))));
    QList<Component> updates;
    if (m_options.withUpdate)
        updates = readComponents(product + QStringLiteral("/update"));
    for (const Component &update : qAsConst(updates)) {
        // An update may only replace an existing component, so its name must occur among the
        // product's components.
        const auto base = std::find_if(components.cbegin(), components.cend(),
                                       [&update](const Component &c) { return c.name == update.name; });
        if (base == components.cend())
            throw Error(QStringLiteral("The update %1 is not an update of a component of the product.")
                            .arg(update.name));
        // An equal version is refused as well: 1.2.0 over 1.2.0 would use the same scratch folder
        // and archive name as the component it updates.
        if (RivoUpdater::compareVersion(update.version, base->version) <= 0) {
            throw Error(QStringLiteral("The update of %1 must have a version above %2.")
                            .arg(update.name, base->version));
        }
    }

    makeDirectory(m_options.outputDirectory);
    // Placed inside the output directory so that the final renames stay on one file system. The
    // object removes the directory with all its content when build() returns or throws.
    QTemporaryDir work(m_options.outputDirectory + QStringLiteral("/.installerbuilder-XXXXXX"));
    if (!work.isValid())
        throw Error(QStringLiteral("Cannot create a work directory in %1.")
                        .arg(nativePath(m_options.outputDirectory)));
    // Intermediate results such as archives, staged metadata and compiled resources go to scratch;
    // out receives only what is moved into place at the end.
    const QString scratch = work.path() + QStringLiteral("/scratch");
    const QString out = work.path() + QStringLiteral("/out");

    // Must run before any index or installer is written, because it fills in the archive paths and
    // sizes they read.
    for (Component &component : components)
        packComponent(&component, scratch);
    for (Component &update : updates)
        packComponent(&update, scratch);

    // The offline installer: the configuration, the index and the metadata of every component
    // as meta resources; the archives as resources of one collection per component.
    const QString offlineMeta = scratch + QStringLiteral("/offline-meta");
    copyTree(product + QLatin1Char('/') + ConfigDirectory, offlineMeta + QLatin1Char('/') + ConfigDirectory);
    // Written after copyTree(), which would otherwise put the product's own config.xml back over
    // the adapted one.
    writeFile(offlineMeta + QStringLiteral("/installer-config/config.xml"), configurationFor(QUrl()));
    writeFile(offlineMeta + QStringLiteral("/Updates.xml"), index(components, false));
    // Marks the installer offline-only: it installs from its own data and asks no repository.
    writeFile(offlineMeta + QStringLiteral("/config/config-internal.ini"),
              QByteArrayLiteral("[General]\nofflineOnly=true\n"));
    for (const Component &component : qAsConst(components))
        writeMetadata(component, offlineMeta);
    // Uses the components as the product holds them. Updates never enter the offline installer;
    // they are offered through the repository alone.
    writeInstaller(out + QStringLiteral("/offline/") + m_name + QStringLiteral(".app"), offlineMeta,
                   components);

    // The online installer: the configuration names the repository, the components come from there.
    const QString onlineMeta = scratch + QStringLiteral("/online-meta");
    copyTree(product + QLatin1Char('/') + ConfigDirectory, onlineMeta + QLatin1Char('/') + ConfigDirectory);
    writeFile(onlineMeta + QStringLiteral("/installer-config/config.xml"),
              configurationFor(m_options.repositoryUrl));
    // An index without components: only the application's name and version are embedded.
    writeFile(onlineMeta + QStringLiteral("/Updates.xml"), index({}, false));
    writeInstaller(out + QStringLiteral("/online/") + m_name + QStringLiteral(".app"), onlineMeta, {});

    // An update takes the place of its component, so the repository offers one version per name.
    // With app 1.0.0, lib 1.0.0 and an update app 1.1.0, it offers app 1.1.0 and lib 1.0.0. The
    // copy leaves components as it was.
    QList<Component> offered = components;
    for (const Component &update : qAsConst(updates)) {
        for (Component &component : offered) {
            if (component.name == update.name)
                component = update;
        }
    }
    writeRepository(out + QStringLiteral("/repository"), offered, scratch);

    // Reached only when all three trees are complete. Each one is swapped on its own, so an error
    // in a later swap does not undo an earlier one.
    for (const QString &name :
         {QStringLiteral("offline"), QStringLiteral("online"), QStringLiteral("repository")})
        replaceDirectory(out + QLatin1Char('/') + name, m_options.outputDirectory + QLatin1Char('/') + name);

    const QString output = QDir(m_options.outputDirectory).absolutePath();
    // The repository URL is shown without user name and password. Three components with one
    // updated end the last line with "(3 components, 1 updated)".
    m_report << QStringLiteral("offline installer: %1/offline/%2.app").arg(output, m_name)
             << QStringLiteral("online installer:  %1/online/%2.app (repository %3)")
                    .arg(output, m_name, m_options.repositoryUrl.toDisplayString(QUrl::RemoveUserInfo))
             << QStringLiteral("repository:        %1/repository (%2 components%3)")
                    .arg(output)
                    .arg(offered.size())
                    .arg(updates.isEmpty() ? QString() : QStringLiteral(", %1 updated").arg(updates.size()));
}
