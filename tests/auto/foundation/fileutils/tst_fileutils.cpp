// SPDX-License-Identifier: LGPL-2.1-or-later

#include "filetestutils.h"

#include "errors.h"
#include "fileutils.h"
#include "fileutils_p.h"

#include <QtTest>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using FileTest::entriesBelow;
using FileTest::LockedDirectory;
using FileTest::readFile;
using FileTest::systemErrorText;

namespace {

// Exercises the Ovrin file helpers against real trees on disk: removing, copying and moving
// directories, creating directories and temporary names, and text functions for paths, sizes and
// URLs. A typical disk test makes a QTemporaryDir, fills it from short entry specs, calls one
// helper, keeps the message of a thrown Ovrin::Error in a string that stays empty on success, and
// compares the sorted listing of what is left. Tests with a _data partner run once per row. Some
// tests change the current directory, so the starting one is stored first and restored after each
// test.
bool makeSocket(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address {};
    // The address starts zeroed and the copy below brings no terminator, so a name must be shorter
    // than sun_path for a zero byte to remain behind it. A longer one is refused instead of being
    // cut.
    if (name.size() >= int(sizeof(address.sun_path)))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    // bind() is what creates the socket entry in the file system; the entry stays there after the
    // descriptor is closed.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound;
}

// Builds entries below root. Each spec is "kind:relative path", kinds: d directory, f file
// (holding its own relative path), l symbolic link ("l:path>target"), p named pipe, s socket.
bool makeEntries(const QString &root, const QStringList &specs)
{
    for (const QString &spec : specs) {
        const QChar kind = spec.at(0);
        QString rel = spec.mid(2);
        QString target;
        if (kind == QLatin1Char('l')) {
            // For "l:tree/broken>missing/target" rel starts as "tree/broken>missing/target"; the
            // target becomes "missing/target" and rel is cut to "tree/broken". The target has to
            // be read first, because the next line drops it from rel.
            target = rel.section(QLatin1Char('>'), 1);
            rel = rel.section(QLatin1Char('>'), 0, 0);
        }
        const QString path = root + QLatin1Char('/') + rel;
        // Parents are created on demand, so a spec needs no earlier entry for its directory. For a
        // directory spec this call already does all the work, and the 'd' case below has nothing
        // left to do.
        if (!QDir().mkpath(kind == QLatin1Char('d') ? path : QFileInfo(path).absolutePath()))
            return false;
        const QByteArray native = QFile::encodeName(path);
        bool ok = true;
        switch (kind.toLatin1()) {
        case 'd':
            break;
        case 'f': {
            QFile file(path);
            // The relative path doubles as content, so a test can tell from the bytes which source
            // a file came from. The byte count is compared in UTF-8, since that is what write()
            // reports.
            ok = file.open(QIODevice::WriteOnly) && file.write(rel.toUtf8()) == rel.toUtf8().size();
            break;
        }
        case 'l':
            // The target is stored as plain text and not checked: it is read relative to the
            // link's own directory and may name nothing.
            ok = ::symlink(QFile::encodeName(target).constData(), native.constData()) == 0;
            break;
        case 'p':
            ok = ::mkfifo(native.constData(), 0600) == 0;
            break;
        case 's':
            ok = makeSocket(path);
            break;
        default:
            ok = false;
        }
        if (!ok) {
            qWarning("Cannot create %s", qPrintable(spec));
            return false;
        }
    }
    return true;
}

// Everything below root, links not followed, as sorted relative paths.
} // namespace

class tst_FileUtils : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void removeDirectory_data();
    void removeDirectory();
    void removeDirectoryEmptyPath();
    void removeFilesKeepsDirectoriesAndSpecialFiles();
    void removeFailingFile_data();
    void removeFailingFile();
    void removeDirectoryThreaded_data();
    void removeDirectoryThreaded();
    void removeSystemGeneratedFiles();

    void tempDirDeleterDeletes();
    void tempDirDeleterReleases();
    void tempDirDeleterPasses();
    void tempDirDeleterLogsFailure();

    void copyDirectoryContents();
    void copyDirectoryContentsFailures();
    void moveDirectoryContents();
    void moveDirectoryContentsIntoOwnSubdirectory();
    void moveDirectoryContentsExistingTarget();

    void makeDirectory_data();
    void makeDirectory();

    void temporaryFileNameFromTemplate();
    void temporaryFileNameSkipsTakenNames();
    void temporaryFileNameFailures();

    void fileSize_data();
    void fileSize();
    void isInBundle_data();
    void isInBundle();
    void replacePath_data();
    void replacePath();
    void humanReadableSize_data();
    void humanReadableSize();
    void urls_data();
    void urls();

private:
    QString m_startDir;
};

void tst_FileUtils::initTestCase()
{
    m_startDir = QDir::currentPath();
}

void tst_FileUtils::cleanup()
{
    // By now the test's QTemporaryDir has gone out of scope, so the current directory may be one
    // that no longer exists; a later relative path would then have nothing to start from.
    QDir::setCurrent(m_startDir);
}

void tst_FileUtils::removeDirectory_data()
{
    QTest::addColumn<QStringList>("tree"); // below the temporary directory; the tree is "tree"
    QTest::addColumn<bool>("ignoreErrors");
    QTest::addColumn<QStringList>("remaining");
    QTest::addColumn<QString>("error"); // %1 the temporary directory
    QTest::addColumn<QStringList>("warnings");

    // Targets for the links in the first row. They lie beside the tree, so following a link while
    // removing would show up as a missing entry here.
    const QStringList outside {"f:outside/file", "f:outside/dir/keep"};
    const QStringList outsideLeft {"outside", "outside/dir", "outside/dir/keep", "outside/file"};

    // Covers names starting with a dot, an empty hidden directory, and links to a file, to a
    // directory, to the parent and to nothing. The link "up" points back at tree/a, so following
    // it would lead round in a circle.
    QTest::newRow("hidden files and links") << (QStringList(outside) << "f:tree/file"
                                                                     << "f:tree/.hidden"
                                                                     << "f:tree/.hiddendir/inner"
                                                                     << "d:tree/.hiddendir/.empty"
                                                                     << "f:tree/a/b/c/deep"
                                                                     << "l:tree/a/tofile>../../outside/file"
                                                                     << "l:tree/a/todir>../../outside/dir"
                                                                     << "l:tree/a/b/up>.."
                                                                     << "l:tree/broken>missing/target"
                                                                     << "l:tree/.hiddenlink>../outside/dir")
                                            << false << outsideLeft << QString() << QStringList();
    QTest::newRow("empty directory") << QStringList {"d:tree"} << false << QStringList() << QString()
                                     << QStringList();
    // A tree that is not there counts as removed: no error and no warning.
    QTest::newRow("missing directory")
        << QStringList {"d:other"} << false << QStringList {"other"} << QString() << QStringList();

    // Named pipes and sockets are not removed as files, so their directory cannot be emptied. The
    // plain files are gone even when the first directory failure is thrown, as pipeLeft lists
    // neither of them.
    const QStringList withPipe {"f:tree/file", "f:tree/a/b/file", "p:tree/a/b/pipe"};
    const QStringList pipeLeft {"tree", "tree/a", "tree/a/b", "tree/a/b/pipe"};
    const QString notEmpty = systemErrorText(ENOTEMPTY);
    QTest::newRow("pipe stays") << withPipe << false << pipeLeft
                                << QStringLiteral("Cannot remove directory \"%1/tree/a/b\": ") + notEmpty
                                << QStringList();
    // With errors ignored the failure climbs: b keeps the pipe, a keeps b, and tree keeps a, so
    // one pipe gives three warnings.
    QTest::newRow("pipe stays, errors ignored")
        << withPipe << true << pipeLeft << QString()
        << QStringList {QStringLiteral("Cannot remove directory \"%1/tree/a/b\": ") + notEmpty,
                        QStringLiteral("Cannot remove directory \"%1/tree/a\": ") + notEmpty,
                        QStringLiteral("Cannot remove directory \"%1/tree\": ") + notEmpty};
    QTest::newRow("socket stays") << QStringList {"s:tree/socket", "f:tree/file"} << false
                                  << QStringList {"tree", "tree/socket"}
                                  << QStringLiteral("Cannot remove directory \"%1/tree\": ") + notEmpty
                                  << QStringList();
}

void tst_FileUtils::removeDirectory()
{
    QFETCH(QStringList, tree);
    QFETCH(bool, ignoreErrors);
    QFETCH(QStringList, remaining);
    QFETCH(QString, error);
    QFETCH(QStringList, warnings);

    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    QVERIFY(makeEntries(dir.path(), tree));
    // Registered before the call; ignoreMessage() also fails the test if an expected message does
    // not come.
    for (const QString &warning : qAsConst(warnings))
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning.arg(dir.path())));

    QString thrown;
    try {
        Ovrin::removeDirectory(dir.filePath(QStringLiteral("tree")), ignoreErrors);
    } catch (const Ovrin::Error &e) {
        thrown = e.message();
    }
    // The empty case is kept apart because arg() on a string without a %1 marker prints a warning
    // of its own.
    QCOMPARE(thrown, error.isEmpty() ? QString() : error.arg(dir.path()));
    QCOMPARE(entriesBelow(dir.path()), remaining);
    // Only one row builds this directory. Its file must still hold the path it was created with,
    // which shows that no link was used to empty or change it.
    if (QFileInfo::exists(dir.filePath(QStringLiteral("outside"))))
        QCOMPARE(readFile(dir.filePath(QStringLiteral("outside/dir/keep"))), QByteArray("outside/dir/keep"));
}

void tst_FileUtils::removeDirectoryEmptyPath()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    QVERIFY(makeEntries(dir.path(), {"f:file", "f:sub/file"}));
    // QDir takes an empty path as the current directory. Standing in a filled directory makes it
    // visible if an empty argument were ever used that way.
    QVERIFY(QDir::setCurrent(dir.path()));

    Ovrin::removeDirectory(QString());
    Ovrin::removeDirectory(QString(), true);
    QCOMPARE(entriesBelow(dir.path()), QStringList({"file", "sub", "sub/file"}));
}

void tst_FileUtils::removeFilesKeepsDirectoriesAndSpecialFiles()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    QVERIFY(makeEntries(dir.path(),
                        {"f:outside/dir/keep", "f:d/file", "f:d/.hidden", "f:d/sub/file",
                         "l:d/todir>../outside/dir", "l:d/broken>nothing", "p:d/pipe"}));

    // Works on one level: plain, hidden and linked entries of d go, while the pipe and the
    // subdirectory with its file stay. Links go as links, so outside/dir/keep survives.
    Ovrin::removeFiles(dir.filePath(QStringLiteral("d")));
    QCOMPARE(
        entriesBelow(dir.path()),
        QStringList({"d", "d/pipe", "d/sub", "d/sub/file", "outside", "outside/dir", "outside/dir/keep"}));
}

void tst_FileUtils::removeFailingFile_data()
{
    QTest::addColumn<bool>("ignoreErrors");
    QTest::newRow("errors thrown") << false;
    QTest::newRow("errors ignored") << true;
}

void tst_FileUtils::removeFailingFile()
{
    QFETCH(bool, ignoreErrors);

    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    QVERIFY(makeEntries(dir.path(), {"f:tree/locked/file", "f:tree/free/a/file", "f:tree/file"}));
    const QString root = dir.filePath(QStringLiteral("tree"));

    QString thrown;
    QStringList left;
    {
        LockedDirectory locked(root + QLatin1String("/locked"));
        if (!locked.isLocked())
            QSKIP("Cannot make a directory refuse removal here");
        const QString fileError
            = QStringLiteral("Cannot remove file \"%1/locked/file\": %2").arg(root, locked.errorText());
        if (ignoreErrors) {
            // The failure is reported at each level on the way up: the file, then the directory
            // holding it, then the root, which is not empty for that reason.
            QTest::ignoreMessage(QtWarningMsg, qPrintable(fileError));
            QTest::ignoreMessage(QtWarningMsg,
                                 qPrintable(QStringLiteral("Cannot remove directory \"%1/locked\": %2")
                                                .arg(root, locked.removeErrorText())));
            QTest::ignoreMessage(QtWarningMsg,
                                 qPrintable(QStringLiteral("Cannot remove directory \"%1\": %2")
                                                .arg(root, systemErrorText(ENOTEMPTY))));
        }
        try {
            Ovrin::removeDirectory(root, ignoreErrors);
        } catch (const Ovrin::Error &e) {
            thrown = e.message();
        }
        QCOMPARE(thrown, ignoreErrors ? QString() : fileError);
        left = entriesBelow(dir.path());
    }
    QVERIFY(left.contains(QStringLiteral("tree/locked/file")));
    // With errors ignored everything but the path to the locked file must be gone. With errors
    // thrown, what else had been removed by then is left open.
    if (ignoreErrors)
        QCOMPARE(left, QStringList({"tree", "tree/locked", "tree/locked/file"}));
}

void tst_FileUtils::removeDirectoryThreaded_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<bool>("ignoreErrors");
    QTest::addColumn<QString>("error"); // %1 the tree
    QTest::addColumn<QStringList>("warnings");

    const QString notEmpty = systemErrorText(ENOTEMPTY);
    QTest::newRow("removed") << QStringList {"f:tree/a/b/file", "f:tree/.hidden", "l:tree/link>a"} << false
                             << QString() << QStringList();
    // The error is that of the innermost directory, the first that cannot be removed, and must
    // arrive in the calling thread as an Ovrin::Error.
    QTest::newRow("error rethrown") << QStringList {"p:tree/a/pipe"} << false
                                    << QStringLiteral("Cannot remove directory \"%1/a\": ") + notEmpty
                                    << QStringList();
    QTest::newRow("errors logged") << QStringList {"p:tree/a/pipe"} << true << QString()
                                   << QStringList {
                                          QStringLiteral("Cannot remove directory \"%1/a\": ") + notEmpty,
                                          QStringLiteral("Cannot remove directory \"%1\": ") + notEmpty};
}

void tst_FileUtils::removeDirectoryThreaded()
{
    QFETCH(QStringList, tree);
    QFETCH(bool, ignoreErrors);
    QFETCH(QString, error);
    QFETCH(QStringList, warnings);

    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    QVERIFY(makeEntries(dir.path(), tree));
    const QString root = dir.filePath(QStringLiteral("tree"));
    for (const QString &warning : qAsConst(warnings))
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning.arg(root)));

    QString thrown;
    try {
        Ovrin::removeDirectoryThreaded(root, ignoreErrors);
    } catch (const Ovrin::Error &e) {
        thrown = e.message();
    }
    QCOMPARE(thrown, error.isEmpty() ? QString() : error.arg(root));
    // The pipe keeps the root in place in both failing rows, whether the failure was thrown or
    // only logged; in the other row it must be gone.
    QCOMPARE(QFileInfo::exists(root), !error.isEmpty() || !warnings.isEmpty());

    // Not started; it is built only to read its name, so the state of root does not matter here.
    RemoveDirectoryThread thread(root);
    QCOMPARE(thread.objectName(), QStringLiteral("RemoveDirectory"));
}

void tst_FileUtils::removeSystemGeneratedFiles()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    QVERIFY(
        makeEntries(dir.path(), {"f:only/.DS_Store", "f:mixed/.DS_Store", "f:mixed/file", "f:.DS_Store"}));
    // The current directory has a .DS_Store of its own, which the call with an empty path must not
    // pick up.
    QVERIFY(QDir::setCurrent(dir.path()));

    Ovrin::removeSystemGeneratedFiles(dir.filePath(QStringLiteral("only")));
    Ovrin::removeSystemGeneratedFiles(dir.filePath(QStringLiteral("mixed")));
    Ovrin::removeSystemGeneratedFiles(QString());
    Ovrin::removeSystemGeneratedFiles(dir.filePath(QStringLiteral("missing")));

    // rmdir() takes only an empty directory, so success proves that the .DS_Store was gone. The
    // listing below shows that the one in mixed went too, although another file lay beside it.
    QVERIFY(QDir().rmdir(dir.filePath(QStringLiteral("only"))));
    QCOMPARE(entriesBelow(dir.path()), QStringList({".DS_Store", "mixed", "mixed/file"}));
}

void tst_FileUtils::tempDirDeleterDeletes()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    QVERIFY(makeEntries(dir.path(), {"f:a/x", "f:b/.y", "d:c", "f:d/sub/z", "d:keep"}));
    const auto path = [&dir](const char *name) { return dir.filePath(QString::fromLatin1(name)); };

    {
        Ovrin::TempDirDeleter single(path("a"));
        QCOMPARE(single.paths(), QStringList {path("a")});

        // b and d are added twice, once in a list that overlaps what is held: paths() must show
        // each once. The result is sorted because its order is not part of what is tested.
        Ovrin::TempDirDeleter several({path("b"), path("c")});
        several.add(path("d"));
        several.add(QStringList {path("b"), path("d")});
        QStringList paths = several.paths();
        paths.sort();
        QCOMPARE(paths, QStringList({path("b"), path("c"), path("d")}));
    }
    // Both deleters are destroyed at the end of the block, and that is what removes the four
    // directories.
    QCOMPARE(entriesBelow(dir.path()), QStringList {"keep"});
}

void tst_FileUtils::tempDirDeleterReleases()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    QVERIFY(makeEntries(dir.path(), {"f:a/x", "f:b/y", "f:c/z", "d:unknown"}));
    const auto path = [&dir](const char *name) { return dir.filePath(QString::fromLatin1(name)); };

    {
        Ovrin::TempDirDeleter deleter({path("a"), path("b"), path("c")});
        // Release drops the path without touching the directory, so a outlives the deleter.
        deleter.release(path("a"));
        // A path the deleter does not hold is left on disk, even though deletion was asked for.
        deleter.releaseAndDelete(path("unknown"));
        QVERIFY(QFileInfo::exists(path("unknown")));

        // For a held path the deletion happens at once and not at the end of the scope.
        deleter.releaseAndDelete(path("b"));
        QVERIFY(!QFileInfo::exists(path("b")));
        QStringList paths = deleter.paths();
        QCOMPARE(paths, QStringList {path("c")});
    }
    QCOMPARE(entriesBelow(dir.path()), QStringList({"a", "a/x", "unknown"}));

    {
        Ovrin::TempDirDeleter deleter({path("a"), path("unknown")});
        deleter.releaseAll();
        QVERIFY(deleter.paths().isEmpty());
        deleter.releaseAndDeleteAll();
    }
    QCOMPARE(entriesBelow(dir.path()), QStringList({"a", "a/x", "unknown"}));
}

void tst_FileUtils::tempDirDeleterPasses()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    QVERIFY(makeEntries(dir.path(), {"d:a", "d:b", "d:c", "d:x"}));
    const auto path = [&dir](const char *name) { return dir.filePath(QString::fromLatin1(name)); };

    // Both live to the end of the test, after the last listing, so each deletion seen there comes
    // from an explicit call.
    Ovrin::TempDirDeleter first({path("a"), path("b"), path("c")});
    Ovrin::TempDirDeleter second(path("x"));

    // Passing one path adds it to the receiver, next to the x already held, in contrast to the
    // pass of all paths further down.
    first.passAndRelease(second, path("a"));
    QStringList paths = second.paths();
    paths.sort();
    QCOMPARE(paths, QStringList({path("a"), path("x")}));

    // Replaces the other set: "a" and "x" are forgotten there without being deleted.
    first.passAndReleaseAll(second);
    QVERIFY(first.paths().isEmpty());
    paths = second.paths();
    paths.sort();
    QCOMPARE(paths, QStringList({path("b"), path("c")}));

    // Deletes b and c only. The directories a and x were dropped by the replacement before, which
    // is why they are still listed.
    second.releaseAndDeleteAll();
    QVERIFY(second.paths().isEmpty());
    QCOMPARE(entriesBelow(dir.path()), QStringList({"a", "x"}));
}

void tst_FileUtils::tempDirDeleterLogsFailure()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    QVERIFY(makeEntries(dir.path(), {"p:busy/pipe", "f:busy/file"}));
    const QString busy = dir.filePath(QStringLiteral("busy"));

    Ovrin::TempDirDeleter deleter(busy);
    // The exception text is logged in quotes, so its inner quotes appear as \" and the pattern
    // needs an escaped backslash before each. The path is escaped too, since characters such as
    // the dot have a meaning in a pattern.
    QTest::ignoreMessage(
        QtCriticalMsg,
        QRegularExpression(QStringLiteral("^void Ovrin::TempDirDeleter::releaseAndDelete\\(const "
                                          "QString &\\) Exception caught: \"Cannot remove "
                                          "directory \\\\\"%1\\\\\": %2\"$")
                               .arg(QRegularExpression::escape(busy), systemErrorText(ENOTEMPTY))));
    // No exception may leave this call. The path is forgotten even though its directory is still
    // there.
    deleter.releaseAndDelete(busy);
    QVERIFY(deleter.paths().isEmpty());
    QCOMPARE(entriesBelow(busy), QStringList {"pipe"});
}

void tst_FileUtils::copyDirectoryContents()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    QVERIFY(makeEntries(dir.path(),
                        {"f:src/a.txt", "f:src/.hidden", "f:src/.hiddendir/x", "f:src/sub/b.txt",
                         "f:src/sub/.h", "f:src/sub/deeper/c.txt", "d:src/empty", "f:outside/o.txt",
                         "l:src/todir>../outside", "l:src/tofile>../outside/o.txt"}));
    const QString target = dir.filePath(QStringLiteral("new/parents/target"));
    const QStringList sourceBefore = entriesBelow(dir.filePath(QStringLiteral("src")));

    Ovrin::copyDirectoryContents(dir.filePath(QStringLiteral("src")), target);

    // Hidden entries are left out at each level, the empty directory is copied, and the missing
    // parents of the target are created. The link to a directory arrives as a real directory with
    // o.txt in it, the link to a file as a plain copy.
    QCOMPARE(entriesBelow(target),
             QStringList({"a.txt", "empty", "sub", "sub/b.txt", "sub/deeper", "sub/deeper/c.txt", "todir",
                          "todir/o.txt", "tofile"}));
    QCOMPARE(readFile(target + QLatin1String("/sub/deeper/c.txt")), QByteArray("src/sub/deeper/c.txt"));
    QCOMPARE(readFile(target + QLatin1String("/tofile")), QByteArray("outside/o.txt"));
    QVERIFY(!QFileInfo(target + QLatin1String("/todir")).isSymLink());
    QVERIFY(!QFileInfo(target + QLatin1String("/tofile")).isSymLink());
    // The source is untouched.
    QCOMPARE(entriesBelow(dir.filePath(QStringLiteral("src"))), sourceBefore);
}

void tst_FileUtils::copyDirectoryContentsFailures()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    QVERIFY(makeEntries(dir.path(), {"f:src/a.txt", "f:target/a.txt", "f:plainfile"}));
    const QString src = dir.filePath(QStringLiteral("src"));
    const QString target = dir.filePath(QStringLiteral("target"));
    // Cuts "target/a.txt" to "tar". The copy would write "src/a.txt", so the later check can tell
    // an overwritten file from an untouched one.
    QFile::resize(target + QLatin1String("/a.txt"), 3);

    QString thrown;
    try {
        Ovrin::copyDirectoryContents(src, target);
    } catch (const Ovrin::Error &e) {
        thrown = e.message();
    }
    QCOMPARE(thrown,
             QStringLiteral("Cannot copy file from \"%1/a.txt\" to \"%2/a.txt\": Destination file exists")
                 .arg(src, target));
    QCOMPARE(readFile(target + QLatin1String("/a.txt")), QByteArray("tar"));

    // A plain file stands where a parent directory is needed, so the target cannot be created.
    // Unlike with mkdir() and mkpath(), the message then carries no system reason.
    const QString blocked = dir.filePath(QStringLiteral("plainfile/sub"));
    thrown.clear();
    try {
        Ovrin::copyDirectoryContents(src, blocked);
    } catch (const Ovrin::Error &e) {
        thrown = e.message();
    }
    QCOMPARE(thrown, QStringLiteral("Cannot create directory \"%1\".").arg(blocked));
}

void tst_FileUtils::moveDirectoryContents()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    QVERIFY(makeEntries(
        dir.path(),
        {"f:src/a.txt", "f:src/.hidden", "f:src/sub/b.txt", "f:src/sub/deeper/c.txt", "f:target/existing"}));
    const QString src = dir.filePath(QStringLiteral("src"));
    const QString target = dir.filePath(QStringLiteral("target"));

    Ovrin::moveDirectoryContents(src, target);

    QCOMPARE(entriesBelow(target),
             QStringList({"a.txt", "existing", "sub", "sub/b.txt", "sub/deeper", "sub/deeper/c.txt"}));
    QCOMPARE(readFile(target + QLatin1String("/sub/b.txt")), QByteArray("src/sub/b.txt"));
    // Only files move: the emptied directories stay in the source, and so does the hidden file,
    // which is passed over.
    QCOMPARE(entriesBelow(src), QStringList({".hidden", "sub", "sub/deeper"}));
}

void tst_FileUtils::moveDirectoryContentsIntoOwnSubdirectory()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    QVERIFY(makeEntries(dir.path(), {"f:src/a.txt", "f:src/sub/b.txt", "f:src/other/c.txt"}));
    const QString src = dir.filePath(QStringLiteral("src"));

    // The target is itself an entry of the source. It must not be carried into itself: a.txt and
    // other/c.txt end up in sub, b.txt stays where it was, and no sub/sub appears.
    Ovrin::moveDirectoryContents(src, src + QLatin1String("/sub"));

    QCOMPARE(entriesBelow(src),
             QStringList({"other", "sub", "sub/a.txt", "sub/b.txt", "sub/other", "sub/other/c.txt"}));
}

void tst_FileUtils::moveDirectoryContentsExistingTarget()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    QVERIFY(makeEntries(dir.path(), {"f:src/a.txt", "f:target/a.txt"}));
    const QString src = dir.filePath(QStringLiteral("src"));
    const QString target = dir.filePath(QStringLiteral("target"));

    QString thrown;
    try {
        Ovrin::moveDirectoryContents(src, target);
    } catch (const Ovrin::Error &e) {
        thrown = e.message();
    }
    // A name clash ends the move before either file changes; both must still hold their own paths
    // as content.
    QCOMPARE(thrown,
             QStringLiteral("Cannot move file from \"%1/a.txt\" to \"%2/a.txt\": Destination file exists")
                 .arg(src, target));
    QCOMPARE(readFile(src + QLatin1String("/a.txt")), QByteArray("src/a.txt"));
    QCOMPARE(readFile(target + QLatin1String("/a.txt")), QByteArray("target/a.txt"));
}

void tst_FileUtils::makeDirectory_data()
{
    QTest::addColumn<bool>("withParents");
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("path"); // relative to the current directory
    QTest::addColumn<QString>("created");
    QTest::addColumn<int>("error"); // 0 for success

    QTest::newRow("mkdir new") << false << QStringList() << "new"
                               << "new" << 0;
    // mkdir() treats an existing directory as an error, while the mkpath row below accepts one.
    QTest::newRow("mkdir existing") << false << QStringList {"d:there"} << "there"
                                    << "" << EEXIST;
    QTest::newRow("mkdir over a file") << false << QStringList {"f:file"} << "file"
                                       << "" << EEXIST;
    QTest::newRow("mkdir missing parent") << false << QStringList() << "a/b"
                                          << "" << ENOENT;
    // The path leads through a and back, with a trailing slash, so what must appear is b directly
    // below the current directory.
    QTest::newRow("mkdir with dots") << false << QStringList {"d:a"} << "a/../b/"
                                     << "b" << 0;
    QTest::newRow("mkpath new") << true << QStringList() << "a/b/c"
                                << "a/b/c" << 0;
    QTest::newRow("mkpath existing") << true << QStringList {"d:a/b"} << "a/b"
                                     << "a/b" << 0;
    // An existing file on the way gives ENOTDIR, not the EEXIST of a file at the very end of the
    // path.
    QTest::newRow("mkpath through a file") << true << QStringList {"f:file"} << "file/sub"
                                           << "" << ENOTDIR;
}

void tst_FileUtils::makeDirectory()
{
    QFETCH(bool, withParents);
    QFETCH(QStringList, existing);
    QFETCH(QString, path);
    QFETCH(QString, created);
    QFETCH(int, error);

    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    QVERIFY(makeEntries(dir.path(), existing));
    QVERIFY(QDir::setCurrent(dir.path()));

    QString thrown;
    try {
        if (withParents)
            Ovrin::mkpath(path);
        else
            Ovrin::mkdir(path);
    } catch (const Ovrin::Error &e) {
        thrown = e.message();
    }
    if (error == 0) {
        QCOMPARE(thrown, QString());
        QVERIFY(QFileInfo(dir.filePath(created)).isDir());
    } else {
        // The message repeats the path as it was passed, not made absolute.
        QCOMPARE(thrown,
                 QStringLiteral("Cannot create directory \"%1\": %2").arg(path, systemErrorText(error)));
    }
}

void tst_FileUtils::temporaryFileNameFromTemplate()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString templatePath = dir.filePath(QStringLiteral("maintenance.dat"));
    // A name is the template, .tmp., five letters or digits, and a counter, as in
    // maintenance.dat.tmp.aB3x9.1. The template is escaped because its dots would otherwise match
    // other characters.
    const QRegularExpression pattern(
        QStringLiteral("^%1\\.tmp\\.[a-zA-Z0-9]{5}\\.1$").arg(QRegularExpression::escape(templatePath)));

    for (int i = 0; i < 3; ++i) {
        const QString name = Ovrin::generateTemporaryFileName(templatePath);
        QVERIFY2(pattern.match(name).hasMatch(), qPrintable(name));
        // The caller gets just a name. No file may be left behind it, and the empty listing after
        // the loop covers stray files as well.
        QVERIFY(!QFileInfo::exists(name));
    }
    QVERIFY(entriesBelow(dir.path()).isEmpty());

    const QString plain = Ovrin::generateTemporaryFileName();
    QVERIFY(!plain.isEmpty());
    QCOMPARE(QFileInfo(plain).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    QVERIFY(!QFileInfo::exists(plain));
}

void tst_FileUtils::temporaryFileNameSkipsTakenNames()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    // Taken: a file, a dangling link (whose target must not be created) and a directory.
    QVERIFY(makeEntries(
        dir.path(), {"f:t.tmp.abcde.1", "l:t.tmp.abcde.2>planted", "d:t.tmp.abcde.3", "f:t.tmp.other.4"}));
    const QString templatePath = dir.filePath(QStringLiteral("t"));

    // Fixing the random part makes the result predictable: counters 1 to 3 are taken, so 4 is
    // next. The other.4 entry has a different middle part and does not count as taken.
    const QString name = Ovrin::Internal::probeTemporaryFileName(templatePath, QStringLiteral("abcde"));
    QCOMPARE(name, templatePath + QLatin1String(".tmp.abcde.4"));
    QCOMPARE(entriesBelow(dir.path()),
             QStringList({"t.tmp.abcde.1", "t.tmp.abcde.2", "t.tmp.abcde.3", "t.tmp.other.4"}));
    QCOMPARE(readFile(dir.filePath(QStringLiteral("t.tmp.abcde.1"))), QByteArray("t.tmp.abcde.1"));
}

void tst_FileUtils::temporaryFileNameFailures()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    // The template's directory does not exist, so probing must stop with ENOENT and not go on to
    // higher counters.
    const QString templatePath = dir.filePath(QStringLiteral("missing/t"));

    QString thrown;
    try {
        Ovrin::generateTemporaryFileName(templatePath);
    } catch (const Ovrin::Error &e) {
        thrown = e.message();
    }
    QCOMPARE(thrown,
             QStringLiteral("Cannot open temporary file for template %1: %2")
                 .arg(templatePath, systemErrorText(ENOENT)));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
}

void tst_FileUtils::fileSize_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");

    QTest::newRow("file") << "data.bin" << qint64(1000);
    QTest::newRow("empty file") << "empty" << qint64(0);
    // A link is measured itself, not followed: its size is the length of the target text, 8 here
    // although data.bin holds 1000 bytes. That is why a broken link has a size too.
    QTest::newRow("link to a file") << "link" << qint64(8); // "data.bin"
    QTest::newRow("broken link") << "broken" << qint64(14); // "nowhere/at/all"
    // A missing entry gives 0, the same as an empty file, so 0 alone does not tell the two apart.
    QTest::newRow("missing") << "missing" << qint64(0);
}

void tst_FileUtils::fileSize()
{
    QFETCH(QString, name);
    QFETCH(qint64, size);

    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    QVERIFY(makeEntries(dir.path(), {"f:empty", "l:link>data.bin", "l:broken>nowhere/at/all"}));
    QFile::resize(dir.filePath(QStringLiteral("empty")), 0);
    QFile data(dir.filePath(QStringLiteral("data.bin")));
    QVERIFY(data.open(QIODevice::WriteOnly));
    data.write(QByteArray(1000, 'x'));
    data.close();

    QCOMPARE(Ovrin::fileSize(QFileInfo(dir.filePath(name))), size);
}

void tst_FileUtils::isInBundle_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("inBundle");
    QTest::addColumn<QString>("bundle");

    QTest::newRow("file in bundle") << "X.app/Contents/MacOS/bin" << true << "X.app";
    QTest::newRow("bundle itself") << "X.app" << true << "X.app";
    QTest::newRow("contents") << "X.app/Contents" << true << "X.app";
    // Neither missing nor the file below it exists, so the answer must come from the parents that
    // do.
    QTest::newRow("missing path in bundle") << "X.app/Contents/missing/file" << true << "X.app";
    // With bundles inside each other, the innermost one is reported.
    QTest::newRow("nested bundle") << "X.app/Contents/Resources/Inner.app/Contents/file" << true
                                   << "X.app/Contents/Resources/Inner.app";
    QTest::newRow("plain tree") << "Plain/dir/file" << false << "";
    // The .app ending is not enough: here the directory has no Contents, and in the next row the
    // name belongs to a plain file.
    QTest::newRow("app without contents") << "Y.app/file" << false << "";
    QTest::newRow("app file") << "Z.app" << false << "";
}

void tst_FileUtils::isInBundle()
{
    QFETCH(QString, path);
    QFETCH(bool, inBundle);
    QFETCH(QString, bundle);

    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    QVERIFY(makeEntries(dir.path(),
                        {"f:X.app/Contents/MacOS/bin", "f:X.app/Contents/Resources/Inner.app/Contents/file",
                         "f:Plain/dir/file", "f:Y.app/file", "f:Z.app"}));

    // A marker value shows that the out parameter is written only when a bundle is found.
    QString found = QStringLiteral("untouched");
    QCOMPARE(Ovrin::isInBundle(dir.filePath(path), &found), inBundle);
    QCOMPARE(found, inBundle ? dir.filePath(bundle) : QStringLiteral("untouched"));
    QCOMPARE(Ovrin::isInBundle(dir.filePath(path)), inBundle);

    // A relative path is taken from the current directory.
    QVERIFY(QDir::setCurrent(dir.path()));
    QCOMPARE(Ovrin::isInBundle(path), inBundle);
}

void tst_FileUtils::replacePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("result");

    QTest::newRow("inside") << "/opt/a/b/c"
                            << "/opt/a"
                            << "/usr/x"
                            << "/usr/x/b/c";
    QTest::newRow("equal") << "/opt/a"
                           << "/opt/a"
                           << "/usr/x"
                           << "/usr/x";
    // /opt/a is a prefix of the text /opt/ab/c but not a parent of it; matching goes by whole path
    // components.
    QTest::newRow("name prefix only") << "/opt/ab/c"
                                      << "/opt/a"
                                      << "/usr/x"
                                      << "/opt/ab/c";
    QTest::newRow("trailing separators") << "/opt/a/b/"
                                         << "/opt/a/"
                                         << "/usr/x/"
                                         << "/usr/x/b";
    // The path cleans to /opt/a/c before it is compared; what follows /opt/a is then /c, giving
    // /new/c.
    QTest::newRow("unclean inside") << "/opt/./a//b/../c"
                                    << "/opt/a"
                                    << "/new"
                                    << "/new/c";
    QTest::newRow("unclean before") << "/opt/a/b"
                                    << "/opt/z/../a"
                                    << "/n/./m"
                                    << "/n/m/b";
    // Cleaning serves the comparison only: a path that does not match comes back exactly as given.
    QTest::newRow("outside stays uncleaned") << "/srv//x/./y"
                                             << "/opt/a"
                                             << "/new"
                                             << "/srv//x/./y";
    QTest::newRow("case-sensitive") << "/Opt/a/b"
                                    << "/opt/a"
                                    << "/x"
                                    << "/Opt/a/b";
    // The root already ends in a slash, so a test for before plus another slash would miss this
    // match.
    QTest::newRow("root before") << "/opt/a"
                                 << "/"
                                 << "/new"
                                 << "/new/opt/a";
    // Joining must not double the slash: the result is /b, not //b.
    QTest::newRow("root after") << "/opt/a/b"
                                << "/opt/a"
                                << "/"
                                << "/b";
    QTest::newRow("relative") << "a/b/c"
                              << "a/b"
                              << "x"
                              << "x/c";
    QTest::newRow("empty path") << ""
                                << "/opt"
                                << "/x"
                                << "";
    // An empty before matches nothing, though it is a prefix of any text.
    QTest::newRow("empty before") << "/opt//a"
                                  << ""
                                  << "/x"
                                  << "/opt//a";
}

void tst_FileUtils::replacePath()
{
    QFETCH(QString, path);
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QString, result);
    QCOMPARE(Ovrin::replacePath(path, before, after), result);
    // The same for each path of a list, around paths that stay.
    QCOMPARE(Ovrin::replacePaths({"", path, "relative/x", path}, before, after),
             QStringList({Ovrin::replacePath("", before, after), result,
                          Ovrin::replacePath("relative/x", before, after), result}));
}

void tst_FileUtils::humanReadableSize_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("precision");
    QTest::addColumn<QString>("text");

    QTest::newRow("zero") << qint64(0) << 2 << "0.00 bytes";
    QTest::newRow("one") << qint64(1) << 2 << "1.00 bytes";
    QTest::newRow("below KiB") << qint64(1023) << 2 << "1023.00 bytes";
    QTest::newRow("KiB") << qint64(1024) << 2 << "1.00 KiB";
    QTest::newRow("KiB and a half") << qint64(1536) << 2 << "1.50 KiB";
    // The unit is chosen before rounding: 1048575 is below one MiB, and 1048575 / 1024 = 1023.999
    // is then rounded to 1024.00.
    QTest::newRow("below MiB") << qint64(1024 * 1024 - 1) << 2 << "1024.00 KiB";
    QTest::newRow("MiB") << qint64(1024 * 1024) << 2 << "1.00 MiB";
    QTest::newRow("GiB") << qint64(3) * 1024 * 1024 * 1024 << 2 << "3.00 GiB";
    QTest::newRow("TiB") << (qint64(1) << 40) << 2 << "1.00 TiB";
    QTest::newRow("PiB") << (qint64(1) << 50) << 2 << "1.00 PiB";
    QTest::newRow("EiB") << (qint64(1) << 60) << 2 << "1.00 EiB";
    // (2^63 - 1) / 2^60 is just under 8 and rounds up, so EiB is enough for the largest qint64.
    QTest::newRow("largest") << std::numeric_limits<qint64>::max() << 2 << "8.00 EiB";
    // Negative sizes are not scaled: -5000 stays in bytes, where 5000 would be given in KiB.
    QTest::newRow("negative") << qint64(-5000) << 2 << "-5000.00 bytes";
    QTest::newRow("no decimals") << qint64(1536) << 0 << "2 KiB";
    QTest::newRow("bytes, no decimals") << qint64(5) << 0 << "5 bytes";
    QTest::newRow("bytes, one decimal") << qint64(1000) << 1 << "1000.0 bytes";
    // 104858 is a tenth of 1048576 rounded up, so the quotient is just over 1.1.
    QTest::newRow("one decimal") << qint64(1024 * 1024 + 104858) << 1 << "1.1 MiB";
}

void tst_FileUtils::humanReadableSize()
{
    QFETCH(qint64, size);
    QFETCH(int, precision);
    QFETCH(QString, text);
    QCOMPARE(Ovrin::humanReadableSize(size, precision), text);
}

void tst_FileUtils::urls_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<bool>("local");
    QTest::addColumn<QString>("path");

    QTest::newRow("file") << QUrl(QStringLiteral("file:///tmp/a b/c.7z")) << true << "/tmp/a b/c.7z";
    QTest::newRow("file upper case") << QUrl(QStringLiteral("FILE:///tmp/x")) << true << "/tmp/x";
    // A URL without a scheme counts as local yet yields an empty path, so a caller cannot take
    // local to mean that a path is there.
    QTest::newRow("no scheme") << QUrl(QStringLiteral("/tmp/x")) << true << "";
    QTest::newRow("empty") << QUrl() << true << "";
    // The resource scheme maps to the colon form in which Qt names embedded resources, and it is
    // not local.
    QTest::newRow("resource") << QUrl(QStringLiteral("resource:/metadata/Updates.xml")) << false
                              << ":/metadata/Updates.xml";
    // Remote URLs come back as their whole text, query and port included.
    QTest::newRow("http") << QUrl(QStringLiteral("http://example.com/repo/Updates.xml?x=1")) << false
                          << "http://example.com/repo/Updates.xml?x=1";
    QTest::newRow("https with port") << QUrl(QStringLiteral("https://host:8443/a")) << false
                                     << "https://host:8443/a";
    QTest::newRow("ftp") << QUrl(QStringLiteral("ftp://host/pub/x.7z")) << false << "ftp://host/pub/x.7z";
}

void tst_FileUtils::urls()
{
    QFETCH(QUrl, url);
    QFETCH(bool, local);
    QFETCH(QString, path);
    QCOMPARE(Ovrin::isLocalUrl(url), local);
    QCOMPARE(Ovrin::pathFromUrl(url), path);
}

QTEST_GUILESS_MAIN(tst_FileUtils)

#include "tst_fileutils.moc"
