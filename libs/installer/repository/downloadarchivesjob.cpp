// SPDX-License-Identifier: LGPL-2.1-or-later
#include "downloadarchivesjob.h"

#include "downloadarchivesjob_p.h"
#include "metadatajob_p.h"

#include "binaryformatenginehandler.h"
#include "component.h"
#include "filedownloader.h"
#include "filedownloaderfactory.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "utils.h"

#include <QApplication>
#include <QAuthenticator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimerEvent>

namespace Ovrin {

namespace {

const QLatin1String scInstallerPrefix("installer://");

// A .sha1 file holds 40 hexadecimal digits; anything much longer cannot match.
constexpr qint64 MaxHashFileSize = 1024;

bool isFileName(const QString &text)
{
    return !text.isEmpty() && isSinglePathComponent(text);
}

// Boxes that nobody can answer take their default; a failure then is no user's cancel.
bool canAskUser()
{
    // The cast gives null for a plain QCoreApplication, as in a console run, and also when no
    // application object exists.
    return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
}

} // namespace

bool splitArchiveResourceName(const QString &resourceName, QString *component, QString *fileName)
{
    if (!resourceName.startsWith(scInstallerPrefix))
        return false;
    const QStringList parts = resourceName.mid(scInstallerPrefix.size()).split(QLatin1Char('/'));
    if (parts.count() != 2 || !isFileName(parts.at(0)) || !isFileName(parts.at(1)))
        return false;
    *component = parts.at(0);
    *fileName = parts.at(1);
    return true;
}

// toHex gives lower-case digits, so the published text is lowered before comparing. An empty
// digest is refused first, because its empty hex text would otherwise equal an empty .sha1 file.
bool publishedDigestMatches(const QByteArray &published, const QByteArray &digest)
{
    // The line break an editor or a tool may have added is no part of the digest.
    return !digest.isEmpty() && published.trimmed().toLower() == digest.toHex();
}

DownloadArchivesJob::DownloadArchivesJob(PackageManagerCore *core) : Job(core), m_core(core)
{
    setCapabilities(Cancelable);
}

DownloadArchivesJob::~DownloadArchivesJob()
{
    releaseDownloader();
}

void DownloadArchivesJob::setArchivesToDownload(const QList<QPair<QString, QString>> &archives)
{
    m_archivesToDownload = archives;
    // The list shrinks as entries are handled, so the starting size is kept apart as the divisor
    // for progress.
    m_archiveCount = archives.size();
}

void DownloadArchivesJob::doStart()
{
    m_downloadedCount = 0;
    m_canceled = false;
    m_finished = false;
    // finish and doCancel take this capability away, so a job that is started again needs it back.
    setCapabilities(Cancelable);
    fetchNextArchiveHash();
}

void DownloadArchivesJob::doCancel()
{
    m_canceled = true;
    // A downloader that reports its cancel right away sets the outcome; the base class
    // reports it.
    m_inCancel = true;
    if (m_downloader)
        m_downloader->cancelDownload();
    m_inCancel = false;
    // Set after the downloader was told to cancel. A cancel report that arrives later reaches
    // finish and stops there, so the job is not reported finished twice.
    m_finished = true;
    setCapabilities({});
    if (m_progressTimerId) {
        killTimer(m_progressTimerId);
        m_progressTimerId = 0;
    }
}

void DownloadArchivesJob::finish(int code, const QString &text)
{
    if (m_finished)
        return;
    // Set before the signals go out, so a slot that reacts to them cannot bring about a second
    // outcome.
    m_finished = true;
    // A finished job cannot be canceled into another outcome.
    setCapabilities({});
    if (m_progressTimerId) {
        killTimer(m_progressTimerId);
        m_progressTimerId = 0;
    }
    if (code == Job::ErrorNone)
        emitFinished();
    else
        emitFinishedWithError(code, text);
}

double DownloadArchivesJob::fraction(double done) const
{
    // With 4 archives, one complete and the next half loaded, done is 1.5 and the result 0.375. An
    // empty job counts as complete, which also avoids dividing by zero.
    return m_archiveCount > 0 ? done / double(m_archiveCount) : 1.0;
}

void DownloadArchivesJob::releaseDownloader()
{
    if (!m_downloader)
        return;
    // Disconnecting comes first, so nothing the old downloader emits before its deletion reaches
    // this job. Deletion is deferred because a slot handling that downloader's own signal can lead
    // here.
    m_downloader->disconnect(this);
    m_downloader->deleteLater();
    m_downloader = nullptr;
}

void DownloadArchivesJob::skipEntry()
{
    m_archivesToDownload.removeFirst();
    m_automaticRetries = 0;
    // Queued, so a long run of skipped entries returns to the event loop between steps instead of
    // nesting calls.
    QMetaObject::invokeMethod(this, "fetchNextArchiveHash", Qt::QueuedConnection);
}

// Null has two meanings. An invalid name or a missing local directory has already finished the job
// with an error; an unknown component or an unsupported scheme only emits a message, and startStep
// then skips the entry.
RivoUpdater::FileDownloader *DownloadArchivesJob::setupDownloader(const QString &suffix, const QString &query)
{
    const QPair<QString, QString> entry = m_archivesToDownload.first();
    QString componentName;
    QString fileName;
    if (!splitArchiveResourceName(entry.first, &componentName, &fileName)) {
        finishWithError(tr("Invalid archive name \"%1\".").arg(entry.first));
        return nullptr;
    }

    Component *component = m_core->componentByName(componentName);
    if (!component) {
        Q_EMIT outputTextChanged(tr("Cannot find component for %1.").arg(componentName));
        return nullptr;
    }

    QString text = entry.second + suffix;
    if (!query.isEmpty())
        text += QLatin1Char('?') + query;
    const QUrl url(text, QUrl::TolerantMode);

    RivoUpdater::FileDownloader *downloader = RivoUpdater::FileDownloaderFactory::instance().create(url.scheme(), this);
    if (!downloader) {
        Q_EMIT outputTextChanged(tr("Scheme %1 not supported (URL: %2).").arg(url.scheme(), urlForDisplay(text)));
        return nullptr;
    }

    downloader->setUrl(url);
    // The file must outlast its downloader, since registerFile hands its path on as the archive's
    // storage.
    downloader->setAutoRemoveDownloadedFile(false);
    QAuthenticator authenticator;
    authenticator.setUser(component->repositoryUsername());
    authenticator.setPassword(component->repositoryPassword());
    downloader->setAuthenticator(authenticator);

    // Cancel is connected without queuing, so a report made inside cancelDownload arrives while
    // m_inCancel is still set. Failures are queued because their handler opens a message box,
    // which should not run inside the downloader's own call.
    connect(downloader, &RivoUpdater::FileDownloader::downloadCanceled, this, &DownloadArchivesJob::downloadCanceled);
    connect(downloader, &RivoUpdater::FileDownloader::downloadAborted, this, &DownloadArchivesJob::downloadFailed,
            Qt::QueuedConnection);
    connect(downloader, &RivoUpdater::FileDownloader::downloadStatus, this,
            &DownloadArchivesJob::downloadStatusChanged);

    if (RivoUpdater::FileDownloaderFactory::isSupportedScheme(url.scheme())) {
        // The component's folder holds its unpacked metadata already; make sure it exists.
        const QString directory = component->localTempPath();
        if (directory.isEmpty()) {
            // This downloader is not in m_downloader yet, so releaseDownloader would not reach it.
            delete downloader;
            finishWithError(tr("Component %1 has no local directory for its archives.").arg(componentName));
            return nullptr;
        }
        const QString folder = directory + QLatin1Char('/') + componentName;
        QDir().mkpath(folder);
        downloader->setDownloadedFileName(folder + QLatin1Char('/') + fileName + suffix);
    }

    Q_EMIT outputTextChanged(tr("Downloading archive \"%1\" for component %2.")
                                 .arg(fileName + suffix, component->displayName()));
    return downloader;
}

bool DownloadArchivesJob::startStep(const QString &suffix, const QString &query)
{
    if (m_canceled) {
        finishWithError(tr("Canceled"));
        return false;
    }
    if (m_archivesToDownload.isEmpty()) {
        finish(Job::ErrorNone, QString());
        return false;
    }

    releaseDownloader();
    m_downloader = setupDownloader(suffix, query);
    // Tested before the null check: a setup that finished the job must not also skip the entry and
    // queue another step.
    if (m_finished)
        return false;
    if (!m_downloader) {
        skipEntry();
        return false;
    }
    return true;
}

void DownloadArchivesJob::fetchNextArchiveHash()
{
    if (m_finished)
        return;
    if (!m_core->testChecksum()) {
        // Without a checksum test no .sha1 file is fetched, and registerFile does not look at
        // m_currentHash.
        QMetaObject::invokeMethod(this, "fetchNextArchive", Qt::QueuedConnection);
        return;
    }
    if (!startStep(QStringLiteral(".sha1"), QString()))
        return;
    // Connected before download() starts, so even an immediate completion is noticed.
    connect(m_downloader, &RivoUpdater::FileDownloader::downloadCompleted, this,
            &DownloadArchivesJob::finishedHashDownload, Qt::QueuedConnection);
    m_downloader->download();
}

void DownloadArchivesJob::finishedHashDownload()
{
    // A completion queued by a downloader that has since been replaced must not be taken for one
    // of the current download.
    if (m_finished || !m_downloader || sender() != m_downloader)
        return;

    QFile file(m_downloader->downloadedFileName());
    if (!file.open(QIODevice::ReadOnly)) {
        finishWithError(tr("Downloading hash signature failed."));
        return;
    }
    // Kept until registerFile compares it with the digest of the archive fetched next.
    m_currentHash = file.read(MaxHashFileSize);
    fetchNextArchive();
}

void DownloadArchivesJob::fetchNextArchive()
{
    if (m_finished)
        return;
    if (!startStep(QString(), m_core->value(QStringLiteral("UrlQueryString"))))
        return;
    Q_EMIT progressChanged(fraction(m_downloadedCount));
    connect(m_downloader, SIGNAL(downloadProgress(double)), this, SLOT(emitDownloadProgress(double)));
    connect(m_downloader, &RivoUpdater::FileDownloader::downloadCompleted, this,
            &DownloadArchivesJob::registerFile, Qt::QueuedConnection);
    m_downloader->download();
}

void DownloadArchivesJob::registerFile()
{
    if (m_finished || m_canceled || !m_downloader || sender() != m_downloader)
        return;

    if (m_core->testChecksum()) {
        // On a mismatch the entry stays first in the list, and a retry starts at the .sha1 file
        // again, so both the published digest and the archive are fetched anew.
        if (!publishedDigestMatches(m_currentHash, m_downloader->sha1Sum())) {
            const QMessageBox::StandardButton answer = MessageBoxHandler::critical(
                MessageBoxHandler::currentBestSuitParent(), QStringLiteral("DownloadError"), tr("Download Error"),
                tr("Hash verification while downloading failed. This is a temporary error, please retry."),
                QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Cancel);
            if (m_finished)
                return; // canceled while the box was open
            if (answer == QMessageBox::Cancel
                || !MessageBoxHandler::instance()->retryAllowed(QStringLiteral("DownloadError"), &m_automaticRetries))
                finishWithError(tr("Cannot verify Hash"));
            else
                fetchNextArchiveHash();
            return;
        }
    }

    const QPair<QString, QString> entry = m_archivesToDownload.first();
    const QString localFile = m_downloader->downloadedFileName();
    BinaryFormatEngineHandler::instance().registerResource(entry.first, localFile);
    QFile registered(entry.first);
    if (!QFileInfo(localFile).isFile() || !registered.open(QIODevice::ReadOnly)) {
        finishWithError(tr("Cannot register the archive \"%1\" as \"%2\".")
                            .arg(QDir::toNativeSeparators(localFile), entry.first));
        return;
    }
    registered.close();

    m_archivesToDownload.removeFirst();
    ++m_downloadedCount;
    m_automaticRetries = 0;
    // A pending timer would add the finished file's progress to the raised count: with 2 of 4 done
    // and a last progress of 1.0 it would report 0.75 instead of 0.5. It is stopped and the exact
    // value sent.
    if (m_progressTimerId) {
        killTimer(m_progressTimerId);
        m_progressTimerId = 0;
        Q_EMIT progressChanged(fraction(m_downloadedCount));
    }
    fetchNextArchiveHash();
}

void DownloadArchivesJob::downloadFailed(const QString &error)
{
    if (m_finished || m_canceled || !m_downloader || sender() != m_downloader)
        return;

    const QMessageBox::StandardButton answer = MessageBoxHandler::critical(
        MessageBoxHandler::currentBestSuitParent(), QStringLiteral("archiveDownloadError"), tr("Download Error"),
        tr("Cannot download archive %1: %2").arg(urlForDisplay(m_archivesToDownload.first().second), error),
        QMessageBox::Retry | QMessageBox::Cancel);
    // The message box runs an event loop, so the job may have been canceled while it was open.
    if (m_finished)
        return;
    // A retry that is no longer allowed ends as a download failure. Cancel counts as the user's
    // own only where a box can be shown; otherwise it is just the default answer and the download
    // error is reported.
    if (answer == QMessageBox::Retry
        && MessageBoxHandler::instance()->retryAllowed(QStringLiteral("archiveDownloadError"), &m_automaticRetries))
        QMetaObject::invokeMethod(this, "fetchNextArchiveHash", Qt::QueuedConnection);
    else if (answer == QMessageBox::Cancel && canAskUser())
        downloadCanceled();
    else
        finishWithError(error); // nobody declined: the archive is missing
}

void DownloadArchivesJob::downloadCanceled()
{
    QString text = m_downloader ? m_downloader->errorString() : QString();
    if (text.isEmpty())
        text = tr("Canceled");
    if (m_inCancel) {
        // Only the outcome is stored here, because doCancel is still running and the base class
        // reports the end.
        setError(Job::ErrorCanceled);
        setErrorString(text);
        return;
    }
    finish(Job::ErrorCanceled, text);
}

void DownloadArchivesJob::finishWithError(const QString &error)
{
    // Prefers the downloader whose signal is being handled, then the one held. During setup there
    // may be neither, and the URL in the message stays empty.
    auto *source = qobject_cast<RivoUpdater::FileDownloader *>(sender());
    if (!source)
        source = m_downloader;
    const QString url = source ? urlForDisplay(source->url()) : QString();
    finish(DownloadFailed, tr("Cannot fetch archives: %1\nError while loading %2").arg(error, url));
}

void DownloadArchivesJob::emitDownloadProgress(double progress)
{
    if (m_finished)
        return;
    m_lastFileProgress = progress;
    // One timer serves all reports that arrive before it fires; they only replace
    // m_lastFileProgress, so listeners get the latest value rather than every one.
    if (!m_progressTimerId)
        m_progressTimerId = startTimer(5, Qt::CoarseTimer);
}

void DownloadArchivesJob::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_progressTimerId)
        return;
    // Qt timers repeat until killed, so this makes it fire once; the next progress report starts a
    // new one.
    killTimer(m_progressTimerId);
    m_progressTimerId = 0;
    Q_EMIT progressChanged(fraction(m_downloadedCount + m_lastFileProgress));
}

} // namespace Ovrin
