// SPDX-License-Identifier: LGPL-2.1-or-later
#include "datadirectories.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Ovrin {

// An unset variable gives an empty list, and ":/a::/b" gives "/a" and "/b".
QStringList environmentPathList(const char *variable)
{
    return QString::fromLocal8Bit(qgetenv(variable)).split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

QString firstWritableDirectory(const QStringList &directories, const QString &probeName)
{
    QString chosen;
    for (const QString &directory : directories) {
        if (directory.isEmpty())
            continue;
        // Set before the checks, so that the last non-empty candidate remains as the fallback when
        // none passes.
        chosen = directory;
        if (!QFileInfo::exists(directory) && !QDir().mkpath(directory))
            continue;

        QFile probe(QDir(directory).filePath(probeName));
        // Must be asked before open(), which creates a missing file in ReadWrite mode; a file that
        // was already there must not be removed.
        const bool existed = probe.exists();
        if (probe.open(QIODevice::ReadWrite)) {
            probe.close();
            if (!existed)
                probe.remove();
            break;
        }
    }

    if (!chosen.isEmpty() && !QFileInfo::exists(chosen))
        QDir().mkpath(chosen);
    return chosen;
}

} // namespace Ovrin
