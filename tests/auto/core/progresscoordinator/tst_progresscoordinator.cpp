// SPDX-License-Identifier: LGPL-2.1-or-later
#include "progresscoordinator.h"

#include <QThread>
#include <QtTest>

#include <memory>

using Ovrin::ProgressCoordinator;

namespace {

// Checks how ProgressCoordinator adds up the fractions reported by several senders, together with
// manual and reserved points, to one percentage, and how it passes on label and detail texts. A
// Part is registered with a share and then emits fractions, which reach the coordinator through
// the signal connection. The coordinator is a single instance shared by all tests, so init()
// resets it each time, and a test that begins a second scenario resets it itself. Parts are mostly
// local objects, so their destruction while registered is a normal case.
class Part : public QObject
{
    Q_OBJECT

public:
    // On the coordinator's own thread the connection is direct, so the new percentage can be read
    // as soon as this returns.
    void report(double fraction) { Q_EMIT progressChanged(fraction); }

Q_SIGNALS:
    void progressChanged(double fraction);
};

ProgressCoordinator *coordinator()
{
    return ProgressCoordinator::instance();
}

void registerPart(Part *part, double share)
{
    // The signal is given as a string and matched at run time, so it must follow the declaration
    // in Part exactly. The share is a fraction of the points left after manual and reserved ones:
    // with 1 and 1 taken, 0.5 means 49 points.
    coordinator()->registerPartProgress(part, SIGNAL(progressChanged(double)), share);
}

} // namespace

class tst_ProgressCoordinator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void instance();
    void workedExample();
    void reportsInAnyOrder();
    void undoMode();
    void undoStartRounded();
    void rejectedReports();
    void repeatedReports();
    void clampedAboveHundred();
    void manualPoints();
    void destroyedSender();
    void queuedFromWorkerThread();
    void resetClearsEverything();
    void texts();
};

void tst_ProgressCoordinator::init()
{
    coordinator()->reset();
}

void tst_ProgressCoordinator::instance()
{
    QCOMPARE(coordinator(), ProgressCoordinator::instance());
    // Having the application as parent ties the lifetime of the instance to it.
    QCOMPARE(coordinator()->parent(), QCoreApplication::instance());
    QCOMPARE(coordinator()->progressInPercentage(), 0);
}

void tst_ProgressCoordinator::workedExample()
{
    coordinator()->addReservePercentagePoints(1);
    coordinator()->addManualPercentagePoints(1);
    // The manual point is visible at once. The reserved one is not; it only reduces what the parts
    // can share to 98.
    QCOMPARE(coordinator()->progressInPercentage(), 1);

    Part first;
    Part second;
    registerPart(&first, 0.5);
    registerPart(&second, 0.5);

    first.report(0.5); // 1 + 0 + 0.5 * 98 * 0.5 = 25.5
    // 25.5 is rounded up for display, while the pending sum below keeps the exact 24.5.
    QCOMPARE(coordinator()->progressInPercentage(), 26);
    QCOMPARE(coordinator()->allPendingCalculatedPartPercentages(), 24.5);
    first.report(1);
    // 1 + 49. A finished part is no longer pending, so the pending sum falls to zero.
    QCOMPARE(coordinator()->progressInPercentage(), 50);
    QCOMPARE(coordinator()->allPendingCalculatedPartPercentages(), 0.0);
    second.report(1);
    QCOMPARE(coordinator()->progressInPercentage(), 99);

    // Both parts are done at 1 + 49 + 49 = 99; the missing point is the reserve, added here by
    // hand.
    coordinator()->addManualPercentagePoints(100 - coordinator()->progressInPercentage());
    QCOMPARE(coordinator()->progressInPercentage(), 100);
}

void tst_ProgressCoordinator::reportsInAnyOrder()
{
    Part parts[4];
    for (Part &part : parts)
        registerPart(&part, 0.25);

    // Pairs of part index and fraction, each part worth 25 points. The exact sums are 12.5, 17.5,
    // 25, 50, 60, 80, 85, 97.5 and 100, so the figure must never go back.
    const QList<QPair<int, double>> reports {{2, 0.5}, {0, 0.2}, {2, 0.8}, {3, 1}, {1, 0.4}, {0, 1},
                                             {2, 1}, {1, 0.9}, {1, 1}};
    int last = 0;
    for (const auto &report : reports) {
        parts[report.first].report(report.second);
        const int now = coordinator()->progressInPercentage();
        QVERIFY2(now >= last, qPrintable(QString::number(now)));
        last = now;
    }
    QCOMPARE(coordinator()->progressInPercentage(), 100);
    QCOMPARE(coordinator()->allPendingCalculatedPartPercentages(), 0.0);

    // Only others' unfinished parts count for a sender.
    Part a;
    Part b;
    coordinator()->reset();
    registerPart(&a, 0.5);
    registerPart(&b, 0.5);
    // "a" has 0.5 * 100 * 0.2 = 10 points pending and "b" has 20. Each query leaves out the sender
    // it names, and a null pointer leaves out none.
    a.report(0.2);
    b.report(0.4);
    QCOMPARE(coordinator()->allPendingCalculatedPartPercentages(&a), 20.0);
    QCOMPARE(coordinator()->allPendingCalculatedPartPercentages(&b), 10.0);
    QCOMPARE(coordinator()->allPendingCalculatedPartPercentages(nullptr), 30.0);
}

void tst_ProgressCoordinator::undoMode()
{
    Part forward;
    registerPart(&forward, 1);
    // 62.4 exactly, shown as 62.
    forward.report(0.624);
    QCOMPARE(coordinator()->progressInPercentage(), 62);

    coordinator()->setUndoMode();
    // Registrations of the forward run are gone.
    forward.report(0.9);
    QCOMPARE(coordinator()->progressInPercentage(), 62);

    Part undoParts[4];
    for (Part &part : undoParts)
        registerPart(&part, 0.25);
    // The undo run starts from the rounded 62. From 62.4 the result would be 54.6 and would show
    // as 55.
    undoParts[0].report(0.5); // 62 - 0.25 * 62 * 0.5 = 54.25
    QCOMPARE(coordinator()->progressInPercentage(), 54);
    int last = 54;
    // Each finished part takes off 15.5 points, a quarter of 62, so the figure falls to zero with
    // the last one.
    for (Part &part : undoParts) {
        part.report(1);
        QVERIFY(coordinator()->progressInPercentage() <= last);
        last = coordinator()->progressInPercentage();
    }
    QCOMPARE(coordinator()->progressInPercentage(), 0);

    // Manual points do not move the figure in undo mode.
    coordinator()->addManualPercentagePoints(10);
    QCOMPARE(coordinator()->progressInPercentage(), 0);
}

void tst_ProgressCoordinator::undoStartRounded()
{
    Part forward;
    registerPart(&forward, 1);
    forward.report(0.996);
    coordinator()->setUndoMode();
    QCOMPARE(coordinator()->progressInPercentage(), 100); // 99.6 itself is kept and shown as 100

    Part back;
    registerPart(&back, 1);
    // A share of 1 covers the whole way back: 100 - 1 * 100 * 0.5 = 50.
    back.report(0.5); // from an undo start of 100
    QCOMPARE(coordinator()->progressInPercentage(), 50);
}

void tst_ProgressCoordinator::rejectedReports()
{
    Part part;
    registerPart(&part, 0.5);
    part.report(0.5);
    QCOMPARE(coordinator()->progressInPercentage(), 25);

    // The expected message has to be announced before the report, and the test fails if it does
    // not arrive. Fractions outside 0 to 1 leave the figure untouched.
    QTest::ignoreMessage(QtWarningMsg, "The fraction is outside from possible value: 1.5");
    part.report(1.5);
    QTest::ignoreMessage(QtWarningMsg, "The fraction is outside from possible value: -0.1");
    part.report(-0.1);
    QCOMPARE(coordinator()->progressInPercentage(), 25);

    // Zero changes nothing, also from an unregistered sender, and logs nothing.
    Part stranger;
    // Connected straight to the slot, so the coordinator receives its reports without having a
    // share for it.
    connect(&stranger, &Part::progressChanged, coordinator(), &ProgressCoordinator::partProgressChanged);
    stranger.report(0);
    part.report(0);
    QCOMPARE(coordinator()->progressInPercentage(), 25);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^It seems that this sender was not registered in the "
                                                          "right way: Part\\(0x"));
    stranger.report(0.5);
    // A direct call has no sender.
    QTest::ignoreMessage(QtWarningMsg, "It seems that this sender was not registered in the right way: QObject(0x0)");
    coordinator()->partProgressChanged(0.5);
    QCOMPARE(coordinator()->progressInPercentage(), 25);
}

void tst_ProgressCoordinator::repeatedReports()
{
    Part once;
    Part twice;
    registerPart(&once, 0.25);
    registerPart(&twice, 0.25);
    // Two connections mean that the slot runs twice for each emission.
    registerPart(&twice, 0.25); // connected twice

    once.report(1);
    once.report(1);
    QCOMPARE(coordinator()->progressInPercentage(), 25);

    // 25 + 0.25 * 100 * 0.5 = 37.5, shown as 38. Counting both calls would give 50.
    twice.report(0.5); // computed twice with the same value
    QCOMPARE(coordinator()->progressInPercentage(), 38);
    twice.report(1);
    QCOMPARE(coordinator()->progressInPercentage(), 50);
    QCOMPARE(coordinator()->allPendingCalculatedPartPercentages(), 0.0);
}

void tst_ProgressCoordinator::clampedAboveHundred()
{
    Part a;
    Part b;
    registerPart(&a, 0.8);
    registerPart(&b, 0.8);
    a.report(1);
    // Shares of 0.8 each give 80 + 80 = 160 points; the coordinator logs the sum and limits the
    // figure to 100.
    QTest::ignoreMessage(QtDebugMsg, "160 is bigger than 100 - this should not happen more than once");
    b.report(1);
    QCOMPARE(coordinator()->progressInPercentage(), 100);
}

void tst_ProgressCoordinator::manualPoints()
{
    coordinator()->addManualPercentagePoints(60);
    // 60 + 60 would be 120, so manual points are limited to 100 as well.
    coordinator()->addManualPercentagePoints(60);
    QCOMPARE(coordinator()->progressInPercentage(), 100);

    coordinator()->reset();
    coordinator()->addReservePercentagePoints(50);
    QCOMPARE(coordinator()->progressInPercentage(), 0);
    Part part;
    registerPart(&part, 1);
    part.report(1); // only the 50 points left by the reserve
    QCOMPARE(coordinator()->progressInPercentage(), 50);
    coordinator()->addManualPercentagePoints(50);
    QCOMPARE(coordinator()->progressInPercentage(), 100);
}

void tst_ProgressCoordinator::destroyedSender()
{
    Part survivor;
    registerPart(&survivor, 0.5);
    {
        Part gone;
        registerPart(&gone, 0.5);
        // Leaves 0.5 * 100 * 0.4 = 20 points behind when the object is destroyed.
        gone.report(0.4);
    }
    // The points of an unfinished part stay counted after its sender is gone.
    QCOMPARE(coordinator()->allPendingCalculatedPartPercentages(&survivor), 20.0);
    survivor.report(1);
    // 50 from the survivor and 20 from the destroyed part.
    QCOMPARE(coordinator()->progressInPercentage(), 70);

    // A new object is never taken for the old one, wherever it is allocated.
    for (int i = 0; i < 20; ++i) {
        auto later = std::make_unique<Part>();
        connect(later.get(), &Part::progressChanged, coordinator(), &ProgressCoordinator::partProgressChanged);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("It seems that this sender was not registered"));
        later->report(1);
    }
    QCOMPARE(coordinator()->progressInPercentage(), 70);
    coordinator()->disconnectAllSenders();
    QCOMPARE(coordinator()->allPendingCalculatedPartPercentages(), 0.0);
}

void tst_ProgressCoordinator::queuedFromWorkerThread()
{
    Part part;
    registerPart(&part, 1);
    QThread worker;
    worker.start();
    // Emitted on another thread, delivered queued on this one with the sender known.
    QObject context;
    // The functor runs on the thread of its context object, so this move is what makes the reports
    // come from the worker.
    context.moveToThread(&worker);
    // The blocking call returns only after both reports were emitted, so the captured reference to
    // part stays valid and both deliveries are already queued.
    QMetaObject::invokeMethod(&context, [&part] { part.report(0.5); part.report(1); }, Qt::BlockingQueuedConnection);
    worker.quit();
    QVERIFY(worker.wait(60000));
    // Still zero, because the queued calls need this thread's event loop, which QTRY_COMPARE runs
    // while it waits.
    QCOMPARE(coordinator()->progressInPercentage(), 0);
    QTRY_COMPARE(coordinator()->progressInPercentage(), 100);
}

void tst_ProgressCoordinator::resetClearsEverything()
{
    // Created after the reset in init(), so only the resets made in this test are counted.
    QSignalSpy resetNeeded(coordinator(), &ProgressCoordinator::detailTextResetNeeded);
    QVERIFY(resetNeeded.isValid());
    coordinator()->reset();
    QCOMPARE(resetNeeded.count(), 1);

    Part part;
    registerPart(&part, 1);
    part.report(0.5);
    // Label, reserve and undo mode are all changed, so that the second reset has something of each
    // to clear.
    coordinator()->setLabelText("Installing");
    coordinator()->addReservePercentagePoints(10);
    coordinator()->setUndoMode();
    coordinator()->reset();
    QCOMPARE(resetNeeded.count(), 2);
    QCOMPARE(coordinator()->progressInPercentage(), 0);
    QVERIFY(coordinator()->labelText().isEmpty());

    // Out of undo mode, no reserve, no registration left.
    part.report(0.7);
    QCOMPARE(coordinator()->progressInPercentage(), 0);
    registerPart(&part, 1);
    part.report(0.5);
    // A reserve of 10 left over would give 45 here, and undo mode would keep the figure at 0.
    QCOMPARE(coordinator()->progressInPercentage(), 50);
}

void tst_ProgressCoordinator::texts()
{
    QSignalSpy details(coordinator(), &ProgressCoordinator::detailTextChanged);
    QSignalSpy download(coordinator(), &ProgressCoordinator::downloadStatusChanged);
    QVERIFY(details.isValid() && download.isValid());

    // The detail text is passed on unchanged, while the label loses its line feeds but keeps the
    // carriage return.
    coordinator()->emitLabelAndDetailTextChanged("\nInstalling component A\r\n");
    QCOMPARE(details.takeFirst().at(0).toString(), QString("\nInstalling component A\r\n"));
    QCOMPARE(coordinator()->labelText(), QString("Installing component A\r"));

    coordinator()->emitLabelAndDetailTextChanged("Plain");
    QCOMPARE(details.takeFirst().at(0).toString(), QString("Plain"));
    QCOMPARE(coordinator()->labelText(), QString("Plain"));

    coordinator()->emitDetailTextChanged("detail only");
    QCOMPARE(details.takeFirst().at(0).toString(), QString("detail only"));
    QCOMPARE(coordinator()->labelText(), QString("Plain"));

    coordinator()->setLabelText("Label");
    // Holds because takeFirst() removed each earlier signal from the spy; setting the label alone
    // must not emit a detail text.
    QVERIFY(details.isEmpty());
    coordinator()->emitDownloadStatus("1 MB/s");
    QCOMPARE(download.takeFirst().at(0).toString(), QString("1 MB/s"));
}

// A core application is enough here, as nothing in the test shows a window.
QTEST_GUILESS_MAIN(tst_ProgressCoordinator)
#include "tst_progresscoordinator.moc"
