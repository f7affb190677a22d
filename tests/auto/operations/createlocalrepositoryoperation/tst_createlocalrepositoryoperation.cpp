// SPDX-License-Identifier: LGPL-2.1-or-later
// CreateLocalRepository: a repository on disk from an offline installer's own data.

#include "binarydatabuilder.h"
#include "constants.h"
#include "createlocalrepositoryoperation.h"
#include "lib7z_extract.h"
#include "lib7z_facade.h"
#include "packagemanagercore.h"

#include <QDirIterator>
#include <QProcess>
#include <QResource>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "filetestutils.h"

using namespace Ovrin;

using FileTest::readFile;
using FileTest::writeFile;

namespace {

// Every file and link below root, relative to it, sorted.
QStringList filesBelow(const QString &root)
{
    // Hidden adds dot files and System adds dangling links. Directories are not listed, so an
    // empty one goes unnoticed here and tests that care about it check it separately.
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(root).relativeFilePath(it.next()));
    // Iteration order is not fixed. Sorting goes by character code, which puts "Updates.xml"
    // before "extra.txt" and ".hidden" before "package.xml" in the expected lists.
    files.sort();
    return files;
}

// Gives paths one spelling and one order, so that the "files" value of an operation can be
// compared with a list built by hand.
QStringList cleaned(const QStringList &paths)
{
    QStringList result;
    for (const QString &path : paths)
        result.append(QDir::cleanPath(path));
    result.sort();
    return result;
}

// org.lib carries two versions, and the tests expect 2.0meta.7z, so the last one counts. The Name
// inside Other must not become a package.
const QByteArray defaultIndex = "<Updates><ApplicationName>App</ApplicationName>"
                                "<PackageUpdate><Name>org.app</Name><Version>1.0</Version></PackageUpdate>"
                                "<PackageUpdate><Name>org.lib</Name><Version>0.1</Version>"
                                "<Version>2.0</Version></PackageUpdate>"
                                "<Other><Name>ignored</Name></Other>"
                                "</Updates>";

} // namespace

// Runs CreateLocalRepositoryOperation against small offline installers built on the spot.
// makeInstaller() registers metadata as a Qt resource and writes a data file with the archives;
// the operation gets {data file, repository path} and turns both into a repository directory. The
// tests compare the files on disk, the stored values "files", "local-repo" and "createddir", the
// signals and the error texts, then undo. init() and cleanup() surround each run, because the
// resource registration is shared by the process.
class tst_CreateLocalRepositoryOperation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void layout();
    void metadataArchive();
    void progressAndOutput();
    void undo();
    void undoKeepsDirectoriesAboveTheCreatedOne();
    void undoAfterXmlRoundTrip();
    void replacesEarlierRepository();
    void emptyIndex();
    void packageNamedLikeConfiguration();
    void unsafeNames_data();
    void unsafeNames();
    void inputFailures_data();
    void inputFailures();
    void argumentCount();
    void offlineOnly();
    void undoStopsAtMissingFile();
    void undoWithLeftOverDirectory();

private:
    // The offline installer: meta resources from files (path -> content) and the archives of
    // org.app. Returns the data file, or an empty string on failure.
    QString makeInstaller(const QMap<QString, QByteArray> &meta,
                          const QList<QPair<QByteArray, QByteArray>> &archives = {});
    QString makeDefaultInstaller();
    QString path(const QString &name) const { return m_dir->filePath(name); }

    // Holds everything a test writes, inputs and repository alike; init() replaces it, which
    // deletes the previous tree.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Path of the resource file now registered under /metadata, empty when there is none. It has
    // room for one, so a test builds at most one installer.
    QString m_registered;
    // Bytes stored as 1.0data.7z by makeDefaultInstaller(), kept so that layout() can compare the
    // copy in the repository with them.
    QByteArray m_archive;
};

void tst_CreateLocalRepositoryOperation::initTestCase()
{
    // Done once, before the first test packs or unpacks an archive.
    Lib7z::initSevenZ();
}

void tst_CreateLocalRepositoryOperation::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

// Runs after failed tests too, where a QVERIFY has left the test function early. Without it the
// metadata of one test would still be registered in the next, and its file would vanish when
// init() replaces the directory.
void tst_CreateLocalRepositoryOperation::cleanup()
{
    if (!m_registered.isEmpty())
        QResource::unregisterResource(m_registered, QStringLiteral("/metadata"));
    m_registered.clear();
}

QString
tst_CreateLocalRepositoryOperation::makeInstaller(const QMap<QString, QByteArray> &meta,
                                                  const QList<QPair<QByteArray, QByteArray>> &archives)
{
    // The map's keys become paths below this directory, and the whole tree is compiled into a
    // single resource file.
    const QString metaDir = path(QStringLiteral("meta"));
    for (auto it = meta.cbegin(); it != meta.cend(); ++it) {
        if (!writeFile(metaDir + QLatin1Char('/') + it.key(), it.value()))
            return QString();
    }
    const QString rcc = BinaryDataBuilder::compileResources(metaDir, path(QStringLiteral("meta.rcc")));
    // The running process sees the metadata under /metadata, and the same resource file also goes
    // into the data file below.
    if (!QResource::registerResource(rcc, QStringLiteral("/metadata")))
        return QString();
    // Recorded right after registering, so that cleanup() can undo it even if a later step returns
    // early.
    m_registered = rcc;

    BinaryDataBuilder builder;
    builder.addMetaResource(rcc);
    // On disk the inputs are called archive0, archive1 and so on; the name from the pair goes only
    // into the data file. A row may therefore use "../../escape.7z" without this helper writing to
    // such a path.
    for (int i = 0; i < archives.size(); ++i) {
        const QString file = path(QStringLiteral("archive%1").arg(i));
        if (!writeFile(file, archives.at(i).second))
            return QString();
        builder.addResource("org.app", file, archives.at(i).first);
    }
    // A collection without resources: org.lib has metadata but no archives of its own.
    builder.addCollection("org.lib");
    const QString data = path(QStringLiteral("installer.dat"));
    // The cookie marks the data file as such; inputFailures() cuts off the last byte and then
    // expects that no marker is found.
    builder.writeDataFile(data, AppendedDataCookie);
    return data;
}

QString tst_CreateLocalRepositoryOperation::makeDefaultInstaller()
{
    // Stand-by content of 20011 bytes for systems without the 7z tool. It is no real archive,
    // which is enough because the operation copies the archive bytes unchanged.
    m_archive = QByteArray(20000, 'x') + "archive end";
    const QString sevenZip = QStandardPaths::findExecutable(QStringLiteral("7z"));
    if (!sevenZip.isEmpty()) {
        // A real archive, made by the system's own tool.
        writeFile(path(QStringLiteral("payload/bin/app")), QByteArray(5000, 'p'));
        QProcess pack;
        // Packing from inside payload makes the entries start with "bin" instead of the full
        // temporary path.
        pack.setWorkingDirectory(path(QStringLiteral("payload")));
        pack.start(sevenZip, {QStringLiteral("a"), path(QStringLiteral("made.7z")), QStringLiteral("bin")});
        // If the tool fails or takes longer than a minute, the stand-by content stays in use.
        if (pack.waitForFinished(60000) && pack.exitCode() == 0)
            m_archive = readFile(path(QStringLiteral("made.7z")));
    }
    // The entries cover the cases the operation treats differently: plain top-level files, a
    // top-level .qrc file, the two configuration directories, and package directories with a
    // hidden and a nested file. The checksum is a fixed text, so the tests show that it is copied
    // and not that it matches the archive.
    return makeInstaller(
        {
            {QStringLiteral("Updates.xml"), defaultIndex},
            {QStringLiteral("extra.txt"), "kept"},
            {QStringLiteral("installer.qrc"), "<RCC/>"},
            {QStringLiteral("installer-config/config.xml"), "<Installer/>"},
            {QStringLiteral("config/config.xml"), "<Installer/>"},
            {QStringLiteral("org.app/package.xml"), "<Package/>"},
            {QStringLiteral("org.app/script.qs"), "function Component() {}"},
            {QStringLiteral("org.app/.hidden"), "h"},
            {QStringLiteral("org.app/sub/file.txt"), "nested"},
            {QStringLiteral("org.lib/package.xml"), "<Package><Name>org.lib</Name></Package>"},
        },
        {{"1.0data.7z", m_archive}, {"1.0data.7z.sha1", "0123456789abcdef0123456789abcdef01234567"}});
}

void tst_CreateLocalRepositoryOperation::layout()
{
    const QString data = makeDefaultInstaller();
    QVERIFY(!data.isEmpty());
    // Neither "target" nor "repository" exists yet, so the operation has to create two levels.
    const QString repo = path(QStringLiteral("target/repository"));

    CreateLocalRepositoryOperation op;
    op.setArguments({data, repo});
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
    QCOMPARE(op.error(), int(RivoUpdater::UpdateOperation::NoError));

    // org.app's package.xml, script.qs and .hidden are gone as loose files and live on in
    // 1.0meta.7z, whereas sub/file.txt also stays beside the archive. installer.qrc and both
    // configuration directories have left the repository.
    QCOMPARE(filesBelow(repo),
             QStringList({QStringLiteral("Updates.xml"), QStringLiteral("extra.txt"),
                          QStringLiteral("org.app/1.0data.7z"), QStringLiteral("org.app/1.0data.7z.sha1"),
                          QStringLiteral("org.app/1.0meta.7z"), QStringLiteral("org.app/sub/file.txt"),
                          QStringLiteral("org.lib/2.0meta.7z")}));
    QCOMPARE(readFile(repo + QLatin1String("/Updates.xml")), defaultIndex);
    QCOMPARE(readFile(repo + QLatin1String("/org.app/1.0data.7z")), m_archive);
    QCOMPARE(readFile(repo + QLatin1String("/org.app/1.0data.7z.sha1")),
             QByteArray("0123456789abcdef0123456789abcdef01234567"));
    // The list above holds files only and would not show an emptied directory, so the directories
    // are checked by name.
    QVERIFY(!QFileInfo::exists(repo + QLatin1String("/installer-config")));
    QVERIFY(!QFileInfo::exists(repo + QLatin1String("/config")));

    // The stored path ends in a slash, unlike the argument.
    QCOMPARE(op.value(QStringLiteral("local-repo")).toString(), repo + QLatin1Char('/'));
    // The topmost directory that was missing, not the repository itself; undo uses it to know how
    // far up it may remove.
    QCOMPARE(op.value(QStringLiteral("createddir")).toString(), path(QStringLiteral("target")));

    // "files" names exactly what is there.
    QStringList expected;
    for (const QString &file : filesBelow(repo))
        expected.append(repo + QLatin1Char('/') + file);
    QCOMPARE(cleaned(op.value(QStringLiteral("files")).toStringList()), expected);

    // Mode 0644. Qt reports the rights of the owner and those of the current user as separate
    // flags, so both sets are listed.
    const QFileDevice::Permissions copied = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    QCOMPARE(QFileInfo(repo + QLatin1String("/Updates.xml")).permissions(), copied);
    QCOMPARE(QFileInfo(repo + QLatin1String("/org.app/sub/file.txt")).permissions(), copied);
}

void tst_CreateLocalRepositoryOperation::metadataArchive()
{
    const QString data = makeDefaultInstaller();
    QVERIFY(!data.isEmpty());
    const QString repo = path(QStringLiteral("repository"));
    CreateLocalRepositoryOperation op;
    op.setArguments({data, repo});
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));

    // The archive holds the package's metadata directory itself, hidden files included.
    const QString out = path(QStringLiteral("unpacked"));
    // Lib7z reads from an open device, so the file has to be opened before it is handed over.
    QFile archive(repo + QLatin1String("/org.app/1.0meta.7z"));
    QVERIFY(archive.open(QIODevice::ReadOnly));
    Lib7z::extractArchive(&archive, out);
    // Paths start with org.app, so unpacking yields a package directory rather than loose files.
    // The nested file is in the archive as well as in the repository.
    QCOMPARE(filesBelow(out),
             QStringList({QStringLiteral("org.app/.hidden"), QStringLiteral("org.app/package.xml"),
                          QStringLiteral("org.app/script.qs"), QStringLiteral("org.app/sub/file.txt")}));
    QCOMPARE(readFile(out + QLatin1String("/org.app/script.qs")), QByteArray("function Component() {}"));

    const QString sevenZip = QStandardPaths::findExecutable(QStringLiteral("7z"));
    // Without the tool the test ends here and rests on the checks above.
    if (sevenZip.isEmpty())
        return;
    // An independent reader agrees.
    QProcess list;
    // The -slt switch prints one property per line, which gives the "Path = ..." line searched for
    // below.
    list.start(sevenZip,
               {QStringLiteral("l"), QStringLiteral("-slt"), repo + QLatin1String("/org.lib/2.0meta.7z")});
    QVERIFY(list.waitForFinished(60000));
    QCOMPARE(list.exitCode(), 0);
    const QByteArray listing = list.readAllStandardOutput();
    QVERIFY2(listing.contains("Path = org.lib/package.xml"), listing.constData());
}

void tst_CreateLocalRepositoryOperation::progressAndOutput()
{
    const QString data = makeDefaultInstaller();
    QVERIFY(!data.isEmpty());
    const QString repo = path(QStringLiteral("repository"));
    CreateLocalRepositoryOperation op;
    // Both spies must be connected before the operation runs, or the first signals would be lost.
    QSignalSpy progress(&op, &CreateLocalRepositoryOperation::progressChanged);
    QSignalSpy output(&op, &CreateLocalRepositoryOperation::outputTextChanged);
    QVERIFY(progress.isValid() && output.isValid());
    op.setArguments({data, repo});
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));

    QList<double> values;
    for (const QList<QVariant> &args : qAsConst(progress))
        values.append(args.at(0).toDouble());
    // The two packages add a step each: 0.65 held as a float, then 0.125 more, about 0.775. The
    // widened float is about 2e-8 below the double 0.65, too far for the two to compare equal,
    // hence both spellings. emptyIndex() expects the same row without these two steps.
    QCOMPARE(values, QList<double>({0.0, 0.25, 0.5, 0.65, double(0.65f), double(0.65f) + 0.125, 0.95, 1.0}));

    QStringList texts;
    for (const QList<QVariant> &args : qAsConst(output))
        texts.append(QDir::cleanPath(args.at(0).toString()));
    // Only the presence of the paths is checked, so other output and its order may change freely.
    QVERIFY(texts.contains(repo + QLatin1String("/org.app/1.0meta.7z")));
    QVERIFY(texts.contains(repo + QLatin1String("/org.app/1.0data.7z")));
    QVERIFY(texts.contains(repo + QLatin1String("/org.lib/2.0meta.7z")));
    // The copy of the metadata reports its files too.
    QVERIFY(texts.contains(repo + QLatin1String("/extra.txt")));
    // The newest file comes first.
    QCOMPARE(QDir::cleanPath(op.value(QStringLiteral("files")).toStringList().first()),
             repo + QLatin1String("/org.lib/2.0meta.7z"));
}

void tst_CreateLocalRepositoryOperation::undo()
{
    const QString data = makeDefaultInstaller();
    QVERIFY(!data.isEmpty());
    const QString repo = path(QStringLiteral("target/repository"));
    CreateLocalRepositoryOperation op;
    op.setArguments({data, repo});
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));

    // Created after performing, so that first() is the start of the undo and not of the
    // installation.
    QSignalSpy progress(&op, &CreateLocalRepositoryOperation::progressChanged);
    QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
    // The argument named only target/repository, but its parent was created along with it and has
    // to go too.
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("target"))));
    QVERIFY(QFileInfo::exists(m_dir->path()));
    // Undo empties the list, so the operation no longer claims files that are gone.
    QVERIFY(op.value(QStringLiteral("files")).toStringList().isEmpty());
    QCOMPARE(progress.first().at(0).toDouble(), 0.0);
    QCOMPARE(progress.last().at(0).toDouble(), 1.0);
}

void tst_CreateLocalRepositoryOperation::undoKeepsDirectoriesAboveTheCreatedOne()
{
    const QString data = makeDefaultInstaller();
    QVERIFY(!data.isEmpty());
    // An empty directory that was there before: undo must not take it away.
    QVERIFY(QDir().mkpath(path(QStringLiteral("empty/parent"))));
    const QString repo = path(QStringLiteral("empty/parent/new/repository"));
    CreateLocalRepositoryOperation op;
    op.setArguments({data, repo});
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
    // "new" is the first level that was missing; the existing "empty/parent" above it is the limit
    // for undo.
    QCOMPARE(op.value(QStringLiteral("createddir")).toString(), path(QStringLiteral("empty/parent/new")));

    QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("empty/parent/new"))));
    // It is empty again at this point, so being empty must not be enough for undo to remove a
    // directory.
    QVERIFY(QFileInfo(path(QStringLiteral("empty/parent"))).isDir());
}

void tst_CreateLocalRepositoryOperation::undoAfterXmlRoundTrip()
{
    const QString data = makeDefaultInstaller();
    QVERIFY(!data.isEmpty());
    const QString repo = path(QStringLiteral("target/repository"));
    // Outlives the block below, in which the first operation is destroyed, so nothing but the XML
    // passes from one to the other.
    QDomDocument stored;
    {
        CreateLocalRepositoryOperation op;
        op.setArguments({data, repo});
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        stored = op.toXml();
    }
    // As the maintenance tool restores it in a later run.
    CreateLocalRepositoryOperation restored;
    // No setArguments() here: the file list and the created directory have to come out of the XML.
    QVERIFY(restored.fromXml(stored));
    QVERIFY2(restored.undoOperation(), qPrintable(restored.errorString()));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("target"))));
}

void tst_CreateLocalRepositoryOperation::replacesEarlierRepository()
{
    const QString data = makeDefaultInstaller();
    QVERIFY(!data.isEmpty());
    const QString repo = path(QStringLiteral("repository"));
    // Writing into the repository path makes it exist before the operation runs, which then has to
    // clear it instead of failing or merging.
    QVERIFY(writeFile(repo + QLatin1String("/stale/old.7z"), "old"));
    QVERIFY(writeFile(repo + QLatin1String("/readonly.txt"), "ro"));
    // A file without write permission must not stop the old content from being cleared.
    QVERIFY(QFile::setPermissions(repo + QLatin1String("/readonly.txt"), QFileDevice::ReadOwner));

    // A link in the old repository: its target outside keeps its permissions.
    const QString outside = path(QStringLiteral("outside.sh"));
    QVERIFY(writeFile(outside, "#!/bin/sh\n"));
    // The execute bits serve as a mark: changing permissions through the link would alter the
    // target, because QFile::setPermissions() follows links.
    const QFileDevice::Permissions executable = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ExeOwner | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    QVERIFY(QFile::setPermissions(outside, executable));
    QVERIFY(QFile::link(outside, repo + QLatin1String("/link.sh")));

    CreateLocalRepositoryOperation op;
    op.setArguments({data, repo});
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
    QVERIFY(!QFileInfo::exists(repo + QLatin1String("/stale")));
    QVERIFY(!QFileInfo::exists(repo + QLatin1String("/readonly.txt")));
    // Asks about the link itself, since its target is meant to survive.
    QVERIFY(!QFileInfo(repo + QLatin1String("/link.sh")).isSymLink());
    QCOMPARE(readFile(outside), QByteArray("#!/bin/sh\n"));
    QCOMPARE(QFileInfo(outside).permissions(), executable);
    QVERIFY(QFileInfo::exists(repo + QLatin1String("/org.app/1.0meta.7z")));
}

void tst_CreateLocalRepositoryOperation::emptyIndex()
{
    // An index without packages is valid input and gives a repository of plain files. The data
    // file still has its org.lib collection, but the index decides which packages appear.
    const QString data = makeInstaller({
        {QStringLiteral("Updates.xml"), "<Updates><ApplicationName>App</ApplicationName></Updates>"},
        {QStringLiteral("extra.txt"), "kept"},
        {QStringLiteral("a.qrc"), "x"},
        {QStringLiteral("sub/b.qrc"), "y"},
        {QStringLiteral("config/config.xml"), "<Installer/>"},
    });
    QVERIFY(!data.isEmpty());
    const QString repo = path(QStringLiteral("repository"));
    CreateLocalRepositoryOperation op;
    QSignalSpy progress(&op, &CreateLocalRepositoryOperation::progressChanged);
    op.setArguments({data, repo});
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));

    // Only top-level *.qrc files go.
    QCOMPARE(filesBelow(repo),
             QStringList(
                 {QStringLiteral("Updates.xml"), QStringLiteral("extra.txt"), QStringLiteral("sub/b.qrc")}));
    QList<double> values;
    for (const QList<QVariant> &args : qAsConst(progress))
        values.append(args.at(0).toDouble());
    // Without packages the progress goes straight from 0.65 to 0.95.
    QCOMPARE(values, QList<double>({0.0, 0.25, 0.5, 0.65, 0.95, 1.0}));
    // The list must match the disk: a.qrc and the configuration were removed again and may not
    // remain in "files", or undo would stop at them.
    QCOMPARE(cleaned(op.value(QStringLiteral("files")).toStringList()),
             QStringList({repo + QLatin1String("/Updates.xml"), repo + QLatin1String("/extra.txt"),
                          repo + QLatin1String("/sub/b.qrc")}));
}

void tst_CreateLocalRepositoryOperation::packageNamedLikeConfiguration()
{
    // Only the configuration directories leave the list, not packages whose names begin alike.
    const QString data = makeInstaller({
        {QStringLiteral("Updates.xml"),
         "<Updates><PackageUpdate><Name>configurator</Name><Version>1.0</Version></PackageUpdate>"
         "<PackageUpdate><Name>installer-config.tools</Name><Version>2.0</Version></PackageUpdate>"
         "</Updates>"},
        {QStringLiteral("config/config.xml"), "<Installer/>"},
        {QStringLiteral("installer-config/config.xml"), "<Installer/>"},
        {QStringLiteral("configurator/package.xml"), "<Package/>"},
        {QStringLiteral("installer-config.tools/package.xml"), "<Package/>"},
    });
    QVERIFY(!data.isEmpty());
    const QString repo = path(QStringLiteral("target/repository"));
    CreateLocalRepositoryOperation op;
    op.setArguments({data, repo});
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
    // "configurator" begins with "config" and "installer-config.tools" with "installer-config". A
    // filter on the bare prefix would drop their archives from "files".
    const QStringList written = filesBelow(repo);
    QCOMPARE(written,
             QStringList({QStringLiteral("Updates.xml"), QStringLiteral("configurator/1.0meta.7z"),
                          QStringLiteral("installer-config.tools/2.0meta.7z")}));
    QCOMPARE(
        cleaned(op.value(QStringLiteral("files")).toStringList()),
        QStringList({repo + QLatin1String("/Updates.xml"), repo + QLatin1String("/configurator/1.0meta.7z"),
                     repo + QLatin1String("/installer-config.tools/2.0meta.7z")}));

    // This fails if an archive is missing from "files": it would stay on disk and keep its
    // directory from being removed.
    QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("target/repository"))));
}

void tst_CreateLocalRepositoryOperation::unsafeNames_data()
{
    QTest::addColumn<QByteArray>("index");
    QTest::addColumn<QByteArray>("archiveName");
    QTest::addColumn<QString>("message");

    // Takes the Name element as a whole, not just its text, so that the first row can leave it
    // out.
    const auto index = [](const QByteArray &name, const QByteArray &version) -> QByteArray {
        return "<Updates><PackageUpdate>" + name + "<Version>" + version
            + "</Version></PackageUpdate></Updates>";
    };
    // Only the beginning of the message; the test puts the directory above the repository in place
    // of %1, which does not exist yet when the rows are made.
    const QString cannotCreate = QStringLiteral("Cannot create target directory: \"%1/repository/");

    QTest::newRow("no name") << index("", "1.0") << QByteArray("1.0data.7z") << cannotCreate;
    QTest::newRow("parent") << index("<Name>..</Name>", "1.0") << QByteArray("1.0data.7z") << cannotCreate;
    QTest::newRow("dot") << index("<Name>.</Name>", "1.0") << QByteArray("1.0data.7z") << cannotCreate;
    QTest::newRow("escaping") << index("<Name>../escape</Name>", "1.0") << QByteArray("1.0data.7z")
                              << cannotCreate;
    // Refused although a/b would stay inside the repository: a package name has to be a single
    // path component.
    QTest::newRow("nested") << index("<Name>a/b</Name>", "1.0") << QByteArray("1.0data.7z") << cannotCreate;
    QTest::newRow("absolute") << index("<Name>/tmp/escape</Name>", "1.0") << QByteArray("1.0data.7z")
                              << cannotCreate;
    // The version becomes part of a file name such as 1.0meta.7z, so it is held to the same rule,
    // with a message of its own.
    QTest::newRow("version with a path")
        << index("<Name>org.app</Name>", "../../escape") << QByteArray("1.0data.7z")
        << QStringLiteral("Invalid version \"../../escape\" of the package \"org.app\".");
    // Found by fuzzing: a package without metadata of its own left its new directory behind, so
    // that undo could not remove the repository.
    QTest::newRow("version with a path, package without metadata")
        << index("<Name>org.other</Name>", "../../up") << QByteArray("1.0data.7z")
        << QStringLiteral("Invalid version \"../../up\" of the package \"org.other\".");
    // The first package's name is the very file name that version 1.0 gives a metadata archive.
    // The run has to end with an error and still be undoable.
    QTest::newRow("metadata archive in the place of a package directory")
        << QByteArray("<Updates><PackageUpdate><Name>1.0meta.7z</Name><Version>2</Version></PackageUpdate>"
                      "<PackageUpdate><Name>org.other</Name><Version>1.0</Version></PackageUpdate></Updates>")
        << QByteArray("1.0data.7z") << QStringLiteral("Cannot open file");
    // Here the index is fine and the name comes from the data file, so this reaches a later step
    // than the rows above.
    QTest::newRow("archive name with a path")
        << index("<Name>org.app</Name>", "1.0") << QByteArray("../../escape.7z")
        << QStringLiteral("Invalid archive name \"../../escape.7z\" in the package \"org.app\".");
    QTest::newRow("archive name dot-dot")
        << index("<Name>org.app</Name>", "1.0") << QByteArray("..")
        << QStringLiteral("Invalid archive name \"..\" in the package \"org.app\".");
}

void tst_CreateLocalRepositoryOperation::unsafeNames()
{
    QFETCH(QByteArray, index);
    QFETCH(QByteArray, archiveName);
    QFETCH(QString, message);

    const QString data = makeInstaller(
        {{QStringLiteral("Updates.xml"), index}, {QStringLiteral("org.app/package.xml"), "<Package/>"}},
        {{archiveName, "payload"}});
    QVERIFY(!data.isEmpty());
    // Two extra levels keep a path like ../../escape inside the temporary directory, where the
    // comparison of file lists would notice it.
    const QString target = path(QStringLiteral("deep/inside"));
    const QString repo = target + QLatin1String("/repository");
    // Taken after the installer is built, so its input files are part of both lists.
    const QStringList before = filesBelow(m_dir->path());

    CreateLocalRepositoryOperation op;
    op.setArguments({data, repo});
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), int(RivoUpdater::UpdateOperation::OperationFailed));
    // Compares the beginning, because the rows leave out the varying end of the message.
    QVERIFY2(op.errorString().startsWith(QString(message).replace(QLatin1String("%1"), target)),
             qPrintable(op.errorString()));

    // Nothing was written outside the repository, and undo takes away what was written inside.
    QStringList after = filesBelow(m_dir->path());
    // The negative lookahead keeps the paths that do not start with the repository; files written
    // inside it before the failure are allowed at this stage.
    after = after.filter(QRegularExpression(QStringLiteral("^(?!deep/inside/repository/)")));
    QCOMPARE(after, before);
    // Undo must work after a failed perform too, which needs "files" and "createddir" to be
    // recorded along the way and not at the end.
    QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("deep"))));
    QCOMPARE(filesBelow(m_dir->path()), before);
}

void tst_CreateLocalRepositoryOperation::inputFailures_data()
{
    // In the messages %1 stands for the repository and %2 for the data file. Texts ending in a
    // colon or "after " are followed by details that are not compared.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");

    QTest::newRow("no index") << "no index"
                              << QStringLiteral("Cannot open file \"%1/Updates.xml\" for reading.");
    // The path lies in the repository: the index is read from the copied metadata, not from the
    // resource.
    QTest::newRow("malformed index") << "malformed index"
                                     << QStringLiteral("Cannot read file \"%1/Updates.xml\": ");
    QTest::newRow("missing data file")
        << "missing data" << QStringLiteral("Cannot open file \"%2\" for reading: ");
    QTest::newRow("damaged data file") << "damaged data" << QStringLiteral("No marker found, stopped after ");
}

void tst_CreateLocalRepositoryOperation::inputFailures()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);

    // Package metadata is present in each row, so that even without an index there is something to
    // copy.
    QMap<QString, QByteArray> meta = {{QStringLiteral("org.app/package.xml"), "<Package/>"}};
    // PackageUpdate is never closed, which makes the XML malformed.
    if (kind == QLatin1String("malformed index"))
        meta.insert(QStringLiteral("Updates.xml"), "<Updates><PackageUpdate></Updates>");
    else if (kind != QLatin1String("no index"))
        meta.insert(QStringLiteral("Updates.xml"), defaultIndex);
    QString data = makeInstaller(meta, {{"1.0data.7z", "payload"}});
    QVERIFY(!data.isEmpty());
    // The installer is built in full first, so the metadata is valid and the data file is the
    // single fault.
    if (kind == QLatin1String("missing data")) {
        data = path(QStringLiteral("missing.dat"));
    } else if (kind == QLatin1String("damaged data")) {
        QByteArray bytes = readFile(data);
        // One byte less at the end is enough to break the marker there.
        bytes.chop(1);
        QVERIFY(writeFile(data, bytes));
    }

    const QString repo = path(QStringLiteral("target/repository"));
    CreateLocalRepositoryOperation op;
    op.setArguments({data, repo});
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), int(RivoUpdater::UpdateOperation::OperationFailed));
    message.replace(QLatin1String("%1"), repo).replace(QLatin1String("%2"), data);
    QVERIFY2(op.errorString().startsWith(message), qPrintable(op.errorString()));
    // The metadata is copied before the failing step, so its files are already listed for undo.
    // "local-repo" is set only on success and tells a finished repository from a partial one.
    QVERIFY(!op.value(QStringLiteral("files")).toStringList().isEmpty());
    QVERIFY(!op.hasValue(QStringLiteral("local-repo")));

    QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("target"))));
}

void tst_CreateLocalRepositoryOperation::argumentCount()
{
    CreateLocalRepositoryOperation op;
    QCOMPARE(op.name(), QStringLiteral("CreateLocalRepository"));
    // Holds even before any arguments are set, so it says nothing about whether performing would
    // work.
    QVERIFY(op.testOperation());
    op.setArguments({path(QStringLiteral("installer.dat"))});
    QSignalSpy progress(&op, &CreateLocalRepositoryOperation::progressChanged);
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), int(RivoUpdater::UpdateOperation::InvalidArguments));
    // Progress reaches 1.0 on refusal as well, so a listener does not wait for an end that never
    // comes.
    QCOMPARE(progress.last().at(0).toDouble(), 1.0);
    QVERIFY(op.value(QStringLiteral("files")).toStringList().isEmpty());
}

void tst_CreateLocalRepositoryOperation::offlineOnly()
{
    const QString data = makeDefaultInstaller();
    QVERIFY(!data.isEmpty());
    const QString repo = path(QStringLiteral("repository"));
    {
        PackageManagerCore core(InstallerMarker);
        // The other tests give the operation no core and so do not meet this check; with a core,
        // the installer has to be marked as offline.
        CreateLocalRepositoryOperation op(&core);
        op.setArguments({data, repo});
        QVERIFY(!op.performOperation());
        QCOMPARE(op.errorString(),
                 QStringLiteral("Installer at \"%1\" needs to be an offline one.").arg(data));
        // The check comes before any change on disk.
        QVERIFY(!QFileInfo::exists(repo));
    }

    // With the built-in setting of an offline installer.
    QVERIFY(writeFile(path(QStringLiteral("internal/config/config-internal.ini")),
                     "[General]\nofflineOnly=true\n"));
    const QString rcc = BinaryDataBuilder::compileResources(path(QStringLiteral("internal")),
                                                            path(QStringLiteral("internal.rcc")));
    // Registered without a map root, unlike the metadata, and before the core is created, so that
    // the setting is in place for it. The first core is already gone with its block.
    QVERIFY(QResource::registerResource(rcc));
    PackageManagerCore core(InstallerMarker);
    CreateLocalRepositoryOperation op(&core);
    op.setArguments({data, repo});
    // Kept until the resource is unregistered, because a failing check would return with the
    // registration still active, and cleanup() does not know this one.
    const bool performed = op.performOperation();
    QVERIFY(QResource::unregisterResource(rcc));
    QVERIFY2(performed, qPrintable(op.errorString()));
    QVERIFY(QFileInfo::exists(repo + QLatin1String("/org.app/1.0meta.7z")));
}

void tst_CreateLocalRepositoryOperation::undoStopsAtMissingFile()
{
    const QString data = makeDefaultInstaller();
    QVERIFY(!data.isEmpty());
    const QString repo = path(QStringLiteral("repository"));
    CreateLocalRepositoryOperation op;
    op.setArguments({data, repo});
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));

    const QStringList files = op.value(QStringLiteral("files")).toStringList();
    // Guards the indexes 0 to 2 used below.
    QVERIFY(files.size() > 3);
    // Undo works from the front of the list: entry 0 is removed, entry 1 is missing and stops it,
    // entry 2 is left on disk.
    QVERIFY(QFile::remove(files.at(1)));
    QVERIFY(!op.undoOperation());
    QCOMPARE(op.error(), int(RivoUpdater::UpdateOperation::InvalidArguments));
    QCOMPARE(op.errorString(), QStringLiteral("Cannot remove file \"%1\".").arg(files.at(1)));
    QVERIFY(!QFileInfo::exists(files.at(0)));
    QVERIFY(QFileInfo::exists(files.at(2)));
    // Emptied despite the failure, so the remaining files can no longer be found through the
    // operation.
    QVERIFY(op.value(QStringLiteral("files")).toStringList().isEmpty());
}

void tst_CreateLocalRepositoryOperation::undoWithLeftOverDirectory()
{
    const QString data = makeDefaultInstaller();
    QVERIFY(!data.isEmpty());
    const QString repo = path(QStringLiteral("repository"));
    CreateLocalRepositoryOperation op;
    op.setArguments({data, repo});
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
    // Made after performing, so neither "files" nor the operation knows of it.
    QVERIFY(QDir().mkpath(repo + QLatin1String("/empty")));

    QVERIFY(!op.undoOperation());
    QCOMPARE(op.error(), int(RivoUpdater::UpdateOperation::OperationFailed));
    // The text after the colon comes from the failed removal and is not compared.
    QVERIFY2(op.errorString().startsWith(QStringLiteral("Cannot remove directory \"%1\": ").arg(repo)),
             qPrintable(op.errorString()));
    // The files go before the directories, so they are gone although the undo as a whole fails.
    QCOMPARE(filesBelow(repo), QStringList());
}

QTEST_MAIN(tst_CreateLocalRepositoryOperation)

#include "tst_createlocalrepositoryoperation.moc"
