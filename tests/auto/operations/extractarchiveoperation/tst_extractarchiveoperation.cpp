// SPDX-License-Identifier: LGPL-2.1-or-later
// The Extract operation on real archives made by Debian's 7z.
#include "filetestutils.h"
#include "sevenziptestutils.h"

#include "extractarchiveoperation.h"
#include "init.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "updateoperationfactory.h"

#include <QDir>
#include <QDirIterator>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <optional>

#include <sys/stat.h>
#include <unistd.h>

using FileTest::readFile;
using FileTest::writeFile;
using Ovrin::ExtractArchiveOperation;
using Ovrin::PackageManagerCore;

namespace {

// Packs the contents of source (relative item names) into archive with 7z.
bool make7z(const QString &source, const QString &archive, const QStringList &extra = {})
{
    // The archive gets names relative to source because 7z runs there and packs ".". The switch
    // -snl stores symbolic links as links instead of the files they point to. The extra switches
    // are joined on before the archive name, since + binds tighter than <<.
    const SevenZipTest::ProcessResult result
        = SevenZipTest::run7z(QStringList {"a", "-snl", "-bd", "-y"} + extra << archive << ".", source);
    if (result.exitCode != 0)
        qWarning() << result.output;
    return result.exitCode == 0;
}

// The list is kept newest first. A successful undo takes out what it removed, so afterwards it
// holds just the paths that stayed.
QStringList listedFiles(const ExtractArchiveOperation &op)
{
    return op.value("files").toStringList();
}

// Every entry below root, one line each: path, kind, size or link target, and mode.
QStringList treeListing(const QString &root)
{
    QStringList lines;
    // Hidden and System bring in dot files and dangling links. Links to directories are not
    // followed, so such a link gives one line and its target's contents are not listed twice.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QByteArray native = QFile::encodeName(path);
        struct stat status;
        // lstat describes the link itself, where stat would describe its target and fail on a
        // dangling link.
        if (::lstat(native.constData(), &status) != 0)
            return {"cannot stat " + path};
        QString line = QDir(root).relativeFilePath(path);
        if (S_ISLNK(status.st_mode)) {
            char target[4096];
            // readlink does not end the text with a null byte, so the length has to be passed on.
            // On failure it returns -1, which qMax turns into an empty target.
            const ssize_t length = ::readlink(native.constData(), target, sizeof target);
            line += " link " + QString::fromLocal8Bit(target, int(qMax<ssize_t>(length, 0)));
        } else {
            // A directory's own size depends on the file system, so it is written as 0 to keep two
            // trees comparable. A 10-byte file bin/tool with mode 0755 gives "bin/tool file 10
            // 755".
            line += QString::asprintf(" %s %lld %o", S_ISDIR(status.st_mode) ? "dir" : "file",
                                      S_ISDIR(status.st_mode) ? 0LL : qlonglong(status.st_size),
                                      unsigned(status.st_mode & 07777));
        }
        lines.append(line);
    }
    // The iterator promises no order, so listings can be compared only once sorted.
    lines.sort();
    return lines;
}

// Keeps every thread of the global pool busy while it lives.
class BusyPool
{
public:
    // The count is read once, so that the constructor and the destructor work with the same number
    // of permits.
    BusyPool() : m_threads(QThreadPool::globalInstance()->maxThreadCount())
    {
        for (int i = 0; i < m_threads; ++i) {
            // Each task reports that it runs and then blocks, holding its thread. It uses the
            // semaphores through this, so the object must outlive the tasks.
            QThreadPool::globalInstance()->start([this] {
                m_started.release();
                m_release.acquire();
            });
        }
        // Waits until every task has really started. With 4 threads it needs 4 permits, so no
        // thread is free when the constructor returns.
        m_started.acquire(m_threads);
    }
    ~BusyPool()
    {
        // One permit for each blocked task lets them all end.
        m_release.release(m_threads);
        // The semaphores are destroyed right after this, so the tasks must have finished with
        // them. The wait also covers other work that was queued in the global pool meanwhile.
        QThreadPool::globalInstance()->waitForDone();
    }

private:
    const int m_threads;
    QSemaphore m_started;
    QSemaphore m_release;
};

} // namespace

// The archives are made once in initTestCase() and then only read, while each extraction goes to a
// temporary directory of its test. Tests that need a damaged archive build their own. Most checks
// compare the "files" list, the reported signals and the disk with each other, as undo depends on
// all three agreeing.
class tst_ExtractArchiveOperation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void registered();
    void invalidArguments();
    void missingArchive();
    void performAndUndo();
    void treeAsSevenZipUnpacksIt();
    void everyPathIsReported_data();
    void everyPathIsReported();
    void backupsOfExistingFiles();
    void undoKeepsForeignFiles();
    void undoOfManyEntries_data();
    void undoOfManyEntries();
    void undoAfterRestore();
    void repeatedUndoKeepsRestoredFiles();
    void cancelDuringExtraction_data();
    void cancelDuringExtraction();
    void noFreePoolThread();
    void corruptArchiveRestoresFiles();
    void corruptArchiveRestoresDirectoryTakenByLink();

private:
    QTemporaryDir m_archives;
    QString m_small; // d/ and d/f
    QString m_big; // enough data to be cancelled half-way
    QString m_many; // hundreds of small files in nested directories
};

void tst_ExtractArchiveOperation::initTestCase()
{
    // A skip in initTestCase() skips all the test functions, which could not run without the
    // archives.
    if (QStandardPaths::findExecutable("7z").isEmpty())
        QSKIP("Debian's 7z is needed to make the test archives");
    Ovrin::init();
    QVERIFY(m_archives.isValid());

    const QString small = m_archives.filePath("small-src");
    QVERIFY(writeFile(small + "/d/f", "new content\n"));
    QVERIFY(writeFile(small + "/a.txt", "new a\n"));
    m_small = m_archives.filePath("small.7z");
    QVERIFY(make7z(small, m_small));

    const QString big = m_archives.filePath("big-src");
    // One buffer of 1 MiB is refilled for each of the 40 files. The file index is part of the
    // pattern, so the contents differ between files.
    QByteArray chunk(1 << 20, '\0');
    for (int i = 0; i < 40; ++i) {
        for (int j = 0; j < chunk.size(); ++j)
            chunk[j] = char((j * 7 + i * 13) ^ (j >> 5));
        QVERIFY(writeFile(big + QString::asprintf("/data/file%02d.bin", i), chunk));
    }
    const QString many = m_archives.filePath("many-src");
    // The remainders by 20 and by 3 combine to 60 subdirectories in 20 directories. File 7 becomes
    // dir07/sub1/file007.txt and holds "7" eight times. Later tests compute the same paths and
    // contents, so a change here must be made there too.
    for (int i = 0; i < 400; ++i)
        QVERIFY(writeFile(many + QString::asprintf("/dir%02d/sub%d/file%03d.txt", i % 20, i % 3, i),
                          QByteArray::number(i).repeated(i + 1)));
    m_many = m_archives.filePath("many.7z");
    QVERIFY(make7z(many, m_many));

    m_big = m_archives.filePath("big.7z");
    // Fast and not solid, so that progress is reported file by file.
    QVERIFY(make7z(big, m_big, {"-mx=1", "-ms=off"}));
}

void tst_ExtractArchiveOperation::registered()
{
    std::unique_ptr<RivoUpdater::UpdateOperation> op(
        RivoUpdater::UpdateOperationFactory::instance().createProduct("Extract", nullptr));
    QVERIFY(op);
    QCOMPARE(op->name(), QStringLiteral("Extract"));
    // The factory hands out an UpdateOperation pointer, so a caller that wants the signals has to
    // reach the QObject side by such a cast.
    QVERIFY(dynamic_cast<QObject *>(op.get()));
}

void tst_ExtractArchiveOperation::invalidArguments()
{
    ExtractArchiveOperation op(nullptr);
    // The archive exists, so just the missing target argument can cause the failure.
    op.setArguments({m_small});
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), int(RivoUpdater::UpdateOperation::InvalidArguments));
    QCOMPARE(
        op.errorString(),
        QStringLiteral("Invalid arguments in Extract: 1 arguments given, exactly 2 arguments expected."));
}

void tst_ExtractArchiveOperation::missingArchive()
{
    QTemporaryDir target;
    ExtractArchiveOperation op(nullptr);
    const QString archive = target.filePath("missing.7z");
    op.setArguments({archive, target.path()});
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), int(RivoUpdater::UpdateOperation::OperationFailed));
    // Only the start of the message is compared, because the reason after it is not fixed by this
    // test.
    QVERIFY2(
        op.errorString().startsWith(QStringLiteral("Cannot open archive \"%1\" for reading: ").arg(archive)),
        qPrintable(op.errorString()));
}

void tst_ExtractArchiveOperation::performAndUndo()
{
    QTemporaryDir parent;
    const QString target = parent.filePath("T");
    ExtractArchiveOperation op(nullptr);
    op.setArguments({m_small, target});
    // A spy records only what is emitted after its creation, so both must exist before the
    // operation starts.
    QSignalSpy progress(&op, &ExtractArchiveOperation::progressChanged);
    QSignalSpy output(&op, &ExtractArchiveOperation::outputTextChanged);
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));

    QCOMPARE(readFile(target + "/d/f"), QByteArray("new content\n"));
    QCOMPARE(readFile(target + "/a.txt"), QByteArray("new a\n"));
    const QStringList files = listedFiles(op);
    // Newest first: every file comes before the directories that hold it.
    for (const QString &path : QStringList {target + "/d/f", target + "/d", target + "/a.txt", target}) {
        // Checked before the order, because indexOf() gives -1 for a missing path and that would
        // pass as "comes earlier".
        QVERIFY2(files.contains(path), qPrintable(files.join(", ")));
    }
    QVERIFY(files.indexOf(target + "/d/f") < files.indexOf(target + "/d"));
    QVERIFY(files.indexOf(target + "/d") < files.indexOf(target));
    // QTRY_VERIFY runs the event loop while it waits, so a report that arrives through the queue
    // counts too.
    QTRY_VERIFY(!output.isEmpty());
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last().at(0).toDouble(), 1.0);

    // Restored from its stored form, as the maintenance tool does.
    ExtractArchiveOperation restored(nullptr);
    // The new object has had no arguments set and has extracted nothing, so all that its undo
    // knows comes from the XML.
    QVERIFY(restored.fromXml(op.toXml().toString(1)));
    QSignalSpy undoProgress(&restored, &ExtractArchiveOperation::progressChanged);
    QSignalSpy undoOutput(&restored, &ExtractArchiveOperation::outputTextChanged);
    QVERIFY2(restored.undoOperation(), qPrintable(restored.errorString()));
    QVERIFY(!QFileInfo::exists(target));
    // Reported in batches: every path once, in the order removed; the progress rises to its end.
    QStringList removed;
    for (const QList<QVariant> &arguments : qAsConst(undoOutput))
        removed.append(arguments.at(0).toString());
    // Undo works through the list from the front. As the list is newest first, a directory's turn
    // comes after the files in it.
    QCOMPARE(removed, files);
    QVERIFY(!undoProgress.isEmpty());
    QVERIFY(undoProgress.size() <= files.size());
    // The comparison is strict, so a value reported twice fails as well as one that falls back.
    for (int i = 1; i < undoProgress.size(); ++i)
        QVERIFY(undoProgress.at(i - 1).at(0).toDouble() < undoProgress.at(i).at(0).toDouble());
    QCOMPARE(undoProgress.last().at(0).toDouble(), 1.0);
}

void tst_ExtractArchiveOperation::treeAsSevenZipUnpacksIt()
{
    // Names, sizes, modes and links as Debian's 7z unpacks them; the undo leaves nothing.
    QTemporaryDir dir;
    const QString source = dir.filePath("src");
    QVERIFY(writeFile(source + "/empty.txt", QByteArray()));
    QVERIFY(writeFile(source + "/bin/tool", "#!/bin/sh\n"));
    QVERIFY(writeFile(source + "/lib/libx.so.1", "elf"));
    QVERIFY(writeFile(source + "/bin/private", "secret\n"));
    QVERIFY(writeFile(source + "/lib/big.dat", QByteArray(300000, 'x') + QByteArray::number(42)));
    QVERIFY(writeFile(source + "/lib/nested/deep/leaf.h", "leaf\n"));
    QVERIFY(QDir().mkpath(source + "/share/empty"));
    // The modes are set explicitly, 0755 here and 0600 below, so that the umask does not decide
    // what is tested.
    QVERIFY(QFile::setPermissions(source + "/bin/tool", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                            | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                                            | QFile::ExeOther));
    QVERIFY(QFile::setPermissions(source + "/bin/private", QFile::ReadOwner | QFile::WriteOwner));
    // Both links are relative, one to a file and one to a directory. The listing compares the link
    // text itself, so a rewritten or resolved target would show.
    QCOMPARE(::symlink("libx.so.1", QFile::encodeName(source + "/lib/libx.so").constData()), 0);
    QCOMPARE(::symlink("nested/deep", QFile::encodeName(source + "/lib/deep").constData()), 0);
    const QString archive = dir.filePath("tree.7z");
    QVERIFY(make7z(source, archive, {"-mx=5"}));

    const QString unpacked = dir.filePath("7z");
    // The unpacked tree of 7z serves as the reference. The directory follows -o without a space,
    // as 7z requires.
    const SevenZipTest::ProcessResult seven
        = SevenZipTest::run7z({"x", "-snl", "-bd", "-y", "-o" + unpacked, archive}, dir.path());
    QVERIFY2(seven.exitCode == 0, seven.output.constData());
    const QStringList expected = treeListing(unpacked);
    // Guards the reference: if 7z had not unpacked the link as a link, equal listings would prove
    // nothing about links.
    QVERIFY2(expected.contains("lib/libx.so link libx.so.1"), qPrintable(expected.join('\n')));

    const QString target = dir.filePath("T");
    ExtractArchiveOperation op(nullptr);
    op.setArguments({archive, target});
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
    QCOMPARE(treeListing(target), expected);

    QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
    QVERIFY2(!QFileInfo::exists(target), qPrintable(treeListing(target).join('\n')));
    QVERIFY(listedFiles(op).isEmpty());
}

void tst_ExtractArchiveOperation::everyPathIsReported_data()
{
    QTest::addColumn<bool>("poolThread");
    QTest::newRow("pool thread") << true;
    QTest::newRow("no free pool thread") << false;
}

void tst_ExtractArchiveOperation::everyPathIsReported()
{
    // Reports are sent in batches; by the time perform returns, each path has been shown once,
    // in the order written, and the progress has reached its end.
    QFETCH(bool, poolThread);
    // With the optional filled, no pool thread is free during the extraction. An operation that
    // waited for one would hang here, since the threads are released only after it returns.
    std::optional<BusyPool> busy;
    if (!poolThread)
        busy.emplace();

    QTemporaryDir parent;
    const QString target = parent.filePath("T");
    ExtractArchiveOperation op(nullptr);
    op.setArguments({m_many, target});
    QSignalSpy progress(&op, &ExtractArchiveOperation::progressChanged);
    QSignalSpy output(&op, &ExtractArchiveOperation::outputTextChanged);
    const bool ok = op.performOperation();
    busy.reset();
    QVERIFY2(ok, qPrintable(op.errorString()));

    // Paths are reported as they are written, oldest first, while the list is newest first.
    // Prepending turns the order round so that the two can be compared directly.
    QStringList shown;
    for (const QList<QVariant> &arguments : qAsConst(output))
        shown.prepend(arguments.at(0).toString());
    const QStringList files = listedFiles(op);
    QCOMPARE(shown, files);
    // The target did not exist, so it was the first thing created and stands last.
    QCOMPARE(files.last(), target);
    for (int i = 0; i < 400; ++i) {
        const QString file = target + QString::asprintf("/dir%02d/sub%d/file%03d.txt", i % 20, i % 3, i);
        QVERIFY2(files.contains(file), qPrintable(file));
    }
    // Index 7 has the remainders 7 and 1, and its digit was written 7 + 1 times.
    QCOMPARE(readFile(target + "/dir07/sub1/file007.txt"), QByteArray("7").repeated(8));
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last().at(0).toDouble(), 1.0);
}

void tst_ExtractArchiveOperation::backupsOfExistingFiles()
{
    QTemporaryDir target;
    QVERIFY(writeFile(target.filePath("a.txt"), "old a\n"));
    // This name and the next are taken, so the search for a free one has to go on to ".1". Neither
    // file may be overwritten.
    QVERIFY(writeFile(target.filePath("a.txt.tmpUpdate"), "someone else's\n"));
    QVERIFY(writeFile(target.filePath("a.txt.tmpUpdate.0"), "someone else's too\n"));

    // The core is declared outside the block, so it outlives the operation that points to it and
    // can still be asked once the operation is gone.
    PackageManagerCore core;
    {
        ExtractArchiveOperation op(&core);
        op.setArguments({m_small, target.path()});
        QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
        QCOMPARE(readFile(target.filePath("a.txt")), QByteArray("new a\n"));
        // The old file was moved aside to the first free name and stays until the run is over.
        QCOMPARE(readFile(target.filePath("a.txt.tmpUpdate.1")), QByteArray("old a\n"));
        // Even while the backup is still on the disk, it is not handed on for delayed deletion.
        QCOMPARE(op.filesForDelayedDeletion(), QStringList());
        QCOMPARE(readFile(target.filePath("a.txt.tmpUpdate")), QByteArray("someone else's\n"));
        QCOMPARE(readFile(target.filePath("a.txt.tmpUpdate.0")), QByteArray("someone else's too\n"));
    }
    // Then it goes at once; nothing is left for a later start to delete.
    QVERIFY(!QFileInfo::exists(target.filePath("a.txt.tmpUpdate.1")));
    QCOMPARE(core.filesForDelayedDeletion(), QStringList());
    // The whole directory is compared, so any other leftover would fail the test. The expected
    // names stand in the order by name that entryList() uses by default.
    QCOMPARE(QDir(target.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList({"a.txt", "a.txt.tmpUpdate", "a.txt.tmpUpdate.0"}));
    QCOMPARE(readFile(target.filePath("a.txt.tmpUpdate")), QByteArray("someone else's\n"));
}

void tst_ExtractArchiveOperation::undoKeepsForeignFiles()
{
    QTemporaryDir target;
    // Writing this file creates d before the extraction, so the archive's d/f goes into a
    // directory that already holds something. Undo has to remove d/f alone.
    QVERIFY(writeFile(target.filePath("d/mine.txt"), "not from the archive\n"));
    ExtractArchiveOperation op(nullptr);
    op.setArguments({m_small, target.path()});
    QVERIFY(op.performOperation());
    QVERIFY(op.undoOperation());
    QVERIFY(!QFileInfo::exists(target.filePath("d/f")));
    QVERIFY(!QFileInfo::exists(target.filePath("a.txt")));
    QCOMPARE(readFile(target.filePath("d/mine.txt")), QByteArray("not from the archive\n"));
}

void tst_ExtractArchiveOperation::undoOfManyEntries_data()
{
    // Hundreds of entries: the files go from several threads, the directories after them.
    QTest::addColumn<QString>("foreign");
    QTest::addColumn<QString>("overwritten");
    // Paths are relative to the target, the deepest first, because they are compared with the
    // operation's newest-first list.
    QTest::addColumn<QStringList>("staying");
    // A tree of the operation's alone goes with its target directory.
    QTest::newRow("all ours") << QString() << QString() << QStringList();
    // The target directory was there before: it is not the operation's to remove.
    QTest::newRow("a foreign file") << "dir07/sub1/mine.txt" << QString()
                                    << QStringList {"dir07/sub1", "dir07"};
    // Undo puts the old file back, so its two directories are not empty and stay. Index 3 gives
    // dir03/sub0.
    QTest::newRow("an overwritten file") << QString() << "dir03/sub0/file003.txt"
                                         << QStringList {"dir03/sub0", "dir03"};
}

void tst_ExtractArchiveOperation::undoOfManyEntries()
{
    QFETCH(QString, foreign);
    QFETCH(QString, overwritten);
    QFETCH(QStringList, staying);

    QTemporaryDir parent;
    const QString target = parent.filePath("T");
    // Writing a file beforehand also creates the target. Only in the row "all ours" does the
    // operation create it and so remove it.
    if (!foreign.isEmpty())
        QVERIFY(writeFile(target + '/' + foreign, "not from the archive\n"));
    if (!overwritten.isEmpty())
        QVERIFY(writeFile(target + '/' + overwritten, "old\n"));
    PackageManagerCore core;
    ExtractArchiveOperation op(&core);
    op.setArguments({m_many, target});
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
    const QStringList files = listedFiles(op);
    // There are 400 files, so a longer list shows that directories are recorded as well.
    QVERIFY(files.size() > 400);

    ExtractArchiveOperation restored(&core);
    QVERIFY(restored.fromXml(op.toXml().toString(1)));
    QSignalSpy progress(&restored, &ExtractArchiveOperation::progressChanged);
    QSignalSpy output(&restored, &ExtractArchiveOperation::outputTextChanged);
    QVERIFY2(restored.undoOperation(), qPrintable(restored.errorString()));

    // Every path reported once, in the listed order; the progress rises to its end.
    QStringList removed;
    for (const QList<QVariant> &arguments : qAsConst(output))
        removed.append(arguments.at(0).toString());
    // The disk work is spread over threads, yet the reports must keep the listed order. Paths that
    // stay are reported too.
    QCOMPARE(removed, files);
    QVERIFY(!progress.isEmpty());
    for (int i = 1; i < progress.size(); ++i)
        QVERIFY(progress.at(i - 1).at(0).toDouble() < progress.at(i).at(0).toDouble());
    QCOMPARE(progress.last().at(0).toDouble(), 1.0);

    // Only the directories that still hold a file stay, listed for a later undo.
    QStringList left;
    for (const QString &path : staying)
        left.append(target + '/' + path);
    QCOMPARE(listedFiles(restored), left);
    // What should be on the disk is the staying directories plus the file in them. For the foreign
    // file that is dir07, dir07/sub1 and dir07/sub1/mine.txt once sorted.
    QStringList expected = staying;
    for (const QString &path : QStringList {foreign, overwritten}) {
        if (!path.isEmpty())
            expected.append(path);
    }
    expected.sort();
    if (staying.isEmpty()) {
        QVERIFY(!QFileInfo::exists(target));
    } else {
        // Lists everything below the target, so one surviving file or empty directory among the
        // hundreds would show.
        QStringList remaining;
        QDirIterator it(target, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            remaining.append(QDir(target).relativeFilePath(it.next()));
        remaining.sort();
        QCOMPARE(remaining, expected);
    }
    if (!overwritten.isEmpty())
        QCOMPARE(readFile(target + '/' + overwritten), QByteArray("old\n"));
}

void tst_ExtractArchiveOperation::undoAfterRestore()
{
    // A rollback in the same run puts the overwritten file back.
    QTemporaryDir target;
    QVERIFY(writeFile(target.filePath("a.txt"), "old a\n"));
    ExtractArchiveOperation op(nullptr);
    op.setArguments({m_small, target.path()});
    QVERIFY(op.performOperation());
    // The first operation is still alive here. That matters because backupsOfExistingFiles() shows
    // the moved-aside file going when its operation does, and the undo needs it.
    ExtractArchiveOperation restored(nullptr);
    QVERIFY(restored.fromXml(op.toXml().toString(1)));
    QVERIFY2(restored.undoOperation(), qPrintable(restored.errorString()));
    QCOMPARE(readFile(target.filePath("a.txt")), QByteArray("old a\n"));
    // The backup was moved back, not copied, so its name is free again.
    QVERIFY(!QFileInfo::exists(target.filePath("a.txt.tmpUpdate")));
    QVERIFY(!QFileInfo::exists(target.filePath("d")));
}

void tst_ExtractArchiveOperation::repeatedUndoKeepsRestoredFiles()
{
    // A retried undo must not take away the files that the first one put back.
    QTemporaryDir target;
    QVERIFY(writeFile(target.filePath("a.txt"), "old a\n"));
    ExtractArchiveOperation op(nullptr);
    op.setArguments({m_small, target.path()});
    QVERIFY(op.performOperation());
    QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
    QCOMPARE(readFile(target.filePath("a.txt")), QByteArray("old a\n"));
    // The emptied list is what protects the restored file: a second undo finds no path to remove.
    QCOMPARE(listedFiles(op), QStringList());

    QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
    QCOMPARE(readFile(target.filePath("a.txt")), QByteArray("old a\n"));

    // The same after a restart from the stored form.
    ExtractArchiveOperation again(nullptr);
    // The first undo left the old a.txt in place, so this extraction starts from the same state
    // and moves it aside again.
    again.setArguments({m_small, target.path()});
    QVERIFY(again.performOperation());
    ExtractArchiveOperation restored(nullptr);
    QVERIFY(restored.fromXml(again.toXml().toString(1)));
    QVERIFY2(restored.undoOperation(), qPrintable(restored.errorString()));
    // Here the list emptied by the first undo is that of an object read from XML, so the update
    // must work without the arguments and state of a performed one.
    QVERIFY2(restored.undoOperation(), qPrintable(restored.errorString()));
    QCOMPARE(readFile(target.filePath("a.txt")), QByteArray("old a\n"));
    QVERIFY(!QFileInfo::exists(target.filePath("d")));
}

void tst_ExtractArchiveOperation::cancelDuringExtraction_data()
{
    // Both states stop the extraction, but each must show its own code in the error text.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::newRow("canceled") << int(PackageManagerCore::Canceled) << "E_ABORT";
    QTest::newRow("failure") << int(PackageManagerCore::Failure) << "E_FAIL";
}

void tst_ExtractArchiveOperation::cancelDuringExtraction()
{
    QFETCH(int, status);
    QFETCH(QString, code);
    QTemporaryDir target;
    PackageManagerCore core;
    ExtractArchiveOperation op(&core);
    op.setArguments({m_big, target.path()});
    bool requested = false;
    // The status changes from within the progress signal, while the extraction is running. The
    // window above 0 and below 0.5 leaves something already done and much still to do. The flag
    // makes the change happen once.
    connect(&op, &ExtractArchiveOperation::progressChanged, &core, [&](double value) {
        if (!requested && value > 0.0 && value < 0.5) {
            requested = true;
            Ovrin::PackageManagerCorePrivate::get(&core)->setStatus(PackageManagerCore::Status(status));
        }
    });
    QVERIFY(!op.performOperation());
    // If no report fell into the window, nothing would have been stopped and the checks below
    // would say nothing about cancelling. The archive is made not solid to give such early
    // reports.
    QVERIFY(requested);
    QCOMPARE(op.error(), int(RivoUpdater::UpdateOperation::OperationFailed));
    QVERIFY2(
        op.errorString().startsWith(QStringLiteral("Error while extracting archive \"%1\": ").arg(m_big)),
        qPrintable(op.errorString()));
    QVERIFY2(op.errorString().contains(code), qPrintable(op.errorString()));
    // Whatever was written is listed, so that undo can remove it.
    const QStringList written = QDir(target.filePath("data")).entryList(QDir::Files);
    // Fewer than the 40 packed files shows that the extraction really ended early.
    QVERIFY(written.size() < 40);
    for (const QString &name : written)
        QVERIFY2(listedFiles(op).contains(target.filePath("data/" + name)), qPrintable(name));
    // Undo has to work after a failed perform too, from the list recorded up to the stop.
    QVERIFY(op.undoOperation());
    QVERIFY(!QFileInfo::exists(target.filePath("data")));
}

void tst_ExtractArchiveOperation::noFreePoolThread()
{
    std::optional<BusyPool> busy;
    busy.emplace();

    QTemporaryDir target;
    ExtractArchiveOperation op(nullptr);
    op.setArguments({m_small, target.path()});
    // The results are kept in plain variables and checked after the pool is released. Had the
    // operation needed a pool thread, this call would never return.
    const bool ok = op.performOperation();
    // The second operation takes the error path under the same conditions: a failure to open the
    // archive must also be reported without a free thread.
    ExtractArchiveOperation missing(nullptr);
    missing.setArguments({target.filePath("none.7z"), target.path()});
    const bool missingOk = missing.performOperation();
    busy.reset();

    QVERIFY2(ok, qPrintable(op.errorString()));
    QCOMPARE(readFile(target.filePath("d/f")), QByteArray("new content\n"));
    QVERIFY(!missingOk);
    QVERIFY(missing.errorString().startsWith("Cannot open archive"));
}

void tst_ExtractArchiveOperation::corruptArchiveRestoresFiles()
{
    QTemporaryDir work;
    const QString source = work.filePath("src");
    // The pattern gives 256 KiB of varied data, which leaves packed data for the damage below to
    // hit.
    QByteArray data(256 * 1024, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char((i * 31) ^ (i >> 7));
    QVERIFY(writeFile(source + "/a.txt", data));
    const QString archive = work.filePath("corrupt.7z");
    QVERIFY(make7z(source, archive, {"-mx=1"}));
    QFile file(archive);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // The 7z format begins with a 32-byte header, so starting at 64 leaves that intact and the
    // archive still opens. Every 16th byte up to 2032 is changed, 124 in all; an xor with a value
    // other than zero changes each of them.
    for (int i = 64; i < 2048; i += 16)
        bytes[i] = char(bytes[i] ^ 0x5a);
    // Reading moved the position to the end. Going back and writing the same number of bytes
    // replaces the contents without changing the length.
    QVERIFY(file.seek(0));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
    // Closing flushes the buffered bytes, so the operation reads the damaged archive.
    file.close();

    const QString target = work.filePath("target");
    QVERIFY(writeFile(target + "/a.txt", "old a\n"));
    ExtractArchiveOperation op(nullptr);
    op.setArguments({archive, target});
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), int(RivoUpdater::UpdateOperation::OperationFailed));
    // This prefix differs from the one for an archive that cannot be opened, so it shows that the
    // damage was met during extraction.
    QVERIFY(op.errorString().startsWith("Error while extracting archive"));
    // The file moved aside is back and is not listed for undo.
    QCOMPARE(readFile(target + "/a.txt"), QByteArray("old a\n"));
    QVERIFY(!QFileInfo::exists(target + "/a.txt.tmpUpdate"));
    // If the path were listed, the undo below would delete the user's old file as if it had been
    // extracted.
    QVERIFY(!listedFiles(op).contains(target + "/a.txt"));
    QVERIFY(op.undoOperation());
    QCOMPARE(readFile(target + "/a.txt"), QByteArray("old a\n"));
}

// The archive's link to a directory takes the name of a directory in the target, which is moved
// aside; a later item is damaged. The directory comes back in place of the link.
void tst_ExtractArchiveOperation::corruptArchiveRestoresDirectoryTakenByLink()
{
    QTemporaryDir work;
    const QString source = work.filePath("src");
    QVERIFY(QDir().mkpath(source + "/other"));
    QVERIFY(QFile::link("other", source + "/d"));
    const QByteArray data(64 * 1024, 'Z');
    QVERIFY(writeFile(source + "/z.bin", data));
    const QString archive = work.filePath("corrupt.7z");
    // Level 0 stores the data without compression, so the run of 'Z' stands unchanged in the
    // archive and can be found by a plain search.
    QVERIFY(make7z(source, archive, {"-mx=0"}));
    QByteArray bytes = readFile(archive);
    const int at = bytes.indexOf(data);
    QVERIFY(at > 0);
    // One byte in the middle of the run changes and the length stays the same. The archive still
    // opens, and the damage shows as a checksum mismatch in z.bin.
    bytes[at + data.size() / 2] = 'X';
    QVERIFY(writeFile(archive, bytes));

    const QString target = work.filePath("target");
    // Here d is a real directory with a file in it, while the archive has a link of that name.
    QVERIFY(writeFile(target + "/d/keep.txt", "kept\n"));
    ExtractArchiveOperation op(nullptr);
    op.setArguments({archive, target});
    QVERIFY(!op.performOperation());
    // Checked by itself, since a link left in place would lead to other instead of the old
    // directory.
    QVERIFY2(!QFileInfo(target + "/d").isSymLink(), qPrintable(QFileInfo(target + "/d").symLinkTarget()));
    QCOMPARE(readFile(target + "/d/keep.txt"), QByteArray("kept\n"));
    // No moved-aside name may remain, whatever number it was given.
    QVERIFY(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).filter("tmpUpdate").isEmpty());
    // The failed extraction has already put the directory back, so undo must leave it and its file
    // alone.
    QVERIFY(op.undoOperation());
    QCOMPARE(readFile(target + "/d/keep.txt"), QByteArray("kept\n"));
}

QTEST_GUILESS_MAIN(tst_ExtractArchiveOperation)
#include "tst_extractarchiveoperation.moc"
