// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OPERATIONTESTUTILS_H
#define OPERATIONTESTUTILS_H

#include "updateoperation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OperationTest {

inline bool writeFile(const QString &path, const QByteArray &content)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return file.readAll();
}

inline QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Every entry below root as a relative path, sorted; directories end with "/".
inline QStringList tree(const QString &root)
{
    QStringList result;
    const QFileInfoList entries = QDir(root).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (entry.isDir() && !entry.isSymLink()) {
            result << entry.fileName() + QLatin1Char('/');
            const QStringList below = tree(entry.filePath());
            for (const QString &path : below)
                result << entry.fileName() + QLatin1Char('/') + path;
        } else {
            result << entry.fileName();
        }
    }
    return result;
}

// Entries beside path that are named like its backups: path, a dot and six characters.
inline QStringList backupsOf(const QString &path)
{
    const QFileInfo info(path);
    const QRegularExpression pattern(QLatin1Char('^') + QRegularExpression::escape(info.fileName())
                                     + QLatin1String("\\.[^.]{6}$"));
    QStringList result;
    const QStringList entries
        = QDir(info.absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
    for (const QString &entry : entries) {
        if (pattern.match(entry).hasMatch())
            result << info.absolutePath() + QLatin1Char('/') + entry;
    }
    return result;
}

// A new operation of the same kind restored from the text of the XML form of operation.
template<typename T> std::unique_ptr<T> restored(const RivoUpdater::UpdateOperation &operation)
{
    std::unique_ptr<T> copy(new T(operation.packageManager()));
    if (!copy->fromXml(operation.toXml().toString(1)))
        return nullptr;
    return copy;
}

// Makes a directory refuse new, removed and renamed entries while the object lives: the
// immutable flag, which binds root too, or without it read-only permissions for other users.
class LockedDirectory
{
    Q_DISABLE_COPY(LockedDirectory)

public:
    explicit LockedDirectory(const QString &path) : m_path(QFile::encodeName(path))
    {
        const int fd = ::open(m_path.constData(), O_RDONLY | O_DIRECTORY);
        if (fd >= 0) {
            int flags = 0;
            if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags |= FS_IMMUTABLE_FL;
                m_immutable = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
            }
            ::close(fd);
        }
        if (!m_immutable && ::geteuid() != 0)
            m_readOnly = ::chmod(m_path.constData(), 0555) == 0;
    }
    ~LockedDirectory() { unlock(); }

    bool isLocked() const { return m_immutable || m_readOnly; }
    // What the system says when an entry cannot be made or removed inside.
    QString errorText() const { return systemErrorText(m_immutable ? EPERM : EACCES); }

    void unlock()
    {
        if (m_immutable) {
            const int fd = ::open(m_path.constData(), O_RDONLY | O_DIRECTORY);
            int flags = 0;
            if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            if (fd >= 0)
                ::close(fd);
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

} // namespace OperationTest

#define LOCK_OR_SKIP(lock)                                                                                   \
    do {                                                                                                     \
        if (!(lock).isLocked())                                                                              \
            QSKIP("Cannot lock a directory here (no immutable flag, and running as root)");                  \
    } while (false)

#endif // OPERATIONTESTUTILS_H
