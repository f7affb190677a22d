// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_PACKAGEMANAGERPROXYFACTORY_H
#define OVRIN_PACKAGEMANAGERPROXYFACTORY_H

#include "filedownloader.h"

#include <QList>
#include <QString>

namespace Ovrin {

class PackageManagerCore;

// A proxy user name and password typed during the run, for one proxy host and port.
struct ProxyCredential
{
    QString host;
    QString user;
    QString password;
    int port = 0;
};

// Answers proxy queries from the engine's proxy settings, read anew on every query, with the
// credentials recorded for the proxy chosen.
class PackageManagerProxyFactory : public RivoUpdater::FileDownloaderProxyFactory
{
    Q_DISABLE_COPY(PackageManagerProxyFactory)

public:
    explicit PackageManagerProxyFactory(const PackageManagerCore *core);
    ~PackageManagerProxyFactory() override;

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query = QNetworkProxyQuery()) override;
    PackageManagerProxyFactory *clone() const override;

    // Records user and password for the proxy's host name and port (case-sensitive host).
    void setProxyCredentials(const QNetworkProxy &proxy, const QString &user, const QString &password);

private:
    const PackageManagerCore *const m_core;
    QList<ProxyCredential> m_proxyCredentials;
};

} // namespace Ovrin

#endif // OVRIN_PACKAGEMANAGERPROXYFACTORY_H
