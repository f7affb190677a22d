// SPDX-License-Identifier: LGPL-2.1-or-later
// The log buffer is one object per process, so its cases run in a fresh helper process each.

#include "buildtree.h"
#include "verbosewriter.h"

#include <QtTest>

#include <csignal>

#include <sys/resource.h>

namespace {

// The header line is this text followed by the time, which the tests parse as Qt::TextDate.
const QString headerPrefix = QStringLiteral("************************************* Invoked: ");

// The exit code stays -1 if the helper crashed or did not finish within 30 seconds, so a
// comparison with 0 fails in those cases too.
struct HelperRun
{
    int exitCode = -1;
    QStringList output;
};

HelperRun runHelper(const QStringList &commands)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A fixed UTF-8 locale keeps non-ASCII arguments and output the same on every machine.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(environment);
    // Error output goes straight to the test's own, so it cannot mix with the lines that are
    // compared.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(BuildTree::path(QStringLiteral(VERBOSEWRITER_HELPER)), commands);
    HelperRun run;
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.output
        = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return run;
}

// Empty lines are kept, because a log may contain them: "a\n\nb\n" gives "a", "" and "b". A file
// that cannot be opened gives an empty list, while an existing empty file gives one empty string.
QStringList fileLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(file.readAll());
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.split(QLatin1Char('\n'));
}

// The times differ from run to run, so they are left out before the output is compared.
QStringList withoutTimes(const QStringList &output)
{
    QStringList result;
    for (const QString &line : output) {
        if (!line.startsWith(QLatin1String("flushed-at=")))
            result.append(line);
    }
    return result;
}

// Restores a resource limit and the signal it raises.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        // Writing beyond the limit raises SIGXFSZ, which would end the test process. With the
        // signal ignored, the write fails with an error instead.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        // Lowering just the soft limit allows the destructor to raise it again without privileges.
        // The limit holds for the whole process, so an object should live no longer than the write
        // it is meant for.
        limit.rlim_cur = bytes;
        m_active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        // The limit goes back first. In the other order a write in between could raise the signal
        // with its old handler in place.
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool isActive() const { return m_active; }

private:
    rlimit m_old {};
    void (*m_oldHandler)(int) = nullptr;
    bool m_active = false;
};

} // namespace

// The first four tests pass commands to a helper process and then inspect its output and the log
// it left behind. The plainOutput tests call PlainVerboseWriterOutput directly in this process, as
// it needs no log buffer.
class tst_VerboseWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void flush_data();
    void flush();
    void secondRunAppends();
    void headerShowsCreationTime();
    void instanceIsNullAfterExit();

    void plainOutput_data();
    void plainOutput();
    void plainOutputShortWriteKeepsOldFile();
};

void tst_VerboseWriter::flush_data()
{
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QStringList>("expectedOutput");
    // The log's lines after its one header; "no log" when no log file may exist.
    QTest::addColumn<QStringList>("expectedLog");

    const QString log = QStringLiteral("file=%LOG%");
    const QString missing = QStringLiteral("file=%MISSING%/log.txt");
    const QString ok = QStringLiteral("flush=true");
    const QStringList noLog {"no log"};

    // Without a file name a flush reports success but keeps the lines, so "one" still reaches the
    // log named later.
    QTest::newRow("no file name keeps collecting")
        << QStringList {"append=one", "flush", log, "append=two", "flush"} << QStringList {ok, ok}
        << QStringList {"one", "two"};
    // A missing directory is handled like a missing name: the flush reports true, and the lines
    // wait for a usable path.
    QTest::newRow("missing directory writes nothing")
        << QStringList {"append=one", missing, "flush", log, "append=two", "flush"} << QStringList {ok, ok}
        << QStringList {"one", "two"};
    QTest::newRow("missing directory at exit")
        << QStringList {"append=one", missing} << QStringList {} << noLog;
    // A successful flush ends the collecting. "two" is lost, and the second flush still reports
    // true.
    QTest::newRow("lines after a flush are dropped")
        << QStringList {"append=one", log, "flush", "append=two", "flush"} << QStringList {ok, ok}
        << QStringList {"one"};
    // If the output reports failure the lines stay, and the next flush writes them together with
    // the newer one.
    QTest::newRow("failed output keeps the lines")
        << QStringList {"append=one", log, "flushfail", "append=two", "flush"}
        << QStringList {"flush=false", "output=called", ok} << QStringList {"one", "two"};
    // With no file name set, the output is not called, so its failure cannot show.
    QTest::newRow("no file name does not reach the output")
        << QStringList {"append=one", "flushfail"} << QStringList {ok, "output=unused"} << noLog;
    // No flush command here: the log is written when the helper exits. Empty lines and trailing
    // blanks must survive.
    QTest::newRow("exit writes the log") << QStringList {"append=one", "append=", "append=two  ", log}
                                         << QStringList {} << QStringList {"one", "", "two  "};
    QTest::newRow("exit retries after a failed output")
        << QStringList {"append=one", log, "flushfail"} << QStringList {"flush=false", "output=called"}
        << QStringList {"one"};
    // Each write to /dev/full fails for lack of space, although the device can be opened.
    QTest::newRow("failed plain write")
        << QStringList {"append=one", "file=/dev/full", "flush"} << QStringList {"flush=false"} << noLog;
    QTest::newRow("non-ascii text") << QStringList {QStringLiteral("append=Grüße ✓"), log, "flush"}
                                    << QStringList {ok} << QStringList {QStringLiteral("Grüße ✓")};
}

void tst_VerboseWriter::flush()
{
    QFETCH(QStringList, commands);
    QFETCH(QStringList, expectedOutput);
    QFETCH(QStringList, expectedLog);

    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString logPath = dir.filePath(QStringLiteral("InstallationLog.txt"));
    const QString missingDir = dir.filePath(QStringLiteral("missing"));
    // The paths are known only now that the directory exists, so the placeholders are filled in
    // here. This changes the local copy, not the data row.
    for (QString &command : commands) {
        command.replace(QLatin1String("%LOG%"), logPath);
        command.replace(QLatin1String("%MISSING%"), missingDir);
    }

    const HelperRun run = runHelper(commands);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(withoutTimes(run.output), expectedOutput);
    // A log path in a missing directory must not cause that directory to be created.
    QVERIFY(!QFileInfo::exists(missingDir));

    // A marker is needed because an empty list would mean something else: a log with a header and
    // no lines.
    if (expectedLog == QStringList {"no log"}) {
        QVERIFY2(!QFileInfo::exists(logPath), "no log file expected");
        return;
    }
    const QStringList lines = fileLines(logPath);
    QVERIFY(!lines.isEmpty());
    const QString header = lines.first();
    QVERIFY2(header.startsWith(headerPrefix), qPrintable(header));
    QVERIFY2(QDateTime::fromString(header.mid(headerPrefix.size()), Qt::TextDate).isValid(),
             qPrintable(header));
    // This also shows that there is just one header, since a second would appear as an extra line.
    QCOMPARE(lines.mid(1), expectedLog);
}

void tst_VerboseWriter::secondRunAppends()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString log = QStringLiteral("file=") + dir.filePath(QStringLiteral("log.txt"));

    QCOMPARE(runHelper({"append=first", "append=first again", log, "flush"}).exitCode, 0);
    // No flush in this run, so its lines are written at exit, behind those of the first run.
    QCOMPARE(runHelper({"append=second", log}).exitCode, 0);

    const QStringList lines = fileLines(dir.filePath(QStringLiteral("log.txt")));
    // Two headers, two lines from the first run and one from the second.
    QCOMPARE(lines.size(), 5);
    QVERIFY(lines.at(0).startsWith(headerPrefix));
    QCOMPARE(lines.mid(1, 2), QStringList({"first", "first again"}));
    QVERIFY(lines.at(3).startsWith(headerPrefix));
    QCOMPARE(lines.at(4), QStringLiteral("second"));
}

void tst_VerboseWriter::headerShowsCreationTime()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString logPath = dir.filePath(QStringLiteral("log.txt"));

    // The pause separates the creation of the buffer from the flush, so that the two times can be
    // told apart.
    const HelperRun run = runHelper({"append=one", "sleep=2500", QStringLiteral("file=") + logPath, "flush"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.output.size(), 2);
    QVERIFY(run.output.at(1).startsWith(QLatin1String("flushed-at=")));
    // 11 is the length of "flushed-at=".
    const QDateTime flushedAt = QDateTime::fromString(run.output.at(1).mid(11), Qt::TextDate);
    QVERIFY(flushedAt.isValid());

    const QStringList lines = fileLines(logPath);
    QVERIFY(!lines.isEmpty());
    const QDateTime invokedAt = QDateTime::fromString(lines.first().mid(headerPrefix.size()), Qt::TextDate);
    QVERIFY2(invokedAt.isValid(), qPrintable(lines.first()));
    // The times have whole seconds, so 2.5 seconds apart reads as 2 or 3: 10.0 and 12.5 give 2,
    // 10.9 and 13.4 give 3. A header stamped at the flush would give less.
    QVERIFY2(invokedAt.secsTo(flushedAt) >= 2,
             qPrintable(invokedAt.toString(Qt::TextDate) + " vs " + flushedAt.toString(Qt::TextDate)));
}

void tst_VerboseWriter::instanceIsNullAfterExit()
{
    const HelperRun run = runHelper({"checkexit", "append=one"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.output, QStringList {"after-exit=null"});
}

void tst_VerboseWriter::plainOutput_data()
{
    QTest::addColumn<QString>("fileName"); // relative to a temporary directory, or absolute
    QTest::addColumn<QByteArray>("oldContent"); // null: no file before
    QTest::addColumn<bool>("expectedResult");
    QTest::addColumn<QByteArray>("expectedContent"); // null: no file after

    QTest::newRow("new file") << "log.txt" << QByteArray() << true << QByteArray("line\n");
    QTest::newRow("appends") << "log.txt" << QByteArray("old\n") << true << QByteArray("old\nline\n");
    QTest::newRow("missing directory") << "missing/log.txt" << QByteArray() << false << QByteArray();
    QTest::newRow("directory") << "." << QByteArray() << false << QByteArray();
    QTest::newRow("device full") << "/dev/full" << QByteArray() << false << QByteArray();
}

void tst_VerboseWriter::plainOutput()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, oldContent);
    QFETCH(bool, expectedResult);
    QFETCH(QByteArray, expectedContent);

    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    // A relative name is placed in the temporary directory; an absolute one such as /dev/full is
    // left as it is.
    const QString path = QDir(dir.path()).absoluteFilePath(fileName);
    // Null and empty differ here: an empty but non-null value would create an empty file.
    if (!oldContent.isNull()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file is closed at the end of this block, so the old content is on disk before the
        // output opens the same path.
        QCOMPARE(file.write(oldContent), oldContent.size());
    }

    Ovrin::PlainVerboseWriterOutput output;
    QCOMPARE(output.write(path, QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text, "line\n"),
             expectedResult);

    if (expectedContent.isNull())
        return;
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), expectedContent);
}

void tst_VerboseWriter::plainOutputShortWriteKeepsOldFile()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    {
        // The inner block closes the file, which writes its buffered bytes before the limit
        // applies.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("old run\n");
    }

    bool result = true;
    {
        // Lets the first bytes through, then the write fails part-way.
        FileSizeLimit limit(16);
        // The old content takes 8 bytes, so of the 4096 new ones at most 8 fit below the limit of
        // 16.
        if (!limit.isActive())
            QSKIP("Cannot lower the file size limit");
        Ovrin::PlainVerboseWriterOutput output;
        result = output.write(path, QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text,
                              QByteArray(4096, 'x'));
    }
    // Checked after the block, when the limit is lifted again and the test can write its own
    // output freely.
    QVERIFY(!result);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The bytes that did get through must be gone again, leaving the log as it was before the
    // failed write.
    QCOMPARE(file.readAll(), QByteArray("old run\n"));
}

QTEST_GUILESS_MAIN(tst_VerboseWriter)

#include "tst_verbosewriter.moc"
