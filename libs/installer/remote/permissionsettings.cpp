// SPDX-License-Identifier: LGPL-2.1-or-later
#include "permissionsettings.h"

#include "settingsfile.h"

#include <QFile>
#include <QFileInfo>

namespace Ovrin {

namespace {

bool fileExists(const QString &fileName)
{
    return !fileName.isEmpty() && QFileInfo::exists(fileName);
}

} // namespace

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
    sync();
    // Failures are ignored: the file may belong to another user.
    if (!m_fileExisted && QFileInfo::exists(file))
        QFile::setPermissions(file, QFile::permissions(file) | QFile::ReadGroup | QFile::ReadOther);
}

} // namespace Ovrin
