// SPDX-License-Identifier: LGPL-2.1-or-later

#include "globals.h"

#include <QtTest>

// Checks the verbose flag, the logging categories and the comma splitting behind globals.h, partly
// through tables in which a _data() method supplies the rows for the test of the same name. The
// category tests rely on one fixed order: names, accessors and expected flags are compared
// position by position. Splitting takes two routes, QString::split() with commaRegExp() and
// splitCommaList(), which must agree on chosen rows and on an exhaustive set of short texts.
// Filter rules are process-wide state, so cleanup() resets them between tests.
class tst_Globals : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();

    void verboseSwitch();
    void loggingCategories();
    void categoryRules_data();
    void categoryRules();
    void commaRegExpSplits_data();
    void commaRegExpSplits();
    void commaRegExpIsACopy();
    void splitCommaListAsTheExpression();
};

void tst_Globals::cleanup()
{
    // Qt Test also calls this after each data row, so the rules of one row cannot leak into the
    // next. A null string drops the rules set by the previous call.
    QLoggingCategory::setFilterRules(QString());
}

void tst_Globals::verboseSwitch()
{
    // Pins the initial value, so it holds only while nothing has switched the flag on earlier in
    // the process.
    QCOMPARE(Ovrin::isVerbose(), false);
    Ovrin::setVerbose(true);
    QCOMPARE(Ovrin::isVerbose(), true);
    Ovrin::setVerbose(false);
    QCOMPARE(Ovrin::isVerbose(), false);
}

void tst_Globals::loggingCategories()
{
    const QStringList expected {"kvn.componentChecker", "kvn.resources", "kvn.translations", "kvn.network"};
    QCOMPARE(Ovrin::loggingCategories(), expected);
    // The second call must give the same list; it would not if each call appended to shared
    // storage.
    QCOMPARE(Ovrin::loggingCategories(), expected);

    const QStringList names {
        QString::fromLatin1(Ovrin::lcComponentChecker().categoryName()),
        QString::fromLatin1(Ovrin::lcResources().categoryName()),
        QString::fromLatin1(Ovrin::lcTranslations().categoryName()),
        QString::fromLatin1(Ovrin::lcNetwork().categoryName()),
    };
    QCOMPARE(names, expected);
}

void tst_Globals::categoryRules_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QList<bool>>("debugEnabled"); // in the order of loggingCategories()
    QTest::addColumn<QList<bool>>("warningEnabled");

    const QList<bool> all {true, true, true, true};
    const QList<bool> none {false, false, false, false};
    QTest::newRow("no rules: every type on") << QString() << all << all;
    QTest::newRow("default rule") << "kvn.* = false" << none << none;
    // The last matching rule wins: the first line turns all four categories off, the second turns
    // the fourth back on.
    QTest::newRow("one category back on")
        << "kvn.* = false\nkvn.network = true" << QList<bool> {false, false, false, true}
        << QList<bool> {false, false, false, true};
    // The type suffix limits the rule to debug messages, so warnings stay on in all four.
    QTest::newRow("debug only off") << "kvn.*.debug = false" << none << all;
}

void tst_Globals::categoryRules()
{
    QFETCH(QString, rules);
    QFETCH(QList<bool>, debugEnabled);
    QFETCH(QList<bool>, warningEnabled);

    QLoggingCategory::setFilterRules(rules);
    // QLoggingCategory cannot be copied, so the list holds the addresses of the objects the
    // accessors return.
    const QList<const QLoggingCategory *> categories {&Ovrin::lcComponentChecker(), &Ovrin::lcResources(),
                                                      &Ovrin::lcTranslations(), &Ovrin::lcNetwork()};
    QList<bool> debug;
    QList<bool> warning;
    for (const QLoggingCategory *category : categories) {
        debug.append(category->isDebugEnabled());
        warning.append(category->isWarningEnabled());
    }
    QCOMPARE(debug, debugEnabled);
    QCOMPARE(warning, warningEnabled);
}

void tst_Globals::commaRegExpSplits_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("parts");

    QTest::newRow("comma") << "a,b" << QStringList {"a", "b"};
    QTest::newRow("comma and blank") << "a, b" << QStringList {"a", "b"};
    QTest::newRow("three names") << "qt.core, qt.gui,qt_3" << QStringList {"qt.core", "qt.gui", "qt_3"};
    // The expression needs a word character directly before the comma; here a blank stands there,
    // so the text stays whole.
    QTest::newRow("blank before comma") << "a ,b" << QStringList {"a ,b"};
    // At most one blank belongs to the separator, and a word character must follow it. The second
    // blank breaks that.
    QTest::newRow("two blanks") << "a,  b" << QStringList {"a,  b"};
    QTest::newRow("non-word before comma") << "x),y" << QStringList {"x),y"};
    QTest::newRow("version requirement") << "a(>=1.0), b" << QStringList {"a(>=1.0), b"};
    QTest::newRow("double comma") << "a,,b" << QStringList {"a,,b"};
    // The end of the text is no word boundary after a comma, so the last comma stays in its part
    // as "b,".
    QTest::newRow("trailing comma") << "a,b," << QStringList {"a", "b,"};
    QTest::newRow("single name") << "a" << QStringList {"a"};
    QTest::newRow("empty") << "" << QStringList {};
    QTest::newRow("blank at the end") << "a, " << QStringList {"a, "};
    QTest::newRow("leading comma") << ",a,b" << QStringList {",a", "b"};
    QTest::newRow("non-Latin letters") << QString::fromUtf8("\xc3\xa4,\xc3\xb6, \xc3\xbc") << QStringList {
        QString::fromUtf8("\xc3\xa4"), QString::fromUtf8("\xc3\xb6"), QString::fromUtf8("\xc3\xbc") };
    // The accent is a separate character after the "e" and must count as a word character, or the
    // comma would not split.
    QTest::newRow("combining mark before comma") << QString::fromUtf8("e\xcc\x81,b")
                                                 << QStringList { QString::fromUtf8("e\xcc\x81"), "b" };
    QTest::newRow("digits and underscores") << "1,_2, 3" << QStringList {"1", "_2", "3"};
    QTest::newRow("requirement after the name") << "a, b->=1.0,c" << QStringList {"a", "b->=1.0", "c"};
}

void tst_Globals::commaRegExpSplits()
{
    QFETCH(QString, text);
    QFETCH(QStringList, parts);
    QCOMPARE(text.split(Ovrin::commaRegExp(), Qt::SkipEmptyParts), parts);
    QCOMPARE(Ovrin::splitCommaList(text), parts);
}

void tst_Globals::commaRegExpIsACopy()
{
    QRegExp first = Ovrin::commaRegExp();
    QCOMPARE(first.pattern(), QStringLiteral("\\b(,|, )\\b"));
    QCOMPARE(first.caseSensitivity(), Qt::CaseSensitive);
    QCOMPARE(first.patternSyntax(), QRegExp::RegExp);
    QVERIFY(first.isValid());

    // Changes only the local object; the next call must still return the original pattern.
    first.setPattern(QStringLiteral(";"));
    QCOMPARE(Ovrin::commaRegExp().pattern(), QStringLiteral("\\b(,|, )\\b"));
}

void tst_Globals::splitCommaListAsTheExpression()
{
    // Every text of up to six characters from an alphabet with the characters that matter.
    const QString alphabet = QString::fromUtf8("a, )\xc3\xa4_");
    // Indexes into the alphabet, counted up like a number in base six with the last digit fastest.
    QVector<int> digits;
    int compared = 0;
    for (int length = 0; length <= 6; ++length) {
        digits.fill(0, length);
        while (true) {
            QString text;
            for (int digit : qAsConst(digits))
                text.append(alphabet.at(digit));
            const QStringList expected = text.split(Ovrin::commaRegExp(), Qt::SkipEmptyParts);
            if (Ovrin::splitCommaList(text) != expected)
                QFAIL(qPrintable(QStringLiteral("\"%1\" splits differently").arg(text)));
            ++compared;
            int position = length - 1;
            // Adds one with carry. For length 2, {0, 5} wraps its last digit to 0 and becomes {1,
            // 0}; {5, 5} wraps both and leaves position at -1, which ends this length. Length 0
            // starts at -1, so the empty text is compared once.
            while (position >= 0 && ++digits[position] == alphabet.size())
                digits[position--] = 0;
            if (position < 0)
                break;
        }
    }
    // One term per length, 6 to the power of 0 up to 6, in total 55987. It proves that the
    // counting skipped no text.
    QCOMPARE(compared, 1 + 6 + 36 + 216 + 1296 + 7776 + 46656);
}

QTEST_GUILESS_MAIN(tst_Globals)

#include "tst_globals.moc"
