// SPDX-License-Identifier: LGPL-2.1-or-later
#include "fileutils.h"

#include "errors.h"
#include "fileutils_p.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace Ovrin {

namespace {

// Removes, copies, moves and creates directories, finds free temporary names, rewrites path
// prefixes, formats sizes and classifies bundles and URLs. The removal functions send their
// failures through reportOrThrow(), which throws an Error or only logs; the create, copy and move
// functions throw. removeDirectory() is the shared core of removal: RemoveDirectoryThread runs it
// on a thread of its own, and TempDirDeleter runs it for each path it still holds when it is
// destroyed.
QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Returns only when errors are ignored, so callers carry on with the next entry after a logged
// failure and stop at the first one otherwise.
void reportOrThrow(const QString &message, bool ignoreErrors)
{
    if (!ignoreErrors)
        throw Error(message);
    qWarning().noquote() << message;
}

} // namespace

// Handles the direct entries of path only; subdirectories are left to removeDirectory(). Without
// ignoreErrors the first failure throws and the entries after it stay.
void removeFiles(const QString &path, bool ignoreErrors)
{
    // System entries are listed so that broken symbolic links are seen; sockets, pipes and
    // device nodes are neither links nor regular files and stay.
    const QFileInfoList entries = QDir(path).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        // isFile() follows links, so links are tested separately: one that points to a directory
        // or to nothing is removed too. Removing a link leaves its target alone.
        if (!entry.isSymLink() && !entry.isFile())
            continue;
        QFile file(entry.filePath());
        if (!file.remove()) {
            reportOrThrow(QCoreApplication::translate("Ovrin", "Cannot remove file \"%1\": %2")
                              .arg(QDir::toNativeSeparators(file.fileName()), file.errorString()),
                          ignoreErrors);
        }
    }
}

void removeDirectory(const QString &path, bool ignoreErrors)
{
    // QDir takes an empty path for the current directory, whose contents would then be removed.
    if (path.isEmpty())
        return;

    QStringList dirs;
    // Links to directories are not listed here, so the walk stays inside the tree; removeFiles()
    // removes them as links.
    QDirIterator it(path, QDir::AllDirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString dir = it.next();
        // The iterator gives a parent before its children. Prepending turns this round: a, a/b,
        // a/b/c becomes a/b/c, a/b, a, so that each directory is already empty of subdirectories
        // when its turn comes. The root is appended last for the same reason.
        dirs.prepend(dir);
        removeFiles(dir, ignoreErrors);
    }

    dirs.append(path);
    removeFiles(path, ignoreErrors);

    for (const QString &dir : qAsConst(dirs)) {
        errno = 0;
        if (QFileInfo::exists(path) && !QDir().rmdir(dir)) {
            // Saved at once, since building the message may make calls that change errno.
            const int error = errno;
            reportOrThrow(QCoreApplication::translate("Ovrin", "Cannot remove directory \"%1\": %2")
                              .arg(QDir::toNativeSeparators(dir), systemErrorText(error)),
                          ignoreErrors);
        }
    }
}

// Blocks the caller until the removal is done, but runs an event loop meanwhile, so events of the
// calling thread are still handled. Other code of that thread can therefore run before this
// returns.
void removeDirectoryThreaded(const QString &path, bool ignoreErrors)
{
    RemoveDirectoryThread thread(path, ignoreErrors);
    QEventLoop loop;
    // Connected before the start, so the signal cannot be missed. It is emitted in the worker
    // thread and queued to this one, so a removal that ends before exec() still makes the loop
    // quit.
    QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit);
    thread.start();
    loop.exec();
    // finished() comes shortly before the thread really ends. The wait makes it certain that run()
    // has stored its error, and that the thread object is not destroyed while still running.
    thread.wait();
    if (!thread.error().isEmpty())
        throw Error(thread.error());
}

void removeSystemGeneratedFiles(const QString &path)
{
    // With an empty path the name below would point into the root directory.
    if (path.isEmpty())
        return;
    // The result is ignored: the file is often not there, and a leftover one is no reason to fail.
    QFile::remove(path + QLatin1String("/.DS_Store"));
}

namespace {

enum class ContentsAction { Copy, Move };

// Creates the target first, even for an empty source, then goes through the entries and calls
// itself for directories. Neither copy() nor rename() of QFile overwrites, so a file that already
// exists in the target raises an Error. What was transferred before an error stays where it is.
// Moving renames files only; the source directories remain.
void transferDirectoryContents(const QString &sourceDir, const QString &targetDir, ContentsAction action)
{
    if (!QDir().mkpath(targetDir))
        throw Error(QCoreApplication::translate("Ovrin", "Cannot create directory \"%1\".")
                        .arg(QDir::toNativeSeparators(targetDir)));

    const QDir target(targetDir);
    QDirIterator it(sourceDir, QDir::AllEntries | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo entry = it.fileInfo();
        const QString targetPath = target.absoluteFilePath(entry.fileName());
        if (entry.isDir()) {
            // Moving into a subdirectory of the source must not walk into the target.
            if (action == ContentsAction::Move && QDir(entry.absoluteFilePath()) == target)
                continue;
            transferDirectoryContents(entry.absoluteFilePath(), targetPath, action);
            continue;
        }

        QFile file(entry.absoluteFilePath());
        if (action == ContentsAction::Copy) {
            if (!file.copy(targetPath)) {
                throw Error(QCoreApplication::translate("Ovrin", "Cannot copy file from \"%1\" to \"%2\": %3")
                                .arg(QDir::toNativeSeparators(file.fileName()),
                                     QDir::toNativeSeparators(targetPath), file.errorString()));
            }
        } else if (!file.rename(targetPath)) {
            throw Error(QCoreApplication::translate("Ovrin", "Cannot move file from \"%1\" to \"%2\": %3")
                            .arg(QDir::toNativeSeparators(entry.absoluteFilePath()),
                                 QDir::toNativeSeparators(targetPath), file.errorString()));
        }
    }
}

} // namespace

void copyDirectoryContents(const QString &sourceDir, const QString &targetDir)
{
    transferDirectoryContents(sourceDir, targetDir, ContentsAction::Copy);
}

void moveDirectoryContents(const QString &sourceDir, const QString &targetDir)
{
    transferDirectoryContents(sourceDir, targetDir, ContentsAction::Move);
}

// Creates the last level only: a missing parent or an existing directory is an error. Use mkpath()
// when either may occur.
void mkdir(const QString &path)
{
    errno = 0;
    if (!QDir().mkdir(QFileInfo(path).absoluteFilePath())) {
        const int error = errno;
        throw Error(QCoreApplication::translate("Ovrin", "Cannot create directory \"%1\": %2")
                        .arg(QDir::toNativeSeparators(path), systemErrorText(error)));
    }
}

// Creates missing parents as well, and an existing directory counts as success.
void mkpath(const QString &path)
{
    errno = 0;
    if (!QDir().mkpath(QFileInfo(path).absoluteFilePath())) {
        const int error = errno;
        throw Error(QCoreApplication::translate("Ovrin", "Cannot create directory \"%1\": %2")
                        .arg(QDir::toNativeSeparators(path), systemErrorText(error)));
    }
}

namespace Internal {

// Returns a name that was free when probed; the probe file is already removed again, so the caller
// has to create the file itself. With the template /tmp/x and the random part aB3dE the first name
// tried is /tmp/x.tmp.aB3dE.1.
QString probeTemporaryFileName(const QString &templatePath, const QString &random)
{
    // The probe is created exclusively, so a name taken by someone else in the meantime (or a
    // dangling link planted there) moves on to the next counter instead of being used.
    for (quint64 count = 1;; ++count) {
        const QString name = QStringLiteral("%1.tmp.%2.%3").arg(templatePath, random, QString::number(count));
        QFile file(name);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            file.close();
            file.remove();
            return name;
        }
        // exists() follows links and is false for a dangling one, hence the second test. If
        // nothing at all has the name, the open failed for another reason, such as a missing
        // directory, and higher counters would not help: the loop must end with an Error.
        const QFileInfo info(name);
        if (info.exists() || info.isSymLink())
            continue;
        throw Error(QCoreApplication::translate("Ovrin", "Cannot open temporary file for template %1: %2")
                        .arg(templatePath, file.errorString()));
    }
}

} // namespace Internal

QString generateTemporaryFileName(const QString &templatePath)
{
    if (templatePath.isEmpty()) {
        // The temporary file is deleted when this object goes out of scope, so here too only the
        // name is handed out.
        QTemporaryFile file;
        if (!file.open())
            throw Error(QCoreApplication::translate("Ovrin", "Cannot open temporary file: %1")
                            .arg(file.errorString()));
        return file.fileName();
    }

    static const QString alphabet
        = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890");
    // One generator per thread, so concurrent callers need no lock.
    thread_local QRandomGenerator generator(QRandomGenerator::global()->generate());
    generator.seed(generator.generate() * quint32(QDateTime::currentSecsSinceEpoch()));
    QString random;
    // Five characters out of 62. A clash is harmless, since the probe then counts upwards.
    for (int i = 0; i < 5; ++i)
        random.append(alphabet.at(int(generator.generate() % quint32(alphabet.size()))));

    return Internal::probeTemporaryFileName(templatePath, random);
}

qint64 fileSize(const QFileInfo &fileInfo)
{
    // size() follows links, so it would give the size of the target. For a link the size of the
    // link itself is wanted, which lstat() reports; 0 stands for a failed call.
    if (!fileInfo.isSymLink())
        return fileInfo.size();

    struct stat status;
    if (::lstat(QFile::encodeName(fileInfo.absoluteFilePath()).constData(), &status) != 0)
        return 0;
    return qint64(status.st_size);
}

// All three conditions are needed: a plain file named x.app, or a directory of that name without a
// Contents directory, is no bundle.
bool isBundle(const QFileInfo &fileInfo)
{
    return fileInfo.isDir() && fileInfo.fileName().endsWith(QLatin1String(".app"))
        && QFileInfo(fileInfo.absoluteFilePath() + QLatin1String("/Contents")).isDir();
}

// Walks from path itself up to the root and stops at the first bundle, so the innermost of nested
// bundles is found. For /Applications/A.app/Contents/MacOS/a that is /Applications/A.app.
// bundlePath may be null and is left untouched when the result is false.
bool isInBundle(const QString &path, QString *bundlePath)
{
    QFileInfo fi(QFileInfo(path).absoluteFilePath());
    while (!fi.isRoot()) {
        if (isBundle(fi)) {
            if (bundlePath)
                *bundlePath = fi.absoluteFilePath();
            return true;
        }
        const QString parent = fi.absolutePath();
        // Ends the walk if going up no longer changes the path, which would otherwise loop
        // forever.
        if (parent == fi.absoluteFilePath())
            break;
        fi.setFile(parent);
    }
    return false;
}

namespace {

// What replacePath() compares and puts in, cleaned once.
struct PathReplacement
{
    PathReplacement(const QString &before, const QString &after)
        : cleanBefore(QDir::cleanPath(before)), cleanAfter(QDir::cleanPath(after)),
          // Only whole components: /opt/ab is not inside /opt/a.
          prefix(cleanBefore.endsWith(QLatin1Char('/')) ? cleanBefore : cleanBefore + QLatin1Char('/'))
    { }

    // With before /opt/a and after /srv/b, the path /opt/a/lib//x is cleaned to /opt/a/lib/x; the
    // rest behind the prefix is lib/x and the result /srv/b/lib/x. A path that does not match is
    // returned exactly as given, not cleaned.
    QString apply(const QString &path) const
    {
        if (path.isEmpty())
            return path;
        const QString cleanPath = QDir::cleanPath(path);
        if (cleanPath == cleanBefore)
            return cleanAfter;
        if (!cleanPath.startsWith(prefix))
            return path;
        const QString rest = cleanPath.mid(prefix.size());
        // A replacement such as / already ends with the separator; adding another would give
        // //lib.
        if (cleanAfter.endsWith(QLatin1Char('/')))
            return cleanAfter + rest;
        return cleanAfter + QLatin1Char('/') + rest;
    }

    // The order matters: members are initialized as declared, and prefix is built from
    // cleanBefore.
    const QString cleanBefore;
    const QString cleanAfter;
    const QString prefix;
};

} // namespace

QString replacePath(const QString &path, const QString &before, const QString &after)
{
    // An empty before would yield the prefix / and so match every absolute path.
    if (path.isEmpty() || before.isEmpty())
        return path;
    return PathReplacement(before, after).apply(path);
}

QStringList replacePaths(const QStringList &paths, const QString &before, const QString &after)
{
    if (before.isEmpty())
        return paths;
    // Built once for the whole list, so before and after are not cleaned again for each path. The
    // result keeps the order and the number of the paths.
    const PathReplacement replacement(before, after);
    QStringList result;
    result.reserve(paths.size());
    for (const QString &path : paths)
        result.append(replacement.apply(path));
    return result;
}

QString humanReadableSize(const qint64 &size, int precision)
{
    // Translated at the first call and kept from then on. The position in the list is the power of
    // 1024.
    static const QStringList units = {
        QCoreApplication::translate("Ovrin", "bytes"), QCoreApplication::translate("Ovrin", "KiB"),
        QCoreApplication::translate("Ovrin", "MiB"),   QCoreApplication::translate("Ovrin", "GiB"),
        QCoreApplication::translate("Ovrin", "TiB"),   QCoreApplication::translate("Ovrin", "PiB"),
        QCoreApplication::translate("Ovrin", "EiB"),   QCoreApplication::translate("Ovrin", "ZiB"),
        QCoreApplication::translate("Ovrin", "YiB"),
    };

    // Below a KiB the number is whole: its digits and as many zeros as decimals, which is what
    // the floating-point text gives, at a fraction of its cost. Most sums of components
    // without data are 0.
    if (size >= 0 && size < 1024 && precision >= 0 && precision <= 16) {
        // Enough for the longest text: four digits, a point, 16 zeros and a space make 22
        // characters. The limit on precision above keeps it so.
        char number[24];
        int length = 0;
        // digits starts at the place value of the leading digit. For 305 it is 100, 10, 1, which
        // gives 3, 0 and 5; for 0 it starts at 1, so one zero is written.
        for (qint64 rest = size, digits = size < 10 ? 1 : size < 100 ? 10 : size < 1000 ? 100 : 1000; digits > 0;
             digits /= 10) {
            number[length++] = char('0' + rest / digits);
            rest %= digits;
        }
        if (precision > 0) {
            number[length++] = '.';
            for (int i = 0; i < precision; ++i)
                number[length++] = '0';
        }
        number[length++] = ' ';
        QString text;
        text.reserve(length + units.at(0).size());
        text.append(QLatin1String(number, length));
        text.append(units.at(0));
        return text;
    }

    int unit = 0;
    double number = double(size);
    // 1572864 is divided twice, to 1536 and then 1.5, and becomes 1.50 MiB with precision 2.
    // Negative sizes skip the loop and are shown in bytes.
    if (size >= 1024) {
        do {
            if (unit + 1 >= units.size())
                break;
            ++unit;
            number *= 1.0 / 1024.0;
        } while (number >= 1024.0);
    }
    return QString::number(number, 'f', precision) + QLatin1Char(' ') + units.at(unit);
}

bool isLocalUrl(const QUrl &url)
{
    const QString scheme = url.scheme();
    return scheme.isEmpty() || scheme.toLower() == QLatin1String("file");
}

QString pathFromUrl(const QUrl &url)
{
    if (isLocalUrl(url))
        return url.toLocalFile();

    const QString text = url.toString();
    // Cuts off the eight letters of the scheme but keeps the colon: resource:/a/b becomes :/a/b,
    // the form in which Qt opens resource files.
    if (url.scheme() == QLatin1String("resource"))
        return text.mid(8);
    return text;
}

TempDirDeleter::TempDirDeleter(const QString &path)
{
    m_paths.insert(path);
}

TempDirDeleter::TempDirDeleter(const QStringList &paths)
{
    add(paths);
}

// Deletes whatever has not been released. An exception must not leave a destructor;
// releaseAndDelete() catches them all.
TempDirDeleter::~TempDirDeleter()
{
    releaseAndDeleteAll();
}

QStringList TempDirDeleter::paths() const
{
    return QStringList(m_paths.cbegin(), m_paths.cend());
}

void TempDirDeleter::add(const QString &path)
{
    m_paths.insert(path);
}

void TempDirDeleter::add(const QStringList &paths)
{
    for (const QString &path : paths)
        m_paths.insert(path);
}

// Gives up responsibility only: the directory stays on disk. An unknown path is ignored.
void TempDirDeleter::release(const QString &path)
{
    m_paths.remove(path);
}

// other gets the path even if this object did not hold it.
void TempDirDeleter::passAndRelease(TempDirDeleter &other, const QString &path)
{
    other.add(path);
    release(path);
}

void TempDirDeleter::releaseAll()
{
    m_paths.clear();
}

void TempDirDeleter::passAndReleaseAll(TempDirDeleter &other)
{
    other.m_paths = m_paths;
    releaseAll();
}

void TempDirDeleter::releaseAndDelete(const QString &path)
{
    // Only held paths are deleted, so a path released earlier cannot be removed by mistake.
    if (!m_paths.contains(path))
        return;
    // Taken out before the attempt, so a directory that cannot be removed is logged once and not
    // tried again by the destructor.
    m_paths.remove(path);
    try {
        removeDirectory(path, false);
    } catch (const Error &error) {
        qCritical() << "void Ovrin::TempDirDeleter::releaseAndDelete(const QString &)"
                    << "Exception caught:" << error.message();
    } catch (...) {
        qCritical() << "void Ovrin::TempDirDeleter::releaseAndDelete(const QString &)"
                    << "Unknown exception caught.";
    }
}

void TempDirDeleter::releaseAndDeleteAll()
{
    // Iterates over a copy, because releaseAndDelete() takes each path out of m_paths.
    const QSet<QString> paths = m_paths;
    for (const QString &path : paths)
        releaseAndDelete(path);
}

} // namespace Ovrin

RemoveDirectoryThread::RemoveDirectoryThread(const QString &path, bool ignoreErrors, QObject *parent)
    : QThread(parent), m_path(path), m_ignore(ignoreErrors)
{
    setObjectName(QStringLiteral("RemoveDirectory"));
}

void RemoveDirectoryThread::run()
{
    // An exception must not leave run(), as it would end the program. Its message is kept instead,
    // and removeDirectoryThreaded() throws it again in the calling thread.
    try {
        Ovrin::removeDirectory(m_path, m_ignore);
    } catch (const Ovrin::Error &error) {
        m_error = error.message();
    }
}
