// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filedownloaderfactory.h"

#include <QSslSocket>
#include <QTest>

using RivoUpdater::FileDownloaderFactory;

// Checks the registry's static interface without creating a downloader: the list of built-in
// schemes, which depends on SSL support, and the process-wide redirect setting. That setting is
// off by default and is switched back off at the end, so it doesn't leak into later tests.
class tst_FileDownloaderFactory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void supportedSchemes();
    void followRedirects();
};

void tst_FileDownloaderFactory::supportedSchemes()
{
    QStringList expected {QStringLiteral("file"), QStringLiteral("ftp"), QStringLiteral("http"),
                          QStringLiteral("resource")};
    // The expected warning has to be announced before the first supportedSchemes() call, which
    // triggers it; Qt Test fails the test if an announced message doesn't appear.
    if (QSslSocket::supportsSsl())
        expected << QStringLiteral("https");
    else
        QTest::ignoreMessage(QtWarningMsg,
                             "Cannot register file downloader for https protocol: "
                             "QSslSocket::supportsSsl() returns false");

    QCOMPARE(FileDownloaderFactory::supportedSchemes(), expected);
    // Built once: asking again neither changes the list nor warns again.
    QCOMPARE(FileDownloaderFactory::supportedSchemes(), expected);
}

void tst_FileDownloaderFactory::followRedirects()
{
    QVERIFY(!FileDownloaderFactory::followRedirects());
    FileDownloaderFactory::setFollowRedirects(true);
    QVERIFY(FileDownloaderFactory::followRedirects());
    FileDownloaderFactory::setFollowRedirects(false);
    QVERIFY(!FileDownloaderFactory::followRedirects());
}

QTEST_GUILESS_MAIN(tst_FileDownloaderFactory)

#include "tst_filedownloaderfactory.moc"
