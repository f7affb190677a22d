// SPDX-License-Identifier: LGPL-2.1-or-later
#include "environment.h"

#include <QProcess>

namespace RivoUpdater {

// Keeps one set of temporary variables for the process and lays it over other environments.
// value() looks there first, then in the process environment, then falls back to the default.
Environment &Environment::instance()
{
    static Environment environment;
    return environment;
}

QString Environment::value(const QString &key, const QString &defaultValue) const
{
    const auto it = m_tempValues.constFind(key);
    if (it != m_tempValues.constEnd())
        return it.value();
    const QByteArray name = key.toLocal8Bit();
    // A variable that is set but empty counts as set, so the default is not returned for it.
    if (qEnvironmentVariableIsSet(name.constData()))
        return qEnvironmentVariable(name.constData());
    return defaultValue;
}

void Environment::setTemporaryValue(const QString &key, const QString &value)
{
    m_tempValues.insert(key, value);
}

QProcessEnvironment Environment::applyTo(const QProcessEnvironment &environment) const
{
    // Works on a copy; the caller's environment stays unchanged.
    QProcessEnvironment result = environment;
    for (auto it = m_tempValues.cbegin(); it != m_tempValues.cend(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

void Environment::applyTo(QProcess *process) const
{
    process->setProcessEnvironment(applyTo(process->processEnvironment()));
}

} // namespace RivoUpdater
