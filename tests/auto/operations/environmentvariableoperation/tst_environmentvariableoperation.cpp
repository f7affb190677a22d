// SPDX-License-Identifier: LGPL-2.1-or-later
#include "operationtestutils.h"

#include "elevatedexecuteoperation.h"
#include "environment.h"
#include "environmentvariableoperation.h"
#include "init.h"
#include "updateoperationfactory.h"

#include <QTemporaryDir>
#include <QtTest>

using Ovrin::EnvironmentVariableOperation;
using RivoUpdater::Environment;

namespace {

// What a program started by "Execute" sees of the variable; "<unset>" when it has none.
QString seenByExecute(const QString &name, const QString &dir)
{
    // The result file is shared by the calls, so a leftover from an earlier one is removed first.
    // Otherwise a command that wrote nothing would seem to have seen the old value.
    const QString out = dir + "/seen";
    QFile::remove(out);
    Ovrin::ElevatedExecuteOperation op(nullptr);
    // The form ${NAME-word} without a colon puts in the word just for an unset variable, while an
    // empty one stays empty. The tests rely on this to tell "<unset>" from "". With printf '%s' no
    // newline is added, so the text can be compared exactly.
    op.setArguments({"/bin/sh", "-c", "printf '%s' \"${" + name + "-<unset>}\" > '" + out + "'"});
    // A failed start gives the error text in place of the value, so the caller's QCOMPARE fails
    // and prints the reason.
    if (!op.performOperation())
        return op.errorString();
    return QString::fromLocal8Bit(OperationTest::readFile(out));
}

} // namespace

// The temporary values live in the process-wide Environment::instance() and outlast a test
// function. Each test therefore uses a variable name of its own, and a new test should do the
// same.
class tst_EnvironmentVariableOperation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void setAndUndo();
    void overSystemValue();
    void undoAfterAnotherChange();
    void extraArguments();
    void argumentCounts_data();
    void argumentCounts();

private:
    QTemporaryDir m_dir;
};

void tst_EnvironmentVariableOperation::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The library's log handler would hide messages from the test's checks.
    const QtMessageHandler testHandler = qInstallMessageHandler(nullptr);
    Ovrin::init();
    qInstallMessageHandler(testHandler);
    std::unique_ptr<RivoUpdater::UpdateOperation> op(
        RivoUpdater::UpdateOperationFactory::instance().createProduct("EnvironmentVariable", nullptr));
    QVERIFY(op);
    QCOMPARE(op->name(), QString("EnvironmentVariable"));
}

void tst_EnvironmentVariableOperation::setAndUndo()
{
    // Drops a value inherited from the calling shell; with one, "oldvalue" would not be empty
    // below.
    qunsetenv("OVRIN_FOO");
    QCOMPARE(seenByExecute("OVRIN_FOO", m_dir.path()), QString("<unset>"));

    EnvironmentVariableOperation op(nullptr);
    op.setArguments({"OVRIN_FOO", "bar"});
    QVERIFY(op.performOperation());
    QCOMPARE(op.value("oldvalue").toString(), QString());
    QCOMPARE(Environment::instance().value("OVRIN_FOO"), QString("bar"));
    QCOMPARE(seenByExecute("OVRIN_FOO", m_dir.path()), QString("bar"));
    // The program's own environment does not change.
    QVERIFY(!qEnvironmentVariableIsSet("OVRIN_FOO"));

    // The undo runs on a second object made from op, so it depends on "oldvalue" being carried
    // over.
    const std::unique_ptr<EnvironmentVariableOperation> restored
        = OperationTest::restored<EnvironmentVariableOperation>(op);
    QVERIFY(restored);
    QVERIFY(restored->undoOperation());
    // An empty temporary value, not a removal.
    QCOMPARE(Environment::instance().value("OVRIN_FOO", "default"), QString());
    // The started program sees a variable that is set but empty; before the operation it saw
    // "<unset>".
    QCOMPARE(seenByExecute("OVRIN_FOO", m_dir.path()), QString());
}

void tst_EnvironmentVariableOperation::overSystemValue()
{
    // This sets the real process environment, which the operation must read for "oldvalue" but
    // leave alone, as the last check confirms.
    qputenv("OVRIN_SYSTEM", "system");
    EnvironmentVariableOperation op(nullptr);
    op.setArguments({"OVRIN_SYSTEM", "temporary"});
    QVERIFY(op.performOperation());
    QCOMPARE(op.value("oldvalue").toString(), QString("system"));
    QCOMPARE(seenByExecute("OVRIN_SYSTEM", m_dir.path()), QString("temporary"));
    QVERIFY(op.undoOperation());
    QCOMPARE(seenByExecute("OVRIN_SYSTEM", m_dir.path()), QString("system"));
    QCOMPARE(qgetenv("OVRIN_SYSTEM"), QByteArray("system"));
}

void tst_EnvironmentVariableOperation::undoAfterAnotherChange()
{
    EnvironmentVariableOperation first(nullptr);
    first.setArguments({"OVRIN_CHANGED", "one"});
    QVERIFY(first.performOperation());
    EnvironmentVariableOperation second(nullptr);
    second.setArguments({"OVRIN_CHANGED", "two"});
    QVERIFY(second.performOperation());

    // The undo compares the current value with the one it had set: "two" is not "one", so it
    // refuses and changes nothing.
    QVERIFY(!first.undoOperation());
    QCOMPARE(first.error(), 128);
    QCOMPARE(first.errorString(),
             QString("Cannot restore the variable \"OVRIN_CHANGED\": it was changed after it had been set."));
    QCOMPARE(Environment::instance().value("OVRIN_CHANGED"), QString("two"));

    QVERIFY(second.undoOperation());
    // Undoing the second operation brought back "one", which is what the first had set, so the
    // same object now succeeds where it failed before.
    QVERIFY(first.undoOperation());
    QCOMPARE(Environment::instance().value("OVRIN_CHANGED", "default"), QString());
}

void tst_EnvironmentVariableOperation::extraArguments()
{
    EnvironmentVariableOperation op(nullptr);
    // The third and fourth arguments are accepted and do not disturb the value that is passed on.
    op.setArguments({"OVRIN_EXTRA", "value", "true", "false"});
    QVERIFY(op.performOperation());
    QCOMPARE(seenByExecute("OVRIN_EXTRA", m_dir.path()), QString("value"));
    QVERIFY(op.undoOperation());
}

void tst_EnvironmentVariableOperation::argumentCounts_data()
{
    // The rows lie just outside the accepted range of 2 to 4, one on either side.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("errorString");
    QTest::newRow("one")
        << QStringList {"OVRIN_X"}
        << "Invalid arguments in EnvironmentVariable: 1 arguments given, 2 to 4 arguments expected.";
    QTest::newRow("five") << QStringList {"OVRIN_X", "1", "2", "3", "4"}
                          << "Invalid arguments in EnvironmentVariable: 5 arguments given, 2 to 4 arguments "
                             "expected.";
}

void tst_EnvironmentVariableOperation::argumentCounts()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, errorString);
    EnvironmentVariableOperation op(nullptr);
    op.setArguments(arguments);
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), 1);
    QCOMPARE(op.errorString(), errorString);
    // Getting the default back shows that nothing was stored. In the row with five arguments the
    // first two would make a valid assignment, so the count has to be checked first.
    QCOMPARE(Environment::instance().value("OVRIN_X", "untouched"), QString("untouched"));

    // A fresh object that never performed shows that undo checks the argument count by itself.
    EnvironmentVariableOperation undo(nullptr);
    undo.setArguments(arguments);
    QVERIFY(!undo.undoOperation());
    QCOMPARE(undo.error(), 1);
}

QTEST_GUILESS_MAIN(tst_EnvironmentVariableOperation)
#include "tst_environmentvariableoperation.moc"
