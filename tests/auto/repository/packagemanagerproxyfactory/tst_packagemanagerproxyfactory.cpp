// SPDX-License-Identifier: LGPL-2.1-or-later
#include "packagemanagercore.h"
#include "packagemanagerproxyfactory.h"
#include "settings.h"

#include <QNetworkProxy>
#include <QtTest>

#include <memory>

using Ovrin::PackageManagerProxyFactory;
using Ovrin::Settings;

class tst_PackageManagerProxyFactory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void userProxies_data();
    void userProxies();
    void noProxy();
    void credentials();
    void clonesAreIndependent();
    void systemProxies();

private:
    std::unique_ptr<Ovrin::PackageManagerCore> m_core;
};

void tst_PackageManagerProxyFactory::init()
{
    m_core = std::make_unique<Ovrin::PackageManagerCore>();
    Settings &settings = m_core->settings();
    settings.setFtpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "ftp.proxy", 2121, "fu", "fp"));
    settings.setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "http.proxy", 3128, "hu", "hp"));
}

void tst_PackageManagerProxyFactory::userProxies_data()
{
    QTest::addColumn<int>("proxyType");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("host");

    QTest::newRow("http") << int(Settings::ProxyUser) << "http://127.0.0.1/x" << "http.proxy";
    QTest::newRow("https through http proxy") << int(Settings::ProxyUser) << "https://127.0.0.1/x" << "http.proxy";
    QTest::newRow("ftp") << int(Settings::ProxyUser) << "ftp://127.0.0.1/x" << "ftp.proxy";
    QTest::newRow("file") << int(Settings::ProxyUser) << "file:///tmp/x" << "";
    QTest::newRow("resource") << int(Settings::ProxyUser) << "resource://metadata/" << "";
    QTest::newRow("type 5 as user") << 5 << "http://127.0.0.1/x" << "http.proxy";
}

void tst_PackageManagerProxyFactory::userProxies()
{
    QFETCH(int, proxyType);
    QFETCH(QString, url);
    QFETCH(QString, host);

    m_core->settings().setProxyType(Settings::ProxyType(proxyType));
    PackageManagerProxyFactory factory(m_core.get());
    const QList<QNetworkProxy> proxies = factory.queryProxy(QNetworkProxyQuery(QUrl(url)));
    QCOMPARE(proxies.size(), 1);
    QCOMPARE(proxies.first().hostName(), host);
    if (host.isEmpty())
        QCOMPARE(proxies.first().type(), QNetworkProxy::DefaultProxy);

    // A socket connection is no URL request: the application-wide proxy decides.
    const QList<QNetworkProxy> socket = factory.queryProxy(QNetworkProxyQuery("127.0.0.1", 80));
    QCOMPARE(socket.size(), 1);
    QCOMPARE(socket.first().type(), QNetworkProxy::DefaultProxy);
    QVERIFY(socket.first().hostName().isEmpty());
}

void tst_PackageManagerProxyFactory::noProxy()
{
    m_core->settings().setProxyType(Settings::ProxyNone);
    PackageManagerProxyFactory factory(m_core.get());
    for (const char *url : {"http://127.0.0.1/x", "ftp://127.0.0.1/x", "file:///x"}) {
        const QList<QNetworkProxy> proxies = factory.queryProxy(QNetworkProxyQuery(QUrl(QString(url))));
        QCOMPARE(proxies.size(), 1);
        QCOMPARE(proxies.first().type(), QNetworkProxy::NoProxy);
    }

    // A user choice without stored proxies gives the default proxy value.
    Ovrin::PackageManagerCore plain;
    plain.settings().setProxyType(Settings::ProxyUser);
    PackageManagerProxyFactory empty(&plain);
    QCOMPARE(empty.queryProxy(QNetworkProxyQuery(QUrl("http://127.0.0.1/x"))).first().type(),
             QNetworkProxy::DefaultProxy);
}

void tst_PackageManagerProxyFactory::credentials()
{
    m_core->settings().setProxyType(Settings::ProxyUser);
    PackageManagerProxyFactory factory(m_core.get());
    const QNetworkProxyQuery http(QUrl("http://127.0.0.1/x"));
    QCOMPARE(factory.queryProxy(http).first().user(), QString("hu"));

    const QNetworkProxy proxy(QNetworkProxy::Socks5Proxy, "http.proxy", 3128);
    factory.setProxyCredentials(proxy, "first", "one");
    factory.setProxyCredentials(proxy, "second", "two");
    QCOMPARE(factory.queryProxy(http).first().user(), QString("second"));
    QCOMPARE(factory.queryProxy(http).first().password(), QString("two"));

    // Another port or another spelling of the host is another proxy.
    factory.setProxyCredentials(QNetworkProxy(QNetworkProxy::HttpProxy, "ftp.proxy", 21), "x", "y");
    factory.setProxyCredentials(QNetworkProxy(QNetworkProxy::HttpProxy, "FTP.PROXY", 2121), "x", "y");
    QCOMPARE(factory.queryProxy(QNetworkProxyQuery(QUrl("ftp://127.0.0.1/x"))).first().user(), QString("fu"));
    factory.setProxyCredentials(QNetworkProxy(QNetworkProxy::HttpProxy, "ftp.proxy", 2121), "f", "g");
    QCOMPARE(factory.queryProxy(QNetworkProxyQuery(QUrl("ftp://127.0.0.1/x"))).first().user(), QString("f"));
}

void tst_PackageManagerProxyFactory::clonesAreIndependent()
{
    m_core->settings().setProxyType(Settings::ProxyUser);
    const QNetworkProxyQuery http(QUrl("http://127.0.0.1/x"));
    const QNetworkProxy proxy(QNetworkProxy::HttpProxy, "http.proxy", 3128);

    PackageManagerProxyFactory original(m_core.get());
    original.setProxyCredentials(proxy, "before", "b");
    std::unique_ptr<PackageManagerProxyFactory> clone(original.clone());
    QCOMPARE(clone->queryProxy(http).first().user(), QString("before"));

    clone->setProxyCredentials(proxy, "clone", "c");
    original.setProxyCredentials(proxy, "original", "o");
    QCOMPARE(clone->queryProxy(http).first().user(), QString("clone"));
    QCOMPARE(original.queryProxy(http).first().user(), QString("original"));

    // The choice is read on every query.
    m_core->settings().setProxyType(Settings::ProxyNone);
    QCOMPARE(clone->queryProxy(http).first().type(), QNetworkProxy::NoProxy);
}

void tst_PackageManagerProxyFactory::systemProxies()
{
    qputenv("http_proxy", "http://system.proxy:8080");
    m_core->settings().setProxyType(Settings::ProxySystem);
    PackageManagerProxyFactory factory(m_core.get());
    const QNetworkProxyQuery http(QUrl("http://127.0.0.1/x"));
    const QList<QNetworkProxy> plain = factory.queryProxy(http);
    QCOMPARE(plain, QNetworkProxyFactory::systemProxyForQuery(http));

    factory.setProxyCredentials(QNetworkProxy(QNetworkProxy::HttpProxy, "system.proxy", 8080), "s", "p");
    const QList<QNetworkProxy> withCredentials = factory.queryProxy(http);
    QCOMPARE(withCredentials.size(), plain.size());
    for (int i = 0; i < plain.size(); ++i) {
        const bool matches = plain.at(i).hostName() == "system.proxy" && plain.at(i).port() == 8080;
        QCOMPARE(withCredentials.at(i).hostName(), plain.at(i).hostName());
        QCOMPARE(withCredentials.at(i).user(), matches ? QString("s") : plain.at(i).user());
    }
    qunsetenv("http_proxy");
}

QTEST_GUILESS_MAIN(tst_PackageManagerProxyFactory)
#include "tst_packagemanagerproxyfactory.moc"
