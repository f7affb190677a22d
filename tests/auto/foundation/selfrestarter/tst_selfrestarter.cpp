// SPDX-License-Identifier: LGPL-2.1-or-later
#include "buildtree.h"
#include "selfrestarter.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QStringList recordedLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringList();
    return QString::fromLocal8Bit(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

} // namespace

class tst_SelfRestarter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void withoutInstance();
    void request();
    void restartsWithSameArguments();
    void clearedRequestStartsNothing();
};

void tst_SelfRestarter::withoutInstance()
{
    SelfRestarter::setRestartOnQuit(true);
    QVERIFY(!SelfRestarter::restartOnQuit());
}

void tst_SelfRestarter::request()
{
    QByteArray program("/nonexistent/program");
    char *argv[] = {program.data(), nullptr};
    {
        SelfRestarter restarter(1, argv);
        QVERIFY(!SelfRestarter::restartOnQuit());
        SelfRestarter::setRestartOnQuit(true);
        QVERIFY(SelfRestarter::restartOnQuit());
        SelfRestarter::setRestartOnQuit(false);
        QVERIFY(!SelfRestarter::restartOnQuit());
        SelfRestarter::setRestartOnQuit(true);
    }
    // Gone: a failed restart is not reported, and nothing is left to ask.
    QVERIFY(!SelfRestarter::restartOnQuit());
}

void tst_SelfRestarter::restartsWithSameArguments()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString work = QFileInfo(dir.path()).canonicalFilePath();
    const QString record = work + "/record";

    QProcess first;
    first.setWorkingDirectory(work);
    first.start(BuildTree::path(QStringLiteral(LOCK_HELPER)), {"restart", record, "two words", "", "--flag=\"x\""});
    QVERIFY(first.waitForFinished(30000));
    QCOMPARE(first.exitCode(), 0);

    QTRY_COMPARE_WITH_TIMEOUT(recordedLines(record).size(), 2, 30000);
    const QStringList lines = recordedLines(record);
    QCOMPARE(lines.at(0), work + "|restart|" + record + "|two words||--flag=\"x\"");
    QCOMPARE(lines.at(1), lines.at(0));
    // The second copy did not ask again.
    QTest::qWait(500);
    QCOMPARE(recordedLines(record).size(), 2);
}

void tst_SelfRestarter::clearedRequestStartsNothing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString record = dir.filePath("record");

    QProcess process;
    process.start(BuildTree::path(QStringLiteral(LOCK_HELPER)), {"restart", record, "toggle"});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    QTest::qWait(1000);
    QCOMPARE(recordedLines(record).size(), 1);
}

QTEST_GUILESS_MAIN(tst_SelfRestarter)
#include "tst_selfrestarter.moc"
