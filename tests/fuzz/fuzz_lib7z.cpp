// SPDX-License-Identifier: LGPL-2.1-or-later
// Feeds arbitrary bytes to the archive reader: lists the archive, then extracts it. Any
// SevenZipException is a clean refusal; nothing may appear anywhere in the scratch tree
// around the target directory.
#include "lib7z_extract.h"
#include "lib7z_list.h"

#include "fuzzinput.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

// Stops an extraction that would write more than a fuzz run should.
class Budget : public Lib7z::ExtractCallback
{
public:
    bool prepareForFile(const QString &) override { return ++m_files <= 256; }
    Lib7z::Result setCompleted(quint64 completed, quint64) override
    {
        return completed > (quint64(64) << 20) ? Lib7z::ResultAbort : Lib7z::ResultOk;
    }

private:
    int m_files = 0;
};

// Extracted directories may have lost their write or search permission.
void removeAll(const QString &path)
{
    QDirIterator it(path, QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    while (it.hasNext()) {
        const QString dir = it.next();
        if (!it.fileInfo().isSymLink())
            QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    if (!QDir(path).removeRecursively())
        std::abort();
}

// The target lies this deep below the scratch tree's top, so that a way out of it with up
// to as many ".." parts (and one more) still lands in the tree.
constexpr int targetDepth = 8;

// Whether the tree below top holds only the target's parent directories and what lies in the
// target itself. Symbolic links are not followed.
bool onlyInTarget(const QString &top, const QString &target)
{
    QDirIterator it(top, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const bool parent = target.startsWith(path + QLatin1Char('/')) && !it.fileInfo().isSymLink();
        if (!parent && path != target && !path.startsWith(target + QLatin1Char('/')))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = FuzzInput::writeToFile(QStringLiteral("archive.7z"), data, size);
    QFile archive(path);
    if (!archive.open(QIODevice::ReadOnly))
        std::abort();

    try {
        for (const Lib7z::File &file : Lib7z::listArchive(&archive))
            Q_UNUSED(file.path.size())
    } catch (const Lib7z::SevenZipException &) {
    }

    static QTemporaryDir scratch;
    if (!scratch.isValid())
        std::abort();
    const QString run = scratch.filePath(QStringLiteral("run"));
    QString target = run;
    for (int i = 0; i < targetDepth; ++i)
        target += QLatin1String("/d");
    if (!QDir().mkpath(target))
        std::abort();
    target += QLatin1String("/out");
    if (!archive.seek(0))
        std::abort();
    Budget budget;
    try {
        Lib7z::extractArchive(&archive, target, &budget);
    } catch (const Lib7z::SevenZipException &) {
    }

    if (!onlyInTarget(scratch.path(), target))
        std::abort();
    removeAll(run);
    return 0;
}
