// SPDX-License-Identifier: LGPL-2.1-or-later
#include "fileutils.h"

#include <QDir>

namespace Ovrin {

bool isBundle(const QFileInfo &fileInfo)
{
    return fileInfo.isDir() && fileInfo.fileName().endsWith(QLatin1String(".app"))
        && QFileInfo(fileInfo.absoluteFilePath() + QLatin1String("/Contents")).isDir();
}

bool isInBundle(const QString &path, QString *bundlePath)
{
    QFileInfo fi(QFileInfo(path).absoluteFilePath());
    while (!fi.isRoot()) {
        if (isBundle(fi)) {
            if (bundlePath)
                *bundlePath = fi.absoluteFilePath();
            return true;
        }
        const QString parent = fi.absolutePath();
        if (parent == fi.absoluteFilePath())
            break;
        fi.setFile(parent);
    }
    return false;
}

QString replacePath(const QString &path, const QString &before, const QString &after)
{
    if (path.isEmpty() || before.isEmpty())
        return path;

    const QString cleanPath = QDir::cleanPath(path);
    const QString cleanBefore = QDir::cleanPath(before);
    const QString cleanAfter = QDir::cleanPath(after);

    if (cleanPath == cleanBefore)
        return cleanAfter;

    // Only whole components: /opt/ab is not inside /opt/a.
    const QString prefix = cleanBefore.endsWith(QLatin1Char('/')) ? cleanBefore
                                                                  : cleanBefore + QLatin1Char('/');
    if (!cleanPath.startsWith(prefix))
        return path;
    const QString rest = cleanPath.mid(prefix.size());
    if (cleanAfter.endsWith(QLatin1Char('/')))
        return cleanAfter + rest;
    return cleanAfter + QLatin1Char('/') + rest;
}

} // namespace Ovrin
