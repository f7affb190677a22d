// SPDX-License-Identifier: LGPL-2.1-or-later
#include "binarycontent.h"

#include "errors.h"
#include "fileutils.h"
#include "streamio.h"

#include <QCoreApplication>
#include <QFile>
#include <QtEndian>

#include <limits>

namespace Ovrin {

namespace {

// Reads and writes the data block at the end of a file: meta resources, operations, the resource
// collection index and a trailer ending in the cookie. Reading works backwards: findMagicCookie()
// locates the cookie, binaryLayout() derives the trailer and the start of the data from it, and
// readBinaryContent() loads what the caller asked for. writeBinaryContent() puts out the same
// fields in the same order, so both sides must change together. The trailer stores ranges relative
// to the start of the data, so the block can follow a program of any length.
constexpr qint64 searchWindow = 1024 * 1024;
// Collection index range, operations range, count, content size, marker and cookie.
constexpr qint64 fixedTrailerSize = 64;
constexpr qint64 rangeSize = 16;

const QByteArray metaResourcesName = QByteArrayLiteral("QResources");

QString trLayout(const char *text)
{
    return QCoreApplication::translate("BinaryLayout", text);
}

QString trContent(const char *text)
{
    return QCoreApplication::translate("BinaryContent", text);
}

// Tests the sign itself because callers get pos by subtracting sizes read from the file.
bool seekTo(QFile *file, qint64 pos)
{
    return pos >= 0 && file->seek(pos);
}

} // namespace

qint64 BinaryContent::findMagicCookie(QFile *file, quint64 cookie)
{
    const qint64 size = file->size();
    const qint64 window = qMin(size, searchWindow);

    QByteArray data;
    if (window > 0) {
        // A mapping does not move the file position, so only the fallback below has to save and
        // restore it.
        if (uchar *mapped = file->map(size - window, window)) {
            data = QByteArray(reinterpret_cast<const char *>(mapped), int(window));
            file->unmap(mapped);
        } else {
            const qint64 oldPos = file->pos();
            data.resize(int(window));
            try {
                if (!file->seek(size - window))
                    throw Error(file->errorString());
                blockingRead(file, data.data(), window);
            } catch (...) {
                file->seek(oldPos);
                throw;
            }
            file->seek(oldPos);
        }
    }

    // Going backwards makes the last occurrence win, so the same bytes earlier in the file are not
    // taken for the trailer. In a file of 3145728 bytes the window is 1048576, and a hit at i =
    // 1048568 gives position 3145720. With fewer than eight bytes i starts negative and the error
    // below is thrown.
    for (qint64 i = window - 8; i >= 0; --i) {
        if (qFromLittleEndian<quint64>(data.constData() + i) == cookie)
            return size - window + i;
    }
    throw Error(QCoreApplication::translate("Ovrin", "No marker found, stopped after %1.")
                    .arg(humanReadableSize(window, 2)));
}

BinaryLayout BinaryContent::binaryLayout(QFile *file, quint64 cookie)
{
    BinaryLayout layout;
    const qint64 cookiePos = findMagicCookie(file, cookie);
    layout.contentEnd = cookiePos + 8;

    // Count, content size, marker and cookie take eight bytes each, so the count lies 32 bytes
    // before the end. It is read first because the start of the trailer depends on it.
    const qint64 countPos = layout.contentEnd - 32;
    if (!seekTo(file, countPos)) {
        throw Error(trLayout("Cannot seek to %1 to read the embedded meta data count.")
                        .arg(QString::number(countPos)));
    }
    const qint64 count = retrieveInt64(file);
    if (count < 0) {
        throw Error(trLayout("Unexpected mismatch of meta resources. Read %1, expected: %2.")
                        .arg(QString::number(0), QString::number(count)));
    }
    // Keeps the size of the trailer within qint64, so the subtraction below cannot overflow.
    if (count > (std::numeric_limits<qint64>::max() - fixedTrailerSize) / rangeSize)
        throw Error(trLayout("Invalid meta resource count %1.").arg(QString::number(count)));

    // With contentEnd 1000 and two meta resources the trailer takes 2 * 16 + 64 = 96 bytes and
    // starts at 904. A count too large for the file makes this negative, which seekTo() refuses.
    const qint64 trailerStart = layout.contentEnd - rangeSize * count - fixedTrailerSize;
    if (!seekTo(file, trailerStart)) {
        throw Error(trLayout("Cannot seek to %1 to read the resource collection segment.")
                        .arg(QString::number(trailerStart)));
    }

    // The ranges are checked once the start of the data is known.
    const qint64 indexStart = retrieveInt64(file);
    const qint64 indexLength = retrieveInt64(file);
    QVector<QPair<qint64, qint64>> metaRanges;
    for (qint64 i = 0; i < count; ++i) {
        const qint64 start = retrieveInt64(file);
        const qint64 length = retrieveInt64(file);
        metaRanges.append(qMakePair(start, length));
    }
    const qint64 operationsStart = retrieveInt64(file);
    const qint64 operationsLength = retrieveInt64(file);
    retrieveInt64(file); // the count again
    layout.contentSize = retrieveInt64(file);
    layout.marker = retrieveInt64(file);
    layout.cookie = quint64(retrieveInt64(file));

    // The data runs from its start up to the trailer, which ends the content.
    if (layout.contentSize < layout.contentEnd - trailerStart || layout.contentSize > layout.contentEnd)
        throw Error(trLayout("Invalid content size %1.").arg(QString::number(layout.contentSize)));
    // Continuing the example, a content size of 600 puts the end of the program at 400 and leaves
    // 904 - 400 = 504 bytes of data. The check above keeps both results from being negative.
    layout.executableEnd = layout.contentEnd - layout.contentSize;
    const qint64 dataSize = trailerStart - layout.executableEnd;

    // Turns a stored range into an absolute one. Comparing length with dataSize - start avoids the
    // overflow of start + length: with 504 bytes of data, start 500 and length 8 fail because 8 >
    // 4.
    const auto checked = [dataSize, &layout](qint64 start, qint64 length, const QString &what) {
        if (start < 0 || length < 0 || start > dataSize || length > dataSize - start) {
            throw Error(trLayout("The %1 (start %2, length %3) lies outside the data.")
                            .arg(what, QString::number(start), QString::number(length)));
        }
        return Range<qint64>::fromStartAndLength(start + layout.executableEnd, length);
    };
    layout.collectionIndexSegment = checked(indexStart, indexLength, trLayout("resource collection index"));
    for (const auto &range : qAsConst(metaRanges))
        layout.metaResourceSegments.append(checked(range.first, range.second, trLayout("meta resource")));
    layout.operationDataSegment = checked(operationsStart, operationsLength, trLayout("operation data"));

    return layout;
}

void BinaryContent::readBinaryContent(QFile *file, QList<OperationBlob> *operations,
                                      ResourceCollectionManager *manager, qint64 *marker, quint64 cookie)
{
    const BinaryLayout layout = binaryLayout(file, cookie);

    if (manager) {
        manager->clear();
        ResourceCollection metaResources(metaResourcesName);
        for (const Range<qint64> &segment : layout.metaResourceSegments)
            metaResources.appendResource(QSharedPointer<Resource>(new Resource(file->fileName(), segment)));
        manager->insertCollection(metaResources);
    }

    if (operations) {
        const Range<qint64> &segment = layout.operationDataSegment;
        if (!seekTo(file, segment.start())) {
            throw Error(trContent("Cannot seek to %1 to read the operation data.")
                            .arg(QString::number(segment.start())));
        }
        // Each operation takes at least the two counts of its empty strings.
        const qint64 count = retrieveInt64(file);
        // The opening and closing counts take 16 bytes together, so a segment of 48 bytes holds at
        // most (48 - 16) / 16 = 2 operations. The bound stops a false count before the loop
        // starts.
        if (count < 0 || count > (segment.length() - 16) / 16)
            throw Error(trContent("Invalid operation count %1.").arg(QString::number(count)));
        for (qint64 i = 0; i < count; ++i) {
            const QString name = retrieveString(file);
            const QString xml = retrieveString(file);
            // Eight bytes must remain for the closing count.
            if (file->pos() > segment.end() - 8)
                throw Error(trContent("The operation data runs past its segment."));
            operations->append(OperationBlob(name, xml));
        }
        const qint64 closingCount = retrieveInt64(file);
        if (closingCount != count) {
            throw Error(trContent("Mismatch of operation counts: %1 at the start, %2 at the end.")
                            .arg(QString::number(count), QString::number(closingCount)));
        }
    }

    if (manager) {
        const Range<qint64> &segment = layout.collectionIndexSegment;
        if (!seekTo(file, segment.start())) {
            throw Error(trContent("Cannot seek to %1 to read the resource collection block.")
                            .arg(QString::number(segment.start())));
        }
        manager->read(file, layout.executableEnd);
        if (file->pos() > segment.end())
            throw Error(trContent("The resource collection index runs past its segment."));
    }

    if (marker)
        *marker = layout.marker;
}

void BinaryContent::writeBinaryContent(QFile *out, const QList<OperationBlob> &operations,
                                       const ResourceCollectionManager &manager, qint64 marker,
                                       quint64 cookie)
{
    const qint64 dataStart = out->pos();
    ResourceCollectionManager copy = manager;

    QVector<Range<qint64>> metaSegments;
    const ResourceCollection metaResources = copy.collectionByName(metaResourcesName);
    for (const QSharedPointer<Resource> &resource : metaResources.resources()) {
        const bool wasOpen = resource->isOpen();
        if (!wasOpen && !resource->open())
            throw Error(trContent("Cannot open meta resource %1.").arg(resource->errorString()));
        // A resource that was already open may stand at any position, and the copy has to begin at
        // its first byte.
        resource->seek(0);
        const qint64 start = out->pos();
        Resource::copyData(resource.data(), out);
        metaSegments.append(Range<qint64>::fromStartAndEnd(start, out->pos()));
        if (!wasOpen)
            resource->close();
    }
    // The trailer lists the meta resources by range, so they are taken out before the other
    // collections are written.
    copy.removeCollection(metaResourcesName);

    const qint64 operationsStart = out->pos();
    appendInt64(out, operations.count());
    for (const OperationBlob &blob : operations) {
        appendString(out, blob.name);
        appendString(out, blob.xml);
    }
    appendInt64(out, operations.count());
    const Range<qint64> operationsSegment = Range<qint64>::fromStartAndEnd(operationsStart, out->pos());

    const Range<qint64> indexSegment = copy.write(out, -dataStart);

    // The segments were recorded as absolute positions; moving them by -dataStart gives the
    // relative form that binaryLayout() expects.
    appendInt64Range(out, indexSegment.moved(-dataStart));
    for (const Range<qint64> &segment : qAsConst(metaSegments))
        appendInt64Range(out, segment.moved(-dataStart));
    appendInt64Range(out, operationsSegment.moved(-dataStart));
    appendInt64(out, metaSegments.count());
    // The 24 bytes are this field, the marker and the cookie, still to be written. With 504 bytes
    // of data and two meta resources, 504 + 64 + 8 = 576 bytes are out by now and the size is 600.
    appendInt64(out, out->pos() - dataStart + 24);
    appendInt64(out, marker);
    appendInt64(out, qint64(cookie));
}

} // namespace Ovrin
