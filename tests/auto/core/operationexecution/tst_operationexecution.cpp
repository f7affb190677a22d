// SPDX-License-Identifier: LGPL-2.1-or-later
#include "debugrecorder.h"
#include "filetestutils.h"
#include "sevenziptestutils.h"

#include "init.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "progresscoordinator.h"
#include "sysinfo.h"
#include "updateoperation.h"
#include "updateoperationfactory.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFutureInterface>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <memory>

using FileTest::readFile;
using FileTest::writeFile;
using Ovrin::PackageManagerCore;
using Ovrin::PackageManagerCorePrivate;

namespace {

// Not a QObject: has none of the optional members.
class PlainOperation : public RivoUpdater::UpdateOperation
{
public:
    explicit PlainOperation(PackageManagerCore *core, const QString &name = QStringLiteral("Plain"))
        : UpdateOperation(core)
    {
        setName(name);
    }
    void backup() override { ++backups; }
    bool performOperation() override
    {
        ++performs;
        if (!succeed)
            setError(OperationFailed, QStringLiteral("plain failure"));
        return succeed;
    }
    bool undoOperation() override
    {
        ++undos;
        return true;
    }
    bool testOperation() override { return true; }

    int backups = 0;
    int performs = 0;
    int undos = 0;
    bool succeed = true;
};

// Performing waits until the test (or a cancel) lets it go; it can have a method run on the
// thread that owns it while it waits.
class WaitingOperation : public QObject, public RivoUpdater::UpdateOperation
{
    Q_OBJECT
    Q_INTERFACES(RivoUpdater::UpdateOperation)

public:
    explicit WaitingOperation(PackageManagerCore *core) : UpdateOperation(core)
    {
        setName(QStringLiteral("Waiting"));
    }
    void backup() override { }
    bool performOperation() override
    {
        stepThread = QThread::currentThread();
        if (askForGuiCall)
            Q_EMIT requestBlockingExecution(QStringLiteral("runOnOwnerThread"));
        guiCallDoneBeforeReturn = guiCallThread != nullptr;
        Q_EMIT outputTextChanged(QStringLiteral("waiting"));
        Q_EMIT progressChanged(0.5);
        const bool released = release.tryAcquire(1, 20000);
        Q_EMIT progressChanged(1.0);
        return released && !canceled.load();
    }
    bool undoOperation() override { return true; }
    bool testOperation() override { return true; }

    Q_INVOKABLE void runOnOwnerThread() { guiCallThread = QThread::currentThread(); }

    QSemaphore release;
    std::atomic<bool> canceled { false };
    bool askForGuiCall = false;
    QThread *stepThread = nullptr;
    QThread *guiCallThread = nullptr;
    bool guiCallDoneBeforeReturn = false;

Q_SIGNALS:
    void outputTextChanged(const QString &text);
    void progressChanged(double fraction);
    void requestBlockingExecution(const QString &method);

public Q_SLOTS:
    void cancelOperation()
    {
        canceled.store(true);
        release.release();
    }
};

// Emits progress from whichever thread calls it.
class ProgressRelay : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    void progressChanged(double fraction);
};

// Reports its progress as the extraction does: a helper emits it on the step's thread and the
// operation passes it on, so the progress is queued to the operation, not to the coordinator.
class RelayingOperation : public QObject, public RivoUpdater::UpdateOperation
{
    Q_OBJECT
    Q_INTERFACES(RivoUpdater::UpdateOperation)

public:
    explicit RelayingOperation(PackageManagerCore *core) : UpdateOperation(core)
    {
        setName(QStringLiteral("Relaying"));
        connect(&m_relay, &ProgressRelay::progressChanged, this, &RelayingOperation::progressChanged);
    }
    void backup() override { }
    bool performOperation() override
    {
        Q_EMIT m_relay.progressChanged(0.5);
        Q_EMIT m_relay.progressChanged(1.0);
        return true;
    }
    bool undoOperation() override { return true; }
    bool testOperation() override { return true; }

Q_SIGNALS:
    void progressChanged(double fraction);

private:
    ProgressRelay m_relay;
};

RivoUpdater::UpdateOperation *create(const QString &name, PackageManagerCore *core,
                                     const QStringList &arguments = {})
{
    RivoUpdater::UpdateOperation *operation = RivoUpdater::UpdateOperationFactory::instance().createProduct(name, core);
    if (operation)
        operation->setArguments(arguments);
    return operation;
}

} // namespace

class tst_OperationExecution : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void guiThreadRunsWhileStepWaits();
    void finishedFutureSkipsTheLoop();
    void stepsOfRealOperations();
    void failureCarriedBack();
    void unknownStepType();
    void extractProgressAndOutputRelayed();
    void progressOfShortSteps();
    void cancelReachesExecute();
    void cancelReachesOperation();
    void blockingMethodInvocation();
    void methodInvocationWithoutSender();
    void connectWithoutOptionalMembers();
    void tracing_data();
    void tracing();
    void tracingHidesUrlCredentials_data();
    void tracingHidesUrlCredentials();
    void countProgressOperations();
    void ownedOperations();
    void processRunning_data();
    void processRunning();
    void runningProcessesFromList();

private:
    QString m_archive;
    QTemporaryDir m_archives;
};

void tst_OperationExecution::initTestCase()
{
    Ovrin::init();
    QVERIFY(m_archives.isValid());
    if (QStandardPaths::findExecutable(QStringLiteral("7z")).isEmpty())
        return;
    const QString source = m_archives.filePath(QStringLiteral("source"));
    QByteArray chunk(256 * 1024, '\0');
    for (int i = 0; i < 12; ++i) {
        for (int j = 0; j < chunk.size(); ++j)
            chunk[j] = char((j * 31 + i * 7) ^ (j >> 3));
        QVERIFY(writeFile(source + QString::asprintf("/data/file%02d.bin", i), chunk));
    }
    m_archive = m_archives.filePath(QStringLiteral("data.7z"));
    const SevenZipTest::ProcessResult result = SevenZipTest::run7z(
        { QStringLiteral("a"), QStringLiteral("-bd"), QStringLiteral("-mx=1"), QStringLiteral("-ms=off"),
          m_archive, QStringLiteral(".") },
        source);
    QVERIFY2(result.exitCode == 0, result.output.constData());
}

void tst_OperationExecution::init()
{
    Ovrin::ProgressCoordinator::instance()->reset();
}

void tst_OperationExecution::guiThreadRunsWhileStepWaits()
{
    PackageManagerCore core;
    WaitingOperation operation(&core);

    // The step goes on only after the GUI thread's timer has fired a few times during it.
    int ticks = 0;
    QTimer timer;
    timer.setInterval(5);
    connect(&timer, &QTimer::timeout, this, [&] {
        if (++ticks == 5)
            operation.release.release();
    });
    timer.start();

    QElapsedTimer clock;
    clock.start();
    QVERIFY(PackageManagerCorePrivate::performOperationThreaded(&operation, PackageManagerCorePrivate::Perform));
    QVERIFY2(clock.elapsed() < 20000, "the step was never released");
    QVERIFY(ticks >= 5);
    QVERIFY(operation.stepThread);
    QVERIFY(operation.stepThread != QThread::currentThread());
}

void tst_OperationExecution::finishedFutureSkipsTheLoop()
{
    QFutureInterface<bool> done;
    done.reportStarted();
    const bool value = true;
    done.reportResult(&value);
    done.reportFinished();

    bool eventsProcessed = false;
    QMetaObject::invokeMethod(this, [&] { eventsProcessed = true; }, Qt::QueuedConnection);
    QCOMPARE(Ovrin::waitInEventLoop(done.future()), true);
    QVERIFY(!eventsProcessed);
    QTRY_VERIFY(eventsProcessed);
}

void tst_OperationExecution::stepsOfRealOperations()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("source.txt"));
    const QString target = dir.filePath(QStringLiteral("target.txt"));
    QVERIFY(writeFile(source, "new\n"));
    QVERIFY(writeFile(target, "old\n"));

    PackageManagerCore core;
    std::unique_ptr<RivoUpdater::UpdateOperation> copy(create(QStringLiteral("Copy"), &core, { source, target }));
    QVERIFY(copy);
    QVERIFY(PackageManagerCorePrivate::performOperationThreaded(copy.get(), PackageManagerCorePrivate::Backup));
    QVERIFY(PackageManagerCorePrivate::performOperationThreaded(copy.get(), PackageManagerCorePrivate::Perform));
    QCOMPARE(readFile(target), QByteArray("new\n"));
    QVERIFY(PackageManagerCorePrivate::performOperationThreaded(copy.get(), PackageManagerCorePrivate::Undo));
    QCOMPARE(readFile(target), QByteArray("old\n"));

    const QString made = dir.filePath(QStringLiteral("made/deeper"));
    std::unique_ptr<RivoUpdater::UpdateOperation> mkdir(create(QStringLiteral("Mkdir"), &core, { made }));
    QVERIFY(PackageManagerCorePrivate::performOperationThreaded(mkdir.get(), PackageManagerCorePrivate::Backup));
    QVERIFY(PackageManagerCorePrivate::performOperationThreaded(mkdir.get()));
    QVERIFY(QFileInfo(made).isDir());
    QVERIFY(PackageManagerCorePrivate::performOperationThreaded(mkdir.get(), PackageManagerCorePrivate::Undo));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("made"))));
}

void tst_OperationExecution::failureCarriedBack()
{
    QTemporaryDir dir;
    PackageManagerCore core;
    std::unique_ptr<RivoUpdater::UpdateOperation> copy(create(
        QStringLiteral("Copy"), &core, { dir.filePath(QStringLiteral("missing")), dir.filePath(QStringLiteral("t")) }));
    QVERIFY(!PackageManagerCorePrivate::performOperationThreaded(copy.get(), PackageManagerCorePrivate::Perform));
    QCOMPARE(copy->error(), int(RivoUpdater::UpdateOperation::OperationFailed));
    QVERIFY(!copy->errorString().isEmpty());

    std::unique_ptr<RivoUpdater::UpdateOperation> invalid(create(QStringLiteral("Copy"), &core, { QStringLiteral("one") }));
    QVERIFY(!PackageManagerCorePrivate::performOperationThreaded(invalid.get()));
    QCOMPARE(invalid->error(), int(RivoUpdater::UpdateOperation::InvalidArguments));

    PlainOperation plain(&core);
    plain.succeed = false;
    QVERIFY(!PackageManagerCorePrivate::performOperationThreaded(&plain));
    QCOMPARE(plain.errorString(), QStringLiteral("plain failure"));
}

void tst_OperationExecution::unknownStepType()
{
    PackageManagerCore core;
    PlainOperation plain(&core);
    DebugRecorder recorder;
    QVERIFY(!PackageManagerCorePrivate::performOperationThreaded(&plain, PackageManagerCorePrivate::OperationType(7)));
    QCOMPARE(plain.backups + plain.performs + plain.undos, 0);
    // The tracer still closes.
    QCOMPARE(recorder.lines(), QStringList { QStringLiteral("Done") });
}

void tst_OperationExecution::extractProgressAndOutputRelayed()
{
    if (m_archive.isEmpty())
        QSKIP("Debian's 7z is needed to make the test archive");
    QTemporaryDir target;
    PackageManagerCore core;
    Ovrin::ProgressCoordinator *progress = Ovrin::ProgressCoordinator::instance();
    QSignalSpy details(progress, &Ovrin::ProgressCoordinator::detailTextChanged);
    QVERIFY(details.isValid());

    std::unique_ptr<RivoUpdater::UpdateOperation> extract(
        create(QStringLiteral("Extract"), &core, { m_archive, target.path() }));
    QVERIFY(extract);
    PackageManagerCorePrivate::get(&core)->connectOperationToInstaller(extract.get(), 0.5);

    QVERIFY(PackageManagerCorePrivate::performOperationThreaded(extract.get()));

    // Every report counts by the time the step returns, without another turn of the event loop.
    QCOMPARE(QDir(target.filePath(QStringLiteral("data"))).entryList(QDir::Files).size(), 12);
    QCOMPARE(progress->progressInPercentage(), 50);
    QVERIFY(!details.isEmpty());
    bool named = false;
    for (const QList<QVariant> &detail : qAsConst(details))
        named = named || detail.value(0).toString().contains(QLatin1String("file"));
    QVERIFY2(named, "no line names an extracted file");
}

// Steps so short that they are often done before the wait begins: their progress is in the
// figure when each returns, not delivered later into another step's or the run's end.
void tst_OperationExecution::progressOfShortSteps()
{
    PackageManagerCore core;
    Ovrin::ProgressCoordinator *progress = Ovrin::ProgressCoordinator::instance();
    for (int step = 1; step <= 20; ++step) {
        std::unique_ptr<RivoUpdater::UpdateOperation> minimum(create(QStringLiteral("MinimumProgress"), &core));
        QVERIFY(minimum);
        PackageManagerCorePrivate::get(&core)->connectOperationToInstaller(minimum.get(), 0.01);
        QVERIFY(PackageManagerCorePrivate::performOperationThreaded(minimum.get()));
        QCOMPARE(progress->progressInPercentage(), step);
    }
    // Progress passed on by the operation itself counts before the step returns as well.
    for (int step = 21; step <= 40; ++step) {
        RelayingOperation relaying(&core);
        PackageManagerCorePrivate::get(&core)->connectOperationToInstaller(&relaying, 0.01);
        QVERIFY(PackageManagerCorePrivate::performOperationThreaded(&relaying));
        QCOMPARE(progress->progressInPercentage(), step);
    }
}

void tst_OperationExecution::cancelReachesExecute()
{
    const QString shell = QStandardPaths::findExecutable(QStringLiteral("sh"));
    if (shell.isEmpty())
        QSKIP("sh is needed");
    PackageManagerCore core;
    std::unique_ptr<RivoUpdater::UpdateOperation> execute(
        create(QStringLiteral("Execute"), &core,
               { shell, QStringLiteral("-c"), QStringLiteral("echo started; exec sleep 120") }));
    QVERIFY(execute);
    PackageManagerCorePrivate::get(&core)->connectOperationToInstaller(execute.get(), 0.1);

    // Cancel once the program has shown that it runs.
    connect(Ovrin::ProgressCoordinator::instance(), &Ovrin::ProgressCoordinator::detailTextChanged, &core,
            [&core](const QString &text) {
                if (text.contains(QLatin1String("started")))
                    core.interrupt();
            });

    QElapsedTimer clock;
    clock.start();
    QVERIFY(!PackageManagerCorePrivate::performOperationThreaded(execute.get()));
    QVERIFY2(clock.elapsed() < 60000, "the program was not ended");
    QCOMPARE(core.status(), PackageManagerCore::Canceled);
    QCOMPARE(execute->error(), int(RivoUpdater::UpdateOperation::OperationFailed));
}

void tst_OperationExecution::cancelReachesOperation()
{
    PackageManagerCore core;
    WaitingOperation operation(&core);
    PackageManagerCorePrivate::get(&core)->connectOperationToInstaller(&operation, 1.0);
    QTimer::singleShot(0, &core, &PackageManagerCore::interrupt);
    QVERIFY(!PackageManagerCorePrivate::performOperationThreaded(&operation));
    QVERIFY(operation.canceled.load());
}

void tst_OperationExecution::blockingMethodInvocation()
{
    PackageManagerCore core;
    WaitingOperation operation(&core);
    operation.askForGuiCall = true;
    operation.release.release();
    PackageManagerCorePrivate::get(&core)->connectOperationCallMethodRequest(&operation);
    QVERIFY(PackageManagerCorePrivate::performOperationThreaded(&operation));
    QCOMPARE(operation.guiCallThread, QThread::currentThread());
    QVERIFY(operation.stepThread != QThread::currentThread());
    // The step waited for the method.
    QVERIFY(operation.guiCallDoneBeforeReturn);
}

void tst_OperationExecution::methodInvocationWithoutSender()
{
    PackageManagerCore core;
    // Called directly there is no operation to call back; nothing happens.
    QVERIFY(QMetaObject::invokeMethod(PackageManagerCorePrivate::get(&core), "handleMethodInvocationRequest",
                                      Qt::DirectConnection, Q_ARG(QString, QStringLiteral("deleteLater"))));

    // An operation without the signal is left alone.
    PlainOperation plain(&core);
    PackageManagerCorePrivate::get(&core)->connectOperationCallMethodRequest(&plain);
    PackageManagerCorePrivate::get(&core)->connectOperationCallMethodRequest(nullptr);
}

void tst_OperationExecution::connectWithoutOptionalMembers()
{
    PackageManagerCore core;
    PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);
    d->connectOperationToInstaller(nullptr, 0.5);
    PlainOperation plain(&core);
    d->connectOperationToInstaller(&plain, 0.5);

    // Copy has none of them either, though it is a registered operation.
    std::unique_ptr<RivoUpdater::UpdateOperation> copy(create(QStringLiteral("Copy"), &core));
    d->connectOperationToInstaller(copy.get(), 0.5);
    QCOMPARE(Ovrin::ProgressCoordinator::instance()->progressInPercentage(), 0);
}

void tst_OperationExecution::tracing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("component");
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("expected");

    const QStringList args = { QStringLiteral("\t- arguments: a, b c"), QStringLiteral("Done") };
    QTest::newRow("perform") << "Extract" << "main.tools" << int(PackageManagerCorePrivate::Perform)
                             << QStringList(QStringLiteral("perform main.tools operation: Extract")) + args;
    QTest::newRow("backup") << "Copy" << "x" << int(PackageManagerCorePrivate::Backup)
                            << QStringList(QStringLiteral("backup x operation: Copy")) + args;
    QTest::newRow("undo") << "Copy" << "x" << int(PackageManagerCorePrivate::Undo)
                          << QStringList(QStringLiteral("undo x operation: Copy")) + args;
    QTest::newRow("no component") << "Copy" << QString() << int(PackageManagerCorePrivate::Perform)
                                  << QStringList(QStringLiteral("perform  operation: Copy")) + args;
    QTest::newRow("minimum progress") << "MinimumProgress" << "x" << int(PackageManagerCorePrivate::Perform)
                                      << QStringList();
}

void tst_OperationExecution::tracing()
{
    QFETCH(QString, name);
    QFETCH(QString, component);
    QFETCH(int, type);
    QFETCH(QStringList, expected);

    PackageManagerCore core;
    PlainOperation operation(&core, name);
    operation.setArguments({ QStringLiteral("a"), QStringLiteral("b c") });
    if (!component.isNull())
        operation.setValue(QStringLiteral("component"), component);
    DebugRecorder recorder;
    QVERIFY(PackageManagerCorePrivate::performOperationThreaded(&operation, PackageManagerCorePrivate::OperationType(type)));
    QCOMPARE(recorder.lines(), expected);
}

void tst_OperationExecution::tracingHidesUrlCredentials_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("traced");

    QTest::newRow("user and password") << "https://user:s3cret@example.com/repo"
                                       << "https://example.com/repo";
    QTest::newRow("raw at sign in password") << "ftp://user:pa@ss@example.com/x" << "ftp://example.com/x";
    QTest::newRow("user only") << "http://token@host" << "http://host";
    QTest::newRow("two urls") << "a=http://u:p@h1/x,b=https://v:q@h2/y" << "a=http://h1/x,b=https://h2/y";
    QTest::newRow("at sign in path stays") << "http://host/a@b" << "http://host/a@b";
    QTest::newRow("plain text stays") << "mail me@example.com" << "mail me@example.com";
}

void tst_OperationExecution::tracingHidesUrlCredentials()
{
    QFETCH(QString, argument);
    QFETCH(QString, traced);

    PackageManagerCore core;
    PlainOperation operation(&core);
    operation.setArguments({ argument });
    DebugRecorder recorder;
    QVERIFY(PackageManagerCorePrivate::performOperationThreaded(&operation));
    QCOMPARE(recorder.lines().value(1), QStringLiteral("\t- arguments: ") + traced);
    // Kept as given in the operation itself.
    QCOMPARE(operation.arguments(), QStringList(argument));
}

void tst_OperationExecution::countProgressOperations()
{
    PackageManagerCore core;
    std::unique_ptr<RivoUpdater::UpdateOperation> copy(create(QStringLiteral("Copy"), &core));
    std::unique_ptr<RivoUpdater::UpdateOperation> extract(create(QStringLiteral("Extract"), &core));
    std::unique_ptr<RivoUpdater::UpdateOperation> minimum(create(QStringLiteral("MinimumProgress"), &core));
    std::unique_ptr<RivoUpdater::UpdateOperation> local(create(QStringLiteral("CreateLocalRepository"), &core));
    std::unique_ptr<RivoUpdater::UpdateOperation> execute(create(QStringLiteral("Execute"), &core));
    PlainOperation plain(&core);
    WaitingOperation waiting(&core);

    QCOMPARE(PackageManagerCorePrivate::countProgressOperations({ copy.get(), extract.get(), minimum.get() }), 2);
    QCOMPARE(PackageManagerCorePrivate::countProgressOperations(
                 { nullptr, &plain, execute.get(), local.get(), &waiting, nullptr }),
             2);
    QCOMPARE(PackageManagerCorePrivate::countProgressOperations(QList<RivoUpdater::UpdateOperation *>()), 0);
}

void tst_OperationExecution::ownedOperations()
{
    PackageManagerCore core;
    PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);

    RivoUpdater::UpdateOperation *mkdir = d->createOwnedOperation(QStringLiteral("Mkdir"));
    QVERIFY(mkdir);
    QCOMPARE(mkdir->name(), QStringLiteral("Mkdir"));
    QCOMPARE(mkdir->packageManager(), &core);
    QVERIFY(!d->createOwnedOperation(QStringLiteral("NoSuchOperation")));
    QVERIFY(d->m_coreOwnedOperations.contains(mkdir));

    PlainOperation foreign(&core);
    const QList<RivoUpdater::UpdateOperation *> before = d->m_coreOwnedOperations;
    QVERIFY(!d->takeOwnedOperation(&foreign));
    QCOMPARE(d->m_coreOwnedOperations, before);

    std::unique_ptr<RivoUpdater::UpdateOperation> taken(d->takeOwnedOperation(mkdir));
    QCOMPARE(taken.get(), mkdir);
    QVERIFY(!d->m_coreOwnedOperations.contains(mkdir));
    QVERIFY(!d->takeOwnedOperation(mkdir));

    // What the engine still keeps goes with it.
    QVERIFY(d->createOwnedOperation(QStringLiteral("Copy")));
}

void tst_OperationExecution::processRunning_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("running");

    QTest::newRow("file name in bundle") << "toolbox" << true;
    QTest::newRow("base name") << "tool" << true;
    QTest::newRow("file name") << "tool.bin" << true;
    QTest::newRow("full path") << "/opt/app/tool.bin" << true;
    QTest::newRow("case differs") << "Toolbox" << false;
    QTest::newRow("case differs in base name") << "Tool" << false;
    QTest::newRow("part of a name") << "toolb" << false;
    QTest::newRow("directory") << "app" << false;
}

void tst_OperationExecution::processRunning()
{
    QFETCH(QString, name);
    QFETCH(bool, running);

    QList<RivoUpdater::ProcessInfo> processes;
    RivoUpdater::ProcessInfo process;
    process.id = 1;
    process.name = QStringLiteral("/Applications/Suite/toolbox.app/Contents/MacOS/toolbox");
    processes.append(process);
    process.id = 2;
    process.name = QStringLiteral("/opt/app/tool.bin");
    processes.append(process);
    // Nameless entries never match.
    process.id = 3;
    process.name.clear();
    processes.append(process);
    QCOMPARE(PackageManagerCorePrivate::isProcessRunning(name, processes), running);
}

void tst_OperationExecution::runningProcessesFromList()
{
    const QString self = QCoreApplication::applicationFilePath();
    const QString selfName = QFileInfo(self).fileName();
    const QString missing = QStringLiteral("no-such-program-%1").arg(QCoreApplication::applicationPid());
    const QStringList running
        = Ovrin::checkRunningProcessesFromList({ QString(), missing, self, selfName, QString(), selfName });
    QCOMPARE(running, (QStringList { self, selfName, selfName }));
    QVERIFY(Ovrin::checkRunningProcessesFromList({ QString(), missing }).isEmpty());
}

QTEST_GUILESS_MAIN(tst_OperationExecution)

#include "tst_operationexecution.moc"
