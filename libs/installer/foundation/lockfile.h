// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef RIVOUPDATER_LOCKFILE_H
#define RIVOUPDATER_LOCKFILE_H

#include <QCoreApplication>
#include <QString>

#include <memory>

namespace RivoUpdater {

// An advisory, inter-process lock on a file that holds the holder's process id. Destroying the
// object keeps a held lock until the process ends.
class LockFile
{
    Q_DECLARE_TR_FUNCTIONS(LockFile)
    Q_DISABLE_COPY(LockFile)

public:
    explicit LockFile(const QString &fileName);
    ~LockFile();

    // True when this object holds the lock afterwards.
    bool lock();
    // True when this object holds no lock afterwards; the file is removed.
    bool unlock();

    QString errorString() const;

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace RivoUpdater

#endif // RIVOUPDATER_LOCKFILE_H
