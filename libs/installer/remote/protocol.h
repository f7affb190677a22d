// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_PROTOCOL_H
#define OVRIN_PROTOCOL_H

#include <QByteArray>
#include <QDataStream>

QT_BEGIN_NAMESPACE
class QIODevice;
QT_END_NAMESPACE

namespace Ovrin {
namespace Protocol {

// How the privileged server runs: started by hand (Debug) or by the client itself (Production).
enum class Mode { Debug = 0, Production = 1 };

// How the client starts a production server: as the same user, or with administrator rights.
enum class StartAs { Plain = 0, Elevated = 1 };

// Connection commands. "Authorize" must come first on every connection.
inline constexpr char Authorize[] = "Authorize";
inline constexpr char Create[] = "Create";
inline constexpr char Destroy[] = "Destroy";
inline constexpr char Shutdown[] = "Shutdown";
inline constexpr char GetQProcessSignals[] = "GetQProcessSignals";
// The command of every reply packet.
inline constexpr char Reply[] = "Reply";

// Object types a connection can create on the server.
inline constexpr char QSettings[] = "QSettings";
inline constexpr char QProcess[] = "QProcess";
inline constexpr char QAbstractFileEngine[] = "QAbstractFileEngine";

// Commands of a process object, named after the QProcess method they mirror; an overload
// carries its argument count.
inline constexpr char QProcessStart3Arg[] = "QProcess::start3";
inline constexpr char QProcessStart2Arg[] = "QProcess::start2";
inline constexpr char QProcessStartDetached[] = "QProcess::startDetached";
inline constexpr char QProcessState[] = "QProcess::state";
inline constexpr char QProcessTerminate[] = "QProcess::terminate";
inline constexpr char QProcessKill[] = "QProcess::kill";
inline constexpr char QProcessWaitForStarted[] = "QProcess::waitForStarted";
inline constexpr char QProcessWaitForFinished[] = "QProcess::waitForFinished";
inline constexpr char QProcessWrite[] = "QProcess::write";
inline constexpr char QProcessCloseWriteChannel[] = "QProcess::closeWriteChannel";
inline constexpr char QProcessExitCode[] = "QProcess::exitCode";
inline constexpr char QProcessExitStatus[] = "QProcess::exitStatus";
inline constexpr char QProcessReadAll[] = "QProcess::readAll";
inline constexpr char QProcessReadAllStandardOutput[] = "QProcess::readAllStandardOutput";
inline constexpr char QProcessReadAllStandardError[] = "QProcess::readAllStandardError";
inline constexpr char QProcessReadChannel[] = "QProcess::readChannel";
inline constexpr char QProcessSetReadChannel[] = "QProcess::setReadChannel";
inline constexpr char QProcessProcessChannelMode[] = "QProcess::processChannelMode";
inline constexpr char QProcessSetProcessChannelMode[] = "QProcess::setProcessChannelMode";
inline constexpr char QProcessWorkingDirectory[] = "QProcess::workingDirectory";
inline constexpr char QProcessSetWorkingDirectory[] = "QProcess::setWorkingDirectory";
inline constexpr char QProcessErrorString[] = "QProcess::errorString";
inline constexpr char QProcessEnvironment[] = "QProcess::environment";
inline constexpr char QProcessSetEnvironment[] = "QProcess::setEnvironment";

// Commands of a settings object, named after the QSettings method they mirror.
inline constexpr char QSettingsAllKeys[] = "QSettings::allKeys";
inline constexpr char QSettingsApplicationName[] = "QSettings::applicationName";
inline constexpr char QSettingsBeginGroup[] = "QSettings::beginGroup";
inline constexpr char QSettingsBeginReadArray[] = "QSettings::beginReadArray";
inline constexpr char QSettingsBeginWriteArray[] = "QSettings::beginWriteArray";
inline constexpr char QSettingsChildGroups[] = "QSettings::childGroups";
inline constexpr char QSettingsChildKeys[] = "QSettings::childKeys";
inline constexpr char QSettingsClear[] = "QSettings::clear";
inline constexpr char QSettingsContains[] = "QSettings::contains";
inline constexpr char QSettingsEndArray[] = "QSettings::endArray";
inline constexpr char QSettingsEndGroup[] = "QSettings::endGroup";
inline constexpr char QSettingsFallbacksEnabled[] = "QSettings::fallbacksEnabled";
inline constexpr char QSettingsFileName[] = "QSettings::fileName";
inline constexpr char QSettingsGroup[] = "QSettings::group";
inline constexpr char QSettingsIsWritable[] = "QSettings::isWritable";
inline constexpr char QSettingsOrganizationName[] = "QSettings::organizationName";
inline constexpr char QSettingsRemove[] = "QSettings::remove";
inline constexpr char QSettingsSetArrayIndex[] = "QSettings::setArrayIndex";
inline constexpr char QSettingsSetFallbacksEnabled[] = "QSettings::setFallbacksEnabled";
inline constexpr char QSettingsSetValue[] = "QSettings::setValue";
inline constexpr char QSettingsStatus[] = "QSettings::status";
inline constexpr char QSettingsSync[] = "QSettings::sync";
inline constexpr char QSettingsValue[] = "QSettings::value";

// Signals of a server-side process, recorded for the client to fetch with GetQProcessSignals.
inline constexpr char QProcessSignalBytesWritten[] = "QProcess::bytesWritten";
inline constexpr char QProcessSignalAboutToClose[] = "QProcess::aboutToClose";
inline constexpr char QProcessSignalReadChannelFinished[] = "QProcess::readChannelFinished";
inline constexpr char QProcessSignalError[] = "QProcess::error";
inline constexpr char QProcessSignalReadyReadStandardOutput[] = "QProcess::readyReadStandardOutput";
inline constexpr char QProcessSignalReadyReadStandardError[] = "QProcess::readyReadStandardError";
inline constexpr char QProcessSignalFinished[] = "QProcess::finished";
inline constexpr char QProcessSignalReadyRead[] = "QProcess::readyRead";
inline constexpr char QProcessSignalStarted[] = "QProcess::started";
inline constexpr char QProcessSignalStateChanged[] = "QProcess::stateChanged";

// Commands of a file engine, named after the QAbstractFileEngine method they mirror.
inline constexpr char QAbstractFileEngineAtEnd[] = "QAbstractFileEngine::atEnd";
inline constexpr char QAbstractFileEngineCaseSensitive[] = "QAbstractFileEngine::caseSensitive";
inline constexpr char QAbstractFileEngineClose[] = "QAbstractFileEngine::close";
inline constexpr char QAbstractFileEngineCopy[] = "QAbstractFileEngine::copy";
inline constexpr char QAbstractFileEngineEntryList[] = "QAbstractFileEngine::entryList";
inline constexpr char QAbstractFileEngineError[] = "QAbstractFileEngine::error";
inline constexpr char QAbstractFileEngineErrorString[] = "QAbstractFileEngine::errorString";
inline constexpr char QAbstractFileEngineFileFlags[] = "QAbstractFileEngine::fileFlags";
inline constexpr char QAbstractFileEngineFileName[] = "QAbstractFileEngine::fileName";
inline constexpr char QAbstractFileEngineFlush[] = "QAbstractFileEngine::flush";
inline constexpr char QAbstractFileEngineHandle[] = "QAbstractFileEngine::handle";
inline constexpr char QAbstractFileEngineIsRelativePath[] = "QAbstractFileEngine::isRelativePath";
inline constexpr char QAbstractFileEngineIsSequential[] = "QAbstractFileEngine::isSequential";
inline constexpr char QAbstractFileEngineLink[] = "QAbstractFileEngine::link";
inline constexpr char QAbstractFileEngineMkdir[] = "QAbstractFileEngine::mkdir";
inline constexpr char QAbstractFileEngineOpen[] = "QAbstractFileEngine::open";
inline constexpr char QAbstractFileEngineOwner[] = "QAbstractFileEngine::owner";
inline constexpr char QAbstractFileEngineOwnerId[] = "QAbstractFileEngine::ownerId";
inline constexpr char QAbstractFileEnginePos[] = "QAbstractFileEngine::pos";
inline constexpr char QAbstractFileEngineRead[] = "QAbstractFileEngine::read";
inline constexpr char QAbstractFileEngineReadLine[] = "QAbstractFileEngine::readLine";
inline constexpr char QAbstractFileEngineRemove[] = "QAbstractFileEngine::remove";
inline constexpr char QAbstractFileEngineRename[] = "QAbstractFileEngine::rename";
inline constexpr char QAbstractFileEngineRmdir[] = "QAbstractFileEngine::rmdir";
inline constexpr char QAbstractFileEngineSeek[] = "QAbstractFileEngine::seek";
inline constexpr char QAbstractFileEngineSetFileName[] = "QAbstractFileEngine::setFileName";
inline constexpr char QAbstractFileEngineSetPermissions[] = "QAbstractFileEngine::setPermissions";
inline constexpr char QAbstractFileEngineSetSize[] = "QAbstractFileEngine::setSize";
inline constexpr char QAbstractFileEngineSize[] = "QAbstractFileEngine::size";
inline constexpr char QAbstractFileEngineSupportsExtension[] = "QAbstractFileEngine::supportsExtension";
inline constexpr char QAbstractFileEngineExtension[] = "QAbstractFileEngine::extension";
inline constexpr char QAbstractFileEngineWrite[] = "QAbstractFileEngine::write";
inline constexpr char QAbstractFileEngineSyncToDisk[] = "QAbstractFileEngine::syncToDisk";
inline constexpr char QAbstractFileEngineRenameOverwrite[] = "QAbstractFileEngine::renameOverwrite";
inline constexpr char QAbstractFileEngineFileTime[] = "QAbstractFileEngine::fileTime";
inline constexpr char QAbstractFileEngineSetFileTime[] = "QAbstractFileEngine::setFileTime";

// The socket of a hand-started debug server, and of a debug client given none.
inline constexpr char DefaultSocket[] = "kvn_srv";

// Mode words of the server's command line.
inline constexpr char ModeDebug[] = "DEBUG";
inline constexpr char ModeProduction[] = "PRODUCTION";

#ifdef OVRIN_DEBUG_SERVER
// The key of the debug mode, which only debug builds have (set with OVRIN_DEBUG_MODE_KEY).
inline constexpr char DebugModeKey[] = OVRIN_DEBUG_MODE_KEY;
#endif

// The data stream format of every data block, on both sides.
inline constexpr int DataStreamVersion = QDataStream::Qt_5_11;

// Largest size field a reader accepts before the connection is authorized, and after.
inline constexpr qint32 UnauthorizedPacketSizeLimit = 4 * 1024;
inline constexpr qint32 PacketSizeLimit = 64 * 1024 * 1024;
// Largest read a file engine serves in one reply: a longer request is served shorter, so the
// reply stays below the packet size limit.
inline constexpr qint64 MaxReadLength = 16 * 1024 * 1024;

// Connections a server serves at once, and of those how many may still wait for the key.
inline constexpr int MaxConnections = 1024;
inline constexpr int MaxUnauthorizedConnections = 64;
// How long a connection may stay open without having sent the key.
inline constexpr int AuthorizationTimeout = 10000;

} // namespace Protocol

// A packet on the wire: the size of what follows as a native 32-bit integer, the command in
// Latin-1, a zero byte, the data block.
//
// Writes the whole packet, again and again while the device takes only part of it; stops at a
// write error. Does not flush.
void sendPacket(QIODevice *device, const QByteArray &command, const QByteArray &data);

enum class PacketStatus {
    Complete, // command and data are set, the packet is consumed
    Incomplete, // wait for more bytes; nothing is consumed
    Refused // a negative size, one above the limit, or truncated data: the connection is broken
};

// Reads one packet if all of it has arrived; never blocks and never allocates more than has
// arrived. The command is everything before the first zero byte. A device that can give no
// more bytes (not open, not sequential, or a socket no longer connected) makes an incomplete
// packet truncated.
PacketStatus receivePacket(QIODevice *device, QByteArray *command, QByteArray *data, qint32 sizeLimit);

} // namespace Ovrin

#endif // OVRIN_PROTOCOL_H
