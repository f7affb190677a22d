// SPDX-License-Identifier: LGPL-2.1-or-later
#include "packagemanagercore_p.h"

#include "component.h"
#include "componentmodelhelper.h"
#include "downloadarchivesjob.h"
#include "errors.h"
#include "fileutils.h"
#include "localpackagehub.h"
#include "messageboxhandler.h"
#include "progresscoordinator.h"
#include "remoteclient.h"
#include "repository.h"
#include "settings.h"
#include "sysinfo.h"
#include "updateoperation.h"
#include "updateoperationfactory.h"
#include "utils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>

namespace Ovrin {

namespace {

// Carries out installation, update and uninstallation as sequences of operations, kept in step
// with the component record in m_localPackageHub. runInstaller and runPackageUpdater prepare the
// components, pass each to installComponent and end in finishInstallationRun or, after an Error,
// in abortInstallationRun. m_restoredOperations holds the operations of earlier runs and
// m_currentRunOperations those of this one, which rollBackInstallation undoes from the back.
// Outside an installation, operations are stored with an uncommitted mark before the record
// changes, so recoverInterruptedRun can tell after a kill which ones to roll back.
bool isTrue(const QVariant &value)
{
    return value.toBool();
}

// A text read the way a string QVariant converts to bool.
bool textIsTrue(const QString &text)
{
    // An empty text, "0" and "false" in any case are false; every other text is true, "no"
    // included.
    return QVariant(text).toBool();
}

// The answer to a box that offers Retry, bounded when nobody is asked: after a few automatic
// Retries, and for an answer outside the given ones, the fallback.
QMessageBox::StandardButton boundedAnswer(QMessageBox::StandardButton answer, const QString &identifier,
                                          QMessageBox::StandardButtons handled,
                                          QMessageBox::StandardButton fallback, int *automaticRetries)
{
    // An automatic answer can be a button the box does not offer. With Retry and Ignore handled
    // and Ignore as the fallback, a Cancel turns into Ignore.
    if (!handled.testFlag(answer))
        return fallback;
    // The counter belongs to the caller and lives as long as its retry loop, so the limit applies
    // to one problem and not to the whole run.
    if (answer == QMessageBox::Retry && !MessageBoxHandler::instance()->retryAllowed(identifier, automaticRetries))
        return fallback;
    return answer;
}

// Only the exact text "false" needs no rights.
bool anyRequiresAdminRights(const QList<Component *> &components)
{
    // A component without the value gets the default "false" and needs no rights. "False" or "0"
    // would count as needing them, unlike with textIsTrue.
    return std::any_of(components.cbegin(), components.cend(), [](const Component *component) {
        return component->value(QLatin1String("RequiresAdminRights"), QLatin1String("false"))
            != QLatin1String("false");
    });
}

QString joinedArguments(const RivoUpdater::UpdateOperation *operation)
{
    return urlForDisplay(operation->arguments().join(QLatin1String("; ")));
}

// A stored operation with this value belongs to a change of the named component that the
// record may not show yet: it stays when components.xml names the component, else the next
// start rolls it back.
const QString scUncommitted = QStringLiteral("uncommitted");

void markUncommitted(RivoUpdater::UpdateOperation *operation, const QString &component)
{
    // The mark holds the component's name and not just a flag, because takeUncommittedOperations
    // looks that name up in the record.
    operation->setValue(scUncommitted, component);
}

// Each one for the component it names.
void markUncommitted(const QList<RivoUpdater::UpdateOperation *> &operations)
{
    for (RivoUpdater::UpdateOperation *operation : operations)
        markUncommitted(operation, operation->value(QLatin1String("component")).toString());
}

} // namespace

// The key is the name of a component to be replaced. The first of the pair is the component whose
// selection or update request triggers the replacement, the second is the one that operations
// under that name belong to.
const QHash<QString, QPair<Component *, Component *>> &PackageManagerCorePrivate::componentsToReplace() const
{
    return isUpdater() ? m_updaterComponentsToReplace : m_rootComponentsToReplace;
}

Component *PackageManagerCorePrivate::componentOfOperation(const QString &name) const
{
    if (Component *component = m_core->componentByName(name))
        return component;
    // A replaced component need not be found by name in the tree, but its operations still have to
    // reach it. The result is null when neither place knows the name, so callers must check it.
    return componentsToReplace().value(name).second;
}

bool PackageManagerCorePrivate::runInstaller()
{
    // True means the rights are held for the whole run: installComponent then gains none of its
    // own, and the finish or abort step drops them.
    bool adminRightsGained = false;
    ProgressCoordinator *progress = ProgressCoordinator::instance();
    try {
        setStatus(PackageManagerCore::Running);
        Q_EMIT installationStarted();
        progress->addReservePercentagePoints(1);

        // The lines below split the path at forward slashes and expect none at the end.
        // "C:\Tools\App\" becomes "C:/Tools/App", whose parent is then "C:/Tools".
        const QString target = QDir::cleanPath(targetDir().replace(QLatin1Char('\\'), QLatin1Char('/')));
        if (target.isEmpty())
            throw Error(tr("Variable 'TargetDir' not set."));

        if (QFileInfo::exists(target)) {
            // Writing is tried for real, with a temporary file that goes at the end of this block.
            // Rights are gained only if that fails, and before anything is created in the
            // directory.
            QTemporaryFile probe(target + QLatin1String("/adminrights"));
            if (!probe.open() || !probe.isWritable())
                adminRightsGained = PackageManagerCore::gainAdminRights();
        } else {
            // Takes all but the last part: "/opt/app" gives "/opt", while "/opt" gives an empty
            // text, for which no parent is created.
            const QString parent = target.section(QLatin1Char('/'), 0, -2);
            if (!parent.isEmpty() && !QFileInfo::exists(parent)) {
                // This operation never joins m_currentRunOperations, so neither a rollback nor a
                // later uninstallation undoes the parent directory.
                RivoUpdater::UpdateOperation *mkdirParent = createOwnedOperation(QLatin1String("Mkdir"));
                if (!mkdirParent)
                    throw Error(tr("Cannot create the directory \"%1\".").arg(parent));
                mkdirParent->setArguments(QStringList(parent));
                if (!performOperationThreaded(mkdirParent)) {
                    // The first try runs without rights; only its failure leads to a second one
                    // with them. A second failure ends the run with the operation's own message.
                    adminRightsGained = PackageManagerCore::gainAdminRights();
                    if (!performOperationThreaded(mkdirParent))
                        throw Error(mkdirParent->errorString());
                }
            }
        }

        RivoUpdater::UpdateOperation *mkdirTarget = createOwnedOperation(QLatin1String("Mkdir"));
        if (!mkdirTarget)
            throw Error(tr("Cannot create the directory \"%1\".").arg(target));
        mkdirTarget->setArguments(QStringList(target));
        mkdirTarget->setValue(QLatin1String("forceremoval"), true);
        // Makes runPackageUpdater keep this operation in every update, so it is still there when
        // the program is uninstalled.
        mkdirTarget->setValue(QLatin1String("uninstall-only"), true);
        performOperationThreaded(mkdirTarget, Backup);
        if (!performOperationThreaded(mkdirTarget)) {
            adminRightsGained = PackageManagerCore::gainAdminRights();
            if (!performOperationThreaded(mkdirTarget))
                throw Error(mkdirTarget->errorString());
        }
        // Only here does the target directory become part of the run and thus of the stored
        // operations. Without RemoveTargetDir the operation stays with the engine and is not
        // undone.
        if (textIsTrue(m_core->value(QLatin1String("RemoveTargetDir"))))
            m_currentRunOperations.append(takeOwnedOperation(mkdirTarget));

        progress->addManualPercentagePoints(1);
        progress->emitLabelAndDetailTextChanged(tr("Preparing the installation..."));

        m_core->calculateComponentsToInstall();
        const QList<Component *> components
            = prepareComponentsToInstall(tr("It is not possible to install from network location"));

        if (!adminRightsGained && anyRequiresAdminRights(components)) {
            // Gains the rights and gives them back at once, so the request comes before the
            // downloads. adminRightsGained stays false, and installComponent takes the rights
            // again for the operations marked "admin".
            PackageManagerCore::gainAdminRights();
            PackageManagerCore::dropAdminRights();
        }

        const int downloaded = m_core->downloadNeededArchives(double(1) / 3);

        m_localPackageHub->setFileName(componentsXmlPath());
        // The record starts empty and gets its packages one by one from installComponent.
        m_localPackageHub->clearPackageInfos();
        m_localPackageHub->setApplicationName(
            m_core->value(QLatin1String("ProductName"), m_data.settings().applicationName()));
        m_localPackageHub->setApplicationVersion(QLatin1String("1.0.0"));

        const bool createLocalRepository = PackageManagerCore::createLocalRepositoryFromBinary();
        int progressOperations = countProgressOperations(components);
        if (createLocalRepository)
            ++progressOperations;
        // Downloads were given a third of the progress. If nothing was downloaded, the components
        // get all of it. With downloads and four reporting operations each gets 2/3 / 4 = 1/6;
        // with none the division is skipped.
        const double part = downloaded == 0 ? 1.0 : double(2) / 3;
        const double share = progressOperations > 0 ? part / progressOperations : part;

        for (Component *component : components)
            installComponent(component, share, adminRightsGained);

        if (m_core->isOfflineOnly() && createLocalRepository) {
            Q_EMIT m_core->titleMessageChanged(tr("Creating local repository"));
            progress->emitLabelAndDetailTextChanged(QString());
            progress->emitLabelAndDetailTextChanged(tr("Creating local repository"));
            RivoUpdater::UpdateOperation *repository = createOwnedOperation(QLatin1String("CreateLocalRepository"));
            if (repository) {
                const QString dataFile = QFileInfo(QFileInfo(QCoreApplication::applicationFilePath()).absolutePath()
                                                   + QLatin1String("/../Resources/installer.dat"))
                                             .absoluteFilePath();
                // The data file is looked up in a Resources directory beside the one that holds
                // the running binary, and the repository goes below the target directory.
                repository->setArguments({dataFile, target + QLatin1String("/repository")});
                repository->setValue(QLatin1String("uninstall-only"), true);
                connectOperationToInstaller(repository, share);
                bool done = performOperationThreaded(repository);
                if (!done) {
                    adminRightsGained = PackageManagerCore::gainAdminRights();
                    done = performOperationThreaded(repository);
                }
                if (done) {
                    QSet<Repository> repositories;
                    const QSet<Repository> current = m_data.settings().defaultRepositories();
                    // Works on copies, since the elements of a QSet cannot be changed in place.
                    // The known default repositories are kept but disabled, and the local one is
                    // added to them.
                    for (Repository old : current) {
                        old.setEnabled(false);
                        repositories.insert(old);
                    }
                    repositories.insert(Repository(
                        QUrl::fromUserInput(repository->value(QLatin1String("local-repo")).toString()), true, false));
                    m_data.settings().setDefaultRepositories(repositories);
                    // Joins the run only after success, so it is stored with the other operations
                    // and undone with them.
                    m_currentRunOperations.append(takeOwnedOperation(repository));
                } else {
                    // A failure here is shown but does not end the run: the operation is undone on
                    // the spot, stays with the engine and is not stored.
                    MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                                                QLatin1String("installationError"), tr("Error"),
                                                repository->errorString());
                    repository->undoOperation();
                }
            }
        }

        Q_EMIT m_core->titleMessageChanged(tr("Creating Maintenance Tool"));
        // Older operations come before those of this run. The call is inside the try block, so an
        // Error from it still rolls the installation back.
        writeMaintenanceTool(m_restoredOperations + m_currentRunOperations);

        return finishInstallationRun(tr("\nInstallation finished!"), adminRightsGained);
    } catch (const Error &error) {
        return abortInstallationRun(error, tr("\nInstallation aborted!"), adminRightsGained);
    }
}

bool PackageManagerCorePrivate::finishInstallationRun(const QString &label, bool elevated)
{
    ProgressCoordinator *progress = ProgressCoordinator::instance();
    // Fills up what rounding or silent operations left open: at 87 percent it adds 13. At 100
    // nothing is added.
    if (progress->progressInPercentage() <= 99)
        progress->addManualPercentagePoints(100 - progress->progressInPercentage());
    progress->emitLabelAndDetailTextChanged(label);
    if (elevated)
        PackageManagerCore::dropAdminRights();
    setStatus(PackageManagerCore::Success);
    Q_EMIT installationFinished();
    return true;
}

// Ends a run that threw. A canceled run keeps its status and shows no message box; any other gets
// the status Failure and the text of the error. Returns false so that callers can return its
// result directly.
bool PackageManagerCorePrivate::abortInstallationRun(const Error &error, const QString &label, bool elevated,
                                                     const std::function<void()> &afterRollback)
{
    if (m_status != PackageManagerCore::Canceled) {
        setStatus(PackageManagerCore::Failure, error.message());
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(), QLatin1String("installationError"),
                                    tr("Error"), error.message());
        qDebug() << "ROLLING BACK operations=" << m_currentRunOperations.count();
    }
    m_core->rollBackInstallation();
    // Runs before the rights are dropped, so the callback can still write where only an
    // administrator may.
    if (afterRollback)
        afterRollback();
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(label);
    if (elevated)
        PackageManagerCore::dropAdminRights();
    Q_EMIT installationFinished();
    return false;
}

// Shared start of an installation and an update. beginInstallation runs for all components before
// their stop requests are read, so requests it adds are seen. Nothing has been downloaded yet when
// this throws.
QList<Component *> PackageManagerCorePrivate::prepareComponentsToInstall(const QString &networkLocationError)
{
    const QList<Component *> components = m_core->orderedComponentsToInstall();
    qDebug() << "Install size:" << components.size() << "components";

    callBeginInstallation(components);
    stopProcessesForUpdates(components);

    if (m_dependsOnLocalInstallerBinary
        && !RivoUpdater::pathIsOnLocalDevice(QCoreApplication::applicationFilePath())) {
        throw Error(networkLocationError);
    }
    return components;
}

void PackageManagerCorePrivate::callBeginInstallation(const QList<Component *> &components)
{
    for (Component *component : components)
        component->beginInstallation();
}

void PackageManagerCorePrivate::stopProcessesForUpdates(const QList<Component *> &components)
{
    QStringList names;
    for (const Component *component : components)
        names.append(m_core->replaceVariables(component->stopProcessForUpdateRequests()));
    // Several components may name the same process. std::unique removes only neighbours that are
    // equal, so the list has to be sorted first.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    if (names.isEmpty())
        return;

    int automaticRetries = 0;
    const QString identifier = QLatin1String("stopProcessesForUpdates");
    while (true) {
        // Read anew in each round, so a process the user has stopped since is no longer listed.
        const QStringList running = checkRunningProcessesFromList(names);
        if (running.isEmpty())
            return;
        QStringList shown;
        for (const QString &name : running)
            shown.append(QDir::toNativeSeparators(name));
        const QMessageBox::StandardButton answer = boundedAnswer(
            MessageBoxHandler::warning(MessageBoxHandler::currentBestSuitParent(), identifier, tr("Stop Processes"),
                                       tr("These processes should be stopped to continue:\n\n%1")
                                           .arg(shown.join(QLatin1Char('\n'))),
                                       QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel,
                                       QMessageBox::Retry),
            identifier, QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel, QMessageBox::Cancel,
            &automaticRetries);
        // The run goes on although the processes are still there.
        if (answer == QMessageBox::Ignore)
            return;
        if (answer == QMessageBox::Cancel) {
            // The status is set before the throw, so abortInstallationRun sees a cancellation and
            // not a failure to report.
            m_core->setCanceled();
            throw Error(tr("Installation canceled by user"));
        }
    }
}

// Fetches the archives of the components to install and returns how many were downloaded. The
// result is 0 when there is nothing to fetch, which runInstaller uses to give the unused share to
// the components. Cancellation and failure both leave through an Error.
int PackageManagerCore::downloadNeededArchives(double share)
{
    QList<QPair<QString, QString>> archives;
    const QList<Component *> components = orderedComponentsToInstall();
    for (const Component *component : components) {
        const QStringList names = component->downloadableArchives();
        for (const QString &archive : names) {
            archives.append(qMakePair(
                QString::fromLatin1("installer://%1/%2").arg(component->name(), archive),
                QString::fromLatin1("%1/%2/%3").arg(component->repositoryUrl().toString(), component->name(),
                                                   archive)));
        }
    }
    if (archives.isEmpty())
        return 0;

    ProgressCoordinator *progress = ProgressCoordinator::instance();
    progress->emitLabelAndDetailTextChanged(tr("\nDownloading packages..."));

    DownloadArchivesJob job(this);
    // The job lives on the stack, so it must not delete itself when it finishes.
    job.setAutoDelete(false);
    job.setArchivesToDownload(archives);
    // Connected before start(), so an interruption during the download reaches the job. The
    // connections end with the job.
    connect(this, &PackageManagerCore::installationInterrupted, &job, &Job::cancel);
    connect(&job, &DownloadArchivesJob::outputTextChanged, progress,
            &ProgressCoordinator::emitLabelAndDetailTextChanged);
    connect(&job, &DownloadArchivesJob::downloadStatusChanged, progress,
            &ProgressCoordinator::downloadStatusChanged);
    progress->registerPartProgress(&job, SIGNAL(progressChanged(double)), share);

    job.start();
    job.waitForFinished();

    if (job.error() == Job::ErrorCanceled) {
        // Does not throw itself: the status check below does, for this case and for a cancellation
        // or failure set elsewhere during the download.
        setCanceled();
        Q_EMIT installationInterrupted();
    } else if (job.error() != Job::ErrorNone) {
        throw Error(job.errorString());
    }
    if (d->statusCanceledOrFailed())
        throw Error(tr("Installation canceled by user."));

    progress->emitDownloadStatus(tr("All downloads finished."));
    return job.downloadedArchiveCount();
}

// Performs a component's operations, registers its paths and stop requests, then enters it in the
// record. Throws on cancellation or on a failure that is not ignored; what was appended to
// m_currentRunOperations by then is what the rollback undoes.
void PackageManagerCorePrivate::installComponent(Component *component, double share, bool elevated)
{
    // Everything appended from this index on belongs to this component; the marking further down
    // relies on it.
    const int firstRunOperation = m_currentRunOperations.size();
    const QList<RivoUpdater::UpdateOperation *> operations = component->operations();
    // With this status set, the loop below throws before the first operation runs.
    if (!component->operationsCreatedSuccessfully())
        m_core->setCanceled();

    // A component with no operation, or with MinimumProgress alone, has nothing to show, so it
    // gets no heading.
    if (operations.count() > 1
        || (operations.count() == 1 && operations.first()->name() != QLatin1String("MinimumProgress"))) {
        ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(
            tr("\nInstalling component %1").arg(component->displayName()));
    }

    const QString identifier = QLatin1String("installationErrorWithRetry");
    for (RivoUpdater::UpdateOperation *operation : operations) {
        // Checked before each operation, so a cancellation takes effect between two of them as
        // well.
        if (statusCanceledOrFailed())
            throw Error(tr("Installation canceled by user"));

        bool ownElevation = false;
        if (!elevated && isTrue(operation->value(QLatin1String("admin")))) {
            // Keeps the result of the request, so the rights are dropped below only if they were
            // gained for this operation.
            ownElevation = PackageManagerCore::gainAdminRights();
            qDebug() << operation->name() << "as admin:" << ownElevation;
        }

        // Connections come before the first step, so no output, progress or request for a call is
        // missed.
        connectOperationToInstaller(operation, share);
        connectOperationCallMethodRequest(operation);

        // The backup runs once, ahead of the first attempt. A Retry repeats only the perform step,
        // so the backup is not retaken from a state that a failed attempt left behind.
        performOperationThreaded(operation, Backup);
        bool ok = performOperationThreaded(operation);
        bool ignore = false;
        int automaticRetries = 0;
        while (!ok && !ignore && m_status != PackageManagerCore::Canceled) {
            qDebug().noquote() << QString::fromLatin1("Operation \"%1\" with arguments \"%2\" failed: %3")
                                      .arg(operation->name(), joinedArguments(operation), operation->errorString());
            const QMessageBox::StandardButton answer = boundedAnswer(
                MessageBoxHandler::warning(MessageBoxHandler::currentBestSuitParent(), identifier,
                                           tr("Installer Error"),
                                           tr("Error during installation process (%1):\n%2")
                                               .arg(component->name(), operation->errorString()),
                                           QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel,
                                           QMessageBox::Retry),
                identifier, QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel, QMessageBox::Cancel,
                &automaticRetries);
            // Ignore leaves the loop with ok still false. Any other answer than Retry interrupts
            // the installation, and the loop ends on the Canceled status. An unattended run comes
            // to that after its automatic retries.
            if (answer == QMessageBox::Retry)
                ok = performOperationThreaded(operation);
            else if (answer == QMessageBox::Ignore)
                ignore = true;
            else
                m_core->interrupt();
        }

        // An operation that got past its argument check may have changed something.
        if (ok || operation->error() > RivoUpdater::UpdateOperation::InvalidArguments) {
            // A failed operation joins the run too, so a rollback undoes what it managed to do.
            // The comparison relies on the order of the error values.
            m_currentRunOperations.append(operation);
            // Until the component is finished its operations are not the run's to delete;
            // rollBackInstallation consults this set.
            m_componentOwnedRunOperations.insert(operation);
        }

        // Has to come before the throw below, or the rights would stay with the rest of the run.
        if (ownElevation)
            PackageManagerCore::dropAdminRights();

        if (!ok && !ignore)
            throw Error(operation->errorString());

        if (component->value(QLatin1String("Essential"), QLatin1String("false")) == QLatin1String("true"))
            m_core->setNeedsHardRestart(true);
    }

    // Comes after the operations, since the paths are looked at on disk: whether one is a
    // directory, and what it contains, is known only once the files are there.
    registerPathsForUninstallation(component->pathsForUninstallation(), component->name());

    const QStringList stopRequests = component->stopProcessForUpdateRequests();
    if (!stopRequests.isEmpty()) {
        RivoUpdater::UpdateOperation *stop = RivoUpdater::UpdateOperationFactory::instance().createProduct(
            QLatin1String("FakeStopProcessForUpdate"), m_core);
        if (stop) {
            // The operation is never performed here; it only carries the names, joined with
            // commas, into the stored list. It comes straight from the factory, so it belongs to
            // the run from the start.
            stop->setArguments(QStringList(stopRequests.join(QLatin1Char(','))));
            stop->setValue(QLatin1String("component"), component->name());
            m_currentRunOperations.append(stop);
        }
    }

    // In an installation the maintenance tool comes at the end, with every operation. Else its
    // data file names the operations before the record names the component; a kill in between
    // leaves them marked for the next start to roll back.
    QList<RivoUpdater::UpdateOperation *> uncommitted;
    if (!isInstaller()) {
        uncommitted = m_currentRunOperations.mid(firstRunOperation);
        for (RivoUpdater::UpdateOperation *operation : qAsConst(uncommitted))
            markUncommitted(operation, component->name());
        storeRunOperations();
    }

    bool isNumber = false;
    quint64 size = component->value(QLatin1String("UncompressedSize")).toULongLong(&isNumber);
    // A missing or unreadable size is recorded as 0.
    if (!isNumber)
        size = 0;
    m_localPackageHub->addPackage(component->name(), component->value(QLatin1String("Version")),
                                  component->value(QLatin1String("DisplayName")),
                                  component->value(QLatin1String("Description")), component->dependencies(),
                                  component->autoDependencies(), component->forcedInstallation(),
                                  component->isVirtual(), size, component->value(QLatin1String("inheritVersionFrom")),
                                  component->isCheckable());
    // The marks go only once the record is on disk. The data file still has them until it is next
    // stored, which does no harm: takeUncommittedOperations keeps an operation whose component is
    // recorded.
    if (m_localPackageHub->writeToDisk()) {
        for (RivoUpdater::UpdateOperation *operation : qAsConst(uncommitted))
            operation->clearValue(scUncommitted);
    }

    component->setInstalled();
    component->markAsPerformedInstallation();
    // From here on the operations belong to the run. An Error thrown earlier leaves them with the
    // component.
    for (RivoUpdater::UpdateOperation *operation : operations)
        m_componentOwnedRunOperations.remove(operation);
}

// Records paths a component created outside its operations, so that undoing those records removes
// them. The flag of a pair asks for forced removal of a directory. Without it the entries found
// inside get operations of their own.
void PackageManagerCorePrivate::registerPathsForUninstallation(const QList<QPair<QString, bool>> &paths,
                                                               const QString &componentName)
{
    for (const QPair<QString, bool> &path : paths) {
        const QFileInfo info(m_data.replaceVariables(path.first));
        RivoUpdater::UpdateOperation *operation = createPathOperation(info, componentName);
        if (!operation)
            continue;
        if (info.isDir())
            operation->setValue(QLatin1String("forceremoval"), path.second ? QLatin1String("true") : QLatin1String("false"));
        // The directory is recorded ahead of its entries. Undo goes backwards, so it reaches the
        // entries before the directory that holds them.
        m_currentRunOperations.append(takeOwnedOperation(operation));

        if (info.isDir() && !path.second) {
            QDirIterator it(info.absoluteFilePath(),
                            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            // Hidden and system entries and all levels below are included. Files added to the
            // directory later are not in the list.
            while (it.hasNext()) {
                it.next();
                RivoUpdater::UpdateOperation *entry = createPathOperation(it.fileInfo(), componentName);
                if (entry)
                    m_currentRunOperations.append(takeOwnedOperation(entry));
            }
        }
    }
}

// Builds an operation that stands for something already on disk. It is never performed, so its
// values are filled in by hand. The caller takes it out of the engine's list.
RivoUpdater::UpdateOperation *PackageManagerCorePrivate::createPathOperation(const QFileInfo &fileInfo,
                                                                            const QString &componentName)
{
    const bool isDir = fileInfo.isDir();
    RivoUpdater::UpdateOperation *operation = createOwnedOperation(isDir ? QLatin1String("Mkdir")
                                                                         : QLatin1String("Copy"));
    if (!operation) {
        // createOwnedOperation lists the pointer even when it is null, so that entry is taken out
        // again.
        m_coreOwnedOperations.removeAll(nullptr);
        return nullptr;
    }
    if (isDir) {
        operation->setArguments(QStringList(fileInfo.absoluteFilePath()));
        operation->setValue(QLatin1String("createddir"), fileInfo.absoluteFilePath());
    } else {
        // There is no source, as nothing is copied; only the destination matters for undoing.
        operation->setArguments({QString(), fileInfo.absoluteFilePath()});
    }
    operation->setValue(QLatin1String("component"), componentName);
    return operation;
}

// Changes an existing installation: sorts the recorded operations into those to keep and those to
// undo, downloads, undoes, then installs. It serves the package manager and the updater, and
// passes a complete uninstallation on to runUninstaller.
bool PackageManagerCorePrivate::runPackageUpdater()
{
    if (m_completeUninstallation)
        return runUninstaller();

    bool adminRightsGained = false;
    ProgressCoordinator *progress = ProgressCoordinator::instance();
    try {
        setStatus(PackageManagerCore::Running);
        Q_EMIT installationStarted();
        progress->addReservePercentagePoints(1);

        if (targetDir().isEmpty())
            throw Error(tr("Variable 'TargetDir' not set."));
        {
            // The block ends the life of the probe, so its file is gone before the run goes on.
            QTemporaryFile probe(targetDir() + QLatin1String("/XXXXXX"));
            if (!probe.open())
                adminRightsGained = PackageManagerCore::gainAdminRights();
        }

        const QList<Component *> components
            = prepareComponentsToInstall(tr("It is not possible to run that operation from a network location"));

        bool needsElevation = !adminRightsGained && anyRequiresAdminRights(components);

        // The sort is skipped when the stored list is known to be in dependency order. The order
        // matters because the undo list below is its reverse.
        const QList<RivoUpdater::UpdateOperation *> recorded
            = m_core->value(QLatin1String("installedOperationAreSorted")) == QLatin1String("true")
                  ? m_restoredOperations
                  : sortOperationsBasedOnComponentDependencies(m_restoredOperations);

        QHash<QString, Component *> cache;
        const QHash<QString, QPair<Component *, Component *>> &replacements = componentsToReplace();
        QList<RivoUpdater::UpdateOperation *> keep;
        QList<RivoUpdater::UpdateOperation *> undo;
        // An operation is undone unless a rule keeps it. One that names a component known neither
        // in the tree nor among the replacements is therefore undone, except when it is marked
        // "uninstall-only".
        for (RivoUpdater::UpdateOperation *operation : recorded) {
            const QString name = operation->value(QLatin1String("component")).toString();
            Component *component = cache.value(name);
            if (!component && !name.isEmpty()) {
                component = m_core->componentByName(name);
                if (component)
                    cache.insert(name, component);
            }
            bool keepIt = false;
            if (isPackageManager()) {
                if (component && component->installAction() == ComponentModelHelper::KeepInstalled
                    && !components.contains(component)) {
                    // An installed component that stays and is not installed again keeps its
                    // operations.
                    keepIt = true;
                } else if (replacements.contains(name)) {
                    // A component with a replacement loses its operations only when that
                    // replacement is selected; until then they stay.
                    keepIt = !replacements.value(name).first->isSelectedForInstallation();
                }
            } else if (isUpdater()) {
                if (component && !component->updateRequested() && !components.contains(component)
                    && !replacements.contains(name)) {
                    keepIt = true;
                } else if (replacements.contains(name)) {
                    keepIt = !replacements.value(name).first->updateRequested();
                }
            }
            // These belong to the installation as a whole and not to a component, such as the one
            // for the target directory from runInstaller. Only runUninstaller undoes them.
            if (!keepIt && (isTrue(operation->value(QLatin1String("uninstall-only"))) || name.isEmpty()))
                keepIt = true;

            if (keepIt) {
                keep.append(operation);
            } else {
                // Prepending reverses the order: the recorded a, b, c are undone as c, b, a. The
                // list to keep stays in recorded order.
                undo.prepend(operation);
                if (isTrue(operation->value(QLatin1String("admin"))))
                    needsElevation = true;
            }
        }

        if (!adminRightsGained && needsElevation) {
            PackageManagerCore::gainAdminRights();
            PackageManagerCore::dropAdminRights();
        }

        // The parts add up to 1: 0.4 for downloads and 0.6 for installing, or 0.4, 0.2 and 0.4
        // when something is undone as well. Five undo operations that report progress get 0.04
        // each.
        double undoShare = 0.0;
        double installPart = 0.6;
        if (!undo.isEmpty()) {
            const int count = countProgressOperations(undo);
            undoShare = count > 0 ? 0.2 / count : 0.2;
            installPart = 0.4;
        }

        progress->emitLabelAndDetailTextChanged(tr("Preparing the installation..."));
        // Downloads come before the removal, so a failed or canceled download leaves the installed
        // components untouched.
        m_core->downloadNeededArchives(0.4);

        if (!undo.isEmpty()) {
            progress->emitLabelAndDetailTextChanged(tr("Removing deselected components..."));
            // Stored marked before the record drops their components, and gone from the data
            // file once it has.
            markUncommitted(undo);
            storeRunOperations();
            // This deletes each operation it has dealt with, so the pointers in this list must not
            // be followed afterwards; below, only its emptiness is tested.
            runUndoOperations(undo, undoShare, adminRightsGained, true);
        }
        m_restoredOperations = keep;
        if (!undo.isEmpty() && m_localPackageHub->writeToDisk())
            storeRunOperations();

        const int count = countProgressOperations(components);
        for (Component *component : components)
            installComponent(component, count > 0 ? installPart / count : installPart, adminRightsGained);

        Q_EMIT m_core->titleMessageChanged(tr("Creating Maintenance Tool"));
        // The operations count as stored ones from here on, and the empty run list leaves nothing
        // for a rollback. The maintenance tool is only noted as pending; updateComponentsSilently
        // writes it after this method returns.
        m_restoredOperations.append(m_currentRunOperations);
        m_currentRunOperations.clear();
        m_maintenanceToolWritePending = true;

        return finishInstallationRun(tr("\nUpdate finished!"), adminRightsGained);
    } catch (const Error &error) {
        // Has to come before the rollback: it adds the marked operations to the run list and
        // stores the marks, in case the rollback is itself interrupted.
        prepareRollback();
        return abortInstallationRun(error, tr("\nUpdate aborted!"), adminRightsGained, [this] {
            // What is left must agree with the record, so the next start finds both as they are.
            try {
                writeMaintenanceTool(m_restoredOperations);
            } catch (const Error &writeError) {
                // Only logged: this runs while another error is being handled, and an Error
                // leaving the callback would skip the end of the abort, with its dropping of
                // rights and its final signal.
                qWarning().noquote() << "Cannot store the operations left after the failed update:"
                                     << writeError.message();
            }
        });
    }
}

// Undoes the stored operations in reverse, removes the maintenance tool and, if asked, the target
// directory. A failed undo does not stop it: failures are collected and turn the final status into
// Failure. Success is read from that status at the end.
bool PackageManagerCorePrivate::runUninstaller()
{
    Q_EMIT uninstallationStarted();
    bool adminRightsGained = false;
    QStringList undoFailures;
    try {
        setStatus(PackageManagerCore::Running);
        // Without a target the probe and the removal would aim at the file-system root.
        if (targetDir().isEmpty())
            throw Error(tr("Variable 'TargetDir' not set."));
        QTemporaryFile probe(targetDir() + QLatin1String("/adminrights"));
        if (!probe.open() || !probe.isWritable())
            adminRightsGained = PackageManagerCore::gainAdminRights();

        QList<RivoUpdater::UpdateOperation *> undo;
        // Stored order is the order of installation, so this gives the last one first.
        for (RivoUpdater::UpdateOperation *operation : qAsConst(m_restoredOperations))
            undo.prepend(operation);

        bool preAuthorized = false;
        if (!adminRightsGained) {
            for (const RivoUpdater::UpdateOperation *operation : qAsConst(m_restoredOperations)) {
                if (isTrue(operation->value(QLatin1String("admin")))) {
                    // Asks for the rights once, then gives them back. runUndoOperations takes them
                    // again for the operations that need them, and the removal of the target
                    // directory does so through preAuthorized.
                    PackageManagerCore::gainAdminRights();
                    PackageManagerCore::dropAdminRights();
                    preAuthorized = true;
                    break;
                }
            }
        }

        // The record drops the components as their operations are undone: first the data file
        // names those as uncommitted, so that a kill leaves operations the next start rolls
        // back, never ones the record disowns.
        int componentPart = 0;
        // Finds the end of the part that still concerns components. An undo list of c2, c1, x, y,
        // where x and y name none, gives 2. With c1, x, c2, y it gives 3, and x is undone in the
        // first part.
        for (int i = 0; i < undo.size(); ++i) {
            const QString name = undo.at(i)->value(QLatin1String("component")).toString();
            if (!name.isEmpty()) {
                markUncommitted(undo.at(i), name);
                componentPart = i + 1;
            }
        }
        if (componentPart > 0) {
            try {
                storeOperations(m_restoredOperations);
            } catch (const Error &storeError) {
                // A failure to store the marks does not stop the uninstallation; it loses only the
                // protection against a kill.
                qWarning().noquote() << "Cannot mark the stored operations for the uninstallation:"
                                     << storeError.message();
            }
        }

        const int count = countProgressOperations(undo);
        // The share is worked out over both undo calls together, so their progress adds up to the
        // whole.
        const double share = count > 0 ? 1.0 / count : 1.0;
        QList<RivoUpdater::UpdateOperation *> failed;
        // The tool goes once nothing the record names is left, before the operations after the
        // last component's are undone (the target directory's among them): from then on a kill
        // leaves no tool, never one whose record went with the target directory.
        runUndoOperations(undo.mid(0, componentPart), share, adminRightsGained, false, &failed);
        deleteMaintenanceTool();
        runUndoOperations(undo.mid(componentPart), share, adminRightsGained, false, &failed);
        // The tool's own directories empty only once the tool is gone: those get a second go.
        for (RivoUpdater::UpdateOperation *operation : qAsConst(failed)) {
            // Only operations without a component are tried again. Those with one had their
            // retries, with a question, in runUndoOperations.
            if (operation->value(QLatin1String("component")).toString().isEmpty()
                && performOperationThreaded(operation, Undo)) {
                continue;
            }
            undoFailures.append(QString::fromLatin1("%1: %2").arg(operation->name(), operation->errorString()));
        }

        const QString target = targetDir();
        if (textIsTrue(m_core->value(QLatin1String("RemoveTargetDir"))) && !target.isEmpty()) {
            // Rights gained here are dropped after the try block, like those from the probe.
            if (preAuthorized)
                adminRightsGained = PackageManagerCore::gainAdminRights();
            // Both paths are made plain and without a trailing slash, as the check below compares
            // them as text.
            const QString cleaned = QDir::cleanPath(QFileInfo(target).absoluteFilePath());
            const QString home = QDir::cleanPath(QDir::homePath());
            // Never the root, the home directory or one of the directories above it.
            if (cleaned == QDir::rootPath() || home == cleaned || home.startsWith(cleaned + QLatin1Char('/'))) {
                qWarning() << "Not removing the target directory" << cleaned << ": it holds the home directory.";
            } else {
                // The probe's file lies in the directory that is about to go, so it is closed and
                // removed first.
                probe.close();
                // A probe that could not be made has no name to remove.
                if (!probe.fileName().isEmpty())
                    probe.remove();
                removeDirectoryThreaded(cleaned, true);
                qDebug() << "Complete uninstallation was chosen.";
            }
        }

        // There is no tool left to write, so an earlier request is withdrawn.
        m_maintenanceToolWritePending = false;
        if (undoFailures.isEmpty())
            setStatus(PackageManagerCore::Success);
        else
            setStatus(PackageManagerCore::Failure,
                      tr("Some operations could not be undone:\n%1").arg(undoFailures.join(QLatin1Char('\n'))));
    } catch (const Error &error) {
        if (m_status != PackageManagerCore::Canceled) {
            setStatus(PackageManagerCore::Failure, error.message());
            MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                                        QLatin1String("installationError"), tr("Error"), error.message());
        }
    }

    // Read after the try block, so it covers all ways out of it: failed operations, an error and a
    // cancellation give false.
    const bool success = m_status == PackageManagerCore::Success;
    if (adminRightsGained)
        PackageManagerCore::dropAdminRights();
    // An error or cancellation before any failure was collected reads as aborted; collected
    // failures read as completed with errors.
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(
        QLatin1String("\n") + (success ? tr("Uninstallation completed successfully.")
                                       : undoFailures.isEmpty() ? tr("Uninstallation aborted.")
                                                                : tr("Uninstallation completed with errors.")));
    Q_EMIT uninstallationFinished();
    return success;
}

// Undoes the operations in the order given and takes their components out of the record. With
// deleteOperations each one also leaves m_restoredOperations and is deleted. Failed ones go to
// "failures" when the caller passes a list, which makes sense only if they are not deleted.
void PackageManagerCorePrivate::runUndoOperations(const QList<RivoUpdater::UpdateOperation *> &operations,
                                                  double share, bool elevated, bool deleteOperations,
                                                  QList<RivoUpdater::UpdateOperation *> *failures)
{
    const QString identifier = QLatin1String("installationErrorWithRetry");
    try {
        for (RivoUpdater::UpdateOperation *operation : operations) {
            // Stops between two operations; those not reached keep their place in
            // m_restoredOperations.
            if (statusCanceledOrFailed())
                throw Error(tr("Installation canceled by user"));

            bool ownElevation = false;
            if (!elevated && isTrue(operation->value(QLatin1String("admin"))))
                ownElevation = PackageManagerCore::gainAdminRights();

            connectOperationToInstaller(operation, share);
            qDebug() << "undo operation=" << operation->name();
            bool ok = performOperationThreaded(operation, Undo);

            const QString name = operation->value(QLatin1String("component")).toString();
            // Only an operation with a component leads to a question. The failure of another is
            // passed on through "failures" and otherwise goes unnoticed.
            if (!name.isEmpty()) {
                bool ignore = false;
                int automaticRetries = 0;
                // The box offers no Cancel. A canceled status still ends the loop, and the check
                // at the top then stops the run before the next operation.
                while (!ok && !ignore && m_status != PackageManagerCore::Canceled) {
                    const QMessageBox::StandardButton answer = boundedAnswer(
                        MessageBoxHandler::warning(MessageBoxHandler::currentBestSuitParent(), identifier,
                                                   tr("Installer Error"),
                                                   tr("Error during uninstallation process:\n%1")
                                                       .arg(operation->errorString()),
                                                   QMessageBox::Retry | QMessageBox::Ignore, QMessageBox::Retry),
                        identifier, QMessageBox::Retry | QMessageBox::Ignore, QMessageBox::Ignore,
                        &automaticRetries);
                    if (answer == QMessageBox::Retry)
                        ok = performOperationThreaded(operation, Undo);
                    else
                        ignore = true;
                }
                if (Component *component = componentOfOperation(name)) {
                    component->setUninstalled();
                }
                // The component leaves the record with its first undone operation, even after an
                // ignored failure. The file is written only at the end, which is why callers store
                // the uncommitted marks beforehand.
                m_localPackageHub->removePackage(name);
            }
            if (!ok && failures)
                failures->append(operation);

            if (ownElevation)
                PackageManagerCore::dropAdminRights();

            if (deleteOperations) {
                // Removed from the list before the delete, so the list never holds a dead pointer.
                m_restoredOperations.removeAll(operation);
                delete operation;
            }
        }
    } catch (const Error &error) {
        // Puts on disk which components are already gone before the error goes on.
        m_localPackageHub->writeToDisk();
        throw Error(error.message());
    } catch (...) {
        m_localPackageHub->writeToDisk();
        // Callers catch only Error, so any other exception is turned into one.
        throw Error(tr("Unknown error"));
    }
    m_localPackageHub->writeToDisk();
}

void PackageManagerCorePrivate::storeRunOperations()
{
    // Stores earlier operations and those of this run together. Throws when the components'
    // dependencies form a cycle, as the sort does.
    storeOperations(
        sortOperationsBasedOnComponentDependencies(m_restoredOperations + m_currentRunOperations));
}

// Settles the marked operations by the record. If the record names A only, an operation marked A
// loses its mark and stays, one marked B moves to the run list to be rolled back, and an unmarked
// one is left alone.
void PackageManagerCorePrivate::takeUncommittedOperations()
{
    const QStringList recorded = m_localPackageHub->packageNames();
    QList<RivoUpdater::UpdateOperation *> taken;
    for (auto it = m_restoredOperations.begin(); it != m_restoredOperations.end();) {
        RivoUpdater::UpdateOperation *operation = *it;
        if (!operation->hasValue(scUncommitted)) {
            ++it;
        } else if (recorded.contains(operation->value(scUncommitted).toString())) {
            operation->clearValue(scUncommitted);
            ++it;
        } else {
            taken.append(operation);
            // erase() returns the next position, so this branch must not advance the iterator
            // itself.
            it = m_restoredOperations.erase(it);
        }
    }
    // Older than what this run did: undone after it.
    m_currentRunOperations = taken + m_currentRunOperations;
}

void PackageManagerCorePrivate::prepareRollback()
{
    takeUncommittedOperations();
    if (m_currentRunOperations.isEmpty())
        return;
    // Marks the whole run, so that if the rollback is cut short the next start finds the remaining
    // operations and goes on with them.
    markUncommitted(m_currentRunOperations);
    try {
        storeRunOperations();
    } catch (const Error &error) {
        // Without the marks the rollback still takes place; it is only not protected against a
        // kill.
        qWarning().noquote() << "Cannot mark the operations to roll back:" << error.message();
    }
}

// Finishes at startup what a killed update or uninstallation left behind. Needs
// m_restoredOperations to be loaded. An installer stores no marks in its runs, so it returns at
// once.
void PackageManagerCorePrivate::recoverInterruptedRun()
{
    if (isInstaller())
        return;
    const bool marked = std::any_of(
        m_restoredOperations.cbegin(), m_restoredOperations.cend(),
        [](const RivoUpdater::UpdateOperation *operation) { return operation->hasValue(scUncommitted); });
    // A record that cannot be read decides nothing; the sanity check reports it.
    if (!marked || !readLocalPackageHub()
        || m_localPackageHub->error() != RivoUpdater::LocalPackageHub::HubNoError)
        return;

    takeUncommittedOperations();
    // If the record names the components of all marked operations, nothing is undone. The list is
    // still stored below, as its marks have been cleared.
    if (!m_currentRunOperations.isEmpty()) {
        qDebug() << "Rolling back" << m_currentRunOperations.count() << "operations of an interrupted run.";
        rollBackInstallation();
        // The rollback switched the coordinator to undo mode; the next run must start from a fresh
        // state.
        ProgressCoordinator::instance()->reset();
    }
    try {
        storeOperations(m_restoredOperations);
    } catch (const Error &error) {
        qWarning().noquote() << "Cannot store the operations left after an interrupted run:"
                             << error.message();
    }
}

void PackageManagerCorePrivate::rollBackInstallation()
{
    Q_EMIT m_core->titleMessageChanged(tr("Cancelling the Installer"));
    ProgressCoordinator *progress = ProgressCoordinator::instance();
    progress->setUndoMode();
    // Counted before the loop below empties the list. The division by it happens only for an
    // operation that was counted, so it is never by zero.
    int progressOperations = countProgressOperations(m_currentRunOperations);
    for (RivoUpdater::UpdateOperation *operation : qAsConst(m_currentRunOperations)) {
        QObject *object = dynamic_cast<QObject *>(operation);
        if (object && object->metaObject()->indexOfSignal("progressChanged(double)") >= 0)
            progress->registerPartProgress(object, SIGNAL(progressChanged(double)), 1.0 / progressOperations);
    }

    while (!m_currentRunOperations.isEmpty()) {
        // The last operation done is undone first, as later ones may build on earlier ones. Each
        // is handled in a try block of its own, so an exception from one does not keep the rest
        // from being undone.
        RivoUpdater::UpdateOperation *operation = m_currentRunOperations.takeLast();
        try {
            bool elevated = false;
            // With an active remote client the rights are already there, and this step must not
            // end them; "elevated" is true only for rights gained here.
            if (!RemoteClient::instance().isActive() && isTrue(operation->value(QLatin1String("admin"))))
                elevated = PackageManagerCore::gainAdminRights();

            if (isTrue(operation->value(QLatin1String("uninstall-only")))
                && textIsTrue(m_core->value(QLatin1String("RemoveTargetDir")))
                && operation->name() == QLatin1String("Mkdir")) {
                // runInstaller set forced removal for the target directory, meant for the
                // uninstallation. A rollback takes it back before undoing.
                operation->setValue(QLatin1String("forceremoval"), false);
            }

            // The result is not looked at and no question is asked: the rollback goes on to the
            // next operation and the component counts as uninstalled.
            performOperationThreaded(operation, Undo);

            const QString name = operation->value(QLatin1String("component")).toString();
            if (!name.isEmpty()) {
                if (Component *component = componentOfOperation(name)) {
                    component->setUninstalled();
                }
                m_localPackageHub->removePackage(name);
            }
            // Written after each operation, so the record on disk keeps up with the rollback if
            // that is cut short.
            m_localPackageHub->writeToDisk();
            // A rolled-back first installation should leave no empty record. The file name is
            // still empty when the run failed before runInstaller set it.
            if (isInstaller() && m_localPackageHub->packageInfoCount() == 0
                && !m_localPackageHub->fileName().isEmpty()) {
                QFile::remove(m_localPackageHub->fileName());
            }

            if (elevated)
                RemoteClient::instance().setActive(false);
        } catch (const Error &error) {
            MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(), QLatin1String("ElevationError"),
                                        tr("Authentication Error"),
                                        tr("Some components could not be removed completely because administrative "
                                           "rights could not be acquired: %1.")
                                            .arg(error.message()));
        } catch (...) {
            MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(), QLatin1String("unknown"),
                                        tr("Unknown error."),
                                        tr("Some components could not be removed completely because an unknown "
                                           "error happened."));
        }
        // Operations of a component are the component's until the run hands them over; the
        // engine's own ones are its.
        if (!m_componentOwnedRunOperations.remove(operation) && !m_coreOwnedOperations.contains(operation))
            delete operation;
    }
}

void PackageManagerCorePrivate::findExecutablesRecursive(const QString &path, const QStringList &excluded,
                                                         QStringList *result)
{
    QStringList excludedNative;
    // Both sides are compared in native form and lower case, so slashes and case make no
    // difference. Excluded entries have to start with the same path as the search, since the
    // iterator gives each file with that path in front.
    for (const QString &file : excluded)
        excludedNative.append(QDir::toNativeSeparators(file).toLower());
    QDirIterator it(path, QDir::Files | QDir::Executable | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        if (!excludedNative.contains(QDir::toNativeSeparators(file).toLower()))
            result->append(file);
    }
}

// Lists the running programs that were started from the directory of this application or below it,
// apart from the excluded ones.
QStringList PackageManagerCorePrivate::runningInstallerProcesses(const QStringList &excluded)
{
    QStringList executables;
    findExecutablesRecursive(QCoreApplication::applicationDirPath(), excluded, &executables);
    return checkRunningProcessesFromList(executables);
}

// Runs a whole update without questions: looks for running programs, fetches the packages,
// selects, calculates, updates and writes the maintenance tool. Returns true also when there is
// nothing to update; reasons for a failure go to the log.
bool PackageManagerCore::updateComponentsSilently()
{
    // Checked before anything is fetched or changed, so the user can stop the processes and start
    // again.
    const QStringList running = PackageManagerCorePrivate::runningInstallerProcesses(QStringList(maintenanceToolName()));
    if (!running.isEmpty()) {
        qDebug().noquote() << "Unable to update components. Please stop these processes: " << running
                           << " and try again.";
        return false;
    }

    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AutoAccept);
    // A failed operation then ends the installation of its component and rolls the run back. For a
    // failed undo, which uses the same identifier, Cancel is not among the answers handled and
    // becomes Ignore.
    MessageBoxHandler::instance()->setAutomaticAnswer(QLatin1String("installationErrorWithRetry"), QMessageBox::Cancel);

    if (!fetchRemotePackagesTree()) {
        qDebug().noquote() << "Unable to fetch the package tree:" << error();
        return false;
    }
    const QList<Component *> updates = components(RootComponents | DescendantComponents);
    if (updates.isEmpty()) {
        qDebug() << "No updates available.";
        return true;
    }

    bool essential = false;
    for (const Component *component : updates) {
        // One essential component is enough to leave the check states as the fetch set them;
        // otherwise every update is checked below.
        if (component->value(QLatin1String("Essential"), QLatin1String("false")).toLower() == QLatin1String("true"))
            essential = true;
    }
    if (!essential) {
        for (Component *component : updates)
            component->setCheckState(Qt::Checked);
    }

    QString text;
    if (!calculateComponents(&text)) {
        qDebug().noquote() << text;
        return false;
    }
    if (!runPackageUpdater())
        return false;
    // runPackageUpdater only notes that the tool has to be written. The outcome is read from the
    // status afterwards, so a failure to write makes the update count as failed.
    writeMaintenanceTool();
    if (status() == Failure) {
        qDebug().noquote() << "Unable to write the maintenance tool:" << error();
        return false;
    }
    qDebug() << (essential ? "Essential components updated successfully." : "Components updated successfully.");
    return true;
}

} // namespace Ovrin
