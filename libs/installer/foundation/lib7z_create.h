// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef LIB7Z_CREATE_H
#define LIB7Z_CREATE_H

#include "lib7z_facade.h"

#include <QAtomicInt>
#include <QStringList>

namespace Lib7z {

// Compression level, handed to 7-Zip as "-mx=<level>".
enum class Compression : int { Store = 0, Fastest = 1, Fast = 3, Normal = 5, Maximum = 7, Ultra = 9 };

// How createArchive(path, ...) builds the archive.
enum class QTmpFile : int {
    No = 0, // 7-Zip works on the path itself; an archive there is updated
    Yes = 1 // built in a temporary file that then replaces the path
};

// Hooks of an archive update. Every default accepts and goes on.
class UpdateCallback
{
    Q_DISABLE_COPY(UpdateCallback)

public:
    UpdateCallback();
    virtual ~UpdateCallback();

    // The facade holds one reference for the call and releases it at the end: a callback that
    // nobody else holds a reference to is deleted then.
    quint32 AddRef();
    quint32 Release();

    virtual Result setTotal(quint64 total);
    virtual Result setCompleted(quint64 completed);
    virtual Result setRatioInfo(quint64 inSize, quint64 outSize);
    // Anything but ResultOk stops the update.
    virtual Result checkBreak();

private:
    QAtomicInt m_refCount;
};

// Writes the empty 7z archive into a new temporary file and returns its name.
QString createTmp7z();

// Creates (or with QTmpFile::No updates) the 7z archive at archive holding sources.
void createArchive(const QString &archive, const QStringList &sources, QTmpFile mode, Compression level,
                   UpdateCallback *callback = nullptr);

// Writes a new 7z archive of sources into the device (open for writing) at its position.
void createArchive(QFileDevice *archive, const QStringList &sources, Compression level,
                   UpdateCallback *callback = nullptr);

} // namespace Lib7z

#endif // LIB7Z_CREATE_H
