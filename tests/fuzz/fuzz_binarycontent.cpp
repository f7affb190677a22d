// SPDX-License-Identifier: LGPL-2.1-or-later
// Feeds arbitrary bytes to the program data reader as a data file, then reads every resource it
// yields. Any Ovrin::Error is a clean refusal; a crash, a leak, a hang or a huge allocation is not.

#include "binarycontent.h"
#include "errors.h"
#include "fileio.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

QString dataFile()
{
    static QTemporaryDir dir;
    if (!dir.isValid())
        std::abort();
    return dir.filePath(QStringLiteral("fuzz.dat"));
}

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

void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) { }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Refusals log warnings; they are expected here.
    qInstallMessageHandler(dropMessage);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = dataFile();
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        if (file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
            std::abort();
    }
    readAs(path, qint64(size), Ovrin::AppendedDataCookie);
    readAs(path, qint64(size), Ovrin::DataFileCookie);
    return 0;
}
