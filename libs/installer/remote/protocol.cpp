// SPDX-License-Identifier: LGPL-2.1-or-later
#include "protocol.h"

#include <QDebug>
#include <QIODevice>
#include <QLocalSocket>

#include <cstring>
#include <limits>

namespace Ovrin {

namespace {

// Turns a command and its data into a length-prefixed packet and back. A packet is a qint32 in the
// machine's byte order, which both ends must share, followed by that many bytes: command, zero
// byte, data. receivePacket() takes a packet only once it is whole, and tells Incomplete, where
// waiting may help, from Refused, where it will not.
constexpr int SizeFieldLength = int(sizeof(qint32));

// Whether the device may still deliver bytes it has not got yet.
bool canReceiveMore(const QIODevice *device)
{
    // A non-sequential device such as a buffer already holds all it has, so a short packet there
    // can never be completed.
    if (!device->isReadable() || !device->isSequential())
        return false;
    if (const auto *socket = qobject_cast<const QLocalSocket *>(device))
        return socket->state() == QLocalSocket::ConnectedState;
    return true;
}

} // namespace

void sendPacket(QIODevice *device, const QByteArray &command, const QByteArray &data)
{
    // Summed in 64 bits so that it cannot overflow. The size field does not count itself: a 3-byte
    // command with 5 bytes of data gives 3 + 1 + 5 = 9, and 13 bytes go out.
    const qint64 size = qint64(command.size()) + 1 + data.size();
    if (size > std::numeric_limits<qint32>::max() - SizeFieldLength) {
        qWarning() << "Cannot send a packet of" << size << "bytes.";
        return;
    }

    const qint32 sizeField = qint32(size);
    QByteArray buffer;
    buffer.reserve(SizeFieldLength + sizeField);
    buffer.append(reinterpret_cast<const char *>(&sizeField), SizeFieldLength);
    buffer.append(command);
    buffer.append('\0');
    buffer.append(data);

    // write() may take fewer bytes than offered, so the rest is offered again.
    qint64 sent = 0;
    while (sent < buffer.size()) {
        const qint64 written = device->write(buffer.constData() + sent, buffer.size() - sent);
        if (written <= 0)
            return; // a broken device; the caller meets it at its next wait
        sent += written;
    }
}

PacketStatus receivePacket(QIODevice *device, QByteArray *command, QByteArray *data, qint32 sizeLimit)
{
    const qint64 available = device->bytesAvailable();
    if (available <= 0)
        return PacketStatus::Incomplete;
    if (available < SizeFieldLength)
        return canReceiveMore(device) ? PacketStatus::Incomplete : PacketStatus::Refused;

    qint32 size = 0;
    // Peeked, not read: an Incomplete result consumes nothing, and the next call starts at the
    // same size field.
    const QByteArray sizeField = device->peek(SizeFieldLength);
    if (sizeField.size() != SizeFieldLength)
        return PacketStatus::Refused;
    std::memcpy(&size, sizeField.constData(), SizeFieldLength);
    // Judged before the payload is there, so an oversized packet is refused at once instead of
    // being waited for.
    if (size < 0 || size > sizeLimit) {
        qWarning() << "Refused a packet of" << size << "bytes.";
        return PacketStatus::Refused;
    }
    // With a size of 9 and 10 bytes available, only 6 belong to the payload, so 3 are still to
    // come.
    if (available - SizeFieldLength < size)
        return canReceiveMore(device) ? PacketStatus::Incomplete : PacketStatus::Refused;

    if (!device->skip(SizeFieldLength))
        return PacketStatus::Refused;
    const QByteArray payload = device->read(size);
    if (payload.size() != size)
        return PacketStatus::Refused;

    // The first zero byte separates, so data may contain zero bytes but a command may not. Without
    // one, the whole payload is data and the command is empty.
    const int separator = payload.indexOf('\0');
    if (separator < 0) {
        *command = QByteArray();
        *data = payload;
    } else {
        *command = payload.left(separator);
        *data = payload.mid(separator + 1);
    }
    return PacketStatus::Complete;
}

} // namespace Ovrin
