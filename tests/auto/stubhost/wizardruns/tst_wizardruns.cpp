// SPDX-License-Identifier: LGPL-2.1-or-later
// The sample's installers and the maintenance tool they leave, run as real programs through
// their wizards on the offscreen platform, driven by the sample's control script: an
// installation through every page, an update from the repository and the removal.
#include "buildtree.h"
#include "filetestutils.h"
#include "programtestutils.h"
#include "sampletestutils.h"
#include "testhttpserver.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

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

QTEST_GUILESS_MAIN(tst_WizardRuns)

#include "tst_wizardruns.moc"
