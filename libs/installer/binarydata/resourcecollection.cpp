// SPDX-License-Identifier: LGPL-2.1-or-later
#include "resourcecollection.h"

#include <QUuid>

namespace Ovrin {

// Groups resources under one name, in the order they were appended. Copies of a collection share
// the same Resource objects through the shared pointers, so a change to a resource shows in each
// copy.
ResourceCollection::ResourceCollection() : m_name(QUuid::createUuid().toByteArray()) { }

ResourceCollection::ResourceCollection(const QByteArray &name) : m_name(name) { }

QByteArray ResourceCollection::name() const
{
    return m_name;
}

void ResourceCollection::setName(const QByteArray &name)
{
    m_name = name;
}

QList<QSharedPointer<Resource>> ResourceCollection::resources() const
{
    return m_resources;
}

QSharedPointer<Resource> ResourceCollection::resourceByName(const QByteArray &name) const
{
    // A linear search, so with duplicate names the earliest appended wins.
    for (const QSharedPointer<Resource> &resource : m_resources) {
        if (resource->name() == name)
            return resource;
    }
    return QSharedPointer<Resource>();
}

void ResourceCollection::appendResource(const QSharedPointer<Resource> &resource)
{
    // A QObject parent deletes its children, which would free the resource a second time beside
    // the shared pointer. The pointer must not be null.
    resource->setParent(nullptr);
    m_resources.append(resource);
}

void ResourceCollection::appendResources(const QList<QSharedPointer<Resource>> &resources)
{
    for (const QSharedPointer<Resource> &resource : resources)
        appendResource(resource);
}

} // namespace Ovrin
