// SPDX-License-Identifier: LGPL-2.1-or-later
// The read-only installer:// file system over registered resource collections.

#include "binarycontent.h"
#include "binarydatabuilder.h"
#include "binaryformatenginehandler.h"
#include "errors.h"
#include "fileio.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "filetestutils.h"

using namespace Ovrin;

using FileTest::FileSizeLimit;
using FileTest::readFile;
using FileTest::writeFile;

class tst_BinaryFormatEngine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void names_data();
    void names();
    void otherNamesAreNotClaimed();
    void collectionDirectories();
    void fileInfo();
    void listing();
    void readAndSeek();
    void readOnly();
    void sharedOpenState();
    void copyOut();
    void copyOutReportsShortWrite();
    void registerLocalFile();
    void clear();
    void archivesReadByAnIndependentTool();

private:
    // Registers the collections of a data file: "c" with a.7z and b.bin, "d" empty, and QResources.
    void registerDataFile();

    // Replaced for every test and data row. cleanup() has already emptied the handler by then, so
    // no registration is left pointing into a deleted directory.
    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_a;
    QByteArray m_b;
};

// Qt Test runs this before each test function and again before each data row of names(). A failed
// check here, or in registerDataFile(), keeps that test from running.
void tst_BinaryFormatEngine::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    // The listing tests compare exact lists, so a leftover collection such as the org.comp of
    // registerLocalFile() would make them fail.
    BinaryFormatEngineHandler::instance().clear();
    registerDataFile();
}

void tst_BinaryFormatEngine::cleanup()
{
    BinaryFormatEngineHandler::instance().clear();
}

// Builds a data file on disk, reads it back and hands the collections found to the handler, so the
// tests cover the same resources a written file yields. The file object and the manager are
// locals: the resources are read by the tests after both are gone.
void tst_BinaryFormatEngine::registerDataFile()
{
    // The marker starts at offset 9000, which readAndSeek() seeks to. The total of 9004 bytes is
    // above the 5000-byte limit in copyOutReportsShortWrite().
    m_a = QByteArray(9000, 'a') + "tail";
    m_b = "bee";
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("a.7z")), m_a));
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("b.bin")), m_b));
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("meta")), "meta"));

    BinaryDataBuilder builder;
    builder.addMetaResource(m_dir->filePath(QStringLiteral("meta")));
    builder.addResource("c", m_dir->filePath(QStringLiteral("a.7z")));
    builder.addResource("c", m_dir->filePath(QStringLiteral("b.bin")));
    // A registered collection without resources lets listing() cover the empty case.
    builder.addCollection("d");
    const QString data = m_dir->filePath(QStringLiteral("installer.dat"));
    // The cookie given here has to be the one passed to readBinaryContent() below.
    builder.writeDataFile(data, AppendedDataCookie);

    QFile file(data);
    openForRead(&file);
    ResourceCollectionManager manager;
    BinaryContent::readBinaryContent(&file, nullptr, &manager, nullptr, AppendedDataCookie);
    BinaryFormatEngineHandler::instance().registerResources(manager.collections());
}

// An empty content column marks a name that must not open as a file. The rows show that only the
// prefix ignores case, and that slashes or path parts after the resource name are ignored:
// c/b.bin/x still reads b.bin.
void tst_BinaryFormatEngine::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");

    QTest::newRow("plain") << QStringLiteral("installer://c/b.bin") << QByteArray("bee");
    QTest::newRow("prefix in capitals") << QStringLiteral("INSTALLER://c/b.bin") << QByteArray("bee");
    QTest::newRow("prefix mixed") << QStringLiteral("Installer://c/b.bin") << QByteArray("bee");
    QTest::newRow("trailing slash") << QStringLiteral("installer://c/b.bin/") << QByteArray("bee");
    QTest::newRow("trailing slashes") << QStringLiteral("installer://c/b.bin///") << QByteArray("bee");
    QTest::newRow("deeper path") << QStringLiteral("installer://c/b.bin/x") << QByteArray("bee");
    QTest::newRow("collection in capitals") << QStringLiteral("installer://C/b.bin") << QByteArray();
    QTest::newRow("resource in capitals") << QStringLiteral("installer://c/B.BIN") << QByteArray();
    QTest::newRow("unknown collection") << QStringLiteral("installer://x/b.bin") << QByteArray();
}

void tst_BinaryFormatEngine::names()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);

    QFile file(name);
    // Whether the open should succeed is derived from the content, so a row cannot describe a
    // resource that is really empty.
    QCOMPARE(file.open(QIODevice::ReadOnly), !content.isEmpty());
    if (content.isEmpty()) {
        // The check is isFile() and not exists(), because an unmatched name still exists as a
        // directory; see collectionDirectories().
        QVERIFY(!QFileInfo(name).isFile());
        return;
    }
    QCOMPARE(file.readAll(), content);
    QVERIFY(QFileInfo(name).isFile());
}

void tst_BinaryFormatEngine::otherNamesAreNotClaimed()
{
    const QString local = m_dir->filePath(QStringLiteral("b.bin"));
    QCOMPARE(readFile(local), QByteArray("bee"));
    // A claimed name below a collection exists even when no resource matches it. A false result
    // here therefore shows that the engine did not take the name, for one slash too few or a
    // longer scheme.
    QVERIFY(!QFileInfo::exists(QStringLiteral("installer:/c/b.bin")));
    QVERIFY(!QFileInfo::exists(QStringLiteral("installerx://c/b.bin")));
}

void tst_BinaryFormatEngine::collectionDirectories()
{
    // A collection part alone is a directory, registered or not.
    for (const QString &name :
         {QStringLiteral("installer://c"), QStringLiteral("installer://c/"), QStringLiteral("installer://d"),
          QStringLiteral("installer://unregistered/")}) {
        const QFileInfo info(name);
        QVERIFY2(info.exists(), qPrintable(name));
        QVERIFY2(info.isDir(), qPrintable(name));
        QVERIFY2(!info.isFile(), qPrintable(name));
    }

    // A missing resource of a collection names the collection directory.
    QVERIFY(QFile::exists(QStringLiteral("installer://c/missing")));
    // Existence says nothing about being readable here. Callers that need a resource have to ask
    // isFile() or try to open it.
    QVERIFY(QFile::exists(QStringLiteral("installer://nowhere/missing")));
    const QFileInfo missing(QStringLiteral("installer://c/missing"));
    QVERIFY(!missing.isFile());
    QVERIFY(missing.isDir());
    QFile file(QStringLiteral("installer://c/missing"));
    QVERIFY(!file.open(QIODevice::ReadOnly));
    QCOMPARE(file.size(), qint64(0));

    // The root is a directory that does not report itself as existing.
    const QFileInfo root(QStringLiteral("installer://"));
    QVERIFY(root.isDir());
    QVERIFY(!root.exists());
}

void tst_BinaryFormatEngine::fileInfo()
{
    const QFileInfo info(QStringLiteral("installer://c/a.7z"));
    QVERIFY(info.exists());
    QVERIFY(info.isFile());
    QVERIFY(!info.isDir());
    QCOMPARE(info.size(), qint64(m_a.size()));
    QCOMPARE(info.fileName(), QStringLiteral("a.7z"));
    QCOMPARE(info.path(), QStringLiteral("installer://c"));
    QCOMPARE(info.absolutePath(), QStringLiteral("installer://c"));
    QCOMPARE(info.filePath(), QStringLiteral("installer://c/a.7z"));
    QCOMPARE(info.absoluteFilePath(), QStringLiteral("installer://c/a.7z"));
    QVERIFY(!info.isSymLink());
    QVERIFY(!info.isHidden());
    // Reported as not writable, although opening for writing succeeds; readOnly() shows where the
    // write fails.
    QVERIFY(!info.isWritable());
    QVERIFY(!info.lastModified().isValid());
    QVERIFY(info.owner().isEmpty());

    // The engine's own names, as the toolkit asks for them.
    std::unique_ptr<QAbstractFileEngine> engine(
        BinaryFormatEngineHandler::instance().create(QStringLiteral("installer://c/a.7z/")));
    QVERIFY(engine);
    // The full name keeps its trailing slash as given, while the path and base name below are
    // worked out without it.
    QCOMPARE(engine->fileName(QAbstractFileEngine::DefaultName), QStringLiteral("installer://c/a.7z/"));
    QCOMPARE(engine->fileName(QAbstractFileEngine::CanonicalName), QStringLiteral("installer://c/a.7z/"));
    QCOMPARE(engine->fileName(QAbstractFileEngine::PathName), QStringLiteral("installer://c"));
    QCOMPARE(engine->fileName(QAbstractFileEngine::AbsolutePathName), QStringLiteral("installer://c"));
    QCOMPARE(engine->fileName(QAbstractFileEngine::BaseName), QStringLiteral("a.7z"));
    QVERIFY(engine->fileName(QAbstractFileEngine::LinkName).isNull());
    // The same engine object is pointed at a collection, and its names and flags must follow the
    // new name.
    engine->setFileName(QStringLiteral("installer://c/"));
    QCOMPARE(engine->fileName(QAbstractFileEngine::BaseName), QStringLiteral("c"));
    // The exact comparison also rules out permission flags and the root flag for a collection.
    QCOMPARE(
        engine->fileFlags(QAbstractFileEngine::FileInfoAll),
        QAbstractFileEngine::FileFlags(QAbstractFileEngine::DirectoryType | QAbstractFileEngine::ExistsFlag));
    // Only the kinds asked for are reported.
    QCOMPARE(engine->fileFlags(QAbstractFileEngine::FileType), QAbstractFileEngine::FileFlags());
    // The prefix counts only at the start of a name, so no engine is created for this one.
    QCOMPARE(BinaryFormatEngineHandler::instance().create(QStringLiteral("/tmp/installer://c")), nullptr);
}

void tst_BinaryFormatEngine::listing()
{
    QStringList root = QDir(QStringLiteral("installer://")).entryList();
    // QDir sorts by name without regard to case, giving c, d, QResources. The plain sort compares
    // case, which puts the capital Q first as expected below.
    root.sort();
    QCOMPARE(root, QStringList({QStringLiteral("QResources"), QStringLiteral("c"), QStringLiteral("d")}));
    QCOMPARE(QDir(QStringLiteral("installer://")).entryList(QDir::Files), QStringList());

    QCOMPARE(QDir(QStringLiteral("installer://c/")).entryList(),
             QStringList({QStringLiteral("a.7z"), QStringLiteral("b.bin")}));
    QCOMPARE(QDir(QStringLiteral("installer://c")).entryList(QDir::Files),
             QStringList({QStringLiteral("a.7z"), QStringLiteral("b.bin")}));
    // QDir name filters ignore case by default, so *.7Z finds a.7z, although opening a resource by
    // name does not ignore case.
    QCOMPARE(QDir(QStringLiteral("installer://c")).entryList({QStringLiteral("*.7Z")}),
             QStringList({QStringLiteral("a.7z")}));
    QCOMPARE(QDir(QStringLiteral("installer://c")).entryList({QStringLiteral("*.zip"), QStringLiteral("b*")}),
             QStringList({QStringLiteral("b.bin")}));
    QCOMPARE(QDir(QStringLiteral("installer://c")).entryList(QDir::Dirs), QStringList());
    // An empty collection and an unregistered one list alike, so a listing cannot tell them apart.
    QCOMPARE(QDir(QStringLiteral("installer://d")).entryList(), QStringList());
    QCOMPARE(QDir(QStringLiteral("installer://unregistered")).entryList(), QStringList());

    // A file has no entries.
    QCOMPARE(QDir(QStringLiteral("installer://c/a.7z")).entryList(), QStringList());

    const QFileInfoList infos = QDir(QStringLiteral("installer://c")).entryInfoList();
    QCOMPARE(infos.size(), 2);
    // The separator is added even though the directory was named without a trailing slash.
    QCOMPARE(infos.first().filePath(), QStringLiteral("installer://c/a.7z"));
    QVERIFY(infos.first().isFile());
}

void tst_BinaryFormatEngine::readAndSeek()
{
    QFile file(QStringLiteral("installer://c/a.7z"));
    // The size is available before the file is opened.
    QCOMPARE(file.size(), qint64(m_a.size()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.read(4), QByteArray("aaaa"));
    QVERIFY(file.seek(9000));
    QCOMPARE(file.pos(), qint64(9000));
    QCOMPARE(file.readAll(), QByteArray("tail"));
    QVERIFY(file.atEnd());
    // Going back after the end was reached must give the whole content again, not just what
    // follows the last position.
    QVERIFY(file.seek(0));
    QCOMPARE(file.readAll(), m_a);
}

void tst_BinaryFormatEngine::readOnly()
{
    QFile file(QStringLiteral("installer://c/b.bin"));
    // Opening for writing is not refused. QFile buffers the write, so the failure only shows up at
    // flush().
    QVERIFY(file.open(QIODevice::ReadWrite));
    QCOMPARE(file.readAll(), QByteArray("bee"));
    file.write("x");
    QVERIFY(!file.flush());
    // Closing matters: a resource still open here could not be opened again below.
    file.close();

    QFile unbuffered(QStringLiteral("installer://c/b.bin"));
    // Without a buffer the write reaches the engine at once and reports -1 itself. WriteOnly would
    // truncate an ordinary file, so the read afterwards also checks that the content survived.
    QVERIFY(unbuffered.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    QCOMPARE(unbuffered.write("x"), qint64(-1));
    unbuffered.close();
    QCOMPARE(readFile(QStringLiteral("installer://c/b.bin")), QByteArray("bee"));

    QVERIFY(!QFile::remove(QStringLiteral("installer://c/b.bin")));
    QVERIFY(!QFile::rename(QStringLiteral("installer://c/b.bin"), QStringLiteral("installer://c/z")));
    QVERIFY(!QDir().mkdir(QStringLiteral("installer://c/sub")));
    QVERIFY(QFileInfo(QStringLiteral("installer://c/b.bin")).isFile());
}

void tst_BinaryFormatEngine::sharedOpenState()
{
    // Two separate file objects share the open state of one resource. The second open is refused
    // until the first object closes, so a reader has to close before another can start.
    QFile first(QStringLiteral("installer://c/b.bin"));
    QFile second(QStringLiteral("installer://c/b.bin"));
    QVERIFY(first.open(QIODevice::ReadOnly));
    QVERIFY(!second.open(QIODevice::ReadOnly));
    first.close();
    QVERIFY(second.open(QIODevice::ReadOnly));
    QCOMPARE(second.readAll(), QByteArray("bee"));
}

void tst_BinaryFormatEngine::copyOut()
{
    const QString existing = m_dir->filePath(QStringLiteral("existing"));
    QVERIFY(writeFile(existing, "keep me"));
    // QFile::copy() does not overwrite an existing target, and its content must stay untouched.
    QVERIFY(!QFile::copy(QStringLiteral("installer://c/a.7z"), existing));
    QCOMPARE(readFile(existing), QByteArray("keep me"));

    const QString target = m_dir->filePath(QStringLiteral("copy.7z"));
    QVERIFY(QFile::copy(QStringLiteral("installer://c/a.7z"), target));
    QCOMPARE(readFile(target), m_a);
    // The copy leaves the resource closed, so it opens again.
    QFile again(QStringLiteral("installer://c/a.7z"));
    QVERIFY(again.open(QIODevice::ReadOnly));

    // The missing source passes exists() as a directory, yet the copy must still fail.
    QVERIFY(
        !QFile::copy(QStringLiteral("installer://c/missing"), m_dir->filePath(QStringLiteral("nothing"))));
}

void tst_BinaryFormatEngine::copyOutReportsShortWrite()
{
    // The resource fits in the file's write buffer; the limit cuts it off on the way to disk.
    const QString target = m_dir->filePath(QStringLiteral("short.7z"));
    // Starts as true so that only a copy reporting failure can satisfy the check after the block.
    bool copied = true;
    {
        // The block ends this object's life right after the copy; the results are checked outside
        // it. With 9004 bytes to write, at least 4004 lie beyond the limit.
        FileSizeLimit limit(5000);
        QVERIFY(limit.isValid());
        copied = QFile::copy(QStringLiteral("installer://c/a.7z"), target);
    }
    QVERIFY(!copied);
    // Leaves open whether a partial target remains; only a complete copy would be wrong.
    QVERIFY(readFile(target) != m_a);
}

void tst_BinaryFormatEngine::registerLocalFile()
{
    const QString local = m_dir->filePath(QStringLiteral("download.7z"));
    QVERIFY(writeFile(local, "downloaded"));

    // The file object has its engine, and with it a snapshot of the registrations, once used.
    QFile before(QStringLiteral("installer://org.comp/1.0download.7z"));
    // True before anything is registered, since the name falls back to a directory. The call is
    // here to make the file object create its engine.
    QVERIFY(before.exists());
    BinaryFormatEngineHandler::instance().registerResource(
        QStringLiteral("installer://org.comp/1.0download.7z"), local);
    // The snapshot was taken before the registration, so this object still finds no resource,
    // while the new one made by readFile() below does.
    QVERIFY(!before.open(QIODevice::ReadOnly));

    QCOMPARE(readFile(QStringLiteral("installer://org.comp/1.0download.7z")), QByteArray("downloaded"));
    QCOMPARE(QDir(QStringLiteral("installer://org.comp/")).entryList(),
             QStringList({QStringLiteral("1.0download.7z")}));

    // Into an existing collection, and a second registration of a name: lookups find the first.
    const QString other = m_dir->filePath(QStringLiteral("other"));
    QVERIFY(writeFile(other, "other"));
    BinaryFormatEngineHandler::instance().registerResource(QStringLiteral("installer://c/b.bin"), other);
    // The trailing slash is dropped, so the resource is found and listed as new.
    BinaryFormatEngineHandler::instance().registerResource(QStringLiteral("installer://c/new/"), other);
    QCOMPARE(readFile(QStringLiteral("installer://c/b.bin")), QByteArray("bee"));
    QCOMPARE(readFile(QStringLiteral("installer://c/new")), QByteArray("other"));
    // The duplicate b.bin stays in the listing, although only the first one can be reached by
    // name.
    QCOMPARE(QDir(QStringLiteral("installer://c")).entryList(),
             QStringList({QStringLiteral("a.7z"), QStringLiteral("b.bin"), QStringLiteral("b.bin"),
                          QStringLiteral("new")}));
}

void tst_BinaryFormatEngine::clear()
{
    BinaryFormatEngineHandler::instance().clear();
    QFile file(QStringLiteral("installer://c/b.bin"));
    QVERIFY(!file.open(QIODevice::ReadOnly));
    // With its registration gone, the name turns from a file into a directory that still exists.
    QVERIFY(QFileInfo(QStringLiteral("installer://c/b.bin")).isDir());
    QVERIFY(QFileInfo::exists(QStringLiteral("installer://c/b.bin")));
    QVERIFY(!QFileInfo::exists(QStringLiteral("installer://")));
    QCOMPARE(QDir(QStringLiteral("installer://")).entryList(), QStringList());
    QCOMPARE(QDir(QStringLiteral("installer://c")).entryList(), QStringList());
}

void tst_BinaryFormatEngine::archivesReadByAnIndependentTool()
{
    const QString sevenZip = QStandardPaths::findExecutable(QStringLiteral("7z"));
    if (sevenZip.isEmpty())
        QSKIP("The 7z command is not installed.");

    const QString source = m_dir->filePath(QStringLiteral("src"));
    QVERIFY(QDir().mkpath(source + QLatin1String("/sub")));
    QVERIFY(writeFile(source + QLatin1String("/sub/file.txt"), QByteArray(30000, 'q')));
    QProcess pack;
    // Packing from inside the source directory stores the relative path sub/file.txt, which is why
    // the result appears under out/sub.
    pack.setWorkingDirectory(source);
    pack.start(sevenZip,
               {QStringLiteral("a"), m_dir->filePath(QStringLiteral("made.7z")), QStringLiteral("sub")});
    QVERIFY(pack.waitForFinished(60000));
    QCOMPARE(pack.exitCode(), 0);

    BinaryFormatEngineHandler::instance().registerResource(QStringLiteral("installer://x/made.7z"),
                                                           m_dir->filePath(QStringLiteral("made.7z")));
    // The archive passes through the engine on its way to this copy, so a changed or lost byte can
    // show up when 7z unpacks it.
    const QString copy = m_dir->filePath(QStringLiteral("copy.7z"));
    QVERIFY(QFile::copy(QStringLiteral("installer://x/made.7z"), copy));

    QProcess unpack;
    // 7z expects the output directory joined to -o without a space, hence a single argument.
    unpack.start(sevenZip,
                 {QStringLiteral("x"), QStringLiteral("-o") + m_dir->filePath(QStringLiteral("out")), copy});
    QVERIFY(unpack.waitForFinished(60000));
    QCOMPARE(unpack.exitCode(), 0);
    QCOMPARE(readFile(m_dir->filePath(QStringLiteral("out/sub/file.txt"))), QByteArray(30000, 'q'));
}

// QProcess needs an application object but no GUI. The moc output is included below because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(tst_BinaryFormatEngine)

#include "tst_binaryformatengine.moc"
