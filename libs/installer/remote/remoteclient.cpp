// SPDX-License-Identifier: LGPL-2.1-or-later
#include "remoteclient.h"

#include <QDebug>
#include <QMutex>
#include <QMutexLocker>

namespace Ovrin {

namespace {

QBasicMutex s_instanceMutex;
RemoteClient *s_instance = nullptr;

} // namespace

RemoteClient &RemoteClient::instance()
{
    QMutexLocker locker(&s_instanceMutex);
    if (!s_instance)
        s_instance = new RemoteClient;
    return *s_instance;
}

void RemoteClient::destroy()
{
    QMutexLocker locker(&s_instanceMutex);
    delete s_instance;
    s_instance = nullptr;
}

void RemoteClient::init(const QString &socketName, const QString &key, Protocol::Mode mode,
                        Protocol::StartAs startAs)
{
    m_socketName = socketName;
    m_key = key;
    m_mode = mode;
    if (mode == Protocol::Mode::Production)
        m_startAs = startAs;
}

void RemoteClient::shutdown()
{
    m_active.store(false);
    m_socketName.clear();
    m_key.clear();
    m_mode = Protocol::Mode::Debug;
    m_startAs = Protocol::StartAs::Plain;
    m_authorizationFallbackDisabled = false;
}

void RemoteClient::setActive(bool active)
{
    if (active)
        qWarning() << "Cannot use the privileged server: it is not available in this build.";
    m_active.store(false);
}

} // namespace Ovrin
