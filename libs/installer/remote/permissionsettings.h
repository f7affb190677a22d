// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_PERMISSIONSETTINGS_H
#define OVRIN_PERMISSIONSETTINGS_H

#include <QSettings>

namespace Ovrin {

// Settings whose file, when this object created it, is made readable by group and others on
// destruction (a file written with administrator rights stays readable for the user). A file
// that existed before keeps its permissions, so a private file is never widened; so does one
// that holds a password (a key named "Password" in any group), and one that is no regular
// file of this user (a link is never followed to change a mode). The file is
// written in the checked INI form (settingsfile.h): a failed write leaves the old file whole.
class PermissionSettings : public QSettings
{
    Q_OBJECT
    Q_DISABLE_COPY(PermissionSettings)

public:
    PermissionSettings(const QString &organization, const QString &application = QString(),
                       QObject *parent = nullptr);
    PermissionSettings(Scope scope, const QString &organization, const QString &application = QString(),
                       QObject *parent = nullptr);
    PermissionSettings(Format format, Scope scope, const QString &organization,
                       const QString &application = QString(), QObject *parent = nullptr);
    PermissionSettings(const QString &fileName, Format format, QObject *parent = nullptr);
    ~PermissionSettings() override;

private:
    bool m_fileExisted;
};

} // namespace Ovrin

#endif // OVRIN_PERMISSIONSETTINGS_H
