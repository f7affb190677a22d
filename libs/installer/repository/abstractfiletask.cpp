// SPDX-License-Identifier: LGPL-2.1-or-later
#include "abstractfiletask.h"

namespace Ovrin {

// Keeps download requests and results as records of role numbers and variants, and keeps a task's
// request list behind a read-write lock. A result carries its whole request inside one variant, so
// the constructors of the task register the record types with the meta-object system before any
// item is added. Setting items is built from clearing and adding, and each of these takes the lock
// itself.
AbstractTaskData::~AbstractTaskData() = default;

FileTaskItem::FileTaskItem(const QString &source)
{
    insert(RoleSource, source);
}

FileTaskItem::FileTaskItem(const QString &source, const QString &target)
{
    insert(RoleSource, source);
    insert(RoleTarget, target);
}

FileTaskItem::~FileTaskItem() = default;

FileTaskResult::FileTaskResult(const QString &target, const QByteArray &checkSum,
                               const FileTaskItem &item)
{
    insert(RoleChecksum, checkSum);
    insert(RoleTarget, target);
    insert(RoleTaskItem, QVariant::fromValue(item));
}

FileTaskResult::~FileTaskResult() = default;

FileTaskItem FileTaskResult::taskItem() const
{
    // Gives an empty request when the role is absent, as in a default-constructed result.
    return value(RoleTaskItem).value<FileTaskItem>();
}

TaskException::TaskException(const QString &message)
    : m_message(message)
{
}

TaskException::~TaskException() = default;

AuthenticationRequiredException::AuthenticationRequiredException(Type type, const QString &message)
    : TaskException(message)
    , m_type(type)
{
}

AuthenticationRequiredException::~AuthenticationRequiredException() = default;

AbstractFileTask::AbstractFileTask()
{
    registerMetaTypes();
}

AbstractFileTask::AbstractFileTask(const QString &source)
    : AbstractFileTask(FileTaskItem(source))
{
}

AbstractFileTask::AbstractFileTask(const FileTaskItem &item)
{
    registerMetaTypes();
    setTaskItem(item);
}

AbstractFileTask::AbstractFileTask(const QString &source, const QString &target)
    : AbstractFileTask(FileTaskItem(source, target))
{
}

AbstractFileTask::~AbstractFileTask() = default;

QList<FileTaskItem> AbstractFileTask::taskItems() const
{
    QReadLocker locker(&m_lock);
    // The copy is made while the read lock is still held, so the caller's list stays unchanged
    // when the task's list is edited later.
    return m_items;
}

void AbstractFileTask::setTaskItem(const FileTaskItem &item)
{
    // No lock is taken here: m_lock is not recursive, so holding it across these two calls would
    // deadlock.
    clearTaskItems();
    addTaskItem(item);
}

void AbstractFileTask::setTaskItems(const QList<FileTaskItem> &items)
{
    clearTaskItems();
    addTaskItems(items);
}

void AbstractFileTask::addTaskItem(const FileTaskItem &item)
{
    QWriteLocker locker(&m_lock);
    m_items.append(item);
}

void AbstractFileTask::addTaskItems(const QList<FileTaskItem> &items)
{
    QWriteLocker locker(&m_lock);
    m_items.append(items);
}

void AbstractFileTask::clearTaskItems()
{
    QWriteLocker locker(&m_lock);
    m_items.clear();
}

namespace {

template<typename T> int registerOnce(const char *name)
{
    // The name is looked up first, so constructing a second task finds the existing identifiers
    // and registers nothing again.
    const int id = QMetaType::type(name);
    return id != QMetaType::UnknownType ? id : qRegisterMetaType<T>(name);
}

} // namespace

int AbstractFileTask::registerMetaTypes()
{
    registerOnce<FileTaskItem>("Ovrin::FileTaskItem");
    registerOnce<FileTaskResult>("Ovrin::FileTaskResult");
    return registerOnce<TaskException>("Ovrin::TaskException");
}

} // namespace Ovrin
