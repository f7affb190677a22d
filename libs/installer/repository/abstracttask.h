// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_ABSTRACTTASK_H
#define OVRIN_ABSTRACTTASK_H

#include <QFutureInterface>
#include <QObject>
#include <QRunnable>
#include <QThreadPool>

namespace Ovrin {

// Work whose one operation runs on the global thread pool and reports only through its future
// interface: results, progress, an exception and the finish. Started with the QtConcurrent::run
// overload below; the caller keeps the task alive until the future has finished.
template<typename T> class AbstractTask : public QObject
{
public:
    AbstractTask() = default;
    ~AbstractTask() override = default;

    // Runs on a pool thread. Reports failures with reportException; throws nothing.
    virtual void doTask(QFutureInterface<T> &fi) = 0;

private:
    Q_DISABLE_COPY(AbstractTask)
};

} // namespace Ovrin

namespace QtConcurrent {

template<typename T, typename FunctionPointer, typename Class>
class StoredInterfaceMemberFunctionCall0 : public QRunnable
{
public:
    StoredInterfaceMemberFunctionCall0(FunctionPointer fn, Class *object)
        : m_fn(fn)
        , m_object(object)
    {
    }

    QFuture<T> start()
    {
        m_fi.reportStarted();
        QFuture<T> future = m_fi.future();
        QThreadPool::globalInstance()->start(this, 0);
        return future;
    }

    void run() override
    {
        (m_object->*m_fn)(m_fi);
        m_fi.reportFinished();
    }

private:
    QFutureInterface<T> m_fi;
    FunctionPointer m_fn;
    Class *m_object;
};

// Runs task->function(futureInterface) on the global thread pool; neither owns the task.
template<typename T, typename Class>
QFuture<T> run(void (Class::*function)(QFutureInterface<T> &), Class *task)
{
    using Call = StoredInterfaceMemberFunctionCall0<T, void (Class::*)(QFutureInterface<T> &), Class>;
    return (new Call(function, task))->start();
}

} // namespace QtConcurrent

#endif // OVRIN_ABSTRACTTASK_H
