// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_RESOURCECOLLECTION_H
#define OVRIN_RESOURCECOLLECTION_H

#include "resource.h"

#include <QByteArray>
#include <QList>
#include <QSharedPointer>

namespace Ovrin {

// A named list of shared resources; names need not be unique.
class ResourceCollection
{
public:
    // An empty collection named by a fresh braced UUID.
    ResourceCollection();
    explicit ResourceCollection(const QByteArray &name);

    QByteArray name() const;
    void setName(const QByteArray &name);

    QList<QSharedPointer<Resource>> resources() const;
    // The first resource of that name, or null.
    QSharedPointer<Resource> resourceByName(const QByteArray &name) const;

    // The resources lose their QObject parent; the shared pointers own them.
    void appendResource(const QSharedPointer<Resource> &resource);
    void appendResources(const QList<QSharedPointer<Resource>> &resources);

private:
    QByteArray m_name;
    QList<QSharedPointer<Resource>> m_resources;
};

} // namespace Ovrin

#endif // OVRIN_RESOURCECOLLECTION_H
