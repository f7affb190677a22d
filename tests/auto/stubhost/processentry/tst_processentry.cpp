// SPDX-License-Identifier: LGPL-2.1-or-later
// The program's entry, run as a real process: information output, run modes and their errors,
// the server's key file, the open-file limit, set-user-id refusal and escaping exceptions.
#include "binarydatabuilder.h"
#include "buildtree.h"
#include "creationtime.h"
#include "enginetestutils.h"
#include "filetestutils.h"
#include "programtestutils.h"
#include "remotetestutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString stubhostPath()
{
    return BuildTree::path(QStringLiteral(STUBHOST_PATH));
}

QString testHooksPath()
{
    return BuildTree::path(QStringLiteral(STUBHOST_TESTHOOKS_PATH));
}

constexpr uid_t Nobody = 65534;

// Where a run that got past its start-up ends when its control script is missing.
const char MissingScript[] = "Script file does not exist.";
const char InstallerRefusesCheck[] = "Installers cannot check for updates.";
const char WrongServerArguments[] = "Wrong argument(s) for option --startserver.";
const char Refusal[] = "This program does not run set-user-id or set-group-id.";

using ProgramTest::lines;
using ProgramTest::Run;

Run runStubhost(const QStringList &arguments, const QMap<QString, QString> &environment = {})
{
    return ProgramTest::run(stubhostPath(), arguments, environment);
}

// A copy of the program in an installer's bundle, with data that holds only a configuration:
// a run gets past its start-up.
QString installerProgram()
{
    static QTemporaryDir dir;
    static const QString program = [] {
        const QString contents = dir.filePath("Demo.app/Contents");
        if (!QDir().mkpath(contents + "/MacOS") || !QDir().mkpath(contents + "/Resources")
            || !FileTest::writeFile(dir.filePath("meta/installer-config/config.xml"), EngineTest::demoConfig())
            || !QFile::copy(stubhostPath(), contents + "/MacOS/Demo")) {
            return QString();
        }
        Ovrin::BinaryDataBuilder builder;
        builder.addMetaResource(
            Ovrin::BinaryDataBuilder::compileResources(dir.filePath("meta"), dir.filePath("meta.rcc")));
        builder.writeDataFile(contents + "/Resources/installer.dat", Ovrin::AppendedDataCookie);
        return QString(contents + "/MacOS/Demo");
    }();
    return program;
}

// The version lines the program prints, checked line by line.
void verifyVersionLines(const QByteArrayList &output, const QString &creationTime)
{
    QCOMPARE(output.size(), creationTime.isEmpty() ? 3 : 4);
    QCOMPARE(output.at(0),
             QByteArray("KVN Version: " OVRIN_FRAMEWORK_VERSION ", built with Qt " QT_VERSION_STR "."));
    QVERIFY2(
        QRegularExpression("^Build date: [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4}$").match(output.at(1)).hasMatch(),
        output.at(1).constData());
    QVERIFY2(QRegularExpression("^Korvane SHA1: ([0-9a-f]{7,}|unknown)$").match(output.at(2)).hasMatch(),
             output.at(2).constData());
    if (!creationTime.isEmpty())
        QCOMPARE(output.at(3), ("Installer creation time: " + creationTime).toLatin1());
}

bool isRoot()
{
    return geteuid() == 0;
}

bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

bool setOwner(const QString &path, uid_t owner)
{
    return ::lchown(QFile::encodeName(path).constData(), owner, gid_t(-1)) == 0;
}

// One of the key-file set-ups of the server rows.
enum class KeyFile {
    None,
    Valid,
    Empty,
    TooLarge,
    WideMode,
    WideDirectory,
    Symlink,
    Directory,
    Missing,
    OtherOwner,
    ElevatingOwner
};

} // namespace

Q_DECLARE_METATYPE(KeyFile)

class tst_ProcessEntry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void informationOutput_data();
    void informationOutput();
    void helpText();
    void creationTime_data();
    void creationTime();
    void runModes_data();
    void runModes();
    void startServer_data();
    void startServer();
    void openFileLimit_data();
    void openFileLimit();
    void setUserId_data();
    void setUserId();
    void escapingException_data();
    void escapingException();
};

void tst_ProcessEntry::informationOutput_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("output"); // help, version or framework
    QTest::addColumn<QByteArray>("errors");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("--help") << QStringList {"--help"} << "help" << QByteArray() << 0;
    QTest::newRow("-h") << QStringList {"-h"} << "help" << QByteArray() << 0;
    QTest::newRow("--version") << QStringList {"--version"} << "version" << QByteArray() << 0;
    QTest::newRow("--version wins over --help")
        << QStringList {"--help", "--version"} << "version" << QByteArray() << 0;
    QTest::newRow("--framework-version")
        << QStringList {"--framework-version"} << "framework" << QByteArray() << 0;
    QTest::newRow("updater and package manager")
        << QStringList {"--updater", "--manage-packages"} << "help"
        << QByteArray("The following options are mutually exclusive: updater, manage-packages.\n") << 1;
    QTest::newRow("update check and package manager")
        << QStringList {"--manage-packages", "--checkupdates"} << "help"
        << QByteArray("The following options are mutually exclusive: checkupdates, manage-packages.\n") << 1;
    QTest::newRow("update check, updater and package manager")
        << QStringList {"--updater", "--checkupdates", "--manage-packages"} << "help"
        << QByteArray("The following options are mutually exclusive: checkupdates, manage-packages.\n") << 1;
    QTest::newRow("conflict with --help")
        << QStringList {"--help", "--updater", "--manage-packages"} << "help"
        << QByteArray("The following options are mutually exclusive: updater, manage-packages.\n") << 0;
    QTest::newRow("information output before the server")
        << QStringList {"--startserver", "FOO", "--framework-version"} << "framework" << QByteArray() << 0;
}

void tst_ProcessEntry::informationOutput()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, output);

    const Run run = runStubhost(arguments);
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QTEST(run.exitCode, "exitCode");
    QTEST(run.err, "errors");
    if (output == "help") {
        QVERIFY2(run.out.startsWith("Usage: "), run.out.constData());
        QVERIFY(run.out.contains("\nArguments:\n  Key=Value"));
        QVERIFY(run.out.endsWith("\n\n")); // the help text's own line end, then the program's
    } else if (output == "version") {
        verifyVersionLines(lines(run.out), QString());
    } else {
        QCOMPARE(run.out, QByteArray(OVRIN_FRAMEWORK_VERSION "\n"));
    }
}

void tst_ProcessEntry::helpText()
{
    const Run run = runStubhost({"--help"});
    QCOMPARE(run.exitCode, 0);
    const QString help = QString::fromLocal8Bit(run.out);

    // Every option in the table's order, with its value name.
    const QStringList entries {"-h, --help",
                               "--version",
                               "--framework-version",
                               "-v, --verbose",
                               "--proxy",
                               "--script <file>",
                               "--checkupdates",
                               "--updater",
                               "--manage-packages",
                               "--no-force-installations",
                               "--show-virtual-components",
                               "--logging-rules <rules>",
                               "--create-local-repository",
                               "--addRepository <URI,...>",
                               "--addTempRepository <URI,...>",
                               "--setTempRepository <URI,...>",
                               "--startserver <mode,socketname,keyfile>",
                               "--startclient <socketname,keyfile>",
                               "--installCompressedRepository <URI,...>",
                               "--silentUpdate",
                               "--platform <plugin>",
                               "--url-query <queryString>",
                               "Key=Value"};
    int position = 0;
    for (const QString &entry : entries) {
        const int found
            = help.indexOf(QRegularExpression("\\n  " + QRegularExpression::escape(entry) + "\\s"), position);
        QVERIFY2(found >= position, qPrintable(entry));
        position = found + 1;
    }
    QVERIFY(
        help.contains(QRegularExpression("--logging-rules <rules>\\s+Enables logging according to passed")));
    QVERIFY(help.contains(
        QRegularExpression("available:\\n\\s+"
                           "kvn.componentChecker\\n\\s+kvn.resources\\n\\s+"
                           "kvn.translations\\n\\s+kvn.network\\n  --create-local-repository")));
    QVERIFY(help.contains(QRegularExpression("--url-query <queryString>\\s+url query to be set.\\n\\n"
                                             "Arguments:\\n  Key=Value\\s+Key Value pair to be set.\\n$")));
    QVERIFY(help.contains(QRegularExpression("used during fetch.\\n\\s+Note: URI must be prefixed")));
}

void tst_ProcessEntry::creationTime_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QString>("shown");

    QTest::newRow("a creation time") << QByteArray("2024-05-17 - 13:45:10") << "2024-05-17 - 13:45:10";
    QTest::newRow("no date") << QByteArray("2024-13-45 - 99:99:99") << QString();
    QTest::newRow("other text") << QByteArray("not a time") << QString();
    QTest::newRow("32 bytes without a zero byte") << QByteArray(32, '7') << QString();
}

void tst_ProcessEntry::creationTime()
{
    QFETCH(QByteArray, field);
    QFETCH(QString, shown);

    // A copy of the program with the field written as the setup-program creator writes it.
    QFile original(stubhostPath());
    QVERIFY(original.open(QIODevice::ReadOnly));
    QByteArray program = original.readAll();
    const QByteArray placeholder(KVN_CREATION_TIME_PLACEHOLDER);
    const int at = program.indexOf(placeholder);
    QVERIFY(at >= 0);
    QCOMPARE(program.indexOf(placeholder, at + 1), -1);
    program.replace(at, 32, field.leftJustified(32, '\0', true));

    QTemporaryDir dir;
    const QString copy = dir.filePath("stubhost");
    QFile out(copy);
    QVERIFY(out.open(QIODevice::WriteOnly));
    QCOMPARE(out.write(program), qint64(program.size()));
    out.close();
    QVERIFY(setMode(copy, 0755));

    const Run run = ProgramTest::run(copy, {"--version"});
    QCOMPARE(run.exitCode, 0);
    verifyVersionLines(lines(run.out), shown);
}

void tst_ProcessEntry::runModes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("errors");
    QTest::addColumn<bool>("versionLines");

    // The installer gets past its start-up to the launch, which ends at the missing control
    // script that every run is given; the update check refuses an installer.
    const QByteArray stubhost = QByteArray(MissingScript) + '\n';
    const QByteArray updateCheck = QByteArray(InstallerRefusesCheck) + '\n';
    QTest::newRow("no option") << QStringList() << stubhost << false;
    QTest::newRow("updater") << QStringList {"--updater"} << stubhost << false;
    QTest::newRow("Key=Value") << QStringList {"TargetDir=/opt/a=b"} << stubhost << false;
    QTest::newRow("update check") << QStringList {"--checkupdates"} << updateCheck << false;
    QTest::newRow("update check with updater")
        << QStringList {"--checkupdates", "--updater"} << updateCheck << false;
    QTest::newRow("unknown options") << QStringList {"--bogus", "--other=1", "-x"}
                                     << "Unknown option: bogus, other, x\n" + stubhost << false;
    QTest::newRow("content file option")
        << QStringList {"--debug-path=/x/installer.dat"}
        << QByteArray("Unknown option: debug-path\n"
                      "Cannot open file \"/x/installer.dat\" for reading: No such file or directory\n")
        << false;
    QTest::newRow("platform") << QStringList {"--platform", "minimal"} << stubhost << false;
    QTest::newRow("-v") << QStringList {"-v"} << stubhost << true;
    QTest::newRow("--verbose with the update check")
        << QStringList {"--verbose", "--checkupdates"} << updateCheck << false;
    QTest::newRow("--verbose") << QStringList {"--verbose", "--updater"} << stubhost << true;
}

void tst_ProcessEntry::runModes()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, versionLines);

    QVERIFY(!installerProgram().isEmpty());
    const QTemporaryDir dir;
    const Run run = ProgramTest::run(installerProgram(),
                                     arguments + QStringList {"--script", dir.filePath("missing.qs")});
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 1);
    QTEST(run.err, "errors");
    if (versionLines) {
        const QByteArrayList output = lines(run.out);
        QVERIFY(output.size() >= 3);
        verifyVersionLines(output.mid(0, 3), QString());
    } else {
        QVERIFY2(!run.out.contains("KVN Version"), run.out.constData());
    }
}

void tst_ProcessEntry::startServer_data()
{
    QTest::addColumn<QString>("value"); // %1 is the key file, %2 the socket
    QTest::addColumn<KeyFile>("keyFile");
    QTest::addColumn<QString>("reason"); // empty: accepted; "-": wrong, without a reason
    QTest::addColumn<bool>("keyFileDeleted");

    const QString wrong = "-";
    QTest::newRow("production without a key file") << "PRODUCTION,%2" << KeyFile::None << wrong << false;
    QTest::newRow("unknown mode") << "FOO,a,b" << KeyFile::None << wrong << false;
    QTest::newRow("only commas") << ",,," << KeyFile::None << wrong << false;
    QTest::newRow("production") << "PRODUCTION,%2,%1" << KeyFile::Valid << QString() << true;
    QTest::newRow("mode in lower case, empty parts")
        << "production,,%2,,%1" << KeyFile::Valid << QString() << true;
    QTest::newRow("key file holding no key") << "PRODUCTION,%2,%1" << KeyFile::Empty
                                             << "Cannot use the key file \"%1\": it holds no key." << true;
    QTest::newRow("key file too large")
        << "PRODUCTION,%2,%1" << KeyFile::TooLarge
        << "Cannot use the key file \"%1\": it is larger than 4096 bytes." << false;
    QTest::newRow("key file readable by others")
        << "PRODUCTION,%2,%1" << KeyFile::WideMode
        << "Cannot use the key file \"%1\": it must have mode 0600 and belong to the caller or root."
        << false;
    QTest::newRow("directory open to others") << "PRODUCTION,%2,%1" << KeyFile::WideDirectory
                                              << "Cannot use the key file \"%1\": its directory must have "
                                                 "mode 0700 and belong to the caller or root."
                                              << false;
    QTest::newRow("symbolic link") << "PRODUCTION,%2,%1" << KeyFile::Symlink
                                   << "Cannot use the key file \"%1\": it cannot be opened: "
            + QString::fromLocal8Bit(strerror(ELOOP)) + "."
                                   << false;
    QTest::newRow("a directory") << "PRODUCTION,%2,%1" << KeyFile::Directory
                                 << "Cannot use the key file \"%1\": it is not a regular file." << false;
    QTest::newRow("missing") << "PRODUCTION,%2,%1" << KeyFile::Missing
                             << "Cannot use the key file \"%1\": it cannot be opened: "
            + QString::fromLocal8Bit(strerror(ENOENT)) + "."
                             << false;
    if (isRoot()) {
        QTest::newRow("owned by another user")
            << "PRODUCTION,%2,%1" << KeyFile::OtherOwner
            << "Cannot use the key file \"%1\": it must have mode 0600 and belong to the caller or root."
            << false;
        // A server that an elevation tool started as root was called by the user it names.
        QTest::newRow("owned by the user who elevated")
            << "PRODUCTION,%2,%1" << KeyFile::ElevatingOwner << QString() << true;
    }

#ifdef OVRIN_DEBUG_SERVER
    const QString debugReason
        = isRoot() ? "The debug mode of the server is refused for the root user." : QString();
#else
    const QString debugReason = "The debug mode of the server exists in debug builds only.";
#endif
    QTest::newRow("debug") << "debug" << KeyFile::None << debugReason << false;
    QTest::newRow("debug, empty parts") << "DEBUG,," << KeyFile::None << debugReason << false;
}

void tst_ProcessEntry::startServer()
{
    QFETCH(QString, value);
    QFETCH(KeyFile, keyFile);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString keyDirectory = dir.filePath("run");
    QVERIFY(QDir().mkdir(keyDirectory));
    QVERIFY(setMode(keyDirectory, 0700));
    const QString path = keyDirectory + "/key";
    const QByteArray key = "s3cr3t-k3y-" + QByteArray::number(getpid());

    if (keyFile != KeyFile::None && keyFile != KeyFile::Missing) {
        if (keyFile == KeyFile::Directory) {
            QVERIFY(QDir().mkdir(path));
        } else {
            const QString target = keyFile == KeyFile::Symlink ? dir.filePath("target") : path;
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            if (keyFile == KeyFile::TooLarge)
                file.write(QByteArray(4097, 'k'));
            else if (keyFile != KeyFile::Empty)
                file.write(key + '\n');
            file.close();
            QVERIFY(setMode(target, keyFile == KeyFile::WideMode ? 0644 : 0600));
            if (keyFile == KeyFile::Symlink)
                QVERIFY(QFile::link(target, path));
            if (keyFile == KeyFile::OtherOwner || keyFile == KeyFile::ElevatingOwner)
                QVERIFY(setOwner(path, Nobody));
        }
        if (keyFile == KeyFile::WideDirectory)
            QVERIFY(setMode(keyDirectory, 0755));
    }

    QMap<QString, QString> environment {{"PKEXEC_UID", ""}, {"SUDO_UID", ""}};
    if (keyFile == KeyFile::ElevatingOwner)
        environment.insert("PKEXEC_UID", QString::number(Nobody));
    const QString socket = dir.filePath("socket");
    const QString argument = QString(value).replace("%1", path).replace("%2", socket);
    if (reason.isEmpty()) {
        // Accepted: the server listens until a client with the key stops it.
        RemoteTest::ServerProcess server;
        QVERIFY2(server.start(stubhostPath(), socket, path, environment),
                 server.process.readAllStandardError().constData());
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(server.shutdown(socket, QString::fromLatin1(key)));
        const QByteArray out = server.process.readAllStandardOutput();
        const QByteArray err = server.process.readAllStandardError();
        QVERIFY2(!out.contains(key) && !err.contains(key), err.constData());
        QVERIFY(!QFileInfo::exists(socket));
        return;
    }

    const Run run = runStubhost({"--startserver", argument}, environment);
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 1);
    QVERIFY(!run.out.contains(key));
    QVERIFY(!run.err.contains(key));
    QByteArray expected = QByteArray(WrongServerArguments) + '\n';
    if (reason != "-")
        expected.prepend(QString(reason).replace("%1", path).toLocal8Bit() + '\n');
    QCOMPARE(run.err, expected);
    QVERIFY(run.out.startsWith("Usage: "));
    if (keyFile != KeyFile::None && keyFile != KeyFile::Missing) {
        QFETCH(bool, keyFileDeleted);
        QCOMPARE(!QFileInfo::exists(path), keyFileDeleted);
    }
}

void tst_ProcessEntry::openFileLimit_data()
{
    QTest::addColumn<rlim_t>("soft");
    QTest::addColumn<rlim_t>("hard");
    QTest::addColumn<rlim_t>("expected");

    struct rlimit current;
    QVERIFY(getrlimit(RLIMIT_NOFILE, &current) == 0);
    // Raising a hard limit may be denied even to root: the current one is the highest here.
    const rlim_t high = current.rlim_max;

    QTest::newRow("hard limit below 10240") << rlim_t(256) << rlim_t(4096) << rlim_t(4096);
    QTest::newRow("soft and hard equal and small") << rlim_t(100) << rlim_t(100) << rlim_t(100);
    if (high >= 10240)
        QTest::newRow("low soft, high hard limit") << rlim_t(256) << high << rlim_t(10240);
    if (high >= 20000)
        QTest::newRow("soft limit above 10240 is lowered") << rlim_t(20000) << high << rlim_t(10240);
}

void tst_ProcessEntry::openFileLimit()
{
    QFETCH(rlim_t, soft);
    QFETCH(rlim_t, hard);
    QFETCH(rlim_t, expected);

    // Started under the given limits, the program holds on once it has set its own.
    QProcess process;
    QProcessEnvironment environment = ProgramTest::environment({{"OVRIN_TEST_HOLD", "1"}});
    process.setProcessEnvironment(environment);
    process.start(
        "prlimit",
        {QString("--nofile=%1:%2").arg(soft).arg(hard), "--", testHooksPath(), "--version"});
    QVERIFY(process.waitForStarted(ProgramTest::Timeout));
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    while (!out.contains("held\n") && process.state() == QProcess::Running
           && timer.elapsed() < ProgramTest::Timeout) {
        process.waitForReadyRead(1000);
        out += process.readAllStandardOutput();
    }
    QVERIFY2(out.contains("held\n"), process.readAllStandardError().constData());

    QProcess query;
    query.start("prlimit",
                {"--pid", QString::number(process.processId()), "--nofile", "--raw", "--noheadings",
                 "--output", "SOFT,HARD"});
    QVERIFY(query.waitForFinished(ProgramTest::Timeout));
    QCOMPARE(query.exitCode(), 0);
    const QStringList limits = QString::fromLatin1(query.readAllStandardOutput()).simplified().split(' ');
    QCOMPARE(limits, QStringList({QString::number(expected), QString::number(hard)}));

    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(ProgramTest::Timeout));
    QCOMPARE(process.exitCode(), 0);
    verifyVersionLines(lines(process.readAllStandardOutput()), QString());
}

void tst_ProcessEntry::setUserId_data()
{
    QTest::addColumn<mode_t>("mode");
    QTest::addColumn<bool>("refused");

    QTest::newRow("set-user-id") << mode_t(04755) << true;
    QTest::newRow("set-group-id") << mode_t(02755) << true;
    QTest::newRow("neither") << mode_t(0755) << false;
}

void tst_ProcessEntry::setUserId()
{
    QFETCH(mode_t, mode);
    QFETCH(bool, refused);

    if (!isRoot())
        QSKIP("Running a set-user-id copy as another user needs root.");
    QTemporaryDir dir(QCoreApplication::applicationDirPath() + "/setuid-XXXXXX");
    QString reason;
    const QString shared = FileTest::sharedDirectory(&dir, &reason);
    if (shared.isEmpty())
        QSKIP(qPrintable(reason));

    // A root-owned copy with the bit, run by an unprivileged user.
    const QString copy = shared + "/stubhost";
    QVERIFY(FileTest::rootOwnedCopy(stubhostPath(), copy, 0, mode));

    const Run run = ProgramTest::run("setpriv",
                               {QString("--reuid=%1").arg(Nobody), QString("--regid=%1").arg(Nobody),
                                "--clear-groups", copy, "--version"});
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    if (refused) {
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.err, QByteArray(Refusal) + '\n');
        QVERIFY(run.out.isEmpty());
    } else {
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.exitCode, 0);
        verifyVersionLines(lines(run.out), QString());
    }
}

void tst_ProcessEntry::escapingException_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("standard exception")
        << "core:std" << QByteArray("Exception thrown: out of range in a handler");
    QTest::newRow("the system's exception")
        << "core:error" << QByteArray("Exception thrown: Handler failed.");
    QTest::newRow("anything else") << "core:other" << QByteArray("Unknown exception caught.");
    QTest::newRow("GUI application") << "gui:std"
                                     << QByteArray("Exception thrown: out of range in a handler");
    QTest::newRow("GUI application, anything else") << "gui:other" << QByteArray("Unknown exception caught.");
}

void tst_ProcessEntry::escapingException()
{
    QFETCH(QString, request);
    QFETCH(QByteArray, message);

    const Run run = ProgramTest::run(testHooksPath(), {}, {{"OVRIN_TEST_THROW_IN_EVENT", request}});
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(lines(run.err).value(lines(run.err).size() - 1), message);
}

QTEST_GUILESS_MAIN(tst_ProcessEntry)

#include "tst_processentry.moc"
