// SPDX-License-Identifier: LGPL-2.1-or-later
#include "metadatajob.h"

#include "metadatajob_p.h"

#include "downloadfiletask.h"
#include "errors.h"
#include "packagemanagercore.h"
#include "packagemanagerproxyfactory.h"
#include "proxycredentialsdialog.h"
#include "serverauthenticationdialog.h"
#include "settings.h"
#include "testrepository.h"
#include "unziparchivetask.h"
#include "updatesinfo.h"

#include <QApplication>
#include <QAuthenticator>
#include <QDebug>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUnhandledException>

namespace Ovrin {

namespace {

// The package whose metadata archive an item downloads; its unpacked files must stay in
// the folder of that name.
constexpr int RolePackageName = RoleUser + 1;

// A relative address in an index counts from the URL that the index was fetched from. With an
// index at /repo/Updates.xml, "../extra" becomes /extra on the same host. An absolute address is
// returned as it was parsed.
QUrl resolveUrl(const FileTaskResult &result, const QString &url)
{
    const QUrl text(url, QUrl::TolerantMode);
    if (text.isRelative())
        return QUrl(result.taskItem().source()).resolved(text);
    return text;
}

QAuthenticator credentialsOf(const Repository &repository)
{
    QAuthenticator authenticator;
    authenticator.setUser(repository.username());
    authenticator.setPassword(repository.password());
    return authenticator;
}

// Dialogs need a widget application; a process without one gets no credentials.
bool canAskUser()
{
    // The cast gives null for a plain QCoreApplication or QGuiApplication and also when there is
    // no application object at all.
    return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
}

// The maintenance settings files follow changed repositories; a failure to write them does
// not stop the fetch.
void writeMaintenanceSettings(PackageManagerCore *core)
{
    if (!core->isMaintainer())
        return;
    try {
        core->writeMaintenanceConfigFiles();
    } catch (const Error &e) {
        qWarning().noquote() << e.message();
    }
}

// Shows an embedded null character as the two visible characters \0, so that a rejected name or
// version can be read in full in the error message.
QString printable(QString text)
{
    return text.replace(QChar(0), QLatin1String("\\0"));
}

} // namespace

// Turns the XML into plain values and judges none of them; parseUpdatesXml() checks names,
// versions and actions. The Checksum element has to be read before the packages, because it
// decides whether their SHA1 values are kept. Without online, versions stay empty, which changes
// the archive addresses built from them.
RepositoryIndex readRepositoryIndex(const QDomDocument &document, bool online)
{
    RepositoryIndex index;
    const QDomElement root = document.documentElement();

    const QDomElement checksum = root.firstChildElement(QStringLiteral("Checksum"));
    if (!checksum.isNull())
        index.testChecksum = checksum.text().toLower() == QLatin1String("true");

    for (QDomElement package = root.firstChildElement(QStringLiteral("PackageUpdate")); !package.isNull();
         package = package.nextSiblingElement(QStringLiteral("PackageUpdate"))) {
        RepositoryIndex::Package entry;
        for (QDomNode child = package.firstChild(); !child.isNull(); child = child.nextSibling()) {
            // Text nodes and XML comments between the tags convert to a null element and are
            // skipped. If a tag occurs twice in one package, the later one wins.
            const QDomElement element = child.toElement();
            if (element.isNull())
                continue;
            if (element.tagName() == QLatin1String("Name"))
                entry.name = element.text();
            else if (element.tagName() == QLatin1String("Version") && online)
                entry.version = element.text();
            else if (element.tagName() == QLatin1String("SHA1") && index.testChecksum)
                entry.sha1 = element.text();
        }
        index.packages.append(entry);
    }

    const QDomElement update = root.firstChildElement(QStringLiteral("RepositoryUpdate"));
    // An empty RepositoryUpdate element still sets this flag. Without the element, update is null,
    // its child lookup gives null as well, and the loop below does not run.
    index.hasRepositoryUpdate = !update.isNull();
    for (QDomElement repository = update.firstChildElement(QStringLiteral("Repository"));
         !repository.isNull(); repository = repository.nextSiblingElement(QStringLiteral("Repository"))) {
        RepositoryIndex::RepositoryChange change;
        change.action = repository.attribute(QStringLiteral("action"));
        change.url = repository.attribute(QStringLiteral("url"));
        change.oldUrl = repository.attribute(QStringLiteral("oldUrl"));
        change.newUrl = repository.attribute(QStringLiteral("newUrl"));
        change.username = repository.attribute(QStringLiteral("username"));
        change.password = repository.attribute(QStringLiteral("password"));
        change.displayname = repository.attribute(QStringLiteral("displayname"));
        change.line = repository.lineNumber();
        index.repositoryChanges.append(change);
    }
    return index;
}

// Returns an empty string on failure. Automatic removal is switched off because the QTemporaryDir
// ends with this function while the directory has to stay, so the caller takes over its deletion.
// trackedTemporaryDirectory() does that by registering it with m_tempDirDeleter.
QString makeTemporaryDirectory(const QString &name)
{
    QTemporaryDir directory(QDir::tempPath() + QLatin1Char('/') + name + QLatin1String("-XXXXXX"));
    if (!directory.isValid())
        return QString();
    directory.setAutoRemove(false);
    return directory.path();
}

// Tells whether a text can be one file or folder name without leading anywhere else: "1.0.2"
// passes, while "..", "a/b" and "a\b" do not. An empty text passes too, which is needed for
// packages whose version readRepositoryIndex() left empty.
bool isSinglePathComponent(const QString &text)
{
    return !text.contains(QLatin1Char('/')) && !text.contains(QLatin1Char('\\')) && !text.contains(QChar(0))
        && text != QLatin1String(".") && text != QLatin1String("..");
}

// The two download watchers are members and are reused through setFuture(), so they are connected
// once here; the unpack watchers are created and connected per task. Of the two downloads only the
// metadata one reports progress, the index download does not.
MetadataJob::MetadataJob(QObject *parent) : Job(parent)
{
    AbstractFileTask::registerMetaTypes();
    Repository::registerMetaType();
    setCapabilities(Cancelable);
    connect(&m_xmlTask, &QFutureWatcherBase::finished, this, &MetadataJob::xmlTaskFinished);
    connect(&m_metadataTask, &QFutureWatcherBase::finished, this, &MetadataJob::metadataTaskFinished);
    connect(&m_metadataTask, &QFutureWatcherBase::progressValueChanged, this, &MetadataJob::progressChanged);
}

// Worker threads use task objects that this job owns, so reset() has to wait for them before the
// members go away.
MetadataJob::~MetadataJob()
{
    reset();
}

QString MetadataJob::trackedTemporaryDirectory(const QString &name)
{
    const QString directory = makeTemporaryDirectory(name);
    if (!directory.isEmpty())
        m_tempDirDeleter.add(directory);
    return directory;
}

// An unknown directory gives a default-constructed Repository, because value() falls back to an
// empty record.
Repository MetadataJob::repositoryForDirectory(const QString &directory) const
{
    return m_metadata.value(directory).repository;
}

// Entry point for a start from outside and, through retry(), for another pass after changed
// credentials or repositories. Each pass reads the repositories from the settings again, which is
// how such changes take effect.
void MetadataJob::doStart()
{
    if (!m_core) {
        emitFinishedWithError(Job::ErrorCanceled, tr("Missing package manager core engine."));
        return;
    }
    // A start from outside begins a new count of repository-update rounds; a retry does not.
    if (!m_retrying)
        m_repositoryUpdateRounds = 0;
    m_retrying = false;

    // This branch has to come before reset(), which would drop the records and remove the
    // directories that a compressed fetch builds on.
    if (m_fetchKind == FetchCompressed) {
        startCompressedFetch();
        return;
    }

    reset();
    const QSet<Repository> repositories = m_core->settings().repositories();
    Q_EMIT infoMessage(this, tr("Preparing meta information download..."));

    // Only an installer that may go online, or a maintainer, fetches anything. In other cases the
    // job ends without an error and with no records.
    if (!((m_core->isInstaller() && !m_core->isOfflineOnly()) || m_core->isMaintainer())) {
        emitFinished();
        return;
    }

    // Indexes arrive in a directory of the job's own, so that nothing of a failed or canceled
    // download outlives the job.
    m_indexDirectory = trackedTemporaryDirectory(QStringLiteral("remoterepo"));
    if (m_indexDirectory.isEmpty()) {
        emitFinishedWithError(DownloadFailed, tr("Cannot create unique temporary directory."));
        return;
    }

    const QString query = m_core->value(QStringLiteral("UrlQueryString"));
    QList<FileTaskItem> items;
    for (const Repository &repository : repositories) {
        if (!repository.isEnabled())
            continue;
        if (repository.isCompressed()) {
            qDebug() << "Trying to parse compressed repo as normal repository.Check repository syntax.";
            continue;
        }
        // A number that changes per request keeps caches from answering with an old index.
        const qint32 random = qint32(QRandomGenerator::global()->generate());
        // With the query "a=1" and the number 42 the address ends in "/Updates.xml?a=1&42",
        // without a query in "/Updates.xml?42". The number is signed, so it can also carry a minus
        // sign.
        QString source = repository.url().toString() + QLatin1String("/Updates.xml?");
        if (!query.isEmpty())
            source += query + QLatin1Char('&');
        source += QString::number(random);

        // The number counts accepted items only, so the targets run Updates-0.xml, Updates-1.xml
        // and so on without gaps or clashes, however many repositories were skipped.
        FileTaskItem item(source, m_indexDirectory + QStringLiteral("/Updates-%1.xml").arg(items.count()));
        // For index items RoleUser carries the whole Repository, which parseUpdatesXml() and
        // askForCredentials() take out again. The metadata items built later keep a directory
        // under the same role, so the two kinds must not be mixed up.
        item.insert(RoleUser, QVariant::fromValue(repository));
        item.insert(RoleCredentials, QVariant::fromValue(credentialsOf(repository)));
        items.append(item);
    }

    // If each repository is disabled or compressed there is nothing to download. The unused
    // directory is removed at once and the job ends without an error.
    if (items.isEmpty()) {
        m_tempDirDeleter.releaseAndDelete(m_indexDirectory);
        emitFinished();
        return;
    }
    startXMLTask(items);
}

// Starts one unpack task for each enabled compressed repository among the temporary ones. The rest
// of the path runs through unzipRepositoryTaskFinished(), which tests each unpacked directory, and
// startCompressedIndexDownloads(), after which the indexes are handled like those of an online
// fetch.
void MetadataJob::startCompressedFetch()
{
    // The records of the preceding online fetch stay.
    resetCompressedFetch();

    Settings &settings = m_core->settings();
    bool found = false;
    const QSet<Repository> temporaries = settings.temporaryRepositories();
    for (const Repository &repository : temporaries) {
        if (!repository.isCompressed() || !repository.isEnabled())
            continue;
        found = true;
        startUnzipRepositoryTask(repository);

        // A later compressed fetch does not unpack it again.
        QSet<Repository> current = settings.temporaryRepositories();
        // The set is read from the settings anew in each round, so the repositories disabled in
        // earlier rounds stay disabled. The loop itself runs over a copy and is not disturbed by
        // the change. Elements of a QSet cannot be edited in place, hence the removal and the
        // insertion of a changed copy.
        if (current.remove(repository)) {
            Repository disabled = repository;
            disabled.setEnabled(false);
            current.insert(disabled);
            settings.setTemporaryRepositories(current, true);
        }
    }

    // Nothing to wait for: none found, or no directory could be made for any of them.
    if (!found || m_unzipRepositoryTasks.isEmpty()) {
        emitFinished();
        return;
    }
    setTotalAmount(0);
    Q_EMIT infoMessage(this, tr("Unpacking compressed repositories. This may take a while..."));
}

// If no directory can be made, no entry is added to m_unzipRepositoryTasks, and
// startCompressedFetch() notices that by the empty table. Otherwise the table entry keeps watcher
// and task together until unzipRepositoryTaskFinished() or clearUnzipTasks() frees both.
void MetadataJob::startUnzipRepositoryTask(const Repository &repository)
{
    const QString directory = trackedTemporaryDirectory(QStringLiteral("compressedRepo"));
    if (directory.isEmpty()) {
        qDebug() << "Cannot create unique temporary directory.";
        return;
    }

    auto *task = new UnzipArchiveTask(repository.url().toLocalFile(), directory);
    auto *watcher = new QFutureWatcher<void>;
    // The entry and the connections come before setFuture(), so that no completion is missed and
    // the slot finds its watcher in the table.
    m_unzipRepositoryTasks.insert(watcher, task);
    connect(watcher, &QFutureWatcherBase::finished, this, &MetadataJob::unzipRepositoryTaskFinished);
    connect(watcher, &QFutureWatcherBase::progressValueChanged, this, &MetadataJob::progressChanged);
    watcher->setFuture(QtConcurrent::run(&UnzipArchiveTask::doTask, task));
}

// Runs once per unpacked archive. A failed unpack ends the whole fetch; a directory that unpacked
// well is tested and, if usable, becomes an index item. The entry stays in the table during the
// test, so other completions arriving meanwhile cannot take this archive for done.
void MetadataJob::unzipRepositoryTaskFinished()
{
    auto *watcher = static_cast<QFutureWatcher<void> *>(sender());
    // The pointer serves only as a key until it is found here. A watcher missing from the table
    // belongs to a fetch that was already cleared.
    if (!m_unzipRepositoryTasks.contains(watcher))
        return;

    QString unpackError;
    const int unpackCode = unpackOutcome(watcher, &unpackError);
    if (unpackCode != Job::ErrorNone) {
        reset();
        emitFinishedWithError(unpackCode, unpackError);
        return;
    }

    const auto *task = static_cast<UnzipArchiveTask *>(m_unzipRepositoryTasks.value(watcher));
    // The archive path is copied now because the task may be deleted while the test runs.
    const QString archive = task->archive();
    Repository unpacked(QUrl::fromLocalFile(task->targetDirectory()), false, true);

    // The test runs a nested event loop: other unpacks can end meanwhile, and the fetch can be
    // reset, which releases this entry.
    int code = Job::ErrorNone;
    QString text;
    {
        TestRepository test(m_core);
        test.setRepository(unpacked);
        test.start();
        test.waitForFinished();
        code = test.error();
        text = test.errorString();
    }
    // If the entry is gone, clearUnzipTasks() has already deleted the task and scheduled the
    // watcher for deletion, so neither may be touched again.
    if (!m_unzipRepositoryTasks.contains(watcher))
        return;

    if (code == Job::ErrorNone) {
        // The item has no target yet. startCompressedIndexDownloads() adds it once the shared
        // index directory exists.
        FileTaskItem item(unpacked.url().toString() + QLatin1String("/Updates.xml"));
        item.insert(RoleUser, QVariant::fromValue(unpacked));
        m_unzipRepositoryItems.append(item);
    } else {
        qDebug().noquote() << "Compressed repository" << QDir::toNativeSeparators(archive)
                           << "is not usable:" << text;
        Settings &settings = m_core->settings();
        QSet<Repository> kept;
        const QSet<Repository> temporaries = settings.temporaryRepositories();
        // Drops the unusable archive from the temporary repositories. It is matched by its local
        // path, since unpacked names the temporary directory and not the archive.
        for (const Repository &repository : temporaries) {
            if (repository.url().toLocalFile() != archive)
                kept.insert(repository);
        }
        settings.setTemporaryRepositories(kept, false);
    }

    delete m_unzipRepositoryTasks.take(watcher);
    watcher->disconnect(this);
    watcher->deleteLater();

    // The indexes are downloaded in one go, so this waits until the last unpack has left the
    // table. With three archives, the first two completions only add their items and the third
    // starts the download.
    if (!m_unzipRepositoryItems.isEmpty() && m_unzipRepositoryTasks.isEmpty()) {
        if (error() != Job::ErrorNone)
            return; // a failed test has ended the fetch already
        startCompressedIndexDownloads();
        return;
    }
    // The check of error() keeps the job from finishing a second time when an earlier archive has
    // already ended it.
    if (code != Job::ErrorNone && error() == Job::ErrorNone)
        emitFinishedWithError(DownloadFailed, text);
}

// Gives each collected item its own target, numbered as in doStart(), and hands the list to
// startXMLTask(). The loop works on copies of the items, so m_unzipRepositoryItems stays
// unchanged.
void MetadataJob::startCompressedIndexDownloads()
{
    m_indexDirectory = trackedTemporaryDirectory(QStringLiteral("remoterepo"));
    if (m_indexDirectory.isEmpty()) {
        reset();
        emitFinishedWithError(DownloadFailed, tr("Cannot create unique temporary directory."));
        return;
    }

    QList<FileTaskItem> items;
    for (FileTaskItem item : qAsConst(m_unzipRepositoryItems)) {
        item.insert(RoleTarget, QString(m_indexDirectory + QStringLiteral("/Updates-%1.xml").arg(items.count())));
        items.append(item);
    }
    startXMLTask(items);
}

// The order matters: reset() clears the error, so the cancel error has to be set after it. That
// error is also what code returning from a nested event loop, such as a credentials dialog, checks
// to learn that the job has ended.
void MetadataJob::doCancel()
{
    reset();
    emitFinishedWithError(Job::ErrorCanceled, tr("Meta data download canceled."));
}

// The thread works on the object held by m_xmlDownload, which therefore has to live until the task
// has ended; reset() waits before it releases it. m_xmlPending is set before the future, so that
// xmlTaskFinished() accepts the completion.
void MetadataJob::startXMLTask(const QList<FileTaskItem> &items)
{
    m_xmlDownload = std::make_unique<DownloadFileTask>(items);
    m_xmlDownload->setProxyFactory(m_core->proxyFactory());
    m_xmlPending = true;
    m_xmlTask.setFuture(QtConcurrent::run(&DownloadFileTask::doTask, m_xmlDownload.get()));
}

// Decides how the fetch goes on after the index download: another pass, the metadata download, or
// an error. Errors from the thread and the outcome of parsing are both turned into a ParseResult
// or end the job right away.
void MetadataJob::xmlTaskFinished()
{
    // A completion signal can still arrive after reset() has cleared the flag, or from an earlier
    // future while a new one is running. Both are ignored here.
    if (!m_xmlPending || !m_xmlTask.future().isFinished())
        return;
    m_xmlPending = false;

    ParseResult result = ParseFailure;
    // Separates the two reasons for a retry. Only repository updates count against the limit; a
    // retry after new credentials leaves fromIndexes false and is not counted.
    bool fromIndexes = false;
    try {
        // Rethrows in this thread what the task threw in its own. An exception that is not a
        // QException arrives as QUnhandledException.
        m_xmlTask.waitForFinished();
        result = parseUpdatesXml(m_xmlTask.future().results());
        fromIndexes = true;
    } catch (const AuthenticationRequiredException &e) {
        result = askForCredentials(e);
    } catch (const TaskException &e) {
        reset();
        emitFinishedWithError(DownloadFailed, e.message());
        return;
    } catch (const QUnhandledException &e) {
        reset();
        emitFinishedWithError(DownloadFailed, QString::fromLatin1(e.what()));
        return;
    } catch (...) {
        reset();
        emitFinishedWithError(DownloadFailed, tr("Unknown exception during download."));
        return;
    }

    // Parsing or a dialog may have ended with the job already finished, by a cancel or by
    // askForCredentials() itself. Going on would report a second result.
    if (error() != Job::ErrorNone)
        return;

    switch (result) {
    case ParseRetry:
        // The count goes up before the comparison, so exactly MaxRepositoryUpdateRounds retries
        // are allowed. With a limit of 3, the first three pass and the fourth ends the job. This
        // stops indexes that keep changing the repositories in a circle.
        if (fromIndexes && ++m_repositoryUpdateRounds > MaxRepositoryUpdateRounds) {
            reset();
            emitFinishedWithError(DownloadFailed,
                                  tr("The repository updates of the Updates.xml files do not settle: "
                                     "stopped after %1 rounds.")
                                      .arg(MaxRepositoryUpdateRounds));
            return;
        }
        retry();
        return;
    case ParseSuccess: {
        // parseUpdatesXml() has filled m_packages by now. From here progress is counted in
        // percent: the total is 100, and unzipTaskFinished() sets the amount to 100 at the end.
        setProcessedAmount(0);
        m_metadataDownload = std::make_unique<DownloadFileTask>(m_packages);
        m_metadataDownload->setProxyFactory(m_core->proxyFactory());
        m_metadataPending = true;
        m_metadataTask.setFuture(QtConcurrent::run(&DownloadFileTask::doTask, m_metadataDownload.get()));
        setTotalAmount(100);
        Q_EMIT infoMessage(this, tr("Retrieving meta information from remote repository..."));
        return;
    }
    case ParseFailure:
        break;
    }
    // An index with a name or version that cannot be a path is invalid content.
    const QString invalidIndex = m_invalidIndex;
    reset();
    if (invalidIndex.isEmpty())
        emitFinishedWithError(DownloadFailed, tr("Failure to fetch repositories."));
    else
        emitFinishedWithError(UpdatesXmlInvalid, invalidIndex);
}

// The queued call lets the current slot return before doStart() resets the state that the slot is
// still using. The flag tells doStart() to keep the count of rounds; without it the limit in
// xmlTaskFinished() would not be reached.
void MetadataJob::retry()
{
    m_retrying = true;
    QMetaObject::invokeMethod(this, "doStart", Qt::QueuedConnection);
}

// Asks for proxy or server credentials and stores them where the next pass will find them.
// ParseRetry means they were stored or handed to the settings. Each ParseFailure leaves an error
// set on the job, so xmlTaskFinished() returns without reporting again.
MetadataJob::ParseResult MetadataJob::askForCredentials(const AuthenticationRequiredException &e)
{
    if (e.type() == AuthenticationRequiredException::ForProxy) {
        qDebug().noquote() << e.message();
        bool accepted = false;
        QString user;
        QString password;
        if (canAskUser()) {
            ProxyCredentialsDialog dialog(e.proxy());
            accepted = dialog.exec() == QDialog::Accepted;
            // The texts are copied out because the dialog is gone after this block, while the
            // decision follows below it.
            user = dialog.userName();
            password = dialog.password();
        }
        if (error() != Job::ErrorNone)
            return ParseFailure; // canceled while the dialog was open
        if (!accepted) {
            reset();
            emitFinishedWithError(DownloadFailed, tr("Missing proxy credentials."));
            return ParseFailure;
        }
        qDebug() << "Retrying with new credentials ...";
        PackageManagerProxyFactory *factory = m_core->proxyFactory();
        factory->setProxyCredentials(e.proxy(), user, password);
        // The changed factory goes back to the core, where startXMLTask() fetches it for the next
        // download.
        m_core->setProxyFactory(factory);
        return ParseRetry;
    }

    qDebug().noquote() << e.message();
    bool accepted = false;
    QString user;
    QString password;
    if (canAskUser()) {
        ServerAuthenticationDialog dialog(e.message(), e.taskItem());
        accepted = dialog.exec() == QDialog::Accepted;
        user = dialog.user();
        password = dialog.password();
    }
    if (error() != Job::ErrorNone)
        return ParseFailure;
    if (!accepted) {
        reset();
        emitFinishedWithError(DownloadFailed, tr("Authentication failed."));
        return ParseFailure;
    }

    // The repository comes from the item's RoleUser, which holds one only for index items. This
    // method is called for the index download alone.
    const Repository original = e.taskItem().value(RoleUser).value<Repository>();
    Repository replacement = original;
    replacement.setUsername(user);
    replacement.setPassword(password);

    Settings &settings = m_core->settings();
    QSet<Repository> temporaries = settings.temporaryRepositories();
    // Temporary repositories are looked at first and changed only in the temporary set. Otherwise
    // the default repositories are tried, then the user's, and the maintenance files are written
    // only if one of the two updates was applied.
    if (temporaries.contains(original)) {
        temporaries.remove(original);
        temporaries.insert(replacement);
        settings.setTemporaryRepositories(temporaries, true);
    } else {
        RepositoryUpdate update;
        update.insert(QStringLiteral("replace"), qMakePair(original, replacement));
        bool changed = settings.updateDefaultRepositories(update) == Settings::UpdatesApplied;
        if (!changed)
            changed = settings.updateUserRepositories(update) == Settings::UpdatesApplied;
        if (changed)
            writeMaintenanceSettings(m_core);
    }
    return ParseRetry;
}

// Turns downloaded index files into records in m_metadata and download items in m_packages. It
// returns ParseRetry as soon as an index has changed the set of repositories, because the
// remaining work would rest on an outdated set, and ParseFailure when a directory, file, name or
// version cannot be used.
MetadataJob::ParseResult MetadataJob::parseUpdatesXml(const QList<FileTaskResult> &results)
{
    // Index files that are not moved into a metadata directory go away with the pass.
    struct DownloadedIndexes
    {
        TempDirDeleter &deleter;
        const QString directory;
        ~DownloadedIndexes() { deleter.releaseAndDelete(directory); }
    } cleanup {m_tempDirDeleter, m_indexDirectory};

    // Both only turn from false to true. The core's setting is written after the loop, so a pass
    // that returns early leaves it unchanged.
    bool anyChecksum = false;
    bool anyRecord = false;
    for (const FileTaskResult &result : results) {
        if (error() != Job::ErrorNone)
            return ParseFailure;
        if (result.target().isEmpty())
            continue;

        // Each index gets a directory of its own. Its path is also the key in m_metadata and the
        // place where the archives of that index are stored and unpacked.
        const QString directory = trackedTemporaryDirectory(QStringLiteral("remoterepo"));
        if (directory.isEmpty()) {
            qDebug() << "Cannot create unique temporary directory.";
            return ParseFailure;
        }

        QFile file(result.target());
        // After a successful rename the QFile refers to the new path, so the open() and fileName()
        // calls below work on the moved file.
        if (!file.rename(directory + QLatin1String("/Updates.xml"))) {
            qDebug() << "Cannot rename target to Updates.xml:" << file.errorString();
            return ParseFailure;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            qDebug() << "Cannot open Updates.xml for reading:" << file.errorString();
            return ParseFailure;
        }

        const Repository repository = result.taskItem().value(RoleUser).value<Repository>();
        // Until the end of this loop round the name error means this string and hides the job's
        // error().
        QString error;
        QDomDocument doc;
        if (!doc.setContent(&file, &error)) {
            qDebug().nospace().noquote() << "Cannot fetch a valid version of Updates.xml from repository "
                                         << repository.displayname() << ": " << error;
            // An unreadable index leaves out only its own repository; the loop goes on with the
            // next one.
            continue;
        }
        file.close();

        // Only a file that reads as an index counts: an error page served with success does not.
        RivoUpdater::UpdatesInfo info;
        info.setFileName(file.fileName());
        if (!info.isValid()) {
            qDebug().nospace().noquote() << "Cannot fetch a valid version of Updates.xml from repository "
                                         << repository.displayname() << ": " << info.errorString();
            continue;
        }

        // Any URL with a scheme counts as online, including the file URL of an unpacked archive.
        // Only an address without a scheme leaves the versions empty.
        const bool online = !repository.url().scheme().isEmpty();
        const RepositoryIndex index = readRepositoryIndex(doc, online);
        anyChecksum = anyChecksum || index.testChecksum;
        anyRecord = true;

        for (const RepositoryIndex::Package &package : index.packages) {
            // Names and versions become file and folder names below the directory.
            if (!isSinglePathComponent(package.name)) {
                m_invalidIndex = tr("Invalid package name \"%1\" in the Updates.xml of repository %2.")
                                     .arg(printable(package.name), repository.displayname());
                return ParseFailure;
            }
            if (!isSinglePathComponent(package.version)) {
                m_invalidIndex
                    = tr("Invalid version \"%1\" of package \"%2\" in the Updates.xml of repository %3.")
                          .arg(printable(package.version), package.name, repository.displayname());
                return ParseFailure;
            }
            // Package "a.b" in version "1.0" is fetched from a.b/1.0meta.7z below the repository
            // and stored as a.b-1.0-meta.7z. Without a version the names are a.b/meta.7z and
            // a.b--meta.7z. The arg() overload with several texts replaces all places at once, so
            // a "%1" inside a name is not expanded again.
            FileTaskItem item(QStringLiteral("%1/%2/%3meta.7z")
                                  .arg(repository.url().toString(), package.name, package.version),
                              directory
                                  + QStringLiteral("/%1-%2-meta.7z").arg(package.name, package.version));
            // metadataTaskFinished() reads this directory as the place to unpack into, together
            // with the package name set below.
            item.insert(RoleUser, directory);
            item.insert(RoleChecksum, package.sha1.toLatin1());
            item.insert(RoleCredentials, QVariant::fromValue(credentialsOf(repository)));
            item.insert(RolePackageName, package.name);
            m_packages.append(item);
        }

        Metadata metadata;
        metadata.directory = directory;
        metadata.repository = repository;
        m_metadata.insert(directory, metadata);

        if (!index.hasRepositoryUpdate)
            continue;
        // An unpacked archive is no place to change the settings' repositories from.
        if (repository.isCompressed()) {
            qDebug().noquote() << "Ignoring the repository updates of the compressed repository"
                               << repository.displayname();
            continue;
        }

        RepositoryUpdate repositoryUpdate;
        for (const RepositoryIndex::RepositoryChange &change : index.repositoryChanges) {
            if (change.action == QLatin1String("add")) {
                Repository added(resolveUrl(result, change.url), true);
                added.setUsername(change.username);
                added.setPassword(change.password);
                added.setDisplayName(change.displayname);
                repositoryUpdate.insert(change.action, qMakePair(added, Repository()));
                qDebug() << "Repository to add:" << added.displayname();
            } else if (change.action == QLatin1String("remove")) {
                Repository removed(resolveUrl(result, change.url), true);
                removed.setDisplayName(change.displayname);
                repositoryUpdate.insert(change.action, qMakePair(removed, Repository()));
                qDebug() << "Repository to remove:" << removed.displayname();
            } else if (change.action == QLatin1String("replace")) {
                const Repository oldRepository(resolveUrl(result, change.oldUrl), true);
                Repository newRepository(resolveUrl(result, change.newUrl), true);
                newRepository.setUsername(change.username);
                newRepository.setPassword(change.password);
                newRepository.setDisplayName(change.displayname);
                repositoryUpdate.insert(change.action, qMakePair(oldRepository, newRepository));
                qDebug() << "Replace repository" << oldRepository.displayname() << "with"
                         << newRepository.displayname();
            } else {
                qDebug() << "Invalid additional repositories action set in Updates.xml fetched from"
                         << repository.displayname() << "line:" << change.line;
            }
        }
        if (repositoryUpdate.isEmpty())
            continue;

        Settings &settings = m_core->settings();
        const QSet<Repository> temporaries = settings.temporaryRepositories();
        // Changes asked for by a temporary repository stay among the temporary ones, and only
        // additions count: the new side of "add" and "replace". A "remove" has no effect here.
        if (temporaries.contains(repository)) {
            QSet<Repository> toAdd;
            for (auto it = repositoryUpdate.constBegin(); it != repositoryUpdate.constEnd(); ++it) {
                if (it.key() == QLatin1String("add"))
                    toAdd.insert(it.value().first);
                else if (it.key() == QLatin1String("replace"))
                    toAdd.insert(it.value().second);
            }
            // Leaves only repositories that are not known yet, which lets the rounds come to an
            // end. If an index adds A and B while A is present, B is added and a retry follows; in
            // the next pass nothing is left and parsing goes on.
            toAdd.subtract(temporaries);
            if (!toAdd.isEmpty()) {
                settings.addTemporaryRepositories(toAdd, true);
                return ParseRetry;
            }
            continue;
        }

        // Updates that change nothing do not cause a retry, so an index that repeats the same
        // request on each pass does not hold up the fetch.
        if (settings.updateDefaultRepositories(repositoryUpdate) == Settings::UpdatesApplied) {
            writeMaintenanceSettings(m_core);
            return ParseRetry;
        }
    }

    // Testing is on when any index asks for it, for a compressed fetch also any index of the
    // online fetch before it: one repository cannot switch off another's.
    if (anyRecord)
        m_core->setTestChecksum(anyChecksum || (m_fetchKind == FetchCompressed && m_core->testChecksum()));
    return ParseSuccess;
}

// Starts one unpack task for each downloaded archive. Without results the job is done. Otherwise
// unzipTaskFinished() completes it once the last task has left the table.
void MetadataJob::metadataTaskFinished()
{
    if (!m_metadataPending || !m_metadataTask.future().isFinished())
        return;
    m_metadataPending = false;

    try {
        m_metadataTask.waitForFinished();
        const QList<FileTaskResult> results = m_metadataTask.future().results();
        if (results.isEmpty()) {
            emitFinished();
            return;
        }

        Q_EMIT infoMessage(this, tr("Extracting meta information..."));
        for (const FileTaskResult &result : results) {
            const FileTaskItem item = result.taskItem();
            auto *task = new UnzipArchiveTask(result.target(), item.value(RoleUser).toString(),
                                              item.value(RolePackageName).toString());
            auto *watcher = new QFutureWatcher<void>;
            // The watchers deliver their signals through the event loop, so unzipTaskFinished()
            // runs only after this loop has entered all tasks and cannot find the table empty
            // halfway.
            m_unzipTasks.insert(watcher, task);
            connect(watcher, &QFutureWatcherBase::finished, this, &MetadataJob::unzipTaskFinished);
            watcher->setFuture(QtConcurrent::run(&UnzipArchiveTask::doTask, task));
        }
    } catch (const TaskException &e) {
        reset();
        emitFinishedWithError(DownloadFailed, e.message());
    } catch (const QUnhandledException &e) {
        reset();
        emitFinishedWithError(DownloadFailed, QString::fromLatin1(e.what()));
    } catch (...) {
        reset();
        emitFinishedWithError(DownloadFailed, tr("Unknown exception during download."));
    }
}

// Turns the exception of an unpack task into an error code for both unpack slots. The text is
// written only on failure, so callers may read it only when the code is not ErrorNone.
int MetadataJob::unpackOutcome(QFutureWatcher<void> *watcher, QString *text)
{
    try {
        watcher->waitForFinished();
    } catch (const UnzipArchiveException &e) {
        *text = e.message();
        return ExtractFailed;
    } catch (const QUnhandledException &e) {
        *text = QString::fromLatin1(e.what());
        return DownloadFailed;
    } catch (...) {
        *text = tr("Unknown exception during extracting.");
        return DownloadFailed;
    }
    return Job::ErrorNone;
}

// Counts down through m_unzipTasks: each good completion removes its entry, and the one that
// empties the table finishes the job. The first failure ends the fetch for all.
void MetadataJob::unzipTaskFinished()
{
    auto *watcher = static_cast<QFutureWatcher<void> *>(sender());
    if (!m_unzipTasks.contains(watcher))
        return;

    QString text;
    const int code = unpackOutcome(watcher, &text);

    if (error() != Job::ErrorNone)
        return;
    if (code != Job::ErrorNone) {
        // The other unpack tasks end before their directories are removed.
        reset();
        emitFinishedWithError(code, text);
        return;
    }

    delete m_unzipTasks.take(watcher);
    watcher->disconnect(this);
    // The watcher is the sender of the signal being handled, so it must not be deleted before
    // control is back in the event loop.
    watcher->deleteLater();

    if (m_unzipTasks.isEmpty()) {
        setProcessedAmount(100);
        emitFinished();
    }
}

void MetadataJob::progressChanged(int progress)
{
    setProcessedAmount(quint64(progress));
}

void MetadataJob::setProgressTotalAmount(int maximum)
{
    setTotalAmount(quint64(maximum));
}

// The table is emptied before any waiting, so a completion slot that still runs finds no entry and
// returns. cancel() is only a request; the wait makes sure that the thread has left doTask()
// before its task is deleted.
void MetadataJob::clearUnzipTasks(QHash<QFutureWatcher<void> *, QObject *> &table)
{
    const QHash<QFutureWatcher<void> *, QObject *> tasks = table;
    table.clear();
    for (auto it = tasks.constBegin(); it != tasks.constEnd(); ++it) {
        QFutureWatcher<void> *watcher = it.key();
        watcher->disconnect(this);
        watcher->cancel();
        try {
            watcher->waitForFinished();
        } catch (...) {
            // The fetch is over; what the task reported no longer matters.
        }
        delete it.value();
        watcher->deleteLater();
    }
}

// Brings the job back to an empty state. It also clears the error, so callers have to call it
// before emitFinishedWithError() and copy out beforehand any text they still need.
void MetadataJob::reset()
{
    m_packages.clear();
    m_metadata.clear();
    m_invalidIndex.clear();
    setError(Job::ErrorNone);
    setErrorString(QString());
    setCapabilities(Cancelable);

    // Each download task is waited for on its own: nothing may write into the directories
    // removed below.
    m_xmlPending = false;
    m_metadataPending = false;
    for (QFutureWatcher<FileTaskResult> *watcher : {&m_xmlTask, &m_metadataTask}) {
        watcher->cancel();
        try {
            watcher->waitForFinished();
        } catch (...) {
            // A canceled or failed download has nothing left to say.
        }
    }
    clearUnzipTasks(m_unzipTasks);
    clearUnzipTasks(m_unzipRepositoryTasks);
    m_unzipRepositoryItems.clear();
    // Released only after the waits above, since the threads were working on these objects.
    m_xmlDownload.reset();
    m_metadataDownload.reset();

    m_tempDirDeleter.releaseAndDeleteAll();
}

// The smaller counterpart of reset() for a compressed fetch: m_packages, m_metadata and the
// tracked directories are left alone.
void MetadataJob::resetCompressedFetch()
{
    setError(Job::ErrorNone);
    setErrorString(QString());
    m_unzipRepositoryItems.clear();
    // Unpacks still running from an earlier compressed fetch end here, so their late
    // completion cannot reach this one.
    clearUnzipTasks(m_unzipTasks);
    clearUnzipTasks(m_unzipRepositoryTasks);
}

} // namespace Ovrin
