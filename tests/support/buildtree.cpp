// SPDX-License-Identifier: LGPL-2.1-or-later
#include "buildtree.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace BuildTree {

QString root()
{
    static const QString found = [] {
        // Also before the application object exists, and for a program started through a link.
        QDir dir = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).dir();
        do {
            if (dir.exists(QStringLiteral("CMakeCache.txt")))
                return dir.absolutePath();
        } while (dir.cdUp());
        return QString();
    }();
    return found;
}

QString path(const QString &relative)
{
    return QDir::cleanPath(root() + QLatin1Char('/') + relative);
}

const char *nativeRoot()
{
    static const QByteArray encoded = QFile::encodeName(root());
    return encoded.constData();
}

} // namespace BuildTree
