// SPDX-License-Identifier: LGPL-2.1-or-later
// Fuzz target for the packet reader of the privileged server's connections: it consumes whole
// packets or nothing, never hands out a zero byte in a command, never reads past a size limit,
// and a packet it read, written again, is the bytes it consumed.
#include "fuzzinput.h"
#include "protocol.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the limit: before or after the connection is authorized.
    const qint32 limit
        = (data[0] & 1) ? Ovrin::Protocol::PacketSizeLimit : Ovrin::Protocol::UnauthorizedPacketSizeLimit;
    QByteArray input(reinterpret_cast<const char *>(data + 1), int(size - 1));
    QBuffer buffer(&input);
    if (!buffer.open(QIODevice::ReadOnly))
        std::abort();

    for (;;) {
        const qint64 before = buffer.pos();
        QByteArray command;
        QByteArray payload;
        const Ovrin::PacketStatus status = Ovrin::receivePacket(&buffer, &command, &payload, limit);
        if (status != Ovrin::PacketStatus::Complete) {
            if (buffer.pos() != before)
                std::abort();
            // All there is has arrived: only an empty rest is merely incomplete.
            if (status == Ovrin::PacketStatus::Incomplete && buffer.bytesAvailable() != 0)
                std::abort();
            break;
        }

        const qint64 consumed = buffer.pos() - before;
        if (consumed < 4 || consumed > 4 + qint64(limit) || command.contains('\0'))
            std::abort();
        const QByteArray packet = input.mid(int(before), int(consumed));
        if (packet.mid(4).contains('\0')) {
            QBuffer out;
            out.open(QIODevice::WriteOnly);
            Ovrin::sendPacket(&out, command, payload);
            if (out.data() != packet)
                std::abort();
        } else if (!command.isEmpty() || payload != packet.mid(4)) {
            std::abort();
        }
    }
    return 0;
}
