// SPDX-License-Identifier: LGPL-2.1-or-later
#include "remotefileengine.h"

#include "errors.h"
#include "protocol.h"
#include "remoteclient.h"

#include <QDir>
#include <QRegularExpression>

#include <cstring>
#include <memory>

namespace Ovrin {

namespace {

// Names of the program's own data and other schemes ("installer://...") stay with their
// handlers.
const QRegularExpression &schemePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9]*://.*$"),
                                            QRegularExpression::DotMatchesEverythingOption);
    return pattern;
}

// Applied to the engine's own name and to the second name of calls such as copy() and mkdir(), so
// that the server does not resolve a relative name against a working directory of its own.
QString absolute(const QString &name)
{
    return absoluteRemotePath(name);
}

// The protocol's names are C strings, while the sending methods of RemoteObject take a QString.
// Latin-1 is used here because send() turns the name back into bytes the same way.
QString command(const char *name)
{
    return QLatin1String(name);
}

} // namespace

// A null result leaves the name to the toolkit's other engines. The tests that need no connection
// come first, since setting up an engine may have to make one.
QAbstractFileEngine *RemoteFileEngineHandler::create(const QString &fileName) const
{
    if (!RemoteClient::instance().isActive() || fileName.isEmpty() || fileName.startsWith(QLatin1Char(':'))
        || schemePattern().match(fileName).hasMatch()) {
        return nullptr;
    }
    // setFileName() is what makes the connection, so the test after it tells whether the server
    // was reached. If it was not, the unique pointer deletes the engine; otherwise ownership
    // passes to the caller.
    auto engine = std::make_unique<RemoteFileEngine>();
    engine->setFileName(fileName);
    return engine->isConnectedToServer() ? engine.release() : nullptr;
}

RemoteFileEngine::RemoteFileEngine() : RemoteObject(command(Protocol::QAbstractFileEngine)) { }

RemoteFileEngine::~RemoteFileEngine() = default;

// Operations call this first to choose between the server's engine and the local one. It may open
// the connection itself, hence the cast: const methods such as size() need it too.
bool RemoteFileEngine::connected() const
{
    auto *self = const_cast<RemoteFileEngine *>(this);
    // Has to be read before connectToServer(), after which a new connection looks like an old one.
    // For a new one only the name is sent again; an earlier open mode or position is not restored.
    const bool wasConnected = isConnectedToServer();
    if (!self->connectToServer())
        return false;
    if (!wasConnected && !m_fileName.isEmpty()) {
        // A new connection has a new engine on the server, which has no name yet.
        try {
            self->writeData(command(Protocol::QAbstractFileEngineSetFileName), m_fileName);
        } catch (const Error &error) {
            self->setError(QFile::UnspecifiedError, error.message());
        }
    }
    return true;
}

// Runs one remote call and turns a thrown Error into the given failure value. T is deduced from
// that value, so it also fixes the type read from the reply: qint64(0) reads a qint64, a plain 0
// would read an int. It has to match what the server sends.
template<typename T, typename... Args>
T RemoteFileEngine::call(T failure, const char *name, const Args &...args) const
{
    auto *self = const_cast<RemoteFileEngine *>(this);
    // Cleared for each call, so that checked() judges the call just made and not an earlier one.
    self->m_callBroke = false;
    try {
        return self->callRemoteMethod<T>(command(name), args...);
    } catch (const Error &error) {
        self->setError(QFile::UnspecifiedError, error.message());
        self->m_callBroke = true;
        return failure;
    }
}

// Passes the result on and, when the server itself reported failure, fetches its error with up to
// two more calls. Those calls change m_callBroke as well, so the flag is tested on entry and again
// after each of them.
bool RemoteFileEngine::checked(bool succeeded) const
{
    // A call that broke off keeps its own error text.
    if (succeeded || m_callBroke || !isConnectedToServer())
        return succeeded;
    // The toolkit's file classes read the error of this engine: bring the server's over.
    const int code = call(int(QFile::UnspecifiedError), Protocol::QAbstractFileEngineError);
    // The text is not asked for when fetching the code broke off. If either call broke, the error
    // set by call() stands, and a code without its text is not stored.
    const QString text = m_callBroke ? QString() : call(QString(), Protocol::QAbstractFileEngineErrorString);
    if (!m_callBroke)
        const_cast<RemoteFileEngine *>(this)->setError(QFile::FileError(code), text);
    return false;
}

// The mode crosses as a plain integer, as do the flags and enum values of the methods below.
bool RemoteFileEngine::open(QIODevice::OpenMode mode)
{
    if (!connected())
        return m_localEngine.open(mode);
    return checked(call(false, Protocol::QAbstractFileEngineOpen, int(mode)));
}

bool RemoteFileEngine::close()
{
    return connected() ? checked(call(false, Protocol::QAbstractFileEngineClose)) : m_localEngine.close();
}

bool RemoteFileEngine::flush()
{
    return connected() ? checked(call(false, Protocol::QAbstractFileEngineFlush)) : m_localEngine.flush();
}

bool RemoteFileEngine::syncToDisk()
{
    return connected() ? checked(call(false, Protocol::QAbstractFileEngineSyncToDisk)) : m_localEngine.syncToDisk();
}

// A broken call reports 0. There is no success flag to pass to checked(), so the server's own
// error is not fetched for a query like this one.
qint64 RemoteFileEngine::size() const
{
    return connected() ? call(qint64(0), Protocol::QAbstractFileEngineSize) : m_localEngine.size();
}

qint64 RemoteFileEngine::pos() const
{
    return connected() ? call(qint64(0), Protocol::QAbstractFileEnginePos) : m_localEngine.pos();
}

bool RemoteFileEngine::seek(qint64 offset)
{
    return connected() ? checked(call(false, Protocol::QAbstractFileEngineSeek, offset)) : m_localEngine.seek(offset);
}

bool RemoteFileEngine::isSequential() const
{
    return connected() ? call(false, Protocol::QAbstractFileEngineIsSequential) : m_localEngine.isSequential();
}

bool RemoteFileEngine::remove()
{
    return connected() ? checked(call(false, Protocol::QAbstractFileEngineRemove)) : m_localEngine.remove();
}

// The server gets the new name made absolute, while the local engine gets it as given and resolves
// it in this process. The source is the name that setFileName() stored.
bool RemoteFileEngine::copy(const QString &newName)
{
    return connected() ? checked(call(false, Protocol::QAbstractFileEngineCopy, absolute(newName)))
                       : m_localEngine.copy(newName);
}

bool RemoteFileEngine::rename(const QString &newName)
{
    return connected() ? checked(call(false, Protocol::QAbstractFileEngineRename, absolute(newName)))
                       : m_localEngine.rename(newName);
}

bool RemoteFileEngine::renameOverwrite(const QString &newName)
{
    return connected() ? checked(call(false, Protocol::QAbstractFileEngineRenameOverwrite, absolute(newName)))
                       : m_localEngine.renameOverwrite(newName);
}

bool RemoteFileEngine::link(const QString &newName)
{
    return connected() ? checked(call(false, Protocol::QAbstractFileEngineLink, absolute(newName)))
                       : m_localEngine.link(newName);
}

// The toolkit declares this method const although it can fail, which is why checked() is const too
// and casts to store the error.
bool RemoteFileEngine::mkdir(const QString &dirName, bool createParentDirectories) const
{
    if (!connected())
        return m_localEngine.mkdir(dirName, createParentDirectories);
    return checked(call(false, Protocol::QAbstractFileEngineMkdir, absolute(dirName), createParentDirectories));
}

bool RemoteFileEngine::rmdir(const QString &dirName, bool recurseParentDirectories) const
{
    if (!connected())
        return m_localEngine.rmdir(dirName, recurseParentDirectories);
    return checked(call(false, Protocol::QAbstractFileEngineRmdir, absolute(dirName), recurseParentDirectories));
}

bool RemoteFileEngine::setSize(qint64 size)
{
    return connected() ? checked(call(false, Protocol::QAbstractFileEngineSetSize, size)) : m_localEngine.setSize(size);
}

// A broken call answers true, so that names differing only in case are not taken for the same
// file.
bool RemoteFileEngine::caseSensitive() const
{
    return connected() ? call(true, Protocol::QAbstractFileEngineCaseSensitive) : m_localEngine.caseSensitive();
}

// Answered from the name as given: the server only ever sees absolute names.
bool RemoteFileEngine::isRelativePath() const
{
    // An engine built directly does not pass through the file engine handlers, so no further
    // RemoteFileEngine arises here. For the given name "a/b" the answer is true although
    // m_fileName is absolute.
    return QFSFileEngine(m_givenName).isRelativePath();
}

QStringList RemoteFileEngine::entryList(QDir::Filters filters, const QStringList &filterNames) const
{
    if (!connected())
        return m_localEngine.entryList(filters, filterNames);
    // A broken call gives an empty list, which looks like an empty directory; the engine's error
    // tells them apart.
    return call(QStringList(), Protocol::QAbstractFileEngineEntryList, int(filters), filterNames);
}

QAbstractFileEngine::FileFlags RemoteFileEngine::fileFlags(FileFlags type) const
{
    if (!connected())
        return m_localEngine.fileFlags(type);
    // The fallback 0 means no flag at all, so after a broken call the file looks as if it did not
    // exist.
    return FileFlags(QFlag(call(0, Protocol::QAbstractFileEngineFileFlags, int(type))));
}

bool RemoteFileEngine::setPermissions(uint permissions)
{
    if (!connected())
        return m_localEngine.setPermissions(permissions);
    return checked(call(false, Protocol::QAbstractFileEngineSetPermissions, permissions));
}

QString RemoteFileEngine::fileName(FileName file) const
{
    // The names taken from the text alone keep the form the caller gave.
    if (file == DefaultName || file == BaseName || file == PathName)
        return QFSFileEngine(m_givenName).fileName(file);
    if (!connected())
        return m_localEngine.fileName(file);
    // The remaining forms, such as the canonical name, can depend on the file system, so the side
    // that serves the file answers them.
    return call(QString(), Protocol::QAbstractFileEngineFileName, int(file));
}

uint RemoteFileEngine::ownerId(FileOwner owner) const
{
    if (!connected())
        return m_localEngine.ownerId(owner);
    // uint(-2) is the value the toolkit uses for an owner that cannot be told.
    return call(uint(-2), Protocol::QAbstractFileEngineOwnerId, int(owner));
}

QString RemoteFileEngine::owner(FileOwner owner) const
{
    if (!connected())
        return m_localEngine.owner(owner);
    return call(QString(), Protocol::QAbstractFileEngineOwner, int(owner));
}

QDateTime RemoteFileEngine::fileTime(FileTime time) const
{
    if (!connected())
        return m_localEngine.fileTime(time);
    return call(QDateTime(), Protocol::QAbstractFileEngineFileTime, int(time));
}

bool RemoteFileEngine::setFileTime(const QDateTime &newDate, FileTime time)
{
    if (!connected())
        return m_localEngine.setFileTime(newDate, time);
    return checked(call(false, Protocol::QAbstractFileEngineSetFileTime, newDate, int(time)));
}

// Both forms are stored before connected() runs, because a connection made there sends m_fileName
// itself. The local engine gets the name in either case, so it is ready when a later operation
// finds no server.
void RemoteFileEngine::setFileName(const QString &fileName)
{
    const QString name = absolute(fileName);
    const bool wasConnected = isConnectedToServer();
    m_givenName = fileName;
    m_fileName = name;
    // A fresh connection sends the name itself.
    if (connected() && wasConnected) {
        try {
            writeData(command(Protocol::QAbstractFileEngineSetFileName), name);
        } catch (const Error &error) {
            setError(QFile::UnspecifiedError, error.message());
        }
    }
    m_localEngine.setFileName(name);
}

// While connected, the number is a descriptor of the server's process and not of this one. A
// broken call gives -1, as for a file without a handle.
int RemoteFileEngine::handle() const
{
    return connected() ? call(-1, Protocol::QAbstractFileEngineHandle) : m_localEngine.handle();
}

QAbstractFileEngine::Iterator *RemoteFileEngine::beginEntryList(QDir::Filters filters,
                                                                 const QStringList &filterNames)
{
    if (!connected())
        return m_localEngine.beginEntryList(filters, filterNames);
    // The whole listing is fetched here, so the iterator needs no connection afterwards and does
    // not show entries that come or go later.
    QStringList names = entryList(filters, filterNames);
    // A null string compares equal to an empty one, so this drops empty names, which would
    // otherwise come out as entries without a file name.
    names.removeAll(QString());
    return new RemoteFileEngineIterator(filters, filterNames, names);
}

// The remote iterator tells its end through hasNext(), so no end object is needed.
QAbstractFileEngine::Iterator *RemoteFileEngine::endEntryList()
{
    return connected() ? nullptr : m_localEngine.endEntryList();
}

// Shared by read() and readLine(), which differ in the command. The reply pairs the count reported
// by the server with the bytes; a broken call gives -1 and no bytes.
qint64 RemoteFileEngine::readInto(const char *name, char *data, qint64 maxlen)
{
    const auto reply = call(qMakePair(qint64(-1), QByteArray()), name, maxlen);
    const qint64 count = reply.first;
    if (count > 0)
        std::memcpy(data, reply.second.constData(), size_t(qMin<qint64>(count, reply.second.size())));
    // Called for its effect alone: it brings over the server's error unless the call itself broke
    // off.
    if (count < 0)
        checked(false);
    // Count and bytes are separate values in the reply. A count of 10 that came with 4 bytes is
    // returned as 4; 0 and negative counts pass unchanged.
    return count > 0 ? qMin<qint64>(count, reply.second.size()) : count;
}

qint64 RemoteFileEngine::read(char *data, qint64 maxlen)
{
    if (!connected())
        return m_localEngine.read(data, maxlen);
    // One reply holds at most the largest read the server serves.
    return readInto(Protocol::QAbstractFileEngineRead, data, qMin(maxlen, Protocol::MaxReadLength));
}

qint64 RemoteFileEngine::readLine(char *data, qint64 maxlen)
{
    if (!connected())
        return m_localEngine.readLine(data, maxlen);
    return readInto(Protocol::QAbstractFileEngineReadLine, data, qMin(maxlen, Protocol::MaxReadLength));
}

qint64 RemoteFileEngine::write(const char *data, qint64 len)
{
    if (!connected())
        return m_localEngine.write(data, len);
    // One request holds at most the largest read; the toolkit writes the rest in further calls.
    const qint64 length = qMin(len, Protocol::MaxReadLength);
    // A negative length becomes 0, because QByteArray takes a negative size as "up to the
    // terminating null" and would read beyond what the caller described.
    const qint64 written
        = call(qint64(-1), Protocol::QAbstractFileEngineWrite, QByteArray(data, int(qMax<qint64>(length, 0))));
    if (written < 0)
        checked(false);
    return written;
}

// While connected the toolkit's optional extras, memory mapping among them, are declined, and it
// falls back on the plain calls. supportsExtension() has to give the matching answer.
bool RemoteFileEngine::extension(Extension extension, const ExtensionOption *option, ExtensionReturn *output)
{
    return connected() ? false : m_localEngine.extension(extension, option, output);
}

bool RemoteFileEngine::supportsExtension(Extension extension) const
{
    return connected() ? false : m_localEngine.supportsExtension(extension);
}

// A broken call answers true, so that a loop reading up to the end stops.
bool RemoteFileEngine::atEnd() const
{
    return connected() ? call(true, Protocol::QAbstractFileEngineAtEnd) : m_localEngine.atEnd();
}

// The base class method of this name is not virtual, so this one serves callers that hold a
// RemoteFileEngine. Through a base pointer the error stored by call() or checked() is read
// instead.
QFile::FileError RemoteFileEngine::error() const
{
    if (!connected())
        return m_localEngine.error();
    return QFile::FileError(call(int(QFile::UnspecifiedError), Protocol::QAbstractFileEngineError));
}

QString RemoteFileEngine::errorString() const
{
    if (!connected())
        return m_localEngine.errorString();
    return call(QAbstractFileEngine::errorString(), Protocol::QAbstractFileEngineErrorString);
}

// The position starts at -1, before the first name, so next() has to be called before there is a
// current entry.
RemoteFileEngineIterator::RemoteFileEngineIterator(QDir::Filters filters, const QStringList &nameFilters,
                                                   const QStringList &names)
    : QAbstractFileEngineIterator(filters, nameFilters), m_names(names)
{ }

// The end is tested before the position moves, so further calls leave it on the last entry.
QString RemoteFileEngineIterator::next()
{
    if (!hasNext())
        return QString();
    ++m_current;
    return currentFilePath();
}

// With three names this is true at positions -1, 0 and 1. With none, -1 < -1 is false at once.
bool RemoteFileEngineIterator::hasNext() const
{
    return m_current < m_names.size() - 1;
}

QString RemoteFileEngineIterator::currentFileName() const
{
    return m_current >= 0 && m_current < m_names.size() ? m_names.at(m_current) : QString();
}

} // namespace Ovrin
