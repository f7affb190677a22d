// SPDX-License-Identifier: LGPL-2.1-or-later
#include "progresscoordinator.h"

#include <QCoreApplication>
#include <QDebug>

#include <cmath>

namespace Ovrin {

namespace {

// Combines progress reports from several weighted senders into one overall percentage, which
// callers read through progressInPercentage(). Senders are registered with a share, and their
// signals drive partProgressChanged(), which keeps unfinished contributions in m_pendingPoints and
// moves finished ones into m_basePercentage. Installing counts upwards; after setUndoMode() the
// same reports count down from the percentage reached. Label, detail and download texts travel
// separately from the numbers.
ProgressCoordinator *s_instance = nullptr;

// Halves round up.
int rounded(double value)
{
    return int(std::floor(value + 0.5));
}

} // namespace

ProgressCoordinator::ProgressCoordinator(QObject *parent) : QObject(parent) { }

ProgressCoordinator::~ProgressCoordinator()
{
    if (s_instance == this)
        s_instance = nullptr;
}

ProgressCoordinator *ProgressCoordinator::instance()
{
    // The application object becomes the parent and deletes the coordinator. The destructor then
    // clears the pointer, so a later call creates a new one.
    if (!s_instance)
        s_instance = new ProgressCoordinator(QCoreApplication::instance());
    return s_instance;
}

void ProgressCoordinator::registerPartProgress(QObject *sender, const char *signal, double partProgressSize)
{
    // The address may be reused by a later object, which must not inherit this entry.
    if (!m_shares.contains(sender))
        connect(sender, &QObject::destroyed, this, [this, sender] { senderDestroyed(sender); });
    m_shares.insert(sender, partProgressSize);
    // The signal arrives as text, so the string-based connect is needed; callers pass a SIGNAL()
    // with a double argument.
    connect(sender, signal, this, SLOT(partProgressChanged(double)), Qt::AutoConnection);
}

void ProgressCoordinator::senderDestroyed(QObject *sender)
{
    m_shares.remove(sender);
    m_pendingPoints.remove(sender);
}

void ProgressCoordinator::disconnectAllSenders()
{
    for (auto it = m_shares.cbegin(); it != m_shares.cend(); ++it)
        disconnect(const_cast<QObject *>(it.key()), nullptr, this, nullptr);
    m_shares.clear();
    m_pendingPoints.clear();
    m_pendingTotal = 0.0;
}

double ProgressCoordinator::allPendingCalculatedPartPercentages(const QObject *sender) const
{
    return m_pendingTotal - m_pendingPoints.value(sender, 0.0);
}

void ProgressCoordinator::reset()
{
    disconnectAllSenders();
    m_labelText.clear();
    m_undoStart = 0.0;
    m_manualPoints = 0;
    m_reservedPoints = 0;
    m_basePercentage = 0.0;
    m_currentPercentage = 0.0;
    m_undoMode = false;
    Q_EMIT detailTextResetNeeded();
}

// Senders for the undo run must be registered after this call, because it clears the existing
// shares. Only reset() leaves undo mode.
void ProgressCoordinator::setUndoMode()
{
    m_undoMode = true;
    disconnectAllSenders();
    m_undoStart = rounded(m_currentPercentage);
    m_basePercentage = m_undoStart;
}

QString ProgressCoordinator::labelText() const
{
    return m_labelText;
}

void ProgressCoordinator::setLabelText(const QString &text)
{
    m_labelText = text;
}

int ProgressCoordinator::progressInPercentage() const
{
    return rounded(m_currentPercentage);
}

void ProgressCoordinator::partProgressChanged(double fraction)
{
    if (fraction < 0 || fraction > 1) {
        qWarning() << "The fraction is outside from possible value:" << fraction;
        return;
    }
    if (fraction == 0)
        return;

    const QObject *origin = sender();
    const auto pending = m_pendingPoints.constFind(origin);
    // A stored 0 marks a completed sender, so a repeated 1 cannot add its share to the base twice.
    if (fraction == 1 && pending != m_pendingPoints.constEnd() && pending.value() == 0)
        return; // finished before

    const double share = m_shares.value(origin, 0.0);
    if (share == 0) {
        qWarning() << "It seems that this sender was not registered in the right way:" << origin;
        return;
    }

    const double others = allPendingCalculatedPartPercentages(origin);
    double own;
    double newValue;
    if (m_undoMode) {
        // Undo shares divide the starting percentage: from 80, a share of 0.5 at fraction 0.5
        // takes off 20, giving 60.
        own = share * m_undoStart * fraction;
        newValue = m_basePercentage - own - others;
    } else {
        const int available = 100 - m_manualPoints - m_reservedPoints;
        // With 10 manual and 10 reserved points, 80 remain; a share of 0.5 at fraction 0.5 gives
        // 20, so the total is 30 including the manual points.
        own = share * available * fraction;
        newValue = m_manualPoints + m_basePercentage + own + others;
    }

    if (newValue < 0) {
        qDebug() << newValue << "is smaller than 0 - this should not happen more than once";
        newValue = 0;
    } else if (newValue > 100) {
        qDebug() << newValue << "is bigger than 100 - this should not happen more than once";
        newValue = 100;
    }

    const int before = rounded(m_currentPercentage);
    const int after = rounded(newValue);
    if (m_undoMode ? before < after : before > after)
        qDebug() << "Something is wrong with the calculation of the progress.";
    m_currentPercentage = newValue;

    const double oldPending = m_pendingPoints.value(origin, 0.0);
    double newPending;
    if (fraction == 1) {
        // Completed points move to the base and their pending amount drops to 0, so they are not
        // counted in both.
        m_basePercentage += m_undoMode ? -own : own;
        newPending = 0.0;
    } else {
        newPending = own;
    }
    m_pendingPoints.insert(origin, newPending);
    // Adding only the difference makes a new report replace the sender's previous one: going from
    // 20 to 30 adds 10.
    m_pendingTotal += newPending - oldPending;
}

void ProgressCoordinator::addManualPercentagePoints(int value)
{
    m_manualPoints += value;
    if (m_undoMode)
        return;
    m_currentPercentage = qMin(m_currentPercentage + value, 100.0);
    QCoreApplication::processEvents();
}

// Reserving shrinks what later reports can distribute; points already in m_basePercentage are not
// rescaled.
void ProgressCoordinator::addReservePercentagePoints(int value)
{
    m_reservedPoints += value;
}

void ProgressCoordinator::emitDetailTextChanged(const QString &text)
{
    Q_EMIT detailTextChanged(text);
}

void ProgressCoordinator::emitLabelAndDetailTextChanged(const QString &text)
{
    Q_EMIT detailTextChanged(text);
    // The label is stored before events are processed, so handlers run there read the new text.
    m_labelText = QString(text).remove(QLatin1Char('\n'));
    QCoreApplication::processEvents();
}

void ProgressCoordinator::emitDownloadStatus(const QString &status)
{
    Q_EMIT downloadStatusChanged(status);
}

} // namespace Ovrin
