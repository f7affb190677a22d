// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filedownloaderfactory.h"
#include "httpdownloadertest.h"
#include "testhttpserver.h"

#include "filetestutils.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest>

// Without a GUI nobody can be asked for credentials or about a certificate: such downloads fail
// with a message instead of waiting.
class tst_HttpDownloaderHeadless : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void authentication_data();
    void authentication();
    void selfSignedCertificate();

private:
    // Holds the served files and the certificate, and is removed together with the test object.
    QTemporaryDir m_dir;
    QString m_root;
};

void tst_HttpDownloaderHeadless::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // All tests here depend on this: with a GUI application object the downloader could open
    // dialogs, and nobody would answer them.
    QVERIFY(!qobject_cast<QGuiApplication *>(QCoreApplication::instance()));
    m_root = m_dir.filePath(QStringLiteral("www"));
    QVERIFY(FileTest::writeFile(m_root + QStringLiteral("/small.txt"), "hello"));
}

void tst_HttpDownloaderHeadless::authentication_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("completes");

    QTest::newRow("right") << "user" << "secret" << true;
    // With a GUI this case would lead to a dialog. Here the refused credentials have to end the
    // download.
    QTest::newRow("wrong") << "user" << "wrong" << false;
    QTest::newRow("none") << QString() << QString() << false;
}

void tst_HttpDownloaderHeadless::authentication()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, completes);

    // A new server for each row, so nothing is carried over from the row before.
    TestHttpServer server;
    QVERIFY2(server.start(m_root), qPrintable(server.errorString()));
    DownloadRun run(server.url(QStringLiteral("/auth/small.txt")));
    // A null user leaves the authenticator unset, as the row "none" needs it.
    if (!user.isNull())
        run.downloader->setAuthenticator(DownloadRun::credentials(user, password));
    QVERIFY(run.run());
    QCOMPARE(run.completed.count(), completes ? 1 : 0);
    if (completes) {
        QCOMPARE(run.result(), QByteArray("hello"));
    } else {
        QCOMPARE(run.aborted.count(), 1);
        QVERIFY(!run.error().isEmpty());
        // The message may say that the login failed, but not with which password.
        QVERIFY(!run.error().contains(QStringLiteral("wrong")));
    }
}

void tst_HttpDownloaderHeadless::selfSignedCertificate()
{
    TestHttpServer server;
    const QString started = startSelfSigned(server, m_dir.path(), m_root);
    QVERIFY2(started.isEmpty(), qPrintable(started));

    DownloadRun refused(server.url(QStringLiteral("/small.txt")));
    // Returning true only means that the download ended. That is the point here, since waiting for
    // an answer would go on until a timeout.
    QVERIFY(refused.run());
    QCOMPARE(refused.aborted.count(), 1);
    QVERIFY(!RivoUpdater::FileDownloaderFactory::ignoreSslErrors());

    // The process-wide choice to ignore certificate errors reaches downloaders made afterwards.
    RivoUpdater::FileDownloaderFactory::setIgnoreSslErrors(true);
    // Created through the factory and after the setting was changed, because the factory passes
    // the setting on to what it creates.
    std::unique_ptr<RivoUpdater::FileDownloader> created(
        RivoUpdater::FileDownloaderFactory::instance().create(QStringLiteral("https")));
    QVERIFY(created);
    QVERIFY(created->ignoreSslErrors());
    // Switched back before the next download, so that its success can only come from its own
    // setting.
    RivoUpdater::FileDownloaderFactory::setIgnoreSslErrors(false);

    DownloadRun ignoring(server.url(QStringLiteral("/small.txt")));
    ignoring.downloader->setIgnoreSslErrors(true);
    QVERIFY(ignoring.run());
    QCOMPARE(ignoring.completed.count(), 1);
    QCOMPARE(ignoring.result(), QByteArray("hello"));
}

QTEST_GUILESS_MAIN(tst_HttpDownloaderHeadless)

#include "tst_httpdownloaderheadless.moc"
