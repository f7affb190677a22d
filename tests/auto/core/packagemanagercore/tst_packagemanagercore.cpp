// SPDX-License-Identifier: LGPL-2.1-or-later
#include "adminauthorization.h"
#include "binarycontent.h"
#include "buildtree.h"
#include "component.h"
#include "constants.h"
#include "debugrecorder.h"
#include "errors.h"
#include "localpackagehub.h"
#include "messageboxhandler.h"
#include "metadatajob.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "packagemanagerproxyfactory.h"
#include "progresscoordinator.h"
#include "remoteclient.h"
#include "repository.h"
#include "scriptengine.h"
#include "settings.h"
#include "updateoperation.h"
#include "updateoperationfactory.h"

#include <QNetworkProxy>
#include <QSettings>

#include <QDir>
#include <QProcess>
#include <QResource>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <QtTest>

#include <memory>

#include <unistd.h>

using Ovrin::PackageManagerCore;
using Ovrin::PackageManagerCorePrivate;

namespace {

class Operation : public RivoUpdater::UpdateOperation
{
public:
    explicit Operation(PackageManagerCore *core) : UpdateOperation(core) { setName(QStringLiteral("Test")); }
    void backup() override { }
    bool performOperation() override { return true; }
    bool undoOperation() override { return true; }
    bool testOperation() override { return true; }
    using UpdateOperation::registerForDelayedDeletion;
};

class StatusReceiver : public QObject
{
    Q_OBJECT

public:
    QList<int> statuses;

public Q_SLOTS:
    void receive(Ovrin::PackageManagerCore::Status status) { statuses.append(status); }
};

enum class Mode { Keep, Uninstaller, Updater, PackageManager };

// Collects the log lines of its lifetime instead of printing them.
class MessageRecorder
{
public:
    MessageRecorder() { m_previous = qInstallMessageHandler(&MessageRecorder::handle); }
    ~MessageRecorder()
    {
        qInstallMessageHandler(m_previous);
        s_lines.clear();
    }
    QStringList lines(QtMsgType type) const
    {
        QStringList result;
        for (const auto &line : qAsConst(s_lines)) {
            if (line.first == type)
                result.append(line.second);
        }
        return result;
    }
    bool contains(QtMsgType type, const QString &text) const { return lines(type).contains(text); }

private:
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        s_lines.append({type, message});
    }
    static QList<QPair<QtMsgType, QString>> s_lines;
    QtMessageHandler m_previous = nullptr;
};
QList<QPair<QtMsgType, QString>> MessageRecorder::s_lines;

Ovrin::OperationBlob operationBlob(const QString &name, const QString &component)
{
    std::unique_ptr<RivoUpdater::UpdateOperation> operation(
        RivoUpdater::UpdateOperationFactory::instance().createProduct(name, nullptr));
    operation->setArguments({"/nonexistent/" + component});
    if (!component.isEmpty())
        operation->setValue("component", component);
    return Ovrin::OperationBlob(name, operation->toXml().toString());
}

QString targetDirectory()
{
    return QDir::homePath() + "/target";
}

// A fresh target directory with a components.xml listing the packages.
void prepareTarget(const QStringList &packages)
{
    QDir(targetDirectory()).removeRecursively();
    QVERIFY(QDir().mkpath(targetDirectory()));
    QFile file(targetDirectory() + "/components.xml");
    QVERIFY(file.open(QIODevice::WriteOnly));
    QByteArray xml = "<Packages><ApplicationName>CoreTest</ApplicationName>"
                     "<ApplicationVersion>2.0</ApplicationVersion>";
    for (const QString &package : packages)
        xml += "<Package><Name>" + package.toUtf8() + "</Name><Version>1.0</Version></Package>";
    xml += "</Packages>";
    QCOMPARE(file.write(xml), qint64(xml.size()));
}

std::unique_ptr<PackageManagerCore> fullCore(qint64 marker, const QList<Ovrin::OperationBlob> &operations = {})
{
    return std::make_unique<PackageManagerCore>(marker, operations, QString(), QString(),
                                                Ovrin::Protocol::Mode::Debug);
}

} // namespace

Q_DECLARE_METATYPE(Mode)

class tst_PackageManagerCore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void status();
    void statusAcrossThreads();
    void values();
    void targetDir();
    void modes_data();
    void modes();
    void offlineOnly_data();
    void offlineOnly();
    void isProcessRunning();
    void delayedDeletionFromOperations();

    void sanityCheck_data();
    void sanityCheck();
    void unknownOperationsSkipped();
    void installationLog_data();
    void installationLog();
    void runWithoutRuns();
    void finishedWithSuccess();
    void cancel();
    void elevation();
    void componentListsAndScriptEngine();
    void maintenanceDirectory_data();
    void maintenanceDirectory();
    void maintenanceSettings();
    void variables();
    void repositories();
    void networkSettingsChanged();
    void proxyFactories();
    void resetEngine();
    void metaJobRelays();
};

void tst_PackageManagerCore::initTestCase()
{
    // A home directory of its own, whatever the environment has (CI may have none).
    static QTemporaryDir home;
    QVERIFY(home.isValid());
    qputenv("HOME", QFile::encodeName(home.path()));
    QCOMPARE(QDir::homePath(), home.path());
    // The maintenance settings are read from the target directory, as for a tool inside it.
    Ovrin::PackageManagerCorePrivate::setProgramDirectoryOverride(targetDirectory());
}

void tst_PackageManagerCore::status()
{
    PackageManagerCore core(Ovrin::InstallerMarker);
    QCOMPARE(core.status(), PackageManagerCore::Unfinished);
    QVERIFY(core.error().isEmpty());

    QSignalSpy spy(&core, &PackageManagerCore::statusChanged);
    QVERIFY(spy.isValid());
    PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);

    d->setStatus(PackageManagerCore::Running);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.takeFirst().at(0).value<PackageManagerCore::Status>(), PackageManagerCore::Running);
    QCOMPARE(core.status(), PackageManagerCore::Running);

    // The same status with a new text: stored and logged, not signalled.
    QTest::ignoreMessage(QtDebugMsg, "Disk full");
    d->setStatus(PackageManagerCore::Running, "Disk full");
    QCOMPARE(spy.count(), 0);
    QCOMPARE(core.error(), QString("Disk full"));

    // The same status without a text clears it silently.
    d->setStatus(PackageManagerCore::Running);
    QCOMPARE(spy.count(), 0);
    QVERIFY(core.error().isEmpty());

    // A second cancel emits nothing.
    d->setStatus(PackageManagerCore::Canceled);
    d->setStatus(PackageManagerCore::Canceled);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.takeFirst().at(0).value<PackageManagerCore::Status>(), PackageManagerCore::Canceled);

    QTest::ignoreMessage(QtDebugMsg, "Installation failed");
    d->setStatus(PackageManagerCore::Failure, "Installation failed");
    QCOMPARE(spy.count(), 1);
    QCOMPARE(core.status(), PackageManagerCore::Failure);
    QCOMPARE(core.error(), QString("Installation failed"));
}

void tst_PackageManagerCore::statusAcrossThreads()
{
    PackageManagerCore core;
    QVERIFY(QMetaType::type("Ovrin::PackageManagerCore::Status") != QMetaType::UnknownType);
    QVERIFY(QMetaType::type("Ovrin::PackageManagerCore::WizardPage") != QMetaType::UnknownType);

    // Operation steps read the status on a pool thread; listeners connect by signature text.
    StatusReceiver receiver;
    QVERIFY(connect(&core, SIGNAL(statusChanged(Ovrin::PackageManagerCore::Status)), &receiver,
                    SLOT(receive(Ovrin::PackageManagerCore::Status)), Qt::QueuedConnection));

    PackageManagerCorePrivate::get(&core)->setStatus(PackageManagerCore::Canceled);
    QCOMPARE(QtConcurrent::run([&core] { return core.status(); }).result(), PackageManagerCore::Canceled);
    QVERIFY(receiver.statuses.isEmpty());
    QTRY_COMPARE(receiver.statuses, QList<int>({PackageManagerCore::Canceled}));
}

void tst_PackageManagerCore::values()
{
    PackageManagerCore core;
    QSignalSpy spy(&core, &PackageManagerCore::valueChanged);
    QVERIFY(spy.isValid());

    QCOMPARE(core.value("Missing"), QString());
    QCOMPARE(core.value("Missing", "fallback"), QString("fallback"));

    core.setValue("Base", "/opt");
    QCOMPARE(spy.count(), 1);
    core.setValue("Install", "@Base@/app/@Undefined@x");
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.last(), QVariantList({"Install", "/opt/app/x"}));
    QCOMPARE(core.value("Install"), QString("/opt/app/x"));

    // Only a change is signalled, compared after substitution.
    core.setValue("Install", "@Base@/app/x");
    core.setValue("Install", "/opt/app/x");
    QCOMPARE(spy.count(), 2);

    // An empty variable exists and hides the default.
    core.setValue("Empty", "");
    QCOMPARE(spy.count(), 3);
    QCOMPARE(core.value("Empty", "fallback"), QString());

    // References to the variable itself take its value at the time of the call.
    core.setValue("Self", "@Self@!");
    core.setValue("Self", "@Self@!");
    QCOMPARE(core.value("Self"), QString("!!"));
    core.setValue("A", "@B@a");
    core.setValue("B", "@A@b");
    QCOMPARE(core.value("B"), QString("ab"));
    QCOMPARE(spy.count(), 7);

    // A lone at-sign is kept.
    core.setValue("Mail", "user@example.org");
    QCOMPARE(core.value("Mail"), QString("user@example.org"));
}

void tst_PackageManagerCore::targetDir()
{
    PackageManagerCore core;
    QCOMPARE(core.value("TargetDir"), QString());
    core.setValue("TargetDir", "~/Example");
    QCOMPARE(core.value("TargetDir"), QDir::homePath() + "/Example");
    core.setValue("Other", "~/Example");
    QCOMPARE(core.value("Other"), QString("~/Example"));

    core.setValue("TargetDir", "");
    core.setValue("Name", "Example");
    QCOMPARE(core.value("TargetDir", "/srv/@Name@"), QString("/srv/Example"));
    QCOMPARE(core.value("TargetDir", "@TargetDir@/@Name@"), QString("/Example"));
}

void tst_PackageManagerCore::modes_data()
{
    QTest::addColumn<qint64>("marker");
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<bool>("installer");
    QTest::addColumn<bool>("uninstaller");
    QTest::addColumn<bool>("updater");
    QTest::addColumn<bool>("packageManager");
    QTest::addColumn<bool>("maintainer");

    QTest::newRow("installer") << qint64(0x12023233) << Mode::Keep << true << false << false << false
                               << false;
    QTest::newRow("uninstaller") << qint64(0x12023234) << Mode::Keep << false << true << false << false
                                 << false;
    QTest::newRow("updater") << qint64(0x12023235) << Mode::Keep << false << false << true << false << true;
    QTest::newRow("package manager") << qint64(0x12023236) << Mode::Keep << false << false << false << true
                                     << true;
    QTest::newRow("no mode") << qint64(0) << Mode::Keep << false << false << false << false << false;
    QTest::newRow("unknown marker") << qint64(0x12023237) << Mode::Keep << false << false << false << false
                                    << false;
    QTest::newRow("uninstaller becomes updater")
        << qint64(Ovrin::UninstallerMarker) << Mode::Updater << false << false << true << false << true;
    QTest::newRow("uninstaller becomes package manager")
        << qint64(Ovrin::UninstallerMarker) << Mode::PackageManager << false << false << false << true
        << true;
    QTest::newRow("package manager becomes uninstaller")
        << qint64(Ovrin::PackageManagerMarker) << Mode::Uninstaller << false << true << false << false
        << false;
}

void tst_PackageManagerCore::modes()
{
    QFETCH(qint64, marker);
    QFETCH(Mode, mode);
    QFETCH(bool, installer);
    QFETCH(bool, uninstaller);
    QFETCH(bool, updater);
    QFETCH(bool, packageManager);
    QFETCH(bool, maintainer);

    PackageManagerCore core(marker);
    QSignalSpy spy(&core, &PackageManagerCore::statusChanged);
    switch (mode) {
    case Mode::Keep:
        break;
    case Mode::Uninstaller:
        core.setUninstaller();
        break;
    case Mode::Updater:
        core.setUpdater();
        break;
    case Mode::PackageManager:
        core.setPackageManager();
        break;
    }
    QCOMPARE(core.isInstaller(), installer);
    QCOMPARE(core.isUninstaller(), uninstaller);
    QCOMPARE(core.isUpdater(), updater);
    QCOMPARE(core.isPackageManager(), packageManager);
    QCOMPARE(core.isMaintainer(), maintainer);
    QCOMPARE(core.status(), PackageManagerCore::Unfinished);
    QCOMPARE(spy.count(), 0);

    if (marker == 0) {
        PackageManagerCore plain;
        QVERIFY(!plain.isInstaller() && !plain.isUninstaller() && !plain.isMaintainer());
    }
}

void tst_PackageManagerCore::offlineOnly_data()
{
    QTest::addColumn<QString>("resource");
    QTest::addColumn<qint64>("marker");
    QTest::addColumn<bool>("expected");

    QTest::newRow("installer, true") << "true" << qint64(Ovrin::InstallerMarker) << true;
    QTest::newRow("installer, false") << "false" << qint64(Ovrin::InstallerMarker) << false;
    QTest::newRow("installer, key missing") << "missing" << qint64(Ovrin::InstallerMarker) << false;
    QTest::newRow("installer, no file") << "" << qint64(Ovrin::InstallerMarker) << false;
    QTest::newRow("uninstaller, true") << "true" << qint64(Ovrin::UninstallerMarker) << false;
    QTest::newRow("updater, true") << "true" << qint64(Ovrin::UpdaterMarker) << false;
    QTest::newRow("package manager, true") << "true" << qint64(Ovrin::PackageManagerMarker) << false;
}

void tst_PackageManagerCore::offlineOnly()
{
    QFETCH(QString, resource);
    QFETCH(qint64, marker);
    QFETCH(bool, expected);

    const QString rcc = BuildTree::path(QStringLiteral(RESOURCE_DIR)) + "/offlineonly-" + resource + ".rcc";
    if (!resource.isEmpty())
        QVERIFY2(QResource::registerResource(rcc), qPrintable(rcc));
    QCOMPARE(QFileInfo::exists(":/config/config-internal.ini"), !resource.isEmpty());

    PackageManagerCore core(marker);
    const bool offlineOnly = core.isOfflineOnly();
    if (!resource.isEmpty())
        QVERIFY(QResource::unregisterResource(rcc));
    QCOMPARE(offlineOnly, expected);
}

void tst_PackageManagerCore::isProcessRunning()
{
    const PackageManagerCore core;

    const QFileInfo self(QCoreApplication::applicationFilePath());
    QVERIFY(core.isProcessRunning(self.canonicalFilePath()));
    QVERIFY(core.isProcessRunning("tst_packagemanagercore"));
    QVERIFY(!core.isProcessRunning("tst_packagemanagercor"));
    QVERIFY(!core.isProcessRunning("TST_PACKAGEMANAGERCORE"));
    QVERIFY(!core.isProcessRunning(QString()));

    // A program whose file name has dots is also found by the part before the first dot.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString program = QFileInfo(dir.path()).canonicalFilePath() + "/sleepy.helper.bin";
    QVERIFY(QFile::copy("/bin/sleep", program));
    QProcess process;
    process.start(program, {"30"});
    QVERIFY(process.waitForStarted());

    const QStringList found {program, "sleepy.helper.bin", "sleepy"};
    for (const QString &name : found)
        QVERIFY2(core.isProcessRunning(name), qPrintable(name));
    const QStringList notFound {"sleepy.helper", "helper", "bin", "/elsewhere/sleepy.helper.bin", "sleepy."};
    for (const QString &name : notFound)
        QVERIFY2(!core.isProcessRunning(name), qPrintable(name));

    process.kill();
    QVERIFY(process.waitForFinished());
    // By its full path: other runs of this test on the machine may have a helper of that name.
    QVERIFY(!core.isProcessRunning(program));
}

void tst_PackageManagerCore::delayedDeletionFromOperations()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const bool hadTemp = qEnvironmentVariableIsSet("TMPDIR");
    const QByteArray oldTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(dir.path()));
    const QString busy = dir.filePath("busy");
    QVERIFY(QDir().mkpath(busy + "/sub"));

    PackageManagerCore core;
    core.addFilesForDelayedDeletion({"/from/earlier/run"});

    auto *first = new Operation(&core);
    first->registerForDelayedDeletion({"/a", "/b"});
    QString error;
    const bool moved = first->deleteFileNowOrLater(busy, &error);
    if (hadTemp)
        qputenv("TMPDIR", oldTemp);
    else
        qunsetenv("TMPDIR");
    QVERIFY2(moved, qPrintable(error));
    const QStringList firstFiles = first->filesForDelayedDeletion();
    QCOMPARE(firstFiles.size(), 3);
    QVERIFY(core.filesForDelayedDeletion() == QStringList("/from/earlier/run"));

    delete first;
    auto *second = new Operation(&core);
    second->registerForDelayedDeletion({"/a"});
    delete second;
    delete new Operation(&core);

    QCOMPARE(core.filesForDelayedDeletion(),
             QStringList({"/from/earlier/run"}) + firstFiles + QStringList("/a"));
    QVERIFY(QFileInfo(firstFiles.last()).isDir());
}

void tst_PackageManagerCore::sanityCheck_data()
{
    QTest::addColumn<qint64>("marker");
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QStringList>("operations");
    QTest::addColumn<QString>("missing");
    QTest::addColumn<QString>("orphaned");

    const QStringList none;
    QTest::newRow("installer without operations") << qint64(Ovrin::InstallerMarker) << QStringList{"A"} << none
                                                  << QString() << QString();
    QTest::newRow("consistent tool") << qint64(Ovrin::UninstallerMarker) << QStringList{"A", "B"}
                                     << QStringList{"A", "B", "A", ""} << QString() << QString();
    QTest::newRow("package without operations") << qint64(Ovrin::UninstallerMarker) << QStringList{"A", "B"}
                                                << QStringList{"A"} << "(\"B\")" << "()";
    QTest::newRow("orphaned operation") << qint64(Ovrin::UpdaterMarker) << QStringList{"A"}
                                        << QStringList{"A", "C"} << "()" << "(\"C\")";
    QTest::newRow("package manager") << qint64(Ovrin::PackageManagerMarker) << QStringList{"A"}
                                     << QStringList{"A"} << QString() << QString();
}

void tst_PackageManagerCore::sanityCheck()
{
    QFETCH(qint64, marker);
    QFETCH(QStringList, installed);
    QFETCH(QStringList, operations);
    QFETCH(QString, missing);
    QFETCH(QString, orphaned);

    prepareTarget(installed);
    QList<Ovrin::OperationBlob> blobs;
    for (const QString &component : operations)
        blobs.append(operationBlob("Mkdir", component));

    MessageRecorder recorder;
    const auto core = fullCore(marker, blobs);
    QCOMPARE(core->status(), PackageManagerCore::Unfinished);
    QCOMPARE(PackageManagerCorePrivate::get(core.get())->m_restoredOperations.size(), operations.size());

    const QStringList boxes = recorder.lines(QtDebugMsg).filter("message box \"Corrupt_Installation_Error\"");
    if (missing.isNull()) {
        QVERIFY(recorder.contains(QtDebugMsg, "Operations sanity check succeeded."));
        QVERIFY(recorder.lines(QtCriticalMsg).isEmpty());
        QVERIFY(boxes.isEmpty());
        return;
    }
    QVERIFY(!recorder.contains(QtDebugMsg, "Operations sanity check succeeded."));
    QCOMPARE(recorder.lines(QtCriticalMsg), QStringList({"Operations missing for installed packages " + missing,
                                                         "Orphaned operations " + orphaned}));
    QCOMPARE(boxes, QStringList({"Created critical message box \"Corrupt_Installation_Error\": \"Corrupt "
                                 "installation\", \"Your installation seems to be corrupted. Please consider "
                                 "re-installing from scratch.\"",
                                 "Answered message box \"Corrupt_Installation_Error\" with Ok (no GUI, default "
                                 "button)"}));
}

void tst_PackageManagerCore::unknownOperationsSkipped()
{
    prepareTarget({"A"});
    const QList<Ovrin::OperationBlob> blobs {operationBlob("Mkdir", "A"), Ovrin::OperationBlob("NoSuchOperation", "<x/>"),
                                             Ovrin::OperationBlob("Copy", "<not xml"), operationBlob("Delete", "A")};
    MessageRecorder recorder;
    const auto core = fullCore(Ovrin::UninstallerMarker, blobs);
    QVERIFY(recorder.contains(QtWarningMsg, "Failed to load unknown operation NoSuchOperation"));
    QVERIFY(recorder.contains(QtWarningMsg, "Failed to load XML for operation Copy"));
    QStringList names;
    for (const RivoUpdater::UpdateOperation *operation : PackageManagerCorePrivate::get(core.get())->m_restoredOperations)
        names.append(operation->name());
    QCOMPARE(names, QStringList({"Mkdir", "Delete"}));
    QVERIFY(recorder.contains(QtDebugMsg, "Operations sanity check succeeded."));
}

void tst_PackageManagerCore::installationLog_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("canceled");
    QTest::addColumn<QString>("logName");
    QTest::addColumn<QString>("expected"); // file name in the target directory; empty: no log

    QTest::newRow("installer") << "installer" << false << "-" << "InstallationLog.txt";
    QTest::newRow("canceled installer") << "installer" << true << "-" << QString();
    QTest::newRow("uninstaller") << "uninstaller" << false << "-" << QString();
    QTest::newRow("canceled updater") << "updater" << true << "-" << "InstallationLog.txt";
    QTest::newRow("package manager") << "packagemanager" << false << "-" << "InstallationLog.txt";
    QTest::newRow("own name") << "installer" << false << "setup.log" << "setup.log";
    QTest::newRow("name leaving the target") << "installer" << false << "../escape.log" << "InstallationLog.txt";
    QTest::newRow("absolute name") << "installer" << false << "@HomeDir@/absolute.log" << "InstallationLog.txt";
    QTest::newRow("dot dot") << "installer" << false << ".." << "InstallationLog.txt";
}

void tst_PackageManagerCore::installationLog()
{
    QFETCH(QString, mode);
    QFETCH(bool, canceled);
    QFETCH(QString, logName);
    QFETCH(QString, expected);

    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString target = home.path() + "/target";
    QVERIFY(QDir().mkpath(target));

    QProcess helper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.path());
    helper.setProcessEnvironment(environment);
    helper.start(BuildTree::path(QStringLiteral(LOG_HELPER)), {mode, canceled ? "1" : "0", logName});
    QVERIFY2(helper.waitForFinished(120000), qPrintable(helper.errorString()));
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helper.exitCode(), 0);

    QStringList written = QDir(target).entryList(QDir::Files);
    written.removeAll("components.xml");
    QCOMPARE(written, expected.isEmpty() ? QStringList() : QStringList(expected));
    // Nothing lands outside the target directory.
    QCOMPARE(QDir(home.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
    if (expected.isEmpty())
        return;
    QFile log(target + "/" + expected);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    QVERIFY(text.startsWith("************************************* Invoked: "));
    QVERIFY(text.contains("line from the helper"));
}

void tst_PackageManagerCore::runWithoutRuns()
{
    PackageManagerCore none;
    QSignalSpy spy(&none, &PackageManagerCore::statusChanged);
    QVERIFY(!none.run());
    QCOMPARE(spy.count(), 0);

    // In a run mode the run of that mode starts: here the uninstallation, which needs a target.
    PackageManagerCore uninstaller(Ovrin::UninstallerMarker);
    QSignalSpy finished(&uninstaller, &PackageManagerCore::uninstallationFinished);
    QVERIFY(!uninstaller.run());
    QCOMPARE(uninstaller.status(), PackageManagerCore::Failure);
    QCOMPARE(uninstaller.error(), QString("Variable 'TargetDir' not set."));
    QCOMPARE(finished.count(), 1);
}

void tst_PackageManagerCore::finishedWithSuccess()
{
    PackageManagerCore core(Ovrin::UpdaterMarker);
    PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);
    QVERIFY(!core.finishedWithSuccess());
    d->setStatus(PackageManagerCore::Success);
    QVERIFY(core.finishedWithSuccess());
    d->setStatus(PackageManagerCore::Failure);
    QVERIFY(!core.finishedWithSuccess());

    // Nothing pending: nothing to write.
    core.writeMaintenanceTool();
    d->m_maintenanceToolWritePending = true;
    QVERIFY(core.finishedWithSuccess());
    d->setStatus(PackageManagerCore::Running);
    // No target to write into: the failure goes to the "WriteError" box, the write is no longer pending.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Created critical message box \"WriteError\""));
    core.writeMaintenanceTool();
    QCOMPARE(core.status(), PackageManagerCore::Failure);
    QVERIFY(!d->m_maintenanceToolWritePending);
}

void tst_PackageManagerCore::cancel()
{
    const auto core = fullCore(Ovrin::InstallerMarker);
    PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core.get());
    QSignalSpy interrupted(core.get(), &PackageManagerCore::installationInterrupted);
    QVERIFY(interrupted.isValid());

    core->setCanceled();
    QCOMPARE(core->status(), PackageManagerCore::Canceled);
    QCOMPARE(d->m_metadataJob.error(), int(Job::ErrorCanceled));
    QCOMPARE(interrupted.count(), 0);

    // Once the metadata is fetched, a cancel leaves the job alone.
    const auto fetched = fullCore(Ovrin::InstallerMarker);
    PackageManagerCorePrivate *fd = PackageManagerCorePrivate::get(fetched.get());
    fd->m_metadataFetched = true;
    QSignalSpy fetchedInterrupted(fetched.get(), &PackageManagerCore::installationInterrupted);
    fetched->interrupt();
    QCOMPARE(fetched->status(), PackageManagerCore::Canceled);
    QCOMPARE(fd->m_metadataJob.error(), int(Job::ErrorNone));
    QCOMPARE(fetchedInterrupted.count(), 1);

    fetched->cancelMetaInfoJob();
    QCOMPARE(fd->m_metadataJob.error(), int(Job::ErrorCanceled));

    // The job is a member of the engine: a cancel never schedules it for deletion.
    PackageManagerCore plain;
    plain.setCanceled();
    QPointer<Job> job = &PackageManagerCorePrivate::get(&plain)->m_metadataJob;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(job);
}

void tst_PackageManagerCore::elevation()
{
    // Root needs no privileged server.
    if (geteuid() == 0) {
        QVERIFY(PackageManagerCore::gainAdminRights());
        QVERIFY(!Ovrin::RemoteClient::instance().isActive());
    }

    // A failed elevation asks through the box "AuthorizationError", never with the key in it.
    // Without a GUI its default Retry comes back at once: nobody could answer otherwise, so
    // there is no second try.
    const QString key = "k3y-" + QString::number(getpid());
    PackageManagerCore core(Ovrin::InstallerMarker, {}, "socket", key, Ovrin::Protocol::Mode::Production);
    Ovrin::RemoteClient::instance().setAuthorizationFallbackDisabled(true);
    Ovrin::AdminAuthorization::setElevationCommand("/bin/false");
    QStringList boxes;
    {
        DebugRecorder recorder;
        if (geteuid() == 0) {
            Ovrin::RemoteClient::instance().setActive(true);
            QVERIFY(!Ovrin::RemoteClient::instance().isActive());
        } else {
            try {
                PackageManagerCore::gainAdminRights();
                QFAIL("no exception");
            } catch (const Ovrin::Error &error) {
                QCOMPARE(error.message(), QString("Error while elevating access rights."));
            }
        }
        boxes = recorder.lines().filter("Created critical message box \"AuthorizationError\"");
    }
    Ovrin::AdminAuthorization::setElevationCommand(QString());

    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.first().contains(": \"Cannot get authorization.\", \"Cannot get authorization that is "
                                    "needed for continuing the installation.\\n\\nPlease start the setup "
                                    "program as a user with the appropriate rights.\\nOr accept the elevation "
                                    "of access rights if being asked.\""),
             qPrintable(boxes.first()));
    QVERIFY(!boxes.first().contains(key));
    PackageManagerCore::dropAdminRights();
    QVERIFY(!Ovrin::RemoteClient::instance().isActive());
}

void tst_PackageManagerCore::componentListsAndScriptEngine()
{
    PackageManagerCore core(Ovrin::UpdaterMarker);
    PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);

    QPointer<Ovrin::Component> root = new Ovrin::Component(&core);
    QPointer<Ovrin::Component> replacing = new Ovrin::Component(&core);
    QPointer<Ovrin::Component> replaced = new Ovrin::Component(&core);
    QPointer<Ovrin::Component> updater = new Ovrin::Component(&core);
    QPointer<Ovrin::Component> dependency = new Ovrin::Component(&core);
    d->m_rootComponents << root << replacing;
    d->m_rootReplacements << replaced;
    d->m_rootComponentsToReplace.insert("old", qMakePair(replacing.data(), replaced.data()));
    d->m_updaterComponents << updater;
    d->m_updaterDependencyComponents << dependency << updater;
    d->m_installSelectionCalculated = true;

    QPointer<Ovrin::ScriptEngine> engine = core.componentScriptEngine();
    QVERIFY(engine);
    QCOMPARE(core.componentScriptEngine(), engine.data());

    // Clearing the full tree keeps the engine that the updater's components run in.
    d->clearAllComponentLists();
    QVERIFY(!root && !replacing && !replaced);
    QVERIFY(d->m_rootComponents.isEmpty() && d->m_rootReplacements.isEmpty());
    QVERIFY(d->m_rootComponentsToReplace.isEmpty());
    QVERIFY(!d->m_installSelectionCalculated);
    QVERIFY(updater && dependency);
    QVERIFY(engine);

    d->clearUpdaterComponentLists(); // a component in two lists is deleted once
    QVERIFY(!updater && !dependency);
    QVERIFY(!engine);
    QVERIFY(core.componentScriptEngine());
    QCOMPARE(core.componentScriptEngine()->parent(), &core);

    // And the other way round.
    QPointer<Ovrin::Component> again = new Ovrin::Component(&core);
    d->m_rootComponents << again;
    engine = core.componentScriptEngine();
    d->clearUpdaterComponentLists();
    QVERIFY(engine && again);
    d->clearAllComponentLists();
    QVERIFY(!engine && !again);
}

void tst_PackageManagerCore::maintenanceDirectory_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << "/bin" << "/bin";
    QTest::newRow("bundle") << "/Tool.app/Contents/MacOS" << "";
    QTest::newRow("not a bundle") << "/NoContents.app/Other/MacOS" << "/NoContents.app/Other/MacOS";
    QTest::newRow("no app suffix") << "/Tool/Contents/MacOS" << "/Tool/Contents/MacOS";
}

void tst_PackageManagerCore::maintenanceDirectory()
{
    QFETCH(QString, program);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir().mkpath(dir.path() + program));
    QCOMPARE(PackageManagerCorePrivate::maintenanceDirectory(dir.path() + program), dir.path() + expected);
}

void tst_PackageManagerCore::maintenanceSettings()
{
    prepareTarget({});
    const QString target = targetDirectory();
    const QString leftover = target + "/leftover.tmp";
    {
        QFile file(leftover);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    Ovrin::Repository::registerMetaType();
    {
        QSettings ini(target + "/maintenance.ini", QSettings::IniFormat);
        ini.setValue("Variables", QVariantHash {{"TargetDir", "@RELOCATABLE_PATH@"},
                                                {"BinDir", "@RELOCATABLE_PATH@/bin"},
                                                {"Other", "/opt/other"}});
        ini.setValue("DefaultRepositories",
                     QVariantList {QVariant::fromValue(Ovrin::Repository(QUrl("http://127.0.0.1:1/stored"), true))});
        ini.setValue("FilesForDelayedDeletion", QStringList {leftover, target + "/gone-already"});
    }
    {
        QFile xml(target + "/network.xml");
        QVERIFY(xml.open(QIODevice::WriteOnly));
        xml.write("<?xml version=\"1.0\"?>\n<Root><Outside><ProxyType>1</ProxyType></Outside>\n"
                  "<Network><ProxyType>2</ProxyType>"
                  "<Ftp><Host>ftp.proxy</Host><Port>2121</Port><Username>fu</Username><Password>fp</Password></Ftp>"
                  "<Http><Host>http.proxy</Host><Port>abc</Port><Other>x</Other></Http>"
                  "<Unknown><Host>ignored</Host></Unknown>"
                  "<Repositories>"
                  "<Repository><Host>http://127.0.0.1:1/one</Host><Username>u</Username><Password>p</Password>"
                  "<DisplayName>One</DisplayName><Enabled>1</Enabled></Repository>"
                  "<Repository><Host>http://127.0.0.1:1/two</Host><Enabled>yes</Enabled></Repository>"
                  "<NotARepository/>"
                  "</Repositories></Network></Root>");
    }

    const auto core = fullCore(Ovrin::UninstallerMarker);
    QCOMPARE(core->value("TargetDir"), target);
    QCOMPARE(core->value("BinDir"), target + "/bin");
    QCOMPARE(core->value("Other"), QString("/opt/other"));

    const QSet<Ovrin::Repository> defaults = core->settings().defaultRepositories();
    QCOMPARE(defaults.size(), 1);
    QCOMPARE(defaults.begin()->url(), QUrl("http://127.0.0.1:1/stored"));

    QVERIFY(!QFile::exists(leftover));
    QCOMPARE(core->filesForDelayedDeletion(), QStringList());

    const Ovrin::Settings &settings = core->settings();
    QCOMPARE(settings.proxyType(), Ovrin::Settings::ProxyUser);
    QCOMPARE(settings.ftpProxy().hostName(), QString("ftp.proxy"));
    QCOMPARE(settings.ftpProxy().port(), quint16(2121));
    QCOMPARE(settings.ftpProxy().user(), QString("fu"));
    QCOMPARE(settings.ftpProxy().password(), QString("fp"));
    QCOMPARE(settings.ftpProxy().type(), QNetworkProxy::HttpProxy);
    QCOMPARE(settings.httpProxy().hostName(), QString("http.proxy"));
    QCOMPARE(settings.httpProxy().port(), quint16(0));

    QHash<QString, Ovrin::Repository> users;
    const QSet<Ovrin::Repository> userRepositories = settings.userRepositories();
    for (const Ovrin::Repository &repository : userRepositories)
        users.insert(repository.url().toString(), repository);
    QCOMPARE(users.size(), 2);
    const Ovrin::Repository one = users.value("http://127.0.0.1:1/one");
    QVERIFY(one.isEnabled());
    QCOMPARE(one.username(), QString("u"));
    QCOMPARE(one.password(), QString("p"));
    QCOMPARE(one.displayname(), QString("One"));
    QVERIFY(!users.value("http://127.0.0.1:1/two").isEnabled());

    // The installer reads none of it.
    const auto installer = fullCore(Ovrin::InstallerMarker);
    QCOMPARE(installer->value("BinDir"), QString());
    QCOMPARE(installer->settings().proxyType(), Ovrin::Settings::ProxyNone);
}

void tst_PackageManagerCore::variables()
{
    const auto core = fullCore(Ovrin::InstallerMarker);
    QSignalSpy spy(core.get(), &PackageManagerCore::valueChanged);
    QVERIFY(spy.isValid());

    QCOMPARE(core->value("TargetDir"), targetDirectory());
    QCOMPARE(core->values("RunProgramArguments"), QStringList({"--one", "--two"}));
    QCOMPARE(core->values("Missing", {"fallback"}), QStringList("fallback"));
    core->setValue("List", "a,b, c");
    QCOMPARE(core->values("List"), QStringList("a,b, c"));
    QVERIFY(core->containsValue("RunProgram"));
    QVERIFY(core->containsValue("List"));
    QVERIFY(!core->containsValue("Missing"));

    spy.clear();
    core->setValue("Sub", "@TargetDir@/sub");
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.takeFirst(), QVariantList({QString("Sub"), QString(targetDirectory() + "/sub")}));
    core->setValue("Sub", "@TargetDir@/sub");
    QCOMPARE(spy.count(), 0);

    QCOMPARE(core->replaceVariables(QStringList({"@ProductName@ @ProductVersion@", "plain", "@Missing@x"})),
             QStringList({"CoreTest 2.0", "plain", "x"}));
    QCOMPARE(core->replaceVariables(QByteArray("@ProductName@@")), QByteArray("CoreTest@"));
}

void tst_PackageManagerCore::repositories()
{
    const auto core = fullCore(Ovrin::InstallerMarker);
    QTemporaryDir local;
    QVERIFY(local.isValid());

    core->addUserRepositories({local.path(), "http://user:secret@127.0.0.1:1/repo"});
    QHash<QString, Ovrin::Repository> users;
    const QSet<Ovrin::Repository> userRepositories = core->settings().userRepositories();
    for (const Ovrin::Repository &repository : userRepositories)
        users.insert(repository.url().toString(), repository);
    QVERIFY2(users.contains("file://" + local.path()), qPrintable(users.keys().join(' ')));
    QVERIFY(users.value("file://" + local.path()).url().toString().startsWith("file:///"));
    const Ovrin::Repository remote = users.value("http://127.0.0.1:1/repo");
    QCOMPARE(remote.username(), QString("user"));
    QCOMPARE(remote.password(), QString("secret"));
    core->addUserRepositories({"http://127.0.0.1:1/more"});
    QCOMPARE(core->settings().userRepositories().size(), 3);

    core->setTemporaryRepositories({"http://127.0.0.1:1/first"}, true);
    QVERIFY(core->settings().hasReplacementRepos());
    core->setTemporaryRepositories({"http://127.0.0.1:1/second", "http://127.0.0.1:1/third"}, false, true);
    const QSet<Ovrin::Repository> temporary = core->settings().temporaryRepositories();
    QCOMPARE(temporary.size(), 2);
    for (const Ovrin::Repository &repository : temporary) {
        QVERIFY(repository.isCompressed());
        QVERIFY(repository.url().toString() != "http://127.0.0.1:1/first");
    }
    QVERIFY(!core->settings().hasReplacementRepos());
    QCOMPARE(core->settings().repositories().size(), 1 + 3 + 2);
}

void tst_PackageManagerCore::networkSettingsChanged()
{
    prepareTarget({});
    const auto core = fullCore(Ovrin::InstallerMarker);
    PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core.get());
    d->m_remoteUpdatesCached = d->m_compressedUpdatesCached = d->m_metadataFetched = d->m_packageSourcesReady = true;
    QSignalSpy changed(core.get(), &PackageManagerCore::coreNetworkSettingsChanged);
    QVERIFY(changed.isValid());

    core->networkSettingsChanged();
    QCOMPARE(changed.count(), 1);
    QVERIFY(!d->m_remoteUpdatesCached && !d->m_metadataFetched && !d->m_packageSourcesReady);
    QVERIFY(d->m_compressedUpdatesCached);
    QCOMPARE(d->m_metadataJob.error(), int(Job::ErrorCanceled));
    QCOMPARE(QDir(targetDirectory()).entryList(QDir::Files), QStringList("components.xml"));

    // A maintenance tool stores the settings first.
    const auto tool = fullCore(Ovrin::UpdaterMarker);
    QSignalSpy toolChanged(tool.get(), &PackageManagerCore::coreNetworkSettingsChanged);
    tool->networkSettingsChanged();
    QCOMPARE(toolChanged.count(), 1);
    QVERIFY(QFileInfo::exists(targetDirectory() + "/maintenance.ini"));
    QVERIFY(QFileInfo::exists(targetDirectory() + "/network.xml"));
    QVERIFY(!PackageManagerCorePrivate::get(tool.get())->m_metadataFetched);
}

void tst_PackageManagerCore::proxyFactories()
{
    const auto core = fullCore(Ovrin::InstallerMarker);
    std::unique_ptr<Ovrin::PackageManagerProxyFactory> first(core->proxyFactory());
    std::unique_ptr<Ovrin::PackageManagerProxyFactory> second(core->proxyFactory());
    QVERIFY(first && second && first.get() != second.get());

    core->settings().setProxyType(Ovrin::Settings::ProxyUser);
    core->settings().setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "proxy.test", 3128));
    auto *stored = new Ovrin::PackageManagerProxyFactory(core.get());
    stored->setProxyCredentials(QNetworkProxy(QNetworkProxy::HttpProxy, "proxy.test", 3128), "name", "word");
    core->setProxyFactory(stored);

    // Copies carry the stored credentials; deleting a copy leaves the stored factory whole.
    std::unique_ptr<Ovrin::PackageManagerProxyFactory> copy(core->proxyFactory());
    QVERIFY(copy.get() != stored);
    const QList<QNetworkProxy> proxies = copy->queryProxy(QNetworkProxyQuery(QUrl("http://127.0.0.1:1/x")));
    QCOMPARE(proxies.size(), 1);
    QCOMPARE(proxies.first().user(), QString("name"));
    copy.reset();
    std::unique_ptr<Ovrin::PackageManagerProxyFactory> again(core->proxyFactory());
    QCOMPARE(again->queryProxy(QNetworkProxyQuery(QUrl("https://127.0.0.1:1/x"))).first().password(),
             QString("word"));
}

void tst_PackageManagerCore::resetEngine()
{
    prepareTarget({});
    {
        QSettings ini(targetDirectory() + "/maintenance.ini", QSettings::IniFormat);
        ini.setValue("Variables", QVariantHash {{"Stored", "@RELOCATABLE_PATH@/s"}});
    }
    const auto core = fullCore(Ovrin::PackageManagerMarker);
    PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core.get());
    QSignalSpy status(core.get(), &PackageManagerCore::statusChanged);
    QVERIFY(status.isValid());

    core->setValue("Mine", "1");
    core->setValue("Stored", "changed");
    core->setNeedsHardRestart(true);
    core->setCompleteUninstallation(true);
    core->setStubhostBinary("/opt/base");
    QTest::ignoreMessage(QtDebugMsg, "bad");
    d->setStatus(PackageManagerCore::Failure, "bad");
    status.clear();

    core->reset({{"Kept", "k"}});
    QCOMPARE(core->value("Mine"), QString());
    QCOMPARE(core->value("Kept"), QString("k"));
    QCOMPARE(core->value("Stored"), targetDirectory() + "/s");
    QCOMPARE(core->status(), PackageManagerCore::Unfinished);
    QCOMPARE(status.count(), 0);
    QCOMPARE(core->error(), QString("bad"));
    QVERIFY(!core->needsHardRestart());
    QVERIFY(!d->m_completeUninstallation);
    QVERIFY(d->m_stubhostBinary.isEmpty());
}

void tst_PackageManagerCore::metaJobRelays()
{
    const auto core = fullCore(Ovrin::InstallerMarker);
    PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core.get());
    QCOMPARE(d->m_remotePackageSources.size(), 1);
    QCOMPARE(d->m_remotePackageSources.begin()->url, QUrl("resource://metadata/"));
    QCOMPARE(d->m_localPackageHub->applicationName(), QString("CoreTest"));
    QCOMPARE(d->m_localPackageHub->applicationVersion(), QString("1.0.0"));

    QSignalSpy info(core.get(), &PackageManagerCore::metaJobInfoMessage);
    QVERIFY(info.isValid());
    core->reset({}); // connections are made once, however often the engine starts
    d->m_metadataJob.start();
    d->m_metadataJob.waitForFinished();
    QCOMPARE(info.count(), 2);
    QCOMPARE(info.first().at(0).toString(), QString("Preparing meta information download..."));
    QCOMPARE(info.at(1).at(0).toString(), QString("Retrieving meta information from remote repository..."));
    // The configured repository cannot be reached: it is left out, which is no failure.
    QCOMPARE(d->m_metadataJob.error(), int(Job::ErrorNone));
    QVERIFY(d->m_metadataJob.fetchedMetadata().isEmpty());

    // Each run start resets the progress once.
    QSignalSpy progressReset(Ovrin::ProgressCoordinator::instance(), &Ovrin::ProgressCoordinator::detailTextResetNeeded);
    QSignalSpy started(core.get(), &PackageManagerCore::installationStarted);
    Q_EMIT d->installationStarted();
    Q_EMIT d->uninstallationStarted();
    QCOMPARE(progressReset.count(), 2);
    QCOMPARE(started.count(), 1);
}

QTEST_GUILESS_MAIN(tst_PackageManagerCore)
#include "tst_packagemanagercore.moc"
