// SPDX-License-Identifier: LGPL-2.1-or-later
#include "sysinfo.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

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

} // namespace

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
        info.name = executablePath(procDir);
        if (info.name.isEmpty())
            info.name = commandName(procDir);
        // Neither could be read: the process has gone.
        if (info.name.isEmpty())
            continue;
        processes.append(info);
    }
    return processes;
}

} // namespace RivoUpdater
