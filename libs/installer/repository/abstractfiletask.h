// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_ABSTRACTFILETASK_H
#define OVRIN_ABSTRACTFILETASK_H

#include "abstracttask.h"

#include "authenticatormetatype.h"

#include <QException>
#include <QHash>
#include <QList>
#include <QNetworkProxy>
#include <QReadWriteLock>
#include <QVariant>

namespace Ovrin {

// Role numbers of download requests and results; other parts compare the numbers.
enum FileTaskRole {
    RoleChecksum = 0,     // request: expected SHA-1 as hexadecimal text; result: the 20 raw bytes
    RoleTaskItem = 1,     // result: the request it belongs to
    RoleSource = 2,       // request: source URL text
    RoleTarget = 3,       // request: target path (empty: a temporary file); result: file written
    RoleCredentials = 13, // request: QAuthenticator answering one server challenge
    RoleUser = 1000       // request: caller's data, carried into the result's request
};

// Implicitly shared record from role number to value.
class AbstractTaskData
{
public:
    AbstractTaskData() = default;
    virtual ~AbstractTaskData() = 0;

    QVariant value(int role) const { return m_data.value(role); }
    void insert(int role, const QVariant &value) { m_data.insert(role, value); }

private:
    QHash<int, QVariant> m_data;
};

// One download request.
class FileTaskItem : public AbstractTaskData
{
public:
    FileTaskItem() = default;
    explicit FileTaskItem(const QString &source);
    FileTaskItem(const QString &source, const QString &target);
    ~FileTaskItem() override;

    QString source() const { return value(RoleSource).toString(); }
    QString target() const { return value(RoleTarget).toString(); }
};

// One download result.
class FileTaskResult : public AbstractTaskData
{
public:
    FileTaskResult() = default;
    FileTaskResult(const QString &target, const QByteArray &checkSum, const FileTaskItem &item);
    ~FileTaskResult() override;

    QString target() const { return value(RoleTarget).toString(); }
    FileTaskItem taskItem() const;
};

// Failure carried back through a future; the message is translated and complete.
class TaskException : public QException
{
public:
    TaskException() = default;
    explicit TaskException(const QString &message);
    ~TaskException() override;

    QString message() const { return m_message; }

    void raise() const override { throw *this; }
    TaskException *clone() const override { return new TaskException(*this); }

private:
    QString m_message;
};

// The server or a proxy asks for credentials: the consumer asks the user and starts again.
class AuthenticationRequiredException : public TaskException
{
public:
    enum Type {
        ForProxy = 0,
        ForServer = 1
    };

    AuthenticationRequiredException(Type type, const QString &message);
    ~AuthenticationRequiredException() override;

    Type type() const { return m_type; }
    QNetworkProxy proxy() const { return m_proxy; }
    void setProxy(const QNetworkProxy &proxy) { m_proxy = proxy; }
    FileTaskItem taskItem() const { return m_item; }
    void setTaskItem(const FileTaskItem &item) { m_item = item; }

    void raise() const override { throw *this; }
    AuthenticationRequiredException *clone() const override
    {
        return new AuthenticationRequiredException(*this);
    }

private:
    Type m_type;
    QNetworkProxy m_proxy;
    FileTaskItem m_item;
};

// A task over a list of download requests, guarded for reading from the pool thread.
class AbstractFileTask : public AbstractTask<FileTaskResult>
{
    Q_OBJECT
    Q_DISABLE_COPY(AbstractFileTask)

public:
    AbstractFileTask();
    explicit AbstractFileTask(const QString &source);
    explicit AbstractFileTask(const FileTaskItem &item);
    AbstractFileTask(const QString &source, const QString &target);
    ~AbstractFileTask() override;

    QList<FileTaskItem> taskItems() const;
    void setTaskItem(const FileTaskItem &item);
    void setTaskItems(const QList<FileTaskItem> &items);
    void addTaskItem(const FileTaskItem &item);
    void addTaskItems(const QList<FileTaskItem> &items);
    void clearTaskItems();

    // Registers "Ovrin::FileTaskItem", "Ovrin::FileTaskResult" and "Ovrin::TaskException" once
    // and returns the identifier of the last.
    static int registerMetaTypes();

private:
    QList<FileTaskItem> m_items;
    mutable QReadWriteLock m_lock;
};

} // namespace Ovrin

Q_DECLARE_METATYPE(Ovrin::FileTaskItem)
Q_DECLARE_METATYPE(Ovrin::FileTaskResult)
Q_DECLARE_METATYPE(Ovrin::TaskException)

#endif // OVRIN_ABSTRACTFILETASK_H
