// SPDX-License-Identifier: LGPL-2.1-or-later
#include "lib7z_list.h"
#include "lib7z_facade_p.h"

#include <QDir>

#include "7zip/PropID.h"

namespace Lib7z {

namespace {

// Reads an archive into a flat list of File entries. listArchive sets the library up and runs
// listArchiveImpl at the facade's edge; that opens the archive chain, walks its archives and their
// items in order, and takes times and sizes through readTime and readSize. A failure at one item
// throws, so no partial list is returned.
constexpr quint32 unixModePresent = 0x8000;

// A missing size gives 0, the same as a stored size of zero. Signed integers and other types throw
// instead of being converted.
quint64 readSize(IInArchive *archive, UInt32 index, PROPID propertyId)
{
    const NWindows::NCOM::CPropVariant property = readProperty(archive, int(index), int(propertyId));
    switch (property.vt) {
    case VT_EMPTY:
        return 0;
    case VT_UI1:
        return property.bVal;
    case VT_UI2:
        return property.uiVal;
    case VT_UI4:
        return property.ulVal;
    case VT_UI8:
        return property.uhVal.QuadPart;
    default:
        throw SevenZipException(tr("Property %1 for item %2 not of an unsigned integer type but %3.")
                                    .arg(int(propertyId))
                                    .arg(index)
                                    .arg(property.vt));
    }
}

// The empty check has to come first, because getFileTimeFromProperty throws for a property that is
// not a FILETIME. A stored time of zero also gives a null QDateTime.
QDateTime readTime(IInArchive *archive, UInt32 index)
{
    // Stream formats such as xz and lzma store no time for their item.
    if (readProperty(archive, int(index), kpidMTime).vt == VT_EMPTY)
        return QDateTime();

    FILETIME time;
    if (!getFileTimeFromProperty(archive, int(index), kpidMTime, &time))
        return QDateTime();
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    const quint64 ticks = (quint64(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    if (ticks > quint64(std::numeric_limits<qint64>::max()))
        throw SevenZipException(tr("Cannot convert UTC file time to system time."));
    // 100-nanosecond ticks since 1601, to whole seconds since 1970.
    const qint64 seconds = qint64(ticks / 10000000) - Q_INT64_C(11644473600);
    // For example, 116444736000000000 ticks give 11644473600 - 11644473600 = 0, the start of 1970;
    // earlier times give negative seconds.
    const QDateTime result = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    if (!result.isValid())
        throw SevenZipException(tr("Cannot convert UTC file time to system time."));
    return result;
}

QVector<File> listArchiveImpl(QFileDevice *archive)
{
    // Must outlive the loops below: link, arc and inArchive all refer to what this object holds.
    OpenedArchive opened;
    if (opened.open(archive) != S_OK || opened.link().Arcs.IsEmpty())
        throw SevenZipException(
            tr("Cannot open archive \"%1\".").arg(QDir::toNativeSeparators(archive->fileName())));

    QVector<File> files;
    const CArchiveLink &link = opened.link();
    for (unsigned position = 0; position < link.Arcs.Size(); ++position) {
        const CArc &arc = link.Arcs[position];
        IInArchive *const inArchive = arc.Archive;

        UInt32 count = 0;
        if (inArchive->GetNumberOfItems(&count) != S_OK)
            throw SevenZipException(tr("Cannot retrieve number of items in archive."));
        files.reserve(files.size() + int(count));

        for (UInt32 i = 0; i < count; ++i) {
            File file;

            UString path;
            if (arc.GetItem_Path(i, path) != S_OK)
                throw SevenZipException(tr("Cannot retrieve path of archive item \"%1\".").arg(i));
            // File::path promises forward slashes, so "a\b.txt" becomes "a/b.txt".
            file.path = UString2QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
            file.archiveIndex = QPoint(int(position), int(i));

            if (Archive_IsItem_Dir(inArchive, i, file.isDirectory) != S_OK)
                throw SevenZipException(
                    tr("Cannot retrieve property %1 for item %2.").arg(int(kpidIsDir)).arg(i));

            const NWindows::NCOM::CPropVariant attributes = readProperty(inArchive, int(i), kpidAttrib);
            // The flag bit says that the upper 16 bits hold a Unix mode: 0x81A48000 >> 16 is
            // 0x81A4, octal 100644. Without it the entry gets empty permissions, not the -1 of a
            // fresh File, so operator== does not take them as unknown.
            if (attributes.vt == VT_UI4 && (attributes.ulVal & unixModePresent))
                file.permissions = permissionsFromUnixMode(attributes.ulVal >> 16);
            else
                file.permissions = QFile::Permissions();

            file.utcTime = readTime(inArchive, i);
            file.uncompressedSize = readSize(inArchive, i, kpidSize);
            file.compressedSize = readSize(inArchive, i, kpidPackSize);
            files.append(file);
        }
    }
    return files;
}

} // namespace

QVector<File> listArchive(QFileDevice *archive)
{
    initSevenZ();
    // Taken before opening moves the device; the failure handler below seeks back to it.
    const qint64 position = archive->pos();
    return callAtEdge([&] { return listArchiveImpl(archive); }, PassCString,
                      QT_TRANSLATE_NOOP("Lib7z", "Unknown exception caught (%1)."),
                      "QVector<Lib7z::File> Lib7z::listArchive(QFileDevice *)",
                      [&] { archive->seek(position); });
}

} // namespace Lib7z
