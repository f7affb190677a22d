// SPDX-License-Identifier: LGPL-2.1-or-later
#include "packagemanagercoredata.h"

#include <QDir>
#include <QtTest>

using Ovrin::PackageManagerCoreData;

using Variables = QHash<QString, QString>;
Q_DECLARE_METATYPE(Variables)

class tst_PackageManagerCoreData : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void replaceVariables_data();
    void replaceVariables();
    void value_data();
    void value();
    void setValue();
    void selfReference();
};

void tst_PackageManagerCoreData::replaceVariables_data()
{
    QTest::addColumn<Variables>("variables");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    const Variables xy {{"x", "X"}, {"y", "Y"}, {"", "<empty name>"}};
    QTest::newRow("no at-sign") << xy << "plain text"
                                << "plain text";
    QTest::newRow("adjacent at-signs name the empty name") << xy << "a@@b"
                                                           << "a<empty name>b";
    QTest::newRow("adjacent at-signs, nothing stored") << Variables() << "a@@b"
                                                       << "ab";
    QTest::newRow("lone at-sign stays") << xy << "a@x"
                                        << "a@x";
    QTest::newRow("lone at-sign after a name") << xy << "@x@ and @y"
                                               << "X and @y";
    QTest::newRow("two names back to back") << xy << "@x@@y@"
                                            << "XY";
    QTest::newRow("undefined name") << xy << "[@Undefined@]"
                                    << "[]";
    QTest::newRow("names are case-sensitive") << xy << "@X@"
                                              << "";
    QTest::newRow("inserted values are not scanned") << Variables {{"a", "@b@"}, {"b", "B"}} << "@a@"
                                                     << "@b@";
    QTest::newRow("value with an at-sign keeps the scan in step")
        << Variables {{"mail", "a@b"}, {"x", "X"}} << "@mail@ @x@"
        << "a@b X";
    QTest::newRow("empty text") << xy << ""
                                << "";
}

void tst_PackageManagerCoreData::replaceVariables()
{
    QFETCH(Variables, variables);
    QFETCH(QString, text);
    QFETCH(QString, expected);

    const PackageManagerCoreData data(variables);
    QCOMPARE(data.replaceVariables(text), expected);
}

void tst_PackageManagerCoreData::value_data()
{
    QTest::addColumn<Variables>("variables");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("defaultValue");
    QTest::addColumn<QVariant>("expected");

    const QString home = QDir::homePath();
    QTest::newRow("variable") << Variables {{"Title", "Hello"}} << "Title" << QVariant("dflt")
                              << QVariant("Hello");
    QTest::newRow("empty variable wins over the default")
        << Variables {{"Title", ""}} << "Title" << QVariant("dflt") << QVariant("");
    QTest::newRow("missing variable gives the default keeping its type")
        << Variables() << "RunProgramArguments" << QVariant(QStringList {"a", "b"})
        << QVariant(QStringList {"a", "b"});
    QTest::newRow("missing variable without default") << Variables() << "Nothing" << QVariant() << QVariant();
    QTest::newRow("keys are case-sensitive")
        << Variables {{"title", "x"}} << "Title" << QVariant("dflt") << QVariant("dflt");

    QTest::newRow("target dir") << Variables {{"TargetDir", "/opt/app"}} << "TargetDir" << QVariant("/x")
                                << QVariant("/opt/app");
    QTest::newRow("target dir in the home directory")
        << Variables {{"TargetDir", "~/Example"}} << "TargetDir" << QVariant() << QVariant(home + "/Example");
    QTest::newRow("other variable starting with ~/ stays")
        << Variables {{"Other", "~/Example"}} << "Other" << QVariant() << QVariant("~/Example");
    QTest::newRow("~ without a slash stays")
        << Variables {{"TargetDir", "~Example"}} << "TargetDir" << QVariant() << QVariant("~Example");
    QTest::newRow("empty target dir takes the default with variables replaced")
        << Variables {{"TargetDir", ""}, {"Base", "/srv"}} << "TargetDir" << QVariant("@Base@/app")
        << QVariant("/srv/app");
    QTest::newRow("missing target dir, default in the home directory")
        << Variables {{"Name", "Example"}} << "TargetDir" << QVariant("~/@Name@")
        << QVariant(home + "/Example");
    QTest::newRow("missing target dir without default")
        << Variables() << "TargetDir" << QVariant() << QVariant(QString());
    QTest::newRow("default that names the target dir itself")
        << Variables {{"TargetDir", ""}} << "TargetDir" << QVariant("@TargetDir@/app") << QVariant("/app");
}

void tst_PackageManagerCoreData::value()
{
    QFETCH(Variables, variables);
    QFETCH(QString, key);
    QFETCH(QVariant, defaultValue);
    QFETCH(QVariant, expected);

    const PackageManagerCoreData data(variables);
    const QVariant actual = data.value(key, defaultValue);
    QCOMPARE(actual, expected);
    QCOMPARE(actual.userType(), expected.userType());
}

void tst_PackageManagerCoreData::setValue()
{
    PackageManagerCoreData data;
    QVERIFY(data.setValue("Key", "one"));
    QCOMPARE(data.value("Key").toString(), QString("one"));
    QVERIFY(!data.setValue("Key", "one"));
    QVERIFY(data.setValue("Key", "two"));
    QCOMPARE(data.value("Key").toString(), QString("two"));

    // Storing an empty text creates the variable, which then hides the default.
    QVERIFY(data.setValue("Empty", QString()));
    QVERIFY(!data.setValue("Empty", QString()));
    QCOMPARE(data.value("Empty", "dflt").toString(), QString());

    // The store keeps text as given; substitution is the caller's business.
    QVERIFY(data.setValue("Raw", "@Key@"));
    QCOMPARE(data.value("Raw").toString(), QString("@Key@"));
    QCOMPARE(data.replaceVariables("@Raw@"), QString("@Key@"));
}

void tst_PackageManagerCoreData::selfReference()
{
    // Variables that refer to themselves or to each other substitute once and stop.
    const PackageManagerCoreData data(
        Variables {{"self", "<@self@>"}, {"a", "@b@"}, {"b", "@a@"}, {"TargetDir", "@TargetDir@/x"}});
    QCOMPARE(data.replaceVariables("@self@"), QString("<@self@>"));
    QCOMPARE(data.replaceVariables("@a@|@b@"), QString("@b@|@a@"));
    QCOMPARE(data.value("TargetDir").toString(), QString("@TargetDir@/x"));
    QCOMPARE(data.replaceVariables("@TargetDir@"), QString("@TargetDir@/x"));

    const PackageManagerCoreData empty(Variables {{"TargetDir", ""}});
    QCOMPARE(empty.value("TargetDir", "@TargetDir@@TargetDir@/x").toString(), QString("/x"));
    QCOMPARE(empty.replaceVariables("@TargetDir@"), QString());
}

QTEST_GUILESS_MAIN(tst_PackageManagerCoreData)
#include "tst_packagemanagercoredata.moc"
