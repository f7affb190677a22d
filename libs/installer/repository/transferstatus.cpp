// SPDX-License-Identifier: LGPL-2.1-or-later
#include "transferstatus_p.h"

#include "fileutils.h"

#include <algorithm>

namespace Ovrin {

// Turns byte counts into a smoothed speed and into the wording of a status line. tick() moves the
// bytes gathered by addSample() into a ring of 50 periods and averages the filled ones, and the
// resulting speed can be passed to transferStatusText(). The interval given to tick() must be
// above zero and match the real length of the period, or the scaling is off.
qint64 TransferSpeed::tick(int intervalMs)
{
    m_samples[m_count % m_samples.size()] = m_current;
    m_current = 0;
    ++m_count;

    // Until the ring is full, just the filled slots count: after 3 ticks n is 3, so 47 empty slots
    // do not drag the average down.
    const quint32 n = std::min<quint32>(m_count, quint32(m_samples.size()));
    qint64 sum = 0;
    for (quint32 i = 0; i < n; ++i)
        sum += m_samples[i];
    // With 3000 bytes over 3 periods of 100 ms, the average of 1000 is scaled by 10 to 10000 bytes
    // per second.
    m_speed = qint64(double(sum / qint64(n)) * (1000.0 / intervalMs));
    return m_speed;
}

QString transferStatusText(const TransferStatusWording &wording, qint64 done, qint64 total,
                           qint64 speed)
{
    QString text;
    if (total > 0) {
        QString received = humanReadableSize(done);
        const QString all = humanReadableSize(total);
        // The unit keeps its leading blank, so " B" does not match the end of " MB". With equal
        // units it is shown once, as in "3 of 10 MB".
        const QString unit = all.mid(all.indexOf(QLatin1Char(' ')));
        if (received.endsWith(unit))
            received.chop(unit.size());
        text = wording.tr("%1 of %2", nullptr, -1).arg(received, all);
    } else if (done > 0) {
        text = wording.tr(wording.amountOnly, nullptr, -1).arg(humanReadableSize(done));
    }

    if (!text.isEmpty() || wording.blankWithoutAmount)
        text += QLatin1Char(' ');
    text += wording.tr("(%1/sec)", nullptr, -1).arg(humanReadableSize(speed));

    // Also keeps a speed of zero away from the division below.
    if (total < 1 || speed < 1)
        return text + wording.tr(" - unknown time remaining.", nullptr, -1);

    // For example, 93784 seconds split into 1 day, 2 hours, 3 minutes and 4 seconds.
    const qint64 t = (total - done) / speed;
    const int days = int(t / 86400);
    const int hours = int(t / 3600 - 24 * qint64(days));
    const int minutes = int(t / 60 - 60 * (t / 3600));
    const int seconds = int(t - 60 * (t / 60));

    const QString dayText = days > 0 ? wording.tr("%n day(s), ", "", days) : QString();
    const QString hourText = hours > 0 ? wording.tr("%n hour(s), ", "", hours) : QString();
    const QString minuteText = minutes > 0 ? wording.tr("%n minute(s)", "", minutes) : QString();
    QString secondText;
    // Seconds show up when there is no minute part, and a rest of 0 is shown as 1.
    if (minuteText.isEmpty() && seconds >= 0)
        secondText = wording.tr("%n second(s)", "", std::max(seconds, 1));

    return text + wording.tr(" - %1%2%3%4 remaining.", nullptr, -1)
                      .arg(dayText, hourText, minuteText, secondText);
}

} // namespace Ovrin
