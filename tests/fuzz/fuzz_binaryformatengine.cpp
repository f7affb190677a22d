// SPDX-License-Identifier: LGPL-2.1-or-later
// Reads arbitrary bytes as a data file and serves its collections as the "installer://" file
// system: every entry that a listing shows is read through the toolkit's file classes, and
// every resource with a plain name reads the same bytes there as directly.
#include "binarycontent.h"
#include "binaryformatenginehandler.h"
#include "errors.h"
#include "fileio.h"

#include "fuzzinput.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <cstdlib>

namespace {

// Names the engine can address: non-empty UTF-8 without a separator.
bool isPlain(const QByteArray &name)
{
    // Invalid UTF-8 fails the round trip: a lone 0xFF byte decodes to U+FFFD, which encodes back
    // as three other bytes.
    return !name.isEmpty() && !name.contains('/') && QString::fromUtf8(name).toUtf8() == name;
}

void readListed()
{
    QDirIterator it(QStringLiteral("installer://"), QDir::AllEntries | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    int count = 0;
    // The cap ends the walk after 4095 entries, so a data file with a huge listing can't stall the
    // run.
    while (it.hasNext() && ++count < 4096) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isDir())
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const qint64 size = file.size();
        const QByteArray bytes = file.readAll();
        if (bytes.size() != size)
            std::abort();
        // Asking for size bytes from the middle also tests the stop at the end: with 5 bytes it
        // seeks to 2 and must get just the last 3. Sizes 0 and 1 are left out, as their middle is
        // offset 0.
        if (size > 1 && (!file.seek(size / 2) || file.read(size) != bytes.mid(int(size / 2))))
            std::abort();
    }
}

void compareWithResources(const Ovrin::ResourceCollectionManager &manager)
{
    for (const Ovrin::ResourceCollection &collection : manager.collections()) {
        if (!isPlain(collection.name()))
            continue;
        for (const QSharedPointer<Ovrin::Resource> &resource : collection.resources()) {
            // A path can lead to just one of several resources with the same name, so only the one
            // that the lookup by name returns is compared.
            if (!isPlain(resource->name()) || collection.resourceByName(resource->name()) != resource)
                continue;
            if (!resource->open())
                continue;
            const QByteArray direct = resource->readAll();
            // Closed before the engine opens the same content, so that the two reads don't
            // overlap.
            resource->close();

            QFile file(QLatin1String("installer://") + QString::fromUtf8(collection.name())
                       + QLatin1Char('/') + QString::fromUtf8(resource->name()));
            // A resource that opened directly must open by its path too; a failed open counts as a
            // mismatch.
            if (!file.open(QIODevice::ReadOnly) || file.readAll() != direct)
                std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = FuzzInput::writeToFile(QStringLiteral("fuzz.dat"), data, size);
    for (const quint64 cookie : {Ovrin::AppendedDataCookie, Ovrin::DataFileCookie}) {
        QFile file(path);
        Ovrin::openForRead(&file);
        Ovrin::ResourceCollectionManager manager;
        try {
            Ovrin::BinaryContent::readBinaryContent(&file, nullptr, &manager, nullptr, cookie);
        } catch (const Ovrin::Error &) {
            continue;
        }
        Ovrin::BinaryFormatEngineHandler &handler = Ovrin::BinaryFormatEngineHandler::instance();
        handler.registerResources(manager.collections());
        readListed();
        compareWithResources(manager);
        // The handler is a single instance that outlives this loop. Without clearing, these
        // collections could show up in the listing for the next cookie or the next input.
        handler.clear();
    }
    return 0;
}
