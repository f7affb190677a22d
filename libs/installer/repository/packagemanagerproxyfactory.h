// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_PACKAGEMANAGERPROXYFACTORY_H
#define OVRIN_PACKAGEMANAGERPROXYFACTORY_H

#include "filedownloader.h"

#include <QList>
#include <QString>

namespace Ovrin {

class PackageManagerCore;

// Proxy credentials typed during the run; they live in memory only.
struct ProxyCredential
{
    QString host;
    QString user;
    QString password;
    int port = 0;
};

// Picks the proxy for each request from the core's settings (none, the system's, or the
// configured FTP and HTTP proxies) and attaches the credentials recorded for a proxy.
class PackageManagerProxyFactory : public RivoUpdater::FileDownloaderProxyFactory
{
    Q_DISABLE_COPY(PackageManagerProxyFactory)

public:
    explicit PackageManagerProxyFactory(const PackageManagerCore *core);
    ~PackageManagerProxyFactory() override;

    // A new factory for the same core with a copy of the credentials, owned by the caller.
    PackageManagerProxyFactory *clone() const override;
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query = QNetworkProxyQuery()) override;

    // Records the credentials for the proxy's host name and port, replacing earlier ones.
    void setProxyCredentials(const QNetworkProxy &proxy, const QString &user, const QString &password);

private:
    QList<ProxyCredential> m_proxyCredentials;
    const PackageManagerCore *const m_core;
};

} // namespace Ovrin

#endif // OVRIN_PACKAGEMANAGERPROXYFACTORY_H
