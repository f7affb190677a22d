// SPDX-License-Identifier: LGPL-2.1-or-later
#include "sysinfo.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <mntent.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace RivoUpdater {

namespace {

QString executablePath(const QString &procDir)
{
    const QByteArray link = QFile::encodeName(procDir + QLatin1String("/exe"));
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink(link.constData(), buffer, sizeof(buffer));
    // A full buffer may hold a cut-off path.
    if (length <= 0 || length >= ssize_t(sizeof(buffer)))
        return QString();
    QString path = QFile::decodeName(QByteArray(buffer, int(length)));
    // The kernel marks an executable that was removed or replaced after the start.
    const QLatin1String deleted(" (deleted)");
    if (path.endsWith(deleted))
        path.chop(deleted.size());
    return path;
}

QString commandName(const QString &procDir)
{
    QFile file(procDir + QLatin1String("/comm"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray name = file.readAll();
    if (name.endsWith('\n'))
        name.chop(1);
    return QString::fromLocal8Bit(name);
}

QString processName(const QString &procDir)
{
    const QString name = executablePath(procDir);
    return name.isEmpty() ? commandName(procDir) : name;
}

// A process that has ended but was not yet waited for by its parent counts as gone.
bool hasEnded(pid_t pid)
{
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return true;
    QFile stat(QLatin1String("/proc/") + QString::number(pid) + QLatin1String("/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The command name in parentheses may itself hold blanks and parentheses.
    const int close = line.lastIndexOf(')');
    if (close < 0 || close + 2 >= line.size())
        return false;
    const char state = line.at(close + 2);
    return state == 'Z' || state == 'X';
}

bool waitForEnd(pid_t pid, int msecs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (hasEnded(pid))
            return true;
        if (timer.elapsed() >= msecs)
            return false;
        QThread::msleep(10);
    }
}

bool isPathPrefix(const QString &mountPath, const QString &path)
{
    if (mountPath == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    return path == mountPath || path.startsWith(mountPath + QLatin1Char('/'));
}

} // namespace

bool VolumeInfo::operator==(const VolumeInfo &other) const
{
    return m_volumeDescriptor == other.m_volumeDescriptor;
}

VolumeInfo VolumeInfo::fromPath(const QString &path)
{
    QString target = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    // A planned directory lies on the volume of its deepest existing ancestor.
    while (!QFileInfo::exists(target) && target != QDir::rootPath()) {
        const int slash = target.lastIndexOf(QLatin1Char('/'));
        target = slash > 0 ? target.left(slash) : QDir::rootPath();
    }
    const QString canonical = QFileInfo(target).canonicalFilePath();
    if (!canonical.isEmpty())
        target = canonical;

    // Of two file systems mounted on one path, the later one is the one that is seen.
    QList<VolumeInfo> volumes = mountedVolumes();
    std::reverse(volumes.begin(), volumes.end());
    std::stable_sort(volumes.begin(), volumes.end(), PathLongerThan());
    for (const VolumeInfo &volume : qAsConst(volumes)) {
        if (isPathPrefix(volume.mountPath(), target))
            return volume;
    }
    return VolumeInfo();
}

QList<VolumeInfo> mountedVolumes()
{
    QList<VolumeInfo> volumes;
    FILE *table = ::setmntent("/proc/self/mounts", "r");
    if (!table)
        return volumes;

    struct mntent entry;
    char buffer[4 * PATH_MAX];
    while (::getmntent_r(table, &entry, buffer, sizeof(buffer))) {
        VolumeInfo volume;
        volume.setMountPath(QFile::decodeName(entry.mnt_dir));
        volume.setFileSystemType(QString::fromLatin1(entry.mnt_type));
        volume.setVolumeDescriptor(QFile::decodeName(entry.mnt_fsname));
        struct statvfs stats;
        if (::statvfs(entry.mnt_dir, &stats) == 0) {
            volume.setSize(quint64(stats.f_blocks) * stats.f_frsize);
            volume.setAvailableSize(quint64(stats.f_bavail) * stats.f_frsize);
        }
        volumes.append(volume);
    }
    ::endmntent(table);
    return volumes;
}

QList<ProcessInfo> runningProcesses()
{
    QList<ProcessInfo> processes;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const quint32 id = entry.toUInt(&ok);
        if (!ok)
            continue;
        const QString procDir = QLatin1String("/proc/") + entry;
        ProcessInfo info;
        info.id = id;
        info.name = processName(procDir);
        // Neither could be read: the process has gone.
        if (info.name.isEmpty())
            continue;
        processes.append(info);
    }
    return processes;
}

quint64 installedMemory()
{
    struct sysinfo info;
    if (::sysinfo(&info) != 0)
        return 0;
    return quint64(info.totalram) * info.mem_unit;
}

bool pathIsOnLocalDevice(const QString &path)
{
    Q_UNUSED(path)
    return true;
}

bool killProcess(const ProcessInfo &process, int msecs)
{
    // Id 0 and ids beyond pid_t would signal whole process groups; the program does not end
    // itself this way.
    if (process.id == 0 || process.id > quint32(INT_MAX) || pid_t(process.id) == ::getpid())
        return false;
    const pid_t pid = pid_t(process.id);

    if (!process.name.isEmpty()) {
        const QString current = processName(QLatin1String("/proc/") + QString::number(pid));
        // Gone, or the id was given to another program since the list was taken.
        if (current.isEmpty() || current != process.name)
            return true;
    }

    if (::kill(pid, SIGTERM) != 0)
        return errno == ESRCH;
    if (waitForEnd(pid, msecs))
        return true;
    if (::kill(pid, SIGKILL) != 0)
        return errno == ESRCH;
    return waitForEnd(pid, 5000);
}

QDebug operator<<(QDebug debug, const VolumeInfo &volume)
{
    QDebugStateSaver saver(debug);
    debug << "RivoUpdater::Volume(" << volume.mountPath() << ")";
    return debug;
}

QDebug operator<<(QDebug debug, const ProcessInfo &process)
{
    QDebugStateSaver saver(debug);
    debug << "RivoUpdater::ProcessInfo(" << process.id << ", " << process.name << ")";
    return debug;
}

} // namespace RivoUpdater
