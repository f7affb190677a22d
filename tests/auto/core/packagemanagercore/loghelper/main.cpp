// SPDX-License-Identifier: LGPL-2.1-or-later
// Creates one engine object in a run mode and destroys it, so that it writes its installation log.
// Usage: loghelper MODE CANCELED LOGFILENAME
//   MODE: installer, uninstaller, updater or packagemanager; CANCELED: 0 or 1; LOGFILENAME: the
//   value of "LogFileName", "-" for none. The configuration's target directory is $HOME/target.
#include "binarycontent.h"
#include "constants.h"
#include "init.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 3)
        return 2;
    Ovrin::init();

    const QString mode = args.at(0);
    qint64 marker = Ovrin::InstallerMarker;
    if (mode == QLatin1String("uninstaller"))
        marker = Ovrin::UninstallerMarker;
    else if (mode == QLatin1String("updater"))
        marker = Ovrin::UpdaterMarker;
    else if (mode == QLatin1String("packagemanager"))
        marker = Ovrin::PackageManagerMarker;
    Ovrin::PackageManagerCorePrivate::setProgramDirectoryOverride(QDir::homePath() + QLatin1String("/target"));

    auto *core = new Ovrin::PackageManagerCore(marker, {}, QString(), QString(), Ovrin::Protocol::Mode::Debug);
    if (args.at(2) != QLatin1String("-"))
        core->setValue(QStringLiteral("LogFileName"), args.at(2));
    if (args.at(1) == QLatin1String("1"))
        core->setCanceled();
    qDebug() << "line from the helper";
    delete core;
    return 0;
}
