// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef PERMISSIONSENFORCED_H
#define PERMISSIONSENFORCED_H

#include <QByteArray>
#include <QFile>
#include <QString>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

// While alive, the calling thread obeys file permissions even when it runs as root: the
// capabilities that override them leave its effective set and come back afterwards. Without
// those capabilities it changes nothing.
class PermissionsEnforced
{
public:
    PermissionsEnforced()
    {
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        m_valid = syscall(SYS_capget, &m_header, m_saved) == 0;
        if (!m_valid)
            return;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        reduced[0].effective
            &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        syscall(SYS_capset, &m_header, reduced);
    }
    ~PermissionsEnforced()
    {
        if (m_valid)
            syscall(SYS_capset, &m_header, m_saved);
    }
    PermissionsEnforced(const PermissionsEnforced &) = delete;
    PermissionsEnforced &operator=(const PermissionsEnforced &) = delete;

private:
    __user_cap_header_struct m_header;
    __user_cap_data_struct m_saved[2];
    bool m_valid;
};

// Sets the permissions of a path for the scope and puts the old ones back afterwards.
class PermissionsChanged
{
public:
    PermissionsChanged(const QString &path, QFile::Permissions permissions)
        : m_path(path), m_old(QFile::permissions(path))
    {
        QFile::setPermissions(path, permissions);
    }
    ~PermissionsChanged() { QFile::setPermissions(m_path, m_old); }
    PermissionsChanged(const PermissionsChanged &) = delete;
    PermissionsChanged &operator=(const PermissionsChanged &) = delete;

private:
    QString m_path;
    QFile::Permissions m_old;
};

#endif // PERMISSIONSENFORCED_H
