// SPDX-License-Identifier: LGPL-2.1-or-later
#include "sysinfo.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/wait.h>
#include <unistd.h>

using RivoUpdater::ProcessInfo;

namespace {

QString nameOf(quint32 id)
{
    const QList<ProcessInfo> processes = RivoUpdater::runningProcesses();
    for (const ProcessInfo &process : processes) {
        if (process.id == id)
            return process.name;
    }
    return QString();
}

} // namespace

class tst_SysInfo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ownProcess();
    void removedExecutable();
    void commandNameWithoutExecutable();
    void endedProcessIsGone();
};

void tst_SysInfo::ownProcess()
{
    const QList<ProcessInfo> processes = RivoUpdater::runningProcesses();
    QVERIFY(processes.size() > 1);
    for (const ProcessInfo &process : processes)
        QVERIFY2(!process.name.isEmpty(), qPrintable(QString::number(process.id)));

    QCOMPARE(nameOf(quint32(::getpid())),
             QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
}

void tst_SysInfo::removedExecutable()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString sleeper = QFileInfo(dir.path()).canonicalFilePath() + "/sleeper";
    QVERIFY(QFile::copy("/bin/sleep", sleeper));

    QProcess process;
    process.start(sleeper, {"30"});
    QVERIFY(process.waitForStarted());
    QVERIFY(QFile::remove(sleeper));

    // The kernel reports the path with " (deleted)" appended; the list gives the path itself.
    QCOMPARE(nameOf(quint32(process.processId())), sleeper);

    process.kill();
    QVERIFY(process.waitForFinished());
}

void tst_SysInfo::commandNameWithoutExecutable()
{
    // A process that has ended but was not waited for has no executable any more; it is listed
    // under its command name.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0)
        ::_exit(0);

    QTRY_VERIFY([child] {
        QFile stat(QString("/proc/%1/stat").arg(child));
        return stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z ");
    }());
    const QString name = nameOf(quint32(child));
    int status = 0;
    ::waitpid(child, &status, 0);

    QFile comm("/proc/self/comm");
    QVERIFY(comm.open(QIODevice::ReadOnly));
    QCOMPARE(name, QString::fromLocal8Bit(comm.readAll().trimmed()));
}

void tst_SysInfo::endedProcessIsGone()
{
    QProcess process;
    process.start("/bin/sleep", {"30"});
    QVERIFY(process.waitForStarted());
    const quint32 id = quint32(process.processId());
    QVERIFY(!nameOf(id).isEmpty());
    process.kill();
    QVERIFY(process.waitForFinished());
    QCOMPARE(nameOf(id), QString());
}

QTEST_GUILESS_MAIN(tst_SysInfo)
#include "tst_sysinfo.moc"
