// SPDX-License-Identifier: LGPL-2.1-or-later
#include "registerfiletypeoperation.h"

#include <QtTest>

using Ovrin::RegisterFileTypeOperation;
using RivoUpdater::UpdateOperation;

// Expects the operation to be refused with the same error whatever its arguments are, first with
// none and then with a full set of four. Undo must still succeed, so that a rollback is not
// stopped by a step that did nothing.
class tst_RegisterFileTypeOperation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void alwaysFails_data();
    void alwaysFails();
};

void tst_RegisterFileTypeOperation::alwaysFails_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("none") << QStringList();
    QTest::newRow("extension and command") << QStringList {"txt", "/bin/editor '%1'", "Text", "text/plain"};
}

void tst_RegisterFileTypeOperation::alwaysFails()
{
    QFETCH(QStringList, arguments);
    RegisterFileTypeOperation op;
    op.setArguments(arguments);
    QCOMPARE(op.name(), QString("RegisterFileType"));

    // The engine reaches the operation through the object side.
    QObject *object = &op;
    // The cast from QObject has to find the UpdateOperation part and give the same address as the
    // direct conversion, otherwise virtual calls would go astray.
    QCOMPARE(qobject_cast<UpdateOperation *>(object), static_cast<UpdateOperation *>(&op));

    op.backup();
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
    QCOMPARE(op.errorString(), QString("Registering file types is only supported on Windows."));
    // Nothing was registered, so there is nothing to undo.
    QVERIFY(op.undoOperation());
}

QTEST_GUILESS_MAIN(tst_RegisterFileTypeOperation)

#include "tst_registerfiletypeoperation.moc"
