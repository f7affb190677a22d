// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_BINARYCONTENT_H
#define OVRIN_BINARYCONTENT_H

#include "range.h"
#include "resourcecollectionmanager.h"

#include <QList>
#include <QString>
#include <QVector>

QT_BEGIN_NAMESPACE
class QFile;
QT_END_NAMESPACE

namespace Ovrin {

// The last eight bytes of the program's data: the kind of container.
enum MagicCookie : quint64 {
    // Data of a setup program, or data appended to a program file.
    AppendedDataCookie = 0xc2630a1c99d668f8ULL,
    // The maintenance tool's separate data file.
    DataFileCookie = 0xc2630a1c99d668f9ULL
};

// The parsed trailer of a data block; every position is absolute in the file.
struct BinaryLayout
{
    qint64 executableEnd = 0;
    QVector<Range<qint64>> metaResourceSegments;
    Range<qint64> operationDataSegment;
    Range<qint64> collectionIndexSegment;
    qint64 contentSize = 0;
    qint64 marker = 0;
    quint64 cookie = 0;
    qint64 contentEnd = 0;
};

// One stored operation: its registered name and its XML text.
class OperationBlob
{
public:
    OperationBlob() = default;
    OperationBlob(const QString &name, const QString &xml) : name(name), xml(xml) { }

    bool operator==(const OperationBlob &other) const { return name == other.name && xml == other.xml; }

    QString name;
    QString xml;
};

// Finds, reads and writes the block of data that travels with the program: meta resources,
// stored operations, resource collections and a trailer that ends in a cookie. The file is
// outside input: counts and ranges that cannot fit in it are refused with Ovrin::Error.
class BinaryContent
{
public:
    BinaryContent() = delete;

    // The absolute position of the last occurrence of cookie in the last MiB of the file. The file
    // position is left unchanged.
    static qint64 findMagicCookie(QFile *file, quint64 cookie);
    // Finds the cookie and parses the trailer; leaves the file positioned just past the cookie.
    static BinaryLayout binaryLayout(QFile *file, quint64 cookie);
    // Fills whichever of the outputs is not null. The manager is cleared first and receives the
    // meta resources as the collection "QResources"; operations are appended.
    static void readBinaryContent(QFile *file, QList<OperationBlob> *operations,
                                  ResourceCollectionManager *manager, qint64 *marker, quint64 cookie);
    // Writes a complete block at the current position of out. The meta resources are taken from
    // the collection "QResources" of the manager.
    static void writeBinaryContent(QFile *out, const QList<OperationBlob> &operations,
                                   const ResourceCollectionManager &manager, qint64 marker, quint64 cookie);
};

} // namespace Ovrin

#endif // OVRIN_BINARYCONTENT_H
