// SPDX-License-Identifier: LGPL-2.1-or-later
#include "lib7z_extract.h"
#include "lib7z_facade_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <exception>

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

// The data of one file item. The extraction keeps a reference, so that the file's time and mode
// are set on the open file before it closes.
class FileOutStream final : public ComObject<ISequentialOutStream>
{
public:
    explicit FileOutStream(FileDescriptor file) : m_file(std::move(file)) { }

    Z7_COM7F_IMP(Write(const void *data, UInt32 size, UInt32 *processedSize))

    int descriptor() const { return m_file.get(); }
    void close() { m_file.reset(); }

private:
    FileDescriptor m_file;
};

Z7_COM7F_IMF(FileOutStream::Write(const void *data, UInt32 size, UInt32 *processedSize))
{
    if (processedSize)
        *processedSize = 0;
    if (!m_file.isValid())
        return E_FAIL;
    ssize_t written;
    do {
        written = ::write(m_file.get(), data, size);
    } while (written < 0 && errno == EINTR);
    if (written < 0)
        return E_FAIL;
    if (processedSize)
        *processedSize = UInt32(written);
    return S_OK;
}

// What 7-Zip sees of one extraction. Keeps the extraction's state and its error text, and
// calls the caller's hooks. 7-Zip may call it from its worker threads, and progress may
// arrive while an item is being opened or finished.
class ExtractCallbackImpl final : public ComObject<IArchiveExtractCallback>
{
public:
    ExtractCallbackImpl(ExtractCallback *hooks, const CArc *arc, const QString &directory)
        : m_hooks(hooks),
          m_arc(arc),
          m_directory(directory),
          m_targetPath(directory.isEmpty() ? QString()
                                           : QDir::cleanPath(QFileInfo(directory).absoluteFilePath()))
    { }

    Z7_COM7F_IMP(SetTotal(UInt64 total))
    Z7_COM7F_IMP(SetCompleted(const UInt64 *completeValue))
    Z7_COM7F_IMP(GetStream(UInt32 index, ISequentialOutStream **outStream, Int32 askExtractMode))
    Z7_COM7F_IMP(PrepareOperation(Int32 askExtractMode))
    Z7_COM7F_IMP(SetOperationResult(Int32 opRes))

    QString error() const
    {
        QMutexLocker locker(&m_mutex);
        return m_error;
    }

    void rethrowCaught()
    {
        std::exception_ptr caught;
        {
            QMutexLocker locker(&m_mutex);
            caught = m_exception;
        }
        if (caught)
            std::rethrow_exception(caught);
    }

private:
    HRESULT fail(const QString &error)
    {
        QMutexLocker locker(&m_mutex);
        m_error = error;
        return E_FAIL;
    }

    // Exceptions must not unwind through 7-Zip, which may run us on a thread of its own: keep
    // the first one for extractArchive to rethrow and abort the extraction.
    HRESULT keepException()
    {
        QMutexLocker locker(&m_mutex);
        if (!m_exception)
            m_exception = std::current_exception();
        return E_ABORT;
    }

    QString itemName(UInt32 index) const;
    HRESULT checkItemPath(const QString &itemPath, UInt32 index);
    HRESULT checkParents(const QString &parentPath, const QString &itemPath);
    QString canonicalDirectory();
    void rememberIfPlain(const QString &directory);
    int openBelowTarget(const QString &relativePath, int flags, mode_t mode = 0);
    bool openTarget(QStringList *created);
    bool ensureDirectoryBeneath(const QString &relativePath, QStringList *created);
    HRESULT openFile(const QString &path, const QString &relativePath, const QString &parentPath,
                     bool beneath, FileDescriptor *file);
    HRESULT getStream(UInt32 index, ISequentialOutStream **outStream);
    void closeCurrentFile();
    HRESULT finishSymLink(const QString &path);
    void applyTimeAndPermissions(const QString &path, bool isDirectory,
                                 const NWindows::NCOM::CPropVariant &attributes);
    HRESULT setOperationResult(Int32 result);

    ExtractCallback *const m_hooks;
    const CArc *const m_arc;
    const QString m_directory;
    const QString m_targetPath; // absolute and clean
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
    CMyComPtr<FileOutStream> m_stream; // the current file item's, until it is finished

    std::atomic<UInt64> m_total {0};
    std::atomic<UInt64> m_completed {0};
    UInt32 m_index = 0;
    QString m_itemPath; // as stored, with forward slashes
    QString m_currentPath; // absolute path of the current item, empty until it is opened
    bool m_currentIsDirectory = false;

    mutable QMutex m_mutex;
    QString m_error;
    std::exception_ptr m_exception;
};

Z7_COM7F_IMF(ExtractCallbackImpl::SetTotal(UInt64 total))
{
    m_total = total;
    return S_OK;
}

Z7_COM7F_IMF(ExtractCallbackImpl::SetCompleted(const UInt64 *completeValue))
{
    try {
        if (completeValue)
            m_completed = *completeValue;
        const UInt64 total = m_total;
        if (total == 0)
            return S_OK;
        return m_hooks->setCompleted(m_completed, total);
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

QString ExtractCallbackImpl::itemName(UInt32 index) const
{
    return m_itemPath.isEmpty() ? QString::number(index) : m_itemPath;
}

// Items never leave the target directory: no absolute paths, no empty ones, no "..".
HRESULT ExtractCallbackImpl::checkItemPath(const QString &itemPath, UInt32 index)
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

QString ExtractCallbackImpl::canonicalDirectory()
{
    if (m_canonicalDirectory.isEmpty())
        m_canonicalDirectory = QFileInfo(m_targetPath).canonicalFilePath();
    return m_canonicalDirectory;
}

void ExtractCallbackImpl::rememberIfPlain(const QString &directory)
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
HRESULT ExtractCallbackImpl::checkParents(const QString &parentPath, const QString &itemPath)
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

int ExtractCallbackImpl::openBelowTarget(const QString &relativePath, int flags, mode_t mode)
{
    const int fd = openBeneath(m_targetFd.get(), QFile::encodeName(relativePath).constData(), flags, mode);
    // Not offered here (or filtered out): the slow way from now on.
    if (fd < 0 && (errno == ENOSYS || errno == EPERM))
        m_beneath = false;
    return fd;
}

// Opens the target directory, creating it when missing.
bool ExtractCallbackImpl::openTarget(QStringList *created)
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
bool ExtractCallbackImpl::ensureDirectoryBeneath(const QString &relativePath, QStringList *created)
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

HRESULT ExtractCallbackImpl::openFile(const QString &path, const QString &relativePath,
                                      const QString &parentPath, bool beneath, FileDescriptor *file)
{
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW;
    if (beneath) {
        file->reset(openBelowTarget(relativePath, flags, 0666));
        if (file->isValid())
            return S_OK;
        // A link in the file's place, or a way the kernel does not resolve beneath the target.
        const HRESULT result = checkParents(parentPath, m_itemPath);
        if (result != S_OK)
            return result;
    }

    // Never write through an existing link: it goes, and a regular file takes its place.
    if (QFileInfo(path).isSymLink() && !QFile::remove(path))
        return fail(callbackTr("Cannot remove already existing symlink %1.").arg(path));
    file->reset(openRetrying(QFile::encodeName(path).constData(), flags, 0666));
    if (!file->isValid()) {
        return fail(callbackTr("Cannot open file \"%1\" for writing: %2")
                        .arg(QDir::toNativeSeparators(path), qt_error_string(errno)));
    }
    return S_OK;
}

HRESULT ExtractCallbackImpl::getStream(UInt32 index, ISequentialOutStream **outStream)
{
    if (m_directory.isEmpty())
        return E_FAIL;
    m_index = index;
    m_itemPath.clear();
    m_currentPath.clear();
    closeCurrentFile();

    UString path;
    if (m_arc->GetItem_Path(index, path) != S_OK)
        return fail(callbackTr("Cannot retrieve path of archive item %1.").arg(index));
    m_itemPath = UString2QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));

    bool isDirectory = false;
    if (Archive_IsItem_Dir(m_arc->Archive, index, isDirectory) != S_OK)
        throw SevenZipException(
            tr("Cannot retrieve property %1 for item %2.").arg(int(kpidIsDir)).arg(index));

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

    if (!isDirectory && !m_hooks->prepareForFile(absolutePath))
        return E_FAIL;

    m_hooks->setCurrentFile(absolutePath);

    m_currentIsDirectory = isDirectory;
    if (isDirectory) {
        guard.release();
        m_currentPath = absolutePath;
        return S_OK;
    }

    FileDescriptor file;
    result = openFile(absolutePath, relativePath, parentPath, beneath, &file);
    if (result != S_OK)
        return result;
    m_stream = new FileOutStream(std::move(file));
    CMyComPtr<ISequentialOutStream> stream(m_stream);
    *outStream = stream.Detach();
    guard.release();
    m_currentPath = absolutePath;
    return S_OK;
}

void ExtractCallbackImpl::closeCurrentFile()
{
    if (m_stream) {
        m_stream->close();
        m_stream.Release();
    }
}

HRESULT ExtractCallbackImpl::setOperationResult(Int32 result)
{
    if (m_directory.isEmpty())
        return S_OK;

    // Corrupt data is never reported as success, and the damaged file does not stay.
    using namespace NArchive::NExtract::NOperationResult;
    const QString item = QDir::toNativeSeparators(itemName(m_index));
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

    const NWindows::NCOM::CPropVariant attributes = readProperty(m_arc->Archive, int(m_index), kpidAttrib);
    if (attributes.vt == VT_UI4 && (attributes.ulVal >> 28) == unixFileTypeSymLink)
        return finishSymLink(path);

    applyTimeAndPermissions(path, m_currentIsDirectory, attributes);
    return S_OK;
}

// A link item arrives as a file that holds the link's target.
HRESULT ExtractCallbackImpl::finishSymLink(const QString &path)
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

void ExtractCallbackImpl::applyTimeAndPermissions(const QString &path, bool isDirectory,
                                                  const NWindows::NCOM::CPropVariant &attributes)
{
    const bool hasMode = attributes.vt == VT_UI4 && (attributes.ulVal & unixModePresent);
    if (isDirectory) {
        // Directories keep their time, as their contents are written after them.
        if (hasMode)
            QFile::setPermissions(path, permissionsFromUnixMode(attributes.ulVal >> 16));
        return;
    }

    // On the open file, one call each. Failures are ignored: the file keeps the time of
    // writing and the mode it was created with.
    const int fd = m_stream ? m_stream->descriptor() : -1;
    if (fd < 0)
        return;
    try {
        FILETIME time;
        if (getFileTimeFromProperty(m_arc->Archive, int(m_index), kpidMTime, &time)) {
            const quint64 ticks = (quint64(time.dwHighDateTime) << 32) | time.dwLowDateTime;
            // 100-nanosecond ticks since 1601 to whole seconds since 1970.
            const qint64 seconds = qint64(ticks / 10000000) - Q_INT64_C(11644473600);
            struct timespec times[2];
            times[0].tv_sec = time_t(seconds);
            times[0].tv_nsec = 0;
            times[1] = times[0];
            ::futimens(fd, times);
        }
    } catch (const SevenZipException &) {
    }
    // The owner, group and other bits, as permissionsFromUnixMode keeps them.
    if (hasMode)
        ::fchmod(fd, mode_t((attributes.ulVal >> 16) & 0777));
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

    auto *impl = new ExtractCallbackImpl(callback, &arc, directory);
    CMyComPtr<IArchiveExtractCallback> extractCallback(impl);
    const HRESULT result = arc.Archive->Extract(nullptr, UInt32(-1), 0, extractCallback);
    impl->rethrowCaught();
    // The extraction's own text, or none: a text left by an earlier one never shows here.
    const QString error = impl->error();
    setLastError(error);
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
