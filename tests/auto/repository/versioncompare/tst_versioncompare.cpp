// SPDX-License-Identifier: LGPL-2.1-or-later
#include "versioncompare.h"

#include <QtTest>

class tst_VersionCompare : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void compare_data();
    void compare();
};

void tst_VersionCompare::compare_data()
{
    QTest::addColumn<QString>("lhs");
    QTest::addColumn<QString>("rhs");
    QTest::addColumn<int>("sign");

    QTest::newRow("equal") << "1.2.3" << "1.2.3" << 0;
    QTest::newRow("numbers by value") << "1.10" << "1.9" << 1;
    QTest::newRow("leading zeros") << "1.01" << "1.1" << 0;
    QTest::newRow("fewer parts") << "1.0" << "1.0.0" << -1;
    QTest::newRow("more parts") << "1.0.0" << "1.0" << 1;
    QTest::newRow("hyphen and dot") << "1.0-1" << "1.0.1" << 0;
    QTest::newRow("wildcard left") << "1.x" << "1.7.3" << 0;
    QTest::newRow("wildcard right") << "1.7.3" << "1.x" << 0;
    QTest::newRow("decided before wildcard") << "2.x" << "1.7" << 1;
    QTest::newRow("wildcard never reached") << "1.x" << "1" << 1;
    QTest::newRow("upper-case X is no wildcard") << "1.X" << "1.5" << -1;
    QTest::newRow("text parts") << "1.0-beta" << "1.0-alpha" << 1;
    QTest::newRow("text case-sensitive") << "1.0-Beta" << "1.0-alpha" << -1;
    QTest::newRow("equal text ends comparison") << "1.0-beta.2" << "1.0-beta.3" << 0;
    QTest::newRow("text against zero") << "1.rc" << "1.0" << 0;
    QTest::newRow("text against one") << "1.rc" << "1.1" << -1;
    QTest::newRow("mixed part") << "1.0a" << "1.0" << 0;
    QTest::newRow("empty against 0") << "" << "0" << 0;
    QTest::newRow("empty against 1") << "" << "1" << -1;
    QTest::newRow("empty against text") << "" << "a" << -1;
    QTest::newRow("empty against empty") << "" << "" << 0;
    QTest::newRow("empty middle parts") << "1..2" << "1..3" << 0;
    QTest::newRow("beyond 32 bits") << "1.99999999999" << "1.5" << 1;
    QTest::newRow("beyond 32 bits, both") << "1.99999999999" << "1.99999999998" << 1;
    QTest::newRow("beyond 32 bits, equal with zeros") << "2.0099999999999" << "2.99999999999" << 0;
    QTest::newRow("beyond 64 bits") << "1.100000000000000000000" << "1.99999999999999999999" << 1;
    QTest::newRow("2^31 against 2^31-1") << "2147483648" << "2147483647" << 1;
    QTest::newRow("large against text") << "1.99999999999" << "1.rc" << 1;
    QTest::newRow("large with plus and blanks") << "1. +99999999999 " << "1.99999999999" << 0;
    QTest::newRow("large is no wildcard") << "1.99999999999.1" << "1.99999999999.x" << 0;
    QTest::newRow("plus sign") << "1.+2" << "1.2" << 0;
    QTest::newRow("numbers first differ") << "0.9.9" << "1.0" << -1;
    QTest::newRow("long numbers") << "2.100.3" << "2.99.12" << 1;
}

void tst_VersionCompare::compare()
{
    QFETCH(QString, lhs);
    QFETCH(QString, rhs);
    QFETCH(int, sign);

    const int result = RivoUpdater::compareVersion(lhs, rhs);
    QCOMPARE((result > 0) - (result < 0), sign);
}

QTEST_GUILESS_MAIN(tst_VersionCompare)
#include "tst_versioncompare.moc"
