// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef LIB7Z_FACADE_H
#define LIB7Z_FACADE_H

#include "errors.h"

#include <QDateTime>
#include <QFile>
#include <QPoint>
#include <QString>

QT_BEGIN_NAMESPACE
class QFileDevice;
QT_END_NAMESPACE

// The archive facade: the only way into the 7-Zip library. No 7-Zip header is seen from here.
namespace Lib7z {

// Every facade failure; the message is the translated text.
class SevenZipException : public Ovrin::Error
{
public:
    using Ovrin::Error::Error;
};

// Result codes as 7-Zip and the callback hooks use them.
using Result = qint32;
constexpr Result ResultOk = 0;
constexpr Result ResultFalse = 1;
constexpr Result ResultNotImplemented = static_cast<Result>(0x80004001u);
constexpr Result ResultNoInterface = static_cast<Result>(0x80004002u);
constexpr Result ResultAbort = static_cast<Result>(0x80004004u);
constexpr Result ResultFail = static_cast<Result>(0x80004005u);

// One archive entry.
struct File
{
    QString path; // inside the archive, with forward slashes
    QDateTime utcTime; // modification time in whole seconds, UTC; null when none is stored
    QPoint archiveIndex; // x: archive in the opened chain, y: item in that archive
    bool isDirectory = false;
    quint64 compressedSize = 0;
    quint64 uncompressedSize = 0;
    // Owner, group and other flags as extraction applies them; -1 means unknown and matches any.
    QFile::Permissions permissions = QFile::Permissions(QFlag(-1));
};

// Path, time, kind and sizes equal, and permissions equal or either unknown; archiveIndex is ignored.
bool operator==(const File &lhs, const File &rhs);
inline bool operator!=(const File &lhs, const File &rhs)
{
    return !(lhs == rhs);
}

// Sets the library up; runs once per process, safe from any thread.
void initSevenZ();

// The last error text stored by an extraction of the calling thread.
QString lastError();
void setLastError(const QString &error);

// The message for a failed 7-Zip result: the last error text when there is one, else the code's text.
QString errorMessageFrom7zResult(const int &result);

// Whether 7-Zip opens the device (open for reading) as an archive; its position is kept.
bool isSupportedArchive(QFileDevice *archive);
// Opens the file read-only; false when that fails.
bool isSupportedArchive(const QString &archive);

} // namespace Lib7z

#endif // LIB7Z_FACADE_H
