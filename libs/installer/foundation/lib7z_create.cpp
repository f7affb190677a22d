// SPDX-License-Identifier: LGPL-2.1-or-later
#include "lib7z_create.h"
#include "lib7z_facade_p.h"

#include "fileio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryFile>

#include <cstring>

#include "7zip/UI/Common/ArchiveCommandLine.h"
#include "7zip/UI/Common/Update.h"
#include "Windows/ErrorMsg.h"

namespace Lib7z {

// -- the caller's hooks

UpdateCallback::UpdateCallback() = default;

UpdateCallback::~UpdateCallback() = default;

quint32 UpdateCallback::AddRef()
{
    return quint32(m_refCount.fetchAndAddOrdered(1) + 1);
}

quint32 UpdateCallback::Release()
{
    // Of several threads releasing at once, just one sees 0 and deletes. The count is kept in a
    // local, so the return does not touch the deleted object.
    const int count = m_refCount.fetchAndAddOrdered(-1) - 1;
    if (count == 0)
        delete this;
    return quint32(count);
}

// The default hooks let the work go on. An override's result is handed to 7-Zip unchanged, so a
// failure code from it stops the run.
Result UpdateCallback::setTotal(quint64)
{
    return ResultOk;
}

Result UpdateCallback::setCompleted(quint64)
{
    return ResultOk;
}

Result UpdateCallback::setRatioInfo(quint64, quint64)
{
    return ResultOk;
}

Result UpdateCallback::checkBreak()
{
    return ResultOk;
}

namespace {

QString systemErrorText(DWORD code)
{
    // 7-Zip reports the C library's error numbers, bare or wrapped as a Windows result.
    if ((code & 0xFFFF0000u) == 0x80070000u)
        code &= 0xFFFFu;
    // 0x80070002 has been cut to 2, so it gives the same text as a bare 2. Any other result with
    // high bits set goes to 7-Zip's own message lookup.
    if (code < 0x10000u)
        return QString::fromLocal8Bit(std::strerror(int(code)));
    return UString2QString(NWindows::NError::MyFormatMessage(code));
}

// What 7-Zip's update engine sees: never offers a password, passes progress and the break
// check to the caller's hooks, and stops at the first source that cannot be read, so that a
// missing source never yields an archive reported as complete.
class UpdateCallbackImpl final : public IUpdateCallbackUI2
{
public:
    // The hooks are borrowed; createArchiveImpl() holds a reference to them for as long as this
    // object lives.
    explicit UpdateCallbackImpl(UpdateCallback *hooks) : m_hooks(hooks) { }
    virtual ~UpdateCallbackImpl() = default;

    HRESULT WriteSfx(const wchar_t *, UInt64) override { return S_OK; }
    HRESULT SetTotal(UInt64 size) override { return m_hooks->setTotal(size); }
    HRESULT SetCompleted(const UInt64 *completeValue) override
    {
        return completeValue ? m_hooks->setCompleted(*completeValue) : S_OK;
    }
    HRESULT SetRatioInfo(const UInt64 *inSize, const UInt64 *outSize) override
    {
        return m_hooks->setRatioInfo(inSize ? *inSize : 0, outSize ? *outSize : 0);
    }
    HRESULT CheckBreak() override { return m_hooks->checkBreak(); }
    HRESULT SetNumItems(const CArcToDoStat &) override { return S_OK; }
    HRESULT GetStream(const wchar_t *, bool, bool, UInt32) override { return S_OK; }
    HRESULT OpenFileError(const FString &path, DWORD systemError) override
    {
        return sourceError(path, systemError);
    }
    HRESULT ReadingFileError(const FString &path, DWORD systemError) override
    {
        return sourceError(path, systemError);
    }
    HRESULT SetOperationResult(Int32) override { return S_OK; }
    HRESULT ReportExtractResult(Int32, Int32, const wchar_t *) override { return S_OK; }
    HRESULT ReportUpdateOperation(UInt32, const wchar_t *, bool) override { return S_OK; }
    HRESULT CryptoGetTextPassword2(Int32 *passwordIsDefined, BSTR *password) override
    {
        // Archives are never encrypted.
        *passwordIsDefined = 0;
        *password = nullptr;
        // Success with no password defined tells 7-Zip to write plain data; a failure code would
        // stop the run.
        return S_OK;
    }
    HRESULT CryptoGetTextPassword(BSTR *password) override
    {
        *password = nullptr;
        // No password exists to open an encrypted archive with, so the request is refused.
        return E_NOTIMPL;
    }
    HRESULT ShowDeleteFile(const wchar_t *, bool) override { return S_OK; }

    HRESULT OpenResult(const CCodecs *, const CArchiveLink &, const wchar_t *, HRESULT) override
    {
        return S_OK;
    }
    HRESULT StartScanning() override { return S_OK; }
    HRESULT FinishScanning(const CDirItemsStat &) override { return S_OK; }
    HRESULT StartOpenArchive(const wchar_t *) override { return S_OK; }
    HRESULT StartArchive(const wchar_t *, bool) override { return S_OK; }
    HRESULT FinishArchive(const CFinishArchiveStat &) override { return S_OK; }
    HRESULT DeletingAfterArchiving(const FString &, bool) override { return S_OK; }
    HRESULT FinishDeletingAfterArchiving() override { return S_OK; }
    HRESULT MoveArc_Start(const wchar_t *, const wchar_t *, UInt64, Int32) override { return S_OK; }
    HRESULT MoveArc_Progress(UInt64, UInt64) override { return S_OK; }
    HRESULT MoveArc_Finish() override { return S_OK; }

    // Covers sources that fail while they are being listed, before compression starts, such as a
    // path that does not exist.
    HRESULT ScanError(const FString &path, DWORD systemError) override
    {
        return sourceError(path, systemError);
    }
    HRESULT ScanProgress(const CDirItemsStat &, const FString &, bool) override { return S_OK; }

    QString error() const
    {
        QMutexLocker locker(&m_mutex);
        return m_error;
    }

private:
    // May be called from the compressing threads.
    HRESULT sourceError(const FString &path, DWORD systemError)
    {
        QMutexLocker locker(&m_mutex);
        // The first failure is kept, since later ones from other threads would hide the cause.
        if (m_error.isEmpty()) {
            m_error = tr("Cannot read \"%1\": %2")
                          .arg(QDir::toNativeSeparators(QFile::decodeName(path.Ptr())),
                               systemErrorText(systemError));
        }
        return E_FAIL;
    }

    UpdateCallback *const m_hooks;
    mutable QMutex m_mutex;
    QString m_error;
};

// Gives back the reference the facade took, also when the call fails.
class CallbackReference
{
    Q_DISABLE_COPY(CallbackReference)

public:
    explicit CallbackReference(UpdateCallback *callback) : m_callback(callback) { m_callback->AddRef(); }
    ~CallbackReference() { m_callback->Release(); }

private:
    UpdateCallback *const m_callback;
};

const char emptyArchive[] = "377A.BCAF.271C.0003.8D9B.D50F.0000.0000.0000.0000.0000.0000.0000.0000.0000.0000";

const char createSignature[]
    = "void Lib7z::createArchive(const QString &, const QStringList &, Lib7z::QTmpFile, "
      "Lib7z::Compression, Lib7z::UpdateCallback *)";

// Removes a file when the call fails.
class FileRemover
{
    Q_DISABLE_COPY(FileRemover)

public:
    // An empty path turns the remover off.
    explicit FileRemover(const QString &path = QString()) : m_path(path) { }
    ~FileRemover()
    {
        if (!m_path.isEmpty())
            QFile::remove(m_path);
    }
    void release() { m_path.clear(); }

private:
    QString m_path;
};

void createArchiveImpl(const QString &archive, const QStringList &sources, QTmpFile mode, Compression level,
                       UpdateCallback *callback)
{
    // With a temporary file the old archive stays untouched until the new one is complete;
    // otherwise 7-Zip works on the given path directly.
    const QString workingPath = mode == QTmpFile::Yes ? createTmp7z() : archive;
    // A temporary archive of a failed call does not stay behind.
    FileRemover temporaryRemover(mode == QTmpFile::Yes ? workingPath : QString());

    // Sources are never read as switches, list files or wildcards; -sae keeps the name as given.
    UStringVector arguments;
    // "--" ends the switches, so a source called "-x" is taken as a file, and -spd turns off
    // wildcard matching. -mtm, -mtc and -mta store the modification, creation and access times;
    // -mmt=on compresses in several threads, which is why the callback locks its error text.
    const QStringList head = {QStringLiteral("a"),
                              QStringLiteral("-t7z"),
                              QStringLiteral("-mtm=on"),
                              QStringLiteral("-mtc=on"),
                              QStringLiteral("-mta=on"),
                              QStringLiteral("-mmt=on"),
                              QStringLiteral("-mx=%1").arg(int(level)),
                              QStringLiteral("-sae"),
                              QStringLiteral("-spd"),
                              QStringLiteral("--"),
                              QDir::toNativeSeparators(workingPath)};
    for (const QString &argument : head)
        arguments.Add(QString2UString(argument));
    for (const QString &source : sources)
        arguments.Add(QString2UString(source));

    CArcCmdLineOptions options;
    try {
        CArcCmdLineParser parser;
        // Parse1() must come first: it fills options from the switches, and Parse2() works the
        // rest out from them.
        parser.Parse1(arguments, options);
        parser.Parse2(options);
    } catch (const CArcCmdLineException &error) {
        throw SevenZipException(UString2QString(error));
    }

    // The holder owns the reference-counted object and releases it on every way out, exceptions
    // included; the plain pointer just serves the calls and must not be deleted.
    CCodecs *codecs = new CCodecs;
    CMyComPtr<IUnknown> codecsHolder(codecs);
    if (codecs->Load() != S_OK)
        throw SevenZipException(tr("Cannot load codecs."));

    CObjectVector<COpenType> types;
    if (!ParseOpenTypes(*codecs, options.ArcType, types))
        throw SevenZipException(tr("Unsupported archive type."));

    // One reference for the call: a callback nobody else holds goes with it.
    if (!callback)
        callback = new UpdateCallback;
    CallbackReference reference(callback);

    // Declared after the reference, so it is destroyed first and never outlives the hooks.
    UpdateCallbackImpl updateCallback(callback);
    CUpdateErrorInfo errorInfo;
    const QString archiveName = UString2QString(options.ArchiveName);
    const HRESULT result = UpdateArchive(codecs, types, options.ArchiveName, options.Censor,
                                         options.UpdateOptions, errorInfo, nullptr, &updateCallback, true);
    setLastError(updateCallback.error());
    // A recorded source error counts as failure even if 7-Zip returns S_OK; E_FAIL then stands in,
    // so the message is not built from a success code.
    if (result != S_OK || !updateCallback.error().isEmpty()) {
        throw SevenZipException(tr("Cannot create archive \"%1\": %2")
                                    .arg(QDir::toNativeSeparators(archiveName),
                                         errorMessageFrom7zResult(result == S_OK ? E_FAIL : result)));
    }
    if (!QFile::exists(archiveName))
        throw SevenZipException(
            tr("Cannot create archive \"%1\"").arg(QDir::toNativeSeparators(archiveName)));

    if (mode == QTmpFile::Yes) {
        // QFile::rename() does not overwrite, so the old archive has to go first.
        QFile old(archive);
        if (old.exists() && !old.remove()) {
            throw SevenZipException(tr("Cannot remove old archive \"%1\": %2")
                                        .arg(QDir::toNativeSeparators(archive), old.errorString()));
        }
        QFile built(archiveName);
        // Temporary and target may lie on different file systems; QFile::rename() then copies the
        // file and deletes the source.
        if (!built.rename(archive)) {
            throw SevenZipException(tr("Cannot rename temporary archive \"%1\" to \"%2\": %3")
                                        .arg(QDir::toNativeSeparators(archiveName),
                                             QDir::toNativeSeparators(archive), built.errorString()));
        }
        // Reached after the rename; each throw above leaves the remover armed.
        temporaryRemover.release();
    }
}

} // namespace

QString createTmp7z()
{
    QTemporaryFile file;
    // The file must outlive this object, so the caller has to delete it.
    file.setAutoRemove(false);
    if (!file.open())
        throw SevenZipException(tr("Cannot create temporary file: %1").arg(file.errorString()));
    // The target exists before 7-Zip adds to it, so it is filled with an archive that has no
    // entries rather than left at zero length. The dots just group the digits.
    const QByteArray bytes = QByteArray::fromHex(QByteArray(emptyArchive).replace('.', QByteArray()));
    // write() may only fill the buffer, so a full disk can show first at flush().
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        // Saved before remove(), which resets the error.
        const QString error = file.errorString();
        file.remove();
        throw SevenZipException(tr("Cannot create temporary file: %1").arg(error));
    }
    return file.fileName();
}

void createArchive(const QString &archive, const QStringList &sources, QTmpFile mode, Compression level,
                   UpdateCallback *callback)
{
    initSevenZ();
    // No text of an earlier extraction on this thread may show in this call's messages.
    setLastError(QString());
    callAtEdge([&] { createArchiveImpl(archive, sources, mode, level, callback); }, PassCString | PassError,
               QT_TRANSLATE_NOOP("Lib7z", "Unknown exception caught (%1)"), createSignature);
}

// 7-Zip is given a path, not a device, so the archive is built in a temporary file and then
// copied.
void createArchive(QFileDevice *archive, const QStringList &sources, Compression level,
                   UpdateCallback *callback)
{
    initSevenZ();
    const QString temporary = createTmp7z();
    // The temporary archive goes whatever happens.
    const FileRemover remover(temporary);

    // QTmpFile::No, as the path is temporary already and Yes would build a second one.
    createArchive(temporary, sources, QTmpFile::No, level, callback);
    try {
        // The file closes at the end of this block, before the remover deletes it; Windows refuses
        // to delete an open file.
        QFile file(temporary);
        Ovrin::openForRead(&file);
        Ovrin::blockingCopy(&file, archive, file.size());
    } catch (const Ovrin::Error &error) {
        // Copy failures are rethrown so that callers meet the same exception type as for failures
        // of the archive itself.
        throw SevenZipException(error.message());
    }
}

} // namespace Lib7z
