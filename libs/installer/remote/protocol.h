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
