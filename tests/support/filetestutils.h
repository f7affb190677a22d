// SPDX-License-Identifier: LGPL-2.1-or-later
// File helpers shared by the tests: writing, reading and listing, system error texts, locked
// entries, file-size limits and folders that other users can enter.
#ifndef FILETESTUTILS_H
#define FILETESTUTILS_H

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace FileTest {

// Writes content to path, making the directories above it first.
inline bool writeFile(const QString &path, const QByteArray &content)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The whole file, or "<unreadable>", which no test writes, when it cannot be read.
inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return file.readAll();
}

// Everything below root, links not followed, as sorted relative paths.
inline QStringList entriesBelow(const QString &root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir base(root);
    while (it.hasNext())
        entries.append(base.relativeFilePath(it.next()));
    entries.sort();
    return entries;
}

// Copies the directory tree, permissions kept; links are copied as what they point to.
inline bool copyTree(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return false;
    const QFileInfoList entries
        = QDir(from).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        if (entry.isDir() ? !copyTree(entry.filePath(), target) : !QFile::copy(entry.filePath(), target))
            return false;
    }
    return true;
}

// The system's text for an errno value, as file errors show it.
inline QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The text a symbolic link holds, as stored; empty when path is no link.
inline QString linkTarget(const QString &path)
{
    QByteArray buffer(4096, '\0');
    const ssize_t size = ::readlink(QFile::encodeName(path).constData(), buffer.data(), size_t(buffer.size()));
    return size < 0 ? QString() : QFile::decodeName(buffer.left(int(size)));
}

// Sets or clears the immutable flag of a file or directory, which binds root too. False where
// the file system or our rights do not allow it.
inline bool setImmutable(const QByteArray &nativePath, bool on)
{
    const int fd = ::open(nativePath.constData(), O_RDONLY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// Makes a directory refuse new, removed and renamed entries while the object lives: the
// immutable flag, or without it read-only permissions, which do not stop root.
class LockedDirectory
{
    Q_DISABLE_COPY(LockedDirectory)

public:
    explicit LockedDirectory(const QString &path) : m_path(QFile::encodeName(path))
    {
        m_immutable = setImmutable(m_path, true);
        if (!m_immutable && ::geteuid() != 0)
            m_readOnly = ::chmod(m_path.constData(), 0555) == 0;
    }
    ~LockedDirectory() { unlock(); }

    bool isLocked() const { return m_immutable || m_readOnly; }
    // What the system says when an entry cannot be made or removed inside.
    QString errorText() const { return systemErrorText(m_immutable ? EPERM : EACCES); }
    // What the system says when the directory itself cannot be removed.
    QString removeErrorText() const { return systemErrorText(m_immutable ? EPERM : ENOTEMPTY); }

    void unlock()
    {
        if (m_immutable) {
            setImmutable(m_path, false);
            m_immutable = false;
        }
        if (m_readOnly) {
            ::chmod(m_path.constData(), 0755);
            m_readOnly = false;
        }
    }

private:
    QByteArray m_path;
    bool m_immutable = false;
    bool m_readOnly = false;
};

// Limits the size of files this process may write, for the scope of the object.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_ok = getrlimit(RLIMIT_FSIZE, &m_old) == 0;
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        m_ok = m_ok && setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_handler);
    }
    bool isValid() const { return m_ok; }

private:
    rlimit m_old {};
    void (*m_handler)(int) = nullptr;
    bool m_ok = false;
};

// The folder of dir when another user can enter it and it honours set-user-id bits (made
// 0755); empty with the reason when not. For dir, take one below the build tree: temporary
// folders are often mounted nosuid.
inline QString sharedDirectory(QTemporaryDir *dir, QString *reason)
{
    if (!dir->isValid() || ::chmod(QFile::encodeName(dir->path()).constData(), 0755) != 0) {
        *reason = QStringLiteral("cannot make a directory below the build tree");
        return QString();
    }
    struct statvfs fileSystem;
    if (::statvfs(QFile::encodeName(dir->path()).constData(), &fileSystem) != 0
        || (fileSystem.f_flag & ST_NOSUID)) {
        *reason = QStringLiteral("the build tree is on a file system mounted nosuid");
        return QString();
    }
    for (QFileInfo info(dir->path()); !info.isRoot(); info.setFile(info.absolutePath())) {
        if (!info.permission(QFileDevice::ExeOther)) {
            *reason = QStringLiteral("other users cannot enter ") + info.absoluteFilePath();
            return QString();
        }
    }
    return dir->path();
}

// A copy of source at target owned by root and group, with mode (set-user-id bits included).
inline bool rootOwnedCopy(const QString &source, const QString &target, gid_t group, mode_t mode)
{
    const QByteArray path = QFile::encodeName(target);
    return QFile::copy(source, target) && ::chown(path.constData(), 0, group) == 0
        && ::chmod(path.constData(), mode) == 0;
}

} // namespace FileTest

#define LOCK_OR_SKIP(lock)                                                                                   \
    do {                                                                                                     \
        if (!(lock).isLocked())                                                                              \
            QSKIP("Cannot lock a directory here (no immutable flag, and running as root)");                  \
    } while (false)

#endif // FILETESTUTILS_H
