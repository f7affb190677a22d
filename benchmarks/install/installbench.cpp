// SPDX-License-Identifier: LGPL-2.1-or-later
// Installs one package from a repository and removes it again through the engine, as the installer
// and the maintenance tool it leaves behind do; runs from inside a bundle, as a setup program does.
// Usage: installbench install REPOSITORY-URL PACKAGE TARGETDIR SCRATCHDIR
//        installbench remove TARGETDIR
// The repository holds PACKAGE/1.0data.7z and its ".sha1".
#include "binarycontent.h"
#include "component.h"
#include "enginetestutils.h"
#include "fileio.h"
#include "errors.h"
#include "installerbundle.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "protocol.h"
#include "resourcecollectionmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QResource>
#include <QUrl>

#include <cstdio>

namespace {

// Runs one installation or one removal through the package engine and turns the outcome into an
// exit code. install() prepares a bundle in the scratch directory, configures a core, gives it a
// single component made by hand and runs the installer. remove() rebuilds its core from the data
// file and the configuration stored in the target directory, then runs the uninstaller. The two
// share nothing in memory, so a removal needs an earlier installation into the same directory.
// Failures pass through fail(), which gives 1; wrong usage gives 2.
int fail(const QString &message)
{
    fprintf(stderr, "%s\n", qPrintable(message));
    return 1;
}

int install(const QString &url, const QString &package, const QString &target, const QString &scratch)
{
    if (InstallerBundle::prepare(scratch).isEmpty())
        return fail(QStringLiteral("cannot write the bundle's files"));
    Ovrin::PackageManagerCore core(Ovrin::InstallerMarker);
    EngineTest::configure(&core, scratch, target);
    auto *component = new Ovrin::Component(&core);
    component->setValue(QStringLiteral("Name"), package);
    component->setValue(QStringLiteral("Version"), QStringLiteral("1.0"));
    component->setValue(QStringLiteral("DisplayName"), package);
    core.appendRootComponent(component);
    // Nobody is there to choose the component, so its check mark is set by hand.
    component->setCheckState(Qt::Checked);
    component->setRepositoryUrl(QUrl(url));
    const QString downloads = scratch + QLatin1String("/downloads");
    // Makes the package's own folder below the later local temp path, "downloads/demo" for a
    // package "demo". A folder that is already there is no error.
    QDir().mkpath(downloads + QLatin1Char('/') + package);
    component->setLocalTempPath(downloads);
    // Named without its version, while the repository stores "1.0data.7z": the Version value set
    // above and the prefix of the stored file have to agree.
    component->addDownloadableArchive(QStringLiteral("data.7z"));
    if (!core.runInstaller())
        return fail(core.error());
    return 0;
}

int remove(const QString &target)
{
    // As the installed tool starts: operations, marker and configuration from its data file.
    QFile file(target + QLatin1String("/DemoMaintenance.dat"));
    QList<Ovrin::OperationBlob> operations;
    Ovrin::ResourceCollectionManager manager;
    qint64 marker = 0;
    // Both calls report failure by throwing, so the catch ends the removal before any core exists.
    try {
        Ovrin::openForRead(&file);
        Ovrin::BinaryContent::readBinaryContent(&file, &operations, &manager, &marker, Ovrin::DataFileCookie);
    } catch (const Ovrin::Error &error) {
        return fail(error.message());
    }
    const QList<QSharedPointer<Ovrin::Resource>> meta = manager.collectionByName("QResources").resources();
    // Qt keeps pointing into this buffer instead of copying it once it is registered. Declared
    // before the core, it also outlives the core.
    QByteArray rcc;
    if (!meta.isEmpty() && meta.first()->open())
        rcc = meta.first()->readAll();
    // A missing collection, a resource that does not open and an empty one all leave the buffer
    // empty; this test catches them together with data Qt refuses.
    if (rcc.isEmpty() || !QResource::registerResource(reinterpret_cast<const uchar *>(rcc.constData()),
                                                      QStringLiteral("/metadata")))
        return fail(QStringLiteral("no configuration in %1").arg(file.fileName()));
    const QString tool = target + QLatin1String("/DemoMaintenance.app/Contents/MacOS");
    // This program is not the installed tool, so the tool's directory is named explicitly, before
    // the core is constructed.
    Ovrin::PackageManagerCorePrivate::setProgramDirectoryOverride(tool);
    Ovrin::PackageManagerCore core(Ovrin::UninstallerMarker, operations, QString(), QString(),
                                   Ovrin::Protocol::Mode::Production);
    core.setDebugInstallerPath(tool + QLatin1String("/DemoMaintenance"));
    if (!core.runUninstaller())
        return fail(core.error());
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    Ovrin::MessageBoxHandler::instance()->setDefaultAction(Ovrin::MessageBoxHandler::AutoAccept);
    // The program name counts too: install with its four values makes 6 arguments, remove with its
    // one makes 3. Anything else falls through to the usage text.
    if (args.size() == 6 && args.at(1) == QLatin1String("install"))
        return install(args.at(2), args.at(3), args.at(4), args.at(5));
    if (args.size() == 3 && args.at(1) == QLatin1String("remove")) {
        Ovrin::init();
        return remove(args.at(2));
    }
    fprintf(stderr, "usage: installbench install REPOSITORY-URL PACKAGE TARGETDIR SCRATCHDIR\n"
                    "       installbench remove TARGETDIR\n");
    return 2;
}
