// SPDX-License-Identifier: LGPL-2.1-or-later
#include "lib7z_extract.h"
#include "lib7z_facade_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include "7zip/PropID.h"

namespace Lib7z {

// -- the caller's hooks

ExtractCallback::ExtractCallback() = default;

ExtractCallback::~ExtractCallback() = default;

quint32 ExtractCallback::AddRef()
{
    return quint32(m_refCount.fetchAndAddOrdered(1) + 1);
}

quint32 ExtractCallback::Release()
{
    const int count = m_refCount.fetchAndAddOrdered(-1) - 1;
    if (count == 0)
        delete this;
    return quint32(count);
}

bool ExtractCallback::prepareForFile(const QString &)
{
    return true;
}

void ExtractCallback::setCurrentFile(const QString &) { }

Result ExtractCallback::setCompleted(quint64, quint64)
{
    return ResultOk;
}

namespace {

QString callbackTr(const char *text)
{
    return QCoreApplication::translate("ExtractCallbackImpl", text);
}

constexpr quint32 unixModePresent = 0x8000;
constexpr quint32 unixFileTypeSymLink = 0xA;

bool isInside(const QString &path, const QString &directory)
{
    if (path == directory)
        return true;
    if (directory == QLatin1String("/"))
        return path.startsWith(directory);
    return path.startsWith(directory + QLatin1Char('/'));
}

// Removes path and every path below it.
void removeWithDescendants(QSet<QString> *paths, const QString &path)
{
    if (!paths->remove(path))
        return;
    const QString prefix = path + QLatin1Char('/');
    for (auto it = paths->begin(); it != paths->end();) {
        if (it->startsWith(prefix))
            it = paths->erase(it);
        else
            ++it;
    }
}

class FileDescriptor
{
    Q_DISABLE_COPY(FileDescriptor)

public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) { }
    FileDescriptor(FileDescriptor &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) { }
    FileDescriptor &operator=(FileDescriptor &&other) noexcept
    {
        reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    ~FileDescriptor() { reset(); }

    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

int openRetrying(const char *path, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens path below the directory dirFd, letting the kernel refuse every way out of it: "..",
// absolute paths and links that lead out fail with EXDEV. Fails with ENOSYS where the kernel
// cannot resolve paths that way.
int openBeneath(int dirFd, const char *path, int flags, mode_t mode = 0)
{
#if defined(__linux__) && defined(SYS_openat2) && defined(RESOLVE_BENEATH)
    struct open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = quint64(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH;
    long fd;
    do {
        fd = ::syscall(SYS_openat2, dirFd, path, &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    return int(fd);
#else
    Q_UNUSED(dirFd)
    Q_UNUSED(path)
    Q_UNUSED(flags)
    Q_UNUSED(mode)
    errno = ENOSYS;
    return -1;
#endif
}

#ifdef O_PATH
constexpr int directoryHandleFlags = O_PATH | O_DIRECTORY;
#else
constexpr int directoryHandleFlags = O_RDONLY | O_DIRECTORY;
#endif

// Work that the extraction hands to its writer thread, in item order.
struct WriteCommand
{
    enum Kind {
        Open, // an item starts: its directories, and its file unless it is a directory
        Data, // bytes of the open file, in the writer's buffer
        Finish, // 7-Zip's result for the item, with its attributes and time
        Fail, // the extraction failed on its own side at this point
        Stop // nothing follows
    };

    Kind kind = Stop;
    UInt32 index = 0;
    bool isDirectory = false;
    mode_t createMode = 0666;
    QString itemPath; // as stored, with forward slashes
    size_t offset = 0; // Data: where the bytes are, how many, and how much of the buffer they hold
    size_t length = 0;
    size_t span = 0;
    const char *lent = nullptr; // Data: the producer's own bytes, which it keeps until written
    Int32 result = 0; // Finish
    bool hasAttributes = false;
    quint32 attributes = 0;
    bool hasTime = false;
    qint64 seconds = 0;
    HRESULT failure = S_OK; // Fail: the code, and the text or the exception
    QString error;
    std::exception_ptr exception;
};

// Carries commands and file data from the extraction's threads (one at a time) to the writer.
// Bounded in bytes and in commands: a producer that finds it full waits for the writer. Once
// the writer has failed it takes nothing more but the final Stop.
//
// File data is copied into the queue's buffer, so that decoding goes on while the writer works.
// With a small buffer, larger writes are lent instead: the producer waits until they are
// written, which costs no memory where the decoder holds its output anyway.
class WriteQueue
{
    Q_DISABLE_COPY(WriteQueue)

public:
    static constexpr size_t largeCapacity = 4u << 20; // bytes of file data in flight
    static constexpr size_t smallCapacity = 512u << 10; // the same when larger writes are lent
    static constexpr size_t chunkSize = 256u << 10; // at most this much per copied Data command
    static constexpr size_t lendAbove = 64u << 10; // with the small buffer: larger writes are lent
    static constexpr size_t maxCommands = 2048;
    static constexpr size_t batchSize = 64; // the writer wakes for this many, or after a moment

    explicit WriteQueue(bool lendLargeWrites)
        : m_lendLargeWrites(lendLargeWrites), m_capacity(lendLargeWrites ? smallCapacity : largeCapacity)
    { }

    HRESULT failure() const { return m_failure.load(std::memory_order_acquire); }

    // False when the writer has failed; the command is dropped then.
    bool push(WriteCommand &&command)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const bool last = command.kind == WriteCommand::Stop;
        while (!last && !failedLocked() && m_commands.size() >= maxCommands)
            waitForSpace(lock);
        if (!last && failedLocked())
            return false;
        const bool urgent = last || command.kind == WriteCommand::Fail;
        m_commands.push_back(std::move(command));
        if (m_consumerWaiting && (m_consumerIdle || urgent || m_commands.size() >= batchSize))
            m_work.notify_one();
        return true;
    }

    // Copies size bytes for the open file, or lends them; false when the writer has failed.
    bool pushData(const char *data, size_t size)
    {
        if (m_lendLargeWrites && size > lendAbove)
            return lendData(data, size);
        while (size > 0) {
            const size_t length = std::min(size, chunkSize);
            size_t offset = 0;
            size_t span = 0;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                for (;;) {
                    if (failedLocked())
                        return false;
                    if (m_used == 0)
                        m_head = 0;
                    // Contiguous: what does not fit before the end is skipped and counted with it.
                    const bool wraps = m_head + length > m_capacity;
                    const size_t skipped = wraps ? m_capacity - m_head : 0;
                    if (m_used + skipped + length <= m_capacity) {
                        offset = wraps ? 0 : m_head;
                        span = skipped + length;
                        break;
                    }
                    waitForSpace(lock);
                }
                if (!m_buffer)
                    m_buffer.reset(new char[m_capacity]);
                m_head = offset + length;
                m_used += span;
            }
            // The reserved bytes are the producer's until the command is queued.
            std::memcpy(m_buffer.get() + offset, data, length);
            WriteCommand command;
            command.kind = WriteCommand::Data;
            command.offset = offset;
            command.length = length;
            command.span = span;
            if (!push(std::move(command)))
                return false;
            data += length;
            size -= length;
        }
        return true;
    }

    // The writer's side: waits for commands and takes all there are.
    void take(std::deque<WriteCommand> *batch)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (m_commands.empty()) {
            m_consumerIdle = true;
            m_consumerWaiting = true;
            m_work.wait(lock);
        }
        m_consumerIdle = false;
        // Many small items come quickly one after another: a moment's wait for a batch spares
        // a wake-up for each of them.
        const auto ready = [this] {
            const WriteCommand::Kind kind = m_commands.back().kind;
            return m_commands.size() >= batchSize || m_producersWaiting > 0 || kind == WriteCommand::Stop
                || kind == WriteCommand::Fail;
        };
        if (!ready()) {
            m_consumerWaiting = true;
            m_work.wait_for(lock, std::chrono::milliseconds(1), ready);
        }
        m_consumerWaiting = false;
        batch->swap(m_commands);
        if (m_producersWaiting > 0)
            m_space.notify_all();
    }

    const char *data(const WriteCommand &command) const
    {
        return command.lent ? command.lent : m_buffer.get() + command.offset;
    }

    // Done with a Data command, written or dropped.
    void release(const WriteCommand &command)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (command.lent) {
            ++m_lentDone;
            m_space.notify_all();
            return;
        }
        m_used -= command.span;
        if (m_producersWaiting > 0 && m_used <= m_capacity / 2)
            m_space.notify_all();
    }

    // From the writer: nothing but the final Stop is taken from now on.
    void fail(HRESULT code)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_failure.load(std::memory_order_relaxed) == S_OK)
            m_failure.store(code, std::memory_order_release);
        m_space.notify_all();
    }

private:
    bool failedLocked() const { return m_failure.load(std::memory_order_relaxed) != S_OK; }

    bool lendData(const char *data, size_t size)
    {
        WriteCommand command;
        command.kind = WriteCommand::Data;
        command.lent = data;
        command.length = size;
        if (!push(std::move(command)))
            return false;
        std::unique_lock<std::mutex> lock(m_mutex);
        const quint64 ticket = ++m_lentGiven;
        // Written or dropped, the bytes are the producer's again only then.
        while (m_lentDone < ticket)
            waitForSpace(lock);
        return !failedLocked();
    }

    void waitForSpace(std::unique_lock<std::mutex> &lock)
    {
        ++m_producersWaiting;
        if (m_consumerWaiting)
            m_work.notify_one();
        m_space.wait(lock);
        --m_producersWaiting;
    }

    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_space;
    std::deque<WriteCommand> m_commands;
    const bool m_lendLargeWrites;
    const size_t m_capacity;
    std::unique_ptr<char[]> m_buffer; // allocated with the first data
    quint64 m_lentGiven = 0;
    quint64 m_lentDone = 0;
    size_t m_head = 0;
    size_t m_used = 0;
    bool m_consumerWaiting = false;
    bool m_consumerIdle = false;
    int m_producersWaiting = 0; // progress may fail on one thread while another writes
    std::atomic<HRESULT> m_failure {S_OK};
};

// The process's file-creation mask, read without changing it; -1 when it cannot be read.
int currentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray content = status.readAll();
    const int start = content.indexOf("\nUmask:");
    if (start < 0)
        return -1;
    const int end = content.indexOf('\n', start + 1);
    bool ok = false;
    const int mask = content.mid(start + 7, end < 0 ? -1 : end - start - 7).trimmed().toInt(&ok, 8);
    return ok ? mask : -1;
}

// The file system side of an extraction: directories, files, their data, times and modes, and
// links, item after item as the commands come. Runs on a thread of its own, so that decoding
// never waits on the file system; the caller's prepareForFile and setCurrentFile hooks run
// there. The first failure ends the writing; what follows it is dropped.
class ItemWriter
{
    Q_DISABLE_COPY(ItemWriter)

public:
    // lendLargeWrites: the decoder holds its output until a write returns, so larger writes
    // need no copy.
    ItemWriter(ExtractCallback *hooks, const QString &directory, bool lendLargeWrites)
        : m_hooks(hooks),
          m_directory(directory),
          m_targetPath(directory.isEmpty() ? QString()
                                           : QDir::cleanPath(QFileInfo(directory).absoluteFilePath())),
          m_umask(currentUmask()),
          m_queue(lendLargeWrites)
    {
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error &) {
            // No thread to be had: the commands run where they are given.
        }
    }

    ~ItemWriter() { finish(); }

    // Hands a command over, or runs it at once without a thread; false once the writer failed.
    bool push(WriteCommand &&command)
    {
        if (!m_thread.joinable()) {
            if (failure() == S_OK)
                execute(command);
            return failure() == S_OK;
        }
        return m_queue.push(std::move(command));
    }
    bool pushData(const char *data, size_t size)
    {
        if (!m_thread.joinable()) {
            if (failure() == S_OK)
                writeData(data, size);
            return failure() == S_OK;
        }
        return m_queue.pushData(data, size);
    }
    // The extraction fails on its own side: recorded in order, after what came before.
    HRESULT pushFailure(HRESULT code, const QString &error, std::exception_ptr exception = nullptr)
    {
        WriteCommand command;
        command.kind = WriteCommand::Fail;
        command.failure = code;
        command.error = error;
        command.exception = exception;
        push(std::move(command));
        return code;
    }

    // The caller cancels: what is still waiting for the writer is dropped, not written.
    void cancel(HRESULT code)
    {
        if (m_thread.joinable())
            m_queue.fail(code);
        else
            failWith(code);
    }

    // Waits until every command given so far has been run (or dropped after a failure).
    void finish()
    {
        if (m_thread.joinable()) {
            m_queue.push(WriteCommand());
            m_thread.join();
        }
        closeCurrentFile();
    }

    // S_OK until the first failure, then its code.
    HRESULT failure() const { return m_thread.joinable() ? m_queue.failure() : m_failure.load(); }
    // After finish(): the failure's text and exception.
    QString error() const { return m_error; }
    std::exception_ptr exception() const { return m_exception; }

private:
    void run();
    void execute(const WriteCommand &command);
    void failWith(HRESULT code)
    {
        if (m_failure == S_OK)
            m_failure = code;
        m_queue.fail(code);
    }
    HRESULT fail(const QString &error)
    {
        if (m_failure == S_OK)
            m_error = error;
        failWith(E_FAIL);
        return E_FAIL;
    }
    void keepException(std::exception_ptr exception)
    {
        if (m_failure == S_OK)
            m_exception = exception;
        failWith(E_ABORT);
    }

    QString itemName() const { return m_itemPath.isEmpty() ? QString::number(m_index) : m_itemPath; }
    HRESULT checkItemPath(const QString &itemPath, UInt32 index);
    HRESULT checkParents(const QString &parentPath, const QString &itemPath);
    QString canonicalDirectory();
    void rememberIfPlain(const QString &directory);
    int openBelowTarget(const QString &relativePath, int flags, mode_t mode = 0);
    bool openTarget(QStringList *created);
    bool ensureDirectoryBeneath(const QString &relativePath, QStringList *created);
    HRESULT openFile(const QString &path, const QString &relativePath, const QString &parentPath,
                     bool beneath, mode_t mode);
    HRESULT open(const WriteCommand &command);
    void writeData(const char *data, size_t size);
    void closeCurrentFile() { m_file.reset(); }
    HRESULT finishItem(const WriteCommand &command);
    HRESULT finishSymLink(const QString &path);
    void applyTimeAndPermissions(const QString &path, const WriteCommand &command);

    ExtractCallback *const m_hooks;
    const QString m_directory;
    const QString m_targetPath; // absolute and clean
    const int m_umask;
    QString m_canonicalDirectory;
    // Directories below the target, without links on the way, that exist. Only a file item
    // can take the place of one (after it was moved aside), which drops it and all below it.
    QSet<QString> m_plainDirectories;

    // The target directory, once it exists; paths below it are opened through the kernel's
    // beneath-resolution while that works (m_beneath), which refuses every way out in the same
    // call. Whatever it cannot resolve is checked the slow way above.
    FileDescriptor m_targetFd;
    bool m_beneath = true;
    // Relative paths of directories that exist and resolve beneath the target (the same rule
    // as m_plainDirectories for being dropped).
    QSet<QString> m_knownDirectories;

    UInt32 m_index = 0;
    QString m_itemPath; // as stored, with forward slashes
    QString m_currentPath; // absolute path of the current item, empty until it is opened
    bool m_currentIsDirectory = false;
    FileDescriptor m_file; // the current file item's, until it is finished
    bool m_fileIsNew = false; // created by this item with its final mode
    mode_t m_fileMode = 0666;

    std::atomic<HRESULT> m_failure {S_OK}; // without a thread, a cancel may come from another one
    QString m_error;
    std::exception_ptr m_exception;

    WriteQueue m_queue;
    std::thread m_thread;
};

void ItemWriter::run()
{
    std::deque<WriteCommand> batch;
    for (;;) {
        m_queue.take(&batch);
        for (const WriteCommand &command : batch) {
            if (command.kind == WriteCommand::Stop)
                return;
            if (m_failure == S_OK && m_queue.failure() == S_OK)
                execute(command);
            if (command.kind == WriteCommand::Data)
                m_queue.release(command);
        }
        batch.clear();
    }
}

void ItemWriter::execute(const WriteCommand &command)
{
    try {
        switch (command.kind) {
        case WriteCommand::Open:
            open(command);
            break;
        case WriteCommand::Data:
            writeData(m_queue.data(command), command.length);
            break;
        case WriteCommand::Finish:
            finishItem(command);
            break;
        case WriteCommand::Fail:
            if (command.exception) {
                keepException(command.exception);
            } else {
                if (m_failure == S_OK)
                    m_error = command.error;
                failWith(command.failure);
            }
            break;
        case WriteCommand::Stop:
            break;
        }
    } catch (...) {
        keepException(std::current_exception());
    }
}

// Items never leave the target directory: no absolute paths, no empty ones, no "..".
HRESULT ItemWriter::checkItemPath(const QString &itemPath, UInt32 index)
{
    if (itemPath.isEmpty())
        return fail(callbackTr("Cannot extract archive item %1: its path is empty.").arg(index));
    if (itemPath.startsWith(QLatin1Char('/'))) {
        return fail(callbackTr("Cannot extract archive item \"%1\": its path is absolute.")
                        .arg(QDir::toNativeSeparators(itemPath)));
    }
    const QStringList parts = itemPath.split(QLatin1Char('/'));
    if (parts.contains(QLatin1String(".."))) {
        return fail(callbackTr("Cannot extract archive item \"%1\": its path leads outside the target "
                               "directory.")
                        .arg(QDir::toNativeSeparators(itemPath)));
    }
    return S_OK;
}

QString ItemWriter::canonicalDirectory()
{
    if (m_canonicalDirectory.isEmpty())
        m_canonicalDirectory = QFileInfo(m_targetPath).canonicalFilePath();
    return m_canonicalDirectory;
}

void ItemWriter::rememberIfPlain(const QString &directory)
{
    if (m_plainDirectories.contains(directory))
        return;
    const QString target = canonicalDirectory();
    if (!target.isEmpty()
        && QFileInfo(directory).canonicalFilePath() == target + directory.mid(m_targetPath.size()))
        m_plainDirectories.insert(directory);
}

// Nothing is written through a symbolic link that leads out of the target directory: the
// deepest existing directory on the way to the item must resolve inside it.
HRESULT ItemWriter::checkParents(const QString &parentPath, const QString &itemPath)
{
    if (m_plainDirectories.contains(parentPath))
        return S_OK;

    const QString &target = m_targetPath;
    QString path = parentPath;
    for (;;) {
        const QFileInfo info(path);
        if (info.exists() || info.isSymLink())
            break;
        if (path.size() <= target.size())
            return S_OK; // nothing of the target exists yet; all of it will be created
        path.truncate(path.lastIndexOf(QLatin1Char('/')));
    }

    const QFileInfo existing(path);
    const QString resolved = existing.canonicalFilePath();
    const QString directory = canonicalDirectory();
    if (resolved.isEmpty() || directory.isEmpty() || !isInside(resolved, directory)) {
        return fail(callbackTr("Cannot extract archive item \"%1\": \"%2\" leads outside the target "
                               "directory.")
                        .arg(QDir::toNativeSeparators(itemPath), QDir::toNativeSeparators(path)));
    }
    return S_OK;
}

int ItemWriter::openBelowTarget(const QString &relativePath, int flags, mode_t mode)
{
    const int fd = openBeneath(m_targetFd.get(), QFile::encodeName(relativePath).constData(), flags, mode);
    // Not offered here (or filtered out): the slow way from now on.
    if (fd < 0 && (errno == ENOSYS || errno == EPERM))
        m_beneath = false;
    return fd;
}

// Opens the target directory, creating it when missing.
bool ItemWriter::openTarget(QStringList *created)
{
    if (m_targetFd.isValid())
        return true;
    const QByteArray path = QFile::encodeName(m_targetPath);
    m_targetFd.reset(openRetrying(path.constData(), directoryHandleFlags));
    if (!m_targetFd.isValid() && errno == ENOENT && ::mkdir(path.constData(), 0777) == 0) {
        if (created)
            created->append(m_targetPath);
        m_targetFd.reset(openRetrying(path.constData(), directoryHandleFlags));
    }
    return m_targetFd.isValid();
}

// Makes the directory at relativePath ("" is the target) exist, creating what is missing on the
// way (appended to created, outermost first, when given). False when the kernel cannot tell
// that it lies beneath the target, or cannot create it: the caller then checks the slow way.
bool ItemWriter::ensureDirectoryBeneath(const QString &relativePath, QStringList *created)
{
    if (!m_beneath)
        return false;
    if (relativePath.isEmpty())
        return openTarget(created);
    if (m_knownDirectories.contains(relativePath))
        return true;

    const int slash = relativePath.lastIndexOf(QLatin1Char('/'));
    const QString parent = slash < 0 ? QString() : relativePath.left(slash);
    if (!ensureDirectoryBeneath(parent, created))
        return false;
    FileDescriptor parentFd;
    if (!parent.isEmpty()) {
        parentFd.reset(openBelowTarget(parent, directoryHandleFlags));
        if (!parentFd.isValid())
            return false;
    }
    const int directoryFd = parent.isEmpty() ? m_targetFd.get() : parentFd.get();

    const QByteArray name = QFile::encodeName(relativePath.mid(slash + 1));
    if (::mkdirat(directoryFd, name.constData(), 0777) == 0) {
        if (created) {
            const QString separator
                = m_targetPath.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/");
            created->append(m_targetPath + separator + relativePath);
        }
    } else {
        struct stat status;
        if (errno != EEXIST || ::fstatat(directoryFd, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        if (S_ISLNK(status.st_mode)) {
            const FileDescriptor resolved(openBelowTarget(relativePath, directoryHandleFlags));
            if (!resolved.isValid())
                return false;
        } else if (!S_ISDIR(status.st_mode)) {
            return false;
        }
    }
    m_knownDirectories.insert(relativePath);
    return true;
}

HRESULT ItemWriter::openFile(const QString &path, const QString &relativePath, const QString &parentPath,
                             bool beneath, mode_t mode)
{
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW;
    m_fileIsNew = false;
    if (beneath) {
        // A new file gets its mode with its creation, which mostly spares changing it later.
        m_file.reset(openBelowTarget(relativePath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode));
        if (m_file.isValid()) {
            m_fileIsNew = true;
            m_fileMode = mode;
            return S_OK;
        }
        if (errno == EEXIST)
            m_file.reset(openBelowTarget(relativePath, flags, 0666));
        if (m_file.isValid())
            return S_OK;
        // A link in the file's place, or a way the kernel does not resolve beneath the target.
        const HRESULT result = checkParents(parentPath, m_itemPath);
        if (result != S_OK)
            return result;
    }

    // Never write through an existing link: it goes, and a regular file takes its place.
    if (QFileInfo(path).isSymLink() && !QFile::remove(path))
        return fail(callbackTr("Cannot remove already existing symlink %1.").arg(path));
    m_file.reset(openRetrying(QFile::encodeName(path).constData(), flags, 0666));
    if (!m_file.isValid()) {
        return fail(callbackTr("Cannot open file \"%1\" for writing: %2")
                        .arg(QDir::toNativeSeparators(path), qt_error_string(errno)));
    }
    return S_OK;
}

HRESULT ItemWriter::open(const WriteCommand &command)
{
    m_index = command.index;
    m_itemPath = command.itemPath;
    m_currentPath.clear();
    closeCurrentFile();
    const bool isDirectory = command.isDirectory;
    const UInt32 index = command.index;

    HRESULT result = checkItemPath(m_itemPath, index);
    if (result != S_OK)
        return result;

    const QString absolutePath = QDir::cleanPath(m_targetPath + QLatin1Char('/') + m_itemPath);
    const QFileInfo fileInfo(absolutePath);
    if (absolutePath == m_targetPath) {
        // "." stands for the target directory itself: nothing to write for a directory.
        if (isDirectory)
            return S_OK;
        return fail(callbackTr("Cannot extract archive item %1: its path is empty.").arg(index));
    }
    const QString relativePath
        = absolutePath.mid(m_targetPath.size() + (m_targetPath.endsWith(QLatin1Char('/')) ? 0 : 1));
    const int slash = relativePath.lastIndexOf(QLatin1Char('/'));
    const QString parentPath = fileInfo.absolutePath();

    // A file item may take the place of a directory, which then no longer is what was known.
    if (!isDirectory) {
        removeWithDescendants(&m_knownDirectories, relativePath);
        removeWithDescendants(&m_plainDirectories, absolutePath);
    }

    DirectoryGuard guard(parentPath);
    QStringList created;
    const bool beneath = ensureDirectoryBeneath(slash < 0 ? QString() : relativePath.left(slash), &created)
        && (!isDirectory || ensureDirectoryBeneath(relativePath, nullptr));
    if (!created.isEmpty() && created.last() == parentPath)
        guard.markCreated();
    if (!beneath) {
        result = checkParents(parentPath, m_itemPath);
        if (result != S_OK)
            return result;
        if (isDirectory && fileInfo.isSymLink()) {
            const QString resolved = fileInfo.canonicalFilePath();
            if (resolved.isEmpty() || !isInside(resolved, canonicalDirectory())) {
                return fail(
                    callbackTr("Cannot extract archive item \"%1\": \"%2\" leads outside the "
                               "target directory.")
                        .arg(QDir::toNativeSeparators(m_itemPath), QDir::toNativeSeparators(absolutePath)));
            }
        }
        created += guard.tryCreate();
        rememberIfPlain(parentPath);
        if (isDirectory)
            QDir(parentPath).mkdir(fileInfo.fileName());
    }

    for (const QString &directory : qAsConst(created))
        m_hooks->setCurrentFile(directory);

    if (!isDirectory && !m_hooks->prepareForFile(absolutePath)) {
        failWith(E_FAIL);
        return E_FAIL;
    }

    m_hooks->setCurrentFile(absolutePath);

    m_currentIsDirectory = isDirectory;
    if (isDirectory) {
        guard.release();
        m_currentPath = absolutePath;
        return S_OK;
    }

    result = openFile(absolutePath, relativePath, parentPath, beneath, command.createMode);
    if (result != S_OK)
        return result;
    guard.release();
    m_currentPath = absolutePath;
    return S_OK;
}

void ItemWriter::writeData(const char *data, size_t size)
{
    if (!m_file.isValid()) {
        failWith(E_FAIL);
        return;
    }
    while (size > 0) {
        const ssize_t written = ::write(m_file.get(), data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            failWith(E_FAIL);
            return;
        }
        data += written;
        size -= size_t(written);
    }
}

HRESULT ItemWriter::finishItem(const WriteCommand &command)
{
    // Corrupt data is never reported as success, and the damaged file does not stay.
    using namespace NArchive::NExtract::NOperationResult;
    const Int32 result = command.result;
    const QString item = QDir::toNativeSeparators(itemName());
    // The item's file closes on every way out of here.
    const auto closeFile = qScopeGuard([this] { closeCurrentFile(); });
    if (result != kOK && !m_currentIsDirectory && !m_currentPath.isEmpty()) {
        closeCurrentFile();
        QFile::remove(m_currentPath);
    }
    switch (result) {
    case kOK:
        break;
    case kUnsupportedMethod:
        return fail(
            callbackTr("Cannot extract archive item \"%1\": unsupported compression method.").arg(item));
    case kDataError:
        return fail(callbackTr("Cannot extract archive item \"%1\": data error.").arg(item));
    case kCRCError:
        return fail(callbackTr("Cannot extract archive item \"%1\": CRC error.").arg(item));
    case kUnexpectedEnd:
        return fail(callbackTr("Cannot extract archive item \"%1\": unexpected end of data.").arg(item));
    case kWrongPassword:
        return fail(callbackTr("Cannot extract archive item \"%1\": it is encrypted.").arg(item));
    default:
        return fail(callbackTr("Cannot extract archive item \"%1\": error %2.").arg(item).arg(result));
    }

    if (m_currentPath.isEmpty())
        return S_OK;
    const QString path = m_currentPath;
    m_currentPath.clear();

    if (command.hasAttributes && (command.attributes >> 28) == unixFileTypeSymLink)
        return finishSymLink(path);

    applyTimeAndPermissions(path, command);
    return S_OK;
}

// A link item arrives as a file that holds the link's target.
HRESULT ItemWriter::finishSymLink(const QString &path)
{
    closeCurrentFile();
    if (QFileInfo(path).isSymLink()) {
        return fail(callbackTr("Cannot create symlink at \"%1\". Another one is already existing.")
                        .arg(QDir::toNativeSeparators(path)));
    }

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(
            callbackTr("Cannot read symlink target from file \"%1\".").arg(QDir::toNativeSeparators(path)));
    QByteArray data = file.readAll();
    file.close();
    file.remove();

    const int end = data.indexOf('\0');
    if (end >= 0)
        data.truncate(end);
    const QString target = QString::fromUtf8(data);

    QFile link(target);
    if (!link.link(path))
        return fail(callbackTr("Cannot create symlink at %1: %2").arg(path, link.errorString()));
    return S_OK;
}

void ItemWriter::applyTimeAndPermissions(const QString &path, const WriteCommand &command)
{
    const bool hasMode = command.hasAttributes && (command.attributes & unixModePresent);
    const mode_t mode = mode_t((command.attributes >> 16) & 0777);
    if (m_currentIsDirectory) {
        // Directories keep their time, as their contents are written after them.
        if (hasMode)
            QFile::setPermissions(path, permissionsFromUnixMode(command.attributes >> 16));
        return;
    }

    // On the open file, one call each. Failures are ignored: the file keeps the time of
    // writing and the mode it was created with.
    if (!m_file.isValid())
        return;
    if (command.hasTime) {
        struct timespec times[2];
        times[0].tv_sec = time_t(command.seconds);
        times[0].tv_nsec = 0;
        times[1] = times[0];
        ::futimens(m_file.get(), times);
    }
    // The owner, group and other bits, as permissionsFromUnixMode keeps them; a file this item
    // created already has them unless the creation mask took some away.
    const bool modeIsSet = m_fileIsNew && m_fileMode == mode && m_umask >= 0 && (mode & mode_t(m_umask)) == 0;
    if (hasMode && !modeIsSet)
        ::fchmod(m_file.get(), mode);
}

// A file item's data: copied for the writer, which may still be busy with earlier items.
class QueuedOutStream final : public ComObject<ISequentialOutStream>
{
public:
    explicit QueuedOutStream(ItemWriter *writer) : m_writer(writer) { }

    Z7_COM7F_IMP(Write(const void *data, UInt32 size, UInt32 *processedSize))

private:
    ItemWriter *const m_writer;
};

Z7_COM7F_IMF(QueuedOutStream::Write(const void *data, UInt32 size, UInt32 *processedSize))
{
    if (processedSize)
        *processedSize = 0;
    if (!m_writer->pushData(static_cast<const char *>(data), size))
        return m_writer->failure();
    if (processedSize)
        *processedSize = size;
    return S_OK;
}

// What 7-Zip sees of one extraction: reads each item's properties and hands the item to the
// writer. 7-Zip may call it from its worker threads, and progress may arrive while an item is
// being opened or finished.
class ExtractCallbackImpl final : public ComObject<IArchiveExtractCallback>
{
public:
    ExtractCallbackImpl(ExtractCallback *hooks, const CArc *arc, const QString &directory, ItemWriter *writer)
        : m_hooks(hooks), m_arc(arc), m_directory(directory), m_writer(writer)
    { }

    Z7_COM7F_IMP(SetTotal(UInt64 total))
    Z7_COM7F_IMP(SetCompleted(const UInt64 *completeValue))
    Z7_COM7F_IMP(GetStream(UInt32 index, ISequentialOutStream **outStream, Int32 askExtractMode))
    Z7_COM7F_IMP(PrepareOperation(Int32 askExtractMode))
    Z7_COM7F_IMP(SetOperationResult(Int32 opRes))

private:
    // Exceptions must not unwind through 7-Zip, which may run us on a thread of its own: the
    // writer keeps the first one for extractArchive to rethrow, and the extraction aborts.
    HRESULT keepException() { return m_writer->pushFailure(E_ABORT, QString(), std::current_exception()); }

    HRESULT getStream(UInt32 index, ISequentialOutStream **outStream);
    HRESULT setOperationResult(Int32 result);

    ExtractCallback *const m_hooks;
    const CArc *const m_arc;
    const QString m_directory;
    ItemWriter *const m_writer;

    std::atomic<UInt64> m_total {0};
    std::atomic<UInt64> m_completed {0};
    UInt32 m_index = 0;
    bool m_currentIsDirectory = false;
};

Z7_COM7F_IMF(ExtractCallbackImpl::SetTotal(UInt64 total))
{
    m_total = total;
    return S_OK;
}

Z7_COM7F_IMF(ExtractCallbackImpl::SetCompleted(const UInt64 *completeValue))
{
    try {
        if (const HRESULT failure = m_writer->failure())
            return failure;
        if (completeValue)
            m_completed = *completeValue;
        const UInt64 total = m_total;
        if (total == 0)
            return S_OK;
        const HRESULT result = m_hooks->setCompleted(m_completed, total);
        if (result != S_OK)
            m_writer->cancel(result);
        return result;
    } catch (...) {
        return keepException();
    }
}

Z7_COM7F_IMF(ExtractCallbackImpl::PrepareOperation(Int32))
{
    return S_OK;
}

Z7_COM7F_IMF(ExtractCallbackImpl::GetStream(UInt32 index, ISequentialOutStream **outStream, Int32))
{
    *outStream = nullptr;
    try {
        return getStream(index, outStream);
    } catch (...) {
        return keepException();
    }
}

Z7_COM7F_IMF(ExtractCallbackImpl::SetOperationResult(Int32 opRes))
{
    try {
        return setOperationResult(opRes);
    } catch (...) {
        return keepException();
    }
}

HRESULT ExtractCallbackImpl::getStream(UInt32 index, ISequentialOutStream **outStream)
{
    if (m_directory.isEmpty())
        return E_FAIL;
    if (const HRESULT failure = m_writer->failure())
        return failure;
    m_index = index;

    UString path;
    if (m_arc->GetItem_Path(index, path) != S_OK)
        return m_writer->pushFailure(E_FAIL, callbackTr("Cannot retrieve path of archive item %1.").arg(index));

    bool isDirectory = false;
    if (Archive_IsItem_Dir(m_arc->Archive, index, isDirectory) != S_OK)
        throw SevenZipException(
            tr("Cannot retrieve property %1 for item %2.").arg(int(kpidIsDir)).arg(index));
    m_currentIsDirectory = isDirectory;

    WriteCommand command;
    command.kind = WriteCommand::Open;
    command.index = index;
    command.isDirectory = isDirectory;
    command.itemPath = UString2QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
    // The mode a new file is created with; the item's attributes are read again once it is done.
    NWindows::NCOM::CPropVariant attributes;
    if (!isDirectory && m_arc->Archive->GetProperty(index, kpidAttrib, &attributes) == S_OK
        && attributes.vt == VT_UI4 && (attributes.ulVal & unixModePresent)
        && (attributes.ulVal >> 28) != unixFileTypeSymLink) {
        command.createMode = mode_t((attributes.ulVal >> 16) & 0777);
    }
    if (!m_writer->push(std::move(command)))
        return m_writer->failure();

    if (!isDirectory) {
        CMyComPtr<ISequentialOutStream> stream(new QueuedOutStream(m_writer));
        *outStream = stream.Detach();
    }
    return S_OK;
}

HRESULT ExtractCallbackImpl::setOperationResult(Int32 result)
{
    if (m_directory.isEmpty())
        return S_OK;
    if (const HRESULT failure = m_writer->failure())
        return failure;

    WriteCommand command;
    command.kind = WriteCommand::Finish;
    command.index = m_index;
    command.result = result;
    if (result == NArchive::NExtract::NOperationResult::kOK) {
        const NWindows::NCOM::CPropVariant attributes
            = readProperty(m_arc->Archive, int(m_index), kpidAttrib);
        command.hasAttributes = attributes.vt == VT_UI4;
        command.attributes = command.hasAttributes ? quint32(attributes.ulVal) : 0;
        if (!m_currentIsDirectory) {
            try {
                FILETIME time;
                if (getFileTimeFromProperty(m_arc->Archive, int(m_index), kpidMTime, &time)) {
                    const quint64 ticks = (quint64(time.dwHighDateTime) << 32) | time.dwLowDateTime;
                    // 100-nanosecond ticks since 1601 to whole seconds since 1970.
                    command.seconds = qint64(ticks / 10000000) - Q_INT64_C(11644473600);
                    command.hasTime = true;
                }
            } catch (const SevenZipException &) {
                // No usable time: the file keeps the time of writing.
            }
        }
    }
    if (!m_writer->push(std::move(command)))
        return m_writer->failure();
    // A damaged item ends the extraction here, as the writer reports it.
    return result == NArchive::NExtract::NOperationResult::kOK ? S_OK : E_FAIL;
}

// The dictionary of the largest LZMA2 coder named in an archive's method text ("LZMA2:25",
// "LZMA2:3m", "LZMA2:1536k"); 0 when there is none.
quint64 lzma2Dictionary(const QString &methods)
{
    quint64 largest = 0;
    const QLatin1String prefix("LZMA2:");
    for (const QString &method : methods.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (!method.startsWith(prefix))
            continue;
        QString value = method.mid(prefix.size());
        int shift = -1;
        if (value.endsWith(QLatin1Char('k')))
            shift = 10;
        else if (value.endsWith(QLatin1Char('m')))
            shift = 20;
        if (shift >= 0)
            value.chop(1);
        bool ok = false;
        const quint64 number = value.toULongLong(&ok);
        if (!ok || number > (shift >= 0 ? 4096 : 32))
            continue;
        largest = qMax(largest, shift >= 0 ? number << shift : Q_UINT64_C(1) << number);
    }
    return largest;
}

// 7-Zip's multi-threaded LZMA2 decoder gives out each block of the stream only once it is
// whole, and a block holds four dictionaries of data. With one block per solid block, or one
// and a small rest, it gains little and holds everything back from the writer until the
// block ends; decoding on one thread streams to the writer as it goes, with far less memory.
// True when the decoder streams its output; false when it may hold whole blocks.
bool preferStreamingDecoder(IInArchive *archive)
{
    NWindows::NCOM::CPropVariant methods;
    if (archive->GetArchiveProperty(kpidMethod, &methods) != S_OK || methods.vt != VT_BSTR)
        return true;
    const quint64 dictionary = lzma2Dictionary(QString::fromWCharArray(methods.bstrVal));
    if (dictionary == 0)
        return true;
    // As 7-Zip's decoder computes the block it expects.
    const quint64 mebibyte = Q_UINT64_C(1) << 20;
    const quint64 block
        = (qMax(dictionary, qBound(mebibyte, dictionary << 2, Q_UINT64_C(1) << 28)) + mebibyte - 1)
        & ~(mebibyte - 1);

    // The unpacked size of each solid block.
    UInt32 count = 0;
    if (archive->GetNumberOfItems(&count) != S_OK)
        return false;
    QHash<UInt32, quint64> sizes;
    for (UInt32 i = 0; i < count; ++i) {
        NWindows::NCOM::CPropVariant folder;
        NWindows::NCOM::CPropVariant size;
        if (archive->GetProperty(i, kpidBlock, &folder) != S_OK || archive->GetProperty(i, kpidSize, &size) != S_OK)
            return false;
        if (folder.vt != VT_UI4)
            continue;
        if (size.vt != VT_UI8)
            return false;
        quint64 &sum = sizes[folder.ulVal];
        sum = size.uhVal.QuadPart > std::numeric_limits<quint64>::max() - sum ? std::numeric_limits<quint64>::max()
                                                                              : sum + size.uhVal.QuadPart;
        if (sum >= block + block / 2)
            return false; // several blocks to decode at once
    }
    if (sizes.isEmpty())
        return false; // no solid blocks to tell by

    CMyComPtr<ISetProperties> setProperties;
    archive->QueryInterface(IID_ISetProperties, reinterpret_cast<void **>(&setProperties));
    if (!setProperties)
        return false;
    const wchar_t *names[] = {L"mt"};
    NWindows::NCOM::CPropVariant values[1];
    values[0] = UInt32(1);
    return setProperties->SetProperties(names, values, 1) == S_OK;
}

void extractArchiveImpl(QFileDevice *archive, const QString &directory, ExtractCallback *callback)
{
    DirectoryGuard outerGuard(
        QFileInfo(directory).absolutePath().replace(QLatin1Char('\\'), QLatin1Char('/')));
    outerGuard.tryCreate();

    OpenedArchive opened;
    if (opened.open(archive) != S_OK || opened.link().Arcs.IsEmpty()) {
        throw SevenZipException(
            tr("Cannot open archive \"%1\".").arg(QDir::toNativeSeparators(archive->fileName())));
    }

    // In a chain the outer archives only hold the next one (a split archive holds the
    // joined 7z archive): only the innermost one is unpacked.
    CArchiveLink &link = opened.link();
    const CArc &arc = link.Arcs.Back();
    const bool streaming = preferStreamingDecoder(arc.Archive);

    ItemWriter writer(callback, directory, !streaming);
    CMyComPtr<IArchiveExtractCallback> extractCallback(new ExtractCallbackImpl(callback, &arc, directory, &writer));
    const HRESULT extracted = arc.Archive->Extract(nullptr, UInt32(-1), 0, extractCallback);
    writer.finish();
    if (writer.exception())
        std::rethrow_exception(writer.exception());
    // The extraction's own text, or none: a text left by an earlier one never shows here. The
    // writer's first failure comes before whatever 7-Zip made of it.
    const QString error = writer.error();
    setLastError(error);
    const HRESULT result = writer.failure() != S_OK ? writer.failure() : extracted;
    if (result != S_OK)
        throw SevenZipException(errorMessageFrom7zResult(result));
    if (!error.isEmpty())
        throw SevenZipException(error);

    outerGuard.release();
}

} // namespace

void extractArchive(QFileDevice *archive, const QString &directory, ExtractCallback *callback)
{
    initSevenZ();
    // The last error text belongs to this extraction from here on.
    setLastError(QString());

    // A caller's callback gets a reference that is never given back: the caller owns it.
    std::unique_ptr<ExtractCallback> defaultCallback;
    if (callback) {
        callback->AddRef();
    } else {
        defaultCallback = std::make_unique<ExtractCallback>();
        callback = defaultCallback.get();
    }

    callAtEdge([&] { extractArchiveImpl(archive, directory, callback); }, PassSevenZipOnly,
               QT_TRANSLATE_NOOP("Lib7z", "Unknown exception caught (%1)."),
               "void Lib7z::extractArchive(QFileDevice *, const QString &, Lib7z::ExtractCallback *)");
}

} // namespace Lib7z
