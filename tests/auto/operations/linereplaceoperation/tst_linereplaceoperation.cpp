// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filetestutils.h"
#include "permissionsenforced.h"

#include "linereplaceoperation.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using FileTest::readFile;
using FileTest::writeFile;
using Ovrin::LineReplaceOperation;
using RivoUpdater::UpdateOperation;

// Runs the LineReplace operation on small files and compares them byte for byte. Its three
// arguments are path, search text and replacement: a line that begins with the search text,
// leading white space aside, is replaced whole, and the lines are written back with LF endings. Qt
// Test calls init() before each test function and each data row, so every run starts in an empty
// directory. The failure tests check that a file is neither created nor changed, and the last test
// that undo succeeds without restoring the old text.
class tst_LineReplaceOperation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void lineReplace_data();
    void lineReplace();
    void failures();
    void readOnlyFile();
    void undoKeepsText();

private:
    // Replaced by init(), which deletes the previous directory with its files, so no path may be
    // kept from one run to the next.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_LineReplaceOperation::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

void tst_LineReplaceOperation::lineReplace_data()
{
    QTest::addColumn<QByteArray>("old");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<QByteArray>("expected");

    // The indentation goes with the replaced line. "mykey=x" contains "key=" but does not begin
    // with it, so it stays.
    QTest::newRow("indented line replaced whole, prefix of another word stays")
        << QByteArray("  key=old\nmykey=x\n") << QString("key=") << QString("key=new")
        << QByteArray("key=new\nmykey=x\n");
    // No line matches, yet the file is written anew: 3 bytes become 4.
    QTest::newRow("last line gets a line break")
        << QByteArray("a\nb") << QString("z") << QString("-") << QByteArray("a\nb\n");
    QTest::newRow("CRLF becomes LF") << QByteArray("a=1\r\nb=2\r\n") << QString("b=") << QString("b=3")
                                     << QByteArray("a=1\nb=3\n");
    // Every line begins with the empty text, the blank one in the middle included, so three lines
    // give three times "x".
    QTest::newRow("empty search replaces every line")
        << QByteArray("a\n\nb\n") << QString() << QString("x") << QByteArray("x\nx\nx\n");
    QTest::newRow("trailing white space")
        << QByteArray("\tkey=1 \t\n") << QString("key=1") << QString("k") << QByteArray("k\n");
    QTest::newRow("empty file stays empty") << QByteArray() << QString() << QString("x") << QByteArray();
    // The lengths are given because the data contains a zero byte, at which the constructor would
    // otherwise stop. The first line is not valid UTF-8 and must pass through undecoded; the new
    // letter takes two bytes, so 11 bytes become 12.
    QTest::newRow("bytes of other lines stay")
        << QByteArray("\xe9t\xe9\0\nkey=1\n", 11) << QString("key=") << QString::fromUtf8("key=\xc3\xa9")
        << QByteArray("\xe9t\xe9\0\nkey=\xc3\xa9\n", 12);
    // The literal is split after the mark because "a" is a hex digit and would be read as part of
    // the escape before it. The mark and five 2-byte units make 12 bytes; the result has four
    // units and 10 bytes.
    QTest::newRow("UTF-16LE with mark") << QByteArray("\xff\xfe"
                                                      "a\0\r\0\n\0k\0=\0",
                                                      12)
                                        << QString("k") << QString("z")
                                        << QByteArray("\xff\xfe"
                                                      "a\0\n\0z\0\n\0",
                                                      10);
}

void tst_LineReplaceOperation::lineReplace()
{
    QFETCH(QByteArray, old);
    QFETCH(QString, search);
    QFETCH(QString, replacement);
    QFETCH(QByteArray, expected);

    const QString path = m_dir->filePath("config");
    QVERIFY(writeFile(path, old));
    LineReplaceOperation op;
    op.setArguments({path, search, replacement});
    op.backup();
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
    QCOMPARE(readFile(path), expected);
}

void tst_LineReplaceOperation::failures()
{
    LineReplaceOperation op;
    // The file is missing too, but InvalidArguments is expected: the count is checked before the
    // file is opened.
    op.setArguments({m_dir->filePath("missing"), "a"});
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), int(UpdateOperation::InvalidArguments));
    QCOMPARE(op.errorString(),
             QString("Invalid arguments in LineReplace: 2 arguments given, exactly 3 arguments expected."));

    const QString missing = m_dir->filePath("missing");
    op.setArguments({missing, "a", "b"});
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
    // Only the beginning is compared, since the system's own error text follows.
    QVERIFY2(op.errorString().startsWith(
                 QString("Cannot open file \"%1\" for reading: ").arg(QDir::toNativeSeparators(missing))),
             qPrintable(op.errorString()));
    QVERIFY(!QFileInfo::exists(missing));
}

void tst_LineReplaceOperation::readOnlyFile()
{
    const QString path = m_dir->filePath("locked");
    QVERIFY(writeFile(path, "a=1\n"));
    // Reading stays allowed, so the operation gets as far as opening the file for writing.
    PermissionsChanged readOnly(path, QFile::ReadOwner);
    PermissionsEnforced enforced;

    LineReplaceOperation op;
    op.setArguments({path, "a=", "a=2"});
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
    QVERIFY2(op.errorString().startsWith(
                 QString("Cannot open file \"%1\" for writing: ").arg(QDir::toNativeSeparators(path))),
             qPrintable(op.errorString()));
    QCOMPARE(readFile(path), QByteArray("a=1\n"));
}

void tst_LineReplaceOperation::undoKeepsText()
{
    const QString path = m_dir->filePath("config");
    QVERIFY(writeFile(path, "a=1\n"));
    LineReplaceOperation op;
    op.setArguments({path, "a=", "a=2"});
    QVERIFY(op.performOperation());

    // Undo runs on a copy read from XML, as in a later program run, and still must not touch the
    // new text.
    LineReplaceOperation restored;
    QVERIFY(restored.fromXml(op.toXml().toString()));
    QVERIFY(restored.undoOperation());
    QCOMPARE(readFile(path), QByteArray("a=2\n"));
}

QTEST_GUILESS_MAIN(tst_LineReplaceOperation)

#include "tst_linereplaceoperation.moc"
