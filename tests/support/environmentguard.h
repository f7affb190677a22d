// SPDX-License-Identifier: LGPL-2.1-or-later
// Environment variables changed for a scope and put back afterwards.
#ifndef ENVIRONMENTGUARD_H
#define ENVIRONMENTGUARD_H

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <list>

// Restores an environment variable when the scope ends: its old value, or unset when it was.
class EnvironmentGuard
{
public:
    explicit EnvironmentGuard(const char *name)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_value(qgetenv(name))
    { }
    // Also sets the variable to value for the scope.
    EnvironmentGuard(const char *name, const QByteArray &value) : EnvironmentGuard(name)
    {
        qputenv(name, value);
    }
    ~EnvironmentGuard()
    {
        if (m_had)
            qputenv(m_name.constData(), m_value);
        else
            qunsetenv(m_name.constData());
    }
    EnvironmentGuard(const EnvironmentGuard &) = delete;
    EnvironmentGuard &operator=(const EnvironmentGuard &) = delete;

    QByteArray name() const { return m_name; }

private:
    QByteArray m_name;
    bool m_had;
    QByteArray m_value;
};

// Points HOME, XDG_DATA_DIRS and XDG_DATA_HOME at directories below root for the scope, so
// that nothing reaches the real home or data directories; the old values come back afterwards.
class XdgEnvironment
{
public:
    explicit XdgEnvironment(const QString &root)
    {
        const QDir dir(root);
        dir.mkpath(QStringLiteral("home"));
        dir.mkpath(QStringLiteral("system"));
        dir.mkpath(QStringLiteral("user"));
        set("HOME", dir.filePath(QStringLiteral("home")));
        set("XDG_DATA_DIRS", dir.filePath(QStringLiteral("system")));
        set("XDG_DATA_HOME", dir.filePath(QStringLiteral("user")));
    }
    XdgEnvironment(const XdgEnvironment &) = delete;
    XdgEnvironment &operator=(const XdgEnvironment &) = delete;

    void set(const char *name, const QString &value)
    {
        bool known = false;
        for (const EnvironmentGuard &guard : m_guards)
            known = known || guard.name() == name;
        if (!known)
            m_guards.emplace_back(name);
        qputenv(name, QFile::encodeName(value));
    }

private:
    std::list<EnvironmentGuard> m_guards;
};

#endif // ENVIRONMENTGUARD_H
