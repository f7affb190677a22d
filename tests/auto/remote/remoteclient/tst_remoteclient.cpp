// SPDX-License-Identifier: LGPL-2.1-or-later
#include "adminauthorization.h"
#include "remoteclient.h"
#include "remotefileengine.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using Ovrin::RemoteClient;

class tst_RemoteClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initAndDestroy();
    void neverActive();
    void adminRights();
    void fileEngineHandlerKeepsLocalFiles();
};

void tst_RemoteClient::initAndDestroy()
{
    RemoteClient &client = RemoteClient::instance();
    QCOMPARE(&client, &RemoteClient::instance());
    client.init("socket", "key", Ovrin::Protocol::Mode::Production, Ovrin::Protocol::StartAs::Elevated);
    client.setAuthorizationFallbackDisabled(true);
    QCOMPARE(client.socketName(), QString("socket"));
    QCOMPARE(client.authorizationKey(), QString("key"));
    QCOMPARE(client.mode(), Ovrin::Protocol::Mode::Production);
    QCOMPARE(client.startAs(), Ovrin::Protocol::StartAs::Elevated);
    QVERIFY(client.isAuthorizationFallbackDisabled());

    RemoteClient::destroy();
    RemoteClient &fresh = RemoteClient::instance();
    QVERIFY(fresh.socketName().isEmpty());
    QCOMPARE(fresh.mode(), Ovrin::Protocol::Mode::Debug);

    // Debug mode keeps the plain start kind.
    fresh.init("s", "k", Ovrin::Protocol::Mode::Debug, Ovrin::Protocol::StartAs::Elevated);
    QCOMPARE(fresh.startAs(), Ovrin::Protocol::StartAs::Plain);
    fresh.shutdown();
    QVERIFY(fresh.authorizationKey().isEmpty());
}

void tst_RemoteClient::neverActive()
{
    RemoteClient &client = RemoteClient::instance();
    for (Ovrin::Protocol::Mode mode : {Ovrin::Protocol::Mode::Debug, Ovrin::Protocol::Mode::Production}) {
        client.init("socket", "key", mode, Ovrin::Protocol::StartAs::Elevated);
        QTest::ignoreMessage(QtWarningMsg, "Cannot use the privileged server: it is not available in this build.");
        client.setActive(true);
        QVERIFY(!client.isActive());
        client.setActive(false);
        QVERIFY(!client.isActive());
    }
}

void tst_RemoteClient::adminRights()
{
    QCOMPARE(Ovrin::AdminAuthorization::hasAdminRights(), geteuid() == 0);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Cannot start /bin/true with administrator rights"));
    QVERIFY(!Ovrin::AdminAuthorization::execute(nullptr, "/bin/true", {}));
}

void tst_RemoteClient::fileEngineHandlerKeepsLocalFiles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Ovrin::RemoteFileEngineHandler handler;
    QFile file(dir.filePath("local"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write("data"), qint64(4));
    file.close();
    QCOMPARE(QFileInfo(dir.filePath("local")).size(), qint64(4));
}

QTEST_GUILESS_MAIN(tst_RemoteClient)
#include "tst_remoteclient.moc"
