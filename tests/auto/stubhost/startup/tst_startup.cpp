// SPDX-License-Identifier: LGPL-2.1-or-later
// The start-up of an installer and of a maintenance tool, run as real processes on the sample
// product: the content file and its cookie, the meta resources, the archives as installer://
// files, the single-instance lock, the privileged server's socket and key, the logging filter,
// and data files that are damaged.
#include "buildtree.h"
#include "filetestutils.h"
#include "programtestutils.h"
#include "sampletestutils.h"
#include "startup.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <sys/stat.h>

using ProgramTest::Run;

namespace {

QString path(const char *relative)
{
    return BuildTree::path(QLatin1String(relative));
}

// A run that got past its start-up ends here, before any window.
const QByteArray MissingScript = "Script file does not exist.\n";

// The lines of a report that start with the key, without it.
QStringList reported(const QByteArray &out, const QString &key)
{
    QStringList values;
    for (const QByteArray &line : ProgramTest::lines(out)) {
        const QString text = QString::fromLocal8Bit(line);
        if (text.startsWith(key + QLatin1Char(' ')))
            values.append(text.mid(key.size() + 1));
    }
    return values;
}

QString reportedValue(const QByteArray &out, const QString &key)
{
    return reported(out, key).value(0);
}

QByteArray sha256(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// Overwrites the little-endian number at position from the end of the file.
bool patchFromEnd(const QString &file, qint64 fromEnd, qint64 value)
{
    QFile data(file);
    if (!data.open(QIODevice::ReadWrite) || !data.seek(data.size() - fromEnd))
        return false;
    char bytes[8];
    qToLittleEndian(value, bytes);
    return data.write(bytes, 8) == 8;
}

bool truncateTo(const QString &file, qint64 size)
{
    QFile data(file);
    return data.resize(size);
}

// Takes count bytes out of the file before the last keep bytes.
bool cutBefore(const QString &file, qint64 keep, qint64 count)
{
    QByteArray content = FileTest::readFile(file);
    content.remove(content.size() - keep - count, int(count));
    QFile data(file);
    return data.open(QIODevice::WriteOnly) && data.write(content) == content.size();
}

} // namespace

class tst_Startup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void contentFile_data();
    void contentFile();
    void refusedData_data();
    void refusedData();
    void singleInstance_data();
    void singleInstance();
    void serverConnection_data();
    void serverConnection();
    void loggingFilter_data();
    void loggingFilter();
    void logShowsNoSecret();
    void resourceTree();
    void urlQueryString_data();
    void urlQueryString();

private:
    // A report of the start-up of program (the test-hooks build) with the arguments.
    Run report(const QString &program, const QStringList &arguments = {},
               const QMap<QString, QString> &environment = {}) const;

    QTemporaryDir m_dir;
    QString m_output;
    QString m_offline;
    QString m_online;
    QString m_tool;
    QString m_target;
};

void tst_Startup::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString product = SampleTest::productDirectory();
    QVERIFY(QFileInfo(product + "/components").isDir());

    // Nothing serves the repository: the start-up never goes to it.
    m_output = m_dir.filePath("sample");
    const Run built = SampleTest::build(path(INSTALLERBUILDER_PATH), product, m_output,
                                        "http://127.0.0.1:9/repository", {"--without-update"});
    QVERIFY2(built.exitCode == 0, built.err.constData());

    // Each kind of program data with the test-hooks build in its bundle.
    m_offline = m_dir.filePath("run/offline/OvrinSampleInstaller.app");
    m_online = m_dir.filePath("run/online/OvrinSampleInstaller.app");
    QVERIFY(SampleTest::copyWithProgram(SampleTest::bundle(m_output, "offline"), m_offline,
                                        path(STUBHOST_TESTHOOKS_PATH)));
    QVERIFY(SampleTest::copyWithProgram(SampleTest::bundle(m_output, "online"), m_online,
                                        path(STUBHOST_TESTHOOKS_PATH)));

    // A maintenance tool, installed from the offline installer; its start-up is the
    // test-hooks build beside its program.
    m_target = m_dir.filePath("target");
    const Run installed = SampleTest::install(SampleTest::bundle(m_output, "offline"),
                                              path(STUBHOST_TESTHOOKS_PATH), path(STUBHOST_PATH), m_target,
                                              m_dir.filePath("home"));
    QVERIFY2(installed.exitCode == 0, QByteArray(installed.out + installed.err).constData());
    m_tool = m_target + "/SampleMaintenanceTool.app";
    QVERIFY(QFile::copy(path(STUBHOST_TESTHOOKS_PATH), SampleTest::program(m_tool, "starter")));
    // A tool's settings are found beside the program that runs (or its bundle).
    QVERIFY(QFile::copy(path(STUBHOST_TESTHOOKS_PATH), m_target + "/starter"));
}

Run tst_Startup::report(const QString &program, const QStringList &arguments,
                        const QMap<QString, QString> &environment) const
{
    QMap<QString, QString> extra = environment;
    extra.insert("OVRIN_TEST_STARTUP", "report");
    extra.insert("HOME", m_dir.filePath("home"));
    return ProgramTest::run(program, arguments, extra);
}

void tst_Startup::contentFile_data()
{
    // offline, online, tool (beside the tool's program), plain (the build's, outside any bundle),
    // beside (in the target directory, outside the tool's bundle)
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("debugPath"); // offline, toolstub or empty
    QTest::addColumn<QString>("content");   // offline, online, tooldata
    QTest::addColumn<quint64>("cookie");
    QTest::addColumn<qint64>("marker");
    QTest::addColumn<QStringList>("archives");

    const QStringList offlineArchives {"installer://sample.docs/1.0.0data.7z",
                                       "installer://sample.notes/1.0.0data.7z",
                                       "installer://sample.runtime/1.0.0data.7z"};
    const quint64 appended = 0xc2630a1c99d668f8ULL;
    const quint64 dataFile = 0xc2630a1c99d668f9ULL;
    QTest::newRow("offline installer")
        << "offline" << QString() << "offline" << appended << qint64(0x12023233) << offlineArchives;
    QTest::newRow("online installer")
        << "online" << QString() << "online" << appended << qint64(0x12023233) << QStringList();
    QTest::newRow("maintenance tool: the data file beside its bundle")
        << "tool" << QString() << "tooldata" << dataFile << qint64(0x12023234) << QStringList();
    QTest::newRow("debug path to an installer's data")
        << "plain"
        << "offline"
        << "offline" << appended << qint64(0x12023233) << offlineArchives;
    QTest::newRow("debug path to a tool's bundle data")
        << "beside"
        << "toolstub"
        << "tooldata" << dataFile << qint64(0x12023234) << QStringList();
}

void tst_Startup::contentFile()
{
    QFETCH(QString, program);
    QFETCH(QString, debugPath);
    QFETCH(QString, content);
    QFETCH(QStringList, archives);

    const QHash<QString, QString> programs {{"offline", SampleTest::program(m_offline)},
                                            {"online", SampleTest::program(m_online)},
                                            {"tool", SampleTest::program(m_tool, "starter")},
                                            {"plain", path(STUBHOST_TESTHOOKS_PATH)},
                                            {"beside", m_target + "/starter"}};
    const QHash<QString, QString> files {{"offline", SampleTest::contentFile(m_offline)},
                                         {"online", SampleTest::contentFile(m_online)},
                                         {"toolstub", SampleTest::contentFile(m_tool)},
                                         {"tooldata", m_target + "/SampleMaintenanceTool.dat"}};
    // Headless by its own option: the platform of the environment does not exist.
    QStringList arguments {"--platform", "offscreen"};
    if (!debugPath.isEmpty())
        arguments << "--debug-path=" + files.value(debugPath);

    const Run run = report(programs.value(program), arguments, {{"QT_QPA_PLATFORM", "no-such-platform"}});
    QVERIFY2(run.exitCode == 0, QByteArray(run.out + run.err).constData());
    QCOMPARE(reportedValue(run.out, "content"), files.value(content));
    QFETCH(quint64, cookie);
    QCOMPARE(reportedValue(run.out, "cookie"), "0x" + QString::number(cookie, 16));
    QFETCH(qint64, marker);
    QCOMPARE(reportedValue(run.out, "marker"), "0x" + QString::number(marker, 16));
    // The engine read its configuration from the mounted meta resources.
    QCOMPARE(reportedValue(run.out, "product"), QString("Ovrin Sample"));
    const QStringList meta = reported(run.out, "meta");
    QVERIFY2(meta.contains(":/metadata/installer-config/config.xml"), qPrintable(meta.join('\n')));
    QVERIFY(meta.contains(":/metadata/installer-config/control.qs"));
    QCOMPARE(meta.contains(":/metadata/sample.notes/license.txt"), content != "online");

    // Every archive is an installer:// file with the bytes of the repository's archive.
    QStringList shown;
    for (const QString &line : reported(run.out, "file")) {
        const QStringList parts = line.split(' ');
        QCOMPARE(parts.size(), 3);
        if (parts.at(0).startsWith("installer://QResources/"))
            continue;
        shown.append(parts.at(0));
        const QString name = parts.at(0).mid(12);
        const QString served = m_output + "/repository/" + name;
        QCOMPARE(parts.at(1).toLongLong(), QFileInfo(served).size());
        QCOMPARE(parts.at(2).toLatin1(), FileTest::readFile(served + ".sha1"));
    }
    shown.sort();
    QCOMPARE(shown, archives);
}

void tst_Startup::refusedData_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("message"); // a pattern; %1 is the data file

    QTest::newRow("no data file") << "remove"
                                  << "^Cannot open file \"%1\" for reading: No such file or directory$";
    QTest::newRow("empty") << "empty"
                           << "^No marker found, stopped after 0.00 bytes\\.$";
    QTest::newRow("the cookie of a maintenance data file")
        << "data cookie"
        << "^No marker found, stopped after [0-9.]+ (bytes|KiB)\\.$";
    QTest::newRow("debug path to a maintenance data file")
        << "debug path"
        << "^Unknown option: debug-path\\nNo marker found, stopped after [0-9.]+ (bytes|KiB)\\.$";
    QTest::newRow("cut short") << "half"
                               << "^No marker found, stopped after [0-9.]+ (bytes|KiB)\\.$";
    QTest::newRow("bytes missing before the trailer") << "cut"
                                                      << "^Invalid content size [0-9]+\\.$";
    QTest::newRow("meta resource past the end")
        << "meta length"
        << "^The meta resource \\(start [0-9]+, length 1099511627776\\) lies outside the data\\.$";
    QTest::newRow("collection index past the end")
        << "index start"
        << "^The resource collection index \\(start 1099511627776, length [0-9]+\\) lies outside the "
           "data\\.$";
    QTest::newRow("negative count") << "count"
                                    << "^Unexpected mismatch of meta resources\\. Read 0, expected: -1\\.$";
    QTest::newRow("content size beyond the file") << "content size"
                                                  << "^Invalid content size 1099511627776\\.$";
}

void tst_Startup::refusedData()
{
    QFETCH(QString, damage);
    QFETCH(QString, message);

    // The release program in a copy of the offline installer, its data damaged.
    QTemporaryDir dir;
    const QString bundle = dir.filePath("OvrinSampleInstaller.app");
    QVERIFY(FileTest::copyTree(SampleTest::bundle(m_output, "offline"), bundle));
    const QString data = SampleTest::contentFile(bundle);
    const qint64 size = QFileInfo(data).size();

    // The trailer of one meta resource, from the end: cookie, marker, content size, count,
    // operations range, meta resource range, collection index range.
    bool damaged = false;
    QStringList arguments;
    if (damage == "debug path") {
        // A tool's data file ends with its own cookie, not the one a debug path is read with.
        arguments << "--debug-path=" + m_target + "/SampleMaintenanceTool.dat";
        damaged = true;
    } else if (damage == "remove")
        damaged = QFile::remove(data);
    else if (damage == "empty")
        damaged = truncateTo(data, 0);
    else if (damage == "data cookie")
        damaged = patchFromEnd(data, 8, qint64(0xc2630a1c99d668f9ULL));
    else if (damage == "half")
        damaged = truncateTo(data, size / 2);
    else if (damage == "cut")
        damaged = cutBefore(data, 80, 100);
    else if (damage == "meta length")
        damaged = patchFromEnd(data, 56, qint64(1) << 40);
    else if (damage == "index start")
        damaged = patchFromEnd(data, 80, qint64(1) << 40);
    else if (damage == "count")
        damaged = patchFromEnd(data, 32, -1);
    else if (damage == "content size")
        damaged = patchFromEnd(data, 24, qint64(1) << 40);
    QVERIFY(damaged);

    const Run run
        = ProgramTest::run(SampleTest::program(bundle), arguments, {{"HOME", m_dir.filePath("home")}});
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QByteArray());
    const QString error = QString::fromLocal8Bit(run.err).trimmed();
    QVERIFY2(
        QRegularExpression(message.replace("%1", QRegularExpression::escape(data))).match(error).hasMatch(),
        qPrintable(error));
}

void tst_Startup::singleInstance_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<bool>("refused");

    QTest::newRow("the same program runs") << "same" << true;
    QTest::newRow("another copy of the program runs") << "copy" << false;
    QTest::newRow("a lock file left behind") << "stale" << false;
}

void tst_Startup::singleInstance()
{
    QFETCH(QString, situation);
    QFETCH(bool, refused);

    const QString lockFile = ProgramTest::environment().value("TMPDIR") + "/OvrinSampleInstaller1234865.lock";
    QProcess first;
    if (situation == "stale") {
        QVERIFY(FileTest::writeFile(lockFile, QByteArray::number(999999)));
    } else {
        // The first holds its lock while it waits for its standard input to end.
        const QString bundle = situation == "same" ? m_offline
                                                   : m_dir.filePath("copy/OvrinSampleInstaller.app");
        if (situation == "copy")
            QVERIFY(FileTest::copyTree(m_offline, bundle));
        QVERIFY(ProgramTest::start(&first, SampleTest::program(bundle), {},
                                   {{"OVRIN_TEST_STARTUP", "hold"}, {"HOME", m_dir.filePath("home")}}));
        QByteArray out;
        QVERIFY2(ProgramTest::waitForOutput(&first, "ready", &out),
                 QByteArray(out + first.readAllStandardError()).constData());
    }

    const Run second = report(SampleTest::program(m_offline), {"--verbose"},
                              {{"OVRIN_TEST_ANSWER_BOXES", "1"}});
    QCOMPARE(second.exitStatus, QProcess::NormalExit);
    if (refused) {
        QCOMPARE(second.exitCode, 1);
        QVERIFY2(second.out.contains("Created information message box \"AlreadyRunning\": \"Waiting for "
                                     "OvrinSampleInstaller\", \"Another OvrinSampleInstaller instance is "
                                     "already running."),
                 second.out.constData());
        // Nothing was read.
        QVERIFY(reported(second.out, "content").isEmpty());
    } else {
        QVERIFY2(second.exitCode == 0, QByteArray(second.out + second.err).constData());
        QCOMPARE(reportedValue(second.out, "content"), SampleTest::contentFile(m_offline));
    }

    if (first.state() != QProcess::NotRunning) {
        first.closeWriteChannel();
        const Run firstRun = ProgramTest::finish(&first);
        QVERIFY2(firstRun.exitCode == 0, firstRun.err.constData());
    }
    QFile::remove(lockFile);
}

void tst_Startup::serverConnection_data()
{
    QTest::addColumn<QString>("value");  // of --startclient; %1 is a key file; empty: not given
    QTest::addColumn<QString>("socket"); // empty: a fresh one
    QTest::addColumn<QByteArray>("key"); // empty: a fresh one
    QTest::addColumn<QString>("error");

    const QByteArray fileKey = "a-key-for-the-debugging-client";
    QTest::newRow("a fresh socket and key") << QString() << QString() << QByteArray() << QString();
    QTest::newRow("client with a key file") << "sock,%1"
                                            << "sock" << fileKey << QString();
    QTest::newRow("client with a key file open to others")
        << "sock,%1" << QString() << QByteArray()
        << "Cannot use the key file \"%1\": it must have mode 0600 and belong to the caller or root.";
#ifdef OVRIN_DEBUG_SERVER
    QTest::newRow("client without a key file") << "sock"
                                               << "sock" << QByteArray(OVRIN_DEBUG_MODE_KEY) << QString();
    QTest::newRow("client without a value part")
        << ","
        << "kvn_srv" << QByteArray(OVRIN_DEBUG_MODE_KEY) << QString();
#else
    QTest::newRow("client without a key file")
        << "sock" << QString() << QByteArray()
        << "The option --startclient needs a key file: the built-in key of the debug mode exists in debug "
           "builds only.";
#endif
}

void tst_Startup::serverConnection()
{
    QFETCH(QString, value);
    QFETCH(QString, socket);
    QFETCH(QByteArray, key);
    QFETCH(QString, error);

    QTemporaryDir dir;
    const QString keyDirectory = dir.filePath("keys");
    QVERIFY(QDir().mkdir(keyDirectory));
    QVERIFY(::chmod(QFile::encodeName(keyDirectory).constData(), 0700) == 0);
    const QString keyFile = keyDirectory + "/key";
    QVERIFY(FileTest::writeFile(keyFile, "a-key-for-the-debugging-client\n"));
    const bool open = QByteArray(QTest::currentDataTag()).contains("open to others");
    QVERIFY(::chmod(QFile::encodeName(keyFile).constData(), open ? 0644 : 0600) == 0);

    const QStringList arguments = value.isEmpty()
                                      ? QStringList()
                                      : QStringList {"--startclient", QString(value).replace("%1", keyFile)};
    const Run run = report(SampleTest::program(m_offline), arguments);
    if (!error.isEmpty()) {
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(QString::fromLocal8Bit(run.err).trimmed(), QString(error).replace("%1", keyFile));
        return;
    }
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // The key never shows; the key file of the debugging client stays for its next run.
    QVERIFY(!run.out.contains("a-key-for-the-debugging-client"));
    QCOMPARE(QFileInfo::exists(keyFile), true);

    const QString shownSocket = reportedValue(run.out, "socket");
    const QStringList shownKey = reportedValue(run.out, "key").split(' ');
    QCOMPARE(shownKey.size(), 2);
    if (!socket.isEmpty()) {
        QCOMPARE(shownSocket, socket);
        QCOMPARE(shownKey.at(0).toLatin1(), sha256(key));
        return;
    }

    // 32 bytes of the system's random source as hexadecimal text, a random UUID as the socket's
    // name in the run's own folder: new for every run.
    QVERIFY2(QRegularExpression("^\\{[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\}$")
                 .match(QFileInfo(shownSocket).fileName())
                 .hasMatch(),
             qPrintable(shownSocket));
    QVERIFY2(QFileInfo(shownSocket).isAbsolute(), qPrintable(shownSocket));
    QCOMPARE(shownKey.at(1), QString("64"));
    const Run again = report(SampleTest::program(m_offline), arguments);
    QVERIFY2(again.exitCode == 0, again.err.constData());
    QVERIFY(reportedValue(again.out, "socket") != shownSocket);
    QVERIFY(reportedValue(again.out, "key").split(' ').value(0) != shownKey.at(0));
}

void tst_Startup::loggingFilter_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("enabled");

    const QStringList all {"kvn.componentChecker", "kvn.resources", "kvn.translations", "kvn.network"};
    QTest::newRow("default") << QStringList() << QStringList();
    QTest::newRow("--verbose enables every category") << QStringList {"--verbose"} << all;
    QTest::newRow("--logging-rules takes effect only with --verbose")
        << QStringList {"--logging-rules", "kvn.resources=true"} << QStringList();
    QTest::newRow("--verbose with rules, empty parts dropped")
        << QStringList {"--verbose", "--logging-rules", "kvn.*=false,,kvn.network=true"}
        << QStringList {"kvn.network"};
    QTest::newRow("--verbose with empty rules") << QStringList {"-v", "--logging-rules", ","} << all;
}

void tst_Startup::loggingFilter()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, enabled);

    const Run run = report(SampleTest::program(m_offline), arguments);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QStringList on;
    for (const QString &line : reported(run.out, "logging")) {
        if (line.endsWith(" on"))
            on.append(line.section(' ', 0, 0));
    }
    QCOMPARE(on, enabled);
}

void tst_Startup::logShowsNoSecret()
{
    const Run run = ProgramTest::run(SampleTest::program(SampleTest::bundle(m_output, "offline")),
                                     {"--verbose", "--addRepository", "https://sam:s3cr3t@example.org/repo",
                                      "--installCompressedRepository", m_dir.filePath("missing.7z")},
                                     {{"HOME", m_dir.filePath("home")}});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err, "The file \"" + m_dir.filePath("missing.7z").toLocal8Bit() + "\" does not exist.\n");
    QVERIFY2(run.out.contains("Arguments: ") && run.out.contains("https://example.org/repo"),
             run.out.constData());
    QVERIFY2(run.out.contains("Adding custom repository: https://example.org/repo"), run.out.constData());
    QVERIFY(!run.out.contains("s3cr3t") && !run.err.contains("s3cr3t"));
}

void tst_Startup::resourceTree()
{
    const Run run = ProgramTest::run(SampleTest::program(SampleTest::bundle(m_output, "offline")),
                                     {"--verbose", "--script", m_dir.filePath("missing.qs")},
                                     {{"HOME", m_dir.filePath("home")}});
    QCOMPARE(run.err, MissingScript);
    QCOMPARE(run.exitCode, 1);
    QStringList tree;
    bool inTree = false;
    for (const QByteArray &line : ProgramTest::lines(run.out)) {
        if (line.endsWith("] Resource tree:"))
            inTree = true;
        else if (inTree && line.contains("]     :/"))
            tree.append(QString::fromLocal8Bit(line.mid(line.indexOf(":/"))));
    }
    // The program's own resources and the product's meta resources, none of the toolkit's.
    QVERIFY2(tree.contains(":/metadata/installer-config/config.xml"), qPrintable(tree.join('\n')));
    QVERIFY(tree.contains(":/metadata/Updates.xml"));
    QVERIFY(tree.contains(":/installer.png"));
    for (const QString &entry : qAsConst(tree)) {
        QVERIFY2(!entry.startsWith(":/qt-project.org") && !entry.startsWith(":/qgradient")
                     && !entry.startsWith(":/qpdf"),
                 qPrintable(entry));
    }
}

void tst_Startup::urlQueryString_data()
{
    QTest::addColumn<QString>("configured");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("blank removed, configured one first") << "x=9"
                                                         << "a=1&b=2 c"
                                                         << "x=9&a=1&b=2c";
    QTest::newRow("nothing left") << "x=9"
                                  << "<>"
                                  << "x=9&";
    QTest::newRow("no configured one") << QString() << "<1>"
                                       << "1";
    QTest::newRow("letters of any script kept")
        << QString() << QString::fromUtf8("f\xc3\xbc=\xc3\x9f/?") << QString::fromUtf8("f\xc3\xbc=\xc3\x9f");
    QTest::newRow("underscore kept, percent and plus removed") << QString() << "a_b=%20+1"
                                                               << "a_b=201";
}

void tst_Startup::urlQueryString()
{
    QFETCH(QString, configured);
    QFETCH(QString, value);
    QTEST(::urlQueryString(configured, value), "expected");
}

QTEST_GUILESS_MAIN(tst_Startup)

#include "tst_startup.moc"
