// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_BINARYFORMATENGINE_H
#define OVRIN_BINARYFORMATENGINE_H

#include "resourcecollection.h"

#include <QHash>
#include <QtCore/private/qabstractfileengine_p.h>

namespace Ovrin {

// A read-only file engine for one name "installer://<collection>/<resource>" over a snapshot
// of the registered collections. A name with only a collection part is that collection as a
// directory; the bare prefix is the directory of all collections.
class BinaryFormatEngine : public QAbstractFileEngine
{
    Q_DISABLE_COPY(BinaryFormatEngine)

public:
    BinaryFormatEngine(const QHash<QByteArray, ResourceCollection> &collections, const QString &fileName);
    ~BinaryFormatEngine() override;

    // Always read-only, whatever the mode asks for.
    bool open(QIODevice::OpenMode mode) override;
    bool close() override;
    qint64 size() const override;
    qint64 pos() const override;
    bool seek(qint64 pos) override;
    // Copies the resource to a new local file; false when newName exists.
    bool copy(const QString &newName) override;

    QStringList entryList(QDir::Filters filters, const QStringList &filterNames) const override;
    FileFlags fileFlags(FileFlags type = FileInfoAll) const override;
    QString fileName(FileName file = DefaultName) const override;
    void setFileName(const QString &fileName) override;

    Iterator *beginEntryList(QDir::Filters filters, const QStringList &filterNames) override;
    qint64 read(char *data, qint64 maxlen) override;

private:
    QString m_fileName;
    ResourceCollection m_collection;
    QSharedPointer<Resource> m_resource;
    QHash<QByteArray, ResourceCollection> m_collections;
};

} // namespace Ovrin

#endif // OVRIN_BINARYFORMATENGINE_H
