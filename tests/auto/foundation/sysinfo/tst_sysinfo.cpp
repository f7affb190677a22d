// SPDX-License-Identifier: LGPL-2.1-or-later
#include "sysinfo.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using RivoUpdater::ProcessInfo;
using RivoUpdater::VolumeInfo;

namespace {

// Gives the program's standard output, or an empty string if it cannot start, takes longer than 30
// seconds or exits with a non-zero code. Callers cannot tell these failures from a program that
// printed nothing.
QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return QString();
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// findmnt --raw writes blanks and other special bytes as \xHH.
QString unescapeRaw(const QString &text)
{
    // Works on bytes and decodes at the end, because one non-ASCII character may be spread over
    // several escapes.
    QByteArray bytes = text.toLocal8Bit();
    QByteArray result;
    for (int i = 0; i < bytes.size(); ++i) {
        // In "My\x20Disk" the escape starts at i = 2, "20" becomes a blank, and i += 3 with the
        // loop's own step moves on to the "D" at 6. The bound makes sure that both hex digits are
        // there.
        if (bytes.at(i) == '\\' && i + 3 < bytes.size() && bytes.at(i + 1) == 'x') {
            result.append(char(bytes.mid(i + 2, 2).toInt(nullptr, 16)));
            i += 3;
        } else {
            result.append(bytes.at(i));
        }
    }
    return QString::fromLocal8Bit(result);
}

// A small file system of our own, removed again at the end of the test.
class TmpfsMount
{
public:
    explicit TmpfsMount(const QString &path) : m_path(QFile::encodeName(path))
    {
        // The source name and the size come back in volumeOfPathWithMounts() as volume descriptor
        // and volume size. Mounting usually needs privileges, so failure is recorded for the
        // caller to judge instead of failing here.
        m_mounted = ::mount("ovrintest", m_path.constData(), "tmpfs", 0, "size=1m") == 0;
        if (!m_mounted)
            m_error = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~TmpfsMount()
    {
        // A mount that failed must not be undone, or a file system already present at that path
        // would go. MNT_DETACH takes the mount out of the tree even while something still has it
        // open.
        if (m_mounted)
            ::umount2(m_path.constData(), MNT_DETACH);
    }
    bool isMounted() const { return m_mounted; }
    QString error() const { return m_error; }

private:
    QByteArray m_path;
    bool m_mounted = false;
    QString m_error;
};

bool isAlive(pid_t pid)
{
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The command name stands in parentheses and may itself contain blanks or a ")", so the state
    // is found from the last one: in "12 (a) b) S" that is index 8 and the state is at 10. A
    // zombie, state Z, counts as ended.
    const int close = line.lastIndexOf(')');
    return close > 0 && line.at(close + 2) != 'Z';
}

// Takes a new process list on each call, so the result is the state at that moment. An empty
// string means that the id is not listed, since ownProcess() checks that listed processes have a
// name.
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

// Most expected values come from outside the code under test: /proc, ps, findmnt and df, or
// processes and mounts the tests create themselves. Where a tool gives no answer or mounting is
// not permitted, the case is skipped.
class tst_SysInfo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ownProcess();
    void removedExecutable();
    void commandNameWithoutExecutable();
    void endedProcessIsGone();
    void processesAgreeWithPs();
    void volumesAgreeWithFindmnt();
    void sizesAgreeWithDf_data();
    void sizesAgreeWithDf();
    void volumeOfPath();
    void volumeOfPathWithMounts();
    void volumeEquality();
    void installedMemory();
    void killProcess();
    void killProcessThatIgnoresTerminate();
    void killProcessRefusals();
    void debugOutput();
};

void tst_SysInfo::ownProcess()
{
    const QList<ProcessInfo> processes = RivoUpdater::runningProcesses();
    QVERIFY(processes.size() > 1);
    for (const ProcessInfo &process : processes)
        QVERIFY2(!process.name.isEmpty(), qPrintable(QString::number(process.id)));

    // The list reports the executable with links resolved, so the expected path has to be
    // canonical as well.
    QCOMPARE(nameOf(quint32(::getpid())),
             QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
}

void tst_SysInfo::removedExecutable()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The directory is resolved now, because canonicalFilePath() gives an empty string for a file
    // that no longer exists.
    const QString sleeper = QFileInfo(dir.path()).canonicalFilePath() + "/sleeper";
    QVERIFY(QFile::copy("/bin/sleep", sleeper));

    QProcess process;
    process.start(sleeper, {"30"});
    // The program has to be running before its file is removed, otherwise there would be nothing
    // to start.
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
    // _exit leaves out exit handlers and stream flushing, which would otherwise run a second time
    // on the child's copy of the test's state.
    if (child == 0)
        ::_exit(0);

    // Waits until the kernel shows the child as a zombie; before that it could still be listed
    // with its executable.
    QTRY_VERIFY([child] {
        QFile stat(QString("/proc/%1/stat").arg(child));
        return stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z ");
    }());
    // The name must be read before waitpid, which removes the process entry.
    const QString name = nameOf(quint32(child));
    int status = 0;
    ::waitpid(child, &status, 0);

    // The child was forked without starting another program, so it has the same command name as
    // this process. The kernel ends the name with a newline, hence trimmed().
    QFile comm("/proc/self/comm");
    QVERIFY(comm.open(QIODevice::ReadOnly));
    QCOMPARE(name, QString::fromLocal8Bit(comm.readAll().trimmed()));
}

void tst_SysInfo::endedProcessIsGone()
{
    QProcess process;
    process.start("/bin/sleep", {"30"});
    QVERIFY(process.waitForStarted());
    // Kept in a variable because processId() no longer gives the id once the process has finished.
    const quint32 id = quint32(process.processId());
    QVERIFY(!nameOf(id).isEmpty());
    process.kill();
    // Waiting also collects the child. Until then it would be a zombie and still be listed under
    // its command name.
    QVERIFY(process.waitForFinished());
    QCOMPARE(nameOf(id), QString());
}

void tst_SysInfo::processesAgreeWithPs()
{
    auto ids = [] {
        QSet<quint32> result;
        const QList<ProcessInfo> processes = RivoUpdater::runningProcesses();
        for (const ProcessInfo &process : processes)
            result.insert(process.id);
        return result;
    };
    // The order matters: ps runs between the two lists, so an id found in both of them belongs to
    // a process that was alive while ps ran.
    const QSet<quint32> before = ids();
    // "pid=" gives the column an empty heading, which leaves nothing but numbers in the output.
    const QStringList lines = run("ps", {"-e", "-o", "pid="}).split('\n', Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    QSet<quint32> listed;
    for (const QString &line : lines)
        listed.insert(line.trimmed().toUInt());
    const QSet<quint32> after = ids();

    // Processes come and go while the lists are taken; those alive throughout must agree.
    for (quint32 id : before &after)
        QVERIFY2(listed.contains(id), qPrintable(QString::number(id)));
    for (quint32 id : listed) {
        // ps lists itself too and has ended by now, as may others. A process that ps saw and that
        // is still alive must also have been alive when the second list was taken.
        if (isAlive(pid_t(id)))
            QVERIFY2(after.contains(id), qPrintable(QString::number(id)));
    }
}

void tst_SysInfo::volumesAgreeWithFindmnt()
{
    const QString output = run("findmnt", {"--raw", "--noheadings", "--mtab", "-o", "TARGET,FSTYPE,SOURCE"});
    if (output.isEmpty())
        QSKIP("findmnt is not available");
    QStringList expected;
    for (const QString &line : output.split('\n', Qt::SkipEmptyParts)) {
        // Columns are separated by one blank, and blanks inside a value are still escaped, so the
        // line has to be split before it is unescaped.
        QStringList fields = line.split(' ');
        for (QString &field : fields)
            field = unescapeRaw(field);
        expected << fields.join('|');
    }

    QStringList actual;
    const QList<VolumeInfo> volumes = RivoUpdater::mountedVolumes();
    for (const VolumeInfo &volume : volumes)
        actual << volume.mountPath() + '|' + volume.fileSystemType() + '|' + volume.volumeDescriptor();
    // The lists are compared as they stand, so order and repeated mounts must agree as well.
    QCOMPARE(actual, expected);
}

void tst_SysInfo::sizesAgreeWithDf_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("root") << "/";
    QTest::newRow("temporary directory") << QDir::tempPath();
    QTest::newRow("working directory") << QDir::currentPath();
    QTest::newRow("proc") << "/proc/self";
}

void tst_SysInfo::sizesAgreeWithDf()
{
    QFETCH(QString, path);
    const QStringList lines
        = run("df", {"-B1", "--output=target,size,avail", path}).split('\n', Qt::SkipEmptyParts);
    // One heading and one row are expected; a failed df gives no lines at all and is skipped too.
    if (lines.size() != 2)
        QSKIP("df gives no answer for this path");
    // df pads its columns with blanks, which simplified() reduces to one between fields.
    const QStringList fields = lines.at(1).simplified().split(' ');
    QCOMPARE(fields.size(), 3);

    const VolumeInfo volume = VolumeInfo::fromPath(path);
    QCOMPARE(volume.mountPath(), fields.at(0));
    QCOMPARE(volume.size(), fields.at(1).toULongLong());
    // Others write to the same disks meanwhile.
    const qint64 difference = qint64(volume.availableSize()) - fields.at(2).toLongLong();
    // The difference is signed, so space may have been freed or used meanwhile; less than
    // 536870912 bytes either way is accepted. The total size has no such leeway above.
    QVERIFY2(qAbs(difference) < 512 * 1024 * 1024, qPrintable(QString::number(difference)));
}

void tst_SysInfo::volumeOfPath()
{
    const VolumeInfo root = VolumeInfo::fromPath("/");
    QCOMPARE(root.mountPath(), QString("/"));
    QVERIFY(!root.volumeDescriptor().isEmpty());
    QVERIFY(root.size() > 0);

    // Not there yet: the volume of the deepest existing ancestor.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const VolumeInfo existing = VolumeInfo::fromPath(dir.path());
    QVERIFY(!existing.mountPath().isEmpty());
    // filePath() just joins the names and creates nothing, so three levels are missing here.
    const VolumeInfo planned = VolumeInfo::fromPath(dir.filePath("not/yet/there"));
    QCOMPARE(planned.mountPath(), existing.mountPath());
    QCOMPARE(planned.volumeDescriptor(), existing.volumeDescriptor());

    // A relative path counts from the working directory.
    QCOMPARE(VolumeInfo::fromPath("relative/not/there").mountPath(),
             VolumeInfo::fromPath(QDir::currentPath()).mountPath());

    // The path runs through the /proc/self link and ends in a file, yet the answer is the mount
    // point.
    QCOMPARE(VolumeInfo::fromPath("/proc/self/status").mountPath(), QString("/proc"));
}

void tst_SysInfo::volumeOfPathWithMounts()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Mount points are reported with links resolved, so the cases are built on the resolved
    // directory.
    const QString base = QFileInfo(dir.path()).canonicalFilePath();
    QVERIFY(QDir(base).mkpath("Data"));
    // Data2 begins with the same letters as Data. A comparison of plain text prefixes would put it
    // on Data's volume.
    QVERIFY(QDir(base).mkpath("Data2/sub"));
    TmpfsMount data(base + "/Data");
    // Failure here means that mounting is not possible at all, which is no fault of the tested
    // code. Once this one has worked, the inner mount must work too.
    if (!data.isMounted())
        QSKIP(qPrintable("Cannot mount a file system here: " + data.error()));
    // This has to follow the mount, which hides whatever the directory held before.
    QVERIFY(QDir(base).mkpath("Data/inner"));
    // Destructors run in reverse order: inner is unmounted before data, and both before the
    // temporary directory is removed.
    TmpfsMount inner(base + "/Data/inner");
    QVERIFY2(inner.isMounted(), qPrintable(inner.error()));

    // The volume that holds the temporary directory itself, for example "/" or "/tmp", depending
    // on the machine.
    const QString outside = VolumeInfo::fromPath(base).mountPath();
    QVERIFY(outside != base + "/Data");

    // The cases cover a trailing slash, missing tails, nested mounts, names that merely share a
    // prefix, and "..". "/Data/innerx" does not exist, so its nearest ancestor is Data and not the
    // mount at Data/inner.
    struct Case
    {
        const char *path;
        QString mountPath;
    } cases[] = {
        {"/Data", base + "/Data"},
        {"/Data/", base + "/Data"},
        {"/Data/not/there", base + "/Data"},
        {"/Data/inner", base + "/Data/inner"},
        {"/Data/inner/x/y", base + "/Data/inner"},
        {"/Data/innerx", base + "/Data"},
        {"/Data2", outside},
        {"/Data2/sub", outside},
        {"/Data2/not/there", outside},
        {"/Data/../Data2", outside},
    };
    for (const Case &c : cases) {
        const VolumeInfo volume = VolumeInfo::fromPath(base + QString::fromLatin1(c.path));
        QVERIFY2(volume.mountPath() == c.mountPath,
                 qPrintable(QString(c.path) + " -> " + volume.mountPath()));
    }
    const VolumeInfo mounted = VolumeInfo::fromPath(base + "/Data");
    QCOMPARE(mounted.fileSystemType(), QString("tmpfs"));
    QCOMPARE(mounted.volumeDescriptor(), QString("ovrintest"));
    // The mount option size=1m gives 1048576 bytes.
    QCOMPARE(mounted.size(), quint64(1024 * 1024));

    // A link into the mounted volume belongs to it.
    QVERIFY(QFile::link(base + "/Data/inner", base + "/link"));
    // The link itself lies on the outer volume, so the path must be resolved before the volume is
    // looked up.
    QCOMPARE(VolumeInfo::fromPath(base + "/link").mountPath(), base + "/Data/inner");
}

void tst_SysInfo::volumeEquality()
{
    VolumeInfo a;
    VolumeInfo b;
    QVERIFY(a == b);
    a.setVolumeDescriptor("/dev/sda1");
    a.setMountPath("/mnt/a");
    a.setSize(10);
    b.setVolumeDescriptor("/dev/sda1");
    b.setMountPath("/mnt/b");
    b.setAvailableSize(3);
    // Mount path, size and available size all differ by now: equality rests on the descriptor, and
    // the next check shows that its case counts.
    QVERIFY(a == b);
    b.setVolumeDescriptor("/dev/SDA1");
    QVERIFY(!(a == b));

    const VolumeInfo none;
    QVERIFY(none.mountPath().isEmpty() && none.fileSystemType().isEmpty()
            && none.volumeDescriptor().isEmpty());
    QCOMPARE(none.size(), quint64(0));
    QCOMPARE(none.availableSize(), quint64(0));
}

void tst_SysInfo::installedMemory()
{
    QFile meminfo("/proc/meminfo");
    QVERIFY(meminfo.open(QIODevice::ReadOnly));
    const QByteArray first = meminfo.readLine().simplified(); // MemTotal: N kB
    QVERIFY(first.startsWith("MemTotal:"));
    // The kernel counts in units of 1024 bytes: "MemTotal: 16384 kB" gives 16777216. simplified()
    // has reduced the padding, so the number is field 1.
    const quint64 expected = first.split(' ').at(1).toULongLong() * 1024;
    QCOMPARE(RivoUpdater::installedMemory(), expected);
}

void tst_SysInfo::killProcess()
{
    QProcess process;
    process.start("/bin/sleep", {"30"});
    QVERIFY(process.waitForStarted());
    const quint32 id = quint32(process.processId());
    ProcessInfo info;
    info.id = id;
    info.name = nameOf(id);

    QElapsedTimer timer;
    timer.start();
    QVERIFY(RivoUpdater::killProcess(info, 30000));
    // Far below the 30 seconds allowed, which shows that the call returns once the process has
    // ended and does not sit out its timeout.
    QVERIFY(timer.elapsed() < 10000);
    QVERIFY(process.waitForFinished(5000));
    // QProcess reports death by a signal as a crash.
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);

    // Gone now: nothing to end.
    QVERIFY(RivoUpdater::killProcess(info, 1000));
}

void tst_SysInfo::killProcessThatIgnoresTerminate()
{
    QProcess process;
    process.start("/bin/sh", {"-c", "trap '' TERM; echo ready; while :; do sleep 0.1; done"});
    // "ready" is printed after the trap is set. Without this wait the signal could arrive first
    // and end the shell at once.
    QVERIFY(process.waitForReadyRead(10000));
    ProcessInfo info;
    info.id = quint32(process.processId());

    QElapsedTimer timer;
    timer.start();
    // No name was filled in, and the id alone is enough. The shell ignores the first signal, so at
    // least the 500 ms given must pass before it is ended by force.
    QVERIFY(RivoUpdater::killProcess(info, 500));
    QVERIFY(timer.elapsed() >= 500);
    QVERIFY(process.waitForFinished(5000));
}

void tst_SysInfo::killProcessRefusals()
{
    QProcess process;
    process.start("/bin/sleep", {"30"});
    QVERIFY(process.waitForStarted());

    // The id now names another program than the one listed: it is left alone.
    ProcessInfo other;
    other.id = quint32(process.processId());
    other.name = "/usr/bin/not-this-program";
    // The result is true because the listed program no longer runs under that id. The wait that
    // follows must time out, which shows that sleep was not touched.
    QVERIFY(RivoUpdater::killProcess(other, 1000));
    QVERIFY(!process.waitForFinished(300));
    QCOMPARE(process.state(), QProcess::Running);
    process.kill();
    process.waitForFinished();

    ProcessInfo group; // id 0 would signal the whole process group
    QVERIFY(!RivoUpdater::killProcess(group, 100));
    ProcessInfo negative;
    // As a signed process id this is -1, which kill() takes as every process the caller may
    // signal.
    negative.id = quint32(-1);
    QVERIFY(!RivoUpdater::killProcess(negative, 100));
    ProcessInfo self;
    self.id = quint32(::getpid());
    QVERIFY(!RivoUpdater::killProcess(self, 100));
}

void tst_SysInfo::debugOutput()
{
    VolumeInfo volume;
    volume.setMountPath("/mnt/x");
    ProcessInfo process;
    process.id = 42;
    process.name = "/bin/tool";
    QString text;
    // The temporary QDebug is destroyed at the end of this statement, so text is complete
    // afterwards. Its automatic spacing accounts for the blanks, the last one included.
    QDebug(&text) << volume << process;
    QCOMPARE(text,
             QString("RivoUpdater::Volume( \"/mnt/x\" ) RivoUpdater::ProcessInfo( 42 ,  \"/bin/tool\" ) "));
}

QTEST_GUILESS_MAIN(tst_SysInfo)
#include "tst_sysinfo.moc"
