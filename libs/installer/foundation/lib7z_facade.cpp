// SPDX-License-Identifier: LGPL-2.1-or-later
#include "lib7z_facade.h"
#include "lib7z_facade_p.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>

#include "7zCrc.h"
#include "7zip/PropID.h"
#include "Common/StringConvert.h"

namespace Lib7z {

// Guards the set-up in initSevenZ, so the CRC table is built once per process however many threads
// or calls arrive.
std::once_flag gOnceFlag;

namespace {

// Kept per thread: an extraction stores its own text for its caller, and concurrent
// extractions on other threads never see it.
QString &lastErrorStorage()
{
    // The text stays until the same thread stores another, so an old message outlives the call
    // that set it.
    thread_local QString error;
    return error;
}

} // namespace

// -- set-up and error texts

void initSevenZ()
{
    std::call_once(gOnceFlag, [] {
        // Formats and codecs register themselves when the program starts; what remains is the
        // CRC table and the file-name conversion, which must stay UTF-8.
        CrcGenerateTable();
        g_ForceToUTF8 = true;
    });
}

QString lastError()
{
    return lastErrorStorage();
}

// Storing an empty text brings back the messages that errorMessageFrom7zResult builds from the
// code itself.
void setLastError(const QString &error)
{
    lastErrorStorage() = error;
}

// A text stored on this thread wins over the code, because it says more than a number. Only
// without one is the code translated: known codes by name, others as a number, so S_FALSE gives
// "Error: 1".
QString errorMessageFrom7zResult(const int &result)
{
    const QString error = lastError();
    if (!error.isEmpty())
        return error;

    switch (result) {
    case S_OK:
        // Success has no message, so asking for one is a programming error and qFatal ends the
        // program. A stored text returns earlier and never gets here.
        qFatal("S_OK value is not a valid error code.");
        break;
    case E_NOTIMPL:
        return tr("internal code: %1").arg(QLatin1String("E_NOTIMPL"));
    case E_NOINTERFACE:
        return tr("internal code: %1").arg(QLatin1String("E_NOINTERFACE"));
    case E_ABORT:
        return tr("internal code: %1").arg(QLatin1String("E_ABORT"));
    case E_FAIL:
        return tr("internal code: %1").arg(QLatin1String("E_FAIL"));
    case STG_E_INVALIDFUNCTION:
        return tr("internal code: %1").arg(QLatin1String("STG_E_INVALIDFUNCTION"));
    case E_INVALIDARG:
        return tr("internal code: %1").arg(QLatin1String("E_INVALIDARG"));
    case E_OUTOFMEMORY:
        return tr("not enough memory");
    default:
        break;
    }
    return tr("Error: %1").arg(result);
}

// -- strings and properties

QString UString2QString(const UString &string)
{
    // The cast below reads wchar_t units as 32-bit code points; with 16-bit units it would combine
    // neighbouring characters and run past the end of the buffer.
    static_assert(sizeof(wchar_t) == 4, "7-Zip's wide strings hold UCS-4 here");
    return QString::fromUcs4(reinterpret_cast<const uint *>(string.Ptr()), int(string.Len()));
}

UString QString2UString(const QString &string)
{
    return UString(string.toStdWString().c_str());
}

// Hands back the variant with whatever type the archive gave it, so callers must check vt before
// reading a member. Only a failed call throws; an empty variant is returned as it is.
NWindows::NCOM::CPropVariant readProperty(IInArchive *archive, int index, int propertyId)
{
    NWindows::NCOM::CPropVariant property;
    if (archive->GetProperty(UInt32(index), PROPID(propertyId), &property) != S_OK)
        throw SevenZipException(tr("Cannot retrieve property %1 for item %2.").arg(propertyId).arg(index));
    return property;
}

// Returns whether the item has a usable time: a FILETIME of zero in both halves is stored in *time
// but gives false. A property of another type, including an empty one, throws and leaves *time
// untouched.
bool getFileTimeFromProperty(IInArchive *archive, int index, int propertyId, FILETIME *time)
{
    const NWindows::NCOM::CPropVariant property = readProperty(archive, index, propertyId);
    if (property.vt != VT_FILETIME) {
        throw SevenZipException(tr("Property %1 for item %2 not of type VT_FILETIME but %3.")
                                    .arg(propertyId)
                                    .arg(index)
                                    .arg(property.vt));
    }
    *time = property.filetime;
    return time->dwHighDateTime != 0 || time->dwLowDateTime != 0;
}

// Translates each of the nine rwx bits on its own. For example, 0754 gives read, write and execute
// to the owner, read and execute to the group, and read to others. File-type bits in the mode
// match no entry and are ignored.
QFile::Permissions permissionsFromUnixMode(quint32 mode)
{
    // Set-user-id, set-group-id and sticky bits are dropped. The toolkit's user flags set the
    // owner's bits on this platform.
    static const struct
    {
        quint32 bit;
        QFile::Permission flag;
    } map[] = {
        {0001, QFile::ExeOther}, {0002, QFile::WriteOther}, {0004, QFile::ReadOther},
        {0010, QFile::ExeGroup}, {0020, QFile::WriteGroup}, {0040, QFile::ReadGroup},
        {0100, QFile::ExeUser},  {0200, QFile::WriteUser},  {0400, QFile::ReadUser},
    };
    QFile::Permissions permissions;
    for (const auto &entry : map) {
        if (mode & entry.bit)
            permissions |= entry.flag;
    }
    return permissions;
}

bool operator==(const File &lhs, const File &rhs)
{
    // All bits set marks permissions that are not known, and these match anything. Equality is
    // therefore not transitive: entries with 0644 and 0600 both equal one with unknown
    // permissions, but not each other.
    const int unknown = -1;
    return lhs.path == rhs.path && lhs.utcTime == rhs.utcTime && lhs.isDirectory == rhs.isDirectory
        && lhs.compressedSize == rhs.compressedSize && lhs.uncompressedSize == rhs.uncompressedSize
        && (lhs.permissions == rhs.permissions || int(lhs.permissions) == unknown
            || int(rhs.permissions) == unknown);
}

// -- streams

QIODeviceInStream::QIODeviceInStream(QIODevice *device) : m_device(device) { }

Z7_COM7F_IMF(QIODeviceInStream::Read(void *data, UInt32 size, UInt32 *processedSize))
{
    // Cleared first so that a failed read never leaves a stale count with the caller, who may also
    // pass null.
    if (processedSize)
        *processedSize = 0;
    if (!m_device)
        return E_FAIL;
    const qint64 count = m_device->read(static_cast<char *>(data), size);
    if (count < 0)
        return E_FAIL;
    // Fewer bytes than requested is still success. A count of 0 with S_OK is how 7-Zip recognises
    // the end of the stream.
    if (processedSize)
        *processedSize = UInt32(count);
    return S_OK;
}

Z7_COM7F_IMF(QIODeviceInStream::Seek(Int64 offset, UInt32 seekOrigin, UInt64 *newPosition))
{
    if (!m_device)
        return E_FAIL;

    // The base is the position the offset counts from. With a 1000-byte device, STREAM_SEEK_END
    // and an offset of -22, the base is 1000 and the target 978.
    qint64 base = 0;
    switch (seekOrigin) {
    case STREAM_SEEK_SET:
        break;
    case STREAM_SEEK_CUR:
        base = m_device->pos();
        break;
    case STREAM_SEEK_END:
        base = m_device->size();
        break;
    default:
        return STG_E_INVALIDFUNCTION;
    }

    // Compared as unsigned: a target before the start or past the end becomes the size.
    const UInt64 size = UInt64(m_device->size());
    // Unsigned addition wraps, so a negative offset still subtracts from the base. A result below
    // zero wraps to a huge value, which the next check catches.
    UInt64 target = UInt64(base) + UInt64(offset);
    if (target > size)
        target = size;
    const bool ok = m_device->seek(qint64(target));
    if (newPosition)
        *newPosition = target;
    return ok ? S_OK : E_FAIL;
}

QIODeviceSequentialOutStream::QIODeviceSequentialOutStream(std::unique_ptr<QIODevice> device)
    : m_device(std::move(device))
{ }

// The stream owns its device, so releasing the last reference deletes it, which also closes a
// file.
QIODeviceSequentialOutStream::~QIODeviceSequentialOutStream() = default;

Z7_COM7F_IMF(QIODeviceSequentialOutStream::Write(const void *data, UInt32 size, UInt32 *processedSize))
{
    if (processedSize)
        *processedSize = 0;
    const qint64 written = m_device->write(static_cast<const char *>(data), size);
    if (written < 0)
        return E_FAIL;
    // A short write is reported as success with the smaller count, leaving the caller to write the
    // rest.
    if (processedSize)
        *processedSize = UInt32(written);
    return S_OK;
}

// -- directory guard

namespace {

// Gives free-standing code the translation context "DirectoryGuard"; changing that name would
// detach these messages from their existing translations.
QString guardTr(const char *text)
{
    return QCoreApplication::translate("DirectoryGuard", text);
}

} // namespace

DirectoryGuard::DirectoryGuard(const QString &path) : m_path(path) { }

// Removes the directory only if this guard created it and was not released. rmdir deletes empty
// directories only, so one with content stays and a warning is logged, as a destructor should not
// throw.
DirectoryGuard::~DirectoryGuard()
{
    if (!m_created || m_released)
        return;
    if (!QDir().rmdir(m_path))
        qWarning().noquote().nospace() << "Cannot delete directory \"" << m_path << '"';
}

// Creates the path with its missing parents and returns the new directories, outermost first. An
// empty path or an existing directory returns an empty list and leaves m_created false, so the
// destructor will not remove what was there before.
QStringList DirectoryGuard::tryCreate()
{
    if (m_path.isEmpty())
        return {};

    const QFileInfo info(m_path);
    if (info.exists() && info.isDir())
        return {};
    if (info.exists()) {
        throw SevenZipException(
            guardTr("Path \"%1\" exists but is not a directory.").arg(QDir::toNativeSeparators(m_path)));
    }

    // The missing levels must be collected before mkpath, since afterwards they all exist. If only
    // /a exists and the path is /a/b/c, the loop prepends /a/b/c, then /a/b, and stops at /a.
    QStringList created;
    QString path = m_path;
    while (!path.isEmpty() && !QFileInfo(path).exists()) {
        created.prepend(QFileInfo(path).absoluteFilePath());
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        // No slash means a relative path's first part, and a slash at 0 means a child of the root;
        // neither has a parent left to test.
        if (slash <= 0)
            break;
        path.truncate(slash);
    }

    m_created = QDir().mkpath(m_path);
    if (!m_created)
        throw SevenZipException(
            guardTr("Cannot create directory \"%1\".").arg(QDir::toNativeSeparators(m_path)));
    return created;
}

// -- opening

namespace {

// Answers 7-Zip's questions while an archive is opened: the volume name and the sibling
// volumes of a split archive, which live beside the first volume's file.
class OpenCallback final
    : public ComObject<IArchiveOpenCallback, IArchiveOpenVolumeCallback, IArchiveOpenSetSubArchiveName>
{
public:
    explicit OpenCallback(const QString &fileName) : m_fileInfo(fileName) { }

    Z7_COM7F_IMP(SetTotal(const UInt64 *, const UInt64 *))
    Z7_COM7F_IMP(SetCompleted(const UInt64 *, const UInt64 *))
    Z7_COM7F_IMP(GetProperty(PROPID propID, PROPVARIANT *value))
    Z7_COM7F_IMP(GetStream(const wchar_t *name, IInStream **inStream))
    Z7_COM7F_IMP(SetSubArchiveName(const wchar_t *name))

protected:
    // Each interface is a separate base with its own address, so the pointer must be cast to the
    // one requested. The reference is added only on success, as the caller then has to release it.
    HRESULT queryOther(REFIID iid, void **outObject) override
    {
        if (iid == IID_IArchiveOpenCallback)
            *outObject = static_cast<IArchiveOpenCallback *>(this);
        else if (iid == IID_IArchiveOpenVolumeCallback)
            *outObject = static_cast<IArchiveOpenVolumeCallback *>(this);
        else if (iid == IID_IArchiveOpenSetSubArchiveName)
            *outObject = static_cast<IArchiveOpenSetSubArchiveName *>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }

private:
    QFileInfo m_fileInfo;
    bool m_subArchiveMode = false;
    UString m_subArchiveName;
    // Owns the files behind the volume streams, which hold plain pointers to them. The callback
    // must therefore outlive those streams; unique_ptr keeps each file's address fixed while the
    // vector grows.
    std::vector<std::unique_ptr<QFile>> m_volumes;
};

Z7_COM7F_IMF(OpenCallback::SetTotal(const UInt64 *, const UInt64 *))
{
    return S_OK;
}

Z7_COM7F_IMF(OpenCallback::SetCompleted(const UInt64 *, const UInt64 *))
{
    return S_OK;
}

// Only the name is answered; any other property yields an empty variant with success. In
// sub-archive mode the name is the one set by SetSubArchiveName, not that of the file on disk.
Z7_COM7F_IMF(OpenCallback::GetProperty(PROPID propID, PROPVARIANT *value))
{
    NWindows::NCOM::CPropVariant property;
    if (m_subArchiveMode) {
        if (propID == kpidName)
            property = m_subArchiveName;
    } else if (propID == kpidName && !m_fileInfo.fileName().isEmpty()) {
        property = QString2UString(m_fileInfo.fileName());
    }
    return property.Detach(value);
}

// S_FALSE tells 7-Zip that there is no such volume, which is how it finds the end of a set. A file
// that cannot be opened is treated the same way. An archive nested in another has no siblings on
// disk, so none are offered.
Z7_COM7F_IMF(OpenCallback::GetStream(const wchar_t *name, IInStream **inStream))
{
    *inStream = nullptr;
    if (m_subArchiveMode || m_fileInfo.fileName().isEmpty())
        return S_FALSE;

    // Only siblings of the first volume.
    const QString volumeName = QString::fromWCharArray(name);
    if (volumeName.isEmpty() || volumeName.contains(QLatin1Char('/')) || volumeName == QLatin1String("..")
        || volumeName == QLatin1String(".")) {
        return S_FALSE;
    }
    const QFileInfo volume(m_fileInfo.absoluteDir(), volumeName);
    if (!volume.isFile())
        return S_FALSE;

    auto file = std::make_unique<QFile>(volume.absoluteFilePath());
    if (!file->open(QIODevice::ReadOnly))
        return S_FALSE;
    // The smart pointer holds the stream until Detach, so it is released if storing the file
    // throws.
    CMyComPtr<IInStream> stream(new QIODeviceInStream(file.get()));
    m_volumes.push_back(std::move(file));
    *inStream = stream.Detach();
    return S_OK;
}

Z7_COM7F_IMF(OpenCallback::SetSubArchiveName(const wchar_t *name))
{
    m_subArchiveMode = true;
    m_subArchiveName = name;
    return S_OK;
}

} // namespace

OpenedArchive::OpenedArchive() : m_codecs(new CCodecs), m_codecsHolder(m_codecs)
{
    // If this throws, the destructor does not run, but members already constructed are still
    // destroyed.
    if (m_codecs->Load() != S_OK)
        throw SevenZipException(tr("Cannot load codecs."));
}

OpenedArchive::~OpenedArchive()
{
    // The chain goes first: its archives read through the streams and volume files.
    m_link.reset();
}

HRESULT OpenedArchive::open(QFileDevice *device)
{
    // Assigning the new link destroys any earlier chain first, while the stream and callback it
    // reads through are still in place. The device itself is not owned and must outlive this
    // object.
    m_link = std::make_unique<CArchiveLink>();
    m_stream = new QIODeviceInStream(device);
    m_openCallback = new OpenCallback(device->fileName());

    COpenOptions options;
    options.codecs = m_codecs;
    options.types = &m_types;
    options.excludedFormats = &m_excludedFormats;
    options.stream = m_stream;
    options.callback = m_openCallback;
    options.props = nullptr;
    options.stdInMode = false;
    // The name tells 7-Zip how to name the content of a stream format and which volume comes next.
    options.filePath = QString2UString(QFileInfo(device->fileName()).fileName());
    const HRESULT result = m_link->Open(options);
    // Success without any archive in the chain also counts as not recognised.
    if (result != S_OK || m_link->Arcs.IsEmpty())
        return result == S_OK ? S_FALSE : result;

    // 7-Zip joins any file named like a first volume. Only split archives whose joined data
    // is an archive count: a plain file that happens to be named "x.001" is no archive.
    const CArc &innermost = m_link->Arcs.Back();
    // The last entry is the innermost archive. For a split 7z set the chain is Split, then 7z, and
    // passes; if nothing was recognised inside the joined data, Split itself is last and is
    // refused.
    if (innermost.FormatIndex >= 0
        && m_codecs->Formats[unsigned(innermost.FormatIndex)].Name.IsEqualTo_Ascii_NoCase("Split")) {
        return S_FALSE;
    }
    return S_OK;
}

// -- recognition

bool isSupportedArchive(QFileDevice *archive)
{
    initSevenZ();
    // Opening moves the device, so its position is saved here and restored both after a normal run
    // and by the last function handed to callAtEdge. Callers can go on reading where they were.
    const qint64 position = archive->pos();
    return callAtEdge(
        [&] {
            OpenedArchive opened;
            const HRESULT result = opened.open(archive);
            archive->seek(position);
            return result == S_OK;
        },
        PassCString, QT_TRANSLATE_NOOP("Lib7z", "Unknown exception caught (%1)."),
        "bool Lib7z::isSupportedArchive(QFileDevice *)", [&] { archive->seek(position); });
}

// A file that is missing or unreadable simply gives false, so the result alone does not tell it
// from a file that is no archive.
bool isSupportedArchive(const QString &archive)
{
    QFile file(archive);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return isSupportedArchive(&file);
}

} // namespace Lib7z
