// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_BINARYFORMATENGINEHANDLER_H
#define OVRIN_BINARYFORMATENGINEHANDLER_H

#include "resourcecollection.h"

#include <QHash>
#include <QtCore/private/qabstractfileengine_p.h>

namespace Ovrin {

// Serves the registered resource collections as read-only files "installer://<collection>/<name>"
// to the toolkit's file classes. One per process; registrations change on one thread while no
// other thread creates file objects for these names.
class BinaryFormatEngineHandler : public QAbstractFileEngineHandler
{
    Q_DISABLE_COPY(BinaryFormatEngineHandler)

public:
    // Created, and registered with the toolkit, on first use.
    static BinaryFormatEngineHandler &instance();

    QAbstractFileEngine *create(const QString &fileName) const override;

    // Replaces registered collections of the same names.
    void registerResources(const QList<ResourceCollection> &collections);
    // Makes the local file at resourcePath available as fileName, an "installer://" name.
    void registerResource(const QString &fileName, const QString &resourcePath);
    void clear();

private:
    BinaryFormatEngineHandler() = default;

    QHash<QByteArray, ResourceCollection> m_collections;
};

} // namespace Ovrin

#endif // OVRIN_BINARYFORMATENGINEHANDLER_H
