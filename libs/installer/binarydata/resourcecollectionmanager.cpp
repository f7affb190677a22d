// SPDX-License-Identifier: LGPL-2.1-or-later
#include "resourcecollectionmanager.h"

#include "errors.h"
#include "streamio.h"

#include <QCoreApplication>
#include <QFileDevice>

namespace Ovrin {

namespace {

// Smallest table row: an empty name (its count) and a range.
constexpr qint64 minimumRowSize = 24;

QString tr(const char *text)
{
    // The context string is part of the translation lookup; changing it detaches these messages
    // from their translated texts.
    return QCoreApplication::translate("ResourceCollectionManager", text);
}

// True when [start, start + length) lies inside [first, last), without overflow.
bool fitsWithin(qint64 start, qint64 length, qint64 first, qint64 last)
{
    // The start is checked first, so with a non-negative first the subtraction cannot overflow, as
    // start + length could. In [0, 100), start 90 with length 20 fails because 20 > 10, while
    // start 100 with length 0 passes.
    return start >= first && length >= 0 && start <= last && length <= last - start;
}

// Names are parts of "installer://" paths. One that makes an empty part there names the level
// above instead: a collection "/a" would be listed by the root as a child that is the root.
bool isPathPart(const QByteArray &name)
{
    // "a/b" passes; "", "/a", "a/" and "a//b" are refused.
    return !name.isEmpty() && !name.startsWith('/') && !name.endsWith('/') && !name.contains("//");
}

void seekOrThrow(QFileDevice *device, qint64 pos)
{
    if (!device->seek(pos)) {
        throw Error(tr("Cannot seek to %1 in the resource collection block: %2")
                        .arg(QString::number(pos), device->errorString()));
    }
}

} // namespace

void ResourceCollectionManager::insertCollection(const ResourceCollection &collection)
{
    m_collections.insert(collection.name(), collection);
}

void ResourceCollectionManager::removeCollection(const QByteArray &name)
{
    m_collections.remove(name);
}

ResourceCollection ResourceCollectionManager::collectionByName(const QByteArray &name) const
{
    // A miss can be told by its name(), which differs from the one asked for.
    return m_collections.value(name);
}

QList<ResourceCollection> ResourceCollectionManager::collections() const
{
    // The order is that of the hash, not of insertion.
    return m_collections.values();
}

int ResourceCollectionManager::collectionCount() const
{
    return m_collections.count();
}

void ResourceCollectionManager::clear()
{
    m_collections.clear();
}

// The index is a count, one row per collection (name, body start, body length) and the count
// again. A body is a count, one row per resource (name, start, length) and then the data. Nothing
// is cleared first, and each collection is inserted once its table is read, so an error further on
// leaves the earlier ones in place.
void ResourceCollectionManager::read(QFileDevice *device, qint64 offset)
{
    // The bodies lie between the start of the data and the index; every stored range must stay
    // there, and all tables together cannot hold more rows than fit in that space.
    const qint64 indexStart = device->pos();
    const qint64 blockSize = indexStart - offset;
    if (offset < 0 || blockSize < 0)
        throw Error(
            tr("Invalid position %1 of the resource collection index.").arg(QString::number(indexStart)));

    const qint64 count = retrieveInt64(device);
    const qint64 left = device->size() - device->pos();
    // The 8 bytes taken off are the closing count: with 56 bytes left, at most (56 - 8) / 24 = 2
    // rows fit.
    if (count < 0 || count > (left - 8) / minimumRowSize)
        throw Error(tr("Invalid resource collection count %1.").arg(QString::number(count)));

    // One budget for all collections. Bodies are not checked for overlap, so without it many index
    // rows could point at the same table and multiply the resources created. A block of 800 bytes
    // allows 33 rows.
    qint64 rowsLeft = blockSize / minimumRowSize;
    for (qint64 i = 0; i < count; ++i) {
        const QByteArray name = retrieveByteArray(device);
        if (!isPathPart(name))
            throw Error(tr("Invalid resource collection name \"%1\".").arg(QString::fromUtf8(name)));
        const qint64 bodyStart = retrieveInt64(device);
        const qint64 bodyLength = retrieveInt64(device);
        // A body holds at least its 8-byte count. Checking the range before bodyEnd is computed
        // keeps that sum from overflowing.
        if (!fitsWithin(bodyStart, bodyLength, 0, blockSize) || bodyLength < 8) {
            throw Error(
                tr("Invalid range %1, %2 of the resource collection %3.")
                    .arg(QString::number(bodyStart), QString::number(bodyLength), QString::fromUtf8(name)));
        }
        const qint64 bodyEnd = bodyStart + bodyLength;
        // Reading the body moves the device away from the index; this is where the next index row
        // starts.
        const qint64 indexPos = device->pos();

        seekOrThrow(device, bodyStart + offset);
        const qint64 resourceCount = retrieveInt64(device);
        if (resourceCount < 0 || resourceCount > (bodyLength - 8) / minimumRowSize
            || resourceCount > rowsLeft) {
            throw Error(tr("Invalid resource count %1 in the resource collection %2.")
                            .arg(QString::number(resourceCount), QString::fromUtf8(name)));
        }
        rowsLeft -= resourceCount;

        ResourceCollection collection(name);
        for (qint64 j = 0; j < resourceCount; ++j) {
            const QByteArray resourceName = retrieveByteArray(device);
            if (!isPathPart(resourceName)) {
                throw Error(tr("Invalid resource name \"%1\" in the resource collection %2.")
                                .arg(QString::fromUtf8(resourceName), QString::fromUtf8(name)));
            }
            const qint64 start = retrieveInt64(device);
            const qint64 length = retrieveInt64(device);
            // Stored positions are compared with the stored body range, but the device position is
            // absolute, hence the added offset. The second test refuses a table that runs past its
            // own body.
            if (!fitsWithin(start, length, bodyStart, bodyEnd) || device->pos() > bodyEnd + offset) {
                throw Error(tr("Invalid range %1, %2 of the resource %3 in the resource collection %4.")
                                .arg(QString::number(start), QString::number(length),
                                     QString::fromUtf8(resourceName), QString::fromUtf8(name)));
            }
            // No data is read here: the resource opens the file by this name later. Its default
            // name and whole-file range are replaced below.
            QSharedPointer<Resource> resource(new Resource(device->fileName()));
            resource->setName(resourceName);
            resource->setSegment(Range<qint64>::fromStartAndLength(start + offset, length));
            collection.appendResource(resource);
        }

        seekOrThrow(device, indexPos);
        insertCollection(collection);
    }

    const qint64 closingCount = retrieveInt64(device);
    if (closingCount != count) {
        throw Error(tr("Mismatch of resource collection counts: %1 at the start of the index, %2 at its end.")
                        .arg(QString::number(count), QString::number(closingCount)));
    }
}

// The offset has the opposite sign to that of read(): for data beginning at 200, write with -200
// and read with 200. The returned index range is absolute, without the offset, and its start is
// where read() must begin.
Range<qint64> ResourceCollectionManager::write(QFileDevice *out, qint64 offset) const
{
    QList<QPair<QByteArray, Range<qint64>>> index;

    appendInt64(out, m_collections.count());
    for (const ResourceCollection &collection : m_collections) {
        const qint64 bodyStart = out->pos();
        const QList<QSharedPointer<Resource>> resources = collection.resources();
        appendInt64(out, resources.count());

        // Finds where the data begins after the table, since the rows are written before the bytes
        // they point to. With 1000 as position, offset -200 and names "a" and "bc", it is 800 + 25
        // + 26 = 851; a first resource of 10 bytes puts the second at 861. The 24 must match the
        // row layout written below.
        qint64 dataPos = out->pos() + offset;
        for (const QSharedPointer<Resource> &resource : resources)
            dataPos += 24 + resource->name().size();

        for (const QSharedPointer<Resource> &resource : resources) {
            appendByteArray(out, resource->name());
            appendInt64Range(out, Range<qint64>::fromStartAndLength(dataPos, resource->size()));
            dataPos += resource->size();
        }

        for (const QSharedPointer<Resource> &resource : resources) {
            // Resources must be closed on entry, as open() refuses one already open. A fresh open
            // also starts at position 0, which copyData() needs.
            if (!resource->open()) {
                throw Error(tr("Cannot open resource %1: %2")
                                .arg(QString::fromUtf8(resource->name()), resource->errorString()));
            }
            Resource::copyData(resource.data(), out);
        }

        // Taken after the copying, so the range covers the count, table and data.
        index.append(qMakePair(collection.name(),
                               Range<qint64>::fromStartAndEnd(bodyStart + offset, out->pos() + offset)));
    }

    const qint64 indexStart = out->pos();
    appendInt64(out, index.count());
    for (const auto &entry : qAsConst(index)) {
        appendByteArray(out, entry.first);
        appendInt64Range(out, entry.second);
    }
    appendInt64(out, index.count());

    return Range<qint64>::fromStartAndEnd(indexStart, out->pos());
}

} // namespace Ovrin
