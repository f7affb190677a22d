// SPDX-License-Identifier: LGPL-2.1-or-later
#include "stubhost.h"

#include "binaryformatenginehandler.h"
#include "commandlineoptions.h"
#include "commandlineparser.h"
#include "globals.h"
#include "installergui.h"
#include "init.h"
#include "maintenancegui.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "packagemanagerproxyfactory.h"
#include "runoncechecker.h"
#include "filedownloaderfactory.h"
#include "settings.h"
#include "startup.h"
#include "tabcontroller.h"
#include "translations.h"
#include "utils.h"

#include <QDebug>
#include <QDirIterator>
#include <QFileInfo>
#include <QFont>
#include <QLocale>
#include <QLoggingCategory>
#include <QScopeGuard>

#include <iostream>

namespace {

// Drives one run of the installer or maintenance tool. run() chains three steps: startUp() takes
// the instance lock, reads the content file and creates the engine, applyOptions() carries the
// command line into that engine, and launch() ends in a silent update or the wizard. The steps
// share m_parser, m_content and m_core, so the last two need a startUp() that returned true.
// endRun() drops the parser, content and lock, while the engine stays until the destructor runs or
// a later startUp() replaces it.
QString option(const char *name)
{
    return QLatin1String(name);
}

// The logging filter: every category of the library off, unless the run is verbose; then all
// on, or what --logging-rules asks for.
QString loggingRules(const CommandLineParser &parser)
{
    if (!Ovrin::isVerbose())
        return QStringLiteral("kvn.* = false");
    if (!parser.isSet(option(CommandLineOptions::LoggingRules)))
        return QString();
    // The filter takes one rule per line, while the option separates them with commas:
    // "a=true,,b=false" becomes the two lines "a=true" and "b=false".
    return parser.value(option(CommandLineOptions::LoggingRules))
        .split(QLatin1Char(','), Qt::SkipEmptyParts)
        .join(QLatin1Char('\n'));
}

// The toolkit's own resources: below its prefix, and the gradients and PDF data of its GUI module.
bool isToolkitResource(const QString &path)
{
    static const QStringList toolkitRoots {QStringLiteral("qt-project.org"), QStringLiteral("qgradient"),
                                           QStringLiteral("qpdf")};
    // Cuts the leading ":/" and compares the whole first path component: ":/qpdf/x" matches
    // through "qpdf", but ":/qpdfx/x" does not.
    return toolkitRoots.contains(path.mid(2).section(QLatin1Char('/'), 0, 0));
}

} // namespace

Stubhost::Stubhost(int &argc, char **argv) : SDKApp<QApplication>(argc, argv)
{
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    // The raw arguments are scanned here because m_parser is created only after startUp() has
    // chosen and read the content file.
    scanDebugPath(Ovrin::parseCommandLineArgs(argc, argv));
    Ovrin::init();
}

Stubhost::~Stubhost()
{
    endRun();
    // endRun() leaves the engine alone, so it is deleted here, after the content and the lock and
    // while the base application object still exists.
    m_core.reset();
}

int Stubhost::run()
{
    // The guard also runs when startUp() returns false or an exception passes through, so the lock
    // and the content file do not stay held. The engine survives it and can still be asked for its
    // state after run().
    const auto release = qScopeGuard([this] { endRun(); });
    if (!startUp())
        return EXIT_FAILURE;
    applyOptions();
    return launch();
}

bool Stubhost::startUp()
{
    // Lets go of an earlier run first. Otherwise its RunOnceChecker would still be alive while the
    // next one for the same lock file is constructed.
    endRun();

    m_checker = std::make_unique<RunOnceChecker>(lockFilePath(QStringLiteral("1234865.lock")));
    // Both conditions have to hold: the lock file condition alone does not stop the start, and the
    // process list is consulted only when the first one is met.
    if (m_checker->isRunning(RunOnceChecker::LockFileCondition)
        && m_checker->isRunning(RunOnceChecker::ProcessListCondition)) {
        Ovrin::MessageBoxHandler::information(
            nullptr, QStringLiteral("AlreadyRunning"), tr("Waiting for %1").arg(qAppName()),
            tr("Another %1 instance is already running. Wait until it finishes, close it, or restart "
               "your system.")
                .arg(qAppName()));
        return false;
    }

    qDebug() << g_strDebugPath;

    const QString candidate = g_strDebugPath.isEmpty() ? binaryFile() : g_strDebugPath;
    // An empty result means that the data is appended to the candidate itself; otherwise it lies
    // in a separate data file. Each layout ends in its own cookie, so path and cookie have to be
    // chosen together.
    const QString dataFile = datFile(candidate);
    if (dataFile.isEmpty())
        m_content = readProgramContent(candidate, Ovrin::AppendedDataCookie);
    else
        m_content = readProgramContent(dataFile, Ovrin::DataFileCookie);

    m_parser = std::make_unique<CommandLineParser>();
    m_parser->parse(QCoreApplication::arguments());

    // Only an installer reads its archives from the content file later on.
    if (m_content->marker != Ovrin::InstallerMarker)
        m_content->file->close();

    // Installed before the language line below, the first message here that belongs to a category,
    // so that the rules already apply to it.
    QLoggingCategory::setFilterRules(loggingRules(*m_parser));
    const QStringList languages = QLocale().uiLanguages();
    qCDebug(Ovrin::lcTranslations).noquote()
        << "Language:" << (languages.isEmpty() ? QStringLiteral("No UI language set") : languages.first());
    qDebug().noquote() << "Arguments:" << argumentsForLog(QCoreApplication::arguments());

    // The engine reads its configuration from the meta resources: they are mounted first.
    registerMetaResources(m_content->manager.collectionByName(QByteArrayLiteral("QResources")));

    // The connection is settled before the engine is created, because name, key and mode are
    // constructor arguments. Without --startclient each start gets a new name and key.
    const ServerConnection server = m_parser->isSet(option(CommandLineOptions::StartClient))
        ? clientConnection(m_parser->value(option(CommandLineOptions::StartClient)))
        : freshServerConnection();
    m_core = std::make_unique<Ovrin::PackageManagerCore>(m_content->marker, m_content->operations,
                                                         server.socketName, server.key, server.mode);

    Ovrin::BinaryFormatEngineHandler::instance().registerResources(m_content->manager.collections());
    dumpResourceTree();
    return true;
}

void Stubhost::endRun()
{
    // Resetting an empty pointer does nothing, so the calls from startUp(), the guard in run() and
    // the destructor can follow one another. The lock goes last, so it is still held while the
    // content file is being closed.
    m_parser.reset();
    m_content.reset();
    m_checker.reset();
}

QStringList Stubhost::repositories(const QString &value)
{
    const QStringList entries = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
    // Only the logged text goes through urlForDisplay(); the returned entries keep the user names
    // and passwords that a download may need.
    for (const QString &entry : entries)
        qDebug().noquote() << "Adding custom repository:" << Ovrin::urlForDisplay(entry);
    return entries;
}

QStringList Stubhost::repositoryOption(const char *name) const
{
    const QStringList entries = repositories(m_parser->value(option(name)));
    // Callers ask only for options that are set, so an empty list comes from a value such as ","
    // and not from an absent option.
    if (entries.isEmpty())
        throw Ovrin::Error(QStringLiteral("Empty repository list for option '%1'.").arg(option(name)));
    return entries;
}

void Stubhost::applyOptions()
{
    using namespace CommandLineOptions;
    Ovrin::Settings &settings = m_core->settings();

    // Cleared first, so a script from an earlier call cannot linger when neither the command line
    // nor the configuration names one. The command line wins over the configuration.
    m_controlScript.clear();
    if (m_parser->isSet(option(Script))) {
        m_controlScript = m_parser->value(option(Script));
        if (!QFileInfo::exists(m_controlScript))
            throw Ovrin::Error(QStringLiteral("Script file does not exist."));
    } else if (!settings.controlScript().isEmpty()) {
        // The configured name is relative to the mounted meta resources: "control.qs" becomes
        // ":/metadata/installer-config/control.qs". Only a path from the command line is checked
        // for existence.
        m_controlScript = QLatin1String(":/metadata/installer-config/") + settings.controlScript();
    }

    if (m_parser->isSet(option(Proxy))) {
        settings.setProxyType(Ovrin::Settings::ProxySystem);
        RivoUpdater::FileDownloaderFactory::setProxyFactory(m_core->proxyFactory());
    }
    if (m_parser->isSet(option(UrlQuery)))
        settings.setUrlQueryString(urlQueryString(settings.urlQueryString(), m_parser->value(option(UrlQuery))));

    if (m_parser->isSet(option(ShowVirtualComponents))) {
        QFont font;
        font.setItalic(true);
        Ovrin::PackageManagerCore::setVirtualComponentsFont(font);
        Ovrin::PackageManagerCore::setVirtualComponentsVisible(true);
    }
    // The installer check comes before the mode changes. If both mode options are given, both
    // setters run, the package manager's last.
    if (m_parser->isSet(option(Updater))) {
        if (m_core->isInstaller())
            throw Ovrin::Error(QStringLiteral("Cannot start installer binary as updater."));
        m_core->setUpdater();
    }
    if (m_parser->isSet(option(ManagePackages))) {
        if (m_core->isInstaller())
            throw Ovrin::Error(QStringLiteral("Cannot start installer binary as package manager."));
        m_core->setPackageManager();
    }

    if (m_parser->isSet(option(AddRepository)))
        m_core->addUserRepositories(repositoryOption(AddRepository));
    // These calls run in this order, whatever the order on the command line. The first flag is
    // true when the list replaces the other repositories, the second when it names compressed
    // repository files.
    if (m_parser->isSet(option(AddTmpRepository)))
        m_core->setTemporaryRepositories(repositoryOption(AddTmpRepository), false, false);
    if (m_parser->isSet(option(SetTmpRepository)))
        m_core->setTemporaryRepositories(repositoryOption(SetTmpRepository), true, false);
    if (m_parser->isSet(option(InstallCompressedRepository))) {
        const QStringList files = repositoryOption(InstallCompressedRepository);
        for (const QString &file : files) {
            // The whole list is checked before the engine gets it, so one missing file rejects all
            // of them. A directory fails the check too.
            if (!QFileInfo(file).isFile())
                throw Ovrin::Error(QStringLiteral("The file \"%1\" does not exist.").arg(file));
        }
        m_core->setTemporaryRepositories(files, false, true);
    }

    // Both flags are static and outlive an engine, so they are written even when false; a value
    // from an earlier run cannot carry over. The local repository is on if either the option or
    // the configuration asks for it.
    Ovrin::PackageManagerCore::setNoForceInstallation(m_parser->isSet(option(NoForceInstallation)));
    Ovrin::PackageManagerCore::setCreateLocalRepositoryFromBinary(
        m_parser->isSet(option(CreateLocalRepository)) || settings.createLocalRepository());

    // The whole text after the first "=" is the value: values may hold "=" themselves.
    m_parameters = m_parser->keyValueParameters();
    // The engine gets the pairs now, and m_parameters keeps them for runWizard(), whose controller
    // passes them on when it resets the engine.
    for (auto it = m_parameters.cbegin(); it != m_parameters.cend(); ++it)
        m_core->setValue(it.key(), it.value());
}

int Stubhost::launch()
{
    // Done before the wizard is built, because texts that widgets fetch with tr() during
    // construction could otherwise stay untranslated.
    installTranslations(this, m_core->settings().translations(), QLocale().uiLanguages());
    registerFonts();

    if (m_parser->isSet(option(CommandLineOptions::SilentUpdate)))
        return silentUpdate();
    return runWizard();
}

int Stubhost::silentUpdate()
{
    // Checked again because the silent update option can come without the updater option, and then
    // applyOptions() has not made this check.
    if (m_core->isInstaller())
        throw Ovrin::Error(QStringLiteral("Cannot start installer binary as updater."));
    m_core->setUpdater();
    if (m_core->updateComponentsSilently())
        return EXIT_SUCCESS;

    const bool canceled = m_core->status() == Ovrin::PackageManagerCore::Canceled;
    const QString reason = m_core->error();
    Ovrin::operator<<(std::cerr, reason.isEmpty() ? QStringLiteral("The silent update failed.")
                                                  : QStringLiteral("The silent update failed: ") + reason)
        << std::endl;
    // A canceled update prints the failure text as well, but its own exit code lets a calling
    // script tell it from a failure.
    return canceled ? int(Ovrin::PackageManagerCore::Canceled) : EXIT_FAILURE;
}

int Stubhost::runWizard()
{
    // The controller's destructor uses the engine, so it must end before m_core does; as a local
    // it is gone when this method returns.
    TabController controller;
    controller.setManager(m_core.get());
    controller.setManagerParams(m_parameters);
    controller.setControlScript(m_controlScript);
    if (m_core->isInstaller()) {
        // The controller takes ownership of the GUI and deletes it.
        controller.setGui(new InstallerGui(m_core.get()));
    } else {
        controller.setGui(new MaintenanceGui(m_core.get()));
        // In a maintenance run, later value changes flow back into the controller's parameters, so
        // an engine reset starts from the current values and not only from the command line's.
        connect(m_core.get(), &Ovrin::PackageManagerCore::valueChanged, &controller,
                &TabController::updateManagerParams);
    }

    int result = controller.init();
    if (result != EXIT_SUCCESS)
        return result;
    result = exec();
    if (result != EXIT_SUCCESS)
        return result;

    // Asked before the status, so a run that finished successfully returns 0 even if its status is
    // Canceled by now.
    if (m_core->finishedWithSuccess())
        return EXIT_SUCCESS;
    switch (m_core->status()) {
    case Ovrin::PackageManagerCore::Success:
        return EXIT_SUCCESS;
    case Ovrin::PackageManagerCore::Canceled:
        return int(Ovrin::PackageManagerCore::Canceled);
    default:
        return EXIT_FAILURE;
    }
}

void Stubhost::dumpResourceTree() const
{
    // The walk visits the whole resource tree, so it is skipped when the output would be filtered
    // out anyway.
    if (!Ovrin::lcResources().isDebugEnabled())
        return;
    qCDebug(Ovrin::lcResources) << "Resource tree:";
    QDirIterator it(QStringLiteral(":/"),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (isToolkitResource(path))
            continue;
        qCDebug(Ovrin::lcResources).noquote() << "   " << path;
    }
}

QString Stubhost::contentFilePath() const
{
    // m_content is null before startUp() has read a file and after endRun(); this and the
    // accessors below then return an empty value or 0.
    return m_content ? m_content->path : QString();
}

quint64 Stubhost::contentCookie() const
{
    return m_content ? m_content->cookie : 0;
}

qint64 Stubhost::marker() const
{
    return m_content ? m_content->marker : 0;
}

QList<Ovrin::ResourceCollection> Stubhost::resourceCollections() const
{
    return m_content ? m_content->manager.collections() : QList<Ovrin::ResourceCollection>();
}
