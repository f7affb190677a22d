// SPDX-License-Identifier: LGPL-2.1-or-later
#include "packagemanagerproxyfactory.h"

#include "packagemanagercore.h"
#include "settings.h"

#include <QNetworkProxy>

namespace Ovrin {

namespace {

// Picks the proxy for a request from the current settings and overlays the credentials recorded at
// run time. queryProxy() chooses by proxy type and URL scheme, then applyCredential() looks for an
// entry with the same host and port; without one, the proxy keeps the credentials it came with.
// setProxyCredentials() fills the list that these lookups read.
void applyCredential(const QList<ProxyCredential> &credentials, QNetworkProxy *proxy)
{
    for (const ProxyCredential &credential : credentials) {
        if (credential.host == proxy->hostName() && credential.port == proxy->port()) {
            proxy->setUser(credential.user);
            proxy->setPassword(credential.password);
            return;
        }
    }
}

} // namespace

PackageManagerProxyFactory::PackageManagerProxyFactory(const PackageManagerCore *core) : m_core(core) { }

PackageManagerProxyFactory::~PackageManagerProxyFactory() = default;

// The caller owns the copy. It shares the core but has its own credential list, so credentials
// recorded later in one factory do not reach the other.
PackageManagerProxyFactory *PackageManagerProxyFactory::clone() const
{
    auto *copy = new PackageManagerProxyFactory(m_core);
    copy->m_proxyCredentials = m_proxyCredentials;
    return copy;
}

QList<QNetworkProxy> PackageManagerProxyFactory::queryProxy(const QNetworkProxyQuery &query)
{
    const Settings &settings = m_core->settings();
    switch (settings.proxyType()) {
    case Settings::ProxySystem: {
        QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(query);
        for (QNetworkProxy &proxy : proxies)
            applyCredential(m_proxyCredentials, &proxy);
        return proxies;
    }
    case Settings::ProxyNone:
        // NoProxy forces a direct connection. A default-constructed QNetworkProxy, as returned
        // further down for other query types, would instead fall back to the application's proxy.
        return QList<QNetworkProxy>() << QNetworkProxy(QNetworkProxy::NoProxy);
    default:
        break;
    }

    if (query.queryType() != QNetworkProxyQuery::UrlRequest)
        return QList<QNetworkProxy>() << QNetworkProxy();

    QNetworkProxy proxy;
    const QString scheme = query.url().scheme();
    if (scheme == QLatin1String("ftp"))
        proxy = settings.ftpProxy();
    else if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        proxy = settings.httpProxy();
    // Recorded credentials win over a user and password from the settings, as they are written
    // last.
    applyCredential(m_proxyCredentials, &proxy);
    return QList<QNetworkProxy>() << proxy;
}

void PackageManagerProxyFactory::setProxyCredentials(const QNetworkProxy &proxy, const QString &user,
                                                     const QString &password)
{
    // Replacing a matching entry keeps one per host and port; applyCredential() stops at the first
    // match, so an appended duplicate would never be used.
    for (ProxyCredential &credential : m_proxyCredentials) {
        if (credential.host == proxy.hostName() && credential.port == proxy.port()) {
            credential.user = user;
            credential.password = password;
            return;
        }
    }
    m_proxyCredentials.append({proxy.hostName(), user, password, proxy.port()});
}

} // namespace Ovrin
