// SPDX-License-Identifier: LGPL-2.1-or-later
#include "savefile.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <private/qabstractfileengine_p.h>

#include <memory>

namespace Ovrin {

// Writes new content to a randomly named file in the final file's folder and renames it over the
// final file at the end. open() creates that file and points fileName() at it, writes go through
// QFile, and commit() flushes, closes and renames. A failed commit() and the destructor go through
// discard(), which removes the new file and restores the name.
SaveFile::SaveFile(const QString &name, QObject *parent) : QFile(name, parent), m_finalName(name) { }

SaveFile::~SaveFile()
{
    discard();
}

bool SaveFile::open(OpenMode mode)
{
    if (isOpen() || m_finalName.isEmpty())
        return false;
    m_canceled = false;
    // As QSaveFile does: a link stays a link, the file it points to is replaced.
    const QFileInfo info(m_finalName);
    // A link to a missing file has no canonical path, so its stated target is used.
    if (info.isSymLink())
        m_finalName = info.exists() ? info.canonicalFilePath() : info.symLinkTarget();
    // The slash stays with the folder: /etc/a.conf splits into /etc/ and a.conf, a bare name into
    // nothing and itself.
    const int slash = m_finalName.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QString() : m_finalName.left(slash + 1);
    const QString base = m_finalName.mid(slash + 1);
    const bool existed = QFile::exists(m_finalName);
    const Permissions permissions = existed ? QFile::permissions(m_finalName) : Permissions();
    for (int attempt = 0; attempt < 16; ++attempt) {
        setFileName(folder + QLatin1Char('.') + base + QLatin1Char('.')
                    + QString::number(QRandomGenerator::global()->generate64(), 36));
        // NewOnly refuses a name in use, so no existing file is overwritten.
        if (QFile::open((mode & ~(Append | Truncate)) | WriteOnly | NewOnly)) {
            if (existed)
                setPermissions(permissions);
            return true;
        }
        if (error() != OpenError || !QFile::exists(fileName()))
            break; // anything but a name in use
    }
    setFileName(m_finalName);
    return false;
}

void SaveFile::cancelWriting()
{
    m_canceled = true;
}

bool SaveFile::commit()
{
    if (!isOpen())
        return false;
    // Judged before close(); errors from closing are checked after it.
    const bool written = !m_canceled && flush() && error() == NoError;
    close();
    if (!written || error() != NoError) {
        discard();
        return false;
    }
    const QString temporary = fileName();
    // The engine the name has: renaming over the final file is one step, through the server too.
    std::unique_ptr<QAbstractFileEngine> engine(QAbstractFileEngine::create(temporary));
    if (!engine->renameOverwrite(m_finalName)) {
        setErrorString(engine->errorString());
        discard();
        return false;
    }
    setFileName(m_finalName);
    return true;
}

void SaveFile::discard()
{
    if (isOpen())
        close();
    // The names are equal again after a successful commit(), so nothing is removed then.
    if (fileName() != m_finalName) {
        QFile::remove(fileName());
        setFileName(m_finalName);
    }
}

} // namespace Ovrin
