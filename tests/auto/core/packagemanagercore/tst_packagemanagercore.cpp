// SPDX-License-Identifier: LGPL-2.1-or-later
#include "constants.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "updateoperation.h"

#include <QDir>
#include <QProcess>
#include <QResource>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <QtTest>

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
};

void tst_PackageManagerCore::initTestCase()
{
    // A home directory of its own, whatever the environment has (CI may have none).
    static QTemporaryDir home;
    QVERIFY(home.isValid());
    qputenv("HOME", QFile::encodeName(home.path()));
    QCOMPARE(QDir::homePath(), home.path());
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

    const QString rcc = QString(RESOURCE_DIR) + "/offlineonly-" + resource + ".rcc";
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
    QVERIFY(!core.isProcessRunning("sleepy.helper.bin"));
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

QTEST_GUILESS_MAIN(tst_PackageManagerCore)
#include "tst_packagemanagercore.moc"
