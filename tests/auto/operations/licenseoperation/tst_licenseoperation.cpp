// SPDX-License-Identifier: LGPL-2.1-or-later
#include "operationtestutils.h"

#include "licenseoperation.h"
#include "packagemanagercore.h"

#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

using namespace OperationTest;
using Ovrin::LicenseOperation;
using Ovrin::PackageManagerCore;
using RivoUpdater::UpdateOperation;

// Runs the License operation on real directories and checks which files it leaves behind, with
// what bytes, and what undo takes away. A test sets TargetDir on a PackageManagerCore, passes a
// map of file names to texts as "licenses", performs the operation and compares the tree, the
// contents or the error text. The files go into a Licenses directory below TargetDir, and perform
// records that path as the operation's argument, so that a restored operation can undo without
// TargetDir. Each test builds its own core and operation, so none depends on what another left;
// those with a _data partner run once per table row.
class tst_LicenseOperation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void performAndUndo();
    void overwritesExisting();
    void undoKeepsOtherFiles();
    void restoredUndo();
    void namesStayInside_data();
    void namesStayInside();
    void writeFailureKeepsOldFile();
    void failures_data();
    void failures();
    void undoWithoutDirectory();
};

void tst_LicenseOperation::performAndUndo()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PackageManagerCore core;
    core.setValue("TargetDir", dir.path());

    // The umlauts make the encoding visible in the written bytes, which plain ASCII text such as
    // "GPL" would not.
    const QString text = QString::fromUtf8("Lizenz f\u00fcr \u00c4pfel\nline two\n");
    LicenseOperation op(&core);
    QCOMPARE(op.name(), QString("License"));
    op.setValue("component", "org.example");
    op.setValue("licenses", QVariantMap {{"LICENSE.txt", text}, {"gpl.txt", "GPL"}});
    op.backup();
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));

    const QString licenses = dir.filePath("Licenses");
    // The test set no arguments, so this one was filled in by the operation itself while
    // performing.
    QCOMPARE(op.arguments(), QStringList {licenses});
    QCOMPARE(tree(dir.path()), (QStringList {"Licenses/", "Licenses/LICENSE.txt", "Licenses/gpl.txt"}));
    // The expected bytes go through the locale's codec as well, so the comparison holds whatever
    // encoding the locale uses, even one that lacks these letters.
    QCOMPARE(readFile(licenses + "/LICENSE.txt"), QTextCodec::codecForLocale()->fromUnicode(text));
    QCOMPARE(readFile(licenses + "/gpl.txt"), QByteArray("GPL"));

    // Undo has to remove the two files and then the emptied Licenses directory too, or the tree
    // would still list "Licenses/".
    QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
    QVERIFY(tree(dir.path()).isEmpty());
    // Nothing left to delete is no failure.
    QVERIFY(op.undoOperation());
}

void tst_LicenseOperation::overwritesExisting()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PackageManagerCore core;
    core.setValue("TargetDir", dir.path());
    // The old text has 30 characters and the new one 3, so a write that did not drop the old tail
    // would leave 30 bytes and fail the comparison.
    QVERIFY(writeFile(dir.filePath("Licenses/a.txt"), "a much longer old licence text"));

    LicenseOperation op(&core);
    op.setValue("licenses", QVariantMap {{"a.txt", "new"}});
    QVERIFY(op.performOperation());
    QCOMPARE(readFile(dir.filePath("Licenses/a.txt")), QByteArray("new"));
}

void tst_LicenseOperation::undoKeepsOtherFiles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PackageManagerCore core;
    core.setValue("TargetDir", dir.path());
    // This file is not in the operation's map, so undo may remove neither it nor the directory
    // that holds it.
    QVERIFY(writeFile(dir.filePath("Licenses/other.txt"), "other"));

    LicenseOperation op(&core);
    op.setValue("licenses", QVariantMap {{"a.txt", "a"}});
    QVERIFY(op.performOperation());
    QVERIFY(op.undoOperation());
    QCOMPARE(tree(dir.path()), (QStringList {"Licenses/", "Licenses/other.txt"}));
}

void tst_LicenseOperation::restoredUndo()
{
    // The stored form names the target directory by a placeholder that a restoring program
    // replaces with its own directory: install into this program's directory to get it back.
    const QString target = QCoreApplication::applicationDirPath();
    if (!QFileInfo(target).isWritable())
        QSKIP("The test program's directory is not writable");
    const QString licenses = target + "/Licenses";
    QVERIFY2(!QFileInfo::exists(licenses), "left over from an earlier run");
    // A failed QVERIFY returns from the function at once, so a destructor does the clean-up on
    // every way out. It is set up only after the check above, so that a directory found there
    // before the test is not deleted.
    struct Cleanup
    {
        QString path;
        ~Cleanup() { QDir(path).removeRecursively(); }
    } cleanup {licenses};

    PackageManagerCore core;
    core.setValue("TargetDir", target);
    LicenseOperation op(&core);
    op.setValue("licenses", QVariantMap {{"a.txt", "a"}, {"b.txt", "b"}});
    QVERIFY(op.performOperation());
    QCOMPARE(tree(licenses), (QStringList {"a.txt", "b.txt"}));
    // The path is stored relative to the placeholder: with TargetDir at the program's directory,
    // only "/Licenses" remains as literal text.
    const QString xml = op.toXml().toString(1);
    QVERIFY2(xml.contains("<argument>@RELOCATABLE_PATH@/Licenses</argument>"), qPrintable(xml));

    // This core gets no TargetDir. Undo can find the directory only through the argument read back
    // from the XML.
    PackageManagerCore later;
    LicenseOperation again(&later);
    QVERIFY(again.fromXml(xml));
    QCOMPARE(again.arguments(), QStringList {licenses});
    // The map has to survive storing as well, since it holds the names of the files that undo
    // deletes.
    QCOMPARE(again.value("licenses"), op.value("licenses"));
    QVERIFY2(again.undoOperation(), qPrintable(again.errorString()));
    QVERIFY(!QFileInfo::exists(licenses));
}

// Each row pairs a key of the map with the file name expected directly below Licenses: only the
// last part of the path counts.
void tst_LicenseOperation::namesStayInside_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("written");
    // Taken literally from target/Licenses, this name would reach target/outside.txt, one of the
    // two files the test puts there to be kept.
    QTest::newRow("parent") << "../outside.txt"
                            << "outside.txt";
    // Here "sub/.." cancels out and two steps up remain, so the literal path would be outside.txt
    // beside the target directory, the other file to be kept.
    QTest::newRow("deeper") << "sub/../../../outside.txt"
                            << "outside.txt";
    QTest::newRow("absolute") << "/tmp/outside.txt"
                              << "outside.txt";
    QTest::newRow("directory part") << "docs/LICENSE"
                                    << "LICENSE";
}

void tst_LicenseOperation::namesStayInside()
{
    QFETCH(QString, name);
    QFETCH(QString, written);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PackageManagerCore core;
    // The target lies one level below the temporary directory, so that even the name leading two
    // levels up from Licenses ends at a file the test can inspect.
    core.setValue("TargetDir", dir.filePath("target"));
    QVERIFY(writeFile(dir.filePath("outside.txt"), "keep"));
    QVERIFY(writeFile(dir.filePath("target/outside.txt"), "keep"));

    LicenseOperation op(&core);
    op.setValue("licenses", QVariantMap {{name, "text"}});
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
    QCOMPARE(readFile(dir.filePath("target/Licenses/") + written), QByteArray("text"));
    QCOMPARE(readFile(dir.filePath("outside.txt")), QByteArray("keep"));
    QCOMPARE(readFile(dir.filePath("target/outside.txt")), QByteArray("keep"));

    // Undo starts from the same unreduced names and must shorten them as perform did, otherwise it
    // would delete the files outside or leave the written one.
    QVERIFY(op.undoOperation());
    QVERIFY(!QFileInfo::exists(dir.filePath("target/Licenses")));
    QCOMPARE(readFile(dir.filePath("outside.txt")), QByteArray("keep"));
    QCOMPARE(readFile(dir.filePath("target/outside.txt")), QByteArray("keep"));
}

void tst_LicenseOperation::writeFailureKeepsOldFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PackageManagerCore core;
    core.setValue("TargetDir", dir.path());
    QVERIFY(writeFile(dir.filePath("Licenses/a.txt"), "old"));

    LicenseOperation op(&core);
    op.setValue("licenses", QVariantMap {{"a.txt", "new"}});
    // Locked only now, because a.txt had to be created first. The lock is on the directory, not on
    // the file.
    LockedDirectory lock(dir.filePath("Licenses"));
    LOCK_OR_SKIP(lock);
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
    QCOMPARE(op.errorString(),
             QString("Can not write license file \"%1\".").arg(dir.filePath("Licenses/a.txt")));
    // Emptying the old file before the new text is safely written would show up here.
    QCOMPARE(readFile(dir.filePath("Licenses/a.txt")), QByteArray("old"));
}

// An "@" in performMessage stands for the temporary directory, whose path is unknown until the
// test runs. An empty undoMessage means that undo must succeed.
void tst_LicenseOperation::failures_data()
{
    QTest::addColumn<bool>("withCore");
    QTest::addColumn<QVariantMap>("licenses");
    QTest::addColumn<QString>("performMessage");
    QTest::addColumn<QString>("undoMessage");

    QTest::newRow("no licences") << true << QVariantMap() << "No license files found to copy."
                                 << "No license files found to delete.";
    QTest::newRow("no core") << false << QVariantMap {{"a.txt", "a"}}
                             << "Needed installer object in License operation is empty." << QString();
    // The last part of ".." is ".." itself, so shortening the name does not help: the path denotes
    // a directory and cannot be written as a file.
    QTest::newRow("only a dot-dot name")
        << true << QVariantMap {{"..", "a"}} << "Can not write license file \"@/Licenses/..\"." << QString();
    QTest::newRow("licence directory is a file")
        << true << QVariantMap {{"a.txt", "a"}} << "Can not write license file \"@/Licenses/a.txt\"."
        << QString();
}

void tst_LicenseOperation::failures()
{
    QFETCH(bool, withCore);
    QFETCH(QVariantMap, licenses);
    QFETCH(QString, performMessage);
    QFETCH(QString, undoMessage);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PackageManagerCore core;
    core.setValue("TargetDir", dir.path());
    // The row's name selects this setup. Renaming the row without changing the text here would
    // leave nothing in the way, and perform would no longer fail.
    if (QString(QTest::currentDataTag()).contains("is a file"))
        QVERIFY(writeFile(dir.filePath("Licenses"), "in the way"));
    // Taken after the blocking file is written, so the final comparison covers that file too and
    // also notices an empty Licenses directory left by a failed run.
    const QStringList before = tree(dir.path());

    LicenseOperation op(withCore ? &core : nullptr);
    op.setValue("licenses", licenses);
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
    QCOMPARE(op.errorString(), QString(performMessage).replace("@", dir.path()));

    if (undoMessage.isEmpty()) {
        QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
    } else {
        QVERIFY(!op.undoOperation());
        QCOMPARE(op.errorString(), undoMessage);
    }
    QCOMPARE(tree(dir.path()), before);
}

void tst_LicenseOperation::undoWithoutDirectory()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(dir.filePath("a.txt"), "keep"));
    // With no directory known, a bare "a.txt" would be looked up in the current directory. Moving
    // there puts a file of that name within reach of such a mistake.
    QVERIFY(QDir::setCurrent(dir.path()));

    // Perform never ran: no known licence directory, so nothing is deleted anywhere.
    LicenseOperation op;
    op.setValue("licenses", QVariantMap {{"a.txt", "a"}});
    QVERIFY(op.undoOperation());
    QCOMPARE(readFile(dir.filePath("a.txt")), QByteArray("keep"));
    // The process must leave the directory before QTemporaryDir removes it at the end of the
    // function, as some platforms refuse to delete a current directory.
    QVERIFY(QDir::setCurrent(QCoreApplication::applicationDirPath()));
}

// Creates a QCoreApplication without a GUI, which applicationDirPath() needs.
QTEST_GUILESS_MAIN(tst_LicenseOperation)
#include "tst_licenseoperation.moc"
