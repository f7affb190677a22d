// SPDX-License-Identifier: LGPL-2.1-or-later
#include "fakestopprocessforupdateoperation.h"
#include "packagemanagercore.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

using Ovrin::FakeStopProcessForUpdateOperation;
using Ovrin::PackageManagerCore;
using RivoUpdater::UpdateOperation;

// Starts real processes with chosen names and checks what the operation reports about them when it
// is undone. initTestCase() has to run first, because it finds the sleep program and builds the
// name prefix that the data functions and tests use. startProgram() keeps each started process in
// m_processes, and cleanup(), which Qt Test calls after every test function and data row, kills
// them so that no row sees a process of the row before. The tests then call undoOperation() and
// compare its result, error code and error text.
class tst_FakeStopProcessForUpdateOperation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void interface();
    void performDoesNothing();
    void undo_data();
    void undo();
    void retryAfterStop();
    void withoutCore();
    void argumentCount_data();
    void argumentCount();

private:
    // Starts a copy of a harmless program under the given file name.
    bool startProgram(const QString &fileName);
    QString name(const QString &suffix) const { return m_prefix + suffix; }

    // Declared before m_processes, so the processes are destroyed before the directory holding
    // their program files is removed.
    QTemporaryDir m_dir;
    QString m_sleep;
    // Set in initTestCase() from the process id: with id 4711, name("a") gives "fakestop4711a".
    QString m_prefix;
    // Owns the running processes. A QProcess cannot be copied, so the vector holds pointers.
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

// Returns false if the copy or the start fails; callers wrap it in QVERIFY. A process that did not
// start is destroyed on return and does not reach m_processes.
bool tst_FakeStopProcessForUpdateOperation::startProgram(const QString &fileName)
{
    const QString path = m_dir.filePath(fileName);
    // QFile::copy() refuses to overwrite, so a program file left by an earlier row is used again.
    if (!QFileInfo::exists(path) && !QFile::copy(m_sleep, path))
        return false;
    std::unique_ptr<QProcess> process(new QProcess);
    // The argument makes sleep end by itself after 60 seconds, which also bounds how long a test
    // can count on the process running.
    process->start(path, {"60"});
    if (!process->waitForStarted(10000))
        return false;
    m_processes.push_back(std::move(process));
    return true;
}

void tst_FakeStopProcessForUpdateOperation::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_sleep = QStandardPaths::findExecutable("sleep");
    QVERIFY(!m_sleep.isEmpty());
    // Names no other process on the machine has.
    m_prefix = QString("fakestop%1").arg(QCoreApplication::applicationPid());
}

void tst_FakeStopProcessForUpdateOperation::cleanup()
{
    for (const std::unique_ptr<QProcess> &process : m_processes) {
        // kill() does not wait for the end of the process. Without the wait, the next undo could
        // still find the name among the running processes.
        process->kill();
        process->waitForFinished(10000);
    }
    m_processes.clear();
}

void tst_FakeStopProcessForUpdateOperation::interface()
{
    FakeStopProcessForUpdateOperation op;
    QCOMPARE(op.name(), QString("FakeStopProcessForUpdate"));
    QObject *object = &op;
    // The cast from QObject works only if the class declares the interface to Qt's meta-object
    // system. It must give the same address as the direct conversion.
    QCOMPARE(qobject_cast<UpdateOperation *>(object), static_cast<UpdateOperation *>(&op));
}

void tst_FakeStopProcessForUpdateOperation::performDoesNothing()
{
    QVERIFY(startProgram(name("a")));
    PackageManagerCore core;
    FakeStopProcessForUpdateOperation op(&core);
    // No argument, the name of a running process and two arguments: performing accepts all three,
    // while undoing reports an error for each of them.
    for (const QStringList &arguments : {QStringList(), QStringList {name("a")}, QStringList {"x", "y"}}) {
        op.setArguments(arguments);
        QVERIFY(op.performOperation());
    }
}

void tst_FakeStopProcessForUpdateOperation::undo_data()
{
    QTest::addColumn<QStringList>("running");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("message");

    const QString a = name("a");
    const QString b = name("b");
    const QString c = name("c");
    const QString bullet = QString::fromUtf8("\n   \u2022 ");
    // The two commas leave an empty entry between the names, which must not match anything. An
    // empty message column means that undo is expected to succeed.
    QTest::newRow("none runs") << QStringList() << a + ",," + b << QString();
    QTest::newRow("one runs") << QStringList {b} << a + "," + b
                              << "This process should be stopped before continuing: " + b;
    // c is started before b, yet b is reported first: the order comes from the argument and not
    // from the process list. a is left out because it does not run.
    QTest::newRow("two run, in argument order")
        << QStringList {c, b} << a + "," + b + "," + c
        << "These processes should be stopped before continuing: " + bullet + b + bullet + c;
    // The program file ends in "d.real", but both the argument and the reported name end in plain
    // "d".
    QTest::newRow("matched by the file name up to the first dot")
        << QStringList {name("d.real")} << name("d")
        << "This process should be stopped before continuing: " + name("d");
    // b runs, but the entries are " b" and "b ", so neither matches and undo succeeds.
    QTest::newRow("names are not trimmed") << QStringList {b} << " " + b + "," + b + " " << QString();
}

void tst_FakeStopProcessForUpdateOperation::undo()
{
    QFETCH(QStringList, running);
    QFETCH(QString, argument);
    QFETCH(QString, message);

    for (const QString &program : qAsConst(running))
        QVERIFY(startProgram(program));

    PackageManagerCore core;
    FakeStopProcessForUpdateOperation op(&core);
    op.setArguments({argument});
    if (message.isEmpty()) {
        QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
        QCOMPARE(op.error(), int(UpdateOperation::NoError));
    } else {
        QVERIFY(!op.undoOperation());
        QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
        QCOMPARE(op.errorString(), message);
    }
}

void tst_FakeStopProcessForUpdateOperation::retryAfterStop()
{
    QVERIFY(startProgram(name("tool")));
    PackageManagerCore core;
    FakeStopProcessForUpdateOperation op(&core);
    op.setArguments({name("tool")});
    // A value unrelated to stopping processes, set to show that it survives the way through XML.
    op.setValue("component", "org.example");
    QVERIFY(!op.undoOperation());
    QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));

    // Recorded with the component, restored by the maintenance tool, then retried.
    std::unique_ptr<FakeStopProcessForUpdateOperation> again(new FakeStopProcessForUpdateOperation(&core));
    QVERIFY(again->fromXml(op.toXml().toString(1)));
    QCOMPARE(again->value("component"), QVariant("org.example"));
    // The process still runs, so the restored operation has to fail on its own account, before the
    // stop makes it succeed.
    QVERIFY(!again->undoOperation());

    // Called by hand to stop the process in the middle of the test. The later automatic call then
    // finds an empty list and does nothing.
    cleanup();
    QVERIFY2(again->undoOperation(), qPrintable(again->errorString()));
    QCOMPARE(again->error(), int(UpdateOperation::NoError));
}

void tst_FakeStopProcessForUpdateOperation::withoutCore()
{
    FakeStopProcessForUpdateOperation op;
    // One argument satisfies the count check, so the error that remains is the missing core.
    op.setArguments({"x"});
    QVERIFY(!op.undoOperation());
    QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
    QCOMPARE(op.errorString(), QString("Cannot get package manager core."));
}

void tst_FakeStopProcessForUpdateOperation::argumentCount_data()
{
    // Zero and two lie on either side of the single accepted count.
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("none") << QStringList();
    QTest::newRow("two") << QStringList {"a", "b"};
}

void tst_FakeStopProcessForUpdateOperation::argumentCount()
{
    QFETCH(QStringList, arguments);
    PackageManagerCore core;
    FakeStopProcessForUpdateOperation op(&core);
    op.setArguments(arguments);
    QVERIFY(!op.undoOperation());
    QCOMPARE(op.error(), int(UpdateOperation::InvalidArguments));
    QCOMPARE(op.errorString(),
             QString("Invalid arguments in FakeStopProcessForUpdate: %1 arguments given, exactly 1 arguments "
                     "expected.")
                 .arg(arguments.size()));
}

QTEST_GUILESS_MAIN(tst_FakeStopProcessForUpdateOperation)
#include "tst_fakestopprocessforupdateoperation.moc"
