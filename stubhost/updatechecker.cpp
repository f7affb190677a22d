// SPDX-License-Identifier: LGPL-2.1-or-later
#include "updatechecker.h"

#include "binaryformatenginehandler.h"
#include "commandlineoptions.h"
#include "commandlineparser.h"
#include "component.h"
#include "globals.h"
#include "init.h"
#include "packagemanagercore.h"
#include "runoncechecker.h"
#include "settings.h"
#include "startup.h"
#include "utils.h"

#include <QDebug>
#include <QDomDocument>

#include <iostream>

namespace {

// Standard output carries the list of updates: outside verbose mode, where the log goes there
// too, warnings and errors go to standard error instead.
void checkMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (Ovrin::isVerbose() || type == QtDebugMsg || type == QtFatalMsg) {
        messageHandler(type, context, message);
        return;
    }
    Ovrin::operator<<(std::cerr, Ovrin::trimAndPrepend(type, message)) << std::endl;
}

} // namespace

UpdateChecker::UpdateChecker(int &argc, char **argv) : SDKApp<QCoreApplication>(argc, argv)
{
    scanDebugPath(Ovrin::parseCommandLineArgs(argc, argv));
    Ovrin::init();
    // Installed after Ovrin::init(), so that this handler is the one in force from here on,
    // whatever was set up before.
    qInstallMessageHandler(checkMessageHandler);
}

UpdateChecker::~UpdateChecker() = default;

int UpdateChecker::check()
{
    RunOnceChecker checker(lockFilePath(QStringLiteral("15021976.lock")));
    // Both conditions must hold before the run is refused; a lock file condition alone is not
    // enough. The process list is consulted only when the first condition is met.
    if (checker.isRunning(RunOnceChecker::LockFileCondition)
        && checker.isRunning(RunOnceChecker::ProcessListCondition)) {
        throw Ovrin::Error(QStringLiteral("An instance is already checking for updates."));
    }

    qDebug() << g_strDebugPath;

    // Only a maintenance tool's data is read from where a debug path points; otherwise the
    // program's own, which for a maintenance tool is its data file too.
    const QString candidate = g_strDebugPath.isEmpty() ? binaryFile() : g_strDebugPath;
    QString dataFile = datFile(candidate);
    // Reached with a debug path that yields no data file: the program's own is tried instead. The
    // comparison avoids asking twice about the same file.
    if (dataFile.isEmpty() && candidate != binaryFile())
        dataFile = datFile(binaryFile());
    // The cookie has to match the place: data appended to the program and a separate data file end
    // in different ones, and searching with the wrong one finds nothing.
    const std::unique_ptr<ProgramContent> content = dataFile.isEmpty()
        ? readProgramContent(binaryFile(), Ovrin::AppendedDataCookie)
        : readProgramContent(dataFile, Ovrin::DataFileCookie);
    // Checked before the engine is built, since the engine below is created as an updater whatever
    // marker the data carries.
    if (content->marker == Ovrin::InstallerMarker)
        throw Ovrin::Error(QStringLiteral("Installers cannot check for updates."));

    registerMetaResources(content->manager.collectionByName(QByteArrayLiteral("QResources")));

    const ServerConnection server = freshServerConnection();
    Ovrin::PackageManagerCore core(Ovrin::UpdaterMarker, content->operations, server.socketName, server.key,
                                   server.mode);
    Ovrin::PackageManagerCore::setVirtualComponentsVisible(true);

    {
        CommandLineParser parser;
        parser.parse(QCoreApplication::arguments());
        // The option is combined with the query string already in the settings. This has to happen
        // before fetchRemotePackagesTree(), which contacts the repositories.
        if (parser.isSet(QLatin1String(CommandLineOptions::UrlQuery))) {
            Ovrin::Settings &settings = core.settings();
            settings.setUrlQueryString(urlQueryString(
                settings.urlQueryString(), parser.value(QLatin1String(CommandLineOptions::UrlQuery))));
        }
        Ovrin::BinaryFormatEngineHandler::instance().registerResources(content->manager.collections());
    }

    if (!core.fetchRemotePackagesTree()) {
        // The engine may fail without giving a text; the message then leaves out the colon and the
        // reason.
        const QString reason = core.error();
        throw Ovrin::Error(reason.isEmpty() ? QStringLiteral("The update check failed.")
                                            : QStringLiteral("The update check failed: %1").arg(reason));
    }

    const QList<Ovrin::Component *> updates = core.components(Ovrin::PackageManagerCore::RootComponents);
    if (updates.isEmpty())
        throw Ovrin::Error(QStringLiteral("There are currently no updates available."));

    QDomDocument document;
    QDomElement root = document.createElement(QStringLiteral("updates"));
    document.appendChild(root);
    for (const Ovrin::Component *component : updates) {
        QDomElement update = document.createElement(QStringLiteral("update"));
        // QDom escapes attribute values on output, so a display name with & or < still gives
        // well-formed XML.
        update.setAttribute(QStringLiteral("name"), component->value(QStringLiteral("DisplayName")));
        update.setAttribute(QStringLiteral("version"), component->value(QStringLiteral("Version")));
        update.setAttribute(QStringLiteral("size"), component->value(QStringLiteral("UncompressedSize")));
        root.appendChild(update);
    }
    // The operator lives in namespace Ovrin while its arguments are a standard stream and a
    // QString, so plain << would not find it and it is called by its full name.
    Ovrin::operator<<(std::cout, document.toString(4)) << std::endl;
    return EXIT_SUCCESS;
}
