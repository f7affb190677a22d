// SPDX-License-Identifier: LGPL-2.1-or-later
// Internals of the archive facade. Only the facade's .cpp files include this header: it
// brings in 7-Zip's headers and their macros.
#ifndef LIB7Z_FACADE_P_H
#define LIB7Z_FACADE_P_H

#include "lib7z_facade.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "7zip/Archive/IArchive.h"
#include "7zip/IStream.h"
#include "7zip/UI/Common/LoadCodecs.h"
#include "7zip/UI/Common/OpenArchive.h"
#include "Common/Common.h"
#include "Common/MyCom.h"
#include "Common/MyString.h"
#include "Windows/PropVariant.h"

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

namespace Lib7z {

static_assert(ResultOk == S_OK, "result codes mirror 7-Zip's");
static_assert(ResultFalse == S_FALSE, "result codes mirror 7-Zip's");
static_assert(ResultNotImplemented == E_NOTIMPL, "result codes mirror 7-Zip's");
static_assert(ResultNoInterface == E_NOINTERFACE, "result codes mirror 7-Zip's");
static_assert(ResultAbort == E_ABORT, "result codes mirror 7-Zip's");
static_assert(ResultFail == E_FAIL, "result codes mirror 7-Zip's");

// Guards the once-only part of initSevenZ().
extern std::once_flag gOnceFlag;

inline QString tr(const char *text)
{
    return QCoreApplication::translate("Lib7z", text);
}

// Kinds of exception that keep their text at the facade's edge, besides a SevenZipException.
enum EdgePass { PassSevenZipOnly = 0x0, PassCString = 0x1, PassError = 0x2 };

// Runs call at the facade's edge: whatever escapes it leaves as a SevenZipException. A
// SevenZipException keeps its message; with PassError so does an Ovrin::Error, and with
// PassCString a C string thrown by 7-Zip becomes its text (local 8-bit encoding). Anything else
// becomes unknownText, translated, with %1 the signature. onFailure runs first in every case.
template<typename Call, typename OnFailure>
auto callAtEdge(Call &&call, int pass, const char *unknownText, const char *signature, OnFailure &&onFailure)
    -> decltype(call())
{
    const auto unknown = [&] { return SevenZipException(tr(unknownText).arg(QLatin1String(signature))); };
    try {
        return call();
    } catch (const SevenZipException &error) {
        onFailure();
        throw SevenZipException(error.message());
    } catch (const Ovrin::Error &error) {
        onFailure();
        if (pass & PassError)
            throw SevenZipException(error.message());
        throw unknown();
    } catch (const char *error) {
        onFailure();
        if (pass & PassCString)
            throw SevenZipException(QString::fromLocal8Bit(error));
        throw unknown();
    } catch (...) {
        onFailure();
        throw unknown();
    }
}

template<typename Call>
auto callAtEdge(Call &&call, int pass, const char *unknownText, const char *signature) -> decltype(call())
{
    return callAtEdge(std::forward<Call>(call), pass, unknownText, signature, [] {});
}

QString UString2QString(const UString &string);
UString QString2UString(const QString &string);

// One item property; throws SevenZipException when it cannot be read.
NWindows::NCOM::CPropVariant readProperty(IInArchive *archive, int index, int propertyId);
// The item's time property; throws unless it is a FILETIME. True when the time is not zero.
bool getFileTimeFromProperty(IInArchive *archive, int index, int propertyId, FILETIME *time);

// Owner, group and other flags of a Unix mode, as extraction applies them.
QFile::Permissions permissionsFromUnixMode(quint32 mode);

// Reference counting and QueryInterface as 7-Zip expects of its objects: only IUnknown is
// answered through QueryInterface; the creator passes the object on as the interface itself.
template<typename... Interfaces> class ComObject : public Interfaces...
{
public:
    ComObject() = default;
    ComObject(const ComObject &) = delete;
    ComObject &operator=(const ComObject &) = delete;
    virtual ~ComObject() = default;

    STDMETHOD(QueryInterface)(REFIID iid, void **outObject) throw() override
    {
        *outObject = nullptr;
        if (iid == IID_IUnknown) {
            *outObject = static_cast<IUnknown *>(static_cast<first_t *>(this));
            AddRef();
            return S_OK;
        }
        return queryOther(iid, outObject);
    }
    STDMETHOD_(ULONG, AddRef)() throw() override { return ++m_refCount; }
    STDMETHOD_(ULONG, Release)() throw() override
    {
        const ULONG count = --m_refCount;
        if (count == 0)
            delete this;
        return count;
    }

protected:
    using first_t = std::tuple_element_t<0, std::tuple<Interfaces...>>;
    // Objects that must offer further interfaces answer them here.
    virtual HRESULT queryOther(REFIID, void **) { return E_NOINTERFACE; }

private:
    std::atomic<ULONG> m_refCount {0};
};

// A random-access 7-Zip input stream over a device it does not own; notices a deleted device.
class QIODeviceInStream final : public ComObject<IInStream>
{
public:
    explicit QIODeviceInStream(QIODevice *device);

    Z7_COM7F_IMP(Read(void *data, UInt32 size, UInt32 *processedSize))
    Z7_COM7F_IMP(Seek(Int64 offset, UInt32 seekOrigin, UInt64 *newPosition))

private:
    QPointer<QIODevice> m_device;
};

// A 7-Zip output stream that owns its device and deletes it with its last reference.
class QIODeviceSequentialOutStream final : public ComObject<ISequentialOutStream>
{
public:
    explicit QIODeviceSequentialOutStream(std::unique_ptr<QIODevice> device);
    ~QIODeviceSequentialOutStream() override;

    Z7_COM7F_IMP(Write(const void *data, UInt32 size, UInt32 *processedSize))

private:
    std::unique_ptr<QIODevice> m_device;
};

// Creates a missing directory with its missing ancestors and, unless released, removes the
// directory again when destroyed (only when it is empty).
class DirectoryGuard
{
    Q_DISABLE_COPY(DirectoryGuard)

public:
    explicit DirectoryGuard(const QString &path);
    ~DirectoryGuard();

    // The directories created, outermost first. Throws SevenZipException.
    QStringList tryCreate();
    void release() { m_released = true; }
    // The directory was made for this guard by someone else: it goes again unless released.
    void markCreated() { m_created = true; }

private:
    QString m_path;
    bool m_created = false;
    bool m_released = false;
};

// An archive chain opened over a device, with everything 7-Zip needs while it is open.
class OpenedArchive
{
    Q_DISABLE_COPY(OpenedArchive)

public:
    // Loads the codec table; throws "Cannot load codecs." on failure.
    OpenedArchive();
    ~OpenedArchive();

    // Opens the device (open for reading) with every registered format.
    HRESULT open(QFileDevice *device);

    CCodecs *codecs() const { return m_codecs; }
    CArchiveLink &link() { return *m_link; }

private:
    CCodecs *m_codecs = nullptr;
    CMyComPtr<IUnknown> m_codecsHolder;
    CObjectVector<COpenType> m_types;
    CIntVector m_excludedFormats;
    CMyComPtr<IInStream> m_stream;
    CMyComPtr<IArchiveOpenCallback> m_openCallback;
    std::unique_ptr<CArchiveLink> m_link;
};

} // namespace Lib7z

#endif // LIB7Z_FACADE_P_H
