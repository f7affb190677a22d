// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_SYMBOLICLINK_H
#define OVRIN_SYMBOLICLINK_H

#include <QString>

// A symbolic link by its own path (not its target's). Every query asks the file system anew.
class Link
{
public:
    explicit Link(const QString &path);

    // Creates the missing parent directories, then the link. The caller asks exists() for the
    // outcome; failures are logged.
    static Link create(const QString &linkPath, const QString &targetPath);

    QString path() const;
    // The absolute path the link points to; empty when the path is no symbolic link.
    QString targetPath() const;
    // Whether the path is a symbolic link, whether its target exists or not.
    bool exists() const;
    bool targetExists() const;
    bool isValid() const;
    // Removes the path only when it is a symbolic link.
    bool remove();

private:
    QString m_path;
};

// The link is made at the absolute form of linkPath and stores the absolute form of
// targetPath: a relative target is taken against the current directory, not the link's.
Link createLnSymlink(const QString &linkPath, const QString &targetPath);
bool removeLnSymlink(const QString &path);

#endif // OVRIN_SYMBOLICLINK_H
