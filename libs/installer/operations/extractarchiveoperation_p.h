// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_EXTRACTARCHIVEOPERATION_P_H
#define OVRIN_EXTRACTARCHIVEOPERATION_P_H

#include "extractarchiveoperation.h"
#include "lib7z_extract.h"
#include "packagemanagercore.h"

#include <QAtomicInt>
#include <QElapsedTimer>
#include <QMutex>
#include <QPair>
#include <QRunnable>
#include <QThread>
#include <QVector>

#include <atomic>

namespace Ovrin {

class ExtractArchiveOperation::Callback : public QObject, public Lib7z::ExtractCallback
{
    Q_OBJECT
    Q_DISABLE_COPY(Callback)

public:
    Callback() { m_clock.start(); }

    // Pairs of a file's path and the name it was moved aside to, in the order made.
    QVector<QPair<QString, QString>> backupFiles() const;
    // Every directory and item the extraction reported, in the order reported.
    QStringList createdPaths() const;

    static QString generateBackupName(const QString &name);

    bool prepareForFile(const QString &filePath) override;
    void setCurrentFile(const QString &path) override;
    Lib7z::Result setCompleted(quint64 completed, quint64 total) override;
    // Sends what was reported and not sent yet; called once the extraction has ended.
    void flush();

Q_SIGNALS:
    // The paths reported since the last time, in native separators and in order.
    void currentFilesChanged(const QStringList &paths);
    void progressChanged(double progress);

public Q_SLOTS:
    void statusChanged(Ovrin::PackageManagerCore::Status status);

private:
    void deliver(bool now);

    mutable QMutex m_mutex;
    QVector<QPair<QString, QString>> m_backupFiles;
    QStringList m_createdPaths;
    int m_delivered = 0; // of m_createdPaths
    double m_progress = 0.0;
    bool m_progressPending = false;
    QAtomicInt m_state {Lib7z::ResultOk};

    QMutex m_deliveryMutex;
    QElapsedTimer m_clock;
    std::atomic<qint64> m_nextDelivery {0}; // on m_clock, in ms
};

class ExtractArchiveOperation::Runnable : public QObject, public QRunnable
{
    Q_OBJECT
    Q_DISABLE_COPY(Runnable)

public:
    Runnable(const QString &archivePath, const QString &targetDir, Callback *callback);

    void run() override;
    // The work of run(), for a caller that runs it on its own thread: success and message.
    QPair<bool, QString> extract();

Q_SIGNALS:
    void finished(bool success, const QString &errorString);

private:
    QPair<bool, QString> extractThroughServer(QFileDevice *archive);

    QString m_archivePath;
    QString m_targetDir;
    Callback *m_callback;
};

class ExtractArchiveOperation::Receiver : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Receiver)

public:
    Receiver() = default;

    bool success() const { return m_success; }
    QString errorString() const { return m_errorString; }

public Q_SLOTS:
    void runnableFinished(bool ok, const QString &msg);

Q_SIGNALS:
    void finished();

private:
    bool m_success = false;
    QString m_errorString;
};

// Deletes the paths an extraction created, then puts back the files it moved aside.
class WorkerThread : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY(WorkerThread)

public:
    WorkerThread(ExtractArchiveOperation *operation, const QStringList &files,
                 const QVector<QPair<QString, QString>> &backups, QObject *parent = nullptr);

    QStringList errors() const { return m_errors; }
    // What a later undo still has to handle: paths that stayed and backups not put back.
    QStringList filesLeft() const { return m_filesLeft; }
    QVector<QPair<QString, QString>> backupsLeft() const { return m_backupsLeft; }

Q_SIGNALS:
    // The paths about to go since the last report, in native separators and in order.
    void currentFilesChanged(const QStringList &paths);
    void progressChanged(double progress);

protected:
    void run() override;

private:
    void removeEntry(const QString &path);

    QStringList m_files;
    QVector<QPair<QString, QString>> m_backups;
    ExtractArchiveOperation *m_op;
    QStringList m_errors;
    QStringList m_filesLeft;
    QVector<QPair<QString, QString>> m_backupsLeft;
};

} // namespace Ovrin

#endif // OVRIN_EXTRACTARCHIVEOPERATION_P_H
