// SPDX-License-Identifier: LGPL-2.1-or-later
#include "symboliclink.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

// Wraps a path and creates, inspects and removes the symbolic link there. The object holds no
// state but the path, so a failed create still returns a Link, whose exists() is then false unless
// a link was already there. Creation and removal go through the two free functions at the end,
// which can also be used alone.
Link::Link(const QString &path) : m_path(path) { }

Link Link::create(const QString &linkPath, const QString &targetPath)
{
    QStringList parts = QFileInfo(linkPath).absoluteFilePath().split(QLatin1Char('/'));
    parts.removeLast();
    const QString directory = parts.join(QLatin1Char('/'));

    if (QFileInfo::exists(directory) || QDir().mkpath(directory))
        return createLnSymlink(linkPath, targetPath);

    qWarning() << "Cannot create the needed directories" << linkPath;
    return Link(linkPath);
}

QString Link::path() const
{
    return m_path;
}

QString Link::targetPath() const
{
    const QFileInfo info(m_path);
    return info.isSymLink() ? info.symLinkTarget() : QString();
}

bool Link::exists() const
{
    return QFileInfo(m_path).isSymLink();
}

bool Link::targetExists() const
{
    const QString target = targetPath();
    return !target.isEmpty() && QFileInfo::exists(target);
}

bool Link::isValid() const
{
    // QFileInfo::exists() follows the link, so a link whose target is gone is not valid although
    // exists() is true for it.
    return targetExists() && QFileInfo::exists(m_path);
}

bool Link::remove()
{
    if (!exists())
        return false;
    return removeLnSymlink(m_path);
}

Link createLnSymlink(const QString &linkPath, const QString &targetPath)
{
    const QString link = QFileInfo(linkPath).absoluteFilePath();
    const QString target = QFileInfo(targetPath).absoluteFilePath();
    const int result = ::symlink(target.toUtf8().constData(), link.toUtf8().constData());
    if (result != 0)
        qWarning() << "Cannot create a symlink from" << linkPath << "to" << targetPath << ":" << result;
    return Link(linkPath);
}

bool removeLnSymlink(const QString &path)
{
    // Deletes the link itself and not its target. The path is not checked to be a link here;
    // Link::remove() does that first.
    return QFile::remove(path);
}
