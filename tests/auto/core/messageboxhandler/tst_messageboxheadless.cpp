// SPDX-License-Identifier: LGPL-2.1-or-later
#include "messageboxhandler.h"

#include <QtTest>

using Ovrin::MessageBoxHandler;
using Button = QMessageBox::StandardButton;
using Buttons = QMessageBox::StandardButtons;

// A process without a GUI application never shows a box.
class tst_MessageBoxHeadless : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaultButton_data();
    void defaultButton();
    void noParent();
};

void tst_MessageBoxHeadless::defaultButton_data()
{
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("defaultButton");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("answerName");

    QTest::newRow("retry offered") << 0x580000 << int(QMessageBox::Retry) << int(QMessageBox::Retry) << "Retry";
    QTest::newRow("download error") << int(QMessageBox::Retry | QMessageBox::Cancel) << int(QMessageBox::Cancel)
                                    << int(QMessageBox::Cancel) << "Cancel";
    // A default the box does not offer counts as its reject answer.
    QTest::newRow("no default, yes no") << 0x14000 << int(QMessageBox::NoButton) << int(QMessageBox::No) << "No";
    QTest::newRow("no default, notice") << int(QMessageBox::Ok) << int(QMessageBox::NoButton)
                                        << int(QMessageBox::Ok) << "Ok";
    QTest::newRow("default not offered") << int(QMessageBox::Abort | QMessageBox::Ignore)
                                         << int(QMessageBox::Retry) << int(QMessageBox::Abort) << "Abort";
}

void tst_MessageBoxHeadless::defaultButton()
{
    QFETCH(int, buttons);
    QFETCH(int, defaultButton);
    QFETCH(int, expected);
    QFETCH(QString, answerName);

    bool shown = false;
    MessageBoxHandler::setShowHook([&shown](QMessageBox *, const QString &) {
        shown = true;
        return QMessageBox::Help;
    });
    MessageBoxHandler *handler = MessageBoxHandler::instance();
    // Neither presets nor the rule for all boxes count without a GUI.
    const QString identifier = QStringLiteral("headless-") + QTest::currentDataTag();
    handler->setAutomaticAnswer(identifier, QMessageBox::Ignore);
    handler->setDefaultAction(MessageBoxHandler::AutoAccept);

    QTest::ignoreMessage(QtDebugMsg, qPrintable("Created warning message box \"" + identifier + "\": \"T\", \"x\""));
    QTest::ignoreMessage(QtDebugMsg, qPrintable("Answered message box \"" + identifier + "\" with " + answerName
                                                + " (no GUI, default button)"));
    const Button answer = MessageBoxHandler::warning(nullptr, identifier, "T", "x", Buttons(buttons),
                                                     Button(defaultButton));
    MessageBoxHandler::setShowHook({});
    QCOMPARE(int(answer), expected);
    QVERIFY(!shown);
}

void tst_MessageBoxHeadless::noParent()
{
    QCOMPARE(MessageBoxHandler::currentBestSuitParent(), nullptr);
}

QTEST_GUILESS_MAIN(tst_MessageBoxHeadless)
#include "tst_messageboxheadless.moc"
