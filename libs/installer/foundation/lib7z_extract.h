// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef LIB7Z_EXTRACT_H
#define LIB7Z_EXTRACT_H

#include "lib7z_facade.h"

#include <QAtomicInt>

namespace Lib7z {

// Hooks of an extraction. They may be called on one of 7-Zip's worker threads; setCompleted
// may run at the same time as the other two.
class ExtractCallback
{
    Q_DISABLE_COPY(ExtractCallback)

public:
    ExtractCallback();
    virtual ~ExtractCallback();

    // Reference count, as 7-Zip objects count: the facade takes one reference on a caller's
    // callback and never gives it back, so a callback the caller owns is never deleted by it.
    quint32 AddRef();
    quint32 Release();

    // Before a file (never a directory) is opened for writing; false refuses it and aborts.
    virtual bool prepareForFile(const QString &filePath);
    // Every directory created on the way to an item, and every item.
    virtual void setCurrentFile(const QString &path);
    // Progress in 7-Zip's units; anything but ResultOk aborts the extraction with that code.
    virtual Result setCompleted(quint64 completed, quint64 total);

private:
    QAtomicInt m_refCount;
};

// Extracts every item of the archive on the device (open for reading) below directory.
// callback may be null. Throws SevenZipException.
void extractArchive(QFileDevice *archive, const QString &directory, ExtractCallback *callback = nullptr);

} // namespace Lib7z

#endif // LIB7Z_EXTRACT_H
