// SPDX-License-Identifier: LGPL-2.1-or-later
#include "packagemanagerproxyfactory.h"

#include "packagemanagercore.h"
#include "settings.h"

#include <QNetworkProxy>

namespace Ovrin {

namespace {

// The stored credential for the proxy's host (case-sensitive) and port, or null.
const ProxyCredential *credentialFor(const QList<ProxyCredential> &credentials, const QNetworkProxy &proxy)
{
    for (const ProxyCredential &credential : credentials) {
        if (credential.host == proxy.hostName() && credential.port == proxy.port())
            return &credential;
    }
    return nullptr;
}

} // namespace

PackageManagerProxyFactory::PackageManagerProxyFactory(const PackageManagerCore *core)
    : m_core(core)
{
}

PackageManagerProxyFactory::~PackageManagerProxyFactory() = default;

PackageManagerProxyFactory *PackageManagerProxyFactory::clone() const
{
    auto *factory = new PackageManagerProxyFactory(m_core);
    factory->m_proxyCredentials = m_proxyCredentials;
    return factory;
}

QList<QNetworkProxy> PackageManagerProxyFactory::queryProxy(const QNetworkProxyQuery &query)
{
    const Settings &settings = m_core->settings();
    const Settings::ProxyType type = settings.proxyType();

    if (type == Settings::ProxySystem) {
        QList<QNetworkProxy> proxies = systemProxyForQuery(query);
        for (QNetworkProxy &proxy : proxies) {
            if (const ProxyCredential *credential = credentialFor(m_proxyCredentials, proxy)) {
                proxy.setUser(credential->user);
                proxy.setPassword(credential->password);
            }
        }
        return proxies;
    }

    if (type == Settings::ProxyNone)
        return QList<QNetworkProxy>() << QNetworkProxy(QNetworkProxy::NoProxy);

    // Every other value counts as user-defined proxies.
    if (query.queryType() != QNetworkProxyQuery::UrlRequest)
        return QList<QNetworkProxy>() << QNetworkProxy(QNetworkProxy::DefaultProxy);

    QNetworkProxy proxy(QNetworkProxy::DefaultProxy);
    const QString scheme = query.url().scheme();
    if (scheme == QLatin1String("ftp"))
        proxy = settings.ftpProxy();
    else if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        proxy = settings.httpProxy();

    if (const ProxyCredential *credential = credentialFor(m_proxyCredentials, proxy)) {
        proxy.setUser(credential->user);
        proxy.setPassword(credential->password);
    }
    return QList<QNetworkProxy>() << proxy;
}

void PackageManagerProxyFactory::setProxyCredentials(const QNetworkProxy &proxy, const QString &user,
                                                     const QString &password)
{
    for (ProxyCredential &credential : m_proxyCredentials) {
        if (credential.host == proxy.hostName() && credential.port == proxy.port()) {
            credential.user = user;
            credential.password = password;
            return;
        }
    }
    ProxyCredential credential;
    credential.host = proxy.hostName();
    credential.user = user;
    credential.password = password;
    credential.port = proxy.port();
    m_proxyCredentials.append(credential);
}

} // namespace Ovrin
