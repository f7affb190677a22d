// SPDX-License-Identifier: LGPL-2.1-or-later
#include "buildtree.h"
#include "runoncechecker.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A private copy of the helper under a name of its own: other tests run the shared helper at
// the same time, and the process-list check would see them.
QString helperPath()
{
    static QTemporaryDir dir;
    static QString path;
    if (path.isEmpty() && dir.isValid()) {
        const QString copy = dir.filePath(QStringLiteral("runonce%1").arg(QCoreApplication::applicationPid()));
        if (QFile::copy(BuildTree::path(QStringLiteral(LOCK_HELPER)), copy))
            path = copy;
    }
    return path;
}

// Runs the helper's run-once check with the flags and returns its answer.
QByteArray check(int flags, const QString &lockFile)
{
    QProcess process;
    process.start(helperPath(), {"running", QString::number(flags), lockFile});
    if (!process.waitForFinished(30000))
        return "timeout";
    return process.readAllStandardOutput().trimmed();
}

class Helper
{
public:
    explicit Helper(const QStringList &arguments)
    {
        m_process.start(helperPath(), arguments);
        m_process.waitForReadyRead(30000);
        m_line = m_process.readLine().trimmed();
    }
    ~Helper()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    QByteArray line() const { return m_line; }

private:
    QProcess m_process;
    QByteArray m_line;
};

} // namespace

class tst_RunOnceChecker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void processnameEquals_data();
    void processnameEquals();
    void lockFileCondition();
    void processListCondition();
    void bothConditionsAskTheProcessList();
    void noCondition();
};

void tst_RunOnceChecker::initTestCase()
{
    QVERIFY(!helperPath().isEmpty());
}

void tst_RunOnceChecker::processnameEquals_data()
{
    QTest::addColumn<QString>("processName");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("equal");
    QTest::newRow("whole path") << "/opt/app/bin/tool"
                                << "/opt/app/bin/tool" << true;
    QTest::newRow("file name") << "/opt/app/bin/tool.bin"
                               << "tool.bin" << true;
    QTest::newRow("base name") << "/opt/app/bin/tool.bin.x"
                               << "tool" << true;
    QTest::newRow("short name") << "tool"
                                << "tool" << true;
    QTest::newRow("case differs") << "/opt/app/bin/Tool"
                                  << "tool" << false;
    QTest::newRow("other path") << "/usr/bin/tool"
                                << "/opt/app/bin/tool" << false;
    QTest::newRow("part of the name") << "/opt/app/bin/toolbox"
                                      << "tool" << false;
    QTest::newRow("directory name") << "/opt/tool/bin/x"
                                    << "tool" << false;
}

void tst_RunOnceChecker::processnameEquals()
{
    QFETCH(QString, processName);
    QFETCH(QString, name);
    QFETCH(bool, equal);
    RivoUpdater::ProcessInfo process;
    process.id = 1;
    process.name = processName;
    QCOMPARE(ProcessnameEquals(name)(process), equal);
}

void tst_RunOnceChecker::lockFileCondition()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("app1234865.lock");
    {
        Helper holder({"lock", path});
        QCOMPARE(holder.line(), QByteArray("locked"));

        RunOnceChecker checker(path);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^Cannot obtain the lock for file \".*\": .+$"));
        QVERIFY(checker.isRunning(RunOnceChecker::LockFileCondition));
    }
    {
        RunOnceChecker checker(path);
        QVERIFY(!checker.isRunning(RunOnceChecker::LockFileCondition));
        // The checker holds the lock now.
        QCOMPARE(check(RunOnceChecker::LockFileCondition, path), QByteArray("running"));
    }
    // Released with the checker.
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(check(RunOnceChecker::LockFileCondition, path), QByteArray("alone"));
}

void tst_RunOnceChecker::processListCondition()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("x.lock");
    QCOMPARE(check(RunOnceChecker::ProcessListCondition, path), QByteArray("alone"));
    {
        Helper other({"sleep"});
        QCOMPARE(other.line(), QByteArray("sleeping"));
        QCOMPARE(check(RunOnceChecker::ProcessListCondition, path), QByteArray("running"));
    }
    QCOMPARE(check(RunOnceChecker::ProcessListCondition, path), QByteArray("alone"));
    // The process-list check leaves the lock file alone.
    QVERIFY(!QFileInfo::exists(path));
}

void tst_RunOnceChecker::bothConditionsAskTheProcessList()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("both.lock");
    // The lock is held by an unrelated program (this test): the lock test alone reports a copy,
    // the process list finds none.
    RivoUpdater::LockFile lock(path);
    QVERIFY(lock.lock());
    QCOMPARE(check(RunOnceChecker::LockFileCondition, path), QByteArray("running"));
    const int both = RunOnceChecker::LockFileCondition | RunOnceChecker::ProcessListCondition;
    QCOMPARE(check(both, path), QByteArray("alone"));
    {
        Helper other({"sleep"});
        QCOMPARE(check(both, path), QByteArray("running"));
    }
    QVERIFY(lock.unlock());
}

void tst_RunOnceChecker::noCondition()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    RunOnceChecker checker(dir.filePath("none.lock"));
    QVERIFY(!checker.isRunning(RunOnceChecker::ConditionFlags()));
    QVERIFY(!QFileInfo::exists(dir.filePath("none.lock")));
}

QTEST_GUILESS_MAIN(tst_RunOnceChecker)
#include "tst_runoncechecker.moc"
