// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef RIVOUPDATER_ENVIRONMENT_H
#define RIVOUPDATER_ENVIRONMENT_H

#include <QHash>
#include <QProcessEnvironment>
#include <QString>

class QProcess;

namespace RivoUpdater {

// Process-wide overlay of temporary variables for the programs the installation starts. The
// process's own environment is never changed; entries are only added or replaced.
class Environment
{
    Q_DISABLE_COPY(Environment)

public:
    static Environment &instance();

    // The temporary value when there is one (an empty one too), else the process environment's.
    QString value(const QString &key, const QString &defaultValue = QString()) const;
    void setTemporaryValue(const QString &key, const QString &value);

    // A copy of the environment with every temporary value inserted.
    QProcessEnvironment applyTo(const QProcessEnvironment &environment) const;
    // Gives the process its current environment with every temporary value inserted.
    void applyTo(QProcess *process) const;

private:
    Environment() = default;

    QHash<QString, QString> m_tempValues;
};

} // namespace RivoUpdater

#endif // RIVOUPDATER_ENVIRONMENT_H
