// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filetestutils.h"
#include "permissionsenforced.h"

#include "replaceoperation.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using FileTest::readFile;
using FileTest::writeFile;
using Ovrin::ReplaceOperation;
using RivoUpdater::UpdateOperation;

// Replaces text in files and compares the resulting bytes, so that changes outside the matches are
// noticed. The rows cover how matches are found, and how a byte order mark decides the encoding of
// both the search text and the new text. The failure tests check that a refused or failed run
// leaves the file as it was. All tests work in m_dir, which init() renews before each test and
// each data row.
class tst_ReplaceOperation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void replace_data();
    void replace();
    void failures_data();
    void failures();
    void readOnlyFile();
    void undoKeepsText();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_ReplaceOperation::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

void tst_ReplaceOperation::replace_data()
{
    QTest::addColumn<QByteArray>("old");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("every occurrence")
        << QByteArray("a=1, b=1") << QString("1") << QString("2") << QByteArray("a=2, b=2");
    QTest::newRow("not found: same text")
        << QByteArray("abc") << QString("x") << QString("y") << QByteArray("abc");
    // Matches at offsets 0 and 2 each become "a", which gives "aa". Searching the result again
    // would shrink it to a single "a".
    QTest::newRow("no overlaps, no rescanning")
        << QByteArray("aaaa") << QString("aa") << QString("a") << QByteArray("aa");
    QTest::newRow("case-sensitive") << QByteArray("Path path") << QString("path") << QString("P")
                                    << QByteArray("Path P");
    // The carriage returns have to survive, so the file cannot be handled in a text mode that
    // translates line ends.
    QTest::newRow("line ends stay") << QByteArray("x=@A@\r\ny=@A@\r\n") << QString("@A@") << QString("/opt")
                                    << QByteArray("x=/opt\r\ny=/opt\r\n");
    // The lone \xe9 bytes are not valid UTF-8 and would be lost in a round trip through QString.
    // The three bytes of "@A@" become the two bytes c3 a9, so 10 bytes shrink to 9. The lengths
    // are given because of the zero byte.
    QTest::newRow("bytes that are not UTF-8 stay")
        << QByteArray("\xe9t\xe9 @A@ \0\xff", 10) << QString("@A@") << QString::fromUtf8("\xc3\xa9")
        << QByteArray("\xe9t\xe9 \xc3\xa9 \0\xff", 9);
    QTest::newRow("UTF-8 mark stays") << QByteArray("\xef\xbb\xbf"
                                                    "k=v")
                                      << QString("v") << QString("w")
                                      << QByteArray("\xef\xbb\xbf"
                                                    "k=w");
    // "ba" in UTF-16LE would also match across the units "a" and "b" at an odd offset.
    QTest::newRow("UTF-16LE by code units") << QByteArray("\xff\xfe"
                                                          "a\0b\0a\0",
                                                          8)
                                            << QString("b") << QString::fromUtf8("\xe2\x82\xac")
                                            << QByteArray("\xff\xfe"
                                                          "a\0\xac\x20"
                                                          "a\0",
                                                          8);
    // U+6200 is the bytes 00 62, which stand at an odd offset between the units "a" and "b".
    QTest::newRow("UTF-16LE, no match across units") << QByteArray("\xff\xfe"
                                                                   "a\0b\0",
                                                                   6)
                                                     << QString(QChar(0x6200)) << QString("x")
                                                     << QByteArray("\xff\xfe"
                                                                   "a\0b\0",
                                                                   6);
    // Every character takes four bytes, high byte first. The mark and "a" make 8 bytes, and
    // replacing "a" with "bc" makes 4 + 8 = 12.
    QTest::newRow("UTF-32BE") << QByteArray("\0\0\xfe\xff\0\0\0a", 8) << QString("a") << QString("bc")
                              << QByteArray("\0\0\xfe\xff\0\0\0b\0\0\0c", 12);
}

void tst_ReplaceOperation::replace()
{
    QFETCH(QByteArray, old);
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QByteArray, expected);

    const QString path = m_dir->filePath("config");
    QVERIFY(writeFile(path, old));
    ReplaceOperation op;
    op.setArguments({path, before, after});
    op.backup();
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
    QCOMPARE(op.error(), int(UpdateOperation::NoError));
    QCOMPARE(readFile(path), expected);
}

void tst_ReplaceOperation::failures_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text");

    QTest::newRow("two arguments")
        << QStringList {"f", "a"} << int(UpdateOperation::InvalidArguments)
        << "Invalid arguments in Replace: 2 arguments given, exactly 3 arguments expected.";
    // An empty search text would match at every position, so it is rejected as an invalid argument
    // before the file is changed.
    QTest::newRow("empty search text") << QStringList {"f", "", "x"} << int(UpdateOperation::InvalidArguments)
                                       << "Invalid Argument: search text must not be empty.";
    // The row ends at the colon because the system's reason follows, and %1 stands for the path,
    // which is known only once the test runs.
    QTest::newRow("missing file") << QStringList {"missing", "a", "b"}
                                  << int(UpdateOperation::OperationFailed)
                                  << "Cannot open file \"%1\" for reading: ";
}

void tst_ReplaceOperation::failures()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, error);
    QFETCH(QString, text);

    QVERIFY(writeFile(m_dir->filePath("f"), "a"));
    // The data function runs before init() has made the directory for a row, so rows carry bare
    // names. Only the two file names are turned into paths; the search and replacement texts stay
    // as they are.
    for (QString &argument : arguments) {
        if (argument == "f" || argument == "missing")
            argument = m_dir->filePath(argument);
    }
    ReplaceOperation op;
    op.setArguments(arguments);
    // backup() is not called here, so performOperation() has to detect each of these errors by
    // itself.
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), error);
    // arg() is applied only where a %1 exists, since QString warns about a missing placeholder
    // otherwise.
    const QString expected
        = text.contains("%1") ? text.arg(QDir::toNativeSeparators(arguments.first())) : text;
    QVERIFY2(op.errorString().startsWith(expected), qPrintable(op.errorString()));
    QCOMPARE(readFile(m_dir->filePath("f")), QByteArray("a"));
    QVERIFY(!QFileInfo::exists(m_dir->filePath("missing")));
}

void tst_ReplaceOperation::readOnlyFile()
{
    const QString path = m_dir->filePath("locked");
    QVERIFY(writeFile(path, "a=1"));
    // Reading stays allowed, so the search succeeds and the error arises when the result is to be
    // written.
    PermissionsChanged readOnly(path, QFile::ReadOwner);
    PermissionsEnforced enforced;

    ReplaceOperation op;
    op.setArguments({path, "1", "2"});
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
    QVERIFY2(op.errorString().startsWith(
                 QString("Cannot open file \"%1\" for writing: ").arg(QDir::toNativeSeparators(path))),
             qPrintable(op.errorString()));
    QCOMPARE(readFile(path), QByteArray("a=1"));
}

// Undo reports success but does not reverse the replacement: "a=1" became "a=2" and stays so.
// Replacing "2" with "1" again could also hit text that was there before.
void tst_ReplaceOperation::undoKeepsText()
{
    const QString path = m_dir->filePath("config");
    QVERIFY(writeFile(path, "a=1"));
    ReplaceOperation op;
    op.setArguments({path, "1", "2"});
    QVERIFY(op.performOperation());

    ReplaceOperation restored;
    QVERIFY(restored.fromXml(op.toXml().toString()));
    // The arguments have to survive the XML round trip in number and order, as path, search text
    // and replacement are told apart by position.
    QCOMPARE(restored.arguments(), op.arguments());
    QVERIFY(restored.undoOperation());
    QCOMPARE(readFile(path), QByteArray("a=2"));
    // One remaining entry shows that no visible backup file was left beside the text.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList {"config"});
}

QTEST_GUILESS_MAIN(tst_ReplaceOperation)

#include "tst_replaceoperation.moc"
