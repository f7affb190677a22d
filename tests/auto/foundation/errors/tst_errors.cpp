// SPDX-License-Identifier: LGPL-2.1-or-later

#include "errors.h"

#include <QtTest>

#include <cstring>

// Checks that an Ovrin::Error caught as std::exception keeps its text out of what() and gives it
// back unchanged through message().
class tst_Errors : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void messageOnlyThroughMessage();
};

void tst_Errors::messageOnlyThroughMessage()
{
    const QString text = QStringLiteral("Cannot open \"ü\".");
    try {
        throw Ovrin::Error(text);
    } catch (const std::exception &error) {
        // The base class's own what() is the reference, since its wording depends on the standard
        // library.
        QCOMPARE(QByteArray(error.what()), QByteArray(std::exception().what()));
        const auto *ovrinError = dynamic_cast<const Ovrin::Error *>(&error);
        QVERIFY(ovrinError);
        QCOMPARE(ovrinError->message(), text);
        return;
    }
    QFAIL("not thrown");
}

QTEST_GUILESS_MAIN(tst_Errors)

#include "tst_errors.moc"
