// SPDX-License-Identifier: LGPL-2.1-or-later
// The options of an installer and of a maintenance tool of the sample as they reach the engine,
// the options that end a run, and the silent update of an installed sample, each run as a real
// process.
#include "buildtree.h"
#include "filetestutils.h"
#include "programtestutils.h"
#include "sampletestutils.h"
#include "testhttpserver.h"

#include <QCryptographicHash>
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

// Every file below root with its content's digest.
QMap<QString, QByteArray> snapshot(const QString &root)
{
    QMap<QString, QByteArray> files;
    for (const QString &entry : FileTest::entriesBelow(root)) {
        const QString file = root + QLatin1Char('/') + entry;
        if (QFileInfo(file).isFile())
            files.insert(entry, QCryptographicHash::hash(FileTest::readFile(file), QCryptographicHash::Sha1));
        else
            files.insert(entry, QByteArray());
    }
    return files;
}

} // namespace

class tst_Launch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void options_data();
    void options();
    void silentUpdate_data();
    void silentUpdate();

private:
    void serve(bool withUpdate);
    // The sample installed from the online installer at target, its tool built from program.
    void installSample(const QString &target, const QString &program);
    QString home() const { return m_dir.filePath("home"); }

    QTemporaryDir m_dir;
    QString m_served;
    QString m_installer; // the offline installer with the test hooks
    QString m_tool;      // a maintenance tool with the test hooks
    TestHttpServer m_server;
};

void tst_Launch::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_served = m_dir.filePath("served");
    QVERIFY(QDir().mkpath(m_served));
    QVERIFY2(m_server.start(m_served), qPrintable(m_server.errorString()));
    serve(false);

    const QString offline = m_dir.filePath("offline/" + SampleTest::InstallerName + ".app");
    QVERIFY(SampleTest::copyWithProgram(SampleTest::bundle(m_served, "offline"), offline,
                                        path(STUBHOST_TESTHOOKS_PATH)));
    m_installer = SampleTest::program(offline);

    const QString target = m_dir.filePath("hooks-target");
    installSample(target, path(STUBHOST_TESTHOOKS_PATH));
    m_tool = SampleTest::program(target + "/SampleMaintenanceTool.app", SampleTest::ToolName);
}

void tst_Launch::serve(bool withUpdate)
{
    const Run built = SampleTest::rebuild(path(INSTALLERBUILDER_PATH), m_served, m_server.url("/repository"),
                                          withUpdate);
    QVERIFY2(built.exitCode == 0, built.err.constData());
}

void tst_Launch::installSample(const QString &target, const QString &program)
{
    const Run installed = SampleTest::install(SampleTest::bundle(m_served, "online"),
                                              path(STUBHOST_TESTHOOKS_PATH), program, target, home());
    QVERIFY2(installed.exitCode == 0, QByteArray(installed.out + installed.err).constData());
}

void tst_Launch::options_data()
{
    QTest::addColumn<bool>("tool");            // the maintenance tool, else the installer
    QTest::addColumn<QStringList>("arguments"); // %1: an existing file, %2: a missing one
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("reported"); // lines of the report (exit code 0)
    QTest::addColumn<QString>("error");        // standard error, exit code 1

    const QStringList none;
    QTest::newRow("installer without options")
        << false << none << 0
        << QStringList {"mode installer", "script :/metadata/installer-config/control.qs", "proxy-type 0",
                        "url-query ", "virtual-visible 0", "no-force 0", "local-repository 0", "user ",
                        "temporary ", "replace 0"}
        << QString();
    QTest::newRow("tool without options") << true << none << 0 << QStringList {"mode uninstaller"} << QString();
    QTest::newRow("tool --updater") << true << QStringList {"--updater"} << 0 << QStringList {"mode updater"}
                                    << QString();
    QTest::newRow("tool --manage-packages")
        << true << QStringList {"--manage-packages"} << 0 << QStringList {"mode package-manager"} << QString();
    QTest::newRow("--script") << false << QStringList {"--script", "%1"} << 0 << QStringList {"script %1"}
                              << QString();
    QTest::newRow("--proxy") << false << QStringList {"--proxy"} << 0 << QStringList {"proxy-type 1"}
                             << QString();
    QTest::newRow("--url-query cleaned") << false << QStringList {"--url-query", "a=<1>&b c;d"} << 0
                                         << QStringList {"url-query a=1&bcd"} << QString();
    QTest::newRow("--show-virtual-components")
        << false << QStringList {"--show-virtual-components"} << 0
        << QStringList {"virtual-visible 1", "virtual-italic 1"} << QString();
    QTest::newRow("--no-force-installations")
        << false << QStringList {"--no-force-installations"} << 0 << QStringList {"no-force 1"} << QString();
    QTest::newRow("--create-local-repository")
        << false << QStringList {"--create-local-repository"} << 0 << QStringList {"local-repository 1"}
        << QString();
    QTest::newRow("--addRepository, empty parts dropped, no secret shown")
        << false << QStringList {"--verbose", "--addRepository", ",http://a.example/r,,https://sam:s3cr3t@b.example/r"}
        << 0 << QStringList {"user http://a.example/r, https://b.example/r", "temporary ", "replace 0"}
        << QString();
    QTest::newRow("--addTempRepository") << false << QStringList {"--addTempRepository", "http://a.example/r"}
                                         << 0 << QStringList {"temporary http://a.example/r", "replace 0"}
                                         << QString();
    QTest::newRow("--setTempRepository") << false << QStringList {"--setTempRepository", "http://a.example/r"}
                                         << 0 << QStringList {"temporary http://a.example/r", "replace 1"}
                                         << QString();
    QTest::newRow("--installCompressedRepository")
        << false << QStringList {"--installCompressedRepository", "%1"} << 0
        << QStringList {"temporary file://%1 compressed", "replace 0"} << QString();
    QTest::newRow("Key=Value: the value after the first =, variables expanded, plain words ignored")
        << false << QStringList {"TargetDir=/opt/a=b", "plain", "Where=@HomeDir@/x", "Where=@HomeDir@/y"} << 0
        << QStringList {"value TargetDir=/opt/a=b /opt/a=b", "value Where=@HomeDir@/y %3/y"} << QString();

    // Options that end the run before anything happens.
    QTest::newRow("--script missing") << false << QStringList {"--script", "%2"} << 1 << none
                                      << "Script file does not exist.";
    QTest::newRow("installer --updater") << false << QStringList {"--updater"} << 1 << none
                                         << "Cannot start installer binary as updater.";
    QTest::newRow("installer --manage-packages") << false << QStringList {"--manage-packages"} << 1 << none
                                                 << "Cannot start installer binary as package manager.";
    QTest::newRow("installer --silentUpdate") << false << QStringList {"--silentUpdate"} << 1 << none
                                              << "Cannot start installer binary as updater.";
    for (const char *name : {"addRepository", "addTempRepository", "setTempRepository",
                             "installCompressedRepository"}) {
        QTest::newRow(qPrintable(QStringLiteral("--%1 of separators only").arg(name)))
            << false << QStringList {QStringLiteral("--") + name, ",,"} << 1 << none
            << QStringLiteral("Empty repository list for option '%1'.").arg(name);
    }
    QTest::newRow("--installCompressedRepository with a missing file")
        << false << QStringList {"--installCompressedRepository", "%1,%2"} << 1 << none
        << "The file \"%2\" does not exist.";
}

void tst_Launch::options()
{
    QFETCH(bool, tool);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QStringList, reported);
    QFETCH(QString, error);

    const QString existing = m_dir.filePath("existing.7z");
    QVERIFY(FileTest::writeFile(existing, "7z"));
    const QString missing = m_dir.filePath("missing.7z");
    const auto fill = [&](QStringList *list) {
        list->replaceInStrings("%1", existing);
        list->replaceInStrings("%2", missing);
        list->replaceInStrings("%3", home());
    };
    fill(&arguments);
    fill(&reported);
    error.replace("%2", missing);

    // Runs that end with an error need no hook: they end before the launch.
    QMap<QString, QString> environment {{"HOME", home()}};
    if (exitCode == 0)
        environment.insert("OVRIN_TEST_LAUNCH", "options");
    const Run run = ProgramTest::run(tool ? m_tool : m_installer, arguments, environment);
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QVERIFY2(run.exitCode == exitCode, QByteArray(run.out + run.err).constData());
    QVERIFY(!run.out.contains("s3cr3t") && !run.err.contains("s3cr3t"));
    if (exitCode != 0) {
        QCOMPARE(QString::fromLocal8Bit(run.err), error + "\n");
        return;
    }
    QCOMPARE(run.err, QByteArray());
    const QStringList lines = QString::fromLocal8Bit(run.out).split('\n');
    for (const QString &line : qAsConst(reported))
        QVERIFY2(lines.contains(line), qPrintable(line + "\nnot in:\n" + run.out));
}

void tst_Launch::silentUpdate_data()
{
    QTest::addColumn<QString>("repository"); // "update", "same", "gone"
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");      // a pattern for standard error

    QTest::newRow("update") << "update" << 0 << "^$";
    QTest::newRow("nothing to update") << "same" << 0 << "^$";
    QTest::newRow("repository gone") << "gone" << 1 << "^The silent update failed: .+\\n$";
}

void tst_Launch::silentUpdate()
{
    QFETCH(QString, repository);
    QFETCH(int, exitCode);
    QFETCH(QString, error);

    serve(false);
    const QString target = m_dir.filePath("silent-" + repository);
    QDir(target).removeRecursively();
    installSample(target, path(STUBHOST_PATH));
    const QString welcome = target + "/share/notes/welcome.txt";
    QCOMPARE(FileTest::readFile(welcome), QByteArray("Welcome to Sample Notes 1.0.0.\n"));

    if (repository == "update")
        serve(true);
    else if (repository == "gone")
        QVERIFY(QDir(m_served + "/repository").removeRecursively());
    const QMap<QString, QByteArray> before = snapshot(target);

    const Run run = ProgramTest::run(SampleTest::program(target + "/SampleMaintenanceTool.app", SampleTest::ToolName),
                                     {"--silentUpdate"}, {{"HOME", home()}});
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QVERIFY2(run.exitCode == exitCode, QByteArray(run.out + run.err).constData());
    const QRegularExpression expected("^(Warning: [^\\n]*\\n)*" + error.mid(1));
    QVERIFY2(expected.match(QString::fromLocal8Bit(run.err)).hasMatch(), run.err.constData());

    if (repository != "update") {
        const QMap<QString, QByteArray> after = snapshot(target);
        QStringList changed;
        for (const QString &file : before.keys() + after.keys()) {
            // The log of the tool's runs is the one file that records this one too.
            if (file != "InstallationLog.txt" && before.value(file, "-") != after.value(file, "-"))
                changed.append(file);
        }
        QVERIFY2(changed.isEmpty(), qPrintable(changed.join(", ")));
        return;
    }
    QCOMPARE(FileTest::readFile(welcome).left(32), QByteArray("Welcome to Sample Notes 1.1.0, n"));
    QVERIFY(FileTest::readFile(target + "/components.xml").contains("<Version>1.1.0</Version>"));
    // The launcher of the update learnt where it lives.
    QVERIFY(FileTest::readFile(target + "/bin/sample-notes").contains(target.toUtf8()));
}

QTEST_GUILESS_MAIN(tst_Launch)

#include "tst_launch.moc"
