// SPDX-License-Identifier: LGPL-2.1-or-later
#include "messageboxhandler.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QtTest>

using Ovrin::MessageBoxHandler;
using Button = QMessageBox::StandardButton;
using Buttons = QMessageBox::StandardButtons;

Q_DECLARE_METATYPE(MessageBoxHandler::DefaultAction)

namespace {

// What the test hook saw of a box that would have been shown.
struct ShownBox
{
    QString identifier;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Buttons buttons;
    Button defaultButton = QMessageBox::NoButton;
    Qt::WindowModality modality = Qt::NonModal;
    Qt::WindowFlags flags;
    QHash<QString, QString> namedButtonTexts; // object name -> text
};

class BoxRecorder
{
public:
    explicit BoxRecorder(Button answer) : m_answer(answer)
    {
        MessageBoxHandler::setShowHook([this](QMessageBox *box, const QString &identifier) {
            ShownBox shown;
            shown.identifier = identifier;
            shown.title = box->windowTitle();
            shown.text = box->text();
            shown.icon = box->icon();
            shown.buttons = box->standardButtons();
            if (box->defaultButton())
                shown.defaultButton = box->standardButton(box->defaultButton());
            shown.modality = box->windowModality();
            shown.flags = box->windowFlags();
            const QList<QAbstractButton *> buttons = box->buttons();
            for (QAbstractButton *button : buttons) {
                if (!button->objectName().isEmpty())
                    shown.namedButtonTexts.insert(button->objectName(), button->text());
            }
            boxes.append(shown);
            return m_answer;
        });
    }
    ~BoxRecorder() { MessageBoxHandler::setShowHook({}); }

    QList<ShownBox> boxes;

private:
    Button m_answer;
};

QByteArray createdLine(const char *type, const QString &identifier, const QString &title, const QString &text)
{
    QString line;
    QDebug(&line).nospace() << "Created " << type << " message box " << identifier << ": " << title << ", "
                            << text;
    return line.toUtf8();
}

} // namespace

class tst_MessageBoxHandler : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void instance();
    void orderedButtons();
    void autoReply_data();
    void autoReply();
    void defaultActionTransitions();
    void rejectAnswer_data();
    void rejectAnswer();
    void automaticAnswers_data();
    void automaticAnswers();
    void automaticAnswerPerIdentifier();
    void defaultActionAnswersAreLogged();
    void shownBox_data();
    void shownBox();
    void scriptCalls();
    void bestSuitParent();
};

void tst_MessageBoxHandler::init()
{
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Interactive);
}

void tst_MessageBoxHandler::instance()
{
    MessageBoxHandler *handler = MessageBoxHandler::instance();
    QCOMPARE(handler, MessageBoxHandler::instance());
    QCOMPARE(handler->parent(), QCoreApplication::instance());
    QCOMPARE(handler->defaultAction(), MessageBoxHandler::Interactive);

    // Deleting the handler lets the next use create a fresh one.
    delete handler;
    MessageBoxHandler *fresh = MessageBoxHandler::instance();
    QVERIFY(fresh);
    QCOMPARE(fresh->defaultAction(), MessageBoxHandler::Interactive);
}

void tst_MessageBoxHandler::orderedButtons()
{
    const QList<Button> expected {QMessageBox::YesToAll, QMessageBox::Yes, QMessageBox::Ok, QMessageBox::Apply,
        QMessageBox::SaveAll, QMessageBox::Save, QMessageBox::Retry, QMessageBox::Ignore, QMessageBox::Help,
        QMessageBox::RestoreDefaults, QMessageBox::Reset, QMessageBox::Open, QMessageBox::Cancel,
        QMessageBox::Close, QMessageBox::Abort, QMessageBox::Discard, QMessageBox::No, QMessageBox::NoToAll};
    QCOMPARE(MessageBoxHandler::orderedButtons(), expected);
}

void tst_MessageBoxHandler::autoReply_data()
{
    QTest::addColumn<MessageBoxHandler::DefaultAction>("action");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("expected");

    const auto accept = MessageBoxHandler::AutoAccept;
    const auto reject = MessageBoxHandler::AutoReject;
    QTest::newRow("interactive") << MessageBoxHandler::Interactive << int(QMessageBox::Ok)
                                 << int(QMessageBox::NoButton);
    QTest::newRow("accept, none") << accept << 0 << int(QMessageBox::NoButton);
    QTest::newRow("accept, retry ignore cancel") << accept << 0x580000 << int(QMessageBox::Retry);
    QTest::newRow("accept, yes no") << accept << 0x14000 << int(QMessageBox::Yes);
    QTest::newRow("accept, ok cancel") << accept << int(QMessageBox::Ok | QMessageBox::Cancel)
                                       << int(QMessageBox::Ok);
    QTest::newRow("accept, abort ignore") << accept << int(QMessageBox::Abort | QMessageBox::Ignore)
                                          << int(QMessageBox::Ignore);
    QTest::newRow("reject, none") << reject << 0 << int(QMessageBox::NoButton);
    QTest::newRow("reject, retry ignore cancel") << reject << 0x580000 << int(QMessageBox::Cancel);
    QTest::newRow("reject, yes no") << reject << 0x14000 << int(QMessageBox::No);
    QTest::newRow("reject, ok cancel") << reject << int(QMessageBox::Ok | QMessageBox::Cancel)
                                       << int(QMessageBox::Cancel);
    QTest::newRow("reject, retry ignore") << reject << int(QMessageBox::Retry | QMessageBox::Ignore)
                                          << int(QMessageBox::Ignore);
    QTest::newRow("reject, ok") << reject << int(QMessageBox::Ok) << int(QMessageBox::Ok);
}

void tst_MessageBoxHandler::autoReply()
{
    QFETCH(MessageBoxHandler::DefaultAction, action);
    QFETCH(int, buttons);
    QFETCH(int, expected);

    MessageBoxHandler *handler = MessageBoxHandler::instance();
    handler->setDefaultAction(action);
    QCOMPARE(int(handler->autoReply(Buttons(buttons))), expected);
}

void tst_MessageBoxHandler::defaultActionTransitions()
{
    MessageBoxHandler *handler = MessageBoxHandler::instance();
    const Buttons yesNo = QMessageBox::Yes | QMessageBox::No;

    // Twice AutoReject keeps the reversed order; it is not reversed back.
    handler->setDefaultAction(MessageBoxHandler::AutoReject);
    handler->setDefaultAction(MessageBoxHandler::AutoReject);
    QCOMPARE(handler->autoReply(yesNo), QMessageBox::No);

    handler->setDefaultAction(MessageBoxHandler::Interactive);
    QCOMPARE(handler->autoReply(yesNo), QMessageBox::NoButton);

    handler->setDefaultAction(MessageBoxHandler::AutoAccept);
    QCOMPARE(handler->autoReply(yesNo), QMessageBox::Yes);
    handler->setDefaultAction(MessageBoxHandler::AutoReject);
    QCOMPARE(handler->autoReply(yesNo), QMessageBox::No);
    handler->setDefaultAction(MessageBoxHandler::AutoAccept);
    QCOMPARE(handler->autoReply(yesNo), QMessageBox::Yes);
}

void tst_MessageBoxHandler::rejectAnswer_data()
{
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("expected");

    QTest::newRow("none") << 0 << int(QMessageBox::NoButton);
    QTest::newRow("retry ignore cancel") << 0x580000 << int(QMessageBox::Cancel);
    QTest::newRow("abort retry") << int(QMessageBox::Abort | QMessageBox::Retry) << int(QMessageBox::Abort);
    QTest::newRow("cancel before abort") << int(QMessageBox::Abort | QMessageBox::Cancel)
                                         << int(QMessageBox::Cancel);
    QTest::newRow("yes no") << 0x14000 << int(QMessageBox::No);
    QTest::newRow("abort before no") << int(QMessageBox::No | QMessageBox::Abort) << int(QMessageBox::Abort);
    QTest::newRow("retry ignore") << int(QMessageBox::Retry | QMessageBox::Ignore) << int(QMessageBox::Ignore);
    QTest::newRow("ok") << int(QMessageBox::Ok) << int(QMessageBox::Ok);
}

void tst_MessageBoxHandler::rejectAnswer()
{
    QFETCH(int, buttons);
    QFETCH(int, expected);
    QCOMPARE(int(MessageBoxHandler::rejectAnswer(Buttons(buttons))), expected);
}

void tst_MessageBoxHandler::automaticAnswers_data()
{
    QTest::addColumn<MessageBoxHandler::DefaultAction>("action");
    QTest::addColumn<int>("preset");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("answerName");

    const int retryIgnoreCancel = 0x580000;
    QTest::newRow("offered, interactive") << MessageBoxHandler::Interactive << int(QMessageBox::Ignore)
                                          << retryIgnoreCancel << int(QMessageBox::Ignore) << "Ignore";
    QTest::newRow("offered, beats reject all") << MessageBoxHandler::AutoReject << int(QMessageBox::Retry)
                                               << retryIgnoreCancel << int(QMessageBox::Retry) << "Retry";
    // A preset the box does not offer would make a retrying caller ask for ever.
    QTest::newRow("not offered") << MessageBoxHandler::AutoAccept << int(QMessageBox::Yes) << retryIgnoreCancel
                                 << int(QMessageBox::Cancel) << "Cancel";
    QTest::newRow("no button preset") << MessageBoxHandler::Interactive << int(QMessageBox::NoButton)
                                      << int(QMessageBox::Abort | QMessageBox::Retry)
                                      << int(QMessageBox::Abort) << "Abort";
    QTest::newRow("not offered, yes no") << MessageBoxHandler::Interactive << int(QMessageBox::Ok) << 0x14000
                                         << int(QMessageBox::No) << "No";
}

void tst_MessageBoxHandler::automaticAnswers()
{
    QFETCH(MessageBoxHandler::DefaultAction, action);
    QFETCH(int, preset);
    QFETCH(int, buttons);
    QFETCH(int, expected);
    QFETCH(QString, answerName);

    BoxRecorder recorder(QMessageBox::Help);
    MessageBoxHandler *handler = MessageBoxHandler::instance();
    const QString identifier = QStringLiteral("preset-") + QTest::currentDataTag();
    handler->setAutomaticAnswer(identifier, Button(preset));
    handler->setDefaultAction(action);

    QTest::ignoreMessage(QtDebugMsg, createdLine("warning", identifier, "Title", "Text").constData());
    QTest::ignoreMessage(QtDebugMsg, qPrintable("Answered message box \"" + identifier + "\" with " + answerName
                                                + " (automatic answer)"));
    const Button answer = MessageBoxHandler::warning(nullptr, identifier, "Title", "Text", Buttons(buttons),
                                                     QMessageBox::Retry);
    QCOMPARE(int(answer), expected);
    QVERIFY(recorder.boxes.isEmpty());
}

void tst_MessageBoxHandler::automaticAnswerPerIdentifier()
{
    BoxRecorder recorder(QMessageBox::Yes);
    MessageBoxHandler *handler = MessageBoxHandler::instance();
    const Buttons yesNo = QMessageBox::Yes | QMessageBox::No;

    handler->setAutomaticAnswer("overwrite", QMessageBox::Yes);
    handler->setAutomaticAnswer("overwrite", QMessageBox::No);
    QCOMPARE(MessageBoxHandler::question(nullptr, "overwrite", "t", "x", yesNo), QMessageBox::No);
    QVERIFY(recorder.boxes.isEmpty());

    // Identifiers differing in case are different: this one is shown.
    QCOMPARE(MessageBoxHandler::question(nullptr, "Overwrite", "t", "x", yesNo), QMessageBox::Yes);
    QCOMPARE(recorder.boxes.size(), 1);
    QCOMPARE(recorder.boxes.first().identifier, QString("Overwrite"));
}

void tst_MessageBoxHandler::defaultActionAnswersAreLogged()
{
    BoxRecorder recorder(QMessageBox::Help);
    MessageBoxHandler *handler = MessageBoxHandler::instance();

    handler->setDefaultAction(MessageBoxHandler::AutoAccept);
    QTest::ignoreMessage(QtDebugMsg, createdLine("critical", "first", "T", "a \"quoted\"\ntext").constData());
    QTest::ignoreMessage(QtDebugMsg, "Answered message box \"first\" with Retry (accept all)");
    QCOMPARE(MessageBoxHandler::critical(nullptr, "first", "T", "a \"quoted\"\ntext", Buttons(0x580000)),
             QMessageBox::Retry);

    handler->setDefaultAction(MessageBoxHandler::AutoReject);
    QTest::ignoreMessage(QtDebugMsg, createdLine("information", "second", "T", "x").constData());
    QTest::ignoreMessage(QtDebugMsg, "Answered message box \"second\" with Ignore (reject all)");
    QCOMPARE(MessageBoxHandler::information(nullptr, "second", "T", "x", QMessageBox::Retry | QMessageBox::Ignore),
             QMessageBox::Ignore);
    QVERIFY(recorder.boxes.isEmpty());
}

void tst_MessageBoxHandler::shownBox_data()
{
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("defaultButton");
    QTest::addColumn<int>("expectedDefault");

    QTest::newRow("retry ignore cancel, default retry") << 0x580000 << int(QMessageBox::Retry)
                                                        << int(QMessageBox::Retry);
    QTest::newRow("abort ignore, no default") << int(QMessageBox::Abort | QMessageBox::Ignore)
                                              << int(QMessageBox::NoButton) << int(QMessageBox::Ignore);
    QTest::newRow("ok") << int(QMessageBox::Ok) << int(QMessageBox::NoButton) << int(QMessageBox::Ok);
    QTest::newRow("retry cancel, default cancel") << int(QMessageBox::Retry | QMessageBox::Cancel)
                                                  << int(QMessageBox::Cancel) << int(QMessageBox::Cancel);
    QTest::newRow("default not offered") << int(QMessageBox::Ok) << int(QMessageBox::Retry)
                                         << int(QMessageBox::NoButton);
}

void tst_MessageBoxHandler::shownBox()
{
    QFETCH(int, buttons);
    QFETCH(int, defaultButton);
    QFETCH(int, expectedDefault);

    BoxRecorder recorder(QMessageBox::Ok);
    QTest::ignoreMessage(QtDebugMsg, createdLine("critical", "shown", "Title", "Body").constData());
    const Button answer = MessageBoxHandler::critical(nullptr, "shown", "Title", "Body", Buttons(buttons),
                                                      Button(defaultButton));
    QCOMPARE(answer, QMessageBox::Ok); // whatever the hook answers
    QCOMPARE(recorder.boxes.size(), 1);
    const ShownBox &box = recorder.boxes.first();
    QCOMPARE(box.identifier, QString("shown"));
    QCOMPARE(box.title, QString("Title"));
    QCOMPARE(box.text, QString("Body"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(int(box.buttons), buttons);
    QCOMPARE(int(box.defaultButton), expectedDefault);
    QCOMPARE(box.modality, Qt::WindowModal);
    QVERIFY(box.flags.testFlag(Qt::Dialog));
}

void tst_MessageBoxHandler::scriptCalls()
{
    BoxRecorder recorder(QMessageBox::No);
    const MessageBoxHandler *handler = MessageBoxHandler::instance();

    QTest::ignoreMessage(QtDebugMsg, createdLine("question", "ask", "T", "x").constData());
    QCOMPARE(handler->question("ask", "T", "x"), int(QMessageBox::No));
    QTest::ignoreMessage(QtDebugMsg, createdLine("warning", "warn", "T", "x").constData());
    handler->warning("warn", "T", "x");
    QTest::ignoreMessage(QtDebugMsg, createdLine("critical", "crit", "T", "x").constData());
    handler->critical("crit", "T", "x", QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No);
    QTest::ignoreMessage(QtDebugMsg, createdLine("information", "info", "T", "x").constData());
    handler->information("info", "T", "x", 0x580000, QMessageBox::Ignore);

    QCOMPARE(recorder.boxes.size(), 4);
    QCOMPARE(recorder.boxes.at(0).buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(recorder.boxes.at(0).icon, QMessageBox::Question);
    QCOMPARE(recorder.boxes.at(1).buttons, Buttons(QMessageBox::Ok));
    QCOMPARE(recorder.boxes.at(1).icon, QMessageBox::Warning);
    QCOMPARE(recorder.boxes.at(3).defaultButton, QMessageBox::Ignore);
    QCOMPARE(recorder.boxes.at(3).icon, QMessageBox::Information);

    // The four common buttons carry names that scripts and tests can find.
    const QHash<QString, QString> named = recorder.boxes.at(2).namedButtonTexts;
    QCOMPARE(named.value("QMessageBox_Ok"), QString("OK"));
    QCOMPARE(named.value("QMessageBox_Cancel"), QString("Cancel"));
    QCOMPARE(named.value("QMessageBox_Yes"), QString("&Yes"));
    QCOMPARE(named.value("QMessageBox_No"), QString("&No"));

    // Reachable by name through the meta-object system, as scripts call them.
    int result = 0;
    QTest::ignoreMessage(QtDebugMsg, createdLine("question", "meta", "T", "x").constData());
    QVERIFY(QMetaObject::invokeMethod(const_cast<MessageBoxHandler *>(handler), "question", Q_RETURN_ARG(int, result),
                                      Q_ARG(QString, "meta"), Q_ARG(QString, "T"), Q_ARG(QString, "x")));
    QCOMPARE(result, int(QMessageBox::No));
}

void tst_MessageBoxHandler::bestSuitParent()
{
    QWidget window;
    window.show();
    QApplication::setActiveWindow(&window);
    QTRY_COMPARE(MessageBoxHandler::currentBestSuitParent(), &window);

    QDialog dialog(&window);
    dialog.setModal(true);
    dialog.show();
    QTRY_COMPARE(MessageBoxHandler::currentBestSuitParent(), static_cast<QWidget *>(&dialog));
}

QTEST_MAIN(tst_MessageBoxHandler)
#include "tst_messageboxhandler.moc"
