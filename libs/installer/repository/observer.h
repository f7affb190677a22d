// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_OBSERVER_H
#define OVRIN_OBSERVER_H

#include <QCryptographicHash>
#include <QObject>

#include <memory>

namespace Ovrin {

// Lets a display follow a transfer through a number and a text without knowing its kind.
// FileTaskObserver derives both from the byte counts reported to it, and adds a checksum over the
// data passed in.
class Observer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Observer)

public:
    Observer() = default;
    ~Observer() override = default;

    virtual int progressValue() const = 0;
    virtual QString progressText() const = 0;
};

// Hash, byte counts and speed of one transfer, sampled every 100 ms on the owning thread.
class FileTaskObserver : public Observer
{
    Q_OBJECT
    Q_DISABLE_COPY(FileTaskObserver)

public:
    explicit FileTaskObserver(QCryptographicHash::Algorithm algorithm);
    ~FileTaskObserver() override;

    int progressValue() const override;
    QString progressText() const override;

    // The raw digest bytes, not hex text.
    QByteArray checkSum() const;
    void addCheckSumData(const char *data, int length);
    void addCheckSumData(const QByteArray &data);

    void addSample(qint64 bytes);
    // Replaces the running count, whereas addBytesTransfered() adds to it.
    void setBytesTransfered(qint64 bytes);
    void addBytesTransfered(qint64 bytes);
    // Zero or less counts as an unknown size and holds progressValue() at 0.
    void setBytesToTransfer(qint64 bytes);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    class Private;
    const std::unique_ptr<Private> d;
};

} // namespace Ovrin

#endif // OVRIN_OBSERVER_H
