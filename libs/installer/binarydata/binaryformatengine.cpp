// SPDX-License-Identifier: LGPL-2.1-or-later
#include "binaryformatengine.h"

#include <QFile>
#include <QRegExp>

namespace {

// Presents resource collections to Qt's file classes as a tree of two levels. setFileName() splits
// the name and resolves it to a collection and perhaps a resource, and the other methods work from
// that result. With a resource the engine acts as a file and forwards opening, seeking and reading
// to it. Without one it acts as a directory, whose entries entryList() gathers and
// beginEntryList() hands to a StringListIterator.
constexpr int prefixLength = 12; // "installer://"

class StringListIterator : public QAbstractFileEngineIterator
{
public:
    StringListIterator(const QStringList &list, QDir::Filters filters, const QStringList &nameFilters)
        : QAbstractFileEngineIterator(filters, nameFilters), m_list(list)
    { }

    // The index starts at -1, before the first entry, so an empty list compares -1 < -1 and has no
    // next one.
    bool hasNext() const override { return m_index < m_list.size() - 1; }

    QString next() override
    {
        if (!hasNext())
            return QString();
        ++m_index;
        return currentFilePath();
    }

    QString currentFileName() const override
    {
        if (m_index < 0 || m_index >= m_list.size())
            return QString();
        return m_list.at(m_index);
    }

    // QDir drops one trailing "/" of the root "installer://"; entries of the root keep both.
    QFileInfo currentFileInfo() const override
    {
        QString dir = path();
        if (!dir.endsWith(QLatin1Char('/')))
            dir += QLatin1Char('/');
        if (dir.size() < prefixLength)
            dir = dir.leftRef(prefixLength - 2) + QLatin1String("//");
        return QFileInfo(dir + currentFileName());
    }

private:
    QStringList m_list;
    int m_index = -1;
};

} // namespace

namespace Ovrin {

BinaryFormatEngine::BinaryFormatEngine(const QHash<QByteArray, ResourceCollection> &collections,
                                       const QString &fileName)
    : m_collections(collections)
{
    // Looks the name up in m_collections, which the initializer list has to set first.
    setFileName(fileName);
}

BinaryFormatEngine::~BinaryFormatEngine() = default;

void BinaryFormatEngine::setFileName(const QString &fileName)
{
    m_fileName = fileName;

    QString path = fileName.mid(prefixLength);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);

    const QByteArray collectionName = path.section(QLatin1Char('/'), 0, 0).toUtf8();
    m_collection = m_collections.value(collectionName);
    m_collection.setName(collectionName);

    const QByteArray resourceName = path.section(QLatin1Char('/'), 1, 1).toUtf8();
    m_resource = m_collection.resourceByName(resourceName);
}

bool BinaryFormatEngine::open(QIODevice::OpenMode mode)
{
    Q_UNUSED(mode)
    return m_resource ? m_resource->open() : false;
}

bool BinaryFormatEngine::close()
{
    if (!m_resource)
        return false;
    // Asked before closing, because the result tells whether there was anything open to close.
    const bool wasOpen = m_resource->isOpen();
    m_resource->close();
    return wasOpen;
}

qint64 BinaryFormatEngine::size() const
{
    return m_resource ? m_resource->size() : 0;
}

qint64 BinaryFormatEngine::pos() const
{
    return m_resource ? m_resource->pos() : 0;
}

bool BinaryFormatEngine::seek(qint64 pos)
{
    return m_resource ? m_resource->seek(pos) : false;
}

qint64 BinaryFormatEngine::read(char *data, qint64 maxlen)
{
    return m_resource ? m_resource->read(data, maxlen) : -1;
}

bool BinaryFormatEngine::copy(const QString &newName)
{
    if (QFile::exists(newName))
        return false;

    // Unbuffered, so that a short write shows in the loop instead of being lost at close.
    QFile target(newName);
    if (!target.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;

    qint64 remaining = size();
    if (!open(QIODevice::ReadOnly))
        return false;

    constexpr qint64 chunkSize = 4096;
    char buffer[chunkSize];
    // A resource of 10000 bytes goes in chunks of 4096, 4096 and 1808 bytes. A short read or write
    // ends the copy with false.
    while (remaining > 0) {
        const qint64 chunk = qMin(remaining, chunkSize);
        if (read(buffer, chunk) != chunk || target.write(buffer, chunk) != chunk) {
            close();
            return false;
        }
        remaining -= chunk;
    }
    close();
    return true;
}

QAbstractFileEngine::FileFlags BinaryFormatEngine::fileFlags(FileFlags type) const
{
    // Only flags asked for in type are reported. A name without a resource counts as a directory,
    // and the bare root gets no ExistsFlag.
    FileFlags result;
    if ((type & FileType) && m_resource)
        result |= FileType;
    if ((type & DirectoryType) && !m_resource)
        result |= DirectoryType;
    if ((type & ExistsFlag) && (m_resource || !m_collection.name().isEmpty()))
        result |= ExistsFlag;
    return result;
}

QString BinaryFormatEngine::fileName(FileName file) const
{
    switch (file) {
    case DefaultName:
    case AbsoluteName:
    case CanonicalName:
        return m_fileName;
    case PathName:
    case AbsolutePathName:
    case CanonicalPathName:
        return m_fileName.section(QLatin1Char('/'), 0, -2, QString::SectionSkipEmpty);
    case BaseName:
        return m_fileName.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
    default:
        return QString();
    }
}

QStringList BinaryFormatEngine::entryList(QDir::Filters filters, const QStringList &filterNames) const
{
    QStringList entries;
    if (m_resource)
        return entries;

    // A collection holds only files and the root only directories, so a filter that lacks the
    // matching kind gives an empty list.
    if (!m_collection.name().isEmpty()) {
        if (filters & QDir::Files) {
            const QList<QSharedPointer<Resource>> resources = m_collection.resources();
            for (const QSharedPointer<Resource> &resource : resources)
                entries.append(QString::fromUtf8(resource->name()));
        }
    } else if (filters & QDir::Dirs) {
        // QHash keeps no order, so callers must not rely on the sequence of the collections.
        for (auto it = m_collections.cbegin(); it != m_collections.cend(); ++it)
            entries.append(QString::fromUtf8(it.key()));
    }
    entries.removeAll(QString());

    if (filterNames.isEmpty())
        return entries;

    QVector<QRegExp> patterns;
    for (const QString &name : filterNames)
        patterns.append(QRegExp(name, Qt::CaseInsensitive, QRegExp::Wildcard));

    QStringList matching;
    for (const QString &entry : qAsConst(entries)) {
        for (const QRegExp &pattern : qAsConst(patterns)) {
            if (pattern.exactMatch(entry)) {
                matching.append(entry);
                // One match is enough; without the break an entry that fits two patterns would be
                // listed twice.
                break;
            }
        }
    }
    return matching;
}

QAbstractFileEngine::Iterator *BinaryFormatEngine::beginEntryList(QDir::Filters filters,
                                                                  const QStringList &filterNames)
{
    return new StringListIterator(entryList(filters, filterNames), filters, filterNames);
}

} // namespace Ovrin
