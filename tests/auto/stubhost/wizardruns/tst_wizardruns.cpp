// SPDX-License-Identifier: LGPL-2.1-or-later
// The sample's installers and the maintenance tool they leave, run as real programs through
// their wizards on the offscreen platform, driven by the sample's control script: an
// installation through every page, an update from the repository and the removal.
#include "buildtree.h"
#include "filetestutils.h"
#include "programtestutils.h"
#include "remotetestutils.h"
#include "sampletestutils.h"
#include "testhttpserver.h"

#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <unistd.h>

using ProgramTest::Run;

namespace {

QString path(const char *relative)
{
    return BuildTree::path(QLatin1String(relative));
}

// What the sample's default selection puts into the target directory.
const QStringList InstalledFiles {"bin/sample-notes", "lib/sample-runtime.txt", "share/doc/sample/README.txt",
                                  "share/notes/welcome.txt", "SampleMaintenanceTool.app", "components.xml"};

// The pages the sample's control script notes in the verbose log, in order.
QStringList pagesVisited(const QByteArray &log)
{
    QStringList pages;
    const QRegularExpression entered("Entered page: (\\w+)");
    for (const QByteArray &line : ProgramTest::lines(log)) {
        const QRegularExpressionMatch match = entered.match(QString::fromLocal8Bit(line));
        if (match.hasMatch())
            pages.append(match.captured(1));
    }
    return pages;
}

} // namespace

class tst_WizardRuns : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void installUpdateRemove();
    void offlineInstallation();
    void canceled();
    void failedInstallation();
    void elevatedInstallation_data();
    void elevatedInstallation();

private:
    void serve(bool withUpdate);
    Run runWizard(const QString &program, const QStringList &arguments) const;
    QString home() const { return m_dir.filePath("home"); }

    QTemporaryDir m_dir;
    QString m_served;
    TestHttpServer m_server;
};

void tst_WizardRuns::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_served = m_dir.filePath("served");
    QVERIFY(QDir().mkpath(m_served));
    QVERIFY2(m_server.start(m_served), qPrintable(m_server.errorString()));
}

void tst_WizardRuns::serve(bool withUpdate)
{
    const Run built = SampleTest::rebuild(path(INSTALLERBUILDER_PATH), m_served, m_server.url("/repository"),
                                          withUpdate);
    QVERIFY2(built.exitCode == 0, built.err.constData());
}

Run tst_WizardRuns::runWizard(const QString &program, const QStringList &arguments) const
{
    return ProgramTest::run(program, QStringList {"--verbose"} + arguments, {{"HOME", home()}});
}

void tst_WizardRuns::installUpdateRemove()
{
    serve(false);
    const QString target = m_dir.filePath("target");

    // The installation, through every page of the installer's wizard.
    const Run installed = runWizard(SampleTest::program(SampleTest::bundle(m_served, "online")),
                                    {"TargetDir=" + target});
    QVERIFY2(installed.exitCode == 0, QByteArray(installed.out + installed.err).constData());
    QCOMPARE(pagesVisited(installed.out),
             QStringList({"IntroductionPage", "TargetDirectoryPage", "ComponentSelectionPage",
                          "LicenseAgreementPage", "ReadyForInstallationPage", "PerformInstallationPage",
                          "FinishedPage"}));
    for (const QString &file : InstalledFiles)
        QVERIFY2(QFileInfo::exists(target + "/" + file), qPrintable(file));
    QCOMPARE(FileTest::readFile(target + "/share/notes/welcome.txt"), QByteArray("Welcome to Sample Notes 1.0.0.\n"));
    const QString tool = SampleTest::program(target + "/SampleMaintenanceTool.app", SampleTest::ToolName);

    // The update the repository offers now, through the maintenance tool's updater.
    serve(true);
    const Run updated = runWizard(tool, {"--updater"});
    QVERIFY2(updated.exitCode == 0, QByteArray(updated.out + updated.err).constData());
    QCOMPARE(pagesVisited(updated.out),
             QStringList({"IntroductionPage", "ComponentSelectionPage", "ReadyForInstallationPage",
                          "PerformInstallationPage", "FinishedPage"}));
    QCOMPARE(FileTest::readFile(target + "/share/notes/welcome.txt").left(30),
             QByteArray("Welcome to Sample Notes 1.1.0,"));
    QVERIFY(FileTest::readFile(target + "/components.xml").contains("<Version>1.1.0</Version>"));
    // The documentation had no update and stays.
    QVERIFY(QFileInfo::exists(target + "/share/doc/sample/README.txt"));

    // The removal, through the tool's wizard in its own mode.
    const Run removed = runWizard(tool, {});
    QVERIFY2(removed.exitCode == 0, QByteArray(removed.out + removed.err).constData());
    QCOMPARE(pagesVisited(removed.out),
             QStringList({"IntroductionPage", "ReadyForInstallationPage", "PerformInstallationPage",
                          "FinishedPage"}));
    // The configuration removes the target directory with the files.
    QVERIFY(!QFileInfo::exists(target));
}

void tst_WizardRuns::offlineInstallation()
{
    // The offline installer asks no repository: the server is gone, its archives are inside.
    serve(false);
    m_server.stop();
    const QString target = m_dir.filePath("target-offline");
    const Run installed = runWizard(SampleTest::program(SampleTest::bundle(m_served, "offline")),
                                    {"TargetDir=" + target});
    QVERIFY(m_server.start(m_served));
    QVERIFY2(installed.exitCode == 0, QByteArray(installed.out + installed.err).constData());
    QCOMPARE(pagesVisited(installed.out),
             QStringList({"IntroductionPage", "TargetDirectoryPage", "ComponentSelectionPage",
                          "LicenseAgreementPage", "ReadyForInstallationPage", "PerformInstallationPage",
                          "FinishedPage"}));
    for (const QString &file : InstalledFiles)
        QVERIFY2(QFileInfo::exists(target + "/" + file), qPrintable(file));

    const QString tool = SampleTest::program(target + "/SampleMaintenanceTool.app", SampleTest::ToolName);
    const Run removed = runWizard(tool, {});
    QVERIFY2(removed.exitCode == 0, QByteArray(removed.out + removed.err).constData());
    QVERIFY(!QFileInfo::exists(target));
}

void tst_WizardRuns::canceled()
{
    serve(false);
    const QString target = m_dir.filePath("target-canceled");
    const Run run = runWizard(SampleTest::program(SampleTest::bundle(m_served, "offline")),
                              {"--script", QFINDTESTDATA("data/cancel.qs"), "TargetDir=" + target});
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QVERIFY2(run.exitCode == 3, QByteArray(run.out + run.err).constData());
    QVERIFY(!QFileInfo::exists(target));
}

void tst_WizardRuns::failedInstallation()
{
    // The repository lists the notes but their data is gone: the download fails, the control
    // script answers the box with Cancel, the run is rolled back and ends as canceled, quietly.
    serve(false);
    QStringList removed;
    QDirIterator archives(m_served + "/repository/sample.notes", {"*data.7z"}, QDir::Files);
    while (archives.hasNext()) {
        removed.append(archives.next());
        QVERIFY(QFile::remove(removed.last()));
    }
    QVERIFY(!removed.isEmpty());

    const QString target = m_dir.filePath("target-failed");
    const Run run = runWizard(SampleTest::program(SampleTest::bundle(m_served, "online")), {"TargetDir=" + target});
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QVERIFY2(run.exitCode == 3, QByteArray(run.out + run.err).constData());
    QVERIFY2(run.out.contains("Answered message box \"archiveDownloadError\" with Cancel"), run.out.constData());
    QCOMPARE(pagesVisited(run.out).mid(5), QStringList({"PerformInstallationPage", "FinishedPage"}));
    QVERIFY2(!run.out.contains("Warning:"), run.out.constData());
    // The components unpacked before the failure are undone with the target directory.
    QVERIFY(!QFileInfo::exists(target));
}

void tst_WizardRuns::elevatedInstallation_data()
{
    QTest::addColumn<bool>("rightKey");
    QTest::newRow("served") << true;
    QTest::newRow("refused") << false;
}

void tst_WizardRuns::elevatedInstallation()
{
    // The installer and its maintenance tool run as another user and put the sample into a
    // folder only root may write, through the privileged server that the test started as root.
    QFETCH(bool, rightKey);
    if (geteuid() != 0)
        QSKIP("Running the wizards as another user needs root.");
    using namespace RemoteTest;

    serve(false);
    const QString directory = m_dir.filePath(QString("elevated-%1").arg(rightKey));
    const QString rootOnly = directory + "/root-only";
    const QString userHome = directory + "/home";
    QVERIFY(QDir().mkpath(rootOnly) && QDir().mkpath(userHome) && QDir().mkpath(directory + "/client"));
    QVERIFY(setOwner(userHome, Nobody));
    for (const QString &folder : {m_dir.path(), directory, rootOnly})
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
    const QString target = rootOnly + "/target";

    const QByteArray key = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    const QString clientKey = writeKeyFile(directory + "/client", rightKey ? key : QByteArray("not-the-key"), Nobody);
    QVERIFY(!clientKey.isEmpty());
    const QString socket = directory + "/server";
    // The server reads its key file once and deletes it; each wizard gets a server of its own.
    auto startServer = [&](ServerProcess *server) {
        QDir(directory + "/keys").removeRecursively();
        return server->start(path(STUBHOST_PATH), socket, writeKeyFile(directory, key),
                             {{"PKEXEC_UID", QString::number(Nobody)}});
    };
    auto runAsUser = [&](const QString &program, const QStringList &arguments) {
        return ProgramTest::run("setpriv",
                                asUser(Nobody, program,
                                       QStringList {"--verbose", "--startclient", socket + "," + clientKey}
                                           + arguments),
                                {{"HOME", userHome}, {"TMPDIR", userHome}, {"XDG_RUNTIME_DIR", userHome}});
    };
    auto filesOfOthers = [&]() {
        QStringList files;
        QDirIterator it(target, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            if (QFileInfo(it.next()).ownerId() != 0)
                files.append(it.filePath());
        }
        return files;
    };

    ServerProcess installServer;
    QVERIFY2(startServer(&installServer), installServer.process.readAllStandardError().constData());
    const Run installed = runAsUser(SampleTest::program(SampleTest::bundle(m_served, "online")),
                                    {"TargetDir=" + target});
    QCOMPARE(installed.exitStatus, QProcess::NormalExit);
    QVERIFY(!installed.out.contains(key) && !installed.err.contains(key));
    if (!rightKey) {
        // Refused by the server: the run ends without writing anything, and says why.
        QVERIFY2(installed.exitCode != 0, QByteArray(installed.out + installed.err).constData());
        QVERIFY(!QFileInfo::exists(target));
        QVERIFY2(installed.out.contains("Cannot create directory \"" + QFile::encodeName(target) + "\""),
                 installed.out.constData());
        return;
    }
    QVERIFY2(installed.exitCode == 0, QByteArray(installed.out + installed.err).constData());
    for (const QString &file : InstalledFiles)
        QVERIFY2(QFileInfo::exists(target + "/" + file), qPrintable(file));
    QCOMPARE(FileTest::readFile(target + "/share/notes/welcome.txt"), QByteArray("Welcome to Sample Notes 1.0.0.\n"));
    QVERIFY(QFileInfo(target + "/InstallationLog.txt").isFile());
    // Everything in the target was written by root.
    QCOMPARE(filesOfOthers(), QStringList());

    // The removal by the maintenance tool, as that user, through a server of its own.
    if (installServer.process.state() != QProcess::NotRunning)
        QVERIFY(installServer.shutdown(socket, QString::fromLatin1(key)));
    ServerProcess removeServer;
    QVERIFY2(startServer(&removeServer), removeServer.process.readAllStandardError().constData());
    const Run removed = runAsUser(SampleTest::program(target + "/SampleMaintenanceTool.app", SampleTest::ToolName), {});
    QVERIFY2(removed.exitCode == 0, QByteArray(removed.out + removed.err).constData());
    QVERIFY2(!removed.out.contains("Warning:"), removed.out.constData());
    QVERIFY2(!QFileInfo::exists(target), qPrintable(QDir(target).entryList().join(' ')));
}

QTEST_GUILESS_MAIN(tst_WizardRuns)

#include "tst_wizardruns.moc"
