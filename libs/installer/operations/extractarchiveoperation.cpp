// SPDX-License-Identifier: LGPL-2.1-or-later
#include "extractarchiveoperation.h"
#include "extractarchiveoperation_p.h"

#include "fileutils.h"

#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

#include <memory>
#include <mutex>
#include <vector>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace Ovrin {

namespace {

const QLatin1String scFiles("files");
const QLatin1String scBackupFiles("backupFiles");

QStringList flatten(const QVector<QPair<QString, QString>> &pairs)
{
    QStringList list;
    for (const auto &pair : pairs)
        list << pair.first << pair.second;
    return list;
}

QVector<QPair<QString, QString>> pairsFrom(const QStringList &list)
{
    QVector<QPair<QString, QString>> pairs;
    for (int i = 0; i + 1 < list.size(); i += 2)
        pairs.append(qMakePair(list.at(i), list.at(i + 1)));
    return pairs;
}

// Also true for a link that leads nowhere. One call, as it is asked for every extracted file.
bool entryExists(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

// Moves a file back from the name it was moved aside to; whatever sits at its path goes.
bool restoreBackup(const QString &path, const QString &backup, QString *error)
{
    if (!entryExists(backup))
        return true;
    const QFileInfo target(path);
    // A link goes as a link, also one that leads to a directory.
    if ((target.isSymLink() || (target.exists() && !target.isDir())) && !QFile::remove(path)) {
        *error = QCoreApplication::translate("Ovrin::ExtractArchiveOperation", "Cannot remove file \"%1\".")
                     .arg(QDir::toNativeSeparators(path));
        return false;
    }
    QFile file(backup);
    if (!file.rename(path)) {
        *error
            = QCoreApplication::translate("Ovrin::ExtractArchiveOperation",
                                          "Cannot restore file \"%1\" from \"%2\": %3")
                  .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(backup), file.errorString());
        return false;
    }
    return true;
}

} // namespace

// -- Callback

QVector<QPair<QString, QString>> ExtractArchiveOperation::Callback::backupFiles() const
{
    QMutexLocker locker(&m_mutex);
    return m_backupFiles;
}

QStringList ExtractArchiveOperation::Callback::createdPaths() const
{
    QMutexLocker locker(&m_mutex);
    return m_createdPaths;
}

QString ExtractArchiveOperation::Callback::generateBackupName(const QString &name)
{
    const QString base = name + QLatin1String(".tmpUpdate");
    QString candidate = base;
    for (int n = 0; entryExists(candidate); ++n)
        candidate = base + QLatin1Char('.') + QString::number(n);
    return candidate;
}

bool ExtractArchiveOperation::Callback::prepareForFile(const QString &filePath)
{
    if (!entryExists(filePath))
        return true;

    const QString backup = generateBackupName(filePath);
    QFile file(filePath);
    if (file.rename(backup) || !entryExists(filePath)) {
        QMutexLocker locker(&m_mutex);
        m_backupFiles.append(qMakePair(filePath, backup));
        return true;
    }
    qCritical("Cannot rename %s to %s: %s", qPrintable(filePath), qPrintable(backup),
              qPrintable(file.errorString()));
    return false;
}

void ExtractArchiveOperation::Callback::setCurrentFile(const QString &path)
{
    {
        QMutexLocker locker(&m_mutex);
        m_createdPaths.append(path);
    }
    deliver(false);
}

Lib7z::Result ExtractArchiveOperation::Callback::setCompleted(quint64 completed, quint64 total)
{
    if (total > 0) {
        {
            QMutexLocker locker(&m_mutex);
            m_progress = double(completed) / double(total);
            m_progressPending = true;
        }
        deliver(false);
    }
    return m_state.loadAcquire();
}

void ExtractArchiveOperation::Callback::flush()
{
    deliver(true);
}

// Each signal wakes the receiving thread when it lives elsewhere: what the extraction reports
// goes out together, at most once per interval (the first report at once).
void ExtractArchiveOperation::Callback::deliver(bool now)
{
    static constexpr qint64 interval = 5; // ms
    if (!now && m_clock.elapsed() < m_nextDelivery.load(std::memory_order_relaxed))
        return;
    // One delivery at a time, so that the paths keep their order; a report that finds one
    // under way leaves its news to it or to the next one.
    std::unique_lock<QMutex> delivery(m_deliveryMutex, std::defer_lock);
    if (now)
        delivery.lock();
    else if (!delivery.try_lock())
        return;
    QStringList paths;
    double progress = 0.0;
    bool progressPending = false;
    {
        QMutexLocker locker(&m_mutex);
        for (int i = m_delivered; i < m_createdPaths.size(); ++i)
            paths.append(QDir::toNativeSeparators(m_createdPaths.at(i)));
        m_delivered = m_createdPaths.size();
        progress = m_progress;
        progressPending = std::exchange(m_progressPending, false);
    }
    m_nextDelivery.store(m_clock.elapsed() + interval, std::memory_order_relaxed);
    if (!paths.isEmpty())
        Q_EMIT currentFilesChanged(paths);
    if (progressPending)
        Q_EMIT progressChanged(progress);
}

void ExtractArchiveOperation::Callback::statusChanged(PackageManagerCore::Status status)
{
    switch (status) {
    case PackageManagerCore::Canceled:
        m_state.storeRelease(Lib7z::ResultAbort);
        break;
    case PackageManagerCore::Failure:
        m_state.storeRelease(Lib7z::ResultFail);
        break;
    default:
        break;
    }
}

// -- Runnable

ExtractArchiveOperation::Runnable::Runnable(const QString &archivePath, const QString &targetDir,
                                            Callback *callback)
    : m_archivePath(archivePath), m_targetDir(targetDir), m_callback(callback)
{ }

void ExtractArchiveOperation::Runnable::run()
{
    const QPair<bool, QString> result = extract();
    Q_EMIT finished(result.first, result.second);
}

QPair<bool, QString> ExtractArchiveOperation::Runnable::extract()
{
    QFile archive(m_archivePath);
    if (!archive.open(QIODevice::ReadOnly)) {
        return {false,
                tr("Cannot open archive \"%1\" for reading: %2").arg(m_archivePath, archive.errorString())};
    }
    try {
        Lib7z::extractArchive(&archive, m_targetDir, m_callback);
    } catch (const Lib7z::SevenZipException &e) {
        return {false, tr("Error while extracting archive \"%1\": %2").arg(m_archivePath, e.message())};
    } catch (...) {
        return {false, tr("Unknown exception caught while extracting \"%1\".").arg(m_archivePath)};
    }
    return {true, QString()};
}

// -- Receiver

void ExtractArchiveOperation::Receiver::runnableFinished(bool ok, const QString &msg)
{
    m_success = ok;
    m_errorString = msg;
    Q_EMIT finished();
}

// -- WorkerThread

WorkerThread::WorkerThread(ExtractArchiveOperation *operation, const QStringList &files,
                           const QVector<QPair<QString, QString>> &backups, QObject *parent)
    : QThread(parent), m_files(files), m_backups(backups), m_op(operation)
{
    setObjectName(QStringLiteral("ExtractArchive"));
}

void WorkerThread::run()
{
    // Files and links go first, from several threads when there are many: each removal of a
    // file may wait on the disk, and the waits of different files overlap. Whatever is left
    // then (directories, files that could not go at once) is handled in the listed order, so
    // that a directory goes after what it holds.
    static constexpr int chunkSize = 64;
    static constexpr int parallelFrom = 4 * chunkSize;
    static constexpr int maxThreads = 8;
    // The receiving thread wakes once per report: paths and progress go out together, at most
    // once per interval (the first and the last report at once).
    static constexpr qint64 interval = 5; // ms

    const int count = m_files.size();
    const int chunks = (count + chunkSize - 1) / chunkSize;
    std::vector<char> left(size_t(count), 0);
    std::vector<char> chunkDone(size_t(chunks), 0);
    std::atomic<int> nextChunk(0);
    QMutex reportMutex;
    int reportedChunks = 0;
    int reportedPaths = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 nextReport = 0;

    // Reports the paths of the chunks done so far in their listed order, with the progress.
    const auto report = [&](int chunk) {
        QMutexLocker locker(&reportMutex);
        chunkDone[size_t(chunk)] = 1;
        const int before = reportedChunks;
        while (reportedChunks < chunks && chunkDone[size_t(reportedChunks)])
            ++reportedChunks;
        if (reportedChunks == before || (reportedChunks < chunks && clock.elapsed() < nextReport))
            return;
        const int first = qMin(reportedPaths, count);
        const int last = qMin(reportedChunks * chunkSize, count);
        QStringList shown;
        shown.reserve(last - first);
        for (int i = first; i < last; ++i)
            shown.append(QDir::toNativeSeparators(m_files.at(i)));
        reportedPaths = last;
        Q_EMIT currentFilesChanged(shown);
        Q_EMIT progressChanged(double(last) / double(count));
        nextReport = clock.elapsed() + interval;
    };
    const auto work = [&]() {
        for (int chunk = nextChunk++; chunk < chunks; chunk = nextChunk++) {
            const int end = qMin(count, (chunk + 1) * chunkSize);
            for (int i = chunk * chunkSize; i < end; ++i) {
                if (::unlink(QFile::encodeName(m_files.at(i)).constData()) != 0 && errno != ENOENT)
                    left[size_t(i)] = 1;
            }
            report(chunk);
        }
    };

    const int threads = count >= parallelFrom ? qBound(1, QThread::idealThreadCount(), maxThreads) : 1;
    if (threads > 1) {
        QThreadPool pool;
        pool.setMaxThreadCount(threads - 1);
        for (int t = 1; t < threads; ++t)
            pool.start(QRunnable::create(work));
        work();
        pool.waitForDone();
    } else {
        work();
    }

    for (int i = 0; i < count; ++i) {
        if (left[size_t(i)])
            removeEntry(m_files.at(i));
    }
    // Restored files are no longer listed above, so a repeated undo leaves them alone.
    for (int i = m_backups.size() - 1; i >= 0; --i) {
        QString error;
        if (!restoreBackup(m_backups.at(i).first, m_backups.at(i).second, &error)) {
            m_errors.append(error);
            m_backupsLeft.prepend(m_backups.at(i));
        }
    }
}

// Most entries take one system call: a file or link goes at once, a directory only when empty.
void WorkerThread::removeEntry(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::unlink(native.constData()) == 0 || errno == ENOENT)
        return;
    struct stat status;
    if ((errno == EISDIR || errno == EPERM) && ::lstat(native.constData(), &status) == 0
        && S_ISDIR(status.st_mode)) {
        if (::rmdir(native.constData()) == 0)
            return;
        if (errno == ENOTEMPTY || errno == EEXIST) {
            removeSystemGeneratedFiles(path);
            if (::rmdir(native.constData()) == 0)
                return;
        }
        // Directories that still hold other files stay.
        if (errno != ENOENT)
            m_filesLeft.append(path);
        return;
    }
    // A file that cannot go now is moved aside, or named in the errors.
    QString error;
    if (!m_op->deleteFileNowOrLater(path, &error)) {
        m_errors.append(error);
        m_filesLeft.append(path);
    }
}

// -- ExtractArchiveOperation

ExtractArchiveOperation::ExtractArchiveOperation(PackageManagerCore *core) : UpdateOperation(core)
{
    setName(QStringLiteral("Extract"));
}

ExtractArchiveOperation::~ExtractArchiveOperation()
{
    // The run is over: the files moved aside go now, or later when they cannot.
    const QVector<QPair<QString, QString>> backups = pairsFrom(value(scBackupFiles).toStringList());
    for (const auto &backup : backups)
        deleteFileNowOrLater(backup.second);
}

void ExtractArchiveOperation::backup()
{
    // Files are moved aside one by one while extracting.
}

bool ExtractArchiveOperation::performOperation()
{
    if (!checkArgumentCount(2))
        return false;

    const QString archivePath = arguments().at(0);
    const QString targetDir = arguments().at(1);

    Receiver receiver;
    Callback callback;
    // The reports come from the extraction's threads and, at the end, from this one: queued
    // every time, so that they arrive in the order they were sent.
    connect(
        &callback, &Callback::currentFilesChanged, this,
        [this](const QStringList &paths) {
            for (const QString &path : paths)
                fileFinished(path);
        },
        Qt::QueuedConnection);
    connect(&callback, &Callback::progressChanged, this, &ExtractArchiveOperation::progressChanged,
            Qt::QueuedConnection);
    if (PackageManagerCore *core = packageManager())
        connect(core, &PackageManagerCore::statusChanged, &callback, &Callback::statusChanged);

    auto *runnable = new Runnable(archivePath, targetDir, &callback);
    connect(runnable, &Runnable::finished, &receiver, &Receiver::runnableFinished, Qt::QueuedConnection);

    QEventLoop loop;
    connect(&receiver, &Receiver::finished, &loop, &QEventLoop::quit);

    bool success = false;
    QString message;
    if (QThreadPool::globalInstance()->tryStart(runnable)) {
        loop.exec();
        success = receiver.success();
        message = receiver.errorString();
    } else {
        const QPair<bool, QString> result = runnable->extract();
        delete runnable;
        success = result.first;
        message = result.second;
    }

    callback.flush();
    // What is still queued goes out now, before the step returns.
    if (thread() == QThread::currentThread())
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    // Recorded here, on the performing thread, so that the list is complete when we return.
    QStringList created = callback.createdPaths();
    QVector<QPair<QString, QString>> backups = callback.backupFiles();

    if (!success) {
        // Put back what was moved aside; a restored file is no longer ours to delete on undo.
        for (int i = backups.size() - 1; i >= 0; --i) {
            QString error;
            if (restoreBackup(backups.at(i).first, backups.at(i).second, &error)) {
                created.removeAll(backups.at(i).first);
                backups.removeAt(i);
            } else {
                qWarning().noquote() << error;
            }
        }
    }

    QStringList files = value(scFiles).toStringList();
    for (const QString &path : qAsConst(created))
        files.prepend(path);
    setValue(scFiles, files);

    QStringList storedBackups = value(scBackupFiles).toStringList();
    storedBackups += flatten(backups);
    if (!storedBackups.isEmpty())
        setValue(scBackupFiles, storedBackups);
    // The backups stay until the object goes, so that a rollback can put them back.

    if (!success) {
        setError(OperationFailed, message);
        return false;
    }
    return true;
}

bool ExtractArchiveOperation::undoOperation()
{
    const QStringList files = value(scFiles).toStringList();
    const QVector<QPair<QString, QString>> backups = pairsFrom(value(scBackupFiles).toStringList());

    // Deleted here: the calling thread is often one of the pool's, which runs no event loop.
    const std::unique_ptr<WorkerThread> thread = std::make_unique<WorkerThread>(this, files, backups);
    connect(thread.get(), &WorkerThread::currentFilesChanged, this, [this](const QStringList &paths) {
        for (const QString &path : paths)
            Q_EMIT outputTextChanged(path);
    });
    connect(thread.get(), &WorkerThread::progressChanged, this, &ExtractArchiveOperation::progressChanged);

    QEventLoop loop;
    connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    thread->start(QThread::InheritPriority);
    loop.exec();
    thread->wait();
    const QStringList errors = thread->errors();
    setValue(scFiles, thread->filesLeft());
    const QVector<QPair<QString, QString>> backupsLeft = thread->backupsLeft();
    if (backupsLeft.isEmpty())
        clearValue(scBackupFiles);
    else
        setValue(scBackupFiles, flatten(backupsLeft));

    if (!errors.isEmpty()) {
        setError(OperationFailed, errors.join(QLatin1Char('\n')));
        return false;
    }
    return true;
}

bool ExtractArchiveOperation::testOperation()
{
    return true;
}

void ExtractArchiveOperation::fileFinished(const QString &progress)
{
    Q_EMIT outputTextChanged(progress);
}

} // namespace Ovrin
