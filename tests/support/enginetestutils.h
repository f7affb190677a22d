// SPDX-License-Identifier: LGPL-2.1-or-later
// Engine set-up shared by the maintenance tool's tests: a configuration of their own and a target.
#ifndef ENGINETESTUTILS_H
#define ENGINETESTUTILS_H

#include "metadatajob.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "packagemanagerproxyfactory.h"
#include "settings.h"

#include "filetestutils.h"

#include <QByteArray>
#include <QString>

namespace EngineTest {

// Names the maintenance tool "DemoMaintenance" and its settings file "demo.ini".
inline QByteArray demoConfig(const QByteArray &extra = QByteArray())
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Installer>\n    <Name>Demo</Name>\n"
           "    <Version>1.0</Version>\n    <MaintenanceToolName>DemoMaintenance</MaintenanceToolName>\n"
           "    <MaintenanceToolIniFile>demo.ini</MaintenanceToolIniFile>\n"
        + extra + "</Installer>\n";
}

// Gives the engine the configuration, written into scratch, and target as its target directory.
inline void configure(Ovrin::PackageManagerCore *core, const QString &scratch, const QString &target,
                      const QByteArray &config = demoConfig())
{
    const QString path = scratch + QLatin1String("/config.xml");
    FileTest::writeFile(path, config);
    Ovrin::PackageManagerCorePrivate::get(core)->m_data.settings() = Ovrin::Settings::fromFileAndPrefix(path, scratch);
    core->setValue(QStringLiteral("TargetDir"), target);
}

// Wires the engine's metadata job as the program's engine has it: the job knows the engine and
// reports its messages and progress through the engine's signals; proxies are off.
inline void wireMetadataJob(Ovrin::PackageManagerCore *core)
{
    Ovrin::MetadataJob &job = Ovrin::PackageManagerCorePrivate::get(core)->m_metadataJob;
    job.setCore(core);
    QObject::connect(&job, &Job::infoMessage, core,
                     [core](Job *, const QString &message) { Q_EMIT core->metaJobInfoMessage(message); });
    QObject::connect(&job, &Job::progress, core,
                     [core](Job *, qulonglong done, qulonglong) { Q_EMIT core->metaJobProgress(int(done)); });
    QObject::connect(&job, &Job::totalProgress, core,
                     [core](qulonglong total) { Q_EMIT core->metaJobTotalProgress(int(total)); });
    core->settings().setProxyType(Ovrin::Settings::ProxyNone);
    core->setProxyFactory(new Ovrin::PackageManagerProxyFactory(core));
}

} // namespace EngineTest

#endif // ENGINETESTUTILS_H
