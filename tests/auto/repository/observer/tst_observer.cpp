// SPDX-License-Identifier: LGPL-2.1-or-later
#include "observer.h"

#include <QTimerEvent>
#include <QtTest>

using Ovrin::FileTaskObserver;

namespace {

// Ticks on demand; the observer's own timer only fires while an event loop runs, which these
// tests never spin.
class TickingObserver : public FileTaskObserver
{
public:
    // SHA-1 here is what checkSum() relies on when it compares the observer's sum with a SHA-1
    // hash and expects 20 bytes.
    TickingObserver() : FileTaskObserver(QCryptographicHash::Sha1) { }
    void tick()
    {
        // Running timers never have id 0, so these ticks count only as long as timerEvent()
        // accepts an event whatever its id.
        QTimerEvent event(0);
        timerEvent(&event);
    }
    // A speed of s bytes per second: s / 10 bytes in one 100 ms period.
    void setSpeed(qint64 speed)
    {
        // The division drops the last digit, so speeds in the tables are multiples of 10. 1048576
        // would come back as 1048570, just under 1 MiB, which is why the "same unit" row uses
        // 1048580.
        addSample(speed / 10);
        tick();
    }
};

} // namespace

// Drives the observer through its byte counters and samples and checks the text, percentage, speed
// and checksum it derives from them. Except in ownTimerTicks(), time is simulated: a sample is
// added and tick() closes the period, so the results don't depend on the clock.
class tst_Observer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void progressText_data();
    void progressText();
    void progressValue_data();
    void progressValue();
    void speedAverage();
    void checkSum();
    void ownTimerTicks();
};

void tst_Observer::progressText_data()
{
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("speed");
    QTest::addColumn<QString>("text");

    // Without a total the text falls back to the bytes received, and with no speed there is no
    // time to work out.
    QTest::newRow("no size announced") << qint64(1000) << qint64(0) << qint64(0)
                                       << "1000.00 bytes received. (0.00 bytes/sec) - unknown time remaining.";
    // The unit is written once when both sizes share it. 1572864 bytes are left at 1048580 per
    // second, 1.49 seconds, cut to 1.
    QTest::newRow("same unit") << qint64(1572864) << qint64(3145728) << qint64(1048580)
                               << "1.50 of 3.00 MiB (1.00 MiB/sec) - 1 second(s) remaining.";
    QTest::newRow("different units") << qint64(524288) << qint64(3145728) << qint64(0)
                                     << "512.00 KiB of 3.00 MiB (0.00 bytes/sec) - unknown time remaining.";
    QTest::newRow("nothing at all") << qint64(0) << qint64(0) << qint64(0)
                                    << "(0.00 bytes/sec) - unknown time remaining.";
    // 36000 / 10 is 3600 seconds, exactly one hour. The seconds left over are 0 but are shown as
    // 1.
    QTest::newRow("one hour") << qint64(0) << qint64(36000) << qint64(10)
                              << "0.00 bytes of 35.16 KiB (10.00 bytes/sec) - 1 hour(s), 1 second(s) remaining.";
    // 3661 seconds are 1 hour, 1 minute and 1 second; the seconds are left out as soon as there
    // are minutes to show.
    QTest::newRow("hour and minute") << qint64(0) << qint64(36610) << qint64(10)
                                     << "0.00 bytes of 35.75 KiB (10.00 bytes/sec) - 1 hour(s), 1 minute(s) remaining.";
    QTest::newRow("day hour minute second")
        << qint64(0) << qint64(900610) << qint64(10)
        << "0.00 bytes of 879.50 KiB (10.00 bytes/sec) - 1 day(s), 1 hour(s), 1 minute(s) remaining.";
    // Nothing is left to transfer, yet the remaining time reads 1 second, as a zero is raised to
    // 1.
    QTest::newRow("done") << qint64(600) << qint64(600) << qint64(10)
                          << "600.00 of 600.00 bytes (10.00 bytes/sec) - 1 second(s) remaining.";
    // More than announced: negative time, all four parts empty.
    QTest::newRow("more than announced") << qint64(1000) << qint64(600) << qint64(10)
                                         << "1000.00 of 600.00 bytes (10.00 bytes/sec) -  remaining.";
}

void tst_Observer::progressText()
{
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(qint64, speed);
    QFETCH(QString, text);

    TickingObserver observer;
    // One tick is enough for the full speed, because the average covers just the periods seen so
    // far.
    observer.setSpeed(speed);
    observer.setBytesTransfered(done);
    observer.setBytesToTransfer(total);
    QCOMPARE(observer.progressText(), text);
}

void tst_Observer::progressValue_data()
{
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("percent");
    QTest::newRow("unknown") << qint64(500) << qint64(-1) << 0;
    QTest::newRow("half") << qint64(512) << qint64(1024) << 50;
    QTest::newRow("rounded down") << qint64(999) << qint64(1000) << 99;
    QTest::newRow("all") << qint64(1000) << qint64(1000) << 100;
    // Going past the announced size gives 0, not 100 or more.
    QTest::newRow("more than announced") << qint64(1001) << qint64(1000) << 0;
    QTest::newRow("large") << qint64(1) << qint64(1) << 100;
    QTest::newRow("gigabytes") << qint64(3) << qint64(4) << 75;
}

void tst_Observer::progressValue()
{
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(int, percent);
    TickingObserver observer;
    // Adding to a fresh observer must equal setting the count, which the scaled check below does
    // instead.
    observer.addBytesTransfered(done);
    observer.setBytesToTransfer(total);
    QCOMPARE(observer.progressValue(), percent);

    // The same proportion on a scale past 32 bits.
    if (total > 0) {
        // 3 of 4 becomes 12 GiB of 16 GiB here, and must still give 75. The row with a total of -1
        // has no proportion to scale and is left out.
        TickingObserver big;
        big.setBytesTransfered(done << 32);
        big.setBytesToTransfer(total << 32);
        QCOMPARE(big.progressValue(), percent);
    }
}

void tst_Observer::speedAverage()
{
    TickingObserver observer;
    for (int i = 0; i < 20; ++i) {
        observer.addSample(1000);
        observer.tick();
    }
    observer.setBytesToTransfer(1);
    QVERIFY(observer.progressText().contains(QLatin1String("(9.77 KiB/sec)"))); // 10000 bytes/s
    // Quiet periods count once the ring has room: 20 busy out of 40.
    for (int i = 0; i < 20; ++i)
        observer.tick();
    // 20 periods of 1000 bytes and 20 of none average 500 bytes a period, so 5000 bytes/s or 4.88
    // KiB/s.
    QVERIFY(observer.progressText().contains(QLatin1String("(4.88 KiB/sec)")));
    // After 50 quiet periods only those count.
    for (int i = 0; i < 30; ++i)
        observer.tick();
    QVERIFY(observer.progressText().contains(QLatin1String("(0.00 bytes/sec)")));
}

void tst_Observer::checkSum()
{
    TickingObserver observer;
    observer.addCheckSumData("abc", 3);
    observer.addCheckSumData("def", 3);
    QCOMPARE(observer.checkSum(), QCryptographicHash::hash("abcdef", QCryptographicHash::Sha1));
    // The sum is the raw digest, not its 40 hexadecimal digits, and asking for it a second time
    // must not change it.
    QCOMPARE(observer.checkSum().size(), 20);
}

void tst_Observer::ownTimerTicks()
{
    // The plain class is used on purpose: nothing calls timerEvent() by hand, so the speed can
    // leave zero only if the observer started a timer itself.
    FileTaskObserver observer(QCryptographicHash::Sha1);
    observer.addSample(100000);
    observer.setBytesToTransfer(1 << 30);
    // QTRY_VERIFY runs the event loop while it polls, which lets the timer fire. Later quiet
    // periods lower the average, but the sample counts for 50 periods, about 5 seconds, so polling
    // won't miss it.
    QTRY_VERIFY(!observer.progressText().contains(QLatin1String("(0.00 bytes/sec)")));
}

QTEST_GUILESS_MAIN(tst_Observer)

#include "tst_observer.moc"
