// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_RESOURCECOLLECTIONMANAGER_H
#define OVRIN_RESOURCECOLLECTIONMANAGER_H

#include "range.h"
#include "resourcecollection.h"

#include <QHash>

QT_BEGIN_NAMESPACE
class QFileDevice;
QT_END_NAMESPACE

namespace Ovrin {

// The resource collections of one data file, by name, with the reader and writer of their block.
class ResourceCollectionManager
{
public:
    // Replaces a collection of the same name.
    void insertCollection(const ResourceCollection &collection);
    void removeCollection(const QByteArray &name);
    // The stored collection, or an empty one named by a fresh UUID.
    ResourceCollection collectionByName(const QByteArray &name) const;
    QList<ResourceCollection> collections() const;
    int collectionCount() const;
    void clear();

    // Reads the collection index at the device's position; offset is added to every stored
    // position. Damaged counts and ranges are refused with Ovrin::Error.
    void read(QFileDevice *device, qint64 offset);
    // Writes the whole block at the current position, storing positions plus offset. Returns the
    // absolute range of the index written.
    Range<qint64> write(QFileDevice *out, qint64 offset) const;

private:
    QHash<QByteArray, ResourceCollection> m_collections;
};

} // namespace Ovrin

#endif // OVRIN_RESOURCECOLLECTIONMANAGER_H
