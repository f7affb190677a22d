// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_ADMINAUTHORIZATION_H
#define OVRIN_ADMINAUTHORIZATION_H

#include <QString>
#include <QStringList>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

namespace Ovrin {

class AdminAuthorization
{
public:
    // Starts program with administrator rights after asking the user. No elevation service
    // is available in this build: reports that and returns false.
    static bool execute(QWidget *parent, const QString &program, const QStringList &arguments);
    // The process's effective user is root.
    static bool hasAdminRights();
};

} // namespace Ovrin

#endif // OVRIN_ADMINAUTHORIZATION_H
