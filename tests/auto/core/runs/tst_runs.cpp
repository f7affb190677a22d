// SPDX-License-Identifier: LGPL-2.1-or-later
// The runs without a GUI on real files: installation from the program's own data, rollback,
// uninstallation from the written data file, package-manager runs, and the dependency order of
// recorded operations.

#include "binarycontent.h"
#include "binarydatabuilder.h"
#include "binaryformatenginehandler.h"
#include "component.h"
#include "componentmodelhelper.h"
#include "errors.h"
#include "fileutils.h"
#include "globals.h"
#include "graph.h"
#include "init.h"
#include "lib7z_create.h"
#include "localpackagehub.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "packagemanagerproxyfactory.h"
#include "protocol.h"
#include "repository.h"
#include "resourcecollectionmanager.h"
#include "settings.h"
#include "streamio.h"
#include "testhttpserver.h"
#include "updateoperation.h"
#include "updateoperationfactory.h"
#include "verbosewriter.h"

#include "enginetestutils.h"
#include "filetestutils.h"
#include "remotetestutils.h"
#include "repositorytestutils.h"
#include "sevenziptestutils.h"
#include "buildtree.h"
#include "progresscoordinator.h"
#include "remoteclient.h"
#include "remotefileengine.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QScopeGuard>
#include <QXmlStreamReader>
#include <QUuid>
#include <QtTest>

#include <iostream>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using Ovrin::BinaryContent;
using Ovrin::Component;
using Ovrin::MessageBoxHandler;
using Ovrin::PackageManagerCore;
using Ovrin::PackageManagerCorePrivate;
using RivoUpdater::UpdateOperation;

using Edges = QList<QPair<QString, QStringList>>;

namespace {

// The time of a.txt in the archive of tools.
const QDateTime ArchivedTime = QDateTime::fromSecsSinceEpoch(1577836800, Qt::UTC);

// What the installed tool reads from its data file: the stored operations, the marker, and
// the meta resources with the configuration, which it registers under ":/metadata".
struct ToolData
{
    explicit ToolData(const QString &dataFile)
    {
        QFile file(dataFile);
        Ovrin::openForRead(&file);
        Ovrin::ResourceCollectionManager manager;
        BinaryContent::readBinaryContent(&file, &operations, &manager, &marker, Ovrin::DataFileCookie);
        const QList<QSharedPointer<Ovrin::Resource>> meta = manager.collectionByName("QResources").resources();
        if (!meta.isEmpty() && meta.first()->open()) {
            rcc = meta.first()->readAll();
            meta.first()->close();
        }
    }
    bool registerMeta() const
    {
        return !rcc.isEmpty() && QResource::registerResource(reinterpret_cast<const uchar *>(rcc.constData()),
                                                             "/metadata");
    }
    bool unregisterMeta() const
    {
        return QResource::unregisterResource(reinterpret_cast<const uchar *>(rcc.constData()), "/metadata");
    }

    QList<Ovrin::OperationBlob> operations;
    qint64 marker = 0;
    QByteArray rcc;
};

QList<Ovrin::OperationBlob> storedOperations(const QString &path)
{
    return ToolData(path).operations;
}

// Registers the program's own data (installer.dat in the bundle) for installer:// names.
bool registerProgramData(const QString &bundle)
{
    QFile file(bundle + "/Contents/Resources/installer.dat");
    if (!file.open(QIODevice::ReadOnly))
        return false;
    Ovrin::ResourceCollectionManager manager;
    BinaryContent::readBinaryContent(&file, nullptr, &manager, nullptr, Ovrin::AppendedDataCookie);
    Ovrin::BinaryFormatEngineHandler::instance().clear();
    Ovrin::BinaryFormatEngineHandler::instance().registerResources(manager.collections());
    return true;
}

QStringList componentNames(const QList<UpdateOperation *> &operations)
{
    QStringList names;
    for (const UpdateOperation *operation : operations)
        names.append(operation->value(QStringLiteral("component")).toString());
    return names;
}

QStringList recordedPackages(const QString &componentsXml)
{
    RivoUpdater::LocalPackageHub hub;
    hub.setFileName(componentsXml);
    QStringList names;
    for (const RivoUpdater::LocalPackage &package : hub.packageInfos())
        names.append(package.name);
    names.sort();
    return names;
}

QStringList filesBelow(const QString &directory)
{
    QStringList files;
    QDirIterator it(directory, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(directory).relativeFilePath(it.next()));
    files.sort();
    return files;
}

// The coordinator's complaints about its own figures: a run whose progress leaves 0..100 or
// runs backwards, e.g. because it was not reset at the start of the run.
QStringList s_progressComplaints;
QtMessageHandler s_testHandler = nullptr;

// Every line a test's runs wrote: what the installation log gets.
QStringList s_messages;

// Set: debug lines are kept, not printed.
bool s_quiet = false;

void watchProgress(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    s_messages.append(message);
    if (message.contains(QLatin1String("this should not happen more than once"))
        || message.startsWith(QLatin1String("Something is wrong with the calculation of the progress"))) {
        s_progressComplaints.append(message);
    }
    if (!s_quiet || type != QtDebugMsg)
        s_testHandler(type, context, message);
}

// In the helper process: every line at once on stdout, where the test counts them.
void printLine(QtMsgType, const QMessageLogContext &, const QString &message)
{
    fprintf(stdout, "%s\n", qPrintable(QString(message).replace(QLatin1Char('\n'), QLatin1Char(' '))));
    fflush(stdout);
}

bool writeWhole(const QString &path, const QByteArray &content)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit();
}

// Undone, it cancels the run that undoes it, as the user's Cancel does.
class CancelingOperation : public UpdateOperation
{
public:
    explicit CancelingOperation(PackageManagerCore *core) : UpdateOperation(core) { setName("Canceling"); }
    void backup() override { }
    bool performOperation() override { return true; }
    bool undoOperation() override
    {
        // Undo steps run on the pool while the engine's thread waits in its event loop.
        PackageManagerCore *core = packageManager();
        return QMetaObject::invokeMethod(
            core, [core] { core->interrupt(); }, Qt::BlockingQueuedConnection);
    }
    bool testOperation() override { return true; }
};

// "name version" of every package the record holds, sorted.
QStringList recordedVersions(const QString &componentsXml)
{
    RivoUpdater::LocalPackageHub hub;
    hub.setFileName(componentsXml);
    QStringList packages;
    for (const RivoUpdater::LocalPackage &package : hub.packageInfos())
        packages.append(package.name + QLatin1Char(' ') + package.version);
    packages.sort();
    return packages;
}


} // namespace

class tst_Runs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void graphSort_data();
    void graphSort();
    void graphNodes();
    void operationOrder();
    void operationOrderCycle_data();
    void operationOrderCycle();

    void installAndUninstall_data();
    void installAndUninstall();
    void toolStartsFromItsData();
    void failedOperation_data();
    void failedOperation();
    void failedExtractRolledBack_data();
    void failedExtractRolledBack();
    void emptyTarget();
    void installFromServedRepository_data();
    void installFromServedRepository();
    void packageManagerAddsOne();
    void packageManagerRemovesOne();
    void failedUpdateStaysConsistent();
    void canceledRemovalStaysConsistent();
    void uninstallReportsFailedUndo();
    void silentUpdateRefusesWhileProgramsRun();
    void silentUpdate_data();
    void silentUpdate();
    void elevatedInstallation_data();
    void elevatedInstallation();

private:
    friend class tst_KilledRuns;
    // Before the tests: the engine's set-up and the bundle's files beside this program.
    void initEngine();
    // Program data with the configuration and the archives of tools and lib.
    void writeProgramData(const QString &scratch, const QString &installerData);
    // Before each test: a new temporary directory with the target in it.
    void prepare();
    void killedRuns_data();
    void killedRuns();

    std::unique_ptr<PackageManagerCore> engine(qint64 marker);
    Component *addComponent(PackageManagerCore *core, const QString &name, const QString &dependencies = QString());
    // Installs the components (tools depends on lib) into the target and writes the tool.
    void install(bool removeTargetDir, const QStringList &components = {"tools", "lib"});
    std::unique_ptr<PackageManagerCore> maintenanceEngine(qint64 marker);
    // A small program with the program's data beside, which installations copy as the tool
    // instead of this big one; the data of tools 2.0 for updates.
    void writeSetupProgram();
    // The installed tool as it starts: no corruption, and its uninstallation removes everything.
    void startToolAndUninstall(const QString &round);

public:
    // Helper process: runs the installation, package-manager add or removal, update or
    // uninstallation on the state the test left below directory, every log line on stdout.
    int killedRunHelper(const QString &run, const QString &directory);
    // Helper process, run as the installed maintenance tool: updates the installation below
    // directory silently from the repository at url; 0 when the update reports success.
    int silentUpdateHelper(const QString &directory, const QString &url);
    // Helper process, run as another user: installs tools and lib into directory's
    // "root-only/target" through the privileged server on socket (key on stdin). With pause it
    // prints "half-way" before tools and waits for a line on stdin.
    int elevatedInstallHelper(const QString &directory, const QString &socket, bool pause);

    QString m_bundle;
    // Set: installations copy this program as the tool.
    QString m_setupProgram;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_target;
    QString m_dataFile;
};

// The runs killed at random moments, one CTest entry per run beside the other tests: on the
// fixture of tst_Runs.
class tst_KilledRuns : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The program data of the bundle is the other tests', which may write it meanwhile: these
    // have their own.
    void initTestCase() { m_runs.initEngine(); }
    void init() { m_runs.prepare(); }
    void cleanup() { m_runs.cleanup(); }
    void killedRuns_data() { m_runs.killedRuns_data(); }
    void killedRuns() { m_runs.killedRuns(); }

private:
    tst_Runs m_runs;
};

void tst_Runs::initEngine()
{
    const QtMessageHandler testHandler = qInstallMessageHandler(nullptr);
    Ovrin::init();
    qInstallMessageHandler(testHandler);

    QVERIFY(Ovrin::isInBundle(QCoreApplication::applicationDirPath(), &m_bundle));
    // Other processes of this program may read them meanwhile: replaced whole.
    const QString contents = m_bundle + "/Contents";
    QVERIFY(writeWhole(contents + "/Info.plist",
                       "<dict>\n<key>CFBundleExecutable</key>\n<string>tst_runs</string>\n</dict>"));
    QVERIFY(writeWhole(contents + "/PkgInfo", "APPL????"));
}

void tst_Runs::initTestCase()
{
    initEngine();
    static QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    writeProgramData(scratch.path(), m_bundle + "/Contents/Resources/installer.dat");
}

void tst_Runs::writeProgramData(const QString &scratch, const QString &installerData)
{
    QVERIFY(FileTest::writeFile(scratch + "/meta/installer-config/config.xml", EngineTest::demoConfig()));
    const QString rcc = Ovrin::BinaryDataBuilder::compileResources(scratch + "/meta", scratch + "/meta.rcc");

    // Component data: lib puts sub/b.txt, tools puts a.txt.
    QVERIFY(FileTest::writeFile(scratch + "/src/a.txt", "from tools"));
    QVERIFY(FileTest::writeFile(scratch + "/src/sub/b.txt", "from lib"));
    QFile old(scratch + "/src/a.txt");
    QVERIFY(old.open(QIODevice::ReadWrite) && old.setFileTime(ArchivedTime, QFileDevice::FileModificationTime));
    old.close();
    Lib7z::createArchive(scratch + "/tools.7z", {scratch + "/src/a.txt"}, Lib7z::QTmpFile::No,
                         Lib7z::Compression::Normal);
    Lib7z::createArchive(scratch + "/lib.7z", {scratch + "/src/sub"}, Lib7z::QTmpFile::No,
                         Lib7z::Compression::Normal);

    QVERIFY(QDir().mkpath(QFileInfo(installerData).absolutePath()));
    Ovrin::BinaryDataBuilder builder;
    builder.addMetaResource(rcc);
    builder.addResource("tools", scratch + "/tools.7z");
    builder.addResource("lib", scratch + "/lib.7z");
    builder.setMarker(Ovrin::InstallerMarker);
    builder.writeDataFile(installerData, Ovrin::AppendedDataCookie);
}

void tst_Runs::init()
{
    // The program's own data; a maintenance write registers the data it wrote instead.
    QVERIFY(registerProgramData(m_bundle));
    prepare();
}

void tst_Runs::prepare()
{
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AutoAccept);
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    m_target = m_dir->filePath("apps/target");
    m_dataFile = m_target + "/DemoMaintenance.dat";

    s_progressComplaints.clear();
    s_messages.clear();
    s_testHandler = qInstallMessageHandler(watchProgress);
}

void tst_Runs::cleanup()
{
    m_setupProgram.clear();
    s_quiet = false;
    qInstallMessageHandler(s_testHandler);
    PackageManagerCorePrivate::setProgramDirectoryOverride(QString());
    MessageBoxHandler::instance()->setAutomaticAnswer("installationErrorWithRetry", QMessageBox::NoButton);
    // Every run of every test starts at zero and stays within the scale.
    QVERIFY2(s_progressComplaints.isEmpty(), qPrintable(s_progressComplaints.join('\n')));
}

std::unique_ptr<PackageManagerCore> tst_Runs::engine(qint64 marker)
{
    std::unique_ptr<PackageManagerCore> core(new PackageManagerCore(marker));
    EngineTest::configure(core.get(), m_dir->path(), m_target);
    return core;
}

Component *tst_Runs::addComponent(PackageManagerCore *core, const QString &name, const QString &dependencies)
{
    auto *component = new Component(core);
    component->setValue("Name", name);
    component->setValue("Version", "1.0");
    component->setValue("DisplayName", name.toUpper());
    if (!dependencies.isEmpty())
        component->setValue("Dependencies", dependencies);
    core->appendRootComponent(component);
    component->setCheckState(Qt::Checked);
    return component;
}

void tst_Runs::install(bool removeTargetDir, const QStringList &components)
{
    std::unique_ptr<PackageManagerCore> core = engine(Ovrin::InstallerMarker);
    core->setValue("RemoveTargetDir", removeTargetDir ? "true" : "false");
    if (!m_setupProgram.isEmpty())
        core->setDebugInstallerPath(m_setupProgram);
    for (const QString &name : components)
        addComponent(core.get(), name, name == "tools" ? "lib" : QString());
    QVERIFY2(core->runInstaller(), qPrintable(core->error()));
    QCOMPARE(core->status(), PackageManagerCore::Success);
    // The test keeps its own message handler, so the log gets a line of its own.
    if (Ovrin::VerboseWriter *writer = Ovrin::VerboseWriter::instance())
        writer->appendLine(QStringLiteral("installed by the test"));
}

std::unique_ptr<PackageManagerCore> tst_Runs::maintenanceEngine(qint64 marker)
{
    // Stored paths are relative to the tool's place, as when the installed tool runs.
    PackageManagerCorePrivate::setProgramDirectoryOverride(m_target + "/DemoMaintenance.app/Contents/MacOS");
    std::unique_ptr<PackageManagerCore> core = engine(marker);
    // The tool the runs remove is the installed one, not this program.
    core->setDebugInstallerPath(m_target + "/DemoMaintenance.app/Contents/MacOS/DemoMaintenance");
    PackageManagerCorePrivate::get(core.get())->restoreOperations(storedOperations(m_dataFile));
    return core;
}

void tst_Runs::graphSort_data()
{
    QTest::addColumn<Edges>("edges");
    QTest::addColumn<bool>("cycle");

    QTest::newRow("chain") << Edges{{"C", {"B"}}, {"A", {}}, {"B", {"A"}}} << false;
    QTest::newRow("diamond") << Edges{{"D", {"B", "C"}}, {"B", {"A"}}, {"C", {"A"}}} << false;
    QTest::newRow("only a target") << Edges{{"B", {"X"}}} << false;
    QTest::newRow("self") << Edges{{"A", {"A"}}} << true;
    QTest::newRow("two") << Edges{{"A", {"B"}}, {"B", {"A"}}} << true;
}

void tst_Runs::graphSort()
{
    QFETCH(Edges, edges);
    QFETCH(bool, cycle);

    Ovrin::Graph<QString> graph;
    for (const auto &entry : edges) {
        graph.addNode(entry.first);
        graph.addEdges(entry.first, entry.second);
    }
    const QStringList sorted = graph.sort();
    QCOMPARE(graph.hasCycle(), cycle);
    if (cycle) {
        QVERIFY(!graph.cyclicNodes().first.isEmpty());
        QVERIFY(!graph.cyclicNodes().second.isEmpty());
        return;
    }
    for (const auto &entry : edges) {
        QVERIFY(sorted.contains(entry.first));
        for (const QString &target : entry.second)
            QVERIFY2(sorted.indexOf(target) >= 0 && sorted.indexOf(target) < sorted.indexOf(entry.first),
                     qPrintable(sorted.join(',')));
    }
}

void tst_Runs::graphNodes()
{
    Ovrin::Graph<QString> graph;
    graph.addEdges("A", {"B", "C"});
    graph.addEdges("A", {"D"});
    QCOMPARE(graph.edges("A").size(), 3);
    graph.addNode("A");
    QVERIFY(graph.edges("A").isEmpty());
    QVERIFY(graph.edges("missing").isEmpty());
}

void tst_Runs::operationOrder()
{
    std::unique_ptr<PackageManagerCore> core = engine(Ovrin::InstallerMarker);
    addComponent(core.get(), "A");
    addComponent(core.get(), "B", "A->=2.0");
    addComponent(core.get(), "C", "B, X");

    QList<UpdateOperation *> operations;
    const auto add = [&](const QString &component, const QString &tag) {
        UpdateOperation *operation = RivoUpdater::UpdateOperationFactory::instance().createProduct("Mkdir", core.get());
        operation->setArguments({tag});
        if (!component.isEmpty())
            operation->setValue("component", component);
        operations.append(operation);
    };
    add("C", "c1");
    add("A", "a1");
    add("", "none1");
    add("B", "b1");
    add("unknown", "u1");
    add("C", "c2");
    add("X", "x1");
    add("", "none2");

    const QList<UpdateOperation *> sorted
        = PackageManagerCorePrivate::get(core.get())->sortOperationsBasedOnComponentDependencies(operations);
    QStringList tags;
    for (const UpdateOperation *operation : sorted)
        tags.append(operation->arguments().first());
    QCOMPARE(tags.size(), operations.size());
    QCOMPARE(tags.mid(0, 2), QStringList({"none1", "none2"}));
    QVERIFY(tags.indexOf("a1") < tags.indexOf("b1"));
    QVERIFY(tags.indexOf("b1") < tags.indexOf("c1"));
    QVERIFY(tags.indexOf("x1") < tags.indexOf("c1"));
    QCOMPARE(tags.indexOf("c2"), tags.indexOf("c1") + 1);
    // Nothing known accounts for it: kept, at the end.
    QCOMPARE(tags.last(), QString("u1"));
    qDeleteAll(operations);
}

void tst_Runs::operationOrderCycle_data()
{
    QTest::addColumn<QStringList>("dependencies");
    QTest::addColumn<QStringList>("named");
    QTest::newRow("self") << QStringList({"A", ""}) << QStringList({"A", "A"});
    QTest::newRow("pair") << QStringList({"B", "A"}) << QStringList({"A", "B"});
}

void tst_Runs::operationOrderCycle()
{
    QFETCH(QStringList, dependencies);
    QFETCH(QStringList, named);
    std::unique_ptr<PackageManagerCore> core = engine(Ovrin::InstallerMarker);
    addComponent(core.get(), "A", dependencies.at(0));
    addComponent(core.get(), "B", dependencies.at(1));
    try {
        PackageManagerCorePrivate::get(core.get())->sortOperationsBasedOnComponentDependencies({});
        QFAIL("no error for a cycle");
    } catch (const Ovrin::Error &error) {
        QVERIFY2(error.message().startsWith("Dependency cycle between components"), qPrintable(error.message()));
        for (const QString &name : named)
            QVERIFY(error.message().contains("\"" + name + "\""));
    }
}

void tst_Runs::installAndUninstall_data()
{
    QTest::addColumn<bool>("removeTargetDir");
    QTest::newRow("remove target") << true;
    QTest::newRow("keep target") << false;
}

void tst_Runs::installAndUninstall()
{
    QFETCH(bool, removeTargetDir);
    install(removeTargetDir);

    // Files, record, tool, data file, settings and the log of the destroyed engine.
    QCOMPARE(FileTest::readFile(m_target + "/a.txt"), QByteArray("from tools"));
    QCOMPARE(QFileInfo(m_target + "/a.txt").lastModified(), ArchivedTime);
    QCOMPARE(FileTest::readFile(m_target + "/sub/b.txt"), QByteArray("from lib"));
    QCOMPARE(recordedPackages(m_target + "/components.xml"), QStringList({"lib", "tools"}));
    QVERIFY(QFileInfo(m_target + "/DemoMaintenance.app/Contents/MacOS/DemoMaintenance").isExecutable());
    QVERIFY(QFileInfo(m_target + "/demo.ini").isFile());
    // The log is written once per process, by the first engine that goes.
    static bool firstInstallation = true;
    if (firstInstallation)
        QVERIFY(QFileInfo(m_target + "/InstallationLog.txt").isFile());
    firstInstallation = false;
    const QList<Ovrin::OperationBlob> stored = storedOperations(m_dataFile);
    QStringList storedNames;
    for (const Ovrin::OperationBlob &blob : stored)
        storedNames.append(blob.name);
    QVERIFY2(storedNames.contains("Extract"), qPrintable(storedNames.join(',')));
    QCOMPARE(storedNames.contains("Mkdir"), true);

    {
        std::unique_ptr<PackageManagerCore> core = maintenanceEngine(Ovrin::UninstallerMarker);
        core->setValue("RemoveTargetDir", removeTargetDir ? "true" : "false");
        QSignalSpy finished(core.get(), &PackageManagerCore::uninstallationFinished);
        QVERIFY2(core->runUninstaller(), qPrintable(core->error()));
        QCOMPARE(finished.count(), 1);
    }
    if (removeTargetDir) {
        QVERIFY(!QFileInfo::exists(m_target));
    } else {
        // What no recorded operation made stays: the data file, settings and the log.
        for (const char *gone : {"a.txt", "sub/b.txt", "components.xml", "DemoMaintenance.app"})
            QVERIFY2(!QFileInfo::exists(m_target + "/" + gone), gone);
    }
    // Parent directories the run made are never recorded.
    QVERIFY(QFileInfo(m_dir->filePath("apps")).isDir());
}

// As the installed tool starts: configuration from the data file's meta resources, the target
// from the settings file the installation wrote, the stored operations from the data file.
void tst_Runs::toolStartsFromItsData()
{
    install(true);
    ToolData data(m_dataFile);
    QCOMPARE(data.marker, qint64(Ovrin::UninstallerMarker));
    QVERIFY(data.registerMeta());
    const QList<Ovrin::OperationBlob> &operations = data.operations;

    PackageManagerCorePrivate::setProgramDirectoryOverride(m_target + "/DemoMaintenance.app/Contents/MacOS");
    {
        PackageManagerCore core(Ovrin::UninstallerMarker, operations, QString(), QString(),
                                Ovrin::Protocol::Mode::Production);
        QCOMPARE(core.value("TargetDir"), m_target);
        QCOMPARE(core.value("ProductName"), QString("Demo"));
        core.setDebugInstallerPath(m_target + "/DemoMaintenance.app/Contents/MacOS/DemoMaintenance");
        QVERIFY2(core.runUninstaller(), qPrintable(core.error()));
    }
    QVERIFY(data.unregisterMeta());
    QVERIFY2(!QFileInfo::exists(m_target), qPrintable(filesBelow(m_target).join(',')));
}

void tst_Runs::failedOperation_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("success");
    QTest::addColumn<int>("status");
    QTest::newRow("cancel") << int(QMessageBox::Cancel) << false << int(PackageManagerCore::Canceled);
    QTest::newRow("ignore") << int(QMessageBox::Ignore) << true << int(PackageManagerCore::Success);
    // An automatic Retry a few times, then it counts as Cancel.
    QTest::newRow("automatic retry") << int(QMessageBox::Retry) << false << int(PackageManagerCore::Canceled);
}

void tst_Runs::failedOperation()
{
    QFETCH(int, answer);
    QFETCH(bool, success);
    QFETCH(int, status);
    MessageBoxHandler::instance()->setAutomaticAnswer("installationErrorWithRetry",
                                                      QMessageBox::StandardButton(answer));

    QVERIFY(FileTest::writeFile(m_dir->filePath("source.txt"), "copied"));
    std::unique_ptr<PackageManagerCore> core = engine(Ovrin::InstallerMarker);
    core->setValue("RemoveTargetDir", "true");
    addComponent(core.get(), "lib");
    Component *broken = addComponent(core.get(), "broken", "lib");
    broken->setValue("Version", "1.0");
    // Its own work first, then a step that fails after the argument check.
    broken->addOperation("Copy", {m_dir->filePath("source.txt"), "@TargetDir@/copied.txt"});
    broken->addOperation("Copy", {m_dir->filePath("missing.txt"), "@TargetDir@/never.txt"});

    QSignalSpy finished(core.get(), &PackageManagerCore::installationFinished);
    QCOMPARE(core->runInstaller(), success);
    QCOMPARE(int(core->status()), status);
    QCOMPARE(finished.count(), 1);
    if (success) {
        QCOMPARE(FileTest::readFile(m_target + "/copied.txt"), QByteArray("copied"));
        QCOMPARE(recordedPackages(m_target + "/components.xml"), QStringList({"broken", "lib"}));
    } else {
        // Everything rolled back, the target directory too.
        QVERIFY2(!QFileInfo::exists(m_target), qPrintable(filesBelow(m_target).join(',')));
        QVERIFY(PackageManagerCorePrivate::get(core.get())->m_currentRunOperations.isEmpty());
    }
}

void tst_Runs::failedExtractRolledBack_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("cancel") << int(QMessageBox::Cancel);
    // Shows that the failing extraction writes the first item before it stops.
    QTest::newRow("ignore") << int(QMessageBox::Ignore);
}

void tst_Runs::failedExtractRolledBack()
{
    QFETCH(int, answer);
    MessageBoxHandler::instance()->setAutomaticAnswer("installationErrorWithRetry",
                                                      QMessageBox::StandardButton(answer));

    // Stored, not compressed: the second item's bytes can be found and damaged, the first stays whole.
    const QByteArray second(4096, 'S');
    QVERIFY(FileTest::writeFile(m_dir->filePath("items/first.txt"), "first item"));
    QVERIFY(FileTest::writeFile(m_dir->filePath("items/second.txt"), second));
    const QString archive = m_dir->filePath("damaged.7z");
    Lib7z::createArchive(archive, {m_dir->filePath("items/first.txt"), m_dir->filePath("items/second.txt")},
                         Lib7z::QTmpFile::No, Lib7z::Compression::Store);
    QByteArray bytes = FileTest::readFile(archive);
    const int at = bytes.indexOf(second);
    QVERIFY(at > 0);
    QVERIFY(bytes.indexOf("first item") >= 0 && bytes.indexOf("first item") < at);
    bytes[at + second.size() / 2] = 'X';
    QVERIFY(FileTest::writeFile(archive, bytes));

    std::unique_ptr<PackageManagerCore> core = engine(Ovrin::InstallerMarker);
    // No removal of the whole target directory: only the undo of the operations takes the items away.
    core->setValue("RemoveTargetDir", "false");
    addComponent(core.get(), "lib");
    Component *broken = addComponent(core.get(), "broken", "lib");
    broken->addOperation("Extract", {archive, "@TargetDir@/unpacked"});

    QSignalSpy finished(core.get(), &PackageManagerCore::installationFinished);
    const bool success = core->runInstaller();
    QCOMPARE(finished.count(), 1);
    if (answer == int(QMessageBox::Ignore)) {
        QVERIFY(success);
        QCOMPARE(FileTest::readFile(m_target + "/unpacked/first.txt"), QByteArray("first item"));
        return;
    }
    QVERIFY(!success);
    QCOMPARE(core->status(), PackageManagerCore::Canceled);
    // The failed extraction's own items went with the rollback.
    QVERIFY2(!QFileInfo::exists(m_target + "/unpacked/first.txt"), qPrintable(filesBelow(m_target).join(',')));
    QVERIFY2(!QFileInfo::exists(m_target + "/unpacked/second.txt"), qPrintable(filesBelow(m_target).join(',')));
    QVERIFY(!QFileInfo::exists(m_target + "/unpacked"));
    QVERIFY(PackageManagerCorePrivate::get(core.get())->m_currentRunOperations.isEmpty());
}

void tst_Runs::installFromServedRepository_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("userInfoInUrl");
    QTest::addColumn<bool>("componentCredentials");
    QTest::addColumn<bool>("archiveServed");
    QTest::newRow("open") << "/repo" << false << false << true;
    QTest::newRow("user info in the URL") << "/auth/repo" << true << false << true;
    QTest::newRow("repository credentials") << "/auth/repo" << false << true << true;
    QTest::newRow("archive missing") << "/auth/repo" << true << false << false;
}

void tst_Runs::installFromServedRepository()
{
    QFETCH(QString, path);
    QFETCH(bool, userInfoInUrl);
    QFETCH(bool, componentCredentials);
    QFETCH(bool, archiveServed);

    // The repository: net/1.0data.7z and its digest, served over HTTP.
    const QString served = m_dir->filePath("served/repo/net");
    QVERIFY(FileTest::writeFile(m_dir->filePath("staging/net.txt"), "from the repository"));
    const QString archive = served + "/1.0data.7z";
    QVERIFY(QDir().mkpath(served));
    if (archiveServed) {
        Lib7z::createArchive(archive, {m_dir->filePath("staging/net.txt")}, Lib7z::QTmpFile::No,
                             Lib7z::Compression::Normal);
        QVERIFY(FileTest::writeFile(
            archive + ".sha1", QCryptographicHash::hash(FileTest::readFile(archive), QCryptographicHash::Sha1).toHex()));
    }
    TestHttpServer::Options options;
    options.user = QStringLiteral("reader");
    options.password = QStringLiteral("run-secret-pw");
    TestHttpServer server;
    QVERIFY2(server.start(m_dir->filePath("served"), options), qPrintable(server.errorString()));

    QStringList messages;
    {
        std::unique_ptr<PackageManagerCore> core = engine(Ovrin::InstallerMarker);
        Component *net = addComponent(core.get(), "net");
        QUrl url(server.url(path));
        if (userInfoInUrl)
            url.setUserInfo(options.user + ':' + options.password);
        net->setRepositoryUrl(url);
        if (componentCredentials)
            net->setRepositoryCredentials(options.user, options.password);
        net->setLocalTempPath(m_dir->filePath("downloads"));
        QVERIFY(QDir().mkpath(m_dir->filePath("downloads/net")));
        net->addDownloadableArchive("data.7z");

        const int before = s_messages.size();
        const bool success = core->runInstaller();
        messages = s_messages.mid(before);
        QVERIFY2(!core->error().contains(options.password), qPrintable(core->error()));
        if (!archiveServed) {
            QVERIFY(!success);
            QCOMPARE(core->status(), PackageManagerCore::Failure);
            QVERIFY(!QFileInfo::exists(m_target));
        } else {
            QVERIFY2(success, qPrintable(core->error()));
            QCOMPARE(FileTest::readFile(m_target + "/net.txt"), QByteArray("from the repository"));
            QCOMPARE(recordedPackages(m_target + "/components.xml"), QStringList({"net"}));
            QVERIFY(QFileInfo(m_dataFile).isFile());
        }
    }
    // The password is in no line of the log and in no file the run left.
    for (const QString &message : qAsConst(messages))
        QVERIFY2(!message.contains(options.password), qPrintable(message));
    for (const QString &file : filesBelow(m_target))
        QVERIFY2(!FileTest::readFile(m_target + '/' + file).contains(options.password.toUtf8()), qPrintable(file));
}

void tst_Runs::emptyTarget()
{
    std::unique_ptr<PackageManagerCore> core = engine(Ovrin::InstallerMarker);
    core->setValue("TargetDir", "");
    addComponent(core.get(), "lib");
    QVERIFY(!core->runInstaller());
    QCOMPARE(core->status(), PackageManagerCore::Failure);
    QCOMPARE(core->error(), QString("Variable 'TargetDir' not set."));
}

void tst_Runs::packageManagerAddsOne()
{
    {
        std::unique_ptr<PackageManagerCore> core = engine(Ovrin::InstallerMarker);
        addComponent(core.get(), "lib");
        QVERIFY2(core->runInstaller(), qPrintable(core->error()));
    }
    QVERIFY(!QFileInfo::exists(m_target + "/a.txt"));
    QCOMPARE(recordedPackages(m_target + "/components.xml"), QStringList({"lib"}));
    {
        std::unique_ptr<PackageManagerCore> core = maintenanceEngine(Ovrin::PackageManagerMarker);
        Component *tools = addComponent(core.get(), "tools", "lib");
        Component *lib = addComponent(core.get(), "lib");
        lib->setInstalled();
        QVERIFY(core->calculateComponentsToInstall());
        QVERIFY(core->calculateComponentsToUninstall());
        tools->setInstallAction(Ovrin::ComponentModelHelper::Install);
        lib->setInstallAction(Ovrin::ComponentModelHelper::KeepInstalled);

        QSignalSpy finished(core.get(), &PackageManagerCore::installationFinished);
        QVERIFY2(core->runPackageUpdater(), qPrintable(core->error()));
        QCOMPARE(core->status(), PackageManagerCore::Success);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(FileTest::readFile(m_target + "/a.txt"), QByteArray("from tools"));
        QCOMPARE(FileTest::readFile(m_target + "/sub/b.txt"), QByteArray("from lib"));
        // The kept operations first, then those of this run.
        const QStringList stored = componentNames(PackageManagerCorePrivate::get(core.get())->m_restoredOperations);
        QVERIFY2(stored.lastIndexOf("lib") < stored.indexOf("tools"), qPrintable(stored.join(',')));
        QVERIFY(PackageManagerCorePrivate::get(core.get())->m_currentRunOperations.isEmpty());
        core->writeMaintenanceTool();
    }
    QCOMPARE(recordedPackages(m_target + "/components.xml"), QStringList({"lib", "tools"}));
    bool toolsStored = false;
    bool libStored = false;
    for (const Ovrin::OperationBlob &blob : storedOperations(m_dataFile)) {
        toolsStored |= blob.xml.contains("tools.7z");
        libStored |= blob.xml.contains("lib.7z");
    }
    QVERIFY(toolsStored);
    QVERIFY(libStored);

    // The stored operations are complete: the uninstallation from them leaves nothing.
    {
        std::unique_ptr<PackageManagerCore> core = maintenanceEngine(Ovrin::UninstallerMarker);
        PackageManagerCorePrivate::get(core.get())->checkOperationsSanity();
        QVERIFY2(core->status() != PackageManagerCore::Failure, qPrintable(core->error()));
        QVERIFY2(core->runUninstaller(), qPrintable(core->error()));
    }
    QVERIFY2(!QFileInfo::exists(m_target), qPrintable(filesBelow(m_target).join(',')));
}

void tst_Runs::packageManagerRemovesOne()
{
    install(true);
    {
        std::unique_ptr<PackageManagerCore> core = maintenanceEngine(Ovrin::PackageManagerMarker);
        Component *tools = addComponent(core.get(), "tools", "lib");
        Component *lib = addComponent(core.get(), "lib");
        for (Component *component : {tools, lib})
            component->setInstalled();
        tools->setCheckState(Qt::Unchecked);
        lib->setCheckState(Qt::Checked);
        QVERIFY(core->calculateComponentsToInstall());
        QVERIFY(core->calculateComponentsToUninstall());
        tools->setInstallAction(Ovrin::ComponentModelHelper::Uninstall);
        lib->setInstallAction(Ovrin::ComponentModelHelper::KeepInstalled);

        QVERIFY2(core->runPackageUpdater(), qPrintable(core->error()));
        QVERIFY(!QFileInfo::exists(m_target + "/a.txt"));
        QVERIFY(QFileInfo(m_target + "/sub/b.txt").isFile());
        const QStringList left = componentNames(PackageManagerCorePrivate::get(core.get())->m_restoredOperations);
        QVERIFY(!left.contains("tools"));
        QVERIFY(left.contains("lib"));
        core->writeMaintenanceTool();
    }
    QCOMPARE(recordedPackages(m_target + "/components.xml"), QStringList({"lib"}));
    QStringList storedComponents;
    for (const Ovrin::OperationBlob &blob : storedOperations(m_dataFile)) {
        if (blob.xml.contains("tools.7z"))
            storedComponents.append("tools");
    }
    QVERIFY(storedComponents.isEmpty());
}

void tst_Runs::failedUpdateStaysConsistent()
{
    install(true);
    QVERIFY(FileTest::writeFile(m_dir->filePath("source.txt"), "copied"));
    {
        std::unique_ptr<PackageManagerCore> core = maintenanceEngine(Ovrin::PackageManagerMarker);
        MessageBoxHandler::instance()->setAutomaticAnswer("installationErrorWithRetry", QMessageBox::Cancel);
        Component *tools = addComponent(core.get(), "tools", "lib");
        Component *lib = addComponent(core.get(), "lib");
        tools->setInstalled();
        lib->setInstalled();
        Component *broken = addComponent(core.get(), "broken");
        broken->addOperation("Copy", {m_dir->filePath("missing.txt"), "@TargetDir@/never.txt"});
        // tools goes, broken comes and fails half-way.
        tools->setCheckState(Qt::Unchecked);
        QVERIFY(core->calculateComponentsToInstall());
        QVERIFY(core->calculateComponentsToUninstall());
        tools->setInstallAction(Ovrin::ComponentModelHelper::Uninstall);
        lib->setInstallAction(Ovrin::ComponentModelHelper::KeepInstalled);
        broken->setInstallAction(Ovrin::ComponentModelHelper::Install);
        QVERIFY(!core->runPackageUpdater());
        QCOMPARE(componentNames(PackageManagerCorePrivate::get(core.get())->m_restoredOperations),
                 QStringList({"", "", "lib", "lib"}));
    }
    // The record and the stored operations agree: tools is gone from both, lib is in both.
    QCOMPARE(recordedPackages(m_target + "/components.xml"), QStringList({"lib"}));
    bool toolsStored = false;
    bool libStored = false;
    for (const Ovrin::OperationBlob &blob : storedOperations(m_dataFile)) {
        toolsStored |= blob.xml.contains("tools.7z");
        libStored |= blob.xml.contains("lib.7z");
    }
    QVERIFY(!toolsStored);
    QVERIFY(libStored);
    // The next start finds nothing corrupt.
    std::unique_ptr<PackageManagerCore> next = maintenanceEngine(Ovrin::PackageManagerMarker);
    PackageManagerCorePrivate::get(next.get())->checkOperationsSanity();
    QVERIFY2(next->status() != PackageManagerCore::Failure, qPrintable(next->error()));
}

void tst_Runs::canceledRemovalStaysConsistent()
{
    RivoUpdater::UpdateOperationFactory::instance().registerCreator<CancelingOperation>("Canceling");
    QVERIFY(FileTest::writeFile(m_dir->filePath("source.txt"), "copied"));
    {
        std::unique_ptr<PackageManagerCore> core = engine(Ovrin::InstallerMarker);
        core->setValue("RemoveTargetDir", "true");
        addComponent(core.get(), "lib");
        Component *extra = addComponent(core.get(), "extra");
        extra->addOperation("Copy", {m_dir->filePath("source.txt"), "@TargetDir@/copied.txt"});
        extra->addOperation("Canceling", QStringList());
        QVERIFY2(core->runInstaller(), qPrintable(core->error()));
    }
    {
        // Undone newest first: the cancel comes after extra has left the record, before its copy is undone.
        std::unique_ptr<PackageManagerCore> core = maintenanceEngine(Ovrin::PackageManagerMarker);
        Component *extra = addComponent(core.get(), "extra");
        Component *lib = addComponent(core.get(), "lib");
        for (Component *component : {extra, lib})
            component->setInstalled();
        extra->setCheckState(Qt::Unchecked);
        QVERIFY(core->calculateComponentsToInstall());
        QVERIFY(core->calculateComponentsToUninstall());
        extra->setInstallAction(Ovrin::ComponentModelHelper::Uninstall);
        lib->setInstallAction(Ovrin::ComponentModelHelper::KeepInstalled);
        QVERIFY(!core->runPackageUpdater());
        QCOMPARE(core->status(), PackageManagerCore::Canceled);
    }
    // The removal it had begun is finished: gone from the record, the stored operations and the disk.
    QCOMPARE(recordedPackages(m_target + "/components.xml"), QStringList({"lib"}));
    for (const Ovrin::OperationBlob &blob : storedOperations(m_dataFile))
        QVERIFY2(!blob.xml.contains("extra"), qPrintable(blob.xml));
    QVERIFY(!QFileInfo::exists(m_target + "/copied.txt"));
    std::unique_ptr<PackageManagerCore> next = maintenanceEngine(Ovrin::PackageManagerMarker);
    PackageManagerCorePrivate::get(next.get())->checkOperationsSanity();
    QVERIFY2(next->status() != PackageManagerCore::Failure, qPrintable(next->error()));
}

void tst_Runs::uninstallReportsFailedUndo()
{
    install(false);
    {
        std::unique_ptr<PackageManagerCore> core = maintenanceEngine(Ovrin::UninstallerMarker);
        // An operation without a component whose undo fails.
        UpdateOperation *operation = RivoUpdater::UpdateOperationFactory::instance().createProduct("Mkdir", core.get());
        operation->setArguments({m_target + "/made"});
        operation->setValue("createddir", QString(m_target + "/made"));
        PackageManagerCorePrivate::get(core.get())->m_restoredOperations.append(operation);
        QVERIFY(FileTest::writeFile(m_target + "/made/keep.txt", "holds the directory"));
        QVERIFY(!core->runUninstaller());
        QCOMPARE(core->status(), PackageManagerCore::Failure);
        QVERIFY2(core->error().contains("Mkdir"), qPrintable(core->error()));
    }
    QVERIFY(!QFileInfo::exists(m_target + "/a.txt"));
}

void tst_Runs::writeSetupProgram()
{
    const QString contents = m_dir->filePath("setup.app/Contents");
    QVERIFY(FileTest::writeFile(contents + "/MacOS/setup", "#!/bin/sh\n"));
    QVERIFY(QFile::setPermissions(contents + "/MacOS/setup",
                                  QFile::permissions(contents + "/MacOS/setup") | QFile::ExeOwner
                                      | QFile::ExeUser));
    writeProgramData(m_dir->filePath("data"), contents + "/Resources/installer.dat");
    m_setupProgram = contents + "/MacOS/setup";

    // tools 2.0 puts a new a.txt and c.txt.
    QVERIFY(FileTest::writeFile(m_dir->filePath("src2/a.txt"), "from tools 2.0"));
    QVERIFY(FileTest::writeFile(m_dir->filePath("src2/c.txt"), "new in 2.0"));
    Lib7z::createArchive(m_dir->filePath("tools2.7z"),
                         {m_dir->filePath("src2/a.txt"), m_dir->filePath("src2/c.txt")}, Lib7z::QTmpFile::No,
                         Lib7z::Compression::Normal);
    QVERIFY(QDir().mkpath(m_dir->filePath("update.app/Contents/Resources")));
    Ovrin::BinaryDataBuilder builder;
    builder.addResource("tools", m_dir->filePath("tools2.7z"));
    builder.writeDataFile(m_dir->filePath("update.app/Contents/Resources/installer.dat"),
                          Ovrin::AppendedDataCookie);
}

void tst_Runs::startToolAndUninstall(const QString &round)
{
    std::unique_ptr<ToolData> data;
    try {
        data = std::make_unique<ToolData>(m_dataFile);
    } catch (const Ovrin::Error &error) {
        QFAIL(qPrintable(round + "torn data file: " + error.message()));
    }
    QVERIFY2(data->registerMeta(), qPrintable(round));
    const auto unregister = qScopeGuard([&data] { data->unregisterMeta(); });
    const QString tool = m_target + "/DemoMaintenance.app/Contents/MacOS/DemoMaintenance";
    PackageManagerCorePrivate::setProgramDirectoryOverride(QFileInfo(tool).absolutePath());

    const int before = s_messages.size();
    PackageManagerCore core(Ovrin::UninstallerMarker, data->operations, QString(), QString(),
                            Ovrin::Protocol::Mode::Production);
    const QStringList started = s_messages.mid(before);
    QVERIFY2(started.contains("Operations sanity check succeeded."),
             qPrintable(round + started.filter("operations", Qt::CaseInsensitive).join('\n')));
    QVERIFY2(core.status() != PackageManagerCore::Failure, qPrintable(round + core.error()));
    core.setDebugInstallerPath(tool);
    QVERIFY2(core.runUninstaller(), qPrintable(round + core.error()));
}

void tst_Runs::killedRuns_data()
{
    QTest::addColumn<QString>("run");
    for (const char *run : {"installation", "add", "update", "removal", "uninstallation"})
        QTest::newRow(run) << QString::fromLatin1(run);
}

// Runs killed at random moments: each time the next start of the maintenance tool finds the
// record and the stored operations in agreement, and its uninstallation removes everything.
// Where no tool is left (a first installation before the tool is written, an uninstallation
// after it removed the tool), a new installation goes into what is left.
void tst_Runs::killedRuns()
{
    QFETCH(QString, run);
    writeSetupProgram();
    const QString setupBundle = m_dir->filePath("setup.app");
    QVERIFY(registerProgramData(setupBundle));
    const QString start = m_dir->filePath("start");
    if (run != "installation") {
        install(true, run == "add" ? QStringList({"lib"}) : QStringList({"tools", "lib"}));
        QVERIFY(FileTest::copyTree(m_target, start));
        QVERIFY(QDir(m_target).removeRecursively());
    }
    const QString tool = m_target + "/DemoMaintenance.app/Contents/MacOS/DemoMaintenance";
    s_quiet = true;

    // The first round runs to its end and counts the lines of a whole run.
    int lines = 0;
    for (int round = 0; round < 50; ++round) {
        QVERIFY(registerProgramData(setupBundle));
        if (run != "installation")
            QVERIFY(FileTest::copyTree(start, m_target));
        const int killAt = round == 0 ? -1 : QRandomGenerator::global()->bounded(lines + 1);
        const qint64 delay = QRandomGenerator::global()->bounded(3000) * 1000;

        QProcess helper;
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper.start(QCoreApplication::applicationFilePath(), {"--killed-run", run, m_dir->path()});
        QVERIFY(helper.waitForStarted(60000));
        int seen = 0;
        QByteArray output;
        while (killAt < 0 || seen < killAt) {
            if (!helper.waitForReadyRead(120000)) {
                QVERIFY2(helper.state() != QProcess::Running, output.constData());
                break;
            }
            const QByteArray read = helper.readAllStandardOutput();
            seen += read.count('\n');
            output += read;
        }
        if (killAt >= 0 && helper.state() == QProcess::Running) {
            // A moment between this line and the next.
            QElapsedTimer timer;
            timer.start();
            while (timer.nsecsElapsed() < delay) {
            }
            helper.kill();
        }
        QVERIFY2(helper.state() == QProcess::NotRunning || helper.waitForFinished(120000),
                 output.constData());
        output += helper.readAllStandardOutput();
        if (round == 0) {
            QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
            QVERIFY2(helper.exitCode() == 0, output.constData());
            lines = output.count('\n');
        }
        const QString where
            = QString::fromLatin1("round %1, killed after line %2 of %3 and %4 us, last lines:\n%5\n")
                  .arg(round)
                  .arg(killAt)
                  .arg(lines)
                  .arg(delay / 1000)
                  .arg(QString::fromLocal8Bit(output.right(800)));

        // Whatever the moment, each file is whole.
        if (QFileInfo::exists(m_target + "/components.xml")) {
            RivoUpdater::LocalPackageHub hub;
            hub.setFileName(m_target + "/components.xml");
            QVERIFY2(hub.isValid(), qPrintable(where + hub.errorString()));
        }
        if (!QFileInfo::exists(tool) || !QFileInfo::exists(m_dataFile)) {
            QVERIFY2(run == "installation" || run == "uninstallation", qPrintable(where));
            install(true);
            QVERIFY2(!QTest::currentTestFailed(), qPrintable(where));
        }
        startToolAndUninstall(where);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(!QFileInfo::exists(m_target), qPrintable(where + filesBelow(m_target).join(',')));
    }
}

void tst_Runs::silentUpdateRefusesWhileProgramsRun()
{
    install(true);
    std::unique_ptr<PackageManagerCore> core = maintenanceEngine(Ovrin::UpdaterMarker);
    // This program runs from the program's own directory and is not the maintenance tool.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Unable to update components. Please stop these processes: .*"
                                                        "tst_runs.* and try again.$"));
    QVERIFY(!core->updateComponentsSilently());
    QCOMPARE(recordedPackages(m_target + "/components.xml"), QStringList({"lib", "tools"}));
}

int tst_Runs::killedRunHelper(const QString &run, const QString &directory)
{
    m_dir.reset(new QTemporaryDir(directory + "/helper-XXXXXX"));
    // Scratch files go beside; the target and the programs are the test's.
    m_target = directory + "/apps/target";
    m_dataFile = m_target + "/DemoMaintenance.dat";
    m_setupProgram = directory + "/setup.app/Contents/MacOS/setup";
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AutoAccept);
    if (!registerProgramData(directory + (run == "update" ? "/update.app" : "/setup.app")))
        return 3;
    qInstallMessageHandler(printLine);

    bool done = false;
    // The tool reads its record when it starts.
    const auto started = [](PackageManagerCore *core) { core->localInstalledPackages(); };
    if (run == "installation") {
        std::unique_ptr<PackageManagerCore> core = engine(Ovrin::InstallerMarker);
        core->setValue("RemoveTargetDir", "true");
        core->setDebugInstallerPath(m_setupProgram);
        addComponent(core.get(), "tools", "lib");
        addComponent(core.get(), "lib");
        done = core->runInstaller();
    } else if (run == "uninstallation") {
        std::unique_ptr<PackageManagerCore> core = maintenanceEngine(Ovrin::UninstallerMarker);
        started(core.get());
        core->setValue("RemoveTargetDir", "true");
        done = core->runUninstaller();
    } else if (run == "update") {
        std::unique_ptr<PackageManagerCore> core = maintenanceEngine(Ovrin::UpdaterMarker);
        started(core.get());
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core.get());
        auto *lib = new Component(core.get());
        lib->setValue("Name", "lib");
        lib->setValue("Version", "1.0");
        lib->setInstalled();
        d->m_updaterDependencyComponents.append(lib);
        d->componentListsChanged();
        auto *tools = new Component(core.get());
        tools->setValue("Name", "tools");
        tools->setValue("Version", "2.0");
        tools->setValue("Dependencies", "lib");
        core->appendUpdaterComponent(tools);
        tools->setInstalled();
        tools->setCheckState(Qt::Checked);
        core->calculateComponentsToInstall();
        done = core->runPackageUpdater();
        qDebug("run ended");
        core->writeMaintenanceTool();
        done = done && core->status() != PackageManagerCore::Failure;
    } else {
        const bool removal = run == "removal";
        std::unique_ptr<PackageManagerCore> core = maintenanceEngine(Ovrin::PackageManagerMarker);
        started(core.get());
        Component *tools = addComponent(core.get(), "tools", "lib");
        Component *lib = addComponent(core.get(), "lib");
        lib->setInstalled();
        if (removal) {
            tools->setInstalled();
            tools->setCheckState(Qt::Unchecked);
        }
        core->calculateComponentsToInstall();
        core->calculateComponentsToUninstall();
        tools->setInstallAction(removal ? Ovrin::ComponentModelHelper::Uninstall
                                        : Ovrin::ComponentModelHelper::Install);
        lib->setInstallAction(Ovrin::ComponentModelHelper::KeepInstalled);
        done = core->runPackageUpdater();
        qDebug("run ended");
        core->writeMaintenanceTool();
        done = done && core->status() != PackageManagerCore::Failure;
    }
    qDebug("helper ended");
    return done ? 0 : 1;
}

void tst_Runs::silentUpdate_data()
{
    // offered: the version of tools the repository offers, none: no repository there.
    QTest::addColumn<QByteArray>("offered");
    QTest::addColumn<bool>("essential");
    // What goes wrong: "extraction" (the new archive is damaged), "checksum" (its digest does
    // not match), "write" (a directory where the new data file goes), or nothing.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QByteArray>("logged");

    QTest::newRow("update") << QByteArray("2.0") << false << QString() << true
                            << QByteArray("Components updated successfully.");
    QTest::newRow("essential update") << QByteArray("2.0") << true << QString() << true
                                      << QByteArray("Essential components updated successfully.");
    QTest::newRow("repository gone") << QByteArray() << false << QString() << false
                                     << QByteArray("Unable to fetch the package tree");
    QTest::newRow("no update") << QByteArray("1.0") << false << QString() << true
                               << QByteArray("No updates available.");
    // Half-way: the old tools is undone, the new one fails; the automatic Cancel rolls it back.
    QTest::newRow("extraction fails") << QByteArray("2.0") << false << QString("extraction") << false
                                      << QByteArray("Operation \"Extract\"");
    // Before anything is undone.
    QTest::newRow("checksum mismatch") << QByteArray("2.0") << false << QString("checksum") << false
                                       << QByteArray("Hash verification");
    QTest::newRow("tool not written") << QByteArray("2.0") << false << QString("write") << false
                                      << QByteArray("Unable to write the maintenance tool");
}

void tst_Runs::silentUpdate()
{
    QFETCH(QByteArray, offered);
    QFETCH(bool, essential);
    QFETCH(QString, fault);
    QFETCH(bool, success);
    QFETCH(QByteArray, logged);

    install(true);
    if (fault == "write")
        QVERIFY(FileTest::writeFile(m_dataFile + ".new/keep", "in the way"));
    const QString served = m_dir->filePath("served");
    QVERIFY(QDir().mkpath(served));
    if (!offered.isEmpty()) {
        RepositoryTest::Fields fields{{"Dependencies", "lib"}, {"DownloadableArchives", "data.7z"}};
        if (essential)
            fields.append(qMakePair(QByteArray("Essential"), QByteArray("true")));
        RepositoryTest::writeServedRepository(served + "/repo", {{"lib", "1.0", {}}, {"tools", offered, fields}});
        // Stored by Debian's 7z, so that the filler's bytes can be found and damaged.
        const QString staging = m_dir->filePath("data-staging");
        const QByteArray filler(4096, 'F');
        QVERIFY(FileTest::writeFile(staging + "/a.txt", "from tools " + offered));
        QVERIFY(FileTest::writeFile(staging + "/filler.bin", filler));
        const SevenZipTest::ProcessResult made
            = SevenZipTest::run7z({"a", "-t7z", "-mx0", "data.7z", "a.txt", "filler.bin"}, staging);
        QVERIFY2(made.exitCode == 0, made.output.constData());
        QByteArray archive = FileTest::readFile(staging + "/data.7z");
        if (fault == "extraction") {
            const int at = archive.indexOf(filler);
            QVERIFY(at > 0);
            archive[at + filler.size() / 2] = 'X';
        }
        const QString path = served + "/repo/tools/" + QString::fromLatin1(offered) + "data.7z";
        RepositoryTest::writeWithSha1(path, archive);
        if (fault == "checksum")
            QVERIFY(FileTest::writeFile(path + ".sha1", QByteArray(40, 'a')));
    }
    TestHttpServer server;
    QVERIFY2(server.start(served), qPrintable(server.errorString()));

    // Each stored operation as name, elements, sorted attributes and texts: a write puts the
    // attributes in an order of its own.
    const auto storedTexts = [this] {
        QStringList texts;
        for (const Ovrin::OperationBlob &blob : storedOperations(m_dataFile)) {
            QString text = blob.name;
            QXmlStreamReader xml(blob.xml);
            while (!xml.atEnd()) {
                if (xml.readNext() == QXmlStreamReader::StartElement) {
                    QStringList attributes;
                    for (const QXmlStreamAttribute &attribute : xml.attributes())
                        attributes.append(attribute.name() + "=" + attribute.value());
                    attributes.sort();
                    text += " <" + xml.name() + ' ' + attributes.join(' ') + '>';
                } else if (xml.isCharacters() && !xml.isWhitespace()) {
                    text += xml.text();
                }
            }
            texts.append(text);
        }
        return texts;
    };
    const QByteArray recordBefore = FileTest::readFile(m_target + "/components.xml");
    const QByteArray dataBefore = FileTest::readFile(m_dataFile);
    const QStringList storedBefore = storedTexts();
    const QString tool = m_target + "/DemoMaintenance.app/Contents/MacOS/DemoMaintenance";
    QProcess helper;
    helper.setProcessChannelMode(QProcess::MergedChannels);
    helper.start(tool, {"--silent-update", m_dir->path(), server.url("/repo")});
    QVERIFY2(helper.waitForStarted(60000), qPrintable(helper.errorString()));
    // Within the test function's time limit, so that a helper that never ends shows its log.
    if (!helper.waitForFinished(200000)) {
        helper.kill();
        helper.waitForFinished(60000);
        QFAIL(helper.readAll().constData());
    }
    const QByteArray output = helper.readAll();
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QVERIFY2((helper.exitCode() == 0) == success, output.constData());
    QVERIFY2(output.contains(logged), output.constData());
    QVERIFY2(!output.contains("Unable to update components."), output.constData());
    QVERIFY2(success || !output.contains("updated successfully."), output.constData());
    QVERIFY2(success || !output.contains("No updates available."), output.constData());

    QCOMPARE(FileTest::readFile(m_target + "/sub/b.txt"), QByteArray("from lib"));
    const QStringList stored = storedTexts();
    const auto storedWith = [&stored](const char *text) { return !stored.filter(text).isEmpty(); };
    QVERIFY(storedWith("lib.7z"));
    if (fault == "write") {
        // The tool's write failed and was reported; files, record and the operations stored on
        // the way are new and agree.
        QCOMPARE(FileTest::readFile(m_target + "/a.txt"), QByteArray("from tools 2.0"));
        QCOMPARE(recordedVersions(m_target + "/components.xml"), QStringList({"lib 1.0", "tools 2.0"}));
        QVERIFY(storedWith("2.0data.7z"));
        QVERIFY(!storedWith("tools.7z"));
    } else if (success && offered == "2.0") {
        QCOMPARE(FileTest::readFile(m_target + "/a.txt"), QByteArray("from tools 2.0"));
        QCOMPARE(recordedVersions(m_target + "/components.xml"), QStringList({"lib 1.0", "tools 2.0"}));
        QVERIFY(storedWith("2.0data.7z"));
        QVERIFY(!storedWith("tools.7z"));
    } else if (fault == "extraction") {
        // The old tools went with the undo phase, the new one with the rollback: the record
        // and the stored operations both hold lib alone.
        QVERIFY2(!QFileInfo::exists(m_target + "/a.txt"), qPrintable(filesBelow(m_target).join(',')));
        QVERIFY2(!QFileInfo::exists(m_target + "/filler.bin"), qPrintable(filesBelow(m_target).join(',')));
        QCOMPARE(recordedVersions(m_target + "/components.xml"), QStringList({"lib 1.0"}));
        QVERIFY(!storedWith("tools.7z"));
        QVERIFY(!storedWith("2.0data.7z"));
    } else {
        // Nothing changed: the failed run may store its operations again, the same ones.
        QCOMPARE(FileTest::readFile(m_target + "/a.txt"), QByteArray("from tools"));
        QCOMPARE(FileTest::readFile(m_target + "/components.xml"), recordBefore);
        QCOMPARE(stored, storedBefore);
        if (fault.isEmpty())
            QCOMPARE(FileTest::readFile(m_dataFile), dataBefore);
    }

    // The next start finds nothing corrupt.
    std::unique_ptr<PackageManagerCore> next = maintenanceEngine(Ovrin::PackageManagerMarker);
    PackageManagerCorePrivate::get(next.get())->checkOperationsSanity();
    QVERIFY2(next->status() != PackageManagerCore::Failure, qPrintable(next->error()));
}

int tst_Runs::silentUpdateHelper(const QString &directory, const QString &url)
{
    // Started as the installed tool starts: configuration and operations from its data file,
    // the target and the rest from the settings file beside it.
    ToolData data(directory + "/apps/target/DemoMaintenance.dat");
    if (!data.registerMeta())
        return 2;
    int result = 1;
    {
        PackageManagerCore core(Ovrin::UpdaterMarker, data.operations, QString(), QString(),
                                Ovrin::Protocol::Mode::Production);
        core.settings().setProxyType(Ovrin::Settings::ProxyNone);
        core.setProxyFactory(new Ovrin::PackageManagerProxyFactory(&core));
        core.settings().setDefaultRepositories({Ovrin::Repository(QUrl(url), true)});
        if (core.updateComponentsSilently())
            result = 0;
    }
    data.unregisterMeta();
    return result;
}

void tst_Runs::elevatedInstallation_data()
{
    // "served", "refused" (wrong key), "killed" (half-way), "undone" (a late step fails, the
    // rollback removes what root wrote)
    QTest::addColumn<QString>("server");
    QTest::newRow("served") << "served";
    QTest::newRow("refused") << "refused";
    QTest::newRow("killed") << "killed";
    QTest::newRow("undone") << "undone";
}

void tst_Runs::elevatedInstallation()
{
    QFETCH(QString, server);
    if (geteuid() != 0)
        QSKIP("Running the client as another user needs root.");
    using namespace RemoteTest;

    // A folder the other user may enter, with a target folder below that only root may write.
    QVERIFY(::chmod(QFile::encodeName(m_dir->path()).constData(), 0755) == 0);
    const QString directory = m_dir->path();
    const QString rootOnly = directory + "/root-only";
    QVERIFY(QDir().mkdir(rootOnly));
    QVERIFY(::chmod(QFile::encodeName(rootOnly).constData(), 0755) == 0);
    const QString scratch = directory + "/scratch";
    QVERIFY(QDir().mkdir(scratch));
    QVERIFY(setOwner(scratch, Nobody));
    const QString target = rootOnly + "/target";

    // The real program as the server, elevated for that user; the test holds the key.
    const QByteArray key = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    const QString socket = directory + "/server";
    ServerProcess serverProcess;
    QVERIFY2(serverProcess.start(BuildTree::path(QStringLiteral(STUBHOST_PATH)), socket,
                                 writeKeyFile(directory, key, Nobody), {{"PKEXEC_UID", QString::number(Nobody)}}),
             serverProcess.process.readAllStandardError().constData());

    QProcess client;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", scratch);
    environment.insert("TMPDIR", scratch);
    client.setProcessEnvironment(environment);
    client.start("setpriv", asUser(Nobody, QCoreApplication::applicationFilePath(),
                                   {"--elevated-install", directory, socket, server == "killed" || server == "undone" ? "pause" : "-"}));
    QVERIFY(client.waitForStarted(Timeout));
    client.write((server == "refused" ? QByteArray("not-the-key") : key) + '\n');
    if (server == "killed" || server == "undone") {
        QTRY_VERIFY_WITH_TIMEOUT(client.canReadLine() || client.state() != QProcess::Running, Timeout);
        QCOMPARE(client.readLine().trimmed(), QByteArray("half-way"));
        if (server == "killed") {
            serverProcess.process.kill();
            QVERIFY(serverProcess.process.waitForFinished(Timeout));
        } else {
            // lib is in; a file where the tool's bundle goes makes the last step fail.
            QVERIFY(QFileInfo(target + "/sub/b.txt").isFile());
            QVERIFY(FileTest::writeFile(target + "/DemoMaintenance.app", "in the way"));
        }
        client.write("go on\n");
    }
    client.closeWriteChannel();
    QVERIFY(client.waitForFinished(3 * Timeout));
    const QByteArray output = client.readAllStandardOutput();
    const QByteArray errors = client.readAllStandardError();

    if (server == "served") {
        QVERIFY2(client.exitCode() == 0, QByteArray(output + errors).constData());
        QVERIFY2(QFileInfo(target + "/a.txt").isFile(), qPrintable(filesBelow(target).join(' ') + output));
        QCOMPARE(FileTest::readFile(target + "/a.txt"), QByteArray("from tools"));
        QCOMPARE(FileTest::readFile(target + "/sub/b.txt"), QByteArray("from lib"));
        // With the time the archive gave it, as an installation without the server does.
        QCOMPARE(QFileInfo(target + "/a.txt").lastModified(), ArchivedTime);
        // Written by root for that user, who may read them.
        QCOMPARE(QFileInfo(target + "/a.txt").ownerId(), uint(0));
        QCOMPARE(recordedPackages(target + "/components.xml"), QStringList({"lib", "tools"}));
        QVERIFY(QFileInfo(target + "/InstallationLog.txt").isFile());
        QVERIFY(serverProcess.shutdown(socket, QString::fromLatin1(key)));
    } else if (server == "refused") {
        QCOMPARE(client.exitCode(), 1);
        // Every call falls back to this user's rights, which may not write there.
        QVERIFY2(output.contains("\nerror Cannot create directory \"" + QFile::encodeName(target) + "\""),
                 output.constData());
        QVERIFY(!QFileInfo::exists(target));
        QVERIFY(serverProcess.shutdown(socket, QString::fromLatin1(key)));
    } else if (server == "undone") {
        // The rollback went through the server too: root's files and folders are gone; the
        // log of the failed run stays.
        QCOMPARE(client.exitCode(), 1);
        QVERIFY2(output.contains("\nerror "), output.constData());
        QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList({"DemoMaintenance.app", "InstallationLog.txt"}));
        // Removed, not moved aside to be deleted later.
        QCOMPARE(QDir(scratch).entryList({"sub*"}, QDir::AllEntries | QDir::Hidden), QStringList());
        QVERIFY(serverProcess.shutdown(socket, QString::fromLatin1(key)));
    } else {
        // The run fails with the reason; nothing of tools was written, nothing as that user.
        QCOMPARE(client.exitCode(), 1);
        QVERIFY2(output.contains("\nerror "), output.constData());
        QVERIFY(!QFileInfo::exists(target + "/a.txt"));
        QDirIterator it(rootOnly, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            QVERIFY2(QFileInfo(it.next()).ownerId() == 0, qPrintable(it.filePath()));
    }
    QVERIFY(!errors.contains(key));
    QVERIFY(!output.contains(key));
}

int tst_Runs::elevatedInstallHelper(const QString &directory, const QString &socket, bool pause)
{
    m_dir.reset(new QTemporaryDir(directory + "/scratch/helper-XXXXXX"));
    m_target = directory + "/root-only/target";
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AutoAccept);
    if (!m_dir->isValid() || !registerProgramData(m_bundle))
        return 3;
    std::string key;
    std::getline(std::cin, key);

    bool done = false;
    QString error;
    {
        // As the engine of a setup program has it.
        const Ovrin::RemoteFileEngineHandler handler;
        std::unique_ptr<PackageManagerCore> core = engine(Ovrin::InstallerMarker);
        Ovrin::RemoteClient::instance().init(socket, QString::fromStdString(key), Ovrin::Protocol::Mode::Debug,
                                             Ovrin::Protocol::StartAs::Plain);
        addComponent(core.get(), "tools", "lib");
        addComponent(core.get(), "lib");
        if (pause) {
            QObject::connect(Ovrin::ProgressCoordinator::instance(), &Ovrin::ProgressCoordinator::detailTextChanged,
                             [](const QString &text) {
                                 if (!text.contains("Installing component TOOLS"))
                                     return;
                                 std::cout << "half-way" << std::endl;
                                 std::string line;
                                 std::getline(std::cin, line);
                             });
        }
        done = core->runInstaller();
        error = core->error();
    }
    if (!done)
        std::cout << "\nerror " << error.toStdString() << std::endl;
    return done ? 0 : 1;
}

int main(int argc, char *argv[])
{
    // Boxes answer by their identifier only in a widget application; none is ever shown.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tst_Runs test;
    if (argc == 4 && qstrcmp(argv[1], "--killed-run") == 0) {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        Ovrin::init();
        return test.killedRunHelper(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    if (argc == 4 && qstrcmp(argv[1], "--silent-update") == 0) {
        // The log goes to the output, where the test reads it.
        Ovrin::init();
        Ovrin::setVerbose(true);
        return test.silentUpdateHelper(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    if (argc == 5 && qstrcmp(argv[1], "--elevated-install") == 0) {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        Ovrin::init();
        if (!Ovrin::isInBundle(QCoreApplication::applicationDirPath(), &test.m_bundle))
            return 3;
        return test.elevatedInstallHelper(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                                          qstrcmp(argv[4], "pause") == 0);
    }
    if (argc >= 2 && qstrcmp(argv[1], "--killed-runs") == 0) {
        tst_KilledRuns killed;
        return QTest::qExec(&killed, argc - 1, argv + 1);
    }
    return QTest::qExec(&test, argc, argv);
}
#include "tst_runs.moc"
