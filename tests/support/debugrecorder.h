// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef DEBUGRECORDER_H
#define DEBUGRECORDER_H

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects the debug lines of its lifetime instead of printing them, also those written on
// other threads. Other messages pass on as before; everything() holds them all.
class DebugRecorder
{
public:
    DebugRecorder() { previous() = qInstallMessageHandler(&DebugRecorder::handle); }
    ~DebugRecorder()
    {
        qInstallMessageHandler(previous());
        QMutexLocker locker(&mutex());
        recorded().clear();
        allMessages().clear();
    }
    QStringList lines() const
    {
        QMutexLocker locker(&mutex());
        return recorded();
    }
    // The messages of every type, debug lines included.
    QStringList everything() const
    {
        QMutexLocker locker(&mutex());
        return allMessages();
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        {
            QMutexLocker locker(&mutex());
            allMessages().append(message);
        }
        if (type != QtDebugMsg) {
            if (previous())
                previous()(type, context, message);
            return;
        }
        QMutexLocker locker(&mutex());
        recorded().append(message);
    }
    static QtMessageHandler &previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    static QMutex &mutex()
    {
        static QMutex lock;
        return lock;
    }
    static QStringList &recorded()
    {
        static QStringList lines;
        return lines;
    }
    static QStringList &allMessages()
    {
        static QStringList messages;
        return messages;
    }
};

#endif // DEBUGRECORDER_H
