// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_RESOURCE_H
#define OVRIN_RESOURCE_H

#include "range.h"

#include <QByteArray>
#include <QFile>
#include <QIODevice>

namespace Ovrin {

// A read-only device over a byte range of a file. The file is opened by name when the resource
// is opened, so each resource has a handle of its own.
class Resource : public QIODevice
{
    Q_OBJECT
    Q_DISABLE_COPY(Resource)

public:
    // The whole file, named after its file name.
    explicit Resource(const QString &path);
    // The whole file under the given name.
    Resource(const QString &path, const QByteArray &name);
    // A byte range of the file, named after its file name.
    Resource(const QString &path, const Range<qint64> &segment);
    ~Resource() override;

    // Opens the file and the device read-only; false when already open or on failure.
    bool open();
    // Only sets the device's open mode, the file stays closed.
    bool open(OpenMode mode) override;
    void close() override;

    qint64 size() const override;
    bool seek(qint64 pos) override;

    QByteArray name() const;
    void setName(const QByteArray &name);

    Range<qint64> segment() const;
    void setSegment(const Range<qint64> &segment);

    // Copies every byte from the resource's current position to out; throws Ovrin::Error.
    static void copyData(Resource *resource, QFileDevice *out);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    bool openFile(QString *error);
    // The name stays here: a file opened by its descriptor has none.
    QString m_path;
    QFile m_file;
    QByteArray m_name;
    Range<qint64> m_segment;
};

} // namespace Ovrin

#endif // OVRIN_RESOURCE_H
