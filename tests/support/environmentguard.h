// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef XDGENVIRONMENT_H
#define XDGENVIRONMENT_H

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QPair>
#include <QString>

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
    ~XdgEnvironment()
    {
        for (const auto &saved : qAsConst(m_saved)) {
            if (saved.second.isNull())
                qunsetenv(saved.first.constData());
            else
                qputenv(saved.first.constData(), saved.second);
        }
    }
    XdgEnvironment(const XdgEnvironment &) = delete;
    XdgEnvironment &operator=(const XdgEnvironment &) = delete;

    void set(const char *name, const QString &value)
    {
        bool known = false;
        for (const auto &saved : qAsConst(m_saved))
            known = known || saved.first == name;
        if (!known)
            m_saved.append(
                qMakePair(QByteArray(name), qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray()));
        qputenv(name, QFile::encodeName(value));
    }

private:
    QList<QPair<QByteArray, QByteArray>> m_saved;
};

#endif // XDGENVIRONMENT_H
