// SPDX-License-Identifier: LGPL-2.1-or-later
#include "extractarchiveoperation.h"
#include "extractarchiveoperation_p.h"

#include "fileutils.h"
#include "operationutils_p.h"
#include "remoteclient.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThreadPool>

#include <memory>
#include <mutex>
#include <vector>

#include <cerrno>

#include <fcntl.h>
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

// Takes the items an extraction into a private folder reports, passes its progress on.
class StagingCallback : public Lib7z::ExtractCallback
{
public:
    explicit StagingCallback(Lib7z::ExtractCallback *callback) : m_callback(callback) { }

    bool prepareForFile(const QString &) override { return true; }
    void setCurrentFile(const QString &path) override { paths.append(path); }
    Lib7z::Result setCompleted(quint64 completed, quint64 total) override
    {
        return m_callback ? m_callback->setCompleted(completed, total) : Lib7z::ResultOk;
    }

    QStringList paths;

private:
    Lib7z::ExtractCallback *m_callback;
};

QFile::Permissions permissionsFromMode(mode_t mode);

// Copies the local file from into the file target (served by the privileged server while its
// client is active), with its times; an empty text when it worked. As an extraction's own, a
// time that cannot be set is no failure.
QString copyInto(const QString &from, const QString &target, mode_t mode)
{
    const int fd = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return qt_error_string(errno);
    QFile out(target);
    QString error;
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        error = out.errorString();
    } else {
        QByteArray buffer(1024 * 1024, Qt::Uninitialized);
        for (;;) {
            const ssize_t count = ::read(fd, buffer.data(), size_t(buffer.size()));
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0) {
                error = qt_error_string(errno);
                break;
            }
            if (count == 0)
                break;
            if (out.write(buffer.constData(), count) != count) {
                error = out.errorString();
                break;
            }
        }
        struct stat status;
        if (error.isEmpty() && ::fstat(fd, &status) == 0) {
            const auto time = [](const struct timespec &value) {
                return QDateTime::fromMSecsSinceEpoch(qint64(value.tv_sec) * 1000 + value.tv_nsec / 1000000, Qt::UTC);
            };
            out.setFileTime(time(status.st_atim), QFileDevice::FileAccessTime);
            out.setFileTime(time(status.st_mtim), QFileDevice::FileModificationTime);
        }
        out.close();
        if (error.isEmpty() && !out.setPermissions(permissionsFromMode(mode)))
            error = out.errorString();
    }
    ::close(fd);
    return error;
}

QFile::Permissions permissionsFromMode(mode_t mode)
{
    QFile::Permissions permissions;
    const QPair<mode_t, QFile::Permissions> bits[] = {
        {S_IRUSR, QFile::ReadOwner | QFile::ReadUser}, {S_IWUSR, QFile::WriteOwner | QFile::WriteUser},
        {S_IXUSR, QFile::ExeOwner | QFile::ExeUser}, {S_IRGRP, QFile::ReadGroup}, {S_IWGRP, QFile::WriteGroup},
        {S_IXGRP, QFile::ExeGroup}, {S_IROTH, QFile::ReadOther}, {S_IWOTH, QFile::WriteOther},
        {S_IXOTH, QFile::ExeOther}};
    for (const auto &bit : bits) {
        if (mode & bit.first)
            permissions |= bit.second;
    }
    return permissions;
}

// The target of the link at path as stored, or empty.
QString linkTarget(const QString &path)
{
    QByteArray buffer(4096, '\0');
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), buffer.data(), size_t(buffer.size()));
    return length > 0 && length < buffer.size() ? QFile::decodeName(buffer.left(int(length))) : QString();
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
        if (RemoteClient::instance().isActive())
            return extractThroughServer(&archive);
        Lib7z::extractArchive(&archive, m_targetDir, m_callback);
    } catch (const Lib7z::SevenZipException &e) {
        return {false, tr("Error while extracting archive \"%1\": %2").arg(m_archivePath, e.message())};
    } catch (...) {
        return {false, tr("Unknown exception caught while extracting \"%1\".").arg(m_archivePath)};
    }
    return {true, QString()};
}

// The extraction writes as this user: with the privileged server in use it unpacks into a
// private folder first and puts each item into the target through the server.
QPair<bool, QString> ExtractArchiveOperation::Runnable::extractThroughServer(QFileDevice *archive)
{
    QTemporaryDir staging(QDir::tempPath() + QLatin1String("/extract-XXXXXX"));
    if (!staging.isValid())
        return {false, tr("Cannot create a folder to extract \"%1\" into: %2").arg(m_archivePath, staging.errorString())};
    StagingCallback stager(m_callback);
    stager.AddRef(); // owned here
    Lib7z::extractArchive(archive, staging.path(), &stager);

    const QDir stagingDir(staging.path());
    const QDir target(m_targetDir);
    for (const QString &staged : qAsConst(stager.paths)) {
        const QString relative = stagingDir.relativeFilePath(staged);
        if (relative.isEmpty() || relative == QLatin1String(".") || relative.startsWith(QLatin1String("../")))
            continue;
        const QString path = target.filePath(relative);
        struct stat status;
        if (::lstat(QFile::encodeName(staged).constData(), &status) != 0)
            continue; // a directory reported on the way that the item did not need
        QString error;
        if (S_ISDIR(status.st_mode)) {
            if (!QDir().mkpath(path))
                error = tr("Cannot create the directory.");
        } else if (m_callback && !m_callback->prepareForFile(path)) {
            error = tr("Cannot move the existing file aside.");
        } else if (S_ISLNK(status.st_mode)) {
            // Names travel absolute: a relative link points from where it is put.
            const QString pointee = linkTarget(staged);
            if (pointee.isEmpty() || !QFile::link(pointee.startsWith(QLatin1Char('/')) ? pointee : path.section(QLatin1Char('/'), 0, -2) + QLatin1Char('/') + pointee, path))
                error = tr("Cannot create the link.");
        } else {
            error = copyInto(staged, path, status.st_mode);
        }
        if (!error.isEmpty())
            return {false, tr("Cannot write \"%1\": %2").arg(QDir::toNativeSeparators(path), error)};
        if (m_callback)
            m_callback->setCurrentFile(path);
    }
    // Served by the server too: its files are this user's, so it may remove them.
    staging.remove();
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

    // While the privileged server serves, each entry goes to it in the listed order, from here.
    const bool served = RemoteClient::instance().isActive();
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
                if (served)
                    removeEntry(m_files.at(i));
                else if (::unlink(QFile::encodeName(m_files.at(i)).constData()) != 0 && errno != ENOENT)
                    left[size_t(i)] = 1;
            }
            report(chunk);
        }
    };

    const int threads = !served && count >= parallelFrom ? qBound(1, QThread::idealThreadCount(), maxThreads) : 1;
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
// While the privileged server serves, the calls go to it.
void WorkerThread::removeEntry(const QString &path)
{
    if (RivoUpdater::unlinkEntry(path) || errno == ENOENT)
        return;
    struct stat status;
    if ((errno == EISDIR || errno == EPERM) && ::lstat(QFile::encodeName(path).constData(), &status) == 0
        && S_ISDIR(status.st_mode)) {
        if (RivoUpdater::removeEmptyDirectory(path))
            return;
        if (errno == ENOTEMPTY || errno == EEXIST) {
            removeSystemGeneratedFiles(path);
            if (RivoUpdater::removeEmptyDirectory(path))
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
