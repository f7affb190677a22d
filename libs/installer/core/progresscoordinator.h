// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_PROGRESSCOORDINATOR_H
#define OVRIN_PROGRESSCOORDINATOR_H

#include <QHash>
#include <QObject>
#include <QString>

namespace Ovrin {

// The overall progress of a run, 0 to 100, combined from weighted parts that report fractions
// through a signal, plus points reserved and added by hand. In undo mode the figure runs down
// from where it stood. Also carries the label and relays the detail and download lines.
class ProgressCoordinator : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ProgressCoordinator)

public:
    // Created on first use, with the application object as parent.
    static ProgressCoordinator *instance();
    ~ProgressCoordinator() override;

    // Gives sender the share partProgressSize (0 to 1) of the part-progress range and connects
    // its signal, which carries a fraction from 0 to 1, to partProgressChanged.
    void registerPartProgress(QObject *sender, const char *signal, double partProgressSize);
    // Disconnects every registered sender and forgets shares and pending points.
    void disconnectAllSenders();
    // The points of every unfinished part except sender's.
    double allPendingCalculatedPartPercentages(const QObject *sender = nullptr) const;

Q_SIGNALS:
    void detailTextChanged(const QString &text);
    void detailTextResetNeeded();
    void downloadStatusChanged(const QString &status);

public Q_SLOTS:
    void reset();
    void setUndoMode();
    QString labelText() const;
    void setLabelText(const QString &text);
    int progressInPercentage() const;
    void partProgressChanged(double fraction);
    void addManualPercentagePoints(int value);
    void addReservePercentagePoints(int value);
    void emitDetailTextChanged(const QString &text);
    void emitLabelAndDetailTextChanged(const QString &text);
    void emitDownloadStatus(const QString &status);

private:
    explicit ProgressCoordinator(QObject *parent);
    void senderDestroyed(QObject *sender);

    // Keyed by address only; a destroyed sender's entry is dropped, its points stay counted.
    QHash<const QObject *, double> m_shares;
    QHash<const QObject *, double> m_pendingPoints;
    // Sum of all pending points, destroyed senders' included.
    double m_pendingTotal = 0.0;
    QString m_labelText;
    double m_currentPercentage = 0.0;
    double m_basePercentage = 0.0;
    int m_manualPoints = 0;
    int m_reservedPoints = 0;
    bool m_undoMode = false;
    double m_undoStart = 0.0;
};

} // namespace Ovrin

#endif // OVRIN_PROGRESSCOORDINATOR_H
