// SPDX-License-Identifier: LGPL-2.1-or-later
#include "binaryformatenginehandler.h"

#include "binaryformatengine.h"

namespace Ovrin {

namespace {

// Decides which file names belong to the resource collections and creates an engine for each of
// them. The registering methods fill one hash, keyed by collection name, and create() passes it to
// the new engine, which keeps its own copy. A later registration therefore reaches only engines
// created after it.
const QLatin1String prefix("installer://");
// The root as QDir passes it on, with one of the two slashes dropped.
const QLatin1String collapsedRoot("installer:/");

} // namespace

BinaryFormatEngineHandler &BinaryFormatEngineHandler::instance()
{
    static BinaryFormatEngineHandler handler;
    return handler;
}

QAbstractFileEngine *BinaryFormatEngineHandler::create(const QString &fileName) const
{
    if (!fileName.startsWith(prefix, Qt::CaseInsensitive)
        && fileName.compare(collapsedRoot, Qt::CaseInsensitive) != 0) {
        // A null result tells Qt to look for another way to serve the name.
        return nullptr;
    }
    return new BinaryFormatEngine(m_collections, fileName);
}

void BinaryFormatEngineHandler::registerResources(const QList<ResourceCollection> &collections)
{
    for (const ResourceCollection &collection : collections)
        m_collections.insert(collection.name(), collection);
}

void BinaryFormatEngineHandler::registerResource(const QString &fileName, const QString &resourcePath)
{
    QString path = fileName.mid(prefix.size());
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);

    const QByteArray resourceName = path.section(QLatin1Char('/'), 1, 1).toUtf8();
    const QByteArray collectionName = path.section(QLatin1Char('/'), 0, 0).toUtf8();

    // value() returns a copy, or an empty collection for a new name, so the extended collection
    // has to be inserted again below.
    ResourceCollection collection = m_collections.value(collectionName);
    collection.setName(collectionName);
    collection.appendResource(QSharedPointer<Resource>(new Resource(resourcePath, resourceName)));
    m_collections.insert(collectionName, collection);
}

void BinaryFormatEngineHandler::clear()
{
    m_collections.clear();
}

} // namespace Ovrin
