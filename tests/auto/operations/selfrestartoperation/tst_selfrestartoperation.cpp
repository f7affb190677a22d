// SPDX-License-Identifier: LGPL-2.1-or-later
#include "constants.h"
#include "packagemanagercore.h"
#include "selfrestarter.h"
#include "selfrestartoperation.h"

#include <QtTest>

using Ovrin::PackageManagerCore;
using Ovrin::SelfRestartOperation;
using RivoUpdater::UpdateOperation;

// Checks that a self-restart operation turns on the process-wide restart request, puts the earlier
// request back on undo, and refuses to run without a core, in the wrong mode or with arguments.
// The request is reached through static functions of SelfRestarter, so the tests share it; init()
// and cleanup() surround each test row with a fresh restarter and a cleared request. Tests that
// perform the operation call backup() first, because that stores the earlier request under
// "PreviousSelfRestart", where undo looks for it.
class tst_SelfRestartOperation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void refused_data();
    void refused();
    void performAndUndo_data();
    void performAndUndo();
    void undoWithoutStoredValue();
    void withoutRestarter();

private:
    // Filled by init() for each test row. It may already be empty when cleanup() runs, because
    // withoutRestarter() drops it early.
    std::unique_ptr<SelfRestarter> m_restarter;
};

void tst_SelfRestartOperation::init()
{
    // A request left over from a failing test would start this program once more at exit.
    static char program[] = "/bin/true";
    // Static, so that the argument array outlives init(): the restarter built on it stays alive
    // until cleanup().
    static char *argv[] = {program, nullptr};
    m_restarter.reset(new SelfRestarter(1, argv));
    QVERIFY(!SelfRestarter::restartOnQuit());
}

void tst_SelfRestartOperation::cleanup()
{
    // QtTest calls cleanup() even when a check made the test return early, so the request is
    // cleared after failures too.
    SelfRestarter::setRestartOnQuit(false);
    m_restarter.reset();
}

void tst_SelfRestartOperation::refused_data()
{
    QTest::addColumn<qint64>("marker");
    QTest::addColumn<bool>("withCore");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text");

    const QString mode = "Self Restart: Only valid within updater or packagemanager mode.";
    // The marker has no effect in this row: the core is built with it, but the operation gets a
    // null pointer instead.
    QTest::newRow("no core") << qint64(0) << false << QStringList() << int(UpdateOperation::OperationFailed)
                             << "Installer object needed in operation SelfRestart is empty.";
    QTest::newRow("installer") << qint64(Ovrin::InstallerMarker) << true << QStringList()
                               << int(UpdateOperation::OperationFailed) << mode;
    QTest::newRow("uninstaller") << qint64(Ovrin::UninstallerMarker) << true << QStringList()
                                 << int(UpdateOperation::OperationFailed) << mode;
    // Two faults at once: the mode error has to win, which fixes the mode check before the
    // argument check.
    QTest::newRow("installer with arguments: the mode decides")
        << qint64(Ovrin::InstallerMarker) << true << QStringList {"x"}
        << int(UpdateOperation::OperationFailed) << mode;
    // The mode is valid here, so the single argument is the only reason left to refuse.
    QTest::newRow("updater with an argument")
        << qint64(Ovrin::UpdaterMarker) << true << QStringList {"x"} << int(UpdateOperation::InvalidArguments)
        << "Self Restart: Invalid arguments";
}

void tst_SelfRestartOperation::refused()
{
    QFETCH(qint64, marker);
    QFETCH(bool, withCore);
    QFETCH(QStringList, arguments);
    QFETCH(int, error);
    QFETCH(QString, text);

    PackageManagerCore core(marker);
    SelfRestartOperation op(withCore ? &core : nullptr);
    op.setArguments(arguments);
    op.backup();
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), error);
    QCOMPARE(op.errorString(), text);
    // A refused operation must not leave a restart requested.
    QVERIFY(!SelfRestarter::restartOnQuit());
}

void tst_SelfRestartOperation::performAndUndo_data()
{
    QTest::addColumn<qint64>("marker");
    QTest::addColumn<bool>("requestedBefore");

    QTest::newRow("updater, none requested before") << qint64(Ovrin::UpdaterMarker) << false;
    QTest::newRow("updater, requested before") << qint64(Ovrin::UpdaterMarker) << true;
    QTest::newRow("package manager") << qint64(Ovrin::PackageManagerMarker) << false;
}

void tst_SelfRestartOperation::performAndUndo()
{
    QFETCH(qint64, marker);
    QFETCH(bool, requestedBefore);

    // Sets the state that backup() has to record and undo has to return to.
    SelfRestarter::setRestartOnQuit(requestedBefore);
    PackageManagerCore core(marker);
    SelfRestartOperation op(&core);
    op.backup();
    QCOMPARE(op.value("PreviousSelfRestart"), QVariant(requestedBefore));
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
    QVERIFY(SelfRestarter::restartOnQuit());

    // The stored operation undoes the same way in a later run.
    SelfRestartOperation restored(&core);
    QVERIFY(restored.fromXml(op.toXml().toString()));
    QCOMPARE(restored.value("PreviousSelfRestart"), QVariant(requestedBefore));
    QVERIFY(restored.undoOperation());
    // With false before, the request goes false, true, false; with true before it stays true
    // throughout, so undo must not simply clear it.
    QCOMPARE(SelfRestarter::restartOnQuit(), requestedBefore);
}

void tst_SelfRestartOperation::undoWithoutStoredValue()
{
    SelfRestarter::setRestartOnQuit(true);
    // No core and no backup(): undo still succeeds and takes the missing value as false, so the
    // request goes from true to false.
    SelfRestartOperation op;
    QVERIFY(op.undoOperation());
    QVERIFY(!SelfRestarter::restartOnQuit());
}

void tst_SelfRestartOperation::withoutRestarter()
{
    // Dropped before the operation exists, so that mode and arguments are valid and only the
    // absent restarter can make it fail.
    m_restarter.reset();
    PackageManagerCore core(Ovrin::UpdaterMarker);
    SelfRestartOperation op(&core);
    op.backup();
    QCOMPARE(op.value("PreviousSelfRestart"), QVariant(false));
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
    QCOMPARE(op.errorString(), QString("Self Restart: The program cannot be started again."));
    QVERIFY(!SelfRestarter::restartOnQuit());
}

QTEST_GUILESS_MAIN(tst_SelfRestartOperation)

#include "tst_selfrestartoperation.moc"
