// SPDX-License-Identifier: LGPL-2.1-or-later
#include "stubhost.h"

#include "binaryformatenginehandler.h"
#include "commandlineoptions.h"
#include "commandlineparser.h"
#include "globals.h"
#include "init.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "runoncechecker.h"
#include "startup.h"
#include "utils.h"

#include <QDebug>
#include <QDirIterator>
#include <QLocale>
#include <QLoggingCategory>
#include <QScopeGuard>

namespace {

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
    return parser.value(option(CommandLineOptions::LoggingRules))
        .split(QLatin1Char(','), Qt::SkipEmptyParts)
        .join(QLatin1Char('\n'));
}

// The toolkit's own resources: below its prefix, and the gradients and PDF data of its GUI module.
bool isToolkitResource(const QString &path)
{
    static const QStringList toolkitRoots {QStringLiteral("qt-project.org"), QStringLiteral("qgradient"),
                                           QStringLiteral("qpdf")};
    return toolkitRoots.contains(path.mid(2).section(QLatin1Char('/'), 0, 0));
}

} // namespace

Stubhost::Stubhost(int &argc, char **argv) : SDKApp<QApplication>(argc, argv)
{
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    scanDebugPath(Ovrin::parseCommandLineArgs(argc, argv));
    Ovrin::init();
}

Stubhost::~Stubhost()
{
    endRun();
    m_core.reset();
}

int Stubhost::run()
{
    const auto release = qScopeGuard([this] { endRun(); });
    if (!startUp())
        return EXIT_FAILURE;
    return launch();
}

bool Stubhost::startUp()
{
    endRun();

    m_checker = std::make_unique<RunOnceChecker>(lockFilePath(QStringLiteral("1234865.lock")));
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

    QLoggingCategory::setFilterRules(loggingRules(*m_parser));
    const QStringList languages = QLocale().uiLanguages();
    qCDebug(Ovrin::lcTranslations).noquote()
        << "Language:" << (languages.isEmpty() ? QStringLiteral("No UI language set") : languages.first());
    qDebug().noquote() << "Arguments:" << argumentsForLog(QCoreApplication::arguments());

    // The engine reads its configuration from the meta resources: they are mounted first.
    registerMetaResources(m_content->manager.collectionByName(QByteArrayLiteral("QResources")));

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
    m_parser.reset();
    m_content.reset();
    m_checker.reset();
}

int Stubhost::launch()
{
    throw Ovrin::Error(
        QStringLiteral("Installer and maintenance tool runs are not available in this build."));
}

void Stubhost::dumpResourceTree() const
{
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
