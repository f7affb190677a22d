// SPDX-License-Identifier: LGPL-2.1-or-later
#include "minimumprogressoperation.h"

#include <QSignalSpy>
#include <QtTest>

using Ovrin::MinimumProgressOperation;
using RivoUpdater::UpdateOperation;

// Checks that the MinimumProgress operation only reports full progress: perform and undo each emit
// progressChanged once with 1.0, and backup emits nothing. Arguments make no difference to this
// but are kept when the operation is stored as XML and read back.
class tst_MinimumProgressOperation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void interface();
    void fullProgress_data();
    void fullProgress();
};

void tst_MinimumProgressOperation::interface()
{
    MinimumProgressOperation op;
    QCOMPARE(op.name(), QString("MinimumProgress"));
    QObject *object = &op;
    // Code holding only a QObject pointer depends on this cast, which works through Qt's
    // meta-object data and yields null if the type is not declared there.
    QCOMPARE(qobject_cast<UpdateOperation *>(object), static_cast<UpdateOperation *>(&op));
    // The lookup goes by the signature's text, so another parameter type would give -1.
    QVERIFY(op.metaObject()->indexOfSignal("progressChanged(double)") >= 0);
}

void tst_MinimumProgressOperation::fullProgress_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no arguments") << QStringList();
    QTest::newRow("ignored arguments") << QStringList {"a", "b", "c"};
}

void tst_MinimumProgressOperation::fullProgress()
{
    QFETCH(QStringList, arguments);
    MinimumProgressOperation op;
    op.setArguments(arguments);
    // Connected before backup(), so that a signal sent too early is counted as well.
    QSignalSpy spy(&op, &MinimumProgressOperation::progressChanged);
    QVERIFY(spy.isValid());

    op.backup();
    QCOMPARE(spy.size(), 0);
    QVERIFY(op.performOperation());
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toDouble(), 1.0);
    QVERIFY(op.undoOperation());
    QCOMPARE(spy.size(), 2);
    QCOMPARE(spy.at(1).at(0).toDouble(), 1.0);
    QCOMPARE(op.error(), int(UpdateOperation::NoError));

    std::unique_ptr<MinimumProgressOperation> again(new MinimumProgressOperation);
    QVERIFY(again->fromXml(op.toXml().toString(1)));
    QCOMPARE(again->arguments(), arguments);
}

QTEST_GUILESS_MAIN(tst_MinimumProgressOperation)
#include "tst_minimumprogressoperation.moc"
