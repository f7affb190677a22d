// SPDX-License-Identifier: LGPL-2.1-or-later
#include "buildtree.h"
#include "filetestutils.h"

#include "lockfile.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using FileTest::readFile;
using RivoUpdater::LockFile;

namespace {

// The decimal digits alone, without a newline, because the tests compare this with the whole
// content of the lock file.
QByteArray ownPid()
{
    return QByteArray::number(qint64(::getpid()));
}

// A second process that holds the lock until it is killed.
class Holder
{
public:
    explicit Holder(const QString &path)
    {
        m_process.start(BuildTree::path(QStringLiteral(LOCK_HELPER)), {"lock", path});
        // Blocks until the helper reports, so the lock is settled before the test goes on. If
        // nothing arrives in 30 seconds the line stays empty and isLocked() is false.
        m_process.waitForReadyRead(30000);
        m_line = m_process.readLine().trimmed();
    }
    ~Holder() { kill(); }
    bool isLocked() const { return m_line == "locked"; }
    QByteArray line() const { return m_line; }
    // QProcess reports 0 once the process has ended, so ask for the pid while the helper runs.
    QByteArray pid() const { return QByteArray::number(m_process.processId()); }
    void kill()
    {
        // Tests call kill() themselves and the destructor calls it again; the state check makes
        // the second call do nothing. Waiting for the end matters, since the system drops the lock
        // only when the process is gone.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    int exitCode() const { return m_process.exitCode(); }
    bool waitForFinished() { return m_process.waitForFinished(30000); }

private:
    QProcess m_process;
    QByteArray m_line;
};

} // namespace

class tst_LockFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lockAndUnlock();
    void staleFileIsTakenOver();
    void secondHolderIsBlocked();
    void otherProcessIsBlocked();
    void destroyingKeepsTheLock();
    void failures_data();
    void failures();
};

void tst_LockFile::lockAndUnlock()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("app1234865.lock");

    LockFile lock(path);
    // Constructing a LockFile touches nothing on disk, and unlock() without a held lock counts as
    // success.
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(lock.unlock());
    QVERIFY(lock.lock());
    QVERIFY(lock.errorString().isEmpty());
    QCOMPARE(readFile(path), ownPid());
    // The mask keeps the owner, group and other bits and drops Qt's separate bits for the current
    // user, so the file must be readable and writable by its owner alone.
    QCOMPARE(QFileInfo(path).permissions() & 0x7077, QFile::ReadOwner | QFile::WriteOwner);
    // Locking again while holding the lock succeeds but does not nest: the single unlock() below
    // already removes the file.
    QVERIFY(lock.lock());

    QVERIFY(lock.unlock());
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(lock.unlock());

    // Free again for another process.
    Holder holder(path);
    QVERIFY2(holder.isLocked(), holder.line().constData());
}

void tst_LockFile::staleFileIsTakenOver()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("stale.lock");
    QFile stale(path);
    QVERIFY(stale.open(QIODevice::WriteOnly));
    // Twenty digits, longer than a real pid, so that a takeover which forgets to truncate shows
    // up: pid 1234 written over it would leave 12345432109876543210.
    stale.write("98765432109876543210");
    stale.close();

    LockFile lock(path);
    QVERIFY(lock.lock());
    QCOMPARE(readFile(path), ownPid());
    QVERIFY(lock.unlock());
}

void tst_LockFile::secondHolderIsBlocked()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("held.lock");

    Holder holder(path);
    QVERIFY2(holder.isLocked(), holder.line().constData());
    QCOMPARE(readFile(path), holder.pid());

    LockFile lock(path);
    QVERIFY(!lock.lock());
    const QString prefix = "Cannot obtain the lock for file \"" + QDir::toNativeSeparators(path) + "\": ";
    QVERIFY2(lock.errorString().startsWith(prefix), qPrintable(lock.errorString()));
    QVERIFY(lock.errorString().size() > prefix.size());
    // The failed attempt must leave the holder's pid in the file, neither truncated nor
    // overwritten.
    QCOMPARE(readFile(path), holder.pid());

    // The holder dies without unlocking: its file stays, its lock goes with it.
    holder.kill();
    QVERIFY(QFileInfo::exists(path));
    // The same object may try again after a failure, and success clears the earlier error text.
    QVERIFY2(lock.lock(), qPrintable(lock.errorString()));
    QVERIFY(lock.errorString().isEmpty());
    QCOMPARE(readFile(path), ownPid());
    QVERIFY(lock.unlock());
}

void tst_LockFile::otherProcessIsBlocked()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("mine.lock");
    LockFile lock(path);
    QVERIFY(lock.lock());

    // The roles are swapped here: the helper is refused, prints the error text after "failed: "
    // and exits with 1.
    Holder other(path);
    QVERIFY(!other.isLocked());
    QVERIFY2(other.line().startsWith("failed: Cannot obtain the lock for file"), other.line().constData());
    QVERIFY(other.waitForFinished());
    QCOMPARE(other.exitCode(), 1);
    QCOMPARE(readFile(path), ownPid());
    QVERIFY(lock.unlock());
}

void tst_LockFile::destroyingKeepsTheLock()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("kept.lock");
    {
        // Leaving this scope destroys the object without unlock(). The file and the lock must both
        // outlive it, as the refused helper below shows.
        LockFile lock(path);
        QVERIFY(lock.lock());
    }
    QCOMPARE(readFile(path), ownPid());
    Holder other(path);
    QVERIFY(!other.isLocked());
}

void tst_LockFile::failures_data()
{
    QTest::addColumn<QString>("setup");
    // Only the start of the message; failures() appends the quoted path, and the reason after the
    // colon is left open.
    QTest::addColumn<QString>("message");
    QTest::newRow("missing directory") << "missing"
                                       << "Cannot create lock file";
    QTest::newRow("symbolic link") << "link"
                                   << "Cannot create lock file";
    QTest::newRow("dangling symbolic link") << "dangling"
                                            << "Cannot create lock file";
}

void tst_LockFile::failures()
{
    QFETCH(QString, setup);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString victim = dir.filePath("victim");
    QString path = dir.filePath("the.lock");
    if (setup == "missing") {
        // The parent directories do not exist either, and lock() must not create them.
        path = dir.filePath("no/such/dir/the.lock");
    } else if (setup == "link") {
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep");
        file.close();
        QVERIFY(QFile::link(victim, path));
    } else {
        QVERIFY(QFile::link(victim, path));
    }

    LockFile lock(path);
    QVERIFY(!lock.lock());
    QVERIFY2(lock.errorString().startsWith(message + " \"" + QDir::toNativeSeparators(path) + "\": "),
             qPrintable(lock.errorString()));
    // A link is never followed: its target is neither created nor written.
    if (setup == "link")
        QCOMPARE(readFile(victim), QByteArray("keep"));
    if (setup == "dangling")
        QVERIFY(!QFileInfo::exists(victim));
    // After a failed lock() there is nothing to release, and unlock() still reports success.
    QVERIFY(lock.unlock());
}

QTEST_GUILESS_MAIN(tst_LockFile)
#include "tst_lockfile.moc"
