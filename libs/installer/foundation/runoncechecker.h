// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef RUNONCECHECKER_H
#define RUNONCECHECKER_H

#include "lockfile.h"
#include "sysinfo.h"

#include <QFlags>
#include <QString>

// Whether a process's name, its file name or its file name up to the first dot equals the name.
class ProcessnameEquals
{
public:
    explicit ProcessnameEquals(const QString &name) : m_name(name) { }
    bool operator()(const RivoUpdater::ProcessInfo &process) const;

private:
    QString m_name;
};

// Tells whether another copy of the program runs, by a lock file or by the process list.
class RunOnceChecker
{
    Q_DISABLE_COPY(RunOnceChecker)

public:
    enum ConditionFlag { LockFileCondition = 0x01, ProcessListCondition = 0x02 };
    Q_DECLARE_FLAGS(ConditionFlags, ConditionFlag)

    explicit RunOnceChecker(const QString &fileName);
    // Releases a lock taken by isRunning().
    ~RunOnceChecker();

    // With ProcessListCondition only the process list is asked; with LockFileCondition alone a
    // successful check keeps the lock until the checker is destroyed.
    bool isRunning(ConditionFlags conditions);

private:
    RivoUpdater::LockFile m_lockfile;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(RunOnceChecker::ConditionFlags)

#endif // RUNONCECHECKER_H
