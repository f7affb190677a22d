// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_PACKAGEMANAGERCORE_P_H
#define OVRIN_PACKAGEMANAGERCORE_P_H

#include "packagemanagercore.h"
#include "packagemanagercoredata.h"
#include "packagemanagerproxyfactory.h"

#include <QObject>
#include <QStringList>

#include <atomic>
#include <memory>

namespace Ovrin {

class PackageManagerCorePrivate : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PackageManagerCorePrivate)

public:
    explicit PackageManagerCorePrivate(PackageManagerCore *core, qint64 marker = 0);
    ~PackageManagerCorePrivate() override;

    static PackageManagerCorePrivate *get(PackageManagerCore *core) { return core->d.get(); }

    bool isInstaller() const;
    bool isUninstaller() const;
    bool isUpdater() const;
    bool isPackageManager() const;

    // Stores the text (logged when not empty); statusChanged only when the status changes.
    void setStatus(int status, const QString &error = QString());

    QStringList m_filesForDelayedDeletion;
    // Read without a lock by operation steps on pool threads.
    std::atomic<int> m_status;
    QString m_error;
    PackageManagerCoreData m_data;
    PackageManagerCore *const m_core;
    qint64 m_magicBinaryMarker;
    std::unique_ptr<PackageManagerProxyFactory> m_proxyFactory;
    bool m_testChecksum = false;
};

} // namespace Ovrin

#endif // OVRIN_PACKAGEMANAGERCORE_P_H
