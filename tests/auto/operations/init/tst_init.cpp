// SPDX-License-Identifier: LGPL-2.1-or-later
// Library start-up: the operation registry and the form of log lines.
#include "buildtree.h"
#include "filedownloaderfactory.h"
#include "genericfactory.h"
#include "init.h"
#include "updateoperationfactory.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Checks library start-up in three parts. A small family of shapes exercises the generic factory
// without any real operation. The registry tests call init() and then create operations by name
// from the shared factory, without a package manager. The log tests check the trimming of single
// messages directly and run a helper program for the complete output, comparing what it prints
// with what it writes to its log file.
struct Shape
{
    explicit Shape(int size) : m_size(size) { }
    // Products are deleted through a pointer to Shape, which needs a virtual destructor.
    virtual ~Shape() = default;
    virtual QString kind() const = 0;
    // Shows whether the number given to createProduct() reached the constructor.
    int m_size;
};
// Inherits the constructor taking an int, which the factory needs to build it.
struct Square : Shape
{
    using Shape::Shape;
    QString kind() const override { return QStringLiteral("square"); }
};
struct Circle : Shape
{
    using Shape::Shape;
    QString kind() const override { return QStringLiteral("circle"); }
};

// Products are Shapes, keys are strings, and one int is passed on to the constructor.
class ShapeFactory : public GenericFactory<Shape, QString, int>
{
public:
    ShapeFactory() = default;
};

} // namespace

class tst_Init : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void genericFactory();
    void registry();
    void operationNames_data();
    void operationNames();
    void resources();
    void trimAndPrepend_data();
    void trimAndPrepend();
    void logLines_data();
    void logLines();
};

void tst_Init::genericFactory()
{
    ShapeFactory factory;
    QVERIFY(!factory.containsKey("square"));
    // An unknown key gives a null pointer, not an error, so callers must check the result.
    QCOMPARE(factory.createProduct("square", 1), nullptr);

    factory.registerCreator<Square>("square");
    QVERIFY(factory.containsKey("square"));
    QVERIFY(!factory.containsKey("Square"));
    std::unique_ptr<Shape> shape(factory.createProduct("square", 7));
    QVERIFY(shape);
    QCOMPARE(shape->kind(), QStringLiteral("square"));
    QCOMPARE(shape->m_size, 7);

    // A second registration replaces the first.
    factory.registerCreator<Circle>("square");
    // Only the creator is replaced. The product made earlier is a separate object, which reset()
    // deletes here.
    shape.reset(factory.createProduct("square", 2));
    QCOMPARE(shape->kind(), QStringLiteral("circle"));
}

void tst_Init::registry()
{
    // The tests that need the registry each call init(), so every one of them can also be run
    // alone.
    Ovrin::init();
    RivoUpdater::UpdateOperationFactory &factory = RivoUpdater::UpdateOperationFactory::instance();
    QCOMPARE(&factory, &RivoUpdater::UpdateOperationFactory::instance());
    QCOMPARE(factory.createProduct("NoSuchOperation", nullptr), nullptr);
    QVERIFY(RivoUpdater::FileDownloaderFactory::followRedirects());
}

void tst_Init::operationNames_data()
{
    QTest::addColumn<QString>("name");
    // Tells whether the operation is a QObject as well as an UpdateOperation. An operation that
    // gains or loses that base class needs its row changed.
    QTest::addColumn<bool>("isObject");
    QTest::newRow("Copy") << "Copy" << false;
    QTest::newRow("Move") << "Move" << false;
    QTest::newRow("Delete") << "Delete" << false;
    QTest::newRow("Mkdir") << "Mkdir" << false;
    QTest::newRow("Rmdir") << "Rmdir" << false;
    QTest::newRow("AppendFile") << "AppendFile" << false;
    QTest::newRow("PrependFile") << "PrependFile" << false;
    QTest::newRow("CreateShortcut") << "CreateShortcut" << false;
    QTest::newRow("CreateDesktopEntry") << "CreateDesktopEntry" << false;
    QTest::newRow("CreateLocalRepository") << "CreateLocalRepository" << true;
    QTest::newRow("Extract") << "Extract" << true;
    QTest::newRow("GlobalConfig") << "GlobalConfig" << false;
    QTest::newRow("EnvironmentVariable") << "EnvironmentVariable" << false;
    QTest::newRow("RegisterFileType") << "RegisterFileType" << true;
    QTest::newRow("SelfRestart") << "SelfRestart" << false;
    QTest::newRow("InstallIcons") << "InstallIcons" << true;
    QTest::newRow("Execute") << "Execute" << true;
    QTest::newRow("FakeStopProcessForUpdate") << "FakeStopProcessForUpdate" << true;
    QTest::newRow("CreateLink") << "CreateLink" << false;
    QTest::newRow("SimpleMoveFile") << "SimpleMoveFile" << true;
    QTest::newRow("CopyDirectory") << "CopyDirectory" << true;
    QTest::newRow("Replace") << "Replace" << false;
    QTest::newRow("LineReplace") << "LineReplace" << false;
    QTest::newRow("MinimumProgress") << "MinimumProgress" << true;
    QTest::newRow("License") << "License" << false;
    QTest::newRow("ConsumeOutput") << "ConsumeOutput" << false;
    QTest::newRow("Settings") << "Settings" << false;
}

void tst_Init::operationNames()
{
    QFETCH(QString, name);
    QFETCH(bool, isObject);
    Ovrin::init();
    RivoUpdater::UpdateOperationFactory &factory = RivoUpdater::UpdateOperationFactory::instance();
    QVERIFY(factory.containsKey(name));
    std::unique_ptr<RivoUpdater::UpdateOperation> op(factory.createProduct(name, nullptr));
    QVERIFY(op);
    QCOMPARE(op->name(), name);
    QCOMPARE(op->packageManager(), nullptr);
    // A cast from one base class to the other. It gives null where the operation has no QObject
    // part.
    QObject *object = dynamic_cast<QObject *>(op.get());
    QCOMPARE(object != nullptr, isObject);
    if (object)
        QCOMPARE(qobject_cast<RivoUpdater::UpdateOperation *>(object), op.get());
    // Names are case-sensitive.
    QCOMPARE(factory.createProduct(name.toLower(), nullptr), nullptr);
}

void tst_Init::resources()
{
    Ovrin::init();
    for (const char *name :
         {":/install.png", ":/uninstall.png", ":/keepinstalled.png", ":/keepuninstalled.png",
          ":/installer.png", ":/installer.ico", ":/installer.icns"}) {
        // A missing file has size 0 too, so one comparison covers both absent and empty resources.
        QVERIFY2(QFileInfo(QString::fromLatin1(name)).size() > 0, name);
    }
}

void tst_Init::trimAndPrepend_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("expected");
    QTest::newRow("debug") << int(QtDebugMsg) << "x"
                           << "x";
    QTest::newRow("info") << int(QtInfoMsg) << "x"
                          << "x";
    QTest::newRow("warning") << int(QtWarningMsg) << "x"
                             << "Warning: x";
    QTest::newRow("critical") << int(QtCriticalMsg) << "x"
                              << "Critical: x";
    QTest::newRow("fatal") << int(QtFatalMsg) << "x"
                           << "Fatal: x";
    QTest::newRow("one trailing blank") << int(QtDebugMsg) << "x "
                                        << "x";
    // At most one blank is dropped, so text that really ends in blanks loses no more than that.
    QTest::newRow("two trailing blanks") << int(QtDebugMsg) << "x  "
                                         << "x ";
    QTest::newRow("quoted") << int(QtDebugMsg) << "\"x\""
                            << "x";
    // The blank goes first and the quotes second: "x" with quotes and a blank becomes quoted x,
    // then plain x. In the other order the quotes would stay, as the text would not end in one.
    QTest::newRow("quoted and blank") << int(QtDebugMsg) << "\"x\" "
                                      << "x";
    QTest::newRow("two quotes") << int(QtDebugMsg) << "\"\""
                                << "";
    // A single quote is both the first and the last character. The result must be empty, without
    // removing a second character that is not there.
    QTest::newRow("one quote") << int(QtDebugMsg) << "\""
                               << "";
    // Quotes are removed only as a pair, so this one stays.
    QTest::newRow("quote at start only") << int(QtDebugMsg) << "\"x"
                                         << "\"x";
    // Just the outermost pair goes, which leaves a" "b.
    QTest::newRow("inner quotes kept") << int(QtDebugMsg) << "\"a\" \"b\""
                                       << "a\" \"b";
}

void tst_Init::trimAndPrepend()
{
    // The type travels as an int, which Qt Test can store without registering the enum, and is
    // cast back for the call.
    QFETCH(int, type);
    QFETCH(QString, message);
    QFETCH(QString, expected);
    QCOMPARE(Ovrin::trimAndPrepend(QtMsgType(type), message), expected);
}

void tst_Init::logLines_data()
{
    QTest::addColumn<bool>("verbose");
    QTest::newRow("quiet") << false;
    QTest::newRow("verbose") << true;
}

// Uses a separate process because a message handler applies to the whole program, and because
// standard output can then be captured. Both rows run the same messages.
void tst_Init::logLines()
{
    QFETCH(bool, verbose);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString logFile = dir.filePath("InstallationLog.txt");

    QProcess helper;
    QStringList args;
    if (verbose)
        args << "--verbose";
    helper.start(BuildTree::path(QStringLiteral(LOG_HELPER)), args << logFile);
    // Also false if the helper could not be started or needs more than 30 seconds.
    QVERIFY(helper.waitForFinished(30000));
    QCOMPARE(helper.exitCode(), 0);

    const QStringList printed
        = QString::fromLocal8Bit(helper.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QFile file(logFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QStringList collected = QString::fromLocal8Bit(file.readAll()).split('\n', Qt::SkipEmptyParts);
    // value(0) gives an empty string for an empty log, so the check fails before removeFirst()
    // could run on an empty list. The heading carries no clock and would not match the line
    // pattern.
    QVERIFY(collected.value(0).startsWith("************************************* Invoked: "));
    collected.removeFirst();

    // For "[12] quoted" the first group is 12, the time in milliseconds, and the second is the
    // text.
    const QRegularExpression linePattern("^\\[(\\d+)\\] (.*)$");
    // Strips the clock from each line and checks it on the way. A bad line is returned as the only
    // entry, so that the failed comparison shows it.
    auto texts = [&](const QStringList &lines) {
        QStringList result;
        qint64 last = 0;
        for (const QString &line : lines) {
            const QRegularExpressionMatch match = linePattern.match(line);
            if (!match.hasMatch())
                return QStringList {QLatin1String("malformed: ") + line};
            const qint64 ms = match.captured(1).toLongLong();
            // The time may stay equal but not go back. "[0]" is accepted, while "[007]" is
            // rejected for its padding.
            if (ms < last || (match.captured(1).startsWith('0') && match.captured(1).size() > 1))
                return QStringList {QLatin1String("bad clock: ") + line};
            last = ms;
            // Lines from the threads come in no fixed order, so they are left out here and counted
            // separately.
            if (!match.captured(2).startsWith("thread "))
                result << match.captured(2);
        }
        return result;
    };

    // In the order the helper sends them. The critical message consisted of two quotes and keeps
    // just its prefix; "two blanks" keeps one of its blanks. The location is added to the warning
    // but not to the debug message.
    const QStringList all
        = {"plain debug",   "Warning: plain warning", "quoted",
           "Critical: ",    "Warning: two blanks ",   "Warning: located warning (file.cpp:12, void f())",
           "located debug", "streamed \"text\""};
    QCOMPARE(texts(collected), all);
    // Four threads with 50 lines each. A line mixed with another would not match the whole pattern
    // and would lower the count.
    QCOMPARE(collected.filter(QRegularExpression("^\\[\\d+\\] thread \\d line \\d+$")).size(), 200);

    QStringList expectedPrinted = all;
    // Without --verbose the debug messages are missing from the printed output only. The log file
    // was compared with the full list in both modes.
    if (!verbose) {
        expectedPrinted.removeAll("plain debug");
        expectedPrinted.removeAll("located debug");
        expectedPrinted.removeAll("streamed \"text\"");
    }
    QCOMPARE(texts(printed), expectedPrinted);
    QVERIFY(!printed.join('\n').contains("propagateSizeHints"));
}

QTEST_GUILESS_MAIN(tst_Init)
#include "tst_init.moc"
