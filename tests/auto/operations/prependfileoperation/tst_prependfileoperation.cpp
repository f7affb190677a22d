// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filetestutils.h"
#include "permissionsenforced.h"

#include "prependfileoperation.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using FileTest::readFile;
using FileTest::writeFile;
using RivoUpdater::PrependFileOperation;
using RivoUpdater::UpdateOperation;

// Puts text in front of a file's content and checks the exact bytes after performing and after
// undoing. Both text encodings and raw bytes matter: the text must land behind a byte order mark
// and in the encoding that mark announces, while the old bytes stay as they are. init() supplies a
// new directory before each test and each data row, and the tests place their files in it through
// m_dir.
class tst_PrependFileOperation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void prependAndUndo_data();
    void prependAndUndo();
    void missingFile();
    void readOnlyFile();
    void restoredOperationUndoes();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_PrependFileOperation::init()
{
    // reset() deletes the previous directory with its content, so no row sees files from the one
    // before.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

void tst_PrependFileOperation::prependAndUndo_data()
{
    QTest::addColumn<QByteArray>("old");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("plain") << QByteArray("b\n") << QString("a\n") << QByteArray("a\nb\n");
    // The explicit length of 4 keeps the zero byte, which would otherwise end the array early. One
    // byte of text makes 5.
    QTest::newRow("invalid bytes and zeros stay")
        << QByteArray("\xff\0\xc3(", 4) << QString("x") << QByteArray("x\xff\0\xc3(", 5);
    // The literal is split because "b" is a hex digit and would be read as part of the \xa9
    // escape.
    QTest::newRow("non-ASCII text as UTF-8") << QByteArray("b") << QString::fromUtf8("\xc3\xa9")
                                             << QByteArray("\xc3\xa9"
                                                           "b");
    QTest::newRow("after the UTF-8 mark") << QByteArray("\xef\xbb\xbf"
                                                        "b")
                                          << QString("a")
                                          << QByteArray("\xef\xbb\xbf"
                                                        "ab");
    // The text "a" becomes the two bytes 61 00 and goes between the mark and "b": 2 + 2 + 2 gives
    // 6 bytes.
    QTest::newRow("after the UTF-16LE mark, in UTF-16LE") << QByteArray("\xff\xfe"
                                                                        "b\0",
                                                                        4)
                                                          << QString("a")
                                                          << QByteArray("\xff\xfe"
                                                                        "a\0b\0",
                                                                        6);
    QTest::newRow("empty file") << QByteArray() << QString("a") << QByteArray("a");
}

void tst_PrependFileOperation::prependAndUndo()
{
    QFETCH(QByteArray, old);
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);

    const QString path = m_dir->filePath("file");
    QVERIFY(writeFile(path, old));
    PrependFileOperation op;
    op.setArguments({path, text});
    op.backup();
    QVERIFY(op.hasValue("backupOfFile"));
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
    QCOMPARE(readFile(path), expected);

    QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
    QCOMPARE(readFile(path), old);
    // Hidden files are listed too, so a backup left behind under a dotted name would also show.
    // The operation is still alive here, so undo itself must have cleaned up.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList {"file"});
}

void tst_PrependFileOperation::missingFile()
{
    const QString path = m_dir->filePath("missing");
    PrependFileOperation op;
    op.setArguments({path, QStringLiteral("a")});
    op.backup();
    // A missing file gives nothing to back up, and backup() leaves the value unset.
    QVERIFY(!op.hasValue("backupOfFile"));
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
    QVERIFY2(op.errorString().startsWith(
                 QString("Cannot open file \"%1\" for reading: ").arg(QDir::toNativeSeparators(path))),
             qPrintable(op.errorString()));
    // Performing must not create the missing file, and the undo below succeeds because there is
    // nothing to reverse.
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(op.undoOperation());
    QVERIFY(QDir(m_dir->path()).isEmpty());
}

void tst_PrependFileOperation::readOnlyFile()
{
    const QString path = m_dir->filePath("locked");
    QVERIFY(writeFile(path, "keep"));
    // The file is written first, then made read-only. Its owner can still read it, so the failure
    // comes when it is opened for writing.
    PermissionsChanged readOnly(path, QFile::ReadOwner);
    PermissionsEnforced enforced;

    PrependFileOperation op;
    op.setArguments({path, QStringLiteral("more")});
    op.backup();
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
    QVERIFY2(op.errorString().startsWith(
                 QString("Cannot open file \"%1\" for writing: ").arg(QDir::toNativeSeparators(path))),
             qPrintable(op.errorString()));
    QCOMPARE(readFile(path), QByteArray("keep"));
}

void tst_PrependFileOperation::restoredOperationUndoes()
{
    const QString path = m_dir->filePath("existing");
    QVERIFY(writeFile(path, "old\n"));
    QString xml;
    {
        PrependFileOperation op;
        op.setArguments({path, QStringLiteral("new\n")});
        op.backup();
        QVERIFY(op.performOperation());
        // The XML outlives the operation that wrote it. The undo below can use only what the XML
        // holds and what remains on disk after the first operation is destroyed.
        xml = op.toXml().toString();
    }
    QCOMPARE(readFile(path), QByteArray("new\nold\n"));

    PrependFileOperation restored;
    QVERIFY(restored.fromXml(xml));
    QCOMPARE(restored.name(), QString("PrependFile"));
    QVERIFY2(restored.undoOperation(), qPrintable(restored.errorString()));
    QCOMPARE(readFile(path), QByteArray("old\n"));
}

QTEST_GUILESS_MAIN(tst_PrependFileOperation)

#include "tst_prependfileoperation.moc"
