// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_TRANSFERSTATUS_P_H
#define OVRIN_TRANSFERSTATUS_P_H

#include <QString>

#include <array>

namespace Ovrin {

// Bytes per sampling period over the last 50 periods, scaled to bytes per second.
class TransferSpeed
{
public:
    void addSample(qint64 bytes) { m_current += bytes; }

    // Closes the current period and returns the new speed.
    qint64 tick(int intervalMs);
    qint64 speed() const { return m_speed; }

private:
    std::array<qint64, 50> m_samples {};
    quint32 m_count = 0;
    qint64 m_current = 0;
    qint64 m_speed = 0;
};

// The class-specific wording of a status line; the texts are translated through tr, the
// caller's own translation function, so each class keeps its context.
struct TransferStatusWording
{
    QString (*tr)(const char *source, const char *disambiguation, int n);
    const char *amountOnly;     // "%1 downloaded." or "%1 received."
    bool blankWithoutAmount;    // whether the speed part is preceded by a blank without an amount
};

// "<done> of <total> (<speed>/sec) - <time> remaining." and its variants for an unknown total or
// speed.
QString transferStatusText(const TransferStatusWording &wording, qint64 done, qint64 total,
                           qint64 speed);

} // namespace Ovrin

#endif // OVRIN_TRANSFERSTATUS_P_H
