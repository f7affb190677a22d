// SPDX-License-Identifier: LGPL-2.1-or-later
// The headless update check of the sample's maintenance tool, run as a real process against the
// sample repository on the test HTTP server: the list of updates, no update, repositories that
// would need a user, an installer, a second check, a check while the tool runs, the URL query,
// and the updater after it.
#include "buildtree.h"
#include "filetestutils.h"
#include "programtestutils.h"
#include "repositorytestutils.h"
#include "sampletestutils.h"
#include "testhttpserver.h"

#include <QDomDocument>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

using ProgramTest::Run;

namespace {

QString path(const char *relative)
{
    return BuildTree::path(QLatin1String(relative));
}

// The updater after the check ends at the missing control script it is given.
const QByteArray MissingScript = "Script file does not exist.\n";

} // namespace

class tst_UpdateCheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void check_data();
    void check();
    void installerRefusesBeforeAnyDownload();
    void secondCheckRefused();
    void checkWhileTheToolRuns();
    void urlQuery();
    void credentialsNeverShown();

private:
    // Serves the repository in one of its states: "base" (what the tool has installed),
    // "update" (one component newer), "two" (two components newer, one of them without its
    // size), or the index sent on to where it asks for "credentials", a decision on a
    // "certificate", never answers ("silent") or is "missing".
    void serve(const QString &state);
    Run runCheck(const QStringList &arguments = {}) const;
    // The XML the check prints for the updates of the named components in the served repository.
    void verifyUpdateList(const QByteArray &out, const QStringList &updated);

    QTemporaryDir m_dir;
    QString m_product;
    QString m_served;
    QString m_tool;
    TestHttpServer m_server;
    TestHttpServer m_secureServer;
};

void tst_UpdateCheck::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_product = SampleTest::productDirectory();
    m_served = m_dir.filePath("served");
    QVERIFY(QDir().mkpath(m_served));
    QVERIFY2(m_server.start(m_served), qPrintable(m_server.errorString()));
    TestHttpServer::Options secure;
    QString error;
    QVERIFY2(TestHttpServer::makeCertificate(m_dir.path(), &secure.certificate, &secure.privateKey, &error),
             qPrintable(error));
    QVERIFY2(m_secureServer.start(m_served, secure), qPrintable(m_secureServer.errorString()));

    // The tool as the online installer writes it, installed from the repository's first release.
    serve("base");
    const QString target = m_dir.filePath("target");
    const Run installed = SampleTest::install(SampleTest::bundle(m_served, "online"),
                                              path(STUBHOST_TESTHOOKS_PATH), path(STUBHOST_PATH), target,
                                              m_dir.filePath("home"));
    QVERIFY2(installed.exitCode == 0, QByteArray(installed.out + installed.err).constData());
    QCOMPARE(installed.out,
             QByteArray("installed sample.docs 1.0.0, sample.runtime 1.0.0, sample.notes 1.0.0\n"));
    m_tool = SampleTest::program(target + "/SampleMaintenanceTool.app", SampleTest::ToolName);
    // The tool is the release program.
    QCOMPARE(FileTest::readFile(m_tool), FileTest::readFile(path(STUBHOST_PATH)));
}

void tst_UpdateCheck::serve(const QString &state)
{
    QDir(m_served + "/real").removeRecursively();
    const Run built = SampleTest::build(path(INSTALLERBUILDER_PATH), m_product, m_served,
                                        m_server.url("/repository"),
                                        state == "base" ? QStringList {"--without-update"} : QStringList());
    QVERIFY2(built.exitCode == 0, built.err.constData());
    if (state == "base" || state == "update")
        return;
    if (state == "two") {
        // The documentation at 1.0.1 with the metadata of 1.0.0; the notes' entry loses its size.
        const QString index = m_served + "/repository/Updates.xml";
        QDomDocument document;
        QVERIFY(document.setContent(FileTest::readFile(index)));
        for (QDomElement entry = document.documentElement().firstChildElement("PackageUpdate");
             !entry.isNull(); entry = entry.nextSiblingElement("PackageUpdate")) {
            const QString name = entry.firstChildElement("Name").text();
            if (name == "sample.notes")
                entry.removeChild(entry.firstChildElement("UncompressedSize"));
            if (name == "sample.docs") {
                QDomElement version = entry.firstChildElement("Version");
                version.replaceChild(document.createTextNode("1.0.1"), version.firstChild());
            }
        }
        QVERIFY(FileTest::writeFile(index, document.toByteArray()));
        QVERIFY(QFile::copy(m_served + "/repository/sample.docs/1.0.0meta.7z",
                            m_served + "/repository/sample.docs/1.0.1meta.7z"));
        return;
    }

    // The index is sent on elsewhere; the repository itself moves aside.
    QVERIFY(QDir(m_served).rename("repository", "real"));
    const QHash<QString, QString> targets {{"credentials", m_server.url("/auth/real/Updates.xml")},
                                           {"certificate", m_secureServer.url("/real/Updates.xml")},
                                           {"silent", m_server.url("/silent/real/Updates.xml")},
                                           {"missing", m_server.url("/status/404")}};
    QVERIFY(targets.contains(state));
    QVERIFY(
        FileTest::writeFile(m_served + "/repository/Updates.xml.redirect", targets.value(state).toUtf8()));
}

Run tst_UpdateCheck::runCheck(const QStringList &arguments) const
{
    return ProgramTest::run(m_tool, QStringList {"--checkupdates"} + arguments,
                            {{"HOME", m_dir.filePath("home")}});
}

void tst_UpdateCheck::verifyUpdateList(const QByteArray &out, const QStringList &updated)
{
    // The root, each update in its short form on a line of its own, the root's end, an empty line.
    const QByteArrayList lines = out.split('\n');
    QCOMPARE(lines.size(), updated.size() + 4);
    QCOMPARE(lines.at(0), QByteArray("<updates>"));
    for (int i = 1; i <= updated.size(); ++i) {
        QVERIFY2(QRegularExpression("^    <update( (name|version|size)=\"[^\"]*\"){3}/>$")
                     .match(QString::fromUtf8(lines.at(i)))
                     .hasMatch(),
                 lines.at(i).constData());
    }
    QCOMPARE(lines.at(updated.size() + 1), QByteArray("</updates>"));
    QCOMPARE(lines.at(updated.size() + 2), QByteArray());
    QCOMPARE(lines.at(updated.size() + 3), QByteArray());

    // The attributes are each update's display name, version and size, as the repository has them.
    QDomDocument served;
    QVERIFY(served.setContent(FileTest::readFile(m_served + "/repository/Updates.xml")));
    QStringList expected;
    for (QDomElement entry = served.documentElement().firstChildElement("PackageUpdate"); !entry.isNull();
         entry = entry.nextSiblingElement("PackageUpdate")) {
        if (!updated.contains(entry.firstChildElement("Name").text()))
            continue;
        expected.append(QStringList {entry.firstChildElement("DisplayName").text(),
                                     entry.firstChildElement("Version").text(),
                                     entry.firstChildElement("UncompressedSize").text()}
                            .join('|'));
    }
    QCOMPARE(expected.size(), updated.size());
    QDomDocument list;
    QVERIFY(list.setContent(out));
    QStringList shown;
    for (QDomElement update = list.documentElement().firstChildElement("update"); !update.isNull();
         update = update.nextSiblingElement("update")) {
        const QStringList attributes {update.attribute("name"), update.attribute("version"),
                                      update.attribute("size")};
        shown.append(attributes.join('|'));
    }
    expected.sort();
    shown.sort();
    QCOMPARE(shown, expected);
}

void tst_UpdateCheck::check_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("arguments"); // %1: the offline installer's data
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("updated"); // the components in the printed list
    QTest::addColumn<QString>("errors"); // a pattern from the start

    const QString failed = "^The update check failed: .+\\n$";
    const QStringList notes {"sample.notes"};
    QTest::newRow("one update") << "update" << QStringList() << 0 << notes << "^$";
    QTest::newRow("two updates, one without its size")
        << "two" << QStringList() << 0 << QStringList {"sample.docs", "sample.notes"} << "^$";
    QTest::newRow("no update") << "base" << QStringList() << 1 << QStringList()
                               << "^There are currently no updates available\\.\\n$";
    QTest::newRow("a debug path that names no tool's data: the tool's own is read")
        << "update" << QStringList {"--debug-path=%1"} << 0 << notes << "^Unknown option: debug-path\\n$";
    // Nobody is there to answer: the check fails at once.
    QTest::newRow("repository asks for credentials")
        << "credentials" << QStringList() << 1 << QStringList()
        << "^The update check failed: Authentication failed\\.\\n$";
    QTest::newRow("repository's certificate needs a decision")
        << "certificate" << QStringList() << 1 << QStringList() << failed;
    QTest::newRow("repository gone") << "missing" << QStringList() << 1 << QStringList() << failed;
    QTest::newRow("then the updater") << "update" << QStringList {"--updater", "--script", "%2"} << 1 << notes
                                      << "^" + QRegularExpression::escape(QString::fromLatin1(MissingScript)) + "$";
}

void tst_UpdateCheck::check()
{
    QFETCH(QString, state);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, updated);
    QFETCH(QString, errors);

    serve(state);
    arguments.replaceInStrings("%1", SampleTest::contentFile(SampleTest::bundle(m_served, "offline")));
    arguments.replaceInStrings("%2", m_dir.filePath("missing.qs"));
    const Run run = runCheck(arguments);
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    // The toolkit's own warnings may come first.
    const QRegularExpression expected("^(Warning: [^\\n]*\\n)*" + errors.mid(1));
    QVERIFY2(expected.match(QString::fromLocal8Bit(run.err)).hasMatch(), run.err.constData());
    QTEST(run.exitCode, "exitCode");
    if (!updated.isEmpty())
        verifyUpdateList(run.out, updated);
    else
        QCOMPARE(run.out, QByteArray());

    // The downloaded metadata went with the check.
    const QString tmp = ProgramTest::environment().value("TMPDIR");
    QCOMPARE(QDir(tmp).entryList({"remoterepo*"}, QDir::AllEntries | QDir::Hidden), QStringList());
}

void tst_UpdateCheck::installerRefusesBeforeAnyDownload()
{
    serve("update");
    const int before = RepositoryTest::requestPaths(m_server).size();
    const Run run = ProgramTest::run(SampleTest::program(SampleTest::bundle(m_served, "online")),
                                     {"--checkupdates"}, {{"HOME", m_dir.filePath("home")}});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err, QByteArray("Installers cannot check for updates.\n"));
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(RepositoryTest::requestPaths(m_server).size(), before);
}

void tst_UpdateCheck::secondCheckRefused()
{
    // The first check waits for an answer that never comes, holding the lock.
    serve("silent");
    QProcess first;
    const auto stop = qScopeGuard([&first] {
        first.kill();
        first.waitForFinished(ProgramTest::Timeout);
    });
    QVERIFY(ProgramTest::start(&first, m_tool, {"--checkupdates"}, {{"HOME", m_dir.filePath("home")}}));
    QTRY_VERIFY_WITH_TIMEOUT(RepositoryTest::requestPaths(m_server).contains("/silent/real/Updates.xml"),
                             ProgramTest::Timeout);

    const Run second = runCheck();
    QCOMPARE(second.exitCode, 1);
    QVERIFY2(second.err.endsWith("\nAn instance is already checking for updates.\n"), second.err.constData());
    QCOMPARE(second.out, QByteArray());
}

void tst_UpdateCheck::checkWhileTheToolRuns()
{
    // A copy of the tool whose program is the test-hooks build, so that it can hold after its
    // start-up: its own lock is not the check's.
    serve("update");
    const QString target = m_dir.filePath("held-target");
    QVERIFY(FileTest::copyTree(m_dir.filePath("target"), target));
    const QString tool = SampleTest::program(target + "/SampleMaintenanceTool.app", SampleTest::ToolName);
    QVERIFY(QFile::remove(tool));
    QVERIFY(QFile::copy(path(STUBHOST_TESTHOOKS_PATH), tool));

    QProcess running;
    const auto stop = qScopeGuard([&running] {
        running.kill();
        running.waitForFinished(ProgramTest::Timeout);
    });
    QVERIFY(ProgramTest::start(&running, tool, {},
                               {{"OVRIN_TEST_STARTUP", "hold"}, {"HOME", m_dir.filePath("home")}}));
    QByteArray out;
    QVERIFY2(ProgramTest::waitForOutput(&running, "ready", &out),
             QByteArray(out + running.readAllStandardError()).constData());

    const Run check = ProgramTest::run(tool, {"--checkupdates"}, {{"HOME", m_dir.filePath("home")}});
    QVERIFY2(check.exitCode == 0, check.err.constData());
    verifyUpdateList(check.out, {"sample.notes"});

    running.closeWriteChannel();
    const Run held = ProgramTest::finish(&running);
    QVERIFY2(held.exitCode == 0, held.err.constData());
}

void tst_UpdateCheck::urlQuery()
{
    serve("update");
    const Run run = runCheck({"--url-query", "a=1&b=2 c<>"});
    QCOMPARE(run.exitCode, 0);
    const QStringList requests = RepositoryTest::requestPaths(m_server).filter("/repository/Updates.xml");
    QVERIFY(!requests.isEmpty());
    QVERIFY2(QRegularExpression("^/repository/Updates\\.xml\\?a=1&b=2c&-?[0-9]+$")
                 .match(requests.last())
                 .hasMatch(),
             qPrintable(requests.last()));
}

void tst_UpdateCheck::credentialsNeverShown()
{
    // A repository behind a password that the product's configuration holds in the URL.
    QUrl url(m_server.url("/auth/secured/repository"));
    url.setUserName("user");
    url.setPassword("secret");
    const QString output = m_served + "/secured";
    const Run built = SampleTest::build(path(INSTALLERBUILDER_PATH), m_product, output, url.toString(),
                                        {"--without-update"});
    QVERIFY2(built.exitCode == 0, built.err.constData());
    QVERIFY(!built.out.contains("secret"));
    const QString target = m_dir.filePath("secured-target");
    const Run installed = SampleTest::install(SampleTest::bundle(output, "online"),
                                              path(STUBHOST_TESTHOOKS_PATH), path(STUBHOST_PATH), target,
                                              m_dir.filePath("home"));
    QVERIFY2(installed.exitCode == 0, QByteArray(installed.out + installed.err).constData());

    const Run run = ProgramTest::run(
        SampleTest::program(target + "/SampleMaintenanceTool.app", SampleTest::ToolName),
        {"--checkupdates", "--verbose", "--logging-rules", "kvn.*=true"}, {{"HOME", m_dir.filePath("home")}});
    QCOMPARE(run.err, QByteArray("There are currently no updates available.\n"));
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(!run.out.contains("secret"), run.out.constData());
    const QRegularExpression index("^/auth/secured/repository/Updates\\.xml\\?");
    QVERIFY(!RepositoryTest::requestPaths(m_server).filter(index).isEmpty());
}

QTEST_GUILESS_MAIN(tst_UpdateCheck)

#include "tst_updatecheck.moc"
