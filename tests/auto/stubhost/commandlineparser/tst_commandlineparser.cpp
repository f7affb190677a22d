// SPDX-License-Identifier: LGPL-2.1-or-later
#include "commandlineoptions.h"
#include "commandlineparser.h"

#include <QtTest>

using StringHash = QHash<QString, QString>;
Q_DECLARE_METATYPE(StringHash)

class tst_CommandLineParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void options_data();
    void options();
    void keyValueParameters_data();
    void keyValueParameters();
};

void tst_CommandLineParser::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("set");
    QTest::addColumn<QStringList>("unknown");

    QTest::newRow("-v is --verbose") << QStringList {"-v"} << QStringList {"v", "verbose"} << QStringList();
    QTest::newRow("--verbose is -v") << QStringList {"--verbose"} << QStringList {"v", "verbose"}
                                     << QStringList();
    QTest::newRow("-h is --help") << QStringList {"-h"} << QStringList {"h", "help"} << QStringList();
    QTest::newRow("platform takes a value")
        << QStringList {"--platform", "minimal", "a=b"} << QStringList {"platform"} << QStringList();
    QTest::newRow("content file prefix is no option")
        << QStringList {"--debug-path=/x/installer.dat", "--updater"} << QStringList {"updater"}
        << QStringList {"debug-path"};
    QTest::newRow("server value after =")
        << QStringList {"--startserver=PRODUCTION,s,/k"} << QStringList {"startserver"} << QStringList();
    QTest::newRow("case-sensitive names") << QStringList {"--Updater", "--addRepository", "file:///r"}
                                          << QStringList {"addRepository"} << QStringList {"Updater"};
}

void tst_CommandLineParser::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, set);

    const QStringList all {
        CommandLineOptions::HelpShort,    CommandLineOptions::HelpLong,    CommandLineOptions::Version,
        CommandLineOptions::VerboseShort, CommandLineOptions::VerboseLong, CommandLineOptions::Updater,
        CommandLineOptions::Platform,     CommandLineOptions::StartServer, CommandLineOptions::AddRepository};
    CommandLineParser parser;
    parser.parse(QStringList {"program"} + arguments);
    for (const QString &name : all)
        QVERIFY2(parser.isSet(name) == set.contains(name), qPrintable(name));
    QTEST(parser.unknownOptionNames(), "unknown");
    if (set.contains("platform"))
        QCOMPARE(parser.value(CommandLineOptions::Platform), QString("minimal"));
    if (set.contains("startserver"))
        QCOMPARE(parser.value(CommandLineOptions::StartServer), QString("PRODUCTION,s,/k"));
}

void tst_CommandLineParser::keyValueParameters_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<StringHash>("parameters");

    QTest::newRow("one pair") << QStringList {"TargetDir=/opt/x"} << StringHash {{"TargetDir", "/opt/x"}};
    QTest::newRow("value keeps every later =")
        << QStringList {"Query=a=b=c"} << StringHash {{"Query", "a=b=c"}};
    QTest::newRow("empty value") << QStringList {"Key="} << StringHash {{"Key", ""}};
    QTest::newRow("empty key") << QStringList {"=value"} << StringHash {{"", "value"}};
    QTest::newRow("without =") << QStringList {"plain"} << StringHash();
    QTest::newRow("later key wins") << QStringList {"K=1", "K=2"} << StringHash {{"K", "2"}};
    QTest::newRow("among options") << QStringList {"--verbose", "A=1", "--script", "x.qs", "B=2"}
                                   << StringHash {{"A", "1"}, {"B", "2"}};
}

void tst_CommandLineParser::keyValueParameters()
{
    QFETCH(QStringList, arguments);

    CommandLineParser parser;
    parser.parse(QStringList {"program"} + arguments);
    QTEST(parser.keyValueParameters(), "parameters");
}

QTEST_GUILESS_MAIN(tst_CommandLineParser)

#include "tst_commandlineparser.moc"
