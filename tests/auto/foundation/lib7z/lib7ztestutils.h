// SPDX-License-Identifier: LGPL-2.1-or-later
// Trees on disk, snapshots of them and Debian's 7z command, shared by the archive tests.
#ifndef LIB7ZTESTUTILS_H
#define LIB7ZTESTUTILS_H

#include "filetestutils.h"
#include "sevenziptestutils.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TestUtils {

using FileTest::readFile;
using SevenZipTest::ProcessResult;
using SevenZipTest::run7z;

// A whole-second time well away from now, so a restored time cannot be mistaken for a new one.
constexpr qint64 sampleTime = 1614834367; // 2021-03-04 05:06:07 UTC

// Stamps the access and the modification time alike, with no fraction of a second, so a later
// comparison in whole seconds is exact. AT_SYMLINK_NOFOLLOW makes it act on a link itself instead
// of on the file behind it.
inline bool setTime(const QString &path, qint64 seconds)
{
    struct timespec times[2];
    times[0].tv_sec = time_t(seconds);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// A file with its mode and modification time.
inline bool writeFile(const QString &path, const QByteArray &content, mode_t mode = 0644,
                      qint64 mtime = sampleTime)
{
    // The order matters: writing the content renews the modification time, so the stamp comes
    // last. The mode is set with chmod because the umask has no say there.
    return FileTest::writeFile(path, content) && ::chmod(QFile::encodeName(path).constData(), mode) == 0
        && setTime(path, mtime);
}

// The target is stored as given and not resolved, so a relative one counts from the link's own
// directory and may lead nowhere. The result is false when something already has the name, as
// symlink does not replace it.
inline bool makeLink(const QString &target, const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) == 0;
}

// A linear congruential generator whose product wraps at 32 bits, so a seed gives the same bytes
// on every run. The top byte is taken because the low bits of such a generator repeat quickly.
// With seed 7 the first state is 3429651764, which gives the byte 0xCC.
inline QByteArray pseudoRandom(int size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        data[i] = char(seed >> 24);
    }
    return data;
}

// Files, empty and private directories, modes, Unicode names, nesting and, unless withLinks
// is false, symbolic links (relative, absolute, dangling, to a directory).
inline bool makeSampleTree(const QString &root, bool withLinks = true)
{
    bool ok = QDir().mkpath(root);
    ok = ok && writeFile(root + QStringLiteral("/plain.txt"), "hello\n");
    ok = ok && writeFile(root + QStringLiteral("/secret.txt"), "keep it\n", 0600);
    ok = ok && writeFile(root + QStringLiteral("/tool.sh"), "#!/bin/sh\necho hi\n", 0755, sampleTime + 60);
    ok = ok && writeFile(root + QStringLiteral("/zero.dat"), QByteArray());
    // 150000 bytes that hardly compress keep the packed tree above three volumes of 40 KiB (122880
    // bytes), which splitVolumes() in the extraction tests relies on.
    ok = ok && writeFile(root + QStringLiteral("/nested/deeper/deepest/noise.bin"), pseudoRandom(150000, 7));
    ok = ok
        && writeFile(root + QStringLiteral("/nested/text.txt"), QByteArray("line of text\n").repeated(40000));
    ok = ok
        && writeFile(root + QString::fromUtf8("/Ünïcødé ファイル.txt"),
                     QString::fromUtf8("∑ ünïcødé\n").toUtf8());
    ok = ok && writeFile(root + QString::fromUtf8("/nested/Ωmega dir/ä.txt"), "umlaut\n");
    ok = ok && QDir().mkpath(root + QStringLiteral("/empty"));
    ok = ok && QDir().mkpath(root + QStringLiteral("/private"));
    ok = ok && ::chmod(QFile::encodeName(root + QStringLiteral("/private")).constData(), 0700) == 0;
    if (withLinks) {
        ok = ok && makeLink(QStringLiteral("../plain.txt"), root + QStringLiteral("/links/relative"));
        ok = ok && makeLink(QStringLiteral("/etc/hostname"), root + QStringLiteral("/links/absolute"));
        ok = ok && makeLink(QStringLiteral("does-not-exist"), root + QStringLiteral("/links/dangling"));
        ok = ok && makeLink(QStringLiteral("../nested"), root + QStringLiteral("/links/directory"));
        ok = ok
            && makeLink(QString::fromUtf8("Ünïcødé ファイル.txt"), root + QString::fromUtf8("/links/ünï"));
    }
    return ok;
}

inline QStringList topLevelNames(const QString &root)
{
    return QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                QDir::Name);
}

// The content is filled for files and the link target for links; each stays empty for the other
// kinds, so both can be compared whatever the kind.
struct Entry
{
    enum Type { File, Directory, Link };
    Type type = File;
    mode_t mode = 0;
    qint64 mtime = 0;
    QByteArray content;
    QByteArray linkTarget;
};

// Every entry below root by relative path, read without following links.
inline QMap<QString, Entry> snapshot(const QString &root)
{
    QMap<QString, Entry> entries;
    // System is needed for dangling links, which Qt otherwise leaves out. Without FollowSymlinks
    // the iterator does not descend into a link to a directory, so such a link is one entry.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QByteArray native = QFile::encodeName(path);
        struct stat st;
        if (::lstat(native.constData(), &st) != 0)
            continue;
        Entry entry;
        // Drops the file type bits: an st_mode of 0100644 becomes 0644.
        entry.mode = st.st_mode & 07777;
        entry.mtime = st.st_mtim.tv_sec;
        if (S_ISLNK(st.st_mode)) {
            entry.type = Entry::Link;
            QByteArray target(4096, '\0');
            const ssize_t size = ::readlink(native.constData(), target.data(), size_t(target.size()));
            // readlink writes no terminator and returns the length, so the buffer is cut to it; a
            // failure gives an empty target.
            target.resize(size < 0 ? 0 : int(size));
            entry.linkTarget = target;
        } else if (S_ISDIR(st.st_mode)) {
            entry.type = Entry::Directory;
        } else {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                entry.content = file.readAll();
        }
        entries.insert(QDir(root).relativeFilePath(path), entry);
    }
    return entries;
}

// Empty when both trees hold the same entries with the same kind, content, link target,
// permissions (not of links) and, for files, modification time to the second.
inline QString treeDifference(const QString &expectedRoot, const QString &actualRoot)
{
    // The first pass walks the expected tree for what is missing or different, the second walks
    // the actual tree for what is extra. Problems are gathered instead of stopping at the first,
    // so one failing test shows them together.
    const QMap<QString, Entry> expected = snapshot(expectedRoot);
    const QMap<QString, Entry> actual = snapshot(actualRoot);
    QStringList problems;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        if (!actual.contains(it.key())) {
            problems << QStringLiteral("missing: ") + it.key();
            continue;
        }
        const Entry &e = it.value();
        const Entry &a = actual.value(it.key());
        if (e.type != a.type) {
            problems << QStringLiteral("kind differs: ") + it.key();
            continue;
        }
        if (e.content != a.content)
            problems << QStringLiteral("content differs: ") + it.key();
        if (e.linkTarget != a.linkTarget) {
            problems << QStringLiteral("link target differs: %1 (%2 vs %3)")
                            .arg(it.key(), QString::fromUtf8(e.linkTarget), QString::fromUtf8(a.linkTarget));
        }
        if (e.type != Entry::Link && e.mode != a.mode)
            problems << QStringLiteral("mode differs: %1 (%2 vs %3)")
                            .arg(it.key())
                            .arg(e.mode, 0, 8)
                            .arg(a.mode, 0, 8);
        // Directory times are left out, since creating an entry inside a directory changes its
        // time.
        if (e.type == Entry::File && e.mtime != a.mtime)
            problems << QStringLiteral("time differs: %1 (%2 vs %3)").arg(it.key()).arg(e.mtime).arg(a.mtime);
    }
    for (auto it = actual.cbegin(); it != actual.cend(); ++it) {
        if (!expected.contains(it.key()))
            problems << QStringLiteral("unexpected: ") + it.key();
    }
    return problems.join(QLatin1Char('\n'));
}

// 7z's technical listing: one map of "Key = Value" lines per entry, the archive's own first.
inline QList<QMap<QString, QString>> technicalListing(const QString &archive)
{
    const ProcessResult result
        = run7z({QStringLiteral("l"), QStringLiteral("-slt"), archive}, QDir::currentPath());
    QList<QMap<QString, QString>> entries;
    const QList<QByteArray> lines = result.output.split('\n');
    bool inEntries = false;
    for (const QByteArray &raw : lines) {
        const QString line = QString::fromUtf8(raw).trimmed();
        // The lines before the row of ten dashes describe the archive itself and are skipped, so
        // the list holds items. The shorter "--" line that 7z prints earlier does not match.
        if (line.startsWith(QLatin1String("----------")))
            inEntries = true;
        if (!inEntries)
            continue;
        if (line.startsWith(QLatin1String("Path = ")))
            entries.append(QMap<QString, QString>());
        // Split at the first " = ": in "Size = 12" it is at 4, so the key is left(4) and the value
        // mid(7), "12". A line with an empty value has lost its last blank in trimmed() and does
        // not match, so value() for that key gives an empty string.
        const int separator = line.indexOf(QLatin1String(" = "));
        if (separator > 0 && !entries.isEmpty())
            entries.last().insert(line.left(separator), line.mid(separator + 3));
    }
    return entries;
}

} // namespace TestUtils

#endif // LIB7ZTESTUTILS_H
