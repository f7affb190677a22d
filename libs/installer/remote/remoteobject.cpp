// SPDX-License-Identifier: LGPL-2.1-or-later
#include "remoteobject.h"

namespace Ovrin {

RemoteObject::RemoteObject(const QString &type, QObject *parent) : QObject(parent), m_type(type) { }

RemoteObject::~RemoteObject() = default;

bool RemoteObject::connectToServer(const QVariantList &arguments) const
{
    Q_UNUSED(arguments)
    // The privileged server cannot be reached yet: RemoteClient never becomes active, so every
    // wrapper call takes its local path, with the program's own rights.
    return false;
}

bool RemoteObject::isConnectedToServer() const
{
    return false;
}

} // namespace Ovrin
