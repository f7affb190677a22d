// SPDX-License-Identifier: LGPL-2.1-or-later
#include "remoteserverconnection.h"

#include "remoteserverrequest.h"

#include <QDir>
#include <QPair>

#include <private/qfsfileengine_p.h>

namespace Ovrin {

// Carries out a file command that arrived over the connection: the bytes are read into a
// FileEngineRequest, the request is matched to a call on the connection's QFSFileEngine, and the
// result goes back through sendData(). The engine lives on between requests, so the file name,
// open state and position left by one command hold for the next. An unknown or refused request, or
// one without an engine, ends in refuse(). Otherwise the outcome is Continue even when the
// engine's own call fails, because that failure is a result for the client and not a broken
// request.
RemoteServerConnection::Outcome RemoteServerConnection::handleQFSFileEngine(QIODevice *socket,
                                                                            const QString &command,
                                                                            const QByteArray &data)
{
    FileEngineRequest request;
    QString reason;
    // Decoding comes before the look at m_engine, so malformed data is refused with its own reason
    // even when there is no engine. An unknown command leaves reason empty, which is why that case
    // brings its own text.
    switch (readFileEngineRequest(command, data, &request, &reason)) {
    case RequestStatus::Unknown:
        return refuse(command, QStringLiteral("unknown QAbstractFileEngine command"));
    case RequestStatus::Refused:
        return refuse(command, reason);
    case RequestStatus::Read:
        break;
    }
    if (!m_engine)
        return refuse(command, QStringLiteral("the connection has no file engine"));

    using R = FileEngineRequest;
    QFSFileEngine *engine = m_engine.get();
    // Meant for the commands whose argument is an int: flags or a kind of name, owner or time.
    // Offsets and sizes have to use request.number itself, since 5000000000, for example, would
    // come out of this cast as 705032704.
    const int integer = int(request.number);
    switch (request.command) {
    case R::AtEnd:
        sendData(socket, engine->atEnd());
        break;
    case R::CaseSensitive:
        sendData(socket, engine->caseSensitive());
        break;
    case R::Close:
        sendData(socket, engine->close());
        break;
    case R::Copy:
        sendData(socket, engine->copy(request.name));
        break;
    case R::EntryList:
        sendData(socket, engine->entryList(QDir::Filters(QFlag(integer)), request.list));
        break;
    case R::Error:
        // Enum results cross the connection as plain int, so the client has to turn them back into
        // the enum.
        sendData(socket, int(engine->error()));
        break;
    case R::ErrorString:
        sendData(socket, engine->errorString());
        break;
    case R::FileFlags:
        sendData(socket, int(engine->fileFlags(QAbstractFileEngine::FileFlags(QFlag(integer)))));
        break;
    case R::FileName:
        sendData(socket, engine->fileName(QAbstractFileEngine::FileName(integer)));
        break;
    case R::Flush:
        sendData(socket, engine->flush());
        break;
    case R::Handle:
        sendData(socket, engine->handle());
        break;
    case R::IsRelativePath:
        sendData(socket, engine->isRelativePath());
        break;
    case R::IsSequential:
        sendData(socket, engine->isSequential());
        break;
    case R::Link:
        sendData(socket, engine->link(request.name));
        break;
    case R::Mkdir:
        sendData(socket, engine->mkdir(request.name, request.flag));
        break;
    case R::Open:
        // The native engine reads and writes unbuffered only; the client's file buffers.
        sendData(socket, engine->open(QIODevice::OpenMode(QFlag(integer)) | QIODevice::Unbuffered));
        break;
    case R::Owner:
        sendData(socket, engine->owner(QAbstractFileEngine::FileOwner(integer)));
        break;
    case R::OwnerId:
        sendData(socket, engine->ownerId(QAbstractFileEngine::FileOwner(integer)));
        break;
    case R::Pos:
        sendData(socket, engine->pos());
        break;
    case R::Read:
    case R::ReadLine: {
        // The whole buffer goes back, whatever the count; the client copies count bytes.
        QByteArray buffer(int(request.number), '\0');
        // With 10 bytes left in the file and a length of 100, count is 10 and the other 90 bytes
        // of the buffer stay zero. An error shows as a negative count.
        const qint64 count = request.command == R::Read ? engine->read(buffer.data(), buffer.size())
                                                        : engine->readLine(buffer.data(), buffer.size());
        sendData(socket, qMakePair(count, buffer));
        break;
    }
    case R::Remove:
        sendData(socket, engine->remove());
        break;
    case R::Rename:
        sendData(socket, engine->rename(request.name));
        break;
    case R::Rmdir:
        sendData(socket, engine->rmdir(request.name, request.flag));
        break;
    case R::Seek:
        sendData(socket, engine->seek(request.number));
        break;
    // Sends no reply, so a client that waited for one here would block.
    case R::SetFileName:
        engine->setFileName(request.name);
        break;
    case R::SetPermissions:
        // Goes back through uint to match the uint the permissions were read into.
        sendData(socket, engine->setPermissions(uint(request.number)));
        break;
    case R::SetSize:
        sendData(socket, engine->setSize(request.number));
        break;
    case R::Size:
        sendData(socket, engine->size());
        break;
    case R::SupportsExtension:
    case R::Extension:
        break; // the client answers these itself
    case R::Write:
        sendData(socket, engine->write(request.data.constData(), request.data.size()));
        break;
    case R::SyncToDisk:
        sendData(socket, engine->syncToDisk());
        break;
    case R::RenameOverwrite:
        sendData(socket, engine->renameOverwrite(request.name));
        break;
    case R::FileTime:
        sendData(socket, engine->fileTime(QAbstractFileEngine::FileTime(integer)));
        break;
    case R::SetFileTime:
        sendData(socket, engine->setFileTime(request.time, QAbstractFileEngine::FileTime(integer)));
        break;
    }
    return Outcome::Continue;
}

} // namespace Ovrin
