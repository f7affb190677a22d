// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filetestutils.h"

#include "createshortcutoperation.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using FileTest::writeFile;
using Ovrin::CreateShortcutOperation;
using RivoUpdater::UpdateOperation;

// Checks an installer step that takes a target and a link location plus optional "key=value"
// arguments, here on a platform where a successful run leaves no link file behind. The directory
// tests follow the engine's order: set the arguments, call backup() to record which parent
// directories are missing, perform, then undo from that record. The argument tests look at how
// options are separated from positional arguments and what is left after a run. All of them work
// below a temporary directory that init() replaces before each test function and each data row.
class tst_CreateShortcutOperation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void takeArgument();
    void optionalArguments_data();
    void optionalArguments();
    void createdDirectories();
    void existingDirectoryRecordsNothing();
    void undoKeepsFilledDirectories();
    void existingFileIsReplaced();
    void directoryAtLinkLocation();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_CreateShortcutOperation::init()
{
    // reset() destroys the previous directory with its contents, so what one test or data row
    // leaves behind cannot reach the next.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

void tst_CreateShortcutOperation::takeArgument()
{
    // Two entries share the key: one call takes "key=1" and leaves "key=2" in place, so a repeated
    // option needs a second call.
    QStringList list {"a", "key=1", "key=2"};
    QCOMPARE(Ovrin::takeArgument("key=", &list), QString("1"));
    QCOMPARE(list, (QStringList {"a", "key=2"}));
    QVERIFY(Ovrin::takeArgument("none=", &list).isNull());
    QCOMPARE(list.size(), 2);
    // An absent key gives a null string, a key without a value gives an empty but non-null one.
    // Callers can tell the two apart only through isNull(), as isEmpty() is true for both.
    list.append("empty=");
    const QString empty = Ovrin::takeArgument("empty=", &list);
    QVERIFY(!empty.isNull());
    QVERIFY(empty.isEmpty());
}

void tst_CreateShortcutOperation::optionalArguments_data()
{
    // "T" and "L" stand for the target and the link location. The rows are built before init()
    // runs, so the real link path is filled in later by optionalArguments().
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("positional");
    QTest::addColumn<bool>("valid");

    QTest::newRow("working directory first")
        << QStringList {"workingDirectory=/w", "T", "L"} << QStringList {"T", "L"} << true;
    // Three positional arguments remain, which is still valid: "--flag" has no known key and ends
    // up as the target arguments.
    QTest::newRow("all four anywhere") << QStringList {"iconPath=/i.png", "T",      "description=d",      "L",
                                                       "iconId=3",        "--flag", "workingDirectory=/w"}
                                       << QStringList {"T", "L", "--flag"} << true;
    // The first "iconId=" is taken out and the second stays, so four positional arguments remain,
    // one more than the accepted form allows.
    QTest::newRow("iconId twice: the second is positional")
        << QStringList {"T", "L", "args", "iconId=1", "iconId=2"}
        << QStringList {"T", "L", "args", "iconId=2"} << false;
    // "IconId=1" does not match the key and counts as the third positional argument, so the call
    // is still valid.
    QTest::newRow("case-sensitive prefix")
        << QStringList {"T", "L", "IconId=1"} << QStringList {"T", "L", "IconId=1"} << true;
    // Options do not count towards the minimum: without "iconId=1" just the target is left, and
    // the link location is missing.
    QTest::newRow("one positional") << QStringList {"T", "iconId=1"} << QStringList {"T"} << false;
}

void tst_CreateShortcutOperation::optionalArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, positional);
    QFETCH(bool, valid);

    const QString link = m_dir->filePath("menu/app.lnk");
    // QFETCH made a local copy, so filling in the path leaves the data table unchanged.
    for (QString &argument : arguments) {
        if (argument == "L")
            argument = link;
    }
    // The anchors limit the replacement to items that are exactly "L"; a longer argument
    // containing that letter keeps its text.
    positional.replaceInStrings(QRegularExpression("^L$"), link);

    CreateShortcutOperation op;
    op.setArguments(arguments);
    QCOMPARE(op.performOperation(), valid);
    QCOMPARE(op.arguments(), positional);
    if (!valid) {
        QCOMPARE(op.error(), int(UpdateOperation::InvalidArguments));
        // Just the end is compared, as the text before it is not this test's subject.
        QVERIFY2(op.errorString().endsWith(
                     "arguments expected in the form: <target> <link location> [target arguments] "
                     "[\"workingDirectory=...\"] [\"iconPath=...\"] [\"iconId=...\"] [\"description=...\"]."),
                 qPrintable(op.errorString()));
        return;
    }

    // Only the positional arguments are stored.
    CreateShortcutOperation restored;
    QVERIFY(restored.fromXml(op.toXml().toString()));
    QCOMPARE(restored.arguments(), positional);
}

void tst_CreateShortcutOperation::createdDirectories()
{
    const QString link = m_dir->filePath("a/b/app.lnk");
    CreateShortcutOperation op;
    op.setArguments({"/bin/app", link});
    // backup() has to run while the directories are still missing: performOperation() creates
    // them, and afterwards there would be nothing left to record.
    op.backup();
    // The deepest directory comes first. A directory can be removed only when it is empty, so
    // "a/b" has to go before "a".
    QCOMPARE(op.value("createddirs").toStringList(),
             (QStringList {m_dir->filePath("a/b"), m_dir->filePath("a")}));
    QVERIFY(op.performOperation());
    QVERIFY(QFileInfo(m_dir->filePath("a/b")).isDir());
    // The run creates the parent directories but no file at the link location.
    QVERIFY(!QFileInfo::exists(link));

    // The maintenance tool undoes from the stored form.
    CreateShortcutOperation restored;
    QVERIFY(restored.fromXml(op.toXml().toString()));
    QVERIFY(restored.undoOperation());
    QVERIFY(!QFileInfo::exists(m_dir->filePath("a")));
    // The temporary directory existed before backup(), so it is not in the record and undo leaves
    // it alone.
    QVERIFY(QFileInfo(m_dir->path()).isDir());
}

void tst_CreateShortcutOperation::existingDirectoryRecordsNothing()
{
    CreateShortcutOperation op;
    op.setArguments({"/bin/app", m_dir->filePath("app.lnk")});
    op.backup();
    // The value is present even though the list is empty, so "nothing was created" differs from
    // "backup() never ran".
    QVERIFY(op.hasValue("createddirs"));
    QVERIFY(op.value("createddirs").toStringList().isEmpty());
    QVERIFY(op.performOperation());
    QVERIFY(op.undoOperation());
    QVERIFY(QFileInfo(m_dir->path()).isDir());
}

void tst_CreateShortcutOperation::undoKeepsFilledDirectories()
{
    const QString link = m_dir->filePath("a/b/c/app.lnk");
    CreateShortcutOperation op;
    op.setArguments({"/bin/app", link});
    op.backup();
    QVERIFY(op.performOperation());
    // This file appears after the step has run, as if another program had put it there, and makes
    // "a/b" impossible to remove as an empty directory.
    QVERIFY(writeFile(m_dir->filePath("a/b/other"), "x"));

    // Undo still succeeds. It removes the empty "a/b/c", while "a/b" stays because of the file and
    // "a" stays because it holds "a/b".
    QVERIFY(op.undoOperation());
    QVERIFY(!QFileInfo::exists(m_dir->filePath("a/b/c")));
    QVERIFY(QFileInfo::exists(m_dir->filePath("a/b/other")));
    QVERIFY(QFileInfo(m_dir->filePath("a")).isDir());
}

void tst_CreateShortcutOperation::existingFileIsReplaced()
{
    const QString link = m_dir->filePath("app.lnk");
    QVERIFY(writeFile(link, "x"));
    CreateShortcutOperation op;
    op.setArguments({"/bin/app", link});
    op.backup();
    // The old file is removed although no link takes its place here.
    QVERIFY(op.performOperation());
    QVERIFY(!QFileInfo::exists(link));
    // Undo succeeds without bringing the old file back: its content is not restored.
    QVERIFY(op.undoOperation());
    QVERIFY(!QFileInfo::exists(link));
}

void tst_CreateShortcutOperation::directoryAtLinkLocation()
{
    const QString link = m_dir->filePath("app.lnk");
    // The location is occupied by a directory with content, which cannot be removed the way a
    // plain file can.
    QVERIFY(QDir().mkpath(link + "/content"));
    QVERIFY(writeFile(link + "/content/file", "x"));

    CreateShortcutOperation op;
    op.setArguments({"/bin/app", link});
    op.backup();
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
    QVERIFY2(op.errorString().startsWith(
                 QString("Failed to overwrite \"%1\": ").arg(QDir::toNativeSeparators(link))),
             qPrintable(op.errorString()));
    // Undo after the failed run reports success and must not touch the directory that was in the
    // way.
    QVERIFY(op.undoOperation());
    QVERIFY(QFileInfo::exists(link + "/content/file"));
}

QTEST_GUILESS_MAIN(tst_CreateShortcutOperation)

#include "tst_createshortcutoperation.moc"
