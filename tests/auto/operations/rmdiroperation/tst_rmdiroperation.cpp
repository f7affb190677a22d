// SPDX-License-Identifier: LGPL-2.1-or-later
#include "operationtestutils.h"

#include "rmdiroperation.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace OperationTest;
using RivoUpdater::RmdirOperation;
using RivoUpdater::UpdateOperation;

// Removes empty directories and has undo create them again. The link between the two steps is the
// value "removed": it starts as false, turns true once a directory is really gone, and travels in
// the XML, so a restored operation knows whether there is anything to recreate. Each test uses its
// own temporary directory and compares its tree or the path itself afterwards.
class tst_RmdirOperation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void removeAndUndo();
    void failures_data();
    void failures();
    void undoWithoutParent();
    void restoredUndo();
};

void tst_RmdirOperation::removeAndUndo()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("empty");
    QVERIFY(QDir().mkpath(path));

    RmdirOperation op;
    QCOMPARE(op.name(), QString("Rmdir"));
    QCOMPARE(op.value("removed"), QVariant(false));
    op.setArguments({path});
    op.backup();
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(op.value("removed"), QVariant(true));

    // A retry after the removal finds nothing and keeps what the first run recorded.
    QVERIFY(!op.performOperation());
    QCOMPARE(op.errorString(),
             QString("Cannot remove directory \"%1\": The directory does not exist.").arg(path));
    QCOMPARE(op.value("removed"), QVariant(true));

    // The failed retry above must not spoil the undo. Had it reset "removed" to false, the
    // directory would stay missing.
    QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
    QVERIFY(QFileInfo(path).isDir());
    QVERIFY(tree(path).isEmpty());
}

void tst_RmdirOperation::failures_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("reason");
    // The reason is the system's own text for ENOTEMPTY, fetched at run time because its wording
    // depends on platform and locale.
    QTest::newRow("not empty") << "full" << systemErrorText(ENOTEMPTY);
    QTest::newRow("missing") << "missing"
                             << "The directory does not exist.";
    // A regular file counts as a directory that does not exist, and it must not be deleted.
    QTest::newRow("a file") << "file"
                            << "The directory does not exist.";
}

void tst_RmdirOperation::failures()
{
    QFETCH(QString, entry);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(dir.filePath("full/f"), "x"));
    QVERIFY(writeFile(dir.filePath("file"), "x"));
    const QStringList before = tree(dir.path());

    RmdirOperation op;
    op.setArguments({dir.filePath(entry)});
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
    QCOMPARE(op.errorString(),
             QString("Cannot remove directory \"%1\": %2").arg(dir.filePath(entry), reason));
    QCOMPARE(op.value("removed"), QVariant(false));
    // As "removed" is still false, undo succeeds without creating anything. For the "missing" row,
    // a directory made here would show up as a difference from the earlier tree.
    QVERIFY(op.undoOperation());
    QCOMPARE(tree(dir.path()), before);
}

void tst_RmdirOperation::undoWithoutParent()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("parent/child");
    QVERIFY(QDir().mkpath(path));

    RmdirOperation op;
    op.setArguments({path});
    QVERIFY(op.performOperation());
    // With the parent gone, undo can't create the child. It reports ENOENT instead of building the
    // missing parents, and its message names only the last path component, "child", unlike the
    // removal message with its full path.
    QVERIFY(QDir().rmdir(dir.filePath("parent")));
    QVERIFY(!op.undoOperation());
    QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
    QCOMPARE(op.errorString(),
             QString("Cannot recreate directory \"child\": %1").arg(systemErrorText(ENOENT)));
    QVERIFY(tree(dir.path()).isEmpty());
}

void tst_RmdirOperation::restoredUndo()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("empty");
    QVERIFY(QDir().mkpath(path));

    RmdirOperation op;
    op.setArguments({path});
    QVERIFY(op.performOperation());
    const std::unique_ptr<RmdirOperation> again = restored<RmdirOperation>(op);
    QVERIFY(again);
    // The flag comes back as a real boolean, not as text, since it is compared with
    // QVariant(true).
    QCOMPARE(again->value("removed"), QVariant(true));
    QVERIFY2(again->undoOperation(), qPrintable(again->errorString()));
    QVERIFY(QFileInfo(path).isDir());
}

QTEST_GUILESS_MAIN(tst_RmdirOperation)
#include "tst_rmdiroperation.moc"
