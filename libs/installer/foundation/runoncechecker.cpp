// SPDX-License-Identifier: LGPL-2.1-or-later
#include "runoncechecker.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>

#include <algorithm>

// Finds out whether the program already runs, by counting processes that match this executable's
// path or by taking a lock file. The process list decides alone when it is asked for.
bool ProcessnameEquals::operator()(const RivoUpdater::ProcessInfo &process) const
{
    if (process.name == m_name)
        return true;
    const QFileInfo info(process.name);
    return info.fileName() == m_name || info.baseName() == m_name;
}

RunOnceChecker::RunOnceChecker(const QString &fileName) : m_lockfile(fileName) { }

RunOnceChecker::~RunOnceChecker()
{
    if (!m_lockfile.unlock())
        qWarning().noquote() << m_lockfile.errorString();
}

bool RunOnceChecker::isRunning(ConditionFlags conditions)
{
    if (conditions.testFlag(ProcessListCondition)) {
        const QList<RivoUpdater::ProcessInfo> processes = RivoUpdater::runningProcesses();
        const auto count = std::count_if(processes.cbegin(), processes.cend(),
                                         ProcessnameEquals(QCoreApplication::applicationFilePath()));
        // One match is allowed for the calling process itself; two or more mean another copy.
        return count > 1;
    }
    if (conditions.testFlag(LockFileCondition)) {
        if (m_lockfile.lock())
            return false;
        // A lock that cannot be taken counts as running, whatever the reason.
        qWarning().noquote() << m_lockfile.errorString();
        return true;
    }
    return false;
}
