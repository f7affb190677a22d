// SPDX-License-Identifier: LGPL-2.1-or-later
#include "remoteserver.h"

#include "errors.h"

namespace Ovrin {

RemoteServer::RemoteServer(QObject *parent) : QObject(parent) { }

RemoteServer::~RemoteServer() = default;

void RemoteServer::init(const QString &socketName, const QString &key, Protocol::Mode mode)
{
    m_socketName = socketName;
    m_key = key;
    m_mode = mode;
}

void RemoteServer::start()
{
    throw Error(tr("The privileged server is not available in this build."));
}

} // namespace Ovrin
