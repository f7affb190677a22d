// SPDX-License-Identifier: LGPL-2.1-or-later
#include "packagemanagercore.h"
#include "packagemanagerproxyfactory.h"
#include "settings.h"

#include <QNetworkProxy>
#include <QTest>

#include <memory>

using Ovrin::PackageManagerCore;
using Ovrin::PackageManagerProxyFactory;
using Ovrin::Settings;

Q_DECLARE_METATYPE(QNetworkProxy::ProxyType)

namespace {

// Carries a user and password of its own, so tests can tell the login from the settings from one
// given to the factory.
const QNetworkProxy httpProxy(QNetworkProxy::HttpProxy, QStringLiteral("http.proxy"), 3128,
                              QStringLiteral("stored"), QStringLiteral("storedpw"));
// Has no login, so a user name on this proxy can only have come from setProxyCredentials().
const QNetworkProxy ftpProxy(QNetworkProxy::FtpCachingProxy, QStringLiteral("ftp.proxy"), 2121);

// Unwraps a query result that should hold a single proxy. QVERIFY can't be used in a function that
// returns a value, so another count is reported as a warning; an empty list then yields a
// default-constructed proxy, a longer one its first entry.
QNetworkProxy only(const QList<QNetworkProxy> &proxies)
{
    if (proxies.count() != 1)
        qWarning("expected one proxy, got %d", int(proxies.count()));
    return proxies.value(0);
}

} // namespace

// Checks which proxy the factory answers for a query and which login it puts on it. The factory
// works on a core's settings: their proxy type selects no proxy, the user's proxies by URL scheme,
// or the system's. Logins given to setProxyCredentials() are then matched by host and port and
// replace those the proxy came with. The last tests cover ownership and copying: clones, and
// factories handed out by the core, keep their logins apart.
class tst_PackageManagerProxyFactory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void noProxy_data();
    void noProxy();
    void userProxies_data();
    void userProxies();
    void userProxiesUnset();
    void credentials();
    void systemProxy();
    void credentialsMatchExactly();
    void clonesAreIndependent();
    void coreHandsOutCopies();

private:
    // Has to outlive the factories made on it, since they consult its settings on each query; the
    // tests keep theirs as locals.
    std::unique_ptr<PackageManagerCore> m_core;
};

void tst_PackageManagerProxyFactory::init()
{
    // QtTest calls init() before each test function and each data row, so a proxy type or proxy
    // set by one never reaches the next through this core. The proxy type is left to the tests.
    m_core = std::make_unique<PackageManagerCore>();
    m_core->settings().setHttpProxy(httpProxy);
    m_core->settings().setFtpProxy(ftpProxy);
}

void tst_PackageManagerProxyFactory::noProxy_data()
{
    QTest::addColumn<QNetworkProxyQuery>("query");
    QTest::newRow("http") << QNetworkProxyQuery(QUrl(QStringLiteral("http://example.org/x")));
    QTest::newRow("ftp") << QNetworkProxyQuery(QUrl(QStringLiteral("ftp://example.org/x")));
    QTest::newRow("file") << QNetworkProxyQuery(QUrl(QStringLiteral("file:///tmp/x")));
    // A host and port make a socket query without a URL, so there is no scheme to go by.
    QTest::newRow("socket") << QNetworkProxyQuery(QStringLiteral("example.org"), 80);
}

void tst_PackageManagerProxyFactory::noProxy()
{
    QFETCH(QNetworkProxyQuery, query);
    m_core->settings().setProxyType(Settings::ProxyNone);
    PackageManagerProxyFactory factory(m_core.get());
    // The empty host and port 0 of this proxy are the same as those of the expected answer. A
    // lookup by host and port would therefore find this login, but with ProxyNone no user or
    // password may appear.
    factory.setProxyCredentials(QNetworkProxy(QNetworkProxy::HttpProxy), QStringLiteral("u"), QStringLiteral("p"));
    const QNetworkProxy proxy = only(factory.queryProxy(query));
    QCOMPARE(proxy.type(), QNetworkProxy::NoProxy);
    QVERIFY(proxy.hostName().isEmpty());
    QCOMPARE(proxy.port(), quint16(0));
    QVERIFY(proxy.user().isEmpty());
    QVERIFY(proxy.password().isEmpty());
}

void tst_PackageManagerProxyFactory::userProxies_data()
{
    QTest::addColumn<int>("proxyType");
    QTest::addColumn<QNetworkProxyQuery>("query");
    QTest::addColumn<QNetworkProxy>("expected");

    const QNetworkProxy defaultProxy(QNetworkProxy::DefaultProxy);
    // 5 stands beside ProxyUser to pin down that this value is handled the same way. The column is
    // an int because the value is cast to the enum only in userProxies().
    for (const int type : {int(Settings::ProxyUser), 5}) {
        QTest::addRow("type %d: http", type) << type << QNetworkProxyQuery(QUrl(QStringLiteral("http://a/b"))) << httpProxy;
        // There is no separate proxy for https; it shares the one for http.
        QTest::addRow("type %d: https", type) << type << QNetworkProxyQuery(QUrl(QStringLiteral("https://a/b"))) << httpProxy;
        QTest::addRow("type %d: ftp", type) << type << QNetworkProxyQuery(QUrl(QStringLiteral("ftp://a/b"))) << ftpProxy;
        // QUrl turns the scheme into lower case while parsing, so capitals must make no
        // difference.
        QTest::addRow("type %d: HTTP in capitals", type)
            << type << QNetworkProxyQuery(QUrl(QStringLiteral("HTTP://a/b"))) << httpProxy;
        // Schemes other than http, https and ftp, and queries without a URL, get DefaultProxy,
        // which leaves the choice to the application's own proxy setting.
        QTest::addRow("type %d: file", type) << type << QNetworkProxyQuery(QUrl(QStringLiteral("file:///x"))) << defaultProxy;
        QTest::addRow("type %d: resource", type)
            << type << QNetworkProxyQuery(QUrl(QStringLiteral("resource://metadata/"))) << defaultProxy;
        QTest::addRow("type %d: socket", type) << type << QNetworkProxyQuery(QStringLiteral("a"), 80) << defaultProxy;
    }
}

void tst_PackageManagerProxyFactory::userProxies()
{
    QFETCH(int, proxyType);
    QFETCH(QNetworkProxyQuery, query);
    QFETCH(QNetworkProxy, expected);

    m_core->settings().setProxyType(Settings::ProxyType(proxyType));
    PackageManagerProxyFactory factory(m_core.get());
    const QNetworkProxy proxy = only(factory.queryProxy(query));
    // Comparing field by field shows which one differs. No login was given to this factory, so the
    // http rows also prove that "stored" and "storedpw" pass through from the settings.
    QCOMPARE(proxy.type(), expected.type());
    QCOMPARE(proxy.hostName(), expected.hostName());
    QCOMPARE(proxy.port(), expected.port());
    QCOMPARE(proxy.user(), expected.user());
    QCOMPARE(proxy.password(), expected.password());
}

void tst_PackageManagerProxyFactory::userProxiesUnset()
{
    // A core of its own, because init() has already given m_core both proxies.
    PackageManagerCore core;
    core.settings().setProxyType(Settings::ProxyUser);
    PackageManagerProxyFactory factory(&core);
    const QNetworkProxy proxy = only(factory.queryProxy(QNetworkProxyQuery(QUrl(QStringLiteral("http://a/")))));
    // With the user's proxies chosen but no HTTP proxy entered, the answer is the default proxy
    // rather than an HTTP proxy with an empty host.
    QCOMPARE(proxy.type(), QNetworkProxy::DefaultProxy);
    QVERIFY(proxy.hostName().isEmpty());

    // The choice is read on every query.
    core.settings().setProxyType(Settings::ProxyNone);
    QCOMPARE(only(factory.queryProxy(QNetworkProxyQuery(QUrl(QStringLiteral("http://a/"))))).type(),
             QNetworkProxy::NoProxy);
}

void tst_PackageManagerProxyFactory::credentials()
{
    m_core->settings().setProxyType(Settings::ProxyUser);
    PackageManagerProxyFactory factory(m_core.get());
    const QNetworkProxyQuery http(QUrl(QStringLiteral("http://a/")));
    const QNetworkProxyQuery ftp(QUrl(QStringLiteral("ftp://a/")));

    factory.setProxyCredentials(httpProxy, QStringLiteral("first"), QStringLiteral("1"));
    // Same host and port as the call before, so this login replaces the first; both also take
    // precedence over the "stored" login in the settings.
    factory.setProxyCredentials(httpProxy, QStringLiteral("second"), QStringLiteral("2"));
    QNetworkProxy proxy = only(factory.queryProxy(http));
    QCOMPARE(proxy.user(), QStringLiteral("second"));
    QCOMPARE(proxy.password(), QStringLiteral("2"));
    // The FTP proxy has no credential: it keeps what the settings gave it.
    QCOMPARE(only(factory.queryProxy(ftp)).user(), QString());

    // The same host on another port is another proxy; the proxy's type plays no part.
    factory.setProxyCredentials(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("ftp.proxy"), 2121),
                                QStringLiteral("ftpuser"), QStringLiteral("f"));
    // Must not touch the login for port 3128, which the next check still expects to be "second".
    factory.setProxyCredentials(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("http.proxy"), 8080),
                                QStringLiteral("other"), QStringLiteral("o"));
    QCOMPARE(only(factory.queryProxy(http)).user(), QStringLiteral("second"));
    QCOMPARE(only(factory.queryProxy(ftp)).user(), QStringLiteral("ftpuser"));
    QCOMPARE(only(factory.queryProxy(ftp)).password(), QStringLiteral("f"));

    // Moving the configured proxy to port 8080 makes the login saved for that port apply at once:
    // the same factory looks up both proxy and login anew on each query.
    m_core->settings().setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("http.proxy"), 8080));
    QCOMPARE(only(factory.queryProxy(http)).user(), QStringLiteral("other"));
}

void tst_PackageManagerProxyFactory::systemProxy()
{
    // On this platform the system's proxies come from the environment.
    const QByteArray saved = qgetenv("http_proxy");
    // Has to be set before the system's proxies are asked for, both by the test itself and by the
    // factory.
    qputenv("http_proxy", "http://sys.proxy:8888");
    m_core->settings().setProxyType(Settings::ProxySystem);
    PackageManagerProxyFactory factory(m_core.get());
    const QNetworkProxyQuery http(QUrl(QStringLiteral("http://example.org/")));
    // Qt's own answer serves as the reference, as the list may hold more than the one proxy set
    // above.
    const QList<QNetworkProxy> system = QNetworkProxyFactory::systemProxyForQuery(http);

    factory.setProxyCredentials(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("sys.proxy"), 8888),
                                QStringLiteral("sysuser"), QStringLiteral("s"));
    // This proxy is in the settings, but with ProxySystem those are not consulted, so its login
    // must show up nowhere.
    factory.setProxyCredentials(httpProxy, QStringLiteral("unused"), QStringLiteral("u"));
    const QList<QNetworkProxy> proxies = factory.queryProxy(http);
    QCOMPARE(proxies.count(), system.count());
    for (int i = 0; i < proxies.count(); ++i) {
        QCOMPARE(proxies.at(i).hostName(), system.at(i).hostName());
        QCOMPARE(proxies.at(i).port(), system.at(i).port());
        // Only the entry with this exact host and port gets the new login; others must keep what
        // the system gave them.
        const bool matches = system.at(i).hostName() == QLatin1String("sys.proxy") && system.at(i).port() == 8888;
        QCOMPARE(proxies.at(i).user(), matches ? QStringLiteral("sysuser") : system.at(i).user());
        QCOMPARE(proxies.at(i).password(), matches ? QStringLiteral("s") : system.at(i).password());
    }
    // The loop only shows that both lists agree, which they also would if both were empty or
    // ignored the variable. This makes sure the proxy set above was really in play.
    QVERIFY2(proxies.value(0).hostName() == QLatin1String("sys.proxy"), "the environment's proxy is not used");
    // A null value means the variable did not exist, while an empty one means it was set to
    // nothing; the two are restored differently.
    if (saved.isNull())
        qunsetenv("http_proxy");
    else
        qputenv("http_proxy", saved);
}

void tst_PackageManagerProxyFactory::credentialsMatchExactly()
{
    m_core->settings().setProxyType(Settings::ProxyUser);
    PackageManagerProxyFactory factory(m_core.get());
    // Differs from the configured host only in case. Hosts are compared as written, so this login
    // is not used and the one from the settings stays.
    factory.setProxyCredentials(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("HTTP.PROXY"), 3128),
                                QStringLiteral("upper"), QStringLiteral("u"));
    const QNetworkProxy proxy = only(factory.queryProxy(QNetworkProxyQuery(QUrl(QStringLiteral("http://a/")))));
    QCOMPARE(proxy.user(), QStringLiteral("stored"));
    QCOMPARE(proxy.password(), QStringLiteral("storedpw"));
}

void tst_PackageManagerProxyFactory::clonesAreIndependent()
{
    m_core->settings().setProxyType(Settings::ProxyUser);
    const QNetworkProxyQuery http(QUrl(QStringLiteral("http://a/")));
    PackageManagerProxyFactory factory(m_core.get());
    factory.setProxyCredentials(httpProxy, QStringLiteral("before"), QStringLiteral("b"));

    // clone() returns a new object that the caller owns. It starts with the logins given so far.
    std::unique_ptr<PackageManagerProxyFactory> clone(factory.clone());
    QCOMPARE(only(clone->queryProxy(http)).user(), QStringLiteral("before"));

    // Changes are tried in both directions, first on the clone and then on the source, so shared
    // storage would show up either way.
    clone->setProxyCredentials(httpProxy, QStringLiteral("clone"), QStringLiteral("c"));
    QCOMPARE(only(factory.queryProxy(http)).user(), QStringLiteral("before"));
    factory.setProxyCredentials(httpProxy, QStringLiteral("original"), QStringLiteral("o"));
    QCOMPARE(only(clone->queryProxy(http)).user(), QStringLiteral("clone"));
    QCOMPARE(only(factory.queryProxy(http)).user(), QStringLiteral("original"));
}

void tst_PackageManagerProxyFactory::coreHandsOutCopies()
{
    m_core->settings().setProxyType(Settings::ProxyUser);
    const QNetworkProxyQuery http(QUrl(QStringLiteral("http://a/")));

    // The core returns a factory the caller must delete. None has been set yet, so it carries no
    // logins and the settings' own comes through.
    std::unique_ptr<PackageManagerProxyFactory> first(m_core->proxyFactory());
    QVERIFY(first);
    QCOMPARE(only(first->queryProxy(http)).user(), QStringLiteral("stored"));

    // Affects this copy alone; the next one from the core still answers "stored".
    first->setProxyCredentials(httpProxy, QStringLiteral("typed"), QStringLiteral("t"));
    std::unique_ptr<PackageManagerProxyFactory> unchanged(m_core->proxyFactory());
    QCOMPARE(only(unchanged->queryProxy(http)).user(), QStringLiteral("stored"));

    // Hands ownership to the core, hence release(); first is null from here on. Factories
    // requested later are copies of this one and bring "typed" along.
    m_core->setProxyFactory(first.release());
    std::unique_ptr<PackageManagerProxyFactory> second(m_core->proxyFactory());
    QCOMPARE(only(second->queryProxy(http)).user(), QStringLiteral("typed"));
    // Changing a copy must not reach the factory the core keeps, or third would answer "changed".
    second->setProxyCredentials(httpProxy, QStringLiteral("changed"), QStringLiteral("c"));
    std::unique_ptr<PackageManagerProxyFactory> third(m_core->proxyFactory());
    QCOMPARE(only(third->queryProxy(http)).user(), QStringLiteral("typed"));
}

QTEST_GUILESS_MAIN(tst_PackageManagerProxyFactory)

#include "tst_packagemanagerproxyfactory.moc"
