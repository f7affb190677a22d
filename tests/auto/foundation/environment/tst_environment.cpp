// SPDX-License-Identifier: LGPL-2.1-or-later
#include "environment.h"

#include <QProcess>
#include <QtTest>

using RivoUpdater::Environment;

// Checks a process-wide store of temporary environment values: how a lookup falls back from it to
// the process environment and then to a default, and how its values are merged into the
// environment of a child. The first slot fills the one shared instance and the later slots work
// from what it holds, so they depend on that setup but not on each other. Nothing is cleared at
// the end.
class tst_Environment : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void value_data();
    void value();
    void processEnvironmentUnchanged();
    void applyToEnvironment();
    void applyToProcess();
};

void tst_Environment::initTestCase()
{
    qputenv("OVRIN_ENV_SYSTEM", "system");
    qunsetenv("OVRIN_ENV_UNSET");
    Environment &environment = Environment::instance();
    QCOMPARE(&environment, &Environment::instance());
    environment.setTemporaryValue("OVRIN_ENV_TEMPORARY", "temporary");
    environment.setTemporaryValue("OVRIN_ENV_SYSTEM_HIDDEN", "");
    // Set after the temporary value, and in the process alone, so a later lookup has both to
    // choose from and must prefer the empty temporary one.
    qputenv("OVRIN_ENV_SYSTEM_HIDDEN", "system");
    environment.setTemporaryValue("OVRIN_ENV_REPLACED", "first");
    environment.setTemporaryValue("OVRIN_ENV_REPLACED", "second");
}

void tst_Environment::value_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("temporary") << "OVRIN_ENV_TEMPORARY"
                               << "temporary";
    QTest::newRow("from the process") << "OVRIN_ENV_SYSTEM"
                                      << "system";
    // An empty value still counts as set: the lookup must give the empty string, not "system" or
    // "fallback".
    QTest::newRow("empty temporary wins") << "OVRIN_ENV_SYSTEM_HIDDEN"
                                          << "";
    QTest::newRow("replaced") << "OVRIN_ENV_REPLACED"
                              << "second";
    QTest::newRow("nowhere") << "OVRIN_ENV_UNSET"
                             << "fallback";
}

void tst_Environment::value()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    const QString value = Environment::instance().value(name, "fallback");
    QCOMPARE(value, expected);
    // QCOMPARE treats a null and an empty QString as equal, so an empty result needs this extra
    // check to count as a real value.
    QCOMPARE(value.isNull(), false);
}

void tst_Environment::processEnvironmentUnchanged()
{
    QVERIFY(!qEnvironmentVariableIsSet("OVRIN_ENV_TEMPORARY"));
    QCOMPARE(qgetenv("OVRIN_ENV_SYSTEM_HIDDEN"), QByteArray("system"));
    QVERIFY(!QProcessEnvironment::systemEnvironment().contains("OVRIN_ENV_REPLACED"));
}

void tst_Environment::applyToEnvironment()
{
    QProcessEnvironment given;
    given.insert("OVRIN_ENV_REPLACED", "given");
    given.insert("KEPT", "1");
    const QProcessEnvironment copy = given;

    const QProcessEnvironment merged = Environment::instance().applyTo(given);
    QCOMPARE(given, copy);
    QCOMPARE(merged.value("KEPT"), QString("1"));
    QCOMPARE(merged.value("OVRIN_ENV_REPLACED"), QString("second"));
    QCOMPARE(merged.value("OVRIN_ENV_TEMPORARY"), QString("temporary"));
    QVERIFY(merged.contains("OVRIN_ENV_SYSTEM_HIDDEN"));
    QCOMPARE(merged.value("OVRIN_ENV_SYSTEM_HIDDEN", "x"), QString(""));
    // KEPT, the replaced value, the temporary one and the hidden one make four; OVRIN_ENV_SYSTEM
    // is not pulled in from the process.
    QCOMPARE(merged.keys().size(), 4);
}

void tst_Environment::applyToProcess()
{
    QProcess process;
    QProcessEnvironment start = QProcessEnvironment::systemEnvironment();
    start.insert("OVRIN_ENV_REPLACED", "from the process object");
    process.setProcessEnvironment(start);
    Environment::instance().applyTo(&process);
    // env prints its environment as NAME=value lines, which shows what the child really received.
    process.start("/usr/bin/env", QStringList());
    QVERIFY(process.waitForFinished());
    const QStringList lines = QString::fromLocal8Bit(process.readAllStandardOutput()).split('\n');
    QVERIFY(lines.contains("OVRIN_ENV_TEMPORARY=temporary"));
    QVERIFY(lines.contains("OVRIN_ENV_REPLACED=second"));
    QVERIFY(lines.contains("OVRIN_ENV_SYSTEM=system"));
    QVERIFY(lines.contains("OVRIN_ENV_SYSTEM_HIDDEN="));
}

QTEST_GUILESS_MAIN(tst_Environment)
#include "tst_environment.moc"
