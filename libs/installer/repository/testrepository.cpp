// SPDX-License-Identifier: LGPL-2.1-or-later
#include "testrepository.h"

#include "downloadfiletask.h"
#include "metadatajob_p.h"
#include "packagemanagercore.h"
#include "packagemanagerproxyfactory.h"
#include "proxycredentialsdialog.h"
#include "serverauthenticationdialog.h"
#include "updatesinfo.h"

#include <QApplication>
#include <QAuthenticator>
#include <QDebug>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QRandomGenerator>
#include <QUnhandledException>
#include <QtConcurrent>

namespace Ovrin {

namespace {

// Dialogs need a widget application; a process without one gets no credentials.
bool canAskUser()
{
    // The cast gives null for a console or plain GUI application, and also when no application
    // object exists.
    return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
}

} // namespace

TestRepository::TestRepository(PackageManagerCore *core) : Job(core), m_core(core)
{
    AbstractFileTask::registerMetaTypes();
    // The object outlives its run, so repository() can still be read for credentials entered
    // during the test.
    setAutoDelete(false);
    setCapabilities(Cancelable);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &TestRepository::onTimeout);
    connect(&m_xmlTask, &QFutureWatcherBase::finished, this, &TestRepository::downloadCompleted);
}

TestRepository::~TestRepository()
{
    // Blocks until the pool thread has left the download, which would otherwise go on working on a
    // destroyed task.
    reset();
}

void TestRepository::setRepository(const Repository &repository)
{
    // A running attempt on the previous repository is dropped here without a finished report of
    // its own.
    reset();
    m_repository = repository;
}

// Brings the job back to idle from any point of an attempt and may block until the download has
// ended. It also wipes the error, so callers set their outcome after it, not before. Clearing
// m_pending makes downloadCompleted() ignore a finished signal that is still on its way.
void TestRepository::reset()
{
    m_timer.stop();
    setError(Job::ErrorNone);
    setErrorString(QString());

    // The download ends before its directory goes, so nothing writes into a removed one.
    m_pending = false;
    m_xmlTask.cancel();
    // Waiting rethrows an exception stored in the future. The destructor comes through here as
    // well, and an exception leaving it would end the process.
    try {
        m_xmlTask.waitForFinished();
    } catch (...) {
        // A canceled attempt has nothing left to say.
    }
    m_download.reset();
    if (!m_directory.isEmpty()) {
        QDir(m_directory).removeRecursively();
        m_directory.clear();
    }
}

void TestRepository::doStart()
{
    reset();
    // The constructor accepts a null core, so this check has to come before the core is asked for
    // its proxy factory below.
    if (!m_core) {
        emitFinishedWithError(Job::ErrorCanceled, tr("Missing package manager core engine."));
        return;
    }
    if (m_repository.url().isEmpty()) {
        emitFinishedWithError(EmptyUrl, tr("Empty repository URL."));
        return;
    }

    m_directory = makeTemporaryDirectory(QStringLiteral("repotest"));
    if (m_directory.isEmpty()) {
        emitFinishedWithError(DownloadFailed, tr("Cannot create unique temporary directory."));
        return;
    }

    QAuthenticator authenticator;
    authenticator.setUser(m_repository.username());
    authenticator.setPassword(m_repository.password());

    // A number that changes per attempt keeps caches from answering with an old index.
    const qint32 random = qint32(QRandomGenerator::global()->generate());
    // The number goes into the query and not into the local name: a generated -17 requests
    // Updates.xml?-17 but is saved as Updates.xml.
    FileTaskItem item(m_repository.url().toString() + QLatin1String("/Updates.xml?") + QString::number(random),
                      m_directory + QLatin1String("/Updates.xml"));
    item.insert(RoleCredentials, QVariant::fromValue(authenticator));

    // The clock starts before the download is queued, so time spent waiting for a free pool thread
    // counts against the attempt.
    m_timer.start(AttemptTimeout);
    m_download = std::make_unique<DownloadFileTask>(item);
    m_download->setProxyFactory(m_core->proxyFactory());
    m_pending = true;
    // The pool thread works on a raw pointer, so m_download must stay in place until the future
    // has finished; reset() waits for that before releasing it.
    m_xmlTask.setFuture(QtConcurrent::run(&DownloadFileTask::doTask, m_download.get()));
}

// Reached by a cancel from outside and, through a queued call by name, after a refused credential
// dialog.
void TestRepository::doCancel()
{
    reset();
    emitFinishedWithError(Job::ErrorCanceled, tr("Download canceled."));
}

// A timeout shares its error code with a cancel; the text is what tells them apart.
void TestRepository::onTimeout()
{
    reset();
    emitFinishedWithError(Job::ErrorCanceled,
                          tr("Timeout while testing repository \"%1\".").arg(m_repository.displayname()));
}

void TestRepository::finishAttempt(int code, const QString &text)
{
    // The copy of the index is only needed for the check.
    reset();
    emitFinishedWithError(code, text);
}

// Settles an attempt once the watcher signals its end. A valid index finishes without an error and
// a failure finishes with its code, while a credential request leaves the job open until the
// dialog is answered.
void TestRepository::downloadCompleted()
{
    // The second test catches a late signal of an old future that arrives during a new attempt:
    // m_pending is true again by then, but the new future is still running.
    if (!m_pending || !m_xmlTask.future().isFinished())
        return;
    m_pending = false;
    // A timeout or a cancel has decided already.
    if (error() != Job::ErrorNone)
        return;

    try {
        // This does not block, as the future has finished; it is called to rethrow the download's
        // exception into the handlers below.
        m_xmlTask.waitForFinished();
        m_timer.stop();

        const QList<FileTaskResult> results = m_xmlTask.future().results();
        QFile file(results.isEmpty() ? QString() : results.first().target());
        if (file.fileName().isEmpty()) {
            // An error answer or a missing file: the download kept nothing.
            finishAttempt(DownloadFailed,
                          tr("Cannot open Updates.xml for reading: %1").arg(tr("No file was received.")));
            return;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            finishAttempt(DownloadFailed, tr("Cannot open Updates.xml for reading: %1").arg(file.errorString()));
            return;
        }

        QString parseError;
        QDomDocument document;
        if (!document.setContent(&file, &parseError)) {
            finishAttempt(UpdatesXmlInvalid, tr("Cannot parse Updates.xml: %1").arg(parseError));
            return;
        }
        // UpdatesInfo gets the file by name, so this handle is released first.
        file.close();

        // Well-formed is not enough: an error page served as success is no repository.
        RivoUpdater::UpdatesInfo info;
        info.setFileName(file.fileName());
        if (!info.isValid()) {
            finishAttempt(UpdatesXmlInvalid, tr("Cannot parse Updates.xml: %1").arg(info.errorString()));
            return;
        }
        finishAttempt(Job::ErrorNone, QString());
    } catch (const AuthenticationRequiredException &e) {
        // The dialog runs an event loop in which the timer could fire, and the time a user takes
        // to type must not count as download time.
        m_timer.stop();
        if (e.type() == AuthenticationRequiredException::ForProxy)
            askForProxyCredentials(e);
        else
            askForServerCredentials(e);
    } catch (const TaskException &e) {
        finishAttempt(DownloadFailed, e.message());
    } catch (const QUnhandledException &e) {
        // Qt substitutes this type for an exception not derived from QException, so the text is
        // generic and the original reason is lost.
        finishAttempt(DownloadFailed, QString::fromLatin1(e.what()));
    } catch (...) {
        finishAttempt(DownloadFailed,
                      tr("Unknown error while testing repository \"%1\".").arg(m_repository.displayname()));
    }
}

bool TestRepository::goOnAfterDialog(bool accepted)
{
    if (error() != Job::ErrorNone)
        return false; // canceled while the dialog was open
    if (!accepted) {
        // Queued, so that reset() runs after downloadCompleted() has returned and not in the
        // middle of its exception handler.
        QMetaObject::invokeMethod(this, "doCancel", Qt::QueuedConnection);
        return false;
    }
    return true;
}

void TestRepository::askForProxyCredentials(const AuthenticationRequiredException &e)
{
    qDebug().noquote() << e.message();
    if (!canAskUser()) {
        finishAttempt(DownloadFailed, tr("Missing proxy credentials."));
        return;
    }
    ProxyCredentialsDialog dialog(e.proxy());
    if (!goOnAfterDialog(dialog.exec() == QDialog::Accepted))
        return;
    // The changed factory goes back to the core, from which the next doStart() fetches it.
    PackageManagerProxyFactory *factory = m_core->proxyFactory();
    factory->setProxyCredentials(e.proxy(), dialog.userName(), dialog.password());
    m_core->setProxyFactory(factory);
    // The retry starts over with a new directory and the full time limit. It is queued because
    // doStart() resets the very future that is being handled here.
    QMetaObject::invokeMethod(this, "doStart", Qt::QueuedConnection);
}

void TestRepository::askForServerCredentials(const AuthenticationRequiredException &e)
{
    qDebug().noquote() << e.message();
    if (!canAskUser()) {
        finishAttempt(DownloadFailed, tr("Authentication failed."));
        return;
    }
    ServerAuthenticationDialog dialog(e.message(), e.taskItem());
    if (!goOnAfterDialog(dialog.exec() == QDialog::Accepted))
        return;
    // Kept in m_repository, from where doStart() fills the authenticator of the next attempt and
    // repository() hands them to the caller.
    m_repository.setUsername(dialog.user());
    m_repository.setPassword(dialog.password());
    QMetaObject::invokeMethod(this, "doStart", Qt::QueuedConnection);
}

} // namespace Ovrin
