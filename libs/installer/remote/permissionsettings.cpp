// SPDX-License-Identifier: LGPL-2.1-or-later
#include "permissionsettings.h"

#include "settingsfile.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ovrin {

namespace {

// Opens a newly created settings file to other readers. Each constructor records whether the file
// was there beforehand; the destructor writes pending changes and then, for a new file without a
// password key, adds the read bits.
bool fileExists(const QString &fileName)
{
    struct stat status;
    // lstat() looks at a link itself, so even a dangling link counts as an existing file and its
    // target's mode is left alone.
    return !fileName.isEmpty() && ::lstat(QFile::encodeName(fileName).constData(), &status) == 0;
}

bool holdsPassword(const QStringList &keys)
{
    for (const QString &key : keys) {
        // Only the last part of the key is compared: "Proxy/password" matches,
        // "Proxy/PasswordHint" does not.
        if (key.section(QLatin1Char('/'), -1).compare(QLatin1String("Password"), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Adds read access for group and others to the regular file of this user at path; a link is
// not followed.
void addReadAccess(const QString &path)
{
    // O_NONBLOCK keeps the call from hanging when the path is a FIFO.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat status;
    // Checked on the open descriptor, so the file examined is the file changed even if the path is
    // replaced meanwhile. Existing permission bits are kept: 0600 becomes 0644.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid())
        ::fchmod(fd, (status.st_mode & 07777) | S_IRGRP | S_IROTH);
    ::close(fd);
}

} // namespace

// The base class is built first, so fileName() is known, and the check runs before this object can
// have written anything.
PermissionSettings::PermissionSettings(const QString &organization, const QString &application,
                                       QObject *parent)
    : QSettings(checkedSettingsFormat(NativeFormat), UserScope, organization, application, parent),
      m_fileExisted(fileExists(fileName()))
{ }

PermissionSettings::PermissionSettings(Scope scope, const QString &organization, const QString &application,
                                       QObject *parent)
    : QSettings(checkedSettingsFormat(NativeFormat), scope, organization, application, parent),
      m_fileExisted(fileExists(fileName()))
{ }

PermissionSettings::PermissionSettings(Format format, Scope scope, const QString &organization,
                                       const QString &application, QObject *parent)
    : QSettings(checkedSettingsFormat(format), scope, organization, application, parent),
      m_fileExisted(fileExists(fileName()))
{ }

PermissionSettings::PermissionSettings(const QString &fileName, Format format, QObject *parent)
    : QSettings(fileName, checkedSettingsFormat(format), parent), m_fileExisted(fileExists(QSettings::fileName()))
{ }

PermissionSettings::~PermissionSettings()
{
    const QString file = fileName();
    if (file.isEmpty())
        return;
    // The base destructor would write pending changes only after this body, too late for the key
    // check and the mode change. The keys are then read through a second object bound to this one
    // file, as allKeys() here may also list keys from fallback locations.
    sync();
    // Failures are ignored: the file may belong to another user.
    if (!m_fileExisted && !holdsPassword(QSettings(file, format()).allKeys()))
        addReadAccess(file);
}

} // namespace Ovrin
