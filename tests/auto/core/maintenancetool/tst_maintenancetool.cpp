// SPDX-License-Identifier: LGPL-2.1-or-later
#include "binarycontent.h"
#include "binarydatabuilder.h"
#include "constants.h"
#include "errors.h"
#include "fileutils.h"
#include "init.h"
#include "localpackagehub.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "selfrestarter.h"
#include "settings.h"
#include "streamio.h"
#include "updateoperation.h"
#include "updateoperationfactory.h"

#include "enginetestutils.h"
#include "filetestutils.h"

#include <QDataStream>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using Ovrin::BinaryContent;
using Ovrin::PackageManagerCore;
using Ovrin::PackageManagerCorePrivate;
using Ovrin::Settings;
using RivoUpdater::UpdateOperation;

namespace {

const QByteArray config = EngineTest::demoConfig();

// Builds the expected bytes for sections made of plain integers. Each value takes eight bytes in
// little-endian order; QDataStream writes big-endian unless told otherwise, so the byte order has
// to be set before the first value goes in.
QByteArray int64s(std::initializer_list<qint64> values)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setByteOrder(QDataStream::LittleEndian);
    for (qint64 value : values)
        stream << value;
    return bytes;
}

// The exact content expected of installer.dat inside a written tool bundle: six integers, 48
// bytes, with the marker and then the cookie at the end. The operations and meta resources of the
// installation are in the separate data file instead.
const QByteArray stub = int64s({0, 0, 0, 32, Ovrin::UninstallerMarker, qint64(Ovrin::AppendedDataCookie)});

// What one binary data block gives back when read: the recorded operations in stored order, the
// raw bytes of each meta resource and the marker.
struct StoredData
{
    QList<Ovrin::OperationBlob> operations;
    QList<QByteArray> metaResources;
    qint64 marker = 0;
};

// Reads a file back through the library's own reader, so a test checks what a later run would load
// and not just raw bytes. The cookie has to match the one the file ends with: the default fits a
// separate data file, while a block behind a program needs AppendedDataCookie. A resource that
// will not open is reported by an exception.
StoredData readData(const QString &path, quint64 cookie = Ovrin::DataFileCookie)
{
    StoredData data;
    QFile file(path);
    Ovrin::openForRead(&file);
    Ovrin::ResourceCollectionManager manager;
    BinaryContent::readBinaryContent(&file, &data.operations, &manager, &data.marker, cookie);
    const auto resources = manager.collectionByName("QResources").resources();
    for (const auto &resource : resources) {
        // Resources are read through their own open and close calls while `file` and `manager` are
        // still alive; the bytes are copied out, so the result does not depend on either.
        if (!resource->open())
            throw Ovrin::Error(resource->errorString());
        data.metaResources.append(resource->readAll());
        resource->close();
    }
    return data;
}

// The files a write must leave alone when it fails.
QMap<QString, QByteArray> snapshot(const QString &directory)
{
    // Keys are paths relative to the directory, and the map keeps them sorted, so two snapshots
    // compare equal regardless of the order in which the iterator meets the files.
    QMap<QString, QByteArray> files;
    // Hidden files are included so that a leftover dot file shows up as a difference. Directories
    // are walked but not recorded, so an added empty directory does not change the result.
    QDirIterator it(directory, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(directory).relativeFilePath(path), FileTest::readFile(path));
    }
    return files;
}

} // namespace

// Runs the writing and removal of a maintenance tool against real files in a temporary target
// directory. initTestCase() turns the test's own .app into something that looks like a setup
// program; init() then gives each test, and each data row, a fresh target. Most tests call
// install() for a first installation, create a second engine with another marker to stand for a
// later run, and compare the files on disk afterwards. Several reach into
// PackageManagerCorePrivate to set up operation lists and pending flags directly.
class tst_MaintenanceTool : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void dataBlock_data();
    void dataBlock();
    void replacementResource();
    void toolBinary();
    void installerWrite();
    void updateWrite();
    void replacementProgram_data();
    void replacementProgram();
    void failedWrite_data();
    void failedWrite();
    void lockedTarget();
    void publicEntry();
    void deleteTool();

private:
    std::unique_ptr<PackageManagerCore> engine(qint64 marker);
    // A first installation: the tool, its data file with one recorded step, settings files.
    void install();
    UpdateOperation *operation(PackageManagerCore *core, const QString &name, const QStringList &arguments);

    // Path of the .app the test itself runs from, which serves as the source bundle for an
    // installer's write.
    QString m_bundle;
    // The source bundle's installer.dat. It ends with AppendedDataCookie, so readers must ask for
    // that cookie.
    QString m_installerData;
    // Bytes of the compiled resource. They are expected unchanged in a written data file unless a
    // replacement resource was set.
    QByteArray m_metaResource;
    // Bytes of the running test executable, which an installer's write copies as the tool.
    QByteArray m_program;
    // Replaced before each test; resetting the pointer deletes the previous directory with its
    // contents.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_target;
    // The executable inside the tool's bundle, not the bundle directory.
    QString m_tool;
    // The data file sits beside the bundle in the target directory, not in it.
    QString m_dataFile;
};

void tst_MaintenanceTool::initTestCase()
{
    // The library's start-up registers every operation; the test keeps its own message handler.
    const QtMessageHandler testHandler = qInstallMessageHandler(nullptr);
    Ovrin::init();
    // QTest::ignoreMessage() works through the test's handler, so the later tests depend on it
    // being back in place.
    qInstallMessageHandler(testHandler);

    QString bundle;
    // The test has to run from inside a bundle with exactly this name: the installer's write
    // copies from the bundle around the running program, and the expected property list is built
    // on that name.
    QVERIFY(Ovrin::isInBundle(QCoreApplication::applicationDirPath(), &bundle));
    m_bundle = bundle;
    QVERIFY(m_bundle.endsWith("/tst_maintenancetool.app"));

    static QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    QVERIFY(FileTest::writeFile(scratch.filePath("meta/installer-config/config.xml"), config));
    QVERIFY(FileTest::writeFile(scratch.filePath("meta/packages/a/meta.txt"), "package a"));
    // The compiled file is needed twice: its path goes to the builder below, and its bytes are
    // kept for comparison with what the engine writes.
    const QString rcc = Ovrin::BinaryDataBuilder::compileResources(scratch.filePath("meta"), scratch.filePath("meta.rcc"));
    m_metaResource = FileTest::readFile(rcc);

    // The bundle as a setup program carries it: data, property list and the files beside.
    const QString contents = m_bundle + "/Contents";
    m_installerData = contents + "/Resources/installer.dat";
    QVERIFY(QDir().mkpath(contents + "/Resources"));
    Ovrin::BinaryDataBuilder builder;
    builder.addMetaResource(rcc);
    builder.setMarker(Ovrin::InstallerMarker);
    builder.writeDataFile(m_installerData, Ovrin::AppendedDataCookie);
    // The second string starts with the program's name but is a different entry. installerWrite()
    // expects the first to be renamed and the second to stay, which a plain search and replace
    // would get wrong.
    QVERIFY(FileTest::writeFile(contents + "/Info.plist",
                                "<dict>\n<key>CFBundleExecutable</key>\n<string>tst_maintenancetool</string>\n"
                                "<string>tst_maintenancetool-helper</string>\n</dict>"));
    QVERIFY(FileTest::writeFile(contents + "/PkgInfo", "APPL????"));
    QVERIFY(FileTest::writeFile(contents + "/Resources/tst_maintenancetool.icns", "icon"));
    QVERIFY(FileTest::writeFile(contents + "/Frameworks/libdemo.so", "framework"));
    QVERIFY(FileTest::writeFile(contents + "/plugins/platforms/libplatform.so", "plugin"));
    m_program = FileTest::readFile(QCoreApplication::applicationFilePath());
}

void tst_MaintenanceTool::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    m_target = m_dir->filePath("target");
    QVERIFY(QDir().mkpath(m_target));
    m_tool = m_target + "/DemoMaintenance.app/Contents/MacOS/DemoMaintenance";
    m_dataFile = m_target + "/DemoMaintenance.dat";
}

// Each call makes an independent engine whose marker decides its role, such as installer or
// updater. A second call on the same target therefore stands for a later run, which knows nothing
// of the first engine's operation lists.
std::unique_ptr<PackageManagerCore> tst_MaintenanceTool::engine(qint64 marker)
{
    std::unique_ptr<PackageManagerCore> core(new PackageManagerCore(marker));
    EngineTest::configure(core.get(), m_dir->path(), m_target);
    return core;
}

// Creates an operation by its registered name without performing it. The caller decides where it
// goes: into one of the engine's lists, or into a local list that the caller deletes.
UpdateOperation *tst_MaintenanceTool::operation(PackageManagerCore *core, const QString &name,
                                                const QStringList &arguments)
{
    UpdateOperation *op = RivoUpdater::UpdateOperationFactory::instance().createProduct(name, core);
    op->setArguments(arguments);
    return op;
}

void tst_MaintenanceTool::install()
{
    auto core = engine(Ovrin::InstallerMarker);
    PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core.get());
    UpdateOperation *mkdir = operation(core.get(), "Mkdir", {m_target + "/sub"});
    // This step is really performed, so the "sub" directory exists in the target. Other tests only
    // record their operations.
    QVERIFY(mkdir->performOperation());
    d->m_currentRunOperations.append(mkdir);
    try {
        // Restored operations come first and new ones after them, which keeps the recorded order
        // equal to the order of installation.
        d->writeMaintenanceTool(d->m_restoredOperations + d->m_currentRunOperations);
    } catch (const Ovrin::Error &error) {
        // QFAIL returns from install() alone, so the calling test goes on unless it asks
        // QTest::currentTestFailed().
        QFAIL(qPrintable(error.message()));
    }
}

void tst_MaintenanceTool::dataBlock_data()
{
    QTest::addColumn<qint64>("start");
    QTest::addColumn<int>("operations");
    // The start column is the number of filler bytes in front of the block. Zero stands for a
    // separate data file; 1000 stands for data behind a program and switches the cookie to
    // AppendedDataCookie.
    QTest::newRow("data file, no operations") << qint64(0) << 0;
    QTest::newRow("appended, no operations") << qint64(1000) << 0;
    QTest::newRow("data file, two operations") << qint64(0) << 2;
    QTest::newRow("appended, two operations") << qint64(1000) << 2;
}

void tst_MaintenanceTool::dataBlock()
{
    QFETCH(qint64, start);
    QFETCH(int, operations);

    auto core = engine(Ovrin::UninstallerMarker);
    PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core.get());
    QList<UpdateOperation *> list;
    // These operations are serialised without being performed, so no directory appears.
    for (int i = 0; i < operations; ++i)
        list.append(operation(core.get(), "Mkdir", {m_target + "/dir" + QString::number(i)}));

    QFile input(m_installerData);
    Ovrin::openForRead(&input);
    const Ovrin::BinaryLayout layout = BinaryContent::binaryLayout(&input, Ovrin::AppendedDataCookie);

    const QString path = m_dir->filePath("block");
    QFile out(path);
    Ovrin::openForWrite(&out);
    // With start at 0 this array is empty and the block begins at the first byte of the file.
    Ovrin::blockingWrite(&out, QByteArray(int(start), 'p'));
    d->writeMaintenanceToolBinaryData(&out, &input, list, layout);
    // The binary data writer stops after the marker. Its caller adds the closing cookie, because
    // that alone differs between a data file and appended data.
    Ovrin::appendInt64(&out, qint64(start ? Ovrin::AppendedDataCookie : Ovrin::DataFileCookie));
    out.close();

    const QByteArray bytes = FileTest::readFile(path);
    const QByteArray block = bytes.mid(int(start));
    // The block alone: meta resource, operations, 24-byte empty collection block, trailer.
    const qint64 metaSize = m_metaResource.size();
    QCOMPARE(block.left(int(metaSize)), m_metaResource);
    // Counted from the end: the trailer is ten integers, 80 bytes including the cookie, and the
    // empty collection block before it takes 24.
    const qint64 collectionStart = block.size() - 80 - 24;
    const qint64 operationsEnd = collectionStart;
    QCOMPARE(block.mid(int(collectionStart), 24), int64s({0, 0, 0}));
    // Positions are relative to the block, so both start values give the same numbers. For a meta
    // resource of M bytes and no operations, the collection block begins at M + 16 and the values
    // are M + 24, 16, 0, M, M, 16, 1, M + 120 and the marker. The total is M + 16 + 24 + 80. The
    // cookie is taken from the block itself and so is not checked here; reading the file back
    // below depends on it.
    QCOMPARE(block.mid(int(collectionStart + 24)),
             int64s({collectionStart + 8, 16, 0, metaSize, metaSize, operationsEnd - metaSize, 1,
                     qint64(block.size()), Ovrin::UninstallerMarker}) + block.right(8));
    // An empty operation section still takes 16 bytes, so it can't be left out of the position
    // arithmetic.
    if (operations == 0)
        QCOMPARE(operationsEnd - metaSize, qint64(16));

    const StoredData data = readData(path, start ? Ovrin::AppendedDataCookie : Ovrin::DataFileCookie);
    QCOMPARE(data.marker, qint64(Ovrin::UninstallerMarker));
    QCOMPARE(data.metaResources, QList<QByteArray>({m_metaResource}));
    QCOMPARE(data.operations.size(), operations);
    for (int i = 0; i < operations; ++i) {
        QCOMPARE(data.operations.at(i).name, QString("Mkdir"));
        // The stored text must equal the operation's own XML at the same indentation of 1; a
        // different indentation would already fail.
        QCOMPARE(data.operations.at(i).xml, list.at(i)->toXml().toString(1));
        // The target directory is stored as a placeholder instead of its absolute path.
        QVERIFY(data.operations.at(i).xml.contains("@RELOCATABLE_PATH@/dir" + QString::number(i)));
    }
    // These operations were never put into the engine's lists, so the test deletes them.
    qDeleteAll(list);
}

void tst_MaintenanceTool::replacementResource()
{
    auto core = engine(Ovrin::UninstallerMarker);
    PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core.get());
    QFile input(m_installerData);
    Ovrin::openForRead(&input);
    const Ovrin::BinaryLayout layout = BinaryContent::binaryLayout(&input, Ovrin::AppendedDataCookie);

    // Not readable: a warning, the input's resources, and the value stays for the next write.
    const QString missing = m_dir->filePath("missing.rcc");
    core->setValue("DefaultResourceReplacement", missing);
    // The expectation has to be set before the call that logs; QtTest fails the test if the
    // message never arrives.
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QString("Cannot replace default resource with \"%1\"").arg(missing)));
    {
        // The inner scope closes the file, which flushes it before readData() opens the same path.
        QFile out(m_dir->filePath("plain"));
        Ovrin::openForWrite(&out);
        d->writeMaintenanceToolBinaryData(&out, &input, {}, layout);
        Ovrin::appendInt64(&out, qint64(Ovrin::DataFileCookie));
    }
    QCOMPARE(readData(m_dir->filePath("plain")).metaResources, QList<QByteArray>({m_metaResource}));
    QCOMPARE(core->value("DefaultResourceReplacement"), missing);

    const QString replacement = m_dir->filePath("replacement.rcc");
    // This text is no compiled resource, and the test expects it back byte for byte, so the
    // replacement is copied without being interpreted.
    QVERIFY(FileTest::writeFile(replacement, "replacement resource"));
    core->setValue("DefaultResourceReplacement", replacement);
    {
        QFile out(m_dir->filePath("replaced"));
        Ovrin::openForWrite(&out);
        d->writeMaintenanceToolBinaryData(&out, &input, {}, layout);
        Ovrin::appendInt64(&out, qint64(Ovrin::DataFileCookie));
    }
    QCOMPARE(readData(m_dir->filePath("replaced")).metaResources, QList<QByteArray>({"replacement resource"}));
    // A successful replacement is used up: the file is deleted and the value cleared, so a later
    // write does not look for a file that is gone. The failed attempt above kept its value.
    QVERIFY(!QFileInfo::exists(replacement));
    QCOMPARE(core->value("DefaultResourceReplacement"), QString());
}

void tst_MaintenanceTool::toolBinary()
{
    auto core = engine(Ovrin::UninstallerMarker);
    PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core.get());
    QCOMPARE(core->maintenanceToolName(), m_tool);

    const QString resources = m_target + "/DemoMaintenance.app/Contents/Resources";
    // Both the stub and the ".new" file already exist here, so the write has to replace old
    // content, not append to it or refuse.
    QVERIFY(FileTest::writeFile(resources + "/installer.dat", "an older data file"));
    QVERIFY(FileTest::writeFile(m_tool + ".new", "left by an interrupted write"));

    const QString program = m_dir->filePath("program");
    QVERIFY(FileTest::writeFile(program, "executable bytes|appended data"));
    QFile input(program);
    Ovrin::openForRead(&input);
    QTest::ignoreMessage(QtDebugMsg, qPrintable(QString("Writing maintenance tool: \"%1.new\"").arg(m_tool)));
    // The size limits the copy: "executable bytes" is 16 characters, so the copy stops just before
    // the "|" and the data behind the program is not carried over.
    d->writeMaintenanceToolBinary(&input, 16, true);

    QCOMPARE(FileTest::readFile(resources + "/installer.dat"), stub);
    QCOMPARE(stub.size(), 48);
    QCOMPARE(FileTest::readFile(m_tool + ".new"), QByteArray("executable bytes"));
    QVERIFY(QFileInfo(m_tool + ".new").isExecutable());
    // Execute permission must reach other users too, not just the account that wrote the file.
    QVERIFY(QFile::permissions(m_tool + ".new") & QFile::ExeOther);
    // The tool itself only changes with the swap.
    QVERIFY(!QFileInfo::exists(m_tool));
}

void tst_MaintenanceTool::installerWrite()
{
    install();
    // install() reports failure by returning early, and the comparisons below make no sense
    // without its files.
    if (QTest::currentTestFailed())
        return;

    // The bundle: program, stub, the running bundle's own files with the property list naming the tool.
    QCOMPARE(FileTest::readFile(m_tool), m_program);
    QVERIFY(QFileInfo(m_tool).isExecutable());
    const QString contents = m_target + "/DemoMaintenance.app/Contents";
    QCOMPARE(FileTest::readFile(contents + "/Resources/installer.dat"), stub);
    // Only the entry equal to the program's name changes. The result also ends in a newline that
    // the source property list does not have.
    QCOMPARE(FileTest::readFile(contents + "/Info.plist"),
             QByteArray("<dict>\n<key>CFBundleExecutable</key>\n<string>DemoMaintenance</string>\n"
                        "<string>tst_maintenancetool-helper</string>\n</dict>\n"));
    QCOMPARE(FileTest::readFile(contents + "/PkgInfo"), QByteArray("APPL????"));
    QCOMPARE(FileTest::readFile(contents + "/Resources/tst_maintenancetool.icns"), QByteArray("icon"));
    QCOMPARE(FileTest::readFile(contents + "/Frameworks/libdemo.so"), QByteArray("framework"));
    QCOMPARE(FileTest::readFile(contents + "/plugins/platforms/libplatform.so"), QByteArray("plugin"));

    // The data file reads back with the library's reader: meta resources and every operation,
    // the created tool directory among them, so that undoing removes it.
    const StoredData data = readData(m_dataFile);
    QCOMPARE(data.marker, qint64(Ovrin::UninstallerMarker));
    QCOMPARE(data.metaResources, QList<QByteArray>({m_metaResource}));
    // One operation is the "sub" directory from install(); the write itself adds the other, for
    // the directory that holds the tool.
    QCOMPARE(data.operations.size(), 2);
    QVERIFY(data.operations.at(0).xml.contains("@RELOCATABLE_PATH@/sub"));
    QVERIFY(data.operations.at(1).xml.contains("@RELOCATABLE_PATH@/DemoMaintenance.app/Contents/MacOS"));

    QSettings ini(m_target + "/demo.ini", QSettings::IniFormat);
    QCOMPARE(ini.value("Variables").toHash().value("installedOperationAreSorted").toString(), QString("true"));
    QVERIFY(QFileInfo::exists(m_target + "/network.xml"));
    // Nothing of the write is left beside the files: no probe, no ".new".
    QStringList entries = QDir(m_target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    // The engine leaves its log there when it goes.
    entries.removeAll("InstallationLog.txt");
    // Sorting is case-sensitive, so the names starting with "D" come before "demo.ini". It also
    // makes the comparison independent of the order entryList() used.
    entries.sort();
    QCOMPARE(entries, QStringList({"DemoMaintenance.app", "DemoMaintenance.dat", "demo.ini", "network.xml", "sub"}));
    QCOMPARE(QDir(m_target + "/DemoMaintenance.app/Contents/MacOS").entryList(QDir::Files), QStringList("DemoMaintenance"));
}

void tst_MaintenanceTool::updateWrite()
{
    install();
    const QByteArray oldTool = FileTest::readFile(m_tool);
    // Content alone could not tell an untouched tool from one rewritten with the same bytes, so
    // the modification time is kept as well.
    const QDateTime toolTime = QFileInfo(m_tool).lastModified();

    auto core = engine(Ovrin::UpdaterMarker);
    PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core.get());
    for (const Ovrin::OperationBlob &blob : readData(m_dataFile).operations) {
        // The operation starts with no arguments; fromXml() fills them in from the stored text,
        // the way back from what install() recorded.
        UpdateOperation *restored = operation(core.get(), blob.name, {});
        QVERIFY(restored->fromXml(blob.xml));
        d->m_restoredOperations.append(restored);
    }
    UpdateOperation *added = operation(core.get(), "Mkdir", {m_target + "/second"});
    d->m_currentRunOperations.append(added);
    d->writeMaintenanceTool(d->m_restoredOperations + d->m_currentRunOperations);

    const StoredData data = readData(m_dataFile);
    // Two operations come from the installation and one is new. The tool's directory is not
    // recorded a second time.
    QCOMPARE(data.operations.size(), 3);
    QVERIFY(data.operations.at(2).xml.contains("@RELOCATABLE_PATH@/second"));
    QCOMPARE(data.metaResources, QList<QByteArray>({m_metaResource}));
    // No replacement program and a readable data file: the tool is not touched.
    QCOMPARE(FileTest::readFile(m_tool), oldTool);
    QCOMPARE(QFileInfo(m_tool).lastModified(), toolTime);
    // After a successful write the current operations move to the restored ones, 2 + 1 = 3, and
    // the current list is emptied. A later write that joins both lists then records each operation
    // once.
    QCOMPARE(d->m_restoredOperations.size(), 3);
    QVERIFY(d->m_currentRunOperations.isEmpty());
    QVERIFY(!QFileInfo::exists(m_dataFile + ".new"));
}

void tst_MaintenanceTool::replacementProgram_data()
{
    QTest::addColumn<qint64>("marker");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("restart");
    QTest::newRow("updater, success") << qint64(Ovrin::UpdaterMarker) << int(PackageManagerCore::Success) << true;
    QTest::newRow("updater, canceled") << qint64(Ovrin::UpdaterMarker) << int(PackageManagerCore::Canceled) << false;
    QTest::newRow("package manager") << qint64(Ovrin::PackageManagerMarker) << int(PackageManagerCore::Success)
                                     << false;
}

void tst_MaintenanceTool::replacementProgram()
{
    QFETCH(qint64, marker);
    QFETCH(int, status);
    QFETCH(bool, restart);

    install();
    // The restarter gets a plain argc and argv pair; both arrays are declared before it and so
    // outlive it.
    char name[] = "tst_maintenancetool";
    char *argv[] = {name, nullptr};
    SelfRestarter restarter(1, argv);

    auto core = engine(marker);
    PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core.get());
    d->setStatus(status);
    // The hard restart is asked for in each row, so the different outcomes come from the marker
    // and the status alone.
    core->setNeedsHardRestart(true);

    // A path that does not exist: a warning, the data file alone, and the path stays set.
    core->setValue("Stubs", m_dir->path());
    core->setStubhostBinary("@Stubs@/newtool");
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QString("The current maintenance tool could not be updated. \"%1\" does not "
                                            "exist. Please fix the \"setStubhostBinary(<temp_stubhost_binary_path>)\" "
                                            "call in your script.")
                                        .arg(m_dir->filePath("newtool"))));
    d->writeMaintenanceTool({});
    QCOMPARE(FileTest::readFile(m_tool), m_program);
    QCOMPARE(d->m_stubhostBinary, QString("@Stubs@/newtool"));

    QVERIFY(FileTest::writeFile(m_dir->filePath("newtool"), "the new program"));
    QTest::ignoreMessage(QtDebugMsg, restart ? "Maintenance tool restart: true." : "Maintenance tool restart: false.");
    // The same engine writes again now that the file exists. The path kept after the first attempt
    // is what makes this second one work without setting it again.
    d->writeMaintenanceTool({});
    QCOMPARE(FileTest::readFile(m_tool), QByteArray("the new program"));
    QVERIFY(QFileInfo(m_tool).isExecutable());
    // The replacement program is used up by the write, and the stored path is cleared with it.
    QVERIFY(!QFileInfo::exists(m_dir->filePath("newtool")));
    QVERIFY(d->m_stubhostBinary.isEmpty());
    QCOMPARE(SelfRestarter::restartOnQuit(), restart);
    QCOMPARE(readData(m_dataFile).operations.size(), 0);
    // The restart request is static state, so it is cleared before the restarter goes out of scope
    // and before another row runs.
    SelfRestarter::setRestartOnQuit(false);
}

void tst_MaintenanceTool::failedWrite_data()
{
    // The placeholders in the message column stand for paths that exist only once init() has made
    // the directory; failedWrite() fills them in.
    QTest::addColumn<qint64>("marker");
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("message");
    QTest::newRow("installer: program") << qint64(Ovrin::InstallerMarker) << "program"
                                        << "Cannot write maintenance tool to \"<tool>.new\": ";
    QTest::newRow("updater: data file") << qint64(Ovrin::UpdaterMarker) << "data"
                                        << "Cannot write maintenance tool binary data to <data>.new: ";
    QTest::newRow("updater: settings file") << qint64(Ovrin::UpdaterMarker) << "settings"
                                            << "Cannot write installer configuration to <ini>: Access error";
}

void tst_MaintenanceTool::failedWrite()
{
    QFETCH(qint64, marker);
    QFETCH(QString, step);
    QFETCH(QString, message);

    install();
    const QMap<QString, QByteArray> before = snapshot(m_target);

    auto core = engine(marker);
    PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core.get());
    UpdateOperation *added = operation(core.get(), "Mkdir", {m_target + "/late"});
    d->m_currentRunOperations.append(added);
    // Set by hand so that the test can see a failed write clear it.
    d->m_maintenanceToolWritePending = true;

    qint64 limit = 0;
    if (step == "program") {
        // Half the program's size stops the first large copy of an installer's write, before the
        // tool is complete.
        limit = m_program.size() / 2;
    } else if (step == "data") {
        // The meta resource comes first in the data file, so half its size breaks the write inside
        // that resource. An updater without a replacement program does not write the tool, so this
        // is the first file to hit the limit.
        limit = m_metaResource.size() / 2;
    } else {
        // The limit lies between two sizes. The data file fits, as its operations and trailer stay
        // under the extra 64 KiB, but a settings file holding a value of 262144 characters does
        // not. The failure therefore comes after the data file has been written.
        core->setValue("Large", QString(256 * 1024, 'x'));
        limit = m_metaResource.size() + 64 * 1024;
    }
    // The data file left by install() makes an installer engine log this warning; the updater rows
    // do not expect it.
    if (marker == Ovrin::InstallerMarker) {
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QString("Found binary data file \"%1\" but deliberately not used. "
                                                              "Running as installer requires to read the resources "
                                                              "from the application binary.")
                                                          .arg(m_dataFile)));
    }
    try {
        // The limit object lives inside the try block, so it is gone before the catch block and
        // the file comparisons run.
        FileTest::FileSizeLimit sizeLimit {rlim_t(limit)};
        QVERIFY(sizeLimit.isValid());
        d->writeMaintenanceTool(d->m_restoredOperations + d->m_currentRunOperations);
        QFAIL("The write did not fail");
    } catch (const Ovrin::Error &error) {
        message.replace("<tool>", m_tool).replace("<data>", m_dataFile).replace("<ini>", m_target + "/demo.ini");
        // Only the beginning is compared, because the system's own error text follows the prefix
        // in two of the rows.
        QVERIFY2(error.message().startsWith(message), qPrintable(error.message()));
    }
    QCOMPARE(core->status(), PackageManagerCore::Failure);
    QVERIFY(!d->m_maintenanceToolWritePending);
    // A failed write leaves the new operation in the current list; moving it to the restored ones
    // happens on success.
    QCOMPARE(d->m_currentRunOperations, QList<UpdateOperation *>({added}));
    // The old tool, data file and settings are whole, and nothing of the failed write is left
    // (the bundle copies remove their backups when the engine goes).
    core.reset();
    QCOMPARE(snapshot(m_target), before);
    const StoredData data = readData(m_dataFile);
    QCOMPARE(data.operations.size(), 2);
}

void tst_MaintenanceTool::lockedTarget()
{
    install();
    const QMap<QString, QByteArray> before = snapshot(m_target);

    auto core = engine(Ovrin::PackageManagerMarker);
    PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core.get());
    FileTest::LockedDirectory lock(m_target);
    LOCK_OR_SKIP(lock);
    // The two branches end differently. An ordinary user's write stops at the refused elevation
    // with the status Unfinished, while root gets as far as opening the data file and ends with
    // Failure.
    if (::geteuid() != 0) {
        // Elevation is asked for and cannot be had here.
        QVERIFY_EXCEPTION_THROWN(d->writeMaintenanceTool({}), Ovrin::Error);
        QCOMPARE(core->status(), PackageManagerCore::Unfinished);
    } else {
        try {
            d->writeMaintenanceTool({});
            QFAIL("The write did not fail");
        } catch (const Ovrin::Error &error) {
            QCOMPARE(error.message(), QString("Cannot write maintenance tool binary data to %1.new: %2")
                                          .arg(m_dataFile, lock.errorText()));
        }
        QCOMPARE(core->status(), PackageManagerCore::Failure);
    }
    // The directory is unlocked before its files are read again for the comparison.
    lock.unlock();
    QCOMPARE(snapshot(m_target), before);
}

void tst_MaintenanceTool::publicEntry()
{
    install();
    auto core = engine(Ovrin::UpdaterMarker);
    PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core.get());
    // The public entry point also writes the package list, so the hub needs a file name and a
    // package before it is called.
    d->m_localPackageHub->setFileName(m_target + "/components.xml");
    d->m_localPackageHub->setApplicationName("Demo");
    d->m_localPackageHub->setApplicationVersion("1.0");
    d->m_localPackageHub->addPackage("demo.a", "1.0", "A", QString(), {}, {}, false, false, 0, QString(), true);
    d->m_currentRunOperations.append(operation(core.get(), "Mkdir", {m_target + "/third"}));

    // Nothing pending: nothing written.
    const QMap<QString, QByteArray> before = snapshot(m_target);
    // An operation is waiting in the current list, yet the pending flag alone decides whether
    // anything is written.
    core->writeMaintenanceTool();
    QCOMPARE(snapshot(m_target), before);

    d->m_maintenanceToolWritePending = true;
    core->writeMaintenanceTool();
    QVERIFY(!d->m_maintenanceToolWritePending);
    QVERIFY(QFileInfo::exists(m_target + "/components.xml"));
    // This engine never loaded the two operations from install(), so the rewritten data file holds
    // just the one for "third".
    QCOMPARE(readData(m_dataFile).operations.size(), 1);
    QCOMPARE(d->m_restoredOperations.size(), 1);

    // A failure goes to the "WriteError" box, which answers itself without a GUI.
    d->m_maintenanceToolWritePending = true;
    d->m_currentRunOperations.append(operation(core.get(), "Mkdir", {m_target + "/fourth"}));
    {
        FileTest::FileSizeLimit limit {rlim_t(m_metaResource.size() / 2)};
        QVERIFY(limit.isValid());
        // Unlike the private method, this call does not let the error out as an exception; the
        // status set below is how the failure shows.
        core->writeMaintenanceTool();
    }
    QCOMPARE(core->status(), PackageManagerCore::Failure);
    QVERIFY(!d->m_maintenanceToolWritePending);
    // The earlier data file is still in place, so "fourth" was not recorded.
    QCOMPARE(readData(m_dataFile).operations.size(), 1);
}

void tst_MaintenanceTool::deleteTool()
{
    install();
    QVERIFY(FileTest::writeFile(m_target + "/components.xml", "<Packages/>"));
    // A file of the same name next to the target directory acts as a control: both removals below
    // must leave it alone.
    QVERIFY(FileTest::writeFile(m_dir->filePath("components.xml"), "<Packages/>"));

    // A program outside the target directory is not removed, nor anything around it.
    auto core = engine(Ovrin::UninstallerMarker);
    PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core.get());
    const QString stray = m_dir->filePath("elsewhere.app/Contents/MacOS/elsewhere");
    QVERIFY(FileTest::writeFile(stray, "program"));
    // Overrides the path the engine takes for its own program, which is what
    // deleteMaintenanceTool() works from.
    core->setDebugInstallerPath(stray);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Not removing maintenance tool outside the target"));
    d->deleteMaintenanceTool();
    QVERIFY(QFileInfo::exists(stray));
    QVERIFY(QFileInfo::exists(m_dir->filePath("components.xml")));

    core->setDebugInstallerPath(m_tool);
    QCOMPARE(core->installerBinaryPath(), m_tool);
    d->deleteMaintenanceTool();
    // The whole bundle goes, not just the executable, and the package list beside it. The data
    // file stays.
    QVERIFY(!QFileInfo::exists(m_target + "/DemoMaintenance.app"));
    QVERIFY(!QFileInfo::exists(m_target + "/components.xml"));
    QVERIFY(QFileInfo::exists(m_dataFile));
    QVERIFY(QFileInfo::exists(m_dir->filePath("components.xml")));
}

// Creates a QCoreApplication without a GUI; the bundle lookup in initTestCase() needs it for the
// application's path.
QTEST_GUILESS_MAIN(tst_MaintenanceTool)

#include "tst_maintenancetool.moc"
