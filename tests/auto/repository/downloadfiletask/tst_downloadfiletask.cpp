// SPDX-License-Identifier: LGPL-2.1-or-later
#include "downloadfiletask.h"
#include "downloadfiletask_p.h"
#include "filedownloader.h"
#include "filetestutils.h"
#include "testhttpserver.h"
#include "utils.h"

#include <QCryptographicHash>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <QtTest>

using namespace Ovrin;

using FileTest::readFile;

namespace {

constexpr int RunTimeout = 60000;
constexpr qint64 BigSize = 4 * 1024 * 1024;

class NoProxyFactory : public RivoUpdater::FileDownloaderProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &) override
    {
        return {QNetworkProxy(QNetworkProxy::NoProxy)};
    }
    FileDownloaderProxyFactory *clone() const override { return new NoProxyFactory; }
};

// Sends every request through the test server acting as an HTTP proxy.
class TestProxyFactory : public RivoUpdater::FileDownloaderProxyFactory
{
public:
    explicit TestProxyFactory(quint16 port) : m_port(port) { }
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &) override
    {
        return {QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), m_port)};
    }
    FileDownloaderProxyFactory *clone() const override { return new TestProxyFactory(m_port); }

private:
    quint16 m_port;
};

QAuthenticator credentials(const QString &user, const QString &password)
{
    QAuthenticator authenticator;
    authenticator.setUser(user);
    authenticator.setPassword(password);
    return authenticator;
}

QByteArray sha1Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
}

// One started download task and what its future delivered.
struct Run
{
    explicit Run(const QList<FileTaskItem> &items, int transferTimeout = 10000)
        : task(items)
    {
        task.setProxyFactory(new NoProxyFactory);
        task.setTransferTimeout(transferTimeout);
    }

    void start()
    {
        future = QtConcurrent::run(&DownloadFileTask::doTask, &task);
        watcher.setFuture(future);
    }

    // Waits for the end and collects the results or the exception.
    bool finish()
    {
        if (!future.isFinished()) {
            QSignalSpy finished(&watcher, &QFutureWatcherBase::finished);
            if (!finished.wait(RunTimeout))
                return false;
        }
        try {
            results = future.results();
        } catch (const AuthenticationRequiredException &e) {
            error = e.message();
            authentication.reset(new AuthenticationRequiredException(e));
        } catch (const TaskException &e) {
            error = e.message();
        }
        return true;
    }

    DownloadFileTask task;
    QFuture<FileTaskResult> future;
    QFutureWatcher<FileTaskResult> watcher;
    QList<FileTaskResult> results;
    QString error;
    std::unique_ptr<AuthenticationRequiredException> authentication;
};

} // namespace

class tst_DownloadFileTask : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void noItems();
    void manyFilesInParallel();
    void waitingItemsDoNotTimeOut();
    void checksum_data();
    void checksum();
    void invalidSourceStopsTheRun();
    void temporaryTarget();
    void existingTargets();
    void unwritableTargetEndsTheRun_data();
    void unwritableTargetEndsTheRun();
    void emptyBody();
    void redirectFollowed_data();
    void redirectFollowed();
    void redirectRefused_data();
    void redirectRefused();
    void redirectToHttpsAllowed();
    void credentialsDroppedOnOtherOrigin();
    void notFound();
    void authentication();
    void defaultAuthenticator();
    void proxyAuthentication();
    void stalledServerFails();
    void progress();
    void cancelRemovesPartialFile();
    void pauseIsRefused();
    void userInfoNeverShown();
    void urlForDisplay_data();
    void urlForDisplay();
    void httpsTrusted();
    void httpsUntrusted();
    void serverHonoursRange();

private:
    QString url(const QString &path) const { return m_http.url(path); }
    QString target(const QString &name) const { return m_targets.filePath(name); }
    QStringList requestedPaths() const;

    QTemporaryDir m_root;
    QTemporaryDir m_targets;
    TestHttpServer m_http;
    TestHttpServer m_other;
    TestHttpServer m_delayed;
    TestHttpServer m_https;
    QString m_certificate;
    QString m_httpsError;
    QByteArray m_big;
};

void tst_DownloadFileTask::initTestCase()
{
    QVERIFY(m_root.isValid() && m_targets.isValid());
    QDir root(m_root.path());
    const auto write = [&root](const QString &name, const QByteArray &data) {
        QFile file(root.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(data), qint64(data.size()));
    };
    m_big.resize(int(BigSize));
    QRandomGenerator generator(17);
    generator.fillRange(reinterpret_cast<quint32 *>(m_big.data()), int(BigSize / 4));
    write(QStringLiteral("big.bin"), m_big);
    write(QStringLiteral("empty.bin"), QByteArray());
    write(QStringLiteral("small.txt"), "hello");
    for (int i = 0; i < 20; ++i)
        write(QStringLiteral("file%1.txt").arg(i), QByteArray(1000 + i * 517, char('a' + i)));
    QVERIFY(root.mkpath(QStringLiteral("repo")));
    write(QStringLiteral("repo/Updates.xml"), "<Updates/>");
    // a -> b -> small.txt; loop: la -> lb -> lc -> lb
    write(QStringLiteral("a.redirect"), "/b");
    write(QStringLiteral("b.redirect"), "small.txt");
    write(QStringLiteral("la.redirect"), "/lb");
    write(QStringLiteral("lb.redirect"), "/lc");
    write(QStringLiteral("lc.redirect"), "/lb");

    QVERIFY2(m_http.start(m_root.path()), qPrintable(m_http.errorString()));
    QVERIFY2(m_other.start(m_root.path()), qPrintable(m_other.errorString()));
    TestHttpServer::Options delayed;
    delayed.responseDelay = 0.2;
    QVERIFY2(m_delayed.start(m_root.path(), delayed), qPrintable(m_delayed.errorString()));

    QString key;
    if (!QSslSocket::supportsSsl()) {
        m_httpsError = QStringLiteral("no SSL support in this process");
    } else if (!TestHttpServer::makeCertificate(m_targets.path(), &m_certificate, &key, &m_httpsError)) {
        m_certificate.clear();
    } else {
        TestHttpServer::Options options;
        options.certificate = m_certificate;
        options.privateKey = key;
        QVERIFY2(m_https.start(m_root.path(), options), qPrintable(m_https.errorString()));
    }
}

void tst_DownloadFileTask::cleanupTestCase()
{
    m_https.stop();
    m_delayed.stop();
    m_other.stop();
    m_http.stop();
}

QStringList tst_DownloadFileTask::requestedPaths() const
{
    QStringList paths;
    const QJsonArray requests = QJsonDocument::fromJson(m_http.query(QStringLiteral("/_requests"))).array();
    for (const QJsonValue &request : requests)
        paths << request.toObject().value(QStringLiteral("path")).toString();
    return paths;
}

void tst_DownloadFileTask::noItems()
{
    Run run({});
    run.start();
    QVERIFY(run.finish());
    QVERIFY(run.results.isEmpty());
    QVERIFY(run.error.isEmpty());
}

void tst_DownloadFileTask::manyFilesInParallel()
{
    QList<FileTaskItem> items;
    for (int i = 0; i < 20; ++i) {
        FileTaskItem item(url(QStringLiteral("/file%1.txt").arg(i)), target(QStringLiteral("many%1").arg(i)));
        item.insert(RoleChecksum, sha1Hex(QByteArray(1000 + i * 517, char('a' + i))));
        item.insert(RoleUser, i);
        items << item;
    }
    items << FileTaskItem(url(QStringLiteral("/big.bin")), target(QStringLiteral("many-big")));

    Run run(items);
    run.start();
    QVERIFY(run.finish());
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QCOMPARE(run.results.count(), 21);

    QSet<int> seen;
    for (const FileTaskResult &result : qAsConst(run.results)) {
        const FileTaskItem item = result.taskItem();
        const QByteArray content = readFile(result.target());
        QCOMPARE(result.target(), item.target());
        QCOMPARE(result.value(RoleChecksum).toByteArray().toHex(), sha1Hex(content));
        if (item.target().endsWith(QLatin1String("many-big"))) {
            QVERIFY(content == m_big);
        } else {
            const int i = item.value(RoleUser).toInt();
            QCOMPARE(content, QByteArray(1000 + i * 517, char('a' + i)));
            seen.insert(i);
        }
    }
    QCOMPARE(seen.count(), 20);
}

void tst_DownloadFileTask::waitingItemsDoNotTimeOut()
{
    // Every answer takes 0.2 s; 90 requests to one server, six at a time, take twice the
    // transfer timeout, which may count only the silence of a request that was sent. A third
    // of them go through a redirect first. The six places are all used, and the requests
    // spread over the network threads open no more connections than that.
    QList<FileTaskItem> items;
    for (int i = 0; i < 90; ++i) {
        const QString file = QStringLiteral("/file%1.txt").arg(i % 20);
        FileTaskItem item(m_delayed.url(i % 3 == 0 ? QStringLiteral("/redirect?to=") + file : file),
                          target(QStringLiteral("waiting%1").arg(i)));
        item.insert(RoleChecksum, sha1Hex(QByteArray(1000 + (i % 20) * 517, char('a' + i % 20))));
        items << item;
    }
    m_delayed.query(QStringLiteral("/_stats/reset"));
    // Connections of earlier runs the server has not seen closed yet still count.
    const auto stats = [this](const char *key) {
        return QJsonDocument::fromJson(m_delayed.query(QStringLiteral("/_stats"))).object().value(QLatin1String(key)).toInt();
    };
    const int open = stats("current");
    Run run(items, 1500);
    run.start();
    QVERIFY(run.finish());
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QCOMPARE(run.results.count(), 90);
    const int peak = stats("peak");
    QVERIFY2(peak >= Downloader::MaxRequestsPerServer, qPrintable(QString::number(peak)));
    QVERIFY2(peak <= open + Downloader::MaxRequestsPerServer, qPrintable(QStringLiteral("%1 with %2 open before").arg(peak).arg(open)));
    for (const FileTaskResult &result : qAsConst(run.results))
        QVERIFY(!result.taskItem().source().contains(QLatin1String("redirect")));
}

void tst_DownloadFileTask::checksum_data()
{
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("matches");
    const QByteArray right = sha1Hex("hello");
    QTest::newRow("lower case") << right << true;
    QTest::newRow("upper case") << right.toUpper() << true;
    QTest::newRow("surrounding white space") << QByteArray(" " + right + "\n") << true;
    QTest::newRow("wrong") << sha1Hex("other") << false;
    QTest::newRow("raw digest") << QCryptographicHash::hash("hello", QCryptographicHash::Sha1) << false;
}

void tst_DownloadFileTask::checksum()
{
    QFETCH(QByteArray, expected);
    QFETCH(bool, matches);

    const QString path = target(QStringLiteral("checksum"));
    QFile::remove(path);
    FileTaskItem item(url(QStringLiteral("/small.txt")), path);
    item.insert(RoleChecksum, expected);
    Run run({item});
    run.start();
    QVERIFY(run.finish());
    if (matches) {
        QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
        QCOMPARE(run.results.count(), 1);
        QCOMPARE(readFile(path), QByteArray("hello"));
    } else {
        QCOMPARE(run.error, QStringLiteral("Checksum mismatch detected for \"%1\".").arg(url(QStringLiteral("/small.txt"))));
        QVERIFY(run.results.isEmpty());
        QVERIFY(!QFile::exists(path)); // a failed download leaves no file
    }
}

void tst_DownloadFileTask::invalidSourceStopsTheRun()
{
    const QString third = QStringLiteral("/never-requested-%1").arg(QRandomGenerator::global()->generate());
    Run run({FileTaskItem(url(QStringLiteral("/slow/big.bin")), target(QStringLiteral("invalid-first"))),
             FileTaskItem(QStringLiteral("http://[::1")),
             FileTaskItem(url(third), target(QStringLiteral("invalid-third")))});
    run.start();
    QVERIFY(run.finish());
    QVERIFY2(run.error.startsWith(QLatin1String("Invalid source URL \"")), qPrintable(run.error));
    QVERIFY(run.results.isEmpty());
    QVERIFY(!requestedPaths().contains(third));
    QVERIFY(!QFile::exists(target(QStringLiteral("invalid-first"))));
}

void tst_DownloadFileTask::temporaryTarget()
{
    Run run({FileTaskItem(url(QStringLiteral("/small.txt")))});
    run.start();
    QVERIFY(run.finish());
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QCOMPARE(run.results.count(), 1);
    const QString written = run.results.first().target();
    QVERIFY(!written.isEmpty());
    QCOMPARE(QFileInfo(written).canonicalPath(), QDir(QDir::tempPath()).canonicalPath());
    QCOMPARE(readFile(written), QByteArray("hello")); // still there after the run
    QVERIFY(QFile::remove(written));
}

void tst_DownloadFileTask::existingTargets()
{
    const QString directory = target(QStringLiteral("a-directory"));
    QVERIFY(QDir().mkpath(directory));
    Run refused({FileTaskItem(url(QStringLiteral("/small.txt")), directory)});
    refused.start();
    QVERIFY(refused.finish());
    QCOMPARE(refused.error, QStringLiteral("Target file \"%1\" already exists but is not a file.").arg(directory));
    QVERIFY(QFileInfo(directory).isDir());

    const QString file = target(QStringLiteral("existing"));
    {
        QFile existing(file);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write(QByteArray(100, 'x'));
    }
    Run overwritten({FileTaskItem(url(QStringLiteral("/small.txt")), file)});
    overwritten.start();
    QVERIFY(overwritten.finish());
    QVERIFY2(overwritten.error.isEmpty(), qPrintable(overwritten.error));
    QCOMPARE(readFile(file), QByteArray("hello"));
}

void tst_DownloadFileTask::unwritableTargetEndsTheRun_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing directory") << QStringLiteral("missing/file")
                                       << QStringLiteral("Cannot open file \"%1\" for writing: No such file or directory");
    QTest::newRow("directory") << QStringLiteral("directory")
                               << QStringLiteral("Target file \"%1\" already exists but is not a file.");
}

void tst_DownloadFileTask::unwritableTargetEndsTheRun()
{
    QFETCH(QString, name);
    QFETCH(QString, message);
    const QString prefix = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    QVERIFY(QDir(m_targets.path()).mkpath(QStringLiteral("directory")));
    // The bad target starts once earlier files have finished, so that the run has results to
    // take back.
    QList<FileTaskItem> items;
    QStringList written;
    for (int i = 0; i < 12; ++i) {
        written << target(QStringLiteral("%1-%2").arg(prefix).arg(i));
        items << FileTaskItem(url(QStringLiteral("/file%1.txt").arg(i)), written.last());
    }
    items.insert(8, FileTaskItem(url(QStringLiteral("/small.txt")), target(name)));

    Run run(items);
    run.start();
    QVERIFY(run.finish());
    QCOMPARE(run.error, message.arg(QDir::toNativeSeparators(target(name))));
    QVERIFY(run.results.isEmpty());
    for (const QString &path : qAsConst(written))
        QVERIFY2(!QFile::exists(path), qPrintable(path));
    QVERIFY(QFileInfo(target(QStringLiteral("directory"))).isDir());
}

void tst_DownloadFileTask::emptyBody()
{
    const QString path = target(QStringLiteral("empty"));
    Run run({FileTaskItem(url(QStringLiteral("/empty.bin")), path)});
    run.start();
    QVERIFY(run.finish());
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QCOMPARE(run.results.count(), 1);
    QVERIFY(run.results.first().target().isEmpty());
    QVERIFY(!QFile::exists(path));
    QCOMPARE(run.results.first().value(RoleChecksum).toByteArray().toHex(), sha1Hex(QByteArray()));
}

void tst_DownloadFileTask::redirectFollowed_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("finalPath");
    QTest::newRow("two hops") << QStringLiteral("/a") << QStringLiteral("/small.txt");
    QTest::newRow("query redirect") << QStringLiteral("/redirect?to=/file3.txt") << QStringLiteral("/file3.txt");
}

void tst_DownloadFileTask::redirectFollowed()
{
    QFETCH(QString, source);
    QFETCH(QString, finalPath);

    const QString path = target(QStringLiteral("redirected"));
    FileTaskItem item(url(source), path);
    item.insert(RoleUser, QStringLiteral("kept"));
    Run run({item});
    run.start();
    QVERIFY(run.finish());
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QCOMPARE(run.results.count(), 1);
    const FileTaskItem result = run.results.first().taskItem();
    QCOMPARE(result.source(), url(finalPath));
    QCOMPARE(result.value(RoleUser).toString(), QStringLiteral("kept"));
    QCOMPARE(readFile(path), readFile(QDir(m_root.path()).filePath(finalPath.mid(1))));
}

void tst_DownloadFileTask::redirectRefused_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("message");

    QTest::newRow("loop") << QStringLiteral("/la") << QStringLiteral("Redirect loop detected for \"%1\".").arg(url(QStringLiteral("/lb")));
    QTest::newRow("to itself") << QStringLiteral("/redirect?to=/redirect%3Fto%3D/redirect") << QString();
    QTest::newRow("endless") << QStringLiteral("/many/0")
                             << QStringLiteral("Too many redirects for \"%1\".").arg(url(QStringLiteral("/many/20")));
    QTest::newRow("to file") << QStringLiteral("/redirect?to=file:///etc/passwd")
                             << QStringLiteral("Redirect from \"%1\" to \"file:///etc/passwd\" refused: only http and https are followed.")
                                    .arg(url(QStringLiteral("/redirect?to=file:///etc/passwd")));
    QTest::newRow("to ftp") << QStringLiteral("/redirect?to=ftp://127.0.0.1/x")
                            << QStringLiteral("Redirect from \"%1\" to \"ftp://127.0.0.1/x\" refused: only http and https are followed.")
                                   .arg(url(QStringLiteral("/redirect?to=ftp://127.0.0.1/x")));
}

void tst_DownloadFileTask::redirectRefused()
{
    QFETCH(QString, source);
    QFETCH(QString, message);

    const QString path = target(QStringLiteral("refused"));
    QFile::remove(path);
    Run run({FileTaskItem(url(source), path)});
    run.start();
    QVERIFY(run.finish());
    if (message.isEmpty())
        QVERIFY2(run.error.startsWith(QLatin1String("Redirect loop detected for")), qPrintable(run.error));
    else
        QCOMPARE(run.error, message);
    QVERIFY(run.results.isEmpty());
    QVERIFY(!QFile::exists(path));
}

void tst_DownloadFileTask::redirectToHttpsAllowed()
{
    if (!m_https.isRunning())
        QSKIP(qPrintable(m_httpsError));
    // https -> http is refused, http -> https is followed (certificate trusted for this test).
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    const QSslConfiguration original = configuration;
    configuration.addCaCertificates(m_certificate);
    QSslConfiguration::setDefaultConfiguration(configuration);

    const QString down = m_https.url(QStringLiteral("/redirect?to=") + url(QStringLiteral("/small.txt")));
    Run refused({FileTaskItem(down, target(QStringLiteral("down")))});
    refused.start();
    QVERIFY(refused.finish());
    QCOMPARE(refused.error, QStringLiteral("Redirect from \"%1\" to \"%2\" refused: it leaves a secure connection.")
                                .arg(down, url(QStringLiteral("/small.txt"))));

    Run up({FileTaskItem(url(QStringLiteral("/redirect?to=") + m_https.url(QStringLiteral("/small.txt"))),
                         target(QStringLiteral("up")))});
    up.start();
    QVERIFY(up.finish());
    QSslConfiguration::setDefaultConfiguration(original);
    QVERIFY2(up.error.isEmpty(), qPrintable(up.error));
    QCOMPARE(readFile(target(QStringLiteral("up"))), QByteArray("hello"));
}

void tst_DownloadFileTask::credentialsDroppedOnOtherOrigin()
{
    // Same server: the credentials go along and answer the challenge.
    FileTaskItem same(url(QStringLiteral("/redirect?to=/auth/small.txt")), target(QStringLiteral("same-origin")));
    same.insert(RoleCredentials, QVariant::fromValue(credentials(QStringLiteral("user"), QStringLiteral("secret"))));
    Run kept({same});
    kept.start();
    QVERIFY(kept.finish());
    QVERIFY2(kept.error.isEmpty(), qPrintable(kept.error));
    QCOMPARE(readFile(target(QStringLiteral("same-origin"))), QByteArray("hello"));

    // Another port: the server there asks, and nothing answers for the first server.
    m_other.query(QStringLiteral("/_stats/reset"));
    FileTaskItem other(url(QStringLiteral("/redirect?to=") + m_other.url(QStringLiteral("/auth/small.txt"))),
                       target(QStringLiteral("other-origin")));
    other.insert(RoleCredentials, QVariant::fromValue(credentials(QStringLiteral("user"), QStringLiteral("secret"))));
    Run dropped({other});
    dropped.start();
    QVERIFY(dropped.finish());
    QVERIFY(dropped.authentication);
    QCOMPARE(dropped.authentication->type(), AuthenticationRequiredException::ForServer);
    QCOMPARE(dropped.error, QStringLiteral("Test Realm at 127.0.0.1"));
    const QJsonArray requests = QJsonDocument::fromJson(m_other.query(QStringLiteral("/_requests"))).array();
    QVERIFY(!requests.isEmpty());
    for (const QJsonValue &request : requests)
        QVERIFY(!request.toObject().value(QStringLiteral("authorization")).toBool());
}

void tst_DownloadFileTask::notFound()
{
    // An index download goes on without its file; the error page is not kept.
    Run index({FileTaskItem(url(QStringLiteral("/missing/Updates.xml?12345"))),
               FileTaskItem(url(QStringLiteral("/repo/Updates.xml?1")))});
    index.start();
    QVERIFY(index.finish());
    QVERIFY2(index.error.isEmpty(), qPrintable(index.error));
    QCOMPARE(index.results.count(), 2);
    for (const FileTaskResult &result : qAsConst(index.results)) {
        if (result.taskItem().source().contains(QLatin1String("missing")))
            QVERIFY(result.target().isEmpty());
        else
            QCOMPARE(readFile(result.target()), QByteArray("<Updates/>"));
    }

    const QString path = target(QStringLiteral("1.0meta.7z"));
    const QString source = url(QStringLiteral("/missing/1.0meta.7z"));
    Run archive({FileTaskItem(source, path)});
    archive.start();
    QVERIFY(archive.finish());
    QVERIFY2(archive.error.startsWith(QStringLiteral("Network error while downloading '%1': ").arg(source)),
             qPrintable(archive.error));
    QVERIFY(archive.error.endsWith(QLatin1Char('.')));
    QVERIFY(archive.results.isEmpty());
    QVERIFY(!QFile::exists(path));
}

void tst_DownloadFileTask::authentication()
{
    const QString source = url(QStringLiteral("/auth/small.txt"));

    FileTaskItem right(source, target(QStringLiteral("auth-right")));
    right.insert(RoleCredentials, QVariant::fromValue(credentials(QStringLiteral("user"), QStringLiteral("secret"))));
    Run accepted({right});
    accepted.start();
    QVERIFY(accepted.finish());
    QVERIFY2(accepted.error.isEmpty(), qPrintable(accepted.error));
    QCOMPARE(readFile(target(QStringLiteral("auth-right"))), QByteArray("hello"));

    for (const bool withWrongCredentials : {true, false}) {
        FileTaskItem item(source, target(QStringLiteral("auth-refused")));
        if (withWrongCredentials)
            item.insert(RoleCredentials, QVariant::fromValue(credentials(QStringLiteral("user"), QStringLiteral("wrong"))));
        Run refused({item});
        refused.start();
        QVERIFY(refused.finish());
        QVERIFY(refused.authentication);
        QCOMPARE(refused.authentication->type(), AuthenticationRequiredException::ForServer);
        QCOMPARE(refused.error, QStringLiteral("Test Realm at 127.0.0.1"));
        const FileTaskItem asking = refused.authentication->taskItem();
        QCOMPARE(asking.source(), source);
        QCOMPARE(asking.value(RoleCredentials).value<QAuthenticator>().realm(), QStringLiteral("Test Realm"));
        QVERIFY(!refused.error.contains(QLatin1String("wrong")));
        QVERIFY(!QFile::exists(target(QStringLiteral("auth-refused"))));
    }
}

void tst_DownloadFileTask::defaultAuthenticator()
{
    // The default reaches the item without credentials; the item with its own keeps them.
    FileTaskItem own(url(QStringLiteral("/auth/file1.txt")), target(QStringLiteral("default-own")));
    own.insert(RoleCredentials, QVariant::fromValue(credentials(QStringLiteral("user"), QStringLiteral("wrong"))));
    Run run({FileTaskItem(url(QStringLiteral("/auth/small.txt")), target(QStringLiteral("default-none")))});
    run.task.setAuthenticator(credentials(QStringLiteral("user"), QStringLiteral("secret")));
    run.start();
    QVERIFY(run.finish());
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QCOMPARE(readFile(target(QStringLiteral("default-none"))), QByteArray("hello"));

    Run mixed({own});
    mixed.task.setAuthenticator(credentials(QStringLiteral("user"), QStringLiteral("secret")));
    mixed.start();
    QVERIFY(mixed.finish());
    QVERIFY(mixed.authentication);
}

void tst_DownloadFileTask::proxyAuthentication()
{
    // The proxy's own credentials reach requests only through the proxies the factory returns.
    Run run({FileTaskItem(QStringLiteral("http://repository.invalid/small.txt"), target(QStringLiteral("proxied")))});
    run.task.setProxyFactory(new TestProxyFactory(m_other.port()));
    run.start();
    QVERIFY(run.finish());
    QVERIFY(run.authentication);
    QCOMPARE(run.authentication->type(), AuthenticationRequiredException::ForProxy);
    QCOMPARE(run.error, QStringLiteral("Proxy requires authentication."));
    QCOMPARE(run.authentication->proxy().port(), m_other.port());
    QCOMPARE(run.authentication->proxy().hostName(), QStringLiteral("127.0.0.1"));
    QVERIFY(!QFile::exists(target(QStringLiteral("proxied"))));
}

void tst_DownloadFileTask::stalledServerFails()
{
    const QString path = target(QStringLiteral("stalled"));
    const QString source = url(QStringLiteral("/stall/big.bin"));
    Run run({FileTaskItem(source, path)}, 1000);
    run.start();
    QVERIFY(run.finish());
    QCOMPARE(run.error, QStringLiteral("Network error while downloading '%1': No data arrived for 1 seconds.").arg(source));
    QVERIFY(run.results.isEmpty());
    QVERIFY(!QFile::exists(path));
}

void tst_DownloadFileTask::progress()
{
    // A stalled file at exactly half.
    Run half({FileTaskItem(url(QStringLiteral("/stall/big.bin")), target(QStringLiteral("progress-half")))});
    half.start();
    QTRY_COMPARE_WITH_TIMEOUT(half.future.progressValue(), 50, RunTimeout);
    QVERIFY2(half.future.progressText().startsWith(QLatin1String("2.00 of 4.00 MiB (")),
             qPrintable(half.future.progressText()));
    half.future.cancel();
    QVERIFY(half.finish());
    QVERIFY(!QFile::exists(target(QStringLiteral("progress-half"))));

    // A finished download keeps counting 100 towards the whole: (100 + p) / 2 passes 50.
    Run run({FileTaskItem(url(QStringLiteral("/small.txt")), target(QStringLiteral("progress-small"))),
             FileTaskItem(url(QStringLiteral("/slow/big.bin")), target(QStringLiteral("progress-slow")))});
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.future.progressValue() > 50, RunTimeout);
    QVERIFY(run.future.progressValue() < 100);
    QVERIFY2(run.future.progressText().contains(QLatin1String(" of 4.00 MiB (")), qPrintable(run.future.progressText()));
    run.future.cancel();
    QVERIFY(run.finish());
    QVERIFY(!QFile::exists(target(QStringLiteral("progress-slow"))));
    QVERIFY(!QFile::exists(target(QStringLiteral("progress-small")))); // results of a canceled run are gone too
}

void tst_DownloadFileTask::cancelRemovesPartialFile()
{
    const QString path = target(QStringLiteral("canceled"));
    Run run({FileTaskItem(url(QStringLiteral("/slow/big.bin")), path)});
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > 0, RunTimeout);
    QElapsedTimer timer;
    timer.start();
    run.future.cancel();
    QVERIFY(run.finish());
    QVERIFY(timer.elapsed() < 20000);
    // The consumer canceled: the future keeps no exception of its own.
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QVERIFY(run.results.isEmpty());
    QVERIFY(!QFile::exists(path));
}

void tst_DownloadFileTask::pauseIsRefused()
{
    const QString path = target(QStringLiteral("paused"));
    Run run({FileTaskItem(url(QStringLiteral("/slow/big.bin")), path)});
    run.start();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > 0, RunTimeout);
    run.future.pause();
    QVERIFY(run.finish());
    QCOMPARE(run.error, QStringLiteral("Pause and resume not supported by network transfers."));
    QVERIFY(!run.future.isPaused());
    QVERIFY(!QFile::exists(path));
}

void tst_DownloadFileTask::userInfoNeverShown()
{
    const QString withUser = QStringLiteral("http://someone:hunter2@127.0.0.1:%1/missing.bin").arg(m_http.port());
    Run missing({FileTaskItem(withUser, target(QStringLiteral("userinfo")))});
    missing.start();
    QVERIFY(missing.finish());
    QVERIFY2(missing.error.startsWith(QLatin1String("Network error while downloading '")), qPrintable(missing.error));
    QVERIFY2(!missing.error.contains(QLatin1String("hunter2")) && !missing.error.contains(QLatin1String("someone")),
             qPrintable(missing.error));

    Run invalid({FileTaskItem(QStringLiteral("http://someone:hunter2@127.0.0.1:99999999/x"))});
    invalid.start();
    QVERIFY(invalid.finish());
    QVERIFY2(invalid.error.startsWith(QLatin1String("Invalid source URL")), qPrintable(invalid.error));
    QVERIFY2(!invalid.error.contains(QLatin1String("hunter2")), qPrintable(invalid.error));

    // The log line of an index download carries no password either.
    static QStringList lines;
    lines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &message) { lines << message; });
    Run index({FileTaskItem(QStringLiteral("http://someone:hunter2@127.0.0.1:%1/none/Updates.xml?1").arg(m_http.port()))});
    index.start();
    const bool finished = index.finish();
    qInstallMessageHandler(previous);
    QVERIFY(finished);
    QVERIFY(index.error.isEmpty());
    const QString log = lines.join(QLatin1Char('\n'));
    QVERIFY2(log.contains(QLatin1String("Network error while downloading")), qPrintable(log));
    QVERIFY2(!log.contains(QLatin1String("hunter2")), qPrintable(log));
}

void tst_DownloadFileTask::urlForDisplay_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("user and password") << "http://u:p@127.0.0.1:8080/x?y#z" << "http://127.0.0.1:8080/x?y#z";
    QTest::newRow("at sign in password") << "https://a:b@c@example.org/x" << "https://example.org/x";
    QTest::newRow("blank in user") << "http://us er:pw@h/" << "http://h/";
    QTest::newRow("at sign in path") << "ftp://host/a@b" << "ftp://host/a@b";
    QTest::newRow("in a message") << "Error transferring http://u:p@h/x - server replied: Not Found"
                                  << "Error transferring http://h/x - server replied: Not Found";
    QTest::newRow("quoted twice") << "from \"http://u:p@a/\" to \"http://v:q@b/\""
                                  << "from \"http://a/\" to \"http://b/\"";
    QTest::newRow("nothing to hide") << "http://127.0.0.1/Updates.xml?1" << "http://127.0.0.1/Updates.xml?1";
}

void tst_DownloadFileTask::urlForDisplay()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(Ovrin::urlForDisplay(text), shown);
    const QUrl url(text, QUrl::TolerantMode);
    if (url.isValid())
        QVERIFY(QUrl(Ovrin::urlForDisplay(url)).userInfo().isEmpty());
}

void tst_DownloadFileTask::httpsTrusted()
{
    if (!m_https.isRunning())
        QSKIP(qPrintable(m_httpsError));
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    const QSslConfiguration original = configuration;
    configuration.addCaCertificates(m_certificate);
    QSslConfiguration::setDefaultConfiguration(configuration);

    FileTaskItem item(m_https.url(QStringLiteral("/big.bin")), target(QStringLiteral("https-big")));
    item.insert(RoleChecksum, sha1Hex(m_big));
    Run run({item});
    run.start();
    const bool finished = run.finish();
    QSslConfiguration::setDefaultConfiguration(original);
    QVERIFY(finished);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QVERIFY(readFile(target(QStringLiteral("https-big"))) == m_big);
}

void tst_DownloadFileTask::httpsUntrusted()
{
    if (!m_https.isRunning())
        QSKIP(qPrintable(m_httpsError));
    const QString source = m_https.url(QStringLiteral("/small.txt"));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^SSL error: ")));
    Run run({FileTaskItem(source, target(QStringLiteral("https-untrusted")))});
    run.start();
    QVERIFY(run.finish());
    QVERIFY2(run.error.startsWith(QStringLiteral("Network error while downloading '%1': ").arg(source)),
             qPrintable(run.error));
    QVERIFY(!QFile::exists(target(QStringLiteral("https-untrusted"))));
}

void tst_DownloadFileTask::serverHonoursRange()
{
    // Later downloaders resume with "Range"; the shared server must answer it.
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(url(QStringLiteral("/big.bin"))));
    request.setRawHeader("Range", "bytes=1000-");
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    QVERIFY(finished.wait(RunTimeout));
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 206);
    QVERIFY(reply->readAll() == m_big.mid(1000));
}

QTEST_MAIN(tst_DownloadFileTask)

#include "tst_downloadfiletask.moc"
