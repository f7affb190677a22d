// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_PACKAGEMANAGERCORE_P_H
#define OVRIN_PACKAGEMANAGERCORE_P_H

#include "packagemanagercore.h"
#include "packagemanagercoredata.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <atomic>

namespace Ovrin {

class Component;
class ScriptEngine;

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

    void clearAllComponentLists();

    QStringList m_filesForDelayedDeletion;
    bool m_needsHardRestart = false;
    // Owned; each root owns its descendants.
    QList<Component *> m_rootComponents;
    QList<Component *> m_rootReplacements;
    ScriptEngine *m_componentScriptEngine = nullptr;
    ScriptEngine *m_controlScriptEngine = nullptr;
    QPointer<QObject> m_guiObject;
    // Read without a lock by operation steps on pool threads.
    std::atomic<int> m_status;
    QString m_error;
    PackageManagerCoreData m_data;
    PackageManagerCore *const m_core;
    qint64 m_magicBinaryMarker;
};

} // namespace Ovrin

#endif // OVRIN_PACKAGEMANAGERCORE_P_H
