// SPDX-License-Identifier: LGPL-2.1-or-later
#include "adminauthorization.h"

#include <QDebug>

#include <unistd.h>

namespace Ovrin {

bool AdminAuthorization::execute(QWidget *parent, const QString &program, const QStringList &arguments)
{
    Q_UNUSED(parent)
    Q_UNUSED(arguments)
    qWarning().noquote() << "Cannot start" << program << "with administrator rights: no elevation service "
                                                         "is available in this build.";
    return false;
}

bool AdminAuthorization::hasAdminRights()
{
    return geteuid() == 0;
}

} // namespace Ovrin
