// SPDX-License-Identifier: LGPL-2.1-or-later
#include "packagemanagercore.h"

#include "adminauthorization.h"
#include "binarycontent.h"
#include "binaryformatenginehandler.h"
#include "component.h"
#include "componentmodel.h"
#include "constants.h"
#include "errors.h"
#include "fileutils.h"
#include "globals.h"
#include "messageboxhandler.h"
#include "filedownloaderfactory.h"
#include "packagemanagercore_p.h"
#include "verbosewriteradminoutput.h"
#include "packagemanagerproxyfactory.h"
#include "progresscoordinator.h"
#include "qsettingswrapper.h"
#include "remoteclient.h"
#include "remotefileengine.h"
#include "repository.h"
#include "scriptengine.h"
#include "updateoperation.h"
#include "updatefinder.h"
#include "updateoperationfactory.h"
#include "verbosewriter.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaType>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkProxy>
#include <QSettings>
#include <QTemporaryFile>
#include <QXmlStreamReader>

#include <memory>

namespace Ovrin {

namespace {

// Implements the engine object and the parts of its private object that handle start-up, mode,
// status, installed packages and component lists. A marker number decides whether the program acts
// as installer, uninstaller, updater or package manager, and run() branches on it. The constructor
// with operations restores them, sets up the remote client, loads the data through initialize()
// and only then recovers and checks. Signals of the private object are relayed to the public one.
// Teardown follows a fixed order, since components, operations and scripts refer back to the
// engine.
void registerMetaTypes()
{
    Repository::registerMetaType();
    qRegisterMetaType<PackageManagerCore::Status>("Ovrin::PackageManagerCore::Status");
    qRegisterMetaType<PackageManagerCore::WizardPage>("Ovrin::PackageManagerCore::WizardPage");
}

// These switches belong to the process, not to one engine: they can be set before an engine
// exists, and reset() leaves them alone.
bool sVirtualComponentsVisible = false;
bool sNoForceInstallation = false;
bool sCreateLocalRepositoryFromBinary = false;
// Null until the font is first asked for or set. Access goes through the mutex below, and the
// engine's destructor deletes the font.
QFont *sVirtualComponentsFont = nullptr;
QMutex globalVirtualComponentsFontMutex;

// While empty, the directory of the running program is used.
QString s_programDirectoryOverride;

const QLatin1String scDefaultLogFileName("InstallationLog.txt");

// The log goes into the target directory only: a name that is a path falls back to the default.
QString installationLogFileName(const QString &configured)
{
    // Both separators are tested on every platform. "run.txt" is kept, whereas "logs/run.txt",
    // ".." and an empty name give InstallationLog.txt.
    if (configured.isEmpty() || configured == QLatin1String(".") || configured == QLatin1String("..")
        || configured.contains(QLatin1Char('/')) || configured.contains(QLatin1Char('\\'))) {
        return scDefaultLogFileName;
    }
    return configured;
}

// The box "AuthorizationError" after a failed elevation. A Retry that nobody gave (a preset
// answer) is followed a few times only.
RemoteClient::AuthorizationErrorPrompt authorizationErrorPrompt()
{
    // Held by shared pointer because the prompt is a copyable function object: all copies of one
    // prompt count together, while each new prompt starts at zero.
    auto automaticRetries = std::make_shared<int>(0);
    return [automaticRetries](bool fallback, const QString &title, const QString &text) {
        using Answer = RemoteClient::AuthorizationAnswer;
        const QString identifier = QStringLiteral("AuthorizationError");
        // The fallback box offers Ok where the other offers Retry. Both name that button as the
        // default, so it is also the answer in a process without a GUI.
        const QMessageBox::StandardButton answer = fallback
            ? MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(), identifier, title, text,
                                          QMessageBox::Abort | QMessageBox::Ok, QMessageBox::Ok)
            : MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(), identifier, title, text,
                                          QMessageBox::Abort | QMessageBox::Retry, QMessageBox::Retry);
        if (answer == QMessageBox::Ok)
            return Answer::Ok;
        // An automatic Retry is followed three times; at the fourth, retryAllowed() refuses and
        // the answer falls through to Abort.
        if (answer == QMessageBox::Retry
            && MessageBoxHandler::instance()->retryAllowed(identifier, automaticRetries.get())) {
            return Answer::Retry;
        }
        return Answer::Abort;
    };
}

} // namespace

namespace {

// Entries that compare equal after parsing collapse into one, and the order of the input is not
// kept.
QSet<Repository> repositoriesFromUserInput(const QStringList &texts, bool compressed)
{
    QSet<Repository> repositories;
    const QStringList schemes = RivoUpdater::FileDownloaderFactory::supportedSchemes();
    for (const QString &text : texts)
        repositories.insert(Repository::fromUserInput(text, schemes, compressed));
    return repositories;
}

} // namespace

// -- private part

PackageManagerCorePrivate::PackageManagerCorePrivate(PackageManagerCore *core, qint64 marker)
    : m_localPackageHub(std::make_shared<RivoUpdater::LocalPackageHub>())
    , m_status(PackageManagerCore::Unfinished)
    , m_core(core)
    , m_magicBinaryMarker(marker)
{
    // A member: it must never delete itself, also in an engine that was never initialized.
    m_metadataJob.setAutoDelete(false);
    // The component lists travel through the engine's signals from the start.
    qRegisterMetaType<QList<Component *>>("QList<Ovrin::Component*>");
}

PackageManagerCorePrivate::~PackageManagerCorePrivate()
{
    // The models point at the components; they go first.
    delete m_defaultModel;
    // Pointers are cleared as they are deleted, because the steps that follow still run engine
    // code that might look at them.
    m_defaultModel = nullptr;
    delete m_updaterModel;
    m_updaterModel = nullptr;
    clearAllComponentLists();
    clearUpdaterComponentLists();
    clearInstallerCalculator();
    clearUninstallerCalculator();
    // Its scripts may still refer to the engine object, which is whole only until here.
    delete m_controlScriptEngine;
    m_controlScriptEngine = nullptr;

    // An operation may be in only one of these three lists, otherwise it would be deleted twice.
    qDeleteAll(m_coreOwnedOperations);
    qDeleteAll(m_restoredOperations);
    qDeleteAll(m_currentRunOperations);
    m_coreOwnedOperations.clear();
    m_restoredOperations.clear();
    m_currentRunOperations.clear();

    delete m_remoteUpdateFinder;
    m_remoteUpdateFinder = nullptr;
    delete m_compressedUpdateFinder;
    m_compressedUpdateFinder = nullptr;
    delete m_proxyFactory;
    m_proxyFactory = nullptr;

    // Released as the last explicit step, after everything above that might still work with files
    // is gone.
    m_remoteFileEngineHandler.reset();
}

// Recreates the operations in the order of their records. A record with an unknown name or
// unreadable XML is logged and left out while the rest are still loaded. m_restoredOperations owns
// the results until the destructor.
void PackageManagerCorePrivate::restoreOperations(const QList<OperationBlob> &operations)
{
    const RivoUpdater::UpdateOperationFactory &factory = RivoUpdater::UpdateOperationFactory::instance();
    for (const OperationBlob &blob : operations) {
        RivoUpdater::UpdateOperation *operation = factory.createProduct(blob.name, m_core);
        if (!operation) {
            qWarning().noquote() << "Failed to load unknown operation" << blob.name;
            continue;
        }
        if (!operation->fromXml(blob.xml)) {
            qWarning().noquote() << "Failed to load XML for operation" << blob.name;
            // Not yet in any list, so nobody else would delete it.
            delete operation;
            continue;
        }
        m_restoredOperations.append(operation);
    }
}

// Compares the installed package names with the component names recorded in the restored
// operations. With A and B installed and operations for B and C, A is reported as missing and C as
// orphaned. It only reports: neither the status nor the operations change.
void PackageManagerCorePrivate::checkOperationsSanity()
{
    QSet<QString> installed;
    const QHash<QString, RivoUpdater::LocalPackage> packages = localInstalledPackages();
    for (auto it = packages.cbegin(); it != packages.cend(); ++it)
        installed.insert(it.key());

    QSet<QString> named;
    for (const RivoUpdater::UpdateOperation *operation : qAsConst(m_restoredOperations)) {
        // Operations that carry no component name take no part in the comparison.
        if (operation->hasValue(QLatin1String("component")))
            named.insert(operation->value(QLatin1String("component")).toString());
    }

    QStringList missing = (installed - named).values();
    QStringList orphaned = (named - installed).values();
    if (missing.isEmpty() && orphaned.isEmpty()) {
        qDebug() << "Operations sanity check succeeded.";
        return;
    }
    // The lists come from sets, whose order is arbitrary; sorting makes the log comparable between
    // runs.
    missing.sort();
    orphaned.sort();
    qCritical() << "Operations missing for installed packages" << missing;
    qCritical() << "Orphaned operations" << orphaned;
    MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
        QLatin1String("Corrupt_Installation_Error"), QCoreApplication::translate("Ovrin", "Corrupt installation"),
        QCoreApplication::translate("Ovrin",
            "Your installation seems to be corrupted. Please consider re-installing from scratch."),
        QMessageBox::Ok);
}

// Every run starts its progress at zero; exactly one connection per signal however often this runs.
void PackageManagerCorePrivate::connectProgressReset()
{
    ProgressCoordinator *progress = ProgressCoordinator::instance();
    // Disconnecting first matters because the marker constructor, initialize() and every reset()
    // can each lead here.
    disconnect(this, &PackageManagerCorePrivate::installationStarted, progress, &ProgressCoordinator::reset);
    connect(this, &PackageManagerCorePrivate::installationStarted, progress, &ProgressCoordinator::reset);
    disconnect(this, &PackageManagerCorePrivate::uninstallationStarted, progress, &ProgressCoordinator::reset);
    connect(this, &PackageManagerCorePrivate::uninstallationStarted, progress, &ProgressCoordinator::reset);
}

// Runs once from the full constructor and again for each reset(), so each step must cope with
// state left by an earlier call. The variables are replaced first, and everything after that reads
// the new set.
void PackageManagerCorePrivate::initialize(const QHash<QString, QString> &variables)
{
    m_coreCheckedHash.clear();
    m_data = PackageManagerCoreData(variables);
    m_installSelectionCalculated = false;

    // Has to follow the replacement of m_data above, which would discard whatever the
    // configuration files had supplied.
    if (!isInstaller())
        readMaintenanceConfigFiles(maintenanceDirectory());
    processFilesForDelayedDeletion();
    m_data.setDynamicPredefinedVariables();

    connectProgressReset();

    // The path is built from the TargetDir variable, so the data must be complete by now.
    if (!isInstaller())
        m_localPackageHub->setFileName(componentsXmlPath());
    // An installer always takes the name from its settings. The other modes keep what the hub
    // already knows and fill in only a blank.
    if (isInstaller() || m_localPackageHub->applicationName().isEmpty())
        m_localPackageHub->setApplicationName(m_data.settings().applicationName());
    if (isInstaller() || m_localPackageHub->applicationVersion().isEmpty())
        m_localPackageHub->setApplicationVersion(QLatin1String("1.0.0"));

    // Only an installer registers this built-in source; the other modes get no package source at
    // this point.
    if (isInstaller())
        m_remotePackageSources.insert(PackageSource(QUrl(QLatin1String("resource://metadata/")), 0));

    // After a reset() the job still has its old connections. Without dropping them each message
    // and progress step would be delivered twice.
    m_metadataJob.disconnect();
    m_metadataJob.setAutoDelete(false);
    m_metadataJob.setCore(m_core);
    connect(&m_metadataJob, &Job::infoMessage, this, &PackageManagerCorePrivate::infoMessage);
    connect(&m_metadataJob, &Job::progress, this, &PackageManagerCorePrivate::infoProgress);
    connect(&m_metadataJob, &Job::totalProgress, this, &PackageManagerCorePrivate::totalProgress);

    // Looks circular but is not: proxyFactory() returns a clone of the current factory, or a plain
    // new one, before setProxyFactory() deletes the old. The effect is that the downloaders
    // receive a fresh copy too.
    m_core->setProxyFactory(m_core->proxyFactory());
}

bool PackageManagerCorePrivate::isInstaller() const
{
    return m_magicBinaryMarker == InstallerMarker;
}

bool PackageManagerCorePrivate::isUninstaller() const
{
    return m_magicBinaryMarker == UninstallerMarker;
}

bool PackageManagerCorePrivate::isUpdater() const
{
    return m_magicBinaryMarker == UpdaterMarker;
}

bool PackageManagerCorePrivate::isPackageManager() const
{
    return m_magicBinaryMarker == PackageManagerMarker;
}

// The error text is replaced on each call, even if the status stays the same, so an empty text
// clears the previous error. The signal is sent only for a real change.
void PackageManagerCorePrivate::setStatus(int status, const QString &error)
{
    m_error = error;
    if (!error.isEmpty())
        qDebug().noquote() << error;
    if (m_status.load() == status)
        return;
    // Stored before the signal, so that a slot asking for status() sees the new value.
    m_status.store(status);
    Q_EMIT m_core->statusChanged(PackageManagerCore::Status(status));
}

bool PackageManagerCorePrivate::statusCanceledOrFailed() const
{
    const int status = m_status.load();
    return status == PackageManagerCore::Canceled || status == PackageManagerCore::Failure;
}

QString PackageManagerCorePrivate::targetDir() const
{
    return m_core->value(QLatin1String("TargetDir"));
}

QString PackageManagerCorePrivate::configurationFileName() const
{
    return m_core->value(QLatin1String("TargetConfigurationFile"), QLatin1String("components.xml"));
}

// With TargetDir /opt/app and no configured name the result is /opt/app/components.xml. A
// configured name that is an absolute path is used as it is, without the target directory.
QString PackageManagerCorePrivate::componentsXmlPath() const
{
    return QDir::toNativeSeparators(QDir(QDir::cleanPath(targetDir())).absoluteFilePath(configurationFileName()));
}

QString PackageManagerCorePrivate::maintenanceDirectory()
{
    return maintenanceDirectory(s_programDirectoryOverride.isEmpty() ? QCoreApplication::applicationDirPath()
                                                                     : s_programDirectoryOverride);
}

// For /opt/app/tool.app/Contents/MacOS, two levels up is the bundle /opt/app/tool.app and three
// levels up is /opt/app, which is returned. Outside a bundle the program's own directory is the
// answer.
QString PackageManagerCorePrivate::maintenanceDirectory(const QString &programDirectory)
{
    // <TargetDir>/<name>.app/Contents/MacOS holds a bundled program.
    if (isBundle(QFileInfo(QDir::cleanPath(programDirectory + QLatin1String("/../..")))))
        return QDir::cleanPath(programDirectory + QLatin1String("/../../.."));
    return QDir::cleanPath(programDirectory);
}

void PackageManagerCorePrivate::setProgramDirectoryOverride(const QString &directory)
{
    s_programDirectoryOverride = directory;
}

// Returns an empty map in an installer, which has no hub to read.
QHash<QString, RivoUpdater::LocalPackage> PackageManagerCorePrivate::localInstalledPackages()
{
    QHash<QString, RivoUpdater::LocalPackage> installed;
    if (!readLocalPackageHub())
        return installed;

    const QList<RivoUpdater::LocalPackage> packages = m_localPackageHub->packageInfos();
    for (const RivoUpdater::LocalPackage &package : packages) {
        // Also ends the loop at the first package when reading the hub has just failed. A
        // cancellation in between leaves a partial map, so callers have to look at the status.
        if (statusCanceledOrFailed())
            break;
        installed.insert(package.name, package);
    }
    return installed;
}

// Unlike the map above this is all or nothing: a canceled or failed status gives an empty list.
QStringList PackageManagerCorePrivate::localInstalledPackageNames()
{
    if (!readLocalPackageHub() || statusCanceledOrFailed())
        return QStringList();
    return m_localPackageHub->packageNames();
}

// True means only that this mode has a hub, not that it could be read. A hub that cannot be read
// still gives true and is reported through the Failure status.
bool PackageManagerCorePrivate::readLocalPackageHub()
{
    if (isInstaller())
        return false;

    // A hub without an error is used as it stands and not read again. After an error, one that has
    // no file name gets it now, and one that has a name is refreshed.
    if (m_localPackageHub->error() != RivoUpdater::LocalPackageHub::HubNoError) {
        if (m_localPackageHub->fileName().isEmpty())
            m_localPackageHub->setFileName(componentsXmlPath());
        else
            m_localPackageHub->refresh();
        // The same defaults as in initialize(), filled in again in case the new attempt left them
        // blank.
        if (m_localPackageHub->applicationName().isEmpty())
            m_localPackageHub->setApplicationName(m_data.settings().applicationName());
        if (m_localPackageHub->applicationVersion().isEmpty())
            m_localPackageHub->setApplicationVersion(QLatin1String("1.0.0"));
    }
    if (m_localPackageHub->error() != RivoUpdater::LocalPackageHub::HubNoError) {
        setStatus(PackageManagerCore::Failure, tr("Failure to read packages from %1.").arg(componentsXmlPath()));
    }
    return true;
}

// Empties the member lists before it deletes, so code that runs during the deletion cannot reach a
// dying component through them.
void PackageManagerCorePrivate::clearAllComponentLists()
{
    // A set, so a component listed twice is deleted once.
    QSet<Component *> toDelete(m_rootComponents.cbegin(), m_rootComponents.cend());
    toDelete.unite(QSet<Component *>(m_rootReplacements.cbegin(), m_rootReplacements.cend()));
    m_rootComponents.clear();
    m_rootReplacements.clear();
    for (const auto &pair : qAsConst(m_rootComponentsToReplace))
        toDelete.insert(pair.second);
    m_rootComponentsToReplace.clear();
    m_installSelectionCalculated = false;
    // Called while the components still exist, so that the remaining references can be dropped
    // first.
    forgetComponents(toDelete);
    qDeleteAll(toDelete);

    if (isMaintainer())
        BinaryFormatEngineHandler::instance().clear();

    // The updater's components still run in the engine while they exist.
    if (m_updaterComponents.isEmpty() && m_updaterDependencyComponents.isEmpty()) {
        // componentScriptEngine() creates a new one on demand.
        delete m_componentScriptEngine;
        m_componentScriptEngine = nullptr;
    }
}

// Counterpart of clearAllComponentLists: whichever of the two empties the last tree also deletes
// the shared script engine. The destructor clears the full tree first, so with updater components
// present the engine goes here.
void PackageManagerCorePrivate::clearUpdaterComponentLists()
{
    QSet<Component *> toDelete(m_updaterComponents.cbegin(), m_updaterComponents.cend());
    toDelete.unite(QSet<Component *>(m_updaterDependencyComponents.cbegin(), m_updaterDependencyComponents.cend()));
    for (const auto &pair : qAsConst(m_updaterComponentsToReplace)) {
        if (toDelete.contains(pair.second))
            qWarning() << "a replacement was already in the list - is that correct?";
        else
            toDelete.insert(pair.second);
    }
    // Tree building lists every replaced component here as well as in the map.
    toDelete.unite(QSet<Component *>(m_updaterReplacements.cbegin(), m_updaterReplacements.cend()));
    m_updaterComponents.clear();
    m_updaterDependencyComponents.clear();
    m_updaterReplacements.clear();
    m_updaterComponentsToReplace.clear();
    m_installSelectionCalculated = false;
    forgetComponents(toDelete);
    qDeleteAll(toDelete);

    if (isMaintainer())
        BinaryFormatEngineHandler::instance().clear();

    // The full tree's components still run in the engine while they exist.
    if (m_rootComponents.isEmpty()) {
        delete m_componentScriptEngine;
        m_componentScriptEngine = nullptr;
    }
}

void PackageManagerCorePrivate::infoMessage(Job *job, const QString &message)
{
    Q_UNUSED(job)
    Q_EMIT m_core->metaJobInfoMessage(message);
}

void PackageManagerCorePrivate::infoProgress(Job *job, quint64 progress, quint64 total)
{
    Q_UNUSED(job)
    Q_UNUSED(total)
    Q_EMIT m_core->metaJobProgress(int(progress));
}

void PackageManagerCorePrivate::totalProgress(quint64 total)
{
    Q_EMIT m_core->metaJobTotalProgress(int(total));
}

// -- engine object

PackageManagerCore::PackageManagerCore() : d(new PackageManagerCorePrivate(this))
{
    registerMetaTypes();
    relayRunSignals();
}

// This form prepares an engine for the given mode without calling initialize(): variables and
// settings are not loaded and the remote client is not set up.
PackageManagerCore::PackageManagerCore(qint64 marker) : d(new PackageManagerCorePrivate(this, marker))
{
    registerMetaTypes();
    relayRunSignals();
    d->connectProgressReset();
}

// Connects signal to signal. Each constructor calls it exactly once; a second call would make
// every run signal arrive twice.
void PackageManagerCore::relayRunSignals()
{
    connect(d.get(), &PackageManagerCorePrivate::installationStarted, this, &PackageManagerCore::installationStarted);
    connect(d.get(), &PackageManagerCorePrivate::installationFinished, this,
            &PackageManagerCore::installationFinished);
    connect(d.get(), &PackageManagerCorePrivate::uninstallationStarted, this,
            &PackageManagerCore::uninstallationStarted);
    connect(d.get(), &PackageManagerCorePrivate::uninstallationFinished, this,
            &PackageManagerCore::uninstallationFinished);
}

PackageManagerCore::PackageManagerCore(qint64 marker, const QList<OperationBlob> &operations,
                                       const QString &socketName, const QString &key, Protocol::Mode mode)
    : d(new PackageManagerCorePrivate(this, marker))
{
    // In place before initialize() begins to work with files.
    d->m_remoteFileEngineHandler = std::make_unique<RemoteFileEngineHandler>();
    d->restoreOperations(operations);
    relayRunSignals();

    registerMetaTypes();
    // The connection data must be known before any later step can ask for administrator rights.
    RemoteClient::instance().init(socketName, key, mode, Protocol::StartAs::Elevated);

    d->initialize(QHash<QString, QString>());
    // Reads a setting, so it cannot move above initialize(), which fills the settings.
    RemoteClient::instance().setAuthorizationFallbackDisabled(settings().disableAuthorizationFallback());
    RemoteClient::instance().setAuthorizationErrorPrompt(authorizationErrorPrompt());

    // Recovery goes first, so that the sanity check judges the state it leaves behind.
    d->recoverInterruptedRun();
    d->checkOperationsSanity();
}

PackageManagerCore::~PackageManagerCore()
{
    // Worked out before anything is deleted, because the target directory and the log name are
    // read from the private object. It stays empty for an uninstaller, a canceled installer or an
    // unset target directory.
    QString logFileName;
    if (!isUninstaller() && !(isInstaller() && status() == Canceled)) {
        const QString target = value(QLatin1String("TargetDir"));
        if (!target.isEmpty()) {
            const QString name = installationLogFileName(value(QLatin1String("LogFileName"), scDefaultLogFileName));
            logFileName = QDir(target).absoluteFilePath(name);
            if (VerboseWriter *writer = VerboseWriter::instance())
                writer->setFileName(logFileName);
        }
    }

    // Components, operations and their scripts go while the engine they refer to is whole:
    // an operation hands its leftover files to the engine when it is deleted.
    delete d.get();
    d.release();

    if (VerboseWriter *writer = VerboseWriter::instance()) {
        PlainVerboseWriterOutput output;
        // With administrator rights only at the log's own place in the target directory.
        VerboseWriterAdminOutput adminOutput(logFileName);
        // The output with administrator rights is tried only if the plain one fails. Both need to
        // run before the remote client is destroyed below.
        if (!writer->flush(&output) && !writer->flush(&adminOutput))
            qWarning() << "Cannot write the installation log.";
    }

    RemoteClient::instance().setActive(false);
    RemoteClient::destroy();
    // The downloaders' copy would ask an engine that is gone.
    RivoUpdater::FileDownloaderFactory::setProxyFactory(nullptr);

    QMutexLocker locker(&globalVirtualComponentsFontMutex);
    delete sVirtualComponentsFont;
    sVirtualComponentsFont = nullptr;
}

bool PackageManagerCore::isInstaller() const
{
    return d->isInstaller();
}

bool PackageManagerCore::isUninstaller() const
{
    return d->isUninstaller();
}

bool PackageManagerCore::isUpdater() const
{
    return d->isUpdater();
}

bool PackageManagerCore::isPackageManager() const
{
    return d->isPackageManager();
}

bool PackageManagerCore::isMaintainer() const
{
    return d->isMaintainer();
}

// This and the two setters below change only the marker. Nothing is loaded or reset for the new
// mode, but isInstaller(), run() and the like answer differently from now on.
void PackageManagerCore::setUninstaller()
{
    d->m_magicBinaryMarker = UninstallerMarker;
}

void PackageManagerCore::setUpdater()
{
    d->m_magicBinaryMarker = UpdaterMarker;
}

void PackageManagerCore::setPackageManager()
{
    d->m_magicBinaryMarker = PackageManagerMarker;
}

// A marker that fits none of the modes runs nothing and returns false.
bool PackageManagerCore::run()
{
    if (isInstaller())
        return d->runInstaller();
    if (isUninstaller())
        return d->runUninstaller();
    if (isMaintainer())
        return d->runPackageUpdater();
    return false;
}

bool PackageManagerCore::runInstaller()
{
    return d->runInstaller();
}

bool PackageManagerCore::runPackageUpdater()
{
    return d->runPackageUpdater();
}

bool PackageManagerCore::runUninstaller()
{
    return d->runUninstaller();
}

void PackageManagerCore::rollBackInstallation()
{
    d->rollBackInstallation();
}

bool PackageManagerCore::isOfflineOnly() const
{
    if (!isInstaller())
        return false;
    // Built into the program, or carried by the installer's data among its meta resources.
    for (const QString &path : {QStringLiteral(":/config/config-internal.ini"),
                                QStringLiteral(":/metadata/config/config-internal.ini")}) {
        // The first file that exists decides, even when it lacks the key; the result is false then
        // and the second path is not consulted.
        if (!QFileInfo::exists(path))
            continue;
        const QSettings confInternal(path, QSettings::IniFormat);
        return confInternal.value(QStringLiteral("offlineOnly"), false).toBool();
    }
    return false;
}

PackageManagerCore::Status PackageManagerCore::status() const
{
    return Status(d->m_status.load());
}

QString PackageManagerCore::error() const
{
    return d->m_error;
}

// A pending write of the maintenance tool counts as success too, whatever the status says.
bool PackageManagerCore::finishedWithSuccess() const
{
    return status() == Success || d->m_maintenanceToolWritePending;
}

// The metadata job is canceled only while its result is still outstanding; the status changes in
// either case.
void PackageManagerCore::setCanceled()
{
    if (!d->m_metadataFetched)
        d->m_metadataJob.cancel();
    d->setStatus(Canceled);
}

void PackageManagerCore::interrupt()
{
    // The status is set first, so receivers of the signal below already find Canceled.
    setCanceled();
    Q_EMIT installationInterrupted();
}

void PackageManagerCore::cancelMetaInfoJob()
{
    d->m_metadataJob.cancel();
}

void PackageManagerCore::setCompleteUninstallation(bool complete)
{
    d->m_completeUninstallation = complete;
}

void PackageManagerCore::languageChanged()
{
    const QList<Component *> all = components(AllComponentKinds);
    for (Component *component : all)
        component->languageChanged();
}

bool PackageManagerCore::needsHardRestart() const
{
    return d->m_needsHardRestart;
}

void PackageManagerCore::setNeedsHardRestart(bool needsHardRestart)
{
    d->m_needsHardRestart = needsHardRestart;
}

bool PackageManagerCore::testChecksum() const
{
    return d->m_testChecksum;
}

void PackageManagerCore::setTestChecksum(bool test)
{
    d->m_testChecksum = test;
}

bool PackageManagerCore::virtualComponentsVisible()
{
    return sVirtualComponentsVisible;
}

void PackageManagerCore::setVirtualComponentsVisible(bool visible)
{
    sVirtualComponentsVisible = visible;
}

bool PackageManagerCore::noForceInstallation()
{
    return sNoForceInstallation;
}

void PackageManagerCore::setNoForceInstallation(bool value)
{
    sNoForceInstallation = value;
}

bool PackageManagerCore::createLocalRepositoryFromBinary()
{
    return sCreateLocalRepositoryFromBinary;
}

void PackageManagerCore::setCreateLocalRepositoryFromBinary(bool create)
{
    sCreateLocalRepositoryFromBinary = create;
}

// Returns a copy made under the lock, so the caller is not affected when the font is replaced or
// deleted later.
QFont PackageManagerCore::virtualComponentsFont()
{
    QMutexLocker locker(&globalVirtualComponentsFontMutex);
    if (!sVirtualComponentsFont)
        sVirtualComponentsFont = new QFont;
    return *sVirtualComponentsFont;
}

void PackageManagerCore::setVirtualComponentsFont(const QFont &font)
{
    QMutexLocker locker(&globalVirtualComponentsFontMutex);
    delete sVirtualComponentsFont;
    sVirtualComponentsFont = new QFont(font);
}

// Never returns false: it succeeds at once if the process already has the rights, otherwise
// switches the remote client on, and throws Error when that fails. Callers need a handler, not
// just a test of the result.
bool PackageManagerCore::gainAdminRights()
{
    if (AdminAuthorization::hasAdminRights())
        return true;
    RemoteClient::instance().setActive(true);
    if (RemoteClient::instance().isActive())
        return true;
    throw Error(tr("Error while elevating access rights."));
}

void PackageManagerCore::dropAdminRights()
{
    RemoteClient::instance().setActive(false);
}

// The debug path, once set, stands in for the running program.
QString PackageManagerCore::installerBinaryPath() const
{
    if (!d->m_debugInstallerPath.isEmpty())
        return d->m_debugInstallerPath;
    return QCoreApplication::applicationFilePath();
}

void PackageManagerCore::setDebugInstallerPath(const QString &path)
{
    d->m_debugInstallerPath = path;
}

// Created on first use, hence the const_cast in a const getter. Clearing the component lists can
// delete the engine, so the pointer should be fetched anew and not stored across such a call.
ScriptEngine *PackageManagerCore::componentScriptEngine() const
{
    if (!d->m_componentScriptEngine)
        d->m_componentScriptEngine = new ScriptEngine(const_cast<PackageManagerCore *>(this));
    return d->m_componentScriptEngine;
}

// Separate from the component engine and not touched when component lists are cleared; it lives
// until the private object is destroyed.
ScriptEngine *PackageManagerCore::controlScriptEngine() const
{
    if (!d->m_controlScriptEngine)
        d->m_controlScriptEngine = new ScriptEngine(const_cast<PackageManagerCore *>(this));
    return d->m_controlScriptEngine;
}

QObject *PackageManagerCore::guiObject() const
{
    return d->m_guiObject;
}

void PackageManagerCore::setGuiObject(QObject *gui)
{
    if (d->m_guiObject == gui)
        return;
    d->m_guiObject = gui;
    Q_EMIT guiObjectChanged(gui);
}

void PackageManagerCore::componentListsChanged()
{
    d->componentListsChanged();
}

void PackageManagerCore::componentDependenciesChanged()
{
    d->componentDependenciesChanged();
}

void PackageManagerCore::componentLookupValuesChanged()
{
    d->componentLookupValuesChanged();
}

QString PackageManagerCore::maintenanceDirectory()
{
    return PackageManagerCorePrivate::maintenanceDirectory();
}

QString PackageManagerCore::value(const QString &key, const QString &defaultValue) const
{
    return d->m_data.value(key, defaultValue).toString();
}

// A value stored as a single string comes back as a list with that one string; it is not split.
QStringList PackageManagerCore::values(const QString &key, const QStringList &defaultValue) const
{
    const QVariant value = d->m_data.value(key, defaultValue);
    if (value.userType() == QMetaType::QStringList || value.userType() == QMetaType::QVariantList)
        return value.toStringList();
    return QStringList(value.toString());
}

// Variables are expanded now, not when the value is read, so a later change of a variable named in
// the text has no effect on it. The signal carries the expanded text and is sent only if
// setValue() reports a change.
void PackageManagerCore::setValue(const QString &key, const QString &value)
{
    const QString replaced = d->m_data.replaceVariables(value);
    if (d->m_data.setValue(key, replaced))
        Q_EMIT valueChanged(key, replaced);
}

bool PackageManagerCore::containsValue(const QString &key) const
{
    return d->m_data.contains(key);
}

QString PackageManagerCore::replaceVariables(const QString &text) const
{
    return d->m_data.replaceVariables(text);
}

QStringList PackageManagerCore::replaceVariables(const QStringList &texts) const
{
    QStringList replaced;
    replaced.reserve(texts.size());
    for (const QString &text : texts)
        replaced.append(d->m_data.replaceVariables(text));
    return replaced;
}

QByteArray PackageManagerCore::replaceVariables(const QByteArray &bytes) const
{
    return d->m_data.replaceVariables(bytes);
}

Settings &PackageManagerCore::settings() const
{
    return d->m_data.settings();
}

// Returns the engine to its state before a run. The fields are cleared before initialize() so that
// it starts from them, and component lists are not touched here.
void PackageManagerCore::reset(const QHash<QString, QString> &variables)
{
    d->m_completeUninstallation = false;
    d->m_needsHardRestart = false;
    d->m_stubhostBinary.clear();
    // Stored directly, not through setStatus(), so no statusChanged signal goes out and the last
    // error text stays.
    d->m_status.store(Unfinished);
    d->initialize(variables);
}

void PackageManagerCore::setStubhostBinary(const QString &path)
{
    d->m_stubhostBinary = path;
}

bool PackageManagerCore::isVerbose()
{
    // The qualification is needed: inside the class the plain name would find this method and call
    // it without end.
    return Ovrin::isVerbose();
}

void PackageManagerCore::setVerbose(bool verbose)
{
    Ovrin::setVerbose(verbose);
}

void PackageManagerCore::addUserRepositories(const QStringList &repositories)
{
    settings().addUserRepositories(repositoriesFromUserInput(repositories, false));
}

void PackageManagerCore::setTemporaryRepositories(const QStringList &repositories, bool replace, bool compressed)
{
    settings().setTemporaryRepositories(repositoriesFromUserInput(repositories, compressed), replace);
}

// Throws away what was fetched under the old settings, saves the new ones in maintenance modes,
// renews the downloaders' proxies and announces the change last, when everything is in place.
void PackageManagerCore::networkSettingsChanged()
{
    cancelMetaInfoJob();
    // All three flags have to fall together, or a later step could take data from the old
    // repositories for current.
    d->m_remoteUpdatesCached = false;
    d->m_metadataFetched = false;
    d->m_packageSourcesReady = false;

    if (isMaintainer()) {
        bool elevated = false;
        {
            // Creating a file is the test for write access to the target directory. The inner
            // scope removes the probe again before the configuration is written.
            QTemporaryFile probe(d->targetDir() + QLatin1String("/XXXXXX"));
            // If the rights are refused, gainAdminRights() throws and leaves the method here:
            // nothing is written and the signal is not sent.
            if (!probe.open() || !probe.isWritable())
                elevated = gainAdminRights();
        }
        d->writeMaintenanceConfigFiles();
        // Switched off only if the rights were requested a few lines above.
        if (elevated)
            RemoteClient::instance().setActive(false);
    }

    RivoUpdater::FileDownloaderFactory::setProxyFactory(proxyFactory());
    Q_EMIT coreNetworkSettingsChanged();
}

// Each call returns a new object, a clone of the stored factory or a plain one, and the caller has
// to see to its deletion.
PackageManagerProxyFactory *PackageManagerCore::proxyFactory() const
{
    if (d->m_proxyFactory)
        return d->m_proxyFactory->clone();
    return new PackageManagerProxyFactory(this);
}

// Takes ownership of factory and deletes the previous one, so the stored object itself must never
// be passed in. The downloaders get a clone of their own. Null is allowed: they then receive a
// plain factory, and proxyFactory() creates one for each call.
void PackageManagerCore::setProxyFactory(PackageManagerProxyFactory *factory)
{
    delete d->m_proxyFactory;
    d->m_proxyFactory = factory;
    RivoUpdater::FileDownloaderFactory::setProxyFactory(factory ? factory->clone()
                                                                : new PackageManagerProxyFactory(this));
}

QHash<QString, RivoUpdater::LocalPackage> PackageManagerCore::localInstalledPackages()
{
    return d->localInstalledPackages();
}

QStringList PackageManagerCore::filesForDelayedDeletion() const
{
    return d->m_filesForDelayedDeletion;
}

// Adds to the list without looking for duplicates, so a path given twice is listed twice.
void PackageManagerCore::addFilesForDelayedDeletion(const QStringList &files)
{
    d->m_filesForDelayedDeletion.append(files);
}

} // namespace Ovrin
