// SPDX-License-Identifier: LGPL-2.1-or-later
#include "abstractfiletask.h"

#include <QFutureWatcher>
#include <QtConcurrent>
#include <QtTest>

using namespace Ovrin;

namespace {

// Reports its items back as results from the pool thread, or fails with an exception.
class EchoTask : public AbstractFileTask
{
public:
    using AbstractFileTask::AbstractFileTask;

    bool fail = false;
    // Written on the pool thread and read by the test after waitForFinished(), which orders the
    // two, so a plain bool is enough.
    bool sawCancel = false;
    // Not owned. When set, doTask() blocks until the test releases a permit, so the test can
    // change the future's state while the task is held.
    QSemaphore *gate = nullptr;
    // The release store in doTask() pairs with the acquire load in runnerDeliversResults().
    QAtomicPointer<QThread> thread;

    // The order of steps matters: the cancel flag is read after the gate opens, so a cancel made
    // while the task is held is seen. The failing path returns before any result is reported.
    void doTask(QFutureInterface<FileTaskResult> &fi) override
    {
        thread.storeRelease(QThread::currentThread());
        if (gate)
            gate->acquire();
        sawCancel = fi.isCanceled();
        if (fail) {
            AuthenticationRequiredException e(AuthenticationRequiredException::ForProxy,
                                              QStringLiteral("Proxy requires authentication."));
            e.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy"), 3128));
            // The first report also cancels the future, and a canceled future ignores further
            // exceptions. The one with the text "second" is there to be dropped, which
            // runnerDeliversFirstException() checks.
            fi.reportException(e);
            fi.reportException(TaskException(QStringLiteral("second")));
            return;
        }
        const QList<FileTaskItem> items = taskItems();
        // One result per item in list order, so a result's index is the index of its item. The
        // digest is a fixed filler, not computed from anything.
        for (const FileTaskItem &item : items)
            fi.reportResult(FileTaskResult(item.target(), QByteArray(20, 'x'), item));
    }
};

class VoidTask : public AbstractTask<void>
{
public:
    // Counts the calls from the pool thread, so that voidTask() can tell one run from none or two.
    QAtomicInt runs;
    void doTask(QFutureInterface<void> &) override { runs.ref(); }
};

QStringList sources(const QList<FileTaskItem> &items)
{
    QStringList result;
    for (const FileTaskItem &item : items)
        result << item.source();
    return result;
}

} // namespace

class tst_AbstractFileTask : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void itemsAndRoles();
    void results();
    void itemList();
    void exceptions();
    void metaTypesRegisteredOnce();
    void runnerDeliversResults();
    void runnerDeliversFirstException();
    void canceledFutureStillRuns();
    void voidTask();
};

void tst_AbstractFileTask::itemsAndRoles()
{
    const FileTaskItem sourceOnly(QStringLiteral("http://127.0.0.1/a"));
    QCOMPARE(sourceOnly.source(), QStringLiteral("http://127.0.0.1/a"));
    QVERIFY(sourceOnly.target().isEmpty());
    // A missing role gives an invalid QVariant, while target() turns the same absence into an
    // empty string.
    QVERIFY(!sourceOnly.value(RoleTarget).isValid());
    // Converting the invalid value yields a default-built QAuthenticator, so callers can read the
    // user without first testing for the role.
    QVERIFY(sourceOnly.value(RoleCredentials).value<QAuthenticator>().user().isEmpty());

    FileTaskItem item(QStringLiteral("http://127.0.0.1/b"), QStringLiteral("/tmp/b"));
    QCOMPARE(item.target(), QStringLiteral("/tmp/b"));
    FileTaskItem copy = item;
    copy.insert(RoleUser, 42);
    QVERIFY(!item.value(RoleUser).isValid()); // copies detach on write
    QCOMPARE(copy.value(RoleUser).toInt(), 42);

    // The role numbers are fixed; other parts compare them.
    QCOMPARE(int(RoleChecksum), 0);
    QCOMPARE(int(RoleTaskItem), 1);
    QCOMPARE(int(RoleSource), 2);
    QCOMPARE(int(RoleTarget), 3);
    QCOMPARE(int(RoleCredentials), 13);
    QCOMPARE(int(RoleUser), 1000);
}

void tst_AbstractFileTask::results()
{
    FileTaskItem item(QStringLiteral("http://127.0.0.1/c"), QStringLiteral("/tmp/c"));
    item.insert(RoleChecksum, QByteArray(40, 'a'));
    item.insert(RoleUser, QStringLiteral("data"));
    const QByteArray digest(20, '\x01');
    // Item and result both hold a RoleChecksum: 40 characters of text in the item, 20 raw bytes in
    // the result. The item's target also differs from the written one, so a mix-up of the two
    // levels shows up below.
    const FileTaskResult result(QStringLiteral("/tmp/written"), digest, item);
    QCOMPARE(result.target(), QStringLiteral("/tmp/written"));
    QCOMPARE(result.value(RoleChecksum).toByteArray(), digest);
    QCOMPARE(result.taskItem().source(), item.source());
    QCOMPARE(result.taskItem().value(RoleUser).toString(), QStringLiteral("data"));
    // Raw digest against hexadecimal text never matches.
    QVERIFY(result.value(RoleChecksum).toByteArray() != result.taskItem().value(RoleChecksum).toByteArray());

    const FileTaskResult empty;
    QVERIFY(empty.taskItem().source().isEmpty());
    QVERIFY(!empty.taskItem().value(RoleTarget).isValid());
}

void tst_AbstractFileTask::itemList()
{
    EchoTask task(QStringLiteral("a"), QStringLiteral("/tmp/a"));
    QCOMPARE(sources(task.taskItems()), QStringList {QStringLiteral("a")});
    QCOMPARE(task.taskItems().first().target(), QStringLiteral("/tmp/a"));

    // Setting replaces the item given to the constructor, so "a" is gone; the two add calls below
    // append behind "b" and "c".
    task.setTaskItems({FileTaskItem(QStringLiteral("b")), FileTaskItem(QStringLiteral("c"))});
    QCOMPARE(sources(task.taskItems()), QStringList({QStringLiteral("b"), QStringLiteral("c")}));
    task.addTaskItems({FileTaskItem(QStringLiteral("d")), FileTaskItem(QStringLiteral("e"))});
    task.addTaskItem(FileTaskItem(QStringLiteral("f")));
    QCOMPARE(sources(task.taskItems()),
             QStringList({QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                          QStringLiteral("e"), QStringLiteral("f")}));

    // taskItems() hands out a list of its own: clearing it leaves the five items b to f in the
    // task.
    QList<FileTaskItem> copy = task.taskItems();
    copy.clear();
    QCOMPARE(task.taskItems().count(), 5);

    // The single-item setter also replaces the whole list, here five items by one.
    task.setTaskItem(FileTaskItem(QStringLiteral("g")));
    QCOMPARE(sources(task.taskItems()), QStringList {QStringLiteral("g")});
    task.clearTaskItems();
    QVERIFY(task.taskItems().isEmpty());
}

void tst_AbstractFileTask::exceptions()
{
    FileTaskItem item(QStringLiteral("http://127.0.0.1/d"));
    AuthenticationRequiredException original(AuthenticationRequiredException::ForServer,
                                             QStringLiteral("Realm at host"));
    original.setTaskItem(item);
    original.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy"), 8080));

    // Type, proxy and task item must all survive copying, because an exception is copied on its
    // way from the pool thread to the waiting one.
    const AuthenticationRequiredException copy = original;
    QCOMPARE(copy.message(), QStringLiteral("Realm at host"));
    QCOMPARE(copy.type(), AuthenticationRequiredException::ForServer);
    QCOMPARE(copy.proxy().hostName(), QStringLiteral("proxy"));
    QCOMPARE(copy.taskItem().source(), item.source());

    // raise() and clone() keep the most derived type when held as the base.
    const QException &base = copy;
    // Stays false if raise() throws nothing. Another exception type would leave the handler unused
    // and escape from the test.
    bool caught = false;
    try {
        base.raise();
    } catch (const AuthenticationRequiredException &e) {
        caught = e.type() == AuthenticationRequiredException::ForServer;
    }
    QVERIFY(caught);
    // clone() returns a new object that the caller owns; the unique_ptr frees it.
    std::unique_ptr<QException> clone(base.clone());
    QVERIFY(dynamic_cast<AuthenticationRequiredException *>(clone.get()));

    const TaskException plain(QStringLiteral("plain"));
    // The pointer is initialised without a cast, so TaskException::clone() has to return its own
    // type and not the QException base.
    std::unique_ptr<TaskException> plainClone(plain.clone());
    QCOMPARE(plainClone->message(), QStringLiteral("plain"));
    QVERIFY(!dynamic_cast<AuthenticationRequiredException *>(plainClone.get()));
    QVERIFY(TaskException().message().isEmpty());
}

void tst_AbstractFileTask::metaTypesRegisteredOnce()
{
    // The returned id is that of Ovrin::TaskException, as the lookup by name below shows.
    const int id = AbstractFileTask::registerMetaTypes();
    QVERIFY(id != QMetaType::UnknownType);
    // Building tasks in between must not change what is registered: the second call has to return
    // the same id.
    EchoTask a, b;
    QCOMPARE(AbstractFileTask::registerMetaTypes(), id);
    QCOMPARE(QMetaType::type("Ovrin::TaskException"), id);
    QVERIFY(QMetaType::type("Ovrin::FileTaskItem") != QMetaType::UnknownType);
    QVERIFY(QMetaType::type("Ovrin::FileTaskResult") != QMetaType::UnknownType);
    QCOMPARE(QVariant::fromValue(FileTaskItem(QStringLiteral("x"))).value<FileTaskItem>().source(),
             QStringLiteral("x"));
}

void tst_AbstractFileTask::runnerDeliversResults()
{
    EchoTask task;
    task.setTaskItems({FileTaskItem(QStringLiteral("a"), QStringLiteral("/tmp/a")),
                       FileTaskItem(QStringLiteral("b"), QStringLiteral("/tmp/b"))});
    QFutureWatcher<FileTaskResult> watcher;
    QSignalSpy finished(&watcher, &QFutureWatcherBase::finished);
    watcher.setFuture(QtConcurrent::run(&EchoTask::doTask, &task));
    // The watcher emits finished from the event loop, so the test waits with the spy. Blocking in
    // waitForFinished() would not deliver the signal.
    QVERIFY(finished.wait(10000));
    QVERIFY(task.thread.loadAcquire() != QThread::currentThread());
    const QList<FileTaskResult> results = watcher.future().results();
    QCOMPARE(results.count(), 2);
    QCOMPARE(results.at(1).target(), QStringLiteral("/tmp/b"));
    QCOMPARE(results.at(1).taskItem().source(), QStringLiteral("b"));
}

void tst_AbstractFileTask::runnerDeliversFirstException()
{
    EchoTask task;
    task.fail = true;
    QFuture<FileTaskResult> future = QtConcurrent::run(&EchoTask::doTask, &task);
    bool caught = false;
    // waitForFinished() rethrows the stored exception in the calling thread. Handlers are tried in
    // order, so the more specific type has to come first for its proxy data to be checked.
    try {
        future.waitForFinished();
    } catch (const AuthenticationRequiredException &e) {
        caught = true;
        QCOMPARE(e.type(), AuthenticationRequiredException::ForProxy);
        QCOMPARE(e.proxy().port(), quint16(3128));
    } catch (const TaskException &) {
        QFAIL("the second exception replaced the first");
    }
    QVERIFY(caught);
    QVERIFY(future.isCanceled());
}

void tst_AbstractFileTask::canceledFutureStillRuns()
{
    // Starts with no permits, so doTask() stays in acquire() until release() below.
    QSemaphore gate;
    EchoTask task(QStringLiteral("a"));
    task.gate = &gate;
    QFuture<FileTaskResult> future = QtConcurrent::run(&EchoTask::doTask, &task);
    // Canceling before the release makes the outcome certain: whether or not the pool thread has
    // started yet, the task reads the flag after the cancel. The body must run even then, or
    // sawCancel would stay false.
    future.cancel();
    gate.release();
    future.waitForFinished();
    QVERIFY(task.sawCancel);
    QVERIFY(future.isFinished());
}

void tst_AbstractFileTask::voidTask()
{
    VoidTask task;
    QFuture<void> future = QtConcurrent::run(&VoidTask::doTask, &task);
    future.waitForFinished();
    QCOMPARE(task.runs.loadAcquire(), 1);
}

// Needs just a core application with an event loop, no display.
QTEST_GUILESS_MAIN(tst_AbstractFileTask)

#include "tst_abstractfiletask.moc"
