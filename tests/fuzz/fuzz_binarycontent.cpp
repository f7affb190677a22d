// SPDX-License-Identifier: LGPL-2.1-or-later
// Feeds arbitrary bytes to the program data reader as a data file, then reads every resource it
// yields. Any Ovrin::Error is a clean refusal; a crash, a leak, a hang or a huge allocation is not.

#include "binarycontent.h"
#include "errors.h"
#include "fileio.h"

#include "fuzzinput.h"

#include <QFile>

#include <cstdint>
#include <cstdlib>

namespace {

void readAs(const QString &path, qint64 size, quint64 cookie)
{
    QFile file(path);
    Ovrin::openForRead(&file);

    QList<Ovrin::OperationBlob> operations;
    Ovrin::ResourceCollectionManager manager;
    qint64 marker = 0;
    try {
        Ovrin::BinaryContent::readBinaryContent(&file, &operations, &manager, &marker, cookie);
    } catch (const Ovrin::Error &) {
        return;
    }

    for (const Ovrin::ResourceCollection &collection : manager.collections()) {
        for (const QSharedPointer<Ovrin::Resource> &resource : collection.resources()) {
            const Range<qint64> segment = resource->segment();
            if (segment.start() < 0 || segment.length() < 0 || segment.end() > size)
                std::abort();
            if (!resource->open())
                continue;
            const QByteArray bytes = resource->readAll();
            if (bytes.size() != segment.length())
                std::abort();
            resource->close();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = FuzzInput::writeToFile(QStringLiteral("fuzz.dat"), data, size);
    readAs(path, qint64(size), Ovrin::AppendedDataCookie);
    readAs(path, qint64(size), Ovrin::DataFileCookie);
    return 0;
}
