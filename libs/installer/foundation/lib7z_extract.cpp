// SPDX-License-Identifier: LGPL-2.1-or-later
#include "lib7z_extract.h"
#include "lib7z_facade_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <exception>

#include <fcntl.h>
#include <sys/stat.h>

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
    HRESULT getStream(UInt32 index, ISequentialOutStream **outStream);
    HRESULT finishSymLink(const QString &path);
    void applyTimeAndPermissions(const QString &path, bool isDirectory,
                                 const NWindows::NCOM::CPropVariant &attributes);
    HRESULT setOperationResult(Int32 result);

    ExtractCallback *const m_hooks;
    const CArc *const m_arc;
    const QString m_directory;
    const QString m_targetPath; // absolute and clean
    QString m_canonicalDirectory;
    // Directories below the target, without links on the way, that exist: nothing an
    // extraction does turns them into links, so they need no second look.
    QSet<QString> m_plainDirectories;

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

HRESULT ExtractCallbackImpl::getStream(UInt32 index, ISequentialOutStream **outStream)
{
    if (m_directory.isEmpty())
        return E_FAIL;
    m_index = index;
    m_itemPath.clear();
    m_currentPath.clear();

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
    const QString parentPath = fileInfo.absolutePath();
    result = checkParents(parentPath, m_itemPath);
    if (result != S_OK)
        return result;
    if (isDirectory && fileInfo.isSymLink()) {
        const QString resolved = fileInfo.canonicalFilePath();
        if (resolved.isEmpty() || !isInside(resolved, canonicalDirectory())) {
            return fail(
                callbackTr("Cannot extract archive item \"%1\": \"%2\" leads outside the target "
                           "directory.")
                    .arg(QDir::toNativeSeparators(m_itemPath), QDir::toNativeSeparators(absolutePath)));
        }
    }

    DirectoryGuard guard(parentPath);
    const QStringList created = guard.tryCreate();
    rememberIfPlain(parentPath);

    if (isDirectory)
        QDir(parentPath).mkdir(fileInfo.fileName());

    for (const QString &directory : created)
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

    // Never write through an existing link: it goes, and a regular file takes its place.
    if (QFileInfo(absolutePath).isSymLink() && !QFile::remove(absolutePath))
        return fail(callbackTr("Cannot remove already existing symlink %1.").arg(absolutePath));

    // Unbuffered: 7-Zip hands over large blocks, which go straight to the file.
    auto file = std::make_unique<QFile>(absolutePath);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return fail(callbackTr("Cannot open file \"%1\" for writing: %2")
                        .arg(QDir::toNativeSeparators(absolutePath), file->errorString()));
    }
    CMyComPtr<ISequentialOutStream> stream(new QIODeviceSequentialOutStream(std::move(file)));
    *outStream = stream.Detach();
    guard.release();
    m_currentPath = absolutePath;
    return S_OK;
}

HRESULT ExtractCallbackImpl::setOperationResult(Int32 result)
{
    if (m_directory.isEmpty())
        return S_OK;

    // Corrupt data is never reported as success, and the damaged file does not stay.
    using namespace NArchive::NExtract::NOperationResult;
    const QString item = QDir::toNativeSeparators(itemName(m_index));
    if (result != kOK && !m_currentIsDirectory && !m_currentPath.isEmpty())
        QFile::remove(m_currentPath);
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
    const QByteArray nativePath = QFile::encodeName(path);

    // Failures are ignored: the item keeps the time of writing. Directories keep theirs, as
    // their contents are written after them.
    if (!isDirectory) {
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
                ::utimensat(AT_FDCWD, nativePath.constData(), times, AT_SYMLINK_NOFOLLOW);
            }
        } catch (const SevenZipException &) {
        }
    }

    if (attributes.vt == VT_UI4 && (attributes.ulVal & unixModePresent))
        QFile::setPermissions(path, permissionsFromUnixMode(attributes.ulVal >> 16));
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
