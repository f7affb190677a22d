// SPDX-License-Identifier: LGPL-2.1-or-later
#include "constants.h"
#include "packagemanagercore.h"
#include "packagemanagerproxyfactory.h"
#include "settings.h"
#include "testhttpserver.h"
#include "testrepository.h"

#include "repositorytestutils.h"

#include <QDir>
#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Ovrin::PackageManagerCore;
using Ovrin::Repository;
using Ovrin::Settings;
using Ovrin::TestRepository;

using namespace RepositoryTest;

// Runs the TestRepository job against a local HTTP server and compares how often it finished, with
// which code and which text. The server and the directory it serves are set up once for all tests,
// while init() gives each test a fresh core and an empty request log, and cleanup() checks that no
// temporary file stays behind. Most tests go through outcome(), which starts the job, runs the
// event loop until it finishes and packs the result into one string to compare with
// finishedOnce(). What reached the server is read from its request log, which shows whether a job
// asked at all, asked again or stayed quiet.
class tst_TestRepository : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void withoutCore();
    void emptyUrl();
    void outcomes_data();
    void outcomes();
    void startsAgain();
    void wrongCredentials();
    void serverCredentialsEntered();
    void proxyCredentials();
    void timeout();
    void cancel();

private:
    Repository repository(const QString &path) const
    {
        return Repository(QUrl(m_server.url(QLatin1Char('/') + path)), false);
    }
    // Runs the test to its end: how often it finished, with which code and text.
    QString outcome(TestRepository *test)
    {
        // wait() counts only signals that arrive while it runs. A job that finished inside start()
        // would be reported as "did not finish", so this also demands that the end comes through
        // the event loop.
        QSignalSpy finished(test, &Job::finished);
        test->start();
        if (!finished.wait(60000))
            return QStringLiteral("did not finish");
        // A late completion of the download may not finish it once more.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        // One string lets a single comparison show count, code and text together when a test
        // fails.
        return QStringLiteral("finished %1 time(s) with %2: %3")
            .arg(finished.count())
            .arg(test->error())
            .arg(test->errorString());
    }
    // Has to match the format in outcome() to the letter. With code 3 and text "x" both give
    // "finished 1 time(s) with 3: x", and a second finish would change the 1 and fail the
    // comparison.
    static QString finishedOnce(int code, const QString &text)
    {
        return QStringLiteral("finished 1 time(s) with %1: %2").arg(code).arg(text);
    }
    // Paths of the index requests the server saw.
    QStringList indexRequests() const { return requestPaths(m_server).filter(QStringLiteral("Updates.xml")); }
    QStringList temporaryEntries() const { return QDir(m_tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); }

    TestHttpServer m_server;
    QTemporaryDir m_root;
    // Where temporary files go during the tests; set by initTestCase() and inspected after each
    // test.
    QString m_tmp;
    // Parent of the jobs that get a core. They live on the test's stack and are gone before
    // cleanup() resets this; otherwise the parent would delete objects it did not allocate.
    std::unique_ptr<PackageManagerCore> m_core;
};

void tst_TestRepository::initTestCase()
{
    QVERIFY(m_root.isValid());
    m_tmp = isolateTemporaryFiles(m_root.path());
    // Confirms that the redirected directory lies below m_root. Were it elsewhere, the check in
    // cleanup() could trip over files of other programs.
    QCOMPARE(m_tmp, QDir(m_root.filePath(QStringLiteral("tmp"))).canonicalPath());

    const QString served = m_root.filePath(QStringLiteral("served"));
    QVERIFY(QDir().mkpath(served));
    writeRepository(served + QStringLiteral("/repo"), {{QStringLiteral("a")}, {QStringLiteral("b")}});
    writeRepository(served + QStringLiteral("/empty"), {});
    // This page is well-formed XML on purpose of the case: parsing gets through the markup and
    // fails on the root element, whereas the next file breaks off in the middle.
    writeFile(served + QStringLiteral("/html/Updates.xml"),
              "<html><head><title>Error</title></head><body>Not here</body></html>\n");
    writeFile(served + QStringLiteral("/broken/Updates.xml"), "<Updates><ApplicationName>");
    QVERIFY2(m_server.start(served), qPrintable(m_server.errorString()));
}

void tst_TestRepository::init()
{
    // The log belongs to the shared server, so without the reset the counts would include requests
    // of earlier tests.
    m_server.query(QStringLiteral("/_stats/reset"));
    m_core = std::make_unique<PackageManagerCore>(Ovrin::UninstallerMarker);
    // Requests go straight to the local server, whatever proxy the machine has configured.
    m_core->settings().setProxyType(Settings::ProxyNone);
    // Installed after the proxy type is set; proxyCredentials() keeps the same order with its own
    // settings.
    m_core->setProxyFactory(new Ovrin::PackageManagerProxyFactory(m_core.get()));
}

void tst_TestRepository::cleanup()
{
    // Comes before the check, so that whatever the core itself keeps in the temporary directory is
    // released first.
    m_core.reset();
    // Nothing of a test, its copy of the index included, outlives it.
    QVERIFY2(temporaryEntries().isEmpty(), qPrintable(temporaryEntries().join(QLatin1Char(' '))));
}

void tst_TestRepository::withoutCore()
{
    TestRepository test;
    // The repository itself is a good one, so the missing core is the sole reason for the failure.
    test.setRepository(repository(QStringLiteral("repo")));
    QCOMPARE(outcome(&test), finishedOnce(int(Job::ErrorCanceled), QStringLiteral("Missing package manager core engine.")));
}

void tst_TestRepository::emptyUrl()
{
    TestRepository test(m_core.get());
    QCOMPARE(test.parent(), m_core.get());
    // The job has to survive its end: outcome() reads error and text afterwards, and startsAgain()
    // starts the same object twice.
    QVERIFY(!test.autoDelete());
    QCOMPARE(outcome(&test), finishedOnce(int(Ovrin::EmptyUrl), QStringLiteral("Empty repository URL.")));
    // The empty URL is caught before any request leaves.
    QVERIFY(indexRequests().isEmpty());
}

void tst_TestRepository::outcomes_data()
{
    // A path is taken below the server's root, or below the served directory on disk if it starts
    // with "local:". The code is an int because the expected values come from different enums.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("user");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    QTest::newRow("good repository") << QStringLiteral("repo") << QString() << int(Job::ErrorNone) << QString();
    QTest::newRow("index without packages") << QStringLiteral("empty") << QString() << int(Job::ErrorNone) << QString();
    QTest::newRow("right credentials") << QStringLiteral("auth/repo") << QStringLiteral("user") << int(Job::ErrorNone)
                                       << QString();
    QTest::newRow("local directory") << QStringLiteral("local:repo") << QString() << int(Job::ErrorNone) << QString();
    // Shared by three rows: an HTTP 404, an HTTP 500 and a missing local file all end as no file
    // received.
    const QString noFile = QStringLiteral("Cannot open Updates.xml for reading: No file was received.");
    QTest::newRow("missing index (404 page)") << QStringLiteral("missing") << QString() << int(Ovrin::DownloadFailed)
                                              << noFile;
    QTest::newRow("server error") << QStringLiteral("status/500") << QString() << int(Ovrin::DownloadFailed) << noFile;
    QTest::newRow("missing local index") << QStringLiteral("local:missing") << QString() << int(Ovrin::DownloadFailed)
                                         << noFile;
    QTest::newRow("HTML page served as success")
        << QStringLiteral("html") << QString() << int(Ovrin::UpdatesXmlInvalid)
        << QStringLiteral("Cannot parse Updates.xml: Updates.xml contains invalid content: Root element html "
                          "unexpected, should be \"Updates\".");
    QTest::newRow("not well-formed") << QStringLiteral("broken") << QString() << int(Ovrin::UpdatesXmlInvalid)
                                     << QStringLiteral("Cannot parse Updates.xml: unexpected end of file");
}

void tst_TestRepository::outcomes()
{
    QFETCH(QString, path);
    QFETCH(QString, user);
    QFETCH(int, code);
    QFETCH(QString, text);

    Repository tested = repository(path);
    // mid(6) cuts off "local:", so "local:repo" becomes served/repo. The same files are then read
    // by a file URL, without the server.
    if (path.startsWith(QStringLiteral("local:")))
        tested = Repository(QUrl::fromLocalFile(m_root.filePath(QStringLiteral("served/") + path.mid(6))), false);
    // Rows without a user leave the repository without credentials.
    if (!user.isEmpty()) {
        tested.setUsername(user);
        tested.setPassword(QStringLiteral("secret"));
    }
    TestRepository test(m_core.get());
    test.setRepository(tested);
    QCOMPARE(outcome(&test), finishedOnce(code, text));
    // A finished test hands back the repository as it was set.
    QCOMPARE(test.repository(), tested);
}

void tst_TestRepository::startsAgain()
{
    TestRepository test(m_core.get());
    // The directory does not exist yet, so the first start must fail.
    test.setRepository(repository(QStringLiteral("later")));
    QCOMPARE(test.repository(), repository(QStringLiteral("later")));
    // Keeps what stands before the first colon, that is count and code, and leaves out the error
    // text.
    QCOMPARE(outcome(&test).section(QLatin1Char(':'), 0, 0),
             QStringLiteral("finished 1 time(s) with %1").arg(int(Ovrin::DownloadFailed)));

    // Each start resets the outcome and asks with a new number.
    writeRepository(m_root.filePath(QStringLiteral("served/later")), {});
    QCOMPARE(outcome(&test), finishedOnce(int(Job::ErrorNone), QString()));
    const QStringList requests = indexRequests();
    // One request for each start: the failed one was not repeated on its own.
    QCOMPARE(requests.count(), 2);
    for (const QString &request : requests) {
        QVERIFY2(request.startsWith(QStringLiteral("/later/Updates.xml?")), qPrintable(request));
        bool number = false;
        // toInt() accepts the text after the question mark only if all of it is a number.
        request.section(QLatin1Char('?'), 1).toInt(&number);
        QVERIFY2(number, qPrintable(request));
    }
    // The paths are equal, so the difference lies in the number.
    QVERIFY(requests.at(0) != requests.at(1));
    // Puts the served tree back as initTestCase() left it; with the directory still there, the
    // first start of a repeated run would succeed.
    QVERIFY(QDir(m_root.filePath(QStringLiteral("served/later"))).removeRecursively());
}

void tst_TestRepository::wrongCredentials()
{
    Repository tested = repository(QStringLiteral("auth/repo"));
    tested.setUsername(QStringLiteral("wrong"));
    tested.setPassword(QStringLiteral("wrong"));
    TestRepository test(m_core.get());
    test.setRepository(tested);
#ifdef OVRIN_HEADLESS
    // With no dialog to ask in, the refusal itself is the result.
    QCOMPARE(outcome(&test), finishedOnce(int(Ovrin::DownloadFailed), QStringLiteral("Authentication failed.")));
#else
    // Has to exist before the start, as the dialog opens while outcome() runs the event loop. The
    // false makes it dismiss the dialog, which the job reports as canceled.
    DialogAnswerer answerer(QString(), QString(), false);
    QCOMPARE(outcome(&test), finishedOnce(int(Job::ErrorCanceled), QStringLiteral("Download canceled.")));
    QCOMPARE(answerer.answered(), 1);
    // The refused credentials were offered for correction.
    QCOMPARE(answerer.seenUser(), QStringLiteral("wrong"));
#endif
    // No attempt follows a refusal.
    const int requests = indexRequests().count();
    QCoreApplication::processEvents();
    QCOMPARE(indexRequests().count(), requests);
    // Dismissing the dialog leaves the refused credentials in the repository.
    QCOMPARE(test.repository(), tested);
}

void tst_TestRepository::serverCredentialsEntered()
{
#ifdef OVRIN_HEADLESS
    QSKIP("no dialog without a widget application");
#else
    TestRepository test(m_core.get());
    // No credentials are set, so the server's refusal is what brings up the dialog.
    test.setRepository(repository(QStringLiteral("auth/repo")));
    DialogAnswerer answerer(QStringLiteral("user"), QStringLiteral("secret"), true);
    QCOMPARE(outcome(&test), finishedOnce(int(Job::ErrorNone), QString()));
    QCOMPARE(answerer.answered(), 1);
    // The caller keeps what was entered with the repository.
    QCOMPARE(test.repository().username(), QStringLiteral("user"));
    QCOMPARE(test.repository().password(), QStringLiteral("secret"));
    // The new attempt drew a new number.
    const QStringList requests = indexRequests();
    // A lower bound, since the number of refused requests before the dialog is not what is tested.
    // First and last belong to different attempts.
    QVERIFY(requests.count() >= 2);
    QVERIFY(requests.first() != requests.last());
#endif
}

void tst_TestRepository::proxyCredentials()
{
    // The test server acts as a proxy asking for credentials; the repository is on a host name
    // so that the request goes through it.
    m_core->settings().setProxyType(Settings::ProxyUser);
    m_core->settings().setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), m_server.port()));
    // Replaces the factory that init() installed while the proxy was still off.
    m_core->setProxyFactory(new Ovrin::PackageManagerProxyFactory(m_core.get()));
    TestRepository test(m_core.get());
    // The .invalid domain is reserved and never resolves, so a success can come only from the
    // proxy.
    test.setRepository(Repository(QUrl(QStringLiteral("http://repository.invalid/repo")), false));
#ifdef OVRIN_HEADLESS
    QCOMPARE(outcome(&test), finishedOnce(int(Ovrin::DownloadFailed), QStringLiteral("Missing proxy credentials.")));
#else
    {
        // The block ends this answerer's life before the next one is made, so the dialog of the
        // second start meets the accepting one alone.
        DialogAnswerer answerer(QString(), QString(), false);
        QCOMPARE(outcome(&test), finishedOnce(int(Job::ErrorCanceled), QStringLiteral("Download canceled.")));
        QCOMPARE(answerer.answered(), 1);
    }
    DialogAnswerer answerer(QStringLiteral("user"), QStringLiteral("secret"), true);
    // The same job is started again after its cancellation and must not carry over the old
    // outcome.
    QCOMPARE(outcome(&test), finishedOnce(int(Job::ErrorNone), QString()));
    QCOMPARE(answerer.answered(), 1);
    // The core keeps the typed proxy credentials for every later download.
    std::unique_ptr<Ovrin::PackageManagerProxyFactory> factory(m_core->proxyFactory());
    const QList<QNetworkProxy> proxies =
        factory->queryProxy(QNetworkProxyQuery(QUrl(QStringLiteral("http://repository.invalid/"))));
    // value(0) yields a default proxy for an empty list, so that case fails the comparison instead
    // of reading out of range.
    QCOMPARE(proxies.value(0).user(), QStringLiteral("user"));
    // Server credentials were not touched.
    QVERIFY(test.repository().username().isEmpty());
#endif
}

void tst_TestRepository::timeout()
{
    // A server that takes the request and never answers; the URL's own credentials stay out
    // of the text.
    QUrl url(m_server.url(QStringLiteral("/silent/repo")));
    url.setUserInfo(QStringLiteral("name:hidden"));
    TestRepository test(m_core.get());
    test.setRepository(Repository(url, false));
    QElapsedTimer elapsed;
    elapsed.start();
    const QString result = outcome(&test);
    // The lower bound shows that the job waited for its timeout rather than failing early. The 100
    // ms allow for timers that fire slightly ahead of time.
    QVERIFY2(elapsed.elapsed() >= TestRepository::AttemptTimeout - 100, qPrintable(QString::number(elapsed.elapsed())));
    // A timeout shares its code with a cancellation; the text is what separates them.
    QCOMPARE(result, finishedOnce(int(Job::ErrorCanceled),
                                  QStringLiteral("Timeout while testing repository \"%1\".")
                                      .arg(m_server.url(QStringLiteral("/silent/repo")))));
    QVERIFY(!result.contains(QStringLiteral("hidden")));
}

void tst_TestRepository::cancel()
{
    TestRepository test(m_core.get());
    test.setRepository(repository(QStringLiteral("silent/repo")));
    // outcome() would wait for the end, so this test watches the signal itself and cancels in
    // between.
    QSignalSpy finished(&test, &Job::finished);
    test.start();
    // Waits until the request has arrived, so that the cancellation hits a download in progress.
    // The server stays silent, which rules out a normal end.
    QTRY_COMPARE_WITH_TIMEOUT(indexRequests().count(), 1, 30000);
    test.cancel();
    // Code and text are in place as soon as cancel() returns, without another turn of the event
    // loop.
    QCOMPARE(test.error(), int(Job::ErrorCanceled));
    QCOMPARE(test.errorString(), QStringLiteral("Download canceled."));
    const int count = finished.count();
    // Cancelling has to finish the job at least once; what counts below is that the number no
    // longer grows.
    QVERIFY(count >= 1);
    // The canceled download's end changes nothing.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), count);
    QCOMPARE(test.errorString(), QStringLiteral("Download canceled."));
}

#ifdef OVRIN_HEADLESS
// Without dialogs a core application will do; the other branch needs a widget application for
// them.
QTEST_GUILESS_MAIN(tst_TestRepository)
#else
QTEST_MAIN(tst_TestRepository)
#endif

#include "tst_testrepository.moc"
