// SPDX-License-Identifier: LGPL-2.1-or-later
#include "debugrecorder.h"
#include "filetestutils.h"

#include "init.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "scriptengine.h"
#include "updateoperation.h"
#include "updateoperationfactory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using FileTest::writeFile;
using Ovrin::PackageManagerCore;
using Ovrin::PackageManagerCorePrivate;
using Ovrin::ScriptEngine;

namespace {

// Records on which threads its steps ran; performing fails when the first argument is "fail".
class RecordingOperation : public RivoUpdater::UpdateOperation
{
public:
    // The factory makes this object inside a script call, so a test never holds a pointer to it.
    // It learns what happened from the static members alone.
    explicit RecordingOperation(PackageManagerCore *core) : UpdateOperation(core)
    {
        setName(QStringLiteral("TestRecording"));
        // Counted against s_deleted: equal numbers after a script call show that no operation
        // object was left over.
        ++s_created;
    }
    ~RecordingOperation() override { ++s_deleted; }
    // The step is stored with the thread it ran on, because the tests expect backup on the calling
    // thread and the other steps on a different one. The list has no lock of its own, so the steps
    // must run one after another.
    void backup() override { s_steps.append(qMakePair(QStringLiteral("backup"), QThread::currentThread())); }
    bool performOperation() override
    {
        s_steps.append(qMakePair(QStringLiteral("perform"), QThread::currentThread()));
        // Copied to a static member, since the operation is already deleted when the test looks at
        // its arguments.
        s_arguments = arguments();
        // value(0) yields an empty string when there are no arguments, so an operation without any
        // succeeds.
        if (arguments().value(0) == QLatin1String("fail")) {
            setError(OperationFailed, QStringLiteral("asked to fail"));
            return false;
        }
        return true;
    }
    bool undoOperation() override
    {
        s_steps.append(qMakePair(QStringLiteral("undo"), QThread::currentThread()));
        // Reports failure although there is nothing to undo. The failure test expects the
        // operation to be deleted all the same.
        return false;
    }
    bool testOperation() override { return true; }

    // Static members outlive a test function, so init() calls this before each one. Otherwise the
    // counts and step positions would include those of earlier tests.
    static void reset()
    {
        s_steps.clear();
        s_arguments.clear();
        s_created = s_deleted = 0;
    }

    static QList<QPair<QString, QThread *>> s_steps;
    static QStringList s_arguments;
    static int s_created;
    static int s_deleted;
};

QList<QPair<QString, QThread *>> RecordingOperation::s_steps;
QStringList RecordingOperation::s_arguments;
int RecordingOperation::s_created = 0;
int RecordingOperation::s_deleted = 0;

// Restores the current directory when it goes.
class CurrentDirectory
{
public:
    // The old path is read in the initializer, before the body changes it. The destructor then
    // brings it back even when a failed QVERIFY returns early from the test function.
    explicit CurrentDirectory(const QString &path) : m_previous(QDir::currentPath()) { QDir::setCurrent(path); }
    ~CurrentDirectory() { QDir::setCurrent(m_previous); }

private:
    QString m_previous;
};

} // namespace

// Tests the functions that the core offers to scripts as "installer", mostly by evaluating small
// script programs and comparing the value of their last expression. init() gives each test
// function and data row a new core with the values Dir and Shell, which programs use as @Dir@ and
// @Shell@. A few tests also call the C++ method directly, to compare both ways in.
class tst_ScriptUtilities : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void execute_data();
    void execute();
    void executeWritesInput();
    void executeFailures();
    void executeDetached();
    void readFile_data();
    void readFile();
    void fileExists();
    void environmentVariable();
    void operationExists();
    void performOperation();
    void performOperationFailureUndoes();
    void performRealOperation();
    void versionMatches_data();
    void versionMatches();
    void findLibrary();
    void findLibraryInSystemDirectories();
    void findPath();
    void processRunningAndKill();
    void killProcessWithoutMatch();
    void sharedFlags();
    void localInstallerBinary();
    void fileExtensionRegistered();

private:
    QJSValue run(const QString &program);

    std::unique_ptr<PackageManagerCore> m_core;
    // Shared by all test functions and removed only with the test object. Files of one test are
    // still there in the next, so a test that expects a file to be missing needs a name that no
    // other test writes.
    QTemporaryDir m_dir;
    QString m_shell;
};

void tst_ScriptUtilities::initTestCase()
{
    Ovrin::init();
    // Only the recording operation is registered here. Copy, Extract, Mkdir and Replace, which
    // later tests use by name, must be known without help from this test.
    RivoUpdater::UpdateOperationFactory::instance().registerCreator<RecordingOperation>(
        QStringLiteral("TestRecording"));
    QVERIFY(m_dir.isValid());
    // Looked up once and used by its full path. If there is no shell, the failed check in
    // initTestCase() makes Qt Test skip all the test functions.
    m_shell = QStandardPaths::findExecutable(QStringLiteral("sh"));
    QVERIFY(!m_shell.isEmpty());
}

void tst_ScriptUtilities::init()
{
    // Qt Test calls init() before every data row too, so a value such as Greeting, set by one row
    // of execute(), does not reach the next through the core.
    m_core = std::make_unique<PackageManagerCore>();
    m_core->setValue(QStringLiteral("Dir"), m_dir.path());
    m_core->setValue(QStringLiteral("Shell"), m_shell);
    RecordingOperation::reset();
}

void tst_ScriptUtilities::cleanup()
{
    // Members are destroyed in reverse order of declaration, so without this the last core would
    // outlive m_dir, the directory its value Dir points to.
    m_core.reset();
}

// A script exception comes back as an error value and not as a C++ exception. It is passed on
// unchanged for the caller to examine with isError(); the warning only puts its text into the test
// log.
QJSValue tst_ScriptUtilities::run(const QString &program)
{
    const QJSValue result = m_core->controlScriptEngine()->evaluate(program);
    if (result.isError())
        qWarning().noquote() << "script error:" << result.toString();
    return result;
}

void tst_ScriptUtilities::execute_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("exitCode");

    // An exit code other than 0 is still a result: the array holds the output and 3. Failures to
    // run are told apart by an empty array, see executeFailures().
    QTest::newRow("output and exit code")
        << "installer.execute('@Shell@', ['-c', 'echo out; exit 3'])" << "out\n" << 3;
    QTest::newRow("standard error left out")
        << "installer.execute('@Shell@', ['-c', 'echo out; echo err >&2'])" << "out\n" << 0;
    // evaluate() returns the value of the last expression, so setValue() can come first in the
    // same program. After -c and its command, 'sh' becomes $0 and the greeting $1. The blank in it
    // survives because the replaced text stays one argument.
    QTest::newRow("variables in arguments")
        << "installer.setValue('Greeting', 'hello there');"
           "installer.execute('@Shell@', ['-c', 'printf %s \"$1\"', 'sh', '@Greeting@'])"
        << "hello there" << 0;
    // The text must reach the program as it is. Were the arguments joined to a shell line, the
    // echo would run and the exit code would be 9 instead of 0.
    QTest::newRow("arguments are not a shell line")
        << "installer.execute('@Shell@', ['-c', 'printf %s \"$1\"', 'sh', '$(echo injected); exit 9'])"
        << "$(echo injected); exit 9" << 0;
    // The backslashes pass three readers: four in C++ are two in the script and one for printf,
    // which takes \303 and \274 as octal for the bytes c3 and bc, the UTF-8 form of U+00FC. The
    // null stands for no input; the first codec name is for the input, the second for the output.
    QTest::newRow("utf-8 output") << "installer.execute('@Shell@', ['-c', 'printf \"gr\\\\303\\\\274n\"'],"
                                     " null, 'latin1', 'UTF-8')"
                                  << QString::fromUtf8("gr\xc3\xbcn") << 0;
    // Octal 374 is the byte fc, which is U+00FC in Latin-1 but no valid UTF-8 by itself. The
    // expected text therefore comes out only if Latin-1 is used when no codec is named.
    QTest::newRow("latin1 output by default")
        << "installer.execute('@Shell@', ['-c', 'printf \"\\\\374\"'])" << QString::fromUtf8("\xc3\xbc") << 0;
    QTest::newRow("no arguments") << "installer.execute('/bin/true')" << "" << 0;
}

void tst_ScriptUtilities::execute()
{
    QFETCH(QString, script);
    QFETCH(QString, output);
    QFETCH(int, exitCode);

    const QJSValue result = run(script);
    QVERIFY(!result.isError());
    QVERIFY(result.isArray());
    // The length is checked before the elements, since a program that could not be run yields an
    // array as well, only an empty one.
    QCOMPARE(result.property(QStringLiteral("length")).toInt(), 2);
    QCOMPARE(result.property(0).toString(), output);
    QCOMPARE(result.property(1).toInt(), exitCode);
}

void tst_ScriptUtilities::executeWritesInput()
{
    // The program reads its input to the end, so it ends only when the channel is closed.
    QJSValue result = run(QStringLiteral("installer.execute('@Shell@', ['-c', 'od -An -tx1'], 'abc')"));
    // od prints each byte as two hex digits, so 'abc' becomes 61 62 63. simplified() removes the
    // padding and the line breaks that od puts into longer output.
    QCOMPARE(result.property(0).toString().simplified(), QStringLiteral("61 62 63"));

    // Shows two things at once: the input is encoded with the named codec, so U+00FC arrives as c3
    // bc, and placeholders are replaced in the input too, so the bytes of the directory's path
    // follow.
    result = run(QStringLiteral("installer.execute('@Shell@', ['-c', 'od -An -tx1'], '\\u00fc@Dir@', 'UTF-8')"));
    QString expected = QStringLiteral("c3 bc");
    // The cast to uchar matters where char is signed: a byte above 7f would otherwise be widened
    // to a negative int and print as eight digits. A path starting with /tmp adds " 2f 74 6d 70".
    for (const char byte : m_dir.path().toUtf8())
        expected += QString::asprintf(" %02x", uchar(byte));
    QCOMPARE(result.property(0).toString().simplified(), expected);

    // Without input there is nothing to read: the program sees the end at once.
    result = run(QStringLiteral("installer.execute('@Shell@', ['-c', 'cat; echo done'])"));
    QCOMPARE(result.property(0).toString(), QStringLiteral("done\n"));
}

void tst_ScriptUtilities::executeFailures()
{
    const QString missing = m_dir.filePath(QStringLiteral("no-such-program"));
    m_core->setValue(QStringLiteral("Missing"), missing);
    // A program that cannot be started gives an empty array, with neither output nor exit code.
    QCOMPARE(run(QStringLiteral("installer.execute('@Missing@').length")).toInt(), 0);

    // Known only after the program ran.
    const QString marker = m_dir.filePath(QStringLiteral("ran"));
    m_core->setValue(QStringLiteral("Marker"), marker);
    QCOMPARE(run(QStringLiteral("installer.execute('@Shell@', ['-c', 'touch \"$1\"', 'sh', '@Marker@'], null,"
                                " 'latin1', 'no-such-codec').length"))
                 .toInt(),
             0);
    // The array is empty although the program did its work: with an unknown output codec the
    // result is dropped, but the effects of the program remain.
    QVERIFY(QFileInfo::exists(marker));

    // The same empty array for an unknown input codec, this time with input that would have to be
    // encoded.
    QCOMPARE(run(QStringLiteral("installer.execute('@Shell@', ['-c', 'cat'], 'x', 'no-such-codec').length")).toInt(), 0);
}

// A detached program hands no output back, so the shell writes its working directory to a file and
// the test waits for that file. The first call names no directory and must inherit the current
// one; the second names one and must use it.
void tst_ScriptUtilities::executeDetached()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString here = m_dir.filePath(QStringLiteral("detached-here"));
    const QString there = m_dir.filePath(QStringLiteral("detached-there"));
    m_core->setValue(QStringLiteral("Here"), here);
    m_core->setValue(QStringLiteral("There"), there);
    m_core->setValue(QStringLiteral("Work"), work.path());

    {
        // Limited to this block: the program gets its directory when it is started, so the old one
        // can be restored before the file is read. The recorder ends here as well and sees only
        // the first call.
        CurrentDirectory current(m_dir.path());
        DebugRecorder recorder;
        QVERIFY(run(QStringLiteral("installer.executeDetached('@Shell@', ['-c', 'pwd > \"$1\"', 'sh', '@Here@'])"))
                    .toBool());
        // Only the beginning of the message, up to the quoted path of the program, is compared;
        // what follows it is left open.
        QVERIFY(recorder.lines().value(0).startsWith(QLatin1String("run application as detached process: \"")
                                                     + m_shell + QLatin1Char('"')));
    }
    // The shell creates the file before pwd writes to it, so existence is not enough. The line end
    // is the last byte written and shows that the path is complete.
    QTRY_VERIFY_WITH_TIMEOUT(FileTest::readFile(here).endsWith('\n'), 30000);
    // canonicalPath() resolves links in the path of the temporary directory, which pwd may report
    // already resolved.
    QCOMPARE(QString::fromLocal8Bit(FileTest::readFile(here)).trimmed(), QDir(m_dir.path()).canonicalPath());

    // The placeholder is replaced in the working directory too. The test's own current directory
    // is not work.path(), so the result can only come from the third argument.
    QVERIFY(run(QStringLiteral("installer.executeDetached('@Shell@', ['-c', 'pwd > \"$1\"', 'sh', '@There@'],"
                               " '@Work@')"))
                .toBool());
    QTRY_VERIFY_WITH_TIMEOUT(FileTest::readFile(there).endsWith('\n'), 30000);
    QCOMPARE(QString::fromLocal8Bit(FileTest::readFile(there)).trimmed(), QDir(work.path()).canonicalPath());

    QVERIFY(!run(QStringLiteral("installer.executeDetached('@Dir@/no-such-program')")).toBool());
}

void tst_ScriptUtilities::readFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("text");

    QTest::newRow("utf-8") << QByteArray("gr\xc3\xbcn\n") << "UTF-8" << QString::fromUtf8("gr\xc3\xbcn\n");
    QTest::newRow("latin1") << QByteArray("gr\xfcn") << "ISO-8859-1" << QString::fromUtf8("gr\xc3\xbcn");
    // Line ends of the form \r\n arrive in the script as a single \n.
    QTest::newRow("line ends") << QByteArray("a\r\nb\r\n") << "UTF-8" << "a\nb\n";
    // The bytes ff fe announce UTF-16 with the low byte first, so the four bytes after them are
    // "ab" whatever codec is named. The length is given because the data contains zero bytes, and
    // the literal is split so that the a is not read as another hex digit of \xfe.
    QTest::newRow("byte-order mark wins") << QByteArray("\xff\xfe" "a\0b\0", 6) << "latin1" << "ab";
    // An unknown codec gives an empty string and no script error, so a script cannot tell it from
    // an empty file.
    QTest::newRow("unknown codec") << QByteArray("text") << "no-such-codec" << "";
    QTest::newRow("empty file") << QByteArray() << "UTF-8" << "";
}

void tst_ScriptUtilities::readFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, codec);
    QFETCH(QString, text);

    const QString path = m_dir.filePath(QStringLiteral("read.txt"));
    QVERIFY(writeFile(path, content));
    // Path and codec are handed over as global variables of the script and not written into the
    // program text, so they need no quoting.
    m_core->controlScriptEngine()->globalObject().setProperty(QStringLiteral("path"), path);
    m_core->controlScriptEngine()->globalObject().setProperty(QStringLiteral("codec"), codec);
    const QJSValue result = run(QStringLiteral("installer.readFile(path, codec)"));
    // Checked for its type first, since toString() would also turn other values, such as
    // undefined, into some text.
    QVERIFY(result.isString());
    QCOMPARE(result.toString(), text);
}

void tst_ScriptUtilities::fileExists()
{
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("exists.txt")), "x"));
    QVERIFY(run(QStringLiteral("installer.fileExists(installer.value('Dir') + '/exists.txt')")).toBool());
    // A directory counts as existing too, while an empty path does not. Reading a missing file
    // yields an empty string.
    QVERIFY(run(QStringLiteral("installer.fileExists(installer.value('Dir'))")).toBool());
    QVERIFY(!run(QStringLiteral("installer.fileExists(installer.value('Dir') + '/missing')")).toBool());
    QVERIFY(!run(QStringLiteral("installer.fileExists('')")).toBool());
    QCOMPARE(run(QStringLiteral("installer.readFile(installer.value('Dir') + '/missing', 'UTF-8')")).toString(),
             QString());
}

void tst_ScriptUtilities::environmentVariable()
{
    qputenv("OVRIN_TEST_VARIABLE", "gr\xc3\xbcn value");
    QCOMPARE(run(QStringLiteral("installer.environmentVariable('OVRIN_TEST_VARIABLE')")).toString(),
             QString::fromUtf8("gr\xc3\xbcn value"));
    // With the variable removed the answer is an empty string, the same as for an empty name.
    qunsetenv("OVRIN_TEST_VARIABLE");
    QCOMPARE(run(QStringLiteral("installer.environmentVariable('OVRIN_TEST_VARIABLE')")).toString(), QString());
    QCOMPARE(run(QStringLiteral("installer.environmentVariable('')")).toString(), QString());
    // The reference decodes the raw bytes as local 8-bit text, which is the encoding environment
    // values are expected to have.
    QCOMPARE(m_core->environmentVariable(QStringLiteral("PATH")), QString::fromLocal8Bit(qgetenv("PATH")));
}

void tst_ScriptUtilities::operationExists()
{
    QVERIFY(run(QStringLiteral("installer.operationExists('Copy')")).toBool());
    QVERIFY(run(QStringLiteral("installer.operationExists('Extract')")).toBool());
    // Operation names are case-sensitive: 'Copy' is known and 'copy' is not.
    QVERIFY(!run(QStringLiteral("installer.operationExists('copy')")).toBool());
    QVERIFY(!run(QStringLiteral("installer.operationExists('')")).toBool());
}

void tst_ScriptUtilities::performOperation()
{
    QVERIFY(run(QStringLiteral("installer.performOperation('TestRecording', ['@Dir@', 'plain'])")).toBool());
    // The operation sees the directory's path and not '@Dir@', so the placeholders are replaced in
    // the argument list before it runs.
    QCOMPARE(RecordingOperation::s_arguments, (QStringList { m_dir.path(), QStringLiteral("plain") }));
    // Exactly two steps: an operation that succeeds is not undone. backup runs on the calling
    // thread and perform on another, which keeps slow work away from the caller's thread.
    QCOMPARE(RecordingOperation::s_steps.size(), 2);
    QCOMPARE(RecordingOperation::s_steps.at(0).first, QStringLiteral("backup"));
    QCOMPARE(RecordingOperation::s_steps.at(0).second, QThread::currentThread());
    QCOMPARE(RecordingOperation::s_steps.at(1).first, QStringLiteral("perform"));
    QVERIFY(RecordingOperation::s_steps.at(1).second != QThread::currentThread());
    QCOMPARE(RecordingOperation::s_deleted, RecordingOperation::s_created);

    // Recorded nowhere.
    PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(m_core.get());
    // The operation is deleted by now, so an entry in one of these lists would refer to an object
    // that is gone.
    QVERIFY(d->m_currentRunOperations.isEmpty());
    QVERIFY(d->m_coreOwnedOperations.isEmpty());
    QVERIFY(d->m_restoredOperations.isEmpty());

    QVERIFY(!run(QStringLiteral("installer.performOperation('NoSuchOperation', [])")).toBool());
}

void tst_ScriptUtilities::performOperationFailureUndoes()
{
    QVERIFY(!run(QStringLiteral("installer.performOperation('TestRecording', ['fail'])")).toBool());
    // After backup and perform comes undo as the third step, again on another thread. The single
    // deletion shows that the undo step's own false does not keep the operation alive.
    QCOMPARE(RecordingOperation::s_steps.size(), 3);
    QCOMPARE(RecordingOperation::s_steps.at(2).first, QStringLiteral("undo"));
    QVERIFY(RecordingOperation::s_steps.at(2).second != QThread::currentThread());
    QCOMPARE(RecordingOperation::s_deleted, 1);
}

void tst_ScriptUtilities::performRealOperation()
{
    // Neither made nor made/by exists before, so the operation has to create all three levels.
    QVERIFY(run(QStringLiteral("installer.performOperation('Mkdir', ['@Dir@/made/by/script'])")).toBool());
    QVERIFY(QFileInfo(m_dir.filePath(QStringLiteral("made/by/script"))).isDir());

    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("edit.txt")), "one two\n"));
    QVERIFY(run(QStringLiteral("installer.performOperation('Replace', ['@Dir@/edit.txt', 'two', 'three'])")).toBool());
    QCOMPARE(FileTest::readFile(m_dir.filePath(QStringLiteral("edit.txt"))), QByteArray("one three\n"));

    // A failed copy leaves nothing behind.
    QVERIFY(!run(QStringLiteral("installer.performOperation('Copy', ['@Dir@/missing', '@Dir@/copied'])")).toBool());
    QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("copied"))));
}

void tst_ScriptUtilities::versionMatches_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("requirement");
    QTest::addColumn<bool>("matches");

    QTest::newRow("plain equal") << "1.0" << "1.0" << true;
    // Without an operator the two texts must be the same, so 1.0 does not match 1.0.0 even though
    // they may mean the same version.
    QTest::newRow("plain is a text comparison") << "1.0" << "1.0.0" << false;
    QTest::newRow("equal operator") << "1.0" << "=1.0" << true;
    QTest::newRow("less") << "1.1" << "<1.2" << true;
    QTest::newRow("less, equal version") << "1.2" << "<1.2" << false;
    QTest::newRow("less or equal, equal") << "1.2" << "<=1.2" << true;
    QTest::newRow("less or equal, lower") << "1.1" << "<=1.2" << true;
    QTest::newRow("less or equal, higher") << "1.3" << "<=1.2" << false;
    QTest::newRow("greater or equal") << "1.2" << ">=1.2" << true;
    // Parts are compared as numbers: 10 is greater than 9, while as text "1.10" would come before
    // "1.9".
    QTest::newRow("greater") << "1.10" << ">1.9" << true;
    // Both sides are 1.0 here: the operator excludes the version it names.
    QTest::newRow("greater, lower") << "1.0" << ">1.0" << false;
    // => is accepted as another spelling of >=, as this row and the next, with equal versions,
    // show.
    QTest::newRow("reversed greater or equal") << "3" << "=>2" << true;
    QTest::newRow("reversed greater or equal, equal") << "2" << "=>2" << true;
    QTest::newRow("not equal") << "1.1" << "<>1.0" << true;
    QTest::newRow("not equal, equal") << "1.0" << "<>1.0" << false;
    QTest::newRow("numeric order") << "1.0.10" << ">1.0.9" << true;
    // An empty requirement has no operator and falls under the text comparison, so it matches only
    // an empty version, as in the next row. It does not mean that any version will do.
    QTest::newRow("empty requirement") << "1.0" << "" << false;
    QTest::newRow("both empty") << "" << "" << true;
}

void tst_ScriptUtilities::versionMatches()
{
    QFETCH(QString, version);
    QFETCH(QString, requirement);
    QFETCH(bool, matches);

    // Each row is checked through the static method and again through the script, so a difference
    // between the two shows up.
    QCOMPARE(PackageManagerCore::versionMatches(version, requirement), matches);
    ScriptEngine *engine = m_core->controlScriptEngine();
    engine->globalObject().setProperty(QStringLiteral("version"), version);
    engine->globalObject().setProperty(QStringLiteral("requirement"), requirement);
    QCOMPARE(run(QStringLiteral("installer.versionMatches(version, requirement)")).toBool(), matches);
}

void tst_ScriptUtilities::findLibrary()
{
    QTemporaryDir first;
    QTemporaryDir second;
    // The files are spread so that kind and directory order disagree: for "static" the .a is in
    // the first directory and the .so in the second, for "versioned" it is the other way round,
    // and "both" has the two side by side.
    QVERIFY(writeFile(first.filePath(QStringLiteral("libstatic.a")), "a"));
    QVERIFY(writeFile(second.filePath(QStringLiteral("libstatic.so")), "so"));
    QVERIFY(writeFile(first.filePath(QStringLiteral("libversioned.so.1")), "so"));
    QVERIFY(writeFile(second.filePath(QStringLiteral("libversioned.a")), "a"));
    QVERIFY(writeFile(second.filePath(QStringLiteral("libboth.so")), "so"));
    QVERIFY(writeFile(second.filePath(QStringLiteral("libboth.a")), "a"));

    ScriptEngine *engine = m_core->controlScriptEngine();
    engine->globalObject().setProperty(QStringLiteral("first"), first.path());
    engine->globalObject().setProperty(QStringLiteral("second"), second.path());
    // A shared library anywhere wins over a static one in an earlier directory.
    QCOMPARE(run(QStringLiteral("installer.findLibrary('static', [first, second])")).toString(),
             second.filePath(QStringLiteral("libstatic.so")));
    // A name with a version after .so counts as a shared library too.
    QCOMPARE(run(QStringLiteral("installer.findLibrary('versioned', [first, second])")).toString(),
             first.filePath(QStringLiteral("libversioned.so.1")));
    QCOMPARE(run(QStringLiteral("installer.findLibrary('both', [first, second])")).toString(),
             second.filePath(QStringLiteral("libboth.so")));
    QCOMPARE(run(QStringLiteral("installer.findLibrary('none', [first, second])")).toString(), QString());
    // A static library is returned only when no directory has a shared one; here just the first
    // directory is searched.
    QCOMPARE(PackageManagerCore::findLibrary(QStringLiteral("static"), { first.path() }),
             first.filePath(QStringLiteral("libstatic.a")));
}

void tst_ScriptUtilities::findLibraryInSystemDirectories()
{
    // The C library's link file comes with the compiler that built this test.
    const QString path = run(QStringLiteral("installer.findLibrary('c')")).toString();
    // With no directories given, the system's own are searched. Both libc.so and a versioned name
    // such as libc.so.6 are accepted, since which one is found depends on the system.
    QVERIFY2(path.endsWith(QLatin1String("/libc.so")) || path.contains(QLatin1String("/libc.so.")),
             qPrintable(path));
    const QString directory = QFileInfo(path).path();
    // Besides the fixed directories, one named after the architecture is allowed, such as
    // /usr/lib/x86_64-linux-gnu.
    QVERIFY2(QStringList({ "/lib", "/usr/lib", "/usr/local/lib", "/opt/local/lib" }).contains(directory)
                 || directory.endsWith(QLatin1String("-linux-gnu")),
             qPrintable(directory));
}

void tst_ScriptUtilities::findPath()
{
    QTemporaryDir empty;
    QTemporaryDir first;
    QTemporaryDir second;
    QVERIFY(writeFile(first.filePath(QStringLiteral("Tool-1.2.bin")), "x"));
    QVERIFY(writeFile(second.filePath(QStringLiteral("tool-2.0.bin")), "x"));
    QVERIFY(writeFile(second.filePath(QStringLiteral(".hidden-tool")), "x"));
    QVERIFY(QDir(second.path()).mkdir(QStringLiteral("tool-dir.bin")));

    ScriptEngine *engine = m_core->controlScriptEngine();
    engine->globalObject().setProperty(QStringLiteral("empty"), empty.path());
    engine->globalObject().setProperty(QStringLiteral("first"), first.path());
    engine->globalObject().setProperty(QStringLiteral("second"), second.path());
    // Tool-1.2.bin matches although the pattern has a small t, so case is ignored. The empty
    // directory is passed over, and the first directory with a match wins although the second has
    // tool-2.0.bin.
    QCOMPARE(run(QStringLiteral("installer.findPath('tool-*.bin', [empty, first, second])")).toString(),
             first.filePath(QStringLiteral("Tool-1.2.bin")));
    QCOMPARE(run(QStringLiteral("installer.findPath('tool-2.0.bin', [first, second])")).toString(),
             second.filePath(QStringLiteral("tool-2.0.bin")));
    QCOMPARE(run(QStringLiteral("installer.findPath('.hidden-*', [first, second])")).toString(),
             second.filePath(QStringLiteral(".hidden-tool")));
    // Directories are not files.
    QCOMPARE(run(QStringLiteral("installer.findPath('tool-dir.bin', [second])")).toString(), QString());
    // Unlike findLibrary(), nothing is searched when no directories are given.
    QCOMPARE(run(QStringLiteral("installer.findPath('tool-*.bin')")).toString(), QString());
    // A pattern with a path in it finds nothing: only names within the given directories are
    // matched.
    QCOMPARE(run(QStringLiteral("installer.findPath('../*', [second])")).toString(), QString());
}

void tst_ScriptUtilities::processRunningAndKill()
{
    // A copy under a name of its own, so that no other process is touched.
    const QString sleep = QStandardPaths::findExecutable(QStringLiteral("sleep"));
    if (sleep.isEmpty())
        QSKIP("sleep is needed");
    // The process id keeps the names of two test runs at the same time apart.
    const QString name = QStringLiteral("ovrin-sleeper-%1").arg(QCoreApplication::applicationPid());
    const QString program = m_dir.filePath(name + QStringLiteral(".bin"));
    QVERIFY(QFile::copy(sleep, program));

    QProcess sleeper;
    // Two minutes outlast the checks before the kill under normal conditions, and the program
    // still ends by itself if it is never killed.
    sleeper.start(program, { QStringLiteral("120") });
    QVERIFY(sleeper.waitForStarted());
    // Kept now, because processId() returns 0 once the process has ended, and the message is
    // compared after that.
    const qint64 pid = sleeper.processId();

    ScriptEngine *engine = m_core->controlScriptEngine();
    engine->globalObject().setProperty(QStringLiteral("name"), name);
    // Repeated until it holds, as the new process need not be listed under its name at once. The
    // name without .bin is enough; the next two lines try the file name and the full path.
    QTRY_VERIFY_WITH_TIMEOUT(run(QStringLiteral("installer.isProcessRunning(name)")).toBool(), 30000);
    QVERIFY(run(QStringLiteral("installer.isProcessRunning(name + '.bin')")).toBool());
    QVERIFY(run(QStringLiteral("installer.isProcessRunning(installer.value('Dir') + '/' + name + '.bin')")).toBool());
    QVERIFY(!run(QStringLiteral("installer.isProcessRunning(name.toUpperCase())")).toBool());
    QVERIFY(!run(QStringLiteral("installer.isProcessRunning('')")).toBool());

    // Set as a value so that the script can put it behind the odd path. After both levels of
    // escapes the argument reads @Dir@//.\@Program@, which has to be cleaned to the path in
    // program, the form that the messages show.
    m_core->setValue(QStringLiteral("Program"), name + QStringLiteral(".bin"));
    DebugRecorder recorder;
    // Doubled and back slashes name the same path.
    QVERIFY(run(QStringLiteral("installer.killProcess('@Dir@//.\\\\@Program@')")).toBool());
    // Ended already while the call waited in its event loop, or soon after.
    QTRY_COMPARE_WITH_TIMEOUT(sleeper.state(), QProcess::NotRunning, 30000);
    // CrashExit means that the process was ended from outside; running out its 120 seconds would
    // have been a normal exit.
    QCOMPARE(sleeper.exitStatus(), QProcess::CrashExit);
    // Copied before the process list is asked again below. Exactly two lines are expected, one for
    // the attempt with path and process id and one for the success.
    const QStringList lines = recorder.lines();
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).startsWith(QStringLiteral("try to kill process \"%1\" (%2)").arg(program).arg(pid)),
             qPrintable(lines.at(0)));
    QCOMPARE(lines.at(1), QStringLiteral("\"%1\" killed!").arg(program));
    QTRY_VERIFY_WITH_TIMEOUT(!run(QStringLiteral("installer.isProcessRunning(name)")).toBool(), 30000);
}

void tst_ScriptUtilities::killProcessWithoutMatch()
{
    DebugRecorder recorder;
    // Having nothing to kill counts as success, and no message is written, neither for an unknown
    // program nor for an empty name.
    QVERIFY(run(QStringLiteral("installer.killProcess('@Dir@/no-such-program')")).toBool());
    QVERIFY(run(QStringLiteral("installer.killProcess('')")).toBool());
    QVERIFY(recorder.lines().isEmpty());
}

void tst_ScriptUtilities::sharedFlags()
{
    DebugRecorder recorder;
    QVERIFY(!run(QStringLiteral("installer.sharedFlag('never set')")).toBool());
    // Without a second argument the flag is set to true.
    run(QStringLiteral("installer.setSharedFlag('flag')"));
    QVERIFY(run(QStringLiteral("installer.sharedFlag('flag')")).toBool());
    run(QStringLiteral("installer.setSharedFlag('flag', false)"));
    QVERIFY(!run(QStringLiteral("installer.sharedFlag('flag')")).toBool());
    QVERIFY(!m_core->sharedFlag(QStringLiteral("Flag")));
    // One message for each call, setting as well as reading: five calls from scripts and one from
    // C++ make six.
    QCOMPARE(recorder.lines(), QVector<QString>(6, QStringLiteral("sharedFlag is deprecated")).toList());
}

void tst_ScriptUtilities::localInstallerBinary()
{
    QVERIFY(!m_core->dependsOnLocalInstallerBinary());
    // True both before and after the dependency is declared, so the answer does not follow that
    // setting.
    QVERIFY(run(QStringLiteral("installer.localInstallerBinaryUsed()")).toBool());
    run(QStringLiteral("installer.setDependsOnLocalInstallerBinary()"));
    QVERIFY(m_core->dependsOnLocalInstallerBinary());
    QVERIFY(run(QStringLiteral("installer.localInstallerBinaryUsed()")).toBool());
}

void tst_ScriptUtilities::fileExtensionRegistered()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    // Declared after work, so it is destroyed first and the old directory is current again before
    // the temporary one is deleted.
    CurrentDirectory current(work.path());
    QVERIFY(!run(QStringLiteral("installer.isFileExtensionRegistered('ovr')")).toBool());
    // The question must not leave a file behind: the lookup goes to a file of this name in the
    // current directory, and asking only reads it.
    QVERIFY(!QFileInfo::exists(work.filePath(QStringLiteral("HKEY_CLASSES_ROOT"))));

    // The group carries the dot, the script's argument does not: 'ovr' is looked up as [.ovr]. For
    // 'txt' there is no such group, so the answer is false.
    QVERIFY(writeFile(work.filePath(QStringLiteral("HKEY_CLASSES_ROOT")), "[.ovr]\nDefault=Ovrin.Document\n"));
    QVERIFY(run(QStringLiteral("installer.isFileExtensionRegistered('ovr')")).toBool());
    QVERIFY(!run(QStringLiteral("installer.isFileExtensionRegistered('txt')")).toBool());
}

// Runs with a QCoreApplication only, so no display is needed.
QTEST_GUILESS_MAIN(tst_ScriptUtilities)

#include "tst_scriptutilities.moc"
