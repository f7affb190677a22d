// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef RIVOUPDATER_SYSINFO_H
#define RIVOUPDATER_SYSINFO_H

#include <QList>
#include <QString>

class QDebug;

namespace RivoUpdater {

// One mounted file system. A default-constructed volume stands for a volume that was not found.
class VolumeInfo
{
public:
    VolumeInfo() = default;

    // Where the volume is mounted, as the system spells it.
    QString mountPath() const { return m_mountPath; }
    void setMountPath(const QString &path) { m_mountPath = path; }

    QString fileSystemType() const { return m_fileSystemType; }
    void setFileSystemType(const QString &type) { m_fileSystemType = type; }

    // The device or source that is mounted; it identifies the volume.
    QString volumeDescriptor() const { return m_volumeDescriptor; }
    void setVolumeDescriptor(const QString &descriptor) { m_volumeDescriptor = descriptor; }

    // Total bytes.
    quint64 size() const { return m_size; }
    void setSize(const quint64 &size) { m_size = size; }

    // Free bytes that an unprivileged user may fill.
    quint64 availableSize() const { return m_availableSize; }
    void setAvailableSize(const quint64 &availableSize) { m_availableSize = availableSize; }

    // Volumes are equal when their descriptors are.
    bool operator==(const VolumeInfo &other) const;

    // The volume that holds the path, or of its deepest existing ancestor when it does not exist:
    // the one with the longest mount path that is a whole-component prefix of the path.
    static VolumeInfo fromPath(const QString &path);

private:
    QString m_mountPath;
    QString m_fileSystemType;
    QString m_volumeDescriptor;
    quint64 m_size = 0;
    quint64 m_availableSize = 0;
};

struct ProcessInfo
{
    quint32 id = 0;
    // The executable the process runs, or its short command name when that cannot be read.
    QString name;
};

// True when the first volume's mount path has more characters than the second's.
struct PathLongerThan
{
    bool operator()(const VolumeInfo &lhs, const VolumeInfo &rhs) const
    {
        return lhs.mountPath().length() > rhs.mountPath().length();
    }
};

// The mounted file systems in the order of the mount table.
QList<VolumeInfo> mountedVolumes();

// Every process of the system; processes that end while the list is taken are left out.
QList<ProcessInfo> runningProcesses();

// Bytes of physical memory; 0 when unknown.
quint64 installedMemory();

bool pathIsOnLocalDevice(const QString &path);

// Asks the process to terminate and kills it when it has not ended within msecs. True when the
// process has ended (or was not running any more); false when it could not be signalled or
// survived the kill. A process whose id now belongs to another program is left alone.
bool killProcess(const ProcessInfo &process, int msecs = 30000);

QDebug operator<<(QDebug debug, const VolumeInfo &volume);
QDebug operator<<(QDebug debug, const ProcessInfo &process);

} // namespace RivoUpdater

#endif // RIVOUPDATER_SYSINFO_H
