// SPDX-License-Identifier: LGPL-2.1-or-later
// The installer builder, run as a process on the sample product and on broken copies of it: the
// repository read back by the library and unpacked by Debian's 7z, the installers' bundles and
// data, and products it refuses without touching an earlier output.
#include "binarycontent.h"
#include "buildtree.h"
#include "constants.h"
#include "fileio.h"
#include "filetestutils.h"
#include "programtestutils.h"
#include "resourcecollectionmanager.h"
#include "sampletestutils.h"
#include "settings.h"
#include "sevenziptestutils.h"
#include "updatesinfo.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QResource>
#include <QTemporaryDir>
#include <QtTest>

using ProgramTest::Run;

namespace {

// Turns a program path given as a macro, such as INSTALLERBUILDER_PATH, into the path of the
// program in the build tree.
QString path(const char *relative)
{
    return BuildTree::path(QLatin1String(relative));
}

// Passed to each build unless a row replaces it. installers() looks for the same text in the
// configuration of the online installer and expects none in the offline one.
const QString RepositoryUrl = QStringLiteral("http://127.0.0.1:9/sample/repository");

// The digest as lower-case hexadecimal text, the form in which both the index and the .sha1 files
// are compared.
QByteArray sha1(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
}

// The installer's data: the marker and the resource collections, by name with their resources' names.
struct InstallerData
{
    // Reads everything in the constructor, so the file and the manager can go out of scope
    // afterwards. What the tests compare is copied into the members.
    explicit InstallerData(const QString &file)
    {
        QFile data(file);
        Ovrin::openForRead(&data);
        Ovrin::ResourceCollectionManager manager;
        Ovrin::BinaryContent::readBinaryContent(&data, nullptr, &manager, &marker, Ovrin::AppendedDataCookie);
        for (const Ovrin::ResourceCollection &collection : manager.collections()) {
            QStringList names;
            for (const QSharedPointer<Ovrin::Resource> &resource : collection.resources()) {
                names.append(QString::fromUtf8(resource->name()));
                // A resource has to be open before it can be read. The bytes are kept for the
                // collection "QResources" alone; from the others the names are enough.
                if (collection.name() == "QResources" && resource->open()) {
                    meta = resource->readAll();
                    resource->close();
                }
            }
            collections.insert(QString::fromUtf8(collection.name()), names);
        }
    }

    qint64 marker = 0;
    // A QMap, so keys() comes out sorted whatever order the collections have in the file.
    QMap<QString, QStringList> collections;
    // The raw resource data that installers() registers with Qt. Qt uses these bytes in place, so
    // this object must outlive the registration and the array must not be changed meanwhile.
    QByteArray meta;
};

} // namespace

// The tests share the intact product and one temporary directory. repository() and installers()
// build from the product itself and inspect the output; refusedProduct() damages a private copy
// for each row and checks the error text.
class tst_InstallerBuilder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void repository_data();
    void repository();
    void installers();
    void refusedProduct_data();
    void refusedProduct();

private:
    // Lives as long as the test object, so outputs and unpacked files of earlier rows are still
    // there when a later row runs.
    QTemporaryDir m_dir;
    // Read but not changed by the tests; refusedProduct() does its damage in a copy.
    QString m_product;
};

void tst_InstallerBuilder::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_product = SampleTest::productDirectory();
}

// notesVersion is the version of sample.notes the index must list: 1.1.0 when the update is built
// in, 1.0.0 with --without-update. The stored archives must give the same index contents as
// compressed ones.
void tst_InstallerBuilder::repository_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("notesVersion");

    QTest::newRow("with the update") << QStringList() << "1.1.0";
    QTest::newRow("without the update") << QStringList {"--without-update"} << "1.0.0";
    QTest::newRow("archives stored") << QStringList {"--compression", "store"} << "1.1.0";
}

void tst_InstallerBuilder::repository()
{
    QFETCH(QStringList, options);
    QFETCH(QString, notesVersion);

    // The row's name serves as the directory name, so each row builds into an output of its own.
    // The names hold spaces, which the builder therefore has to cope with as well.
    const QString output = m_dir.filePath(QTest::currentDataTag());
    const Run run = SampleTest::build(path(INSTALLERBUILDER_PATH), m_product, output, RepositoryUrl, options);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // A successful build must also be silent on standard error, so a mere warning fails the test.
    QVERIFY(run.err.isEmpty());

    // The index as the library reads it.
    const QString repository = output + "/repository";
    // Reading the index with the library's own parser checks that the result is usable by the
    // updater and not just well-formed XML.
    RivoUpdater::UpdatesInfo index;
    index.setFileName(repository + "/Updates.xml");
    QVERIFY2(index.isValid(), qPrintable(index.errorString()));
    QCOMPARE(index.applicationName(), QString("Ovrin Sample"));
    QCOMPARE(index.applicationVersion(), QString("1.0.0"));
    // Collects what the index lists. Comparing the whole map after the loop catches a component
    // that is missing or one too many, which the checks inside the loop would not notice.
    QMap<QString, QString> versions;
    for (const RivoUpdater::UpdateInfo &info : index.updatesInfo()) {
        const QString name = info.data.value("Name").toString();
        const QString version = info.data.value("Version").toString();
        versions.insert(name, version);
        // Only the 1.1.0 release of sample.notes comes from update/. In the row without the update
        // the same component has version 1.0.0 and is compared with components/.
        const QString folder = name == "sample.notes" && version == "1.1.0" ? "/update/" : "/components/";
        const QString source = m_product + folder + name;

        // The metadata archive holds the component's folder with its scripts and licences.
        const QString meta = repository + '/' + name + '/' + version + "meta.7z";
        // The SHA1 in the index is that of the metadata archive; the checksum of the data archive
        // stands in a file beside it.
        QCOMPARE(info.data.value("SHA1").toByteArray(), sha1(FileTest::readFile(meta)));
        const QString unpacked = m_dir.filePath("unpacked/" + name);
        // The folder is named after the component alone and so is shared by the rows. Without the
        // removal, files left by the previous row could hide a missing entry or show up as extra
        // ones.
        QDir(unpacked).removeRecursively();
        QVERIFY(QDir().mkpath(unpacked));
        // The command x keeps the paths inside the archive, and -y answers any question, since
        // nobody is there to do it.
        SevenZipTest::ProcessResult seven = SevenZipTest::run7z({"x", "-y", meta}, unpacked);
        QVERIFY2(seven.exitCode == 0, seven.output.constData());
        // The negative lookahead drops entry.xml itself and each path that begins with "files". A
        // path such as license.txt passes, while files/ and all below it belong to the other
        // archive.
        QStringList expectedMeta = FileTest::entriesBelow(source).filter(
            QRegularExpression("^(?!entry\\.xml$|files)"));
        // The metadata archive has a top folder named after the component, so the comparison
        // starts one level down. The data archive below has no such folder.
        QCOMPARE(FileTest::entriesBelow(unpacked + '/' + name), expectedMeta);

        // The archive holds what files/ holds, with its checksum beside it.
        const QString archive = repository + '/' + name + '/' + version + "data.7z";
        QCOMPARE(info.data.value("DownloadableArchives").toString(), QString("data.7z"));
        // The comparison is exact, so the checksum file holds the bare hexadecimal text without a
        // file name or a line break.
        QCOMPARE(FileTest::readFile(archive + ".sha1"), sha1(FileTest::readFile(archive)));
        QCOMPARE(info.data.value("CompressedSize").toLongLong(), QFileInfo(archive).size());
        const QString files = m_dir.filePath("files/" + name);
        // Cleared for the same reason as the metadata folder: the previous row unpacked to this
        // place too.
        QDir(files).removeRecursively();
        QVERIFY(QDir().mkpath(files));
        seven = SevenZipTest::run7z({"x", "-y", archive}, files);
        QVERIFY2(seven.exitCode == 0, seven.output.constData());
        const QStringList entries = FileTest::entriesBelow(source + "/files");
        QCOMPARE(FileTest::entriesBelow(files), entries);
        // Sums up the regular files of the source. Directories are in the entry list as well, but
        // have no content to compare and must not add to UncompressedSize.
        qint64 size = 0;
        for (const QString &entry : entries) {
            const QFileInfo file(source + "/files/" + entry);
            if (!file.isFile())
                continue;
            size += file.size();
            QCOMPARE(FileTest::readFile(files + '/' + entry), FileTest::readFile(file.filePath()));
            // Contents alone would not show a lost permission, and a program installed without its
            // executable bit could not be started.
            QCOMPARE(QFileInfo(files + '/' + entry).isExecutable(), file.isExecutable());
        }
        QCOMPARE(info.data.value("UncompressedSize").toLongLong(), size);
    }
    QCOMPARE(versions,
             (QMap<QString, QString> {
                 {"sample.docs", "1.0.0"}, {"sample.notes", notesVersion}, {"sample.runtime", "1.0.0"}}));
}

// Builds once with the default options, then takes both installers through the same steps: the
// bundle's files, the data read through InstallerData, and the configuration from the embedded
// resources.
void tst_InstallerBuilder::installers()
{
    const QString output = m_dir.filePath("installers");
    const Run run = SampleTest::build(path(INSTALLERBUILDER_PATH), m_product, output, RepositoryUrl);
    QVERIFY2(run.exitCode == 0, run.err.constData());

    for (const QString kind : {"offline", "online"}) {
        const QString bundle = SampleTest::bundle(output, kind);
        // The complete list is compared, so a stray file in the bundle fails the test just as a
        // missing one does.
        QCOMPARE(FileTest::entriesBelow(bundle),
                 QStringList({"Contents", "Contents/Info.plist", "Contents/MacOS",
                              "Contents/MacOS/OvrinSampleInstaller", "Contents/PkgInfo", "Contents/Resources",
                              "Contents/Resources/installer.dat"}));
        // The program must be the stub host byte for byte: the installer's data goes into
        // installer.dat and leaves the executable unaltered.
        QCOMPARE(FileTest::readFile(SampleTest::program(bundle)), FileTest::readFile(path(STUBHOST_PATH)));
        QVERIFY(QFileInfo(SampleTest::program(bundle)).isExecutable());
        // The searched text spans a line break and the indentation, so it depends on the layout of
        // the file as well as on its values.
        QVERIFY(FileTest::readFile(bundle + "/Contents/Info.plist")
                    .contains("<key>CFBundleExecutable</key>\n    <string>OvrinSampleInstaller</string>"));

        const InstallerData data(SampleTest::contentFile(bundle));
        QCOMPARE(data.marker, qint64(Ovrin::InstallerMarker));
        // Has to be in sorted order to match keys(). An upper-case Q sorts before a lower-case s,
        // so QResources stands first and the component names follow alphabetically.
        QStringList expected {"QResources"};
        if (kind == QLatin1String("offline")) {
            expected << "sample.docs"
                     << "sample.notes"
                     << "sample.runtime";
            // The installer holds the components' first release; the update is the repository's.
            QCOMPARE(data.collections.value("sample.notes"), QStringList("1.0.0data.7z"));
            QCOMPARE(data.collections.value("sample.docs"), QStringList("1.0.0data.7z"));
        }
        QCOMPARE(data.collections.keys(), expected);

        // The configuration among the meta resources: only the online one names the repository.
        QVERIFY(
            QResource::registerResource(reinterpret_cast<const uchar *>(data.meta.constData()), "/metadata"));
        // Unregisters at the end of each pass, also when a failing check returns early. Otherwise
        // the offline resources would still be mounted under /metadata when the online ones are
        // looked at. Being declared after data, it runs before the bytes are freed.
        const auto unregister = qScopeGuard([&data] {
            QResource::unregisterResource(reinterpret_cast<const uchar *>(data.meta.constData()),
                                          "/metadata");
        });
        const Ovrin::Settings settings = Ovrin::Settings::fromFileAndPrefix(
            ":/metadata/installer-config/config.xml", ":/metadata/installer-config/");
        QCOMPARE(settings.applicationName(), QString("Ovrin Sample"));
        QCOMPARE(settings.controlScript(), QString("control.qs"));
        QVERIFY(QFileInfo::exists(":/metadata/installer-config/" + settings.controlScript()));
        QStringList urls;
        for (const Ovrin::Repository &repository : settings.defaultRepositories())
            urls.append(repository.url().toString());
        // The online installer must name exactly the URL given to the builder; the offline one has
        // an empty list.
        QCOMPARE(urls, kind == QLatin1String("online") ? QStringList(RepositoryUrl) : QStringList());
        // The offline installer carries the components' metadata in its resources, whereas the
        // online one holds none of it.
        QCOMPARE(QFileInfo::exists(":/metadata/sample.notes/license.txt"), kind == QLatin1String("offline"));
    }
}

// The first word of damage says what to do and the rest is its argument; refusedProduct()
// interprets both. An empty damage leaves the product whole, so that the options alone cause the
// refusal.
void tst_InstallerBuilder::refusedProduct_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QStringList>("options");
    // An empty pattern means that the build must succeed.
    QTest::addColumn<QString>("message"); // a pattern; %1 is the product directory

    QTest::newRow("no configuration") << "rm installer-config/config.xml" << QStringList()
                                      << "^Cannot open %1/installer-config/config\\.xml: .+$";
    QTest::newRow("configuration without a name")
        << "config <Installer><Version>1</Version></Installer>" << QStringList()
        << "^%1/installer-config/config\\.xml: the configuration has no Name\\.$";
    QTest::newRow("entry named unlike its folder") << "entry sample.docs <Name>other</Name>" << QStringList()
                                                   << "^%1/components/sample\\.docs/entry\\.xml: the Name "
                                                      "must be the folder's name, \"sample\\.docs\"\\.$";
    QTest::newRow("entry that sets what the builder computes")
        << "entry sample.docs <SHA1>00</SHA1>" << QStringList()
        << "^%1/components/sample\\.docs/entry\\.xml: SHA1 is written by the builder, not by the entry\\.$";
    // The existing element is replaced by an empty one, so an empty value has to count as a
    // missing one.
    QTest::newRow("entry without a release date")
        << "entry sample.docs <ReleaseDate></ReleaseDate>" << QStringList()
        << "^%1/components/sample\\.docs/entry\\.xml: the entry has no ReleaseDate\\.$";
    // The whole Name element gives way to a lone opening tag, which breaks the nesting. The
    // message must then give the line and column of the parse error.
    QTest::newRow("entry that is no XML") << "entry sample.docs <Name>" << QStringList()
                                          << "^%1/components/sample\\.docs/entry\\.xml:[0-9]+:[0-9]+: .+$";
    // Name and version become parts of paths in the repository, as in name/1.0.0meta.7z. A version
    // with ../ would lead out of the component's folder.
    QTest::newRow("version that is no plain name")
        << "entry sample.docs <Version>../1</Version>" << QStringList()
        << "^%1/components/sample\\.docs/entry\\.xml: Name and Version must be plain names .+$";
    // Equal to the version in components/, so this also settles that the same version does not
    // count as newer.
    QTest::newRow("update that is not newer")
        << "update <Version>1.0.0</Version>" << QStringList()
        << "^The update of sample\\.notes must have a version above 1\\.0\\.0\\.$";
    // The same damage as in the row above. With --without-update it must not matter, so the build
    // goes through.
    QTest::newRow("an update without the update is fine, not newer or not")
        << "update <Version>1.0.0</Version>" << QStringList {"--without-update"} << QString();
    // What a component installs may hold links; its metadata is the product's own files.
    QTest::newRow("a symbolic link among the metadata")
        << "link components/sample.notes/link.txt" << QStringList()
        << "^%1/components/sample\\.notes/link\\.txt is a symbolic link: .+$";
    QTest::newRow("no component") << "rm components" << QStringList()
                                  << "^%1/components holds no component\\.$";
    QTest::newRow("unknown compression")
        << QString() << QStringList {"--compression", "best"} << "^unknown compression \"best\"\\.$";
    QTest::newRow("relative repository URL")
        << "url repository" << QStringList() << "^The repository URL must be an absolute URL\\.$";
    QTest::newRow("missing program") << QString() << QStringList {"--program", "/nonexistent/program"}
                                     << "^The program /nonexistent/program does not exist\\.$";
}

// Copies the product, applies the damage, puts a file into the output directory and runs the
// builder. A refusal means exit code 1, nothing on standard output, the expected message and an
// untouched output.
void tst_InstallerBuilder::refusedProduct()
{
    QFETCH(QString, damage);
    QFETCH(QStringList, options);
    QFETCH(QString, message);

    // Made anew for each row and removed at its end, so no damage carries over to the next row.
    QTemporaryDir dir;
    const QString product = dir.filePath("product");
    QVERIFY(FileTest::copyTree(m_product, product));
    QString url = RepositoryUrl;
    // For "entry sample.docs <Name>other</Name>" this is "entry", and argument keeps all the rest,
    // "sample.docs <Name>other</Name>", with its further spaces.
    const QString what = damage.section(' ', 0, 0);
    const QString argument = damage.section(' ', 1);
    if (what == "rm") {
        // The removal is verified, because a wrong path would leave the product intact and the row
        // would test nothing.
        QVERIFY(QFileInfo(product + '/' + argument).isDir()
                    ? QDir(product + '/' + argument).removeRecursively()
                    : QFile::remove(product + '/' + argument));
    } else if (what == "config") {
        QVERIFY(FileTest::writeFile(product + "/installer-config/config.xml", argument.toUtf8()));
    } else if (what == "entry" || what == "update") {
        // An update names no component, since the folder is fixed and the whole argument is the
        // replacement. An entry gives the component's name first and the replacement after it.
        const QString component = what == "update" ? QString("update/sample.notes")
                                                   : "components/" + argument.section(' ', 0, 0);
        const QString replacement = what == "update" ? argument : argument.section(' ', 1);
        const QString file = product + '/' + component + "/entry.xml";
        QString entry = QString::fromUtf8(FileTest::readFile(file));
        // The tag is taken from the replacement: "<Version>1.0.0</Version>" is cut at the first
        // '>' to "<Version", and without its first character "Version" remains.
        const QString tag = replacement.section('>', 0, 0).mid(1);
        const QRegularExpression element("<" + tag + ">[^<]*</" + tag + ">");
        // An element that the entry has is exchanged. One that it lacks is inserted just before
        // the closing tag, so a single row format covers both cases.
        if (entry.contains(element))
            entry.replace(element, replacement);
        else
            entry.replace("</PackageUpdate>", replacement + "\n</PackageUpdate>");
        QVERIFY(FileTest::writeFile(file, entry.toUtf8()));
    } else if (what == "link") {
        QVERIFY(QFile::link("/etc/hostname", product + '/' + argument));
    } else if (what == "url") {
        url = argument;
    }

    // An earlier output stays as it was.
    const QString output = dir.filePath("output");
    // Placed where the builder would write, to show that a refused product is noticed before the
    // output is touched.
    QVERIFY(FileTest::writeFile(output + "/offline/earlier", "earlier"));
    const Run run = SampleTest::build(path(INSTALLERBUILDER_PATH), product, output, url, options);
    // Tells a crash from a refusal; the exit code means nothing unless the process ended normally.
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    // A row that expects success ends here. The checks below, including the one for the earlier
    // file, apply to refusals.
    if (message.isEmpty()) {
        QVERIFY2(run.exitCode == 0, run.err.constData());
        return;
    }
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QByteArray());
    // Trimmed because the patterns end in '$' and the message ends in a line break.
    const QString error = QString::fromLocal8Bit(run.err).trimmed();
    QVERIFY2(error.startsWith("installerbuilder: "), qPrintable(error));
    // The directory is escaped since its path may hold characters with a meaning in a pattern,
    // such as a dot. The 18 characters skipped are the prefix "installerbuilder: ", 16 for the
    // name and 2 for the colon and space, so that '^' matches at the message itself.
    QVERIFY2(QRegularExpression(message.replace("%1", QRegularExpression::escape(product)))
                 .match(error.mid(18))
                 .hasMatch(),
             qPrintable(error));
    // Neither a changed tree nor a half-written installer may remain beside the earlier file.
    QCOMPARE(FileTest::entriesBelow(output), QStringList({"offline", "offline/earlier"}));
}

// The builder runs as a separate process and the test shows no widgets, so no display is needed.
QTEST_GUILESS_MAIN(tst_InstallerBuilder)

#include "tst_installerbuilder.moc"
