// SPDX-License-Identifier: LGPL-2.1-or-later
#include "messageboxhandler.h"

#include <QApplication>
#include <QDebug>
#include <QDialogButtonBox>
#include <QMetaEnum>
#include <QPushButton>

#include <algorithm>

namespace Ovrin {

namespace {

// Answers message boxes from stored rules or by showing a real QMessageBox. The static and the
// script forms all end in showMessageBox, which tries in turn the box's default when there is no
// GUI, the answer stored for the identifier, the accept-all or reject-all rule, and last the user.
// Answers given without a user are checked against the offered buttons and replaced by
// rejectAnswer when they do not fit. setDefaultAction prepares the button order that autoReply
// searches. The single instance and the show hook are shared by the whole process.
MessageBoxHandler *s_instance = nullptr;

// A function-local static exists from the first call on, so the hook can be set at any point of
// start-up. It is returned by reference because setShowHook assigns through it.
MessageBoxHandler::ShowHook &showHook()
{
    static MessageBoxHandler::ShowHook hook;
    return hook;
}

// The cast gives null for a plain QCoreApplication and also when no application object exists yet;
// both count as having no GUI, since widgets need a QApplication.
bool isGuiApplication()
{
    return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
}

// Serves the log only. valueToKey() returns null for a value that is not exactly one key, hence
// the fallback text.
const char *buttonName(QMessageBox::StandardButton button)
{
    const QMetaObject &meta = QMessageBox::staticMetaObject;
    const QMetaEnum buttons = meta.enumerator(meta.indexOfEnumerator("StandardButtons"));
    const char *name = buttons.valueToKey(button);
    return name ? name : "NoButton";
}

// Builds the box, then runs it or passes it to the hook. The box lives on the stack, so a hook
// must not keep the pointer after it returns.
QMessageBox::StandardButton showNewMessageBox(QWidget *parent, QMessageBox::Icon icon, const QString &title,
    const QString &text, QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
    const QString &identifier)
{
    // Starts without buttons, because each one is added below, where its role can decide the
    // default.
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    auto *buttonBox = box.findChild<QDialogButtonBox *>();
    Q_ASSERT(buttonBox);

    bool defaultSet = false;
    // Standard buttons are single bits, so doubling the value visits each of them once: 0x400
    // (Ok), 0x800 (Save) and so on up to 0x8000000 (RestoreDefaults).
    for (uint value = QMessageBox::FirstButton; value <= QMessageBox::LastButton; value <<= 1) {
        const auto standard = QMessageBox::StandardButton(value);
        if (!buttons.testFlag(standard))
            continue;
        QPushButton *added = box.addButton(standard);
        // Only the search for a default ends here; the loop goes on adding the remaining buttons.
        if (defaultSet || !added)
            continue;
        // Without a requested default the first button with the accept role is taken. Ok|Cancel
        // gives Ok; Yes|No gives none here, as Yes has a role of its own.
        const bool isDefault = defaultButton == QMessageBox::NoButton
            ? buttonBox->buttonRole(added) == QDialogButtonBox::AcceptRole
            : standard == defaultButton;
        if (isDefault) {
            box.setDefaultButton(added);
            defaultSet = true;
        }
    }
    // Set before exec(), which would otherwise make the box application modal and block unrelated
    // windows too.
    box.setWindowModality(Qt::WindowModal);

    struct Named { QMessageBox::StandardButton button; const char *text; const char *objectName; };
    // The macro only marks the texts for translation. They are translated below for every box, so
    // a language change takes effect with the next one.
    static const Named named[] = {
        {QMessageBox::Ok, QT_TRANSLATE_NOOP("QDialogButtonBox", "OK"), "QMessageBox_Ok"},
        {QMessageBox::Cancel, QT_TRANSLATE_NOOP("QDialogButtonBox", "Cancel"), "QMessageBox_Cancel"},
        {QMessageBox::Yes, QT_TRANSLATE_NOOP("QDialogButtonBox", "&Yes"), "QMessageBox_Yes"},
        {QMessageBox::No, QT_TRANSLATE_NOOP("QDialogButtonBox", "&No"), "QMessageBox_No"},
    };
    for (const Named &entry : named) {
        // button() returns null for a button the box does not have, so entries that were not
        // offered are passed over.
        if (QAbstractButton *existing = box.button(entry.button)) {
            existing->setText(QCoreApplication::translate("QDialogButtonBox", entry.text));
            existing->setObjectName(QLatin1String(entry.objectName));
        }
    }

    // The hook gets the finished box, with buttons, texts and object names in place. Its answer is
    // returned without a check against the offered buttons.
    if (const MessageBoxHandler::ShowHook &hook = showHook())
        return hook(&box, identifier);

    // -1 means that the box ended without a button; the caller then gets Cancel, even if Cancel
    // was not among the buttons.
    if (box.exec() == -1)
        return QMessageBox::Cancel;
    return box.standardButton(box.clickedButton());
}

} // namespace

MessageBoxHandler::MessageBoxHandler(QObject *parent) : QObject(parent) { }

// The application object deletes the instance as its child. Clearing the pointer lets a later
// instance() create a new handler, which starts interactive and without stored answers.
MessageBoxHandler::~MessageBoxHandler()
{
    if (s_instance == this)
        s_instance = nullptr;
}

// Affects only boxes that would reach the screen; automatic answers are given before the hook is
// looked at.
void MessageBoxHandler::setShowHook(const ShowHook &hook)
{
    showHook() = hook;
}

MessageBoxHandler *MessageBoxHandler::instance()
{
    if (!s_instance)
        s_instance = new MessageBoxHandler(QCoreApplication::instance());
    return s_instance;
}

QWidget *MessageBoxHandler::currentBestSuitParent()
{
    if (!isGuiApplication())
        return nullptr;
    // An active modal widget goes first, because a box placed under another window would be
    // blocked by it.
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activeWindow();
}

// The search order is worked out once here, not at each box. For Ok|Cancel, AutoAccept finds Ok
// and AutoReject, reading the list backwards, finds Cancel.
void MessageBoxHandler::setDefaultAction(DefaultAction action)
{
    if (m_defaultAction == action)
        return;
    m_defaultAction = action;
    m_buttonOrder.clear();
    if (action != Interactive) {
        m_buttonOrder = orderedButtons();
        if (action == AutoReject)
            std::reverse(m_buttonOrder.begin(), m_buttonOrder.end());
    }
}

// Any button is accepted here; whether a box offers it is tested only when the box comes up.
void MessageBoxHandler::setAutomaticAnswer(const QString &identifier, QMessageBox::StandardButton button)
{
    m_automaticAnswers.insert(identifier, button);
}

// The order is empty while the action is Interactive, so the result is NoButton then. With
// AutoAccept, Abort|Retry gives Retry.
QMessageBox::StandardButton MessageBoxHandler::autoReply(QMessageBox::StandardButtons buttons) const
{
    for (QMessageBox::StandardButton candidate : m_buttonOrder) {
        if (buttons.testFlag(candidate))
            return candidate;
    }
    return QMessageBox::NoButton;
}

// The three explicit candidates matter where the reversed order would choose differently: for
// Yes|No|Cancel this returns Cancel, while AutoReject finds No first. A box with Ok alone is
// rejected with Ok.
QMessageBox::StandardButton MessageBoxHandler::rejectAnswer(QMessageBox::StandardButtons buttons)
{
    for (QMessageBox::StandardButton candidate : {QMessageBox::Cancel, QMessageBox::Abort, QMessageBox::No}) {
        if (buttons.testFlag(candidate))
            return candidate;
    }
    QList<QMessageBox::StandardButton> reversed = orderedButtons();
    std::reverse(reversed.begin(), reversed.end());
    for (QMessageBox::StandardButton candidate : qAsConst(reversed)) {
        if (buttons.testFlag(candidate))
            return candidate;
    }
    return QMessageBox::NoButton;
}

// Runs from the most accepting to the most refusing button and names every standard button. One
// left out could never be chosen, and a box offering only that one would be answered with
// NoButton.
QList<QMessageBox::StandardButton> MessageBoxHandler::orderedButtons()
{
    static const QList<QMessageBox::StandardButton> order {
        QMessageBox::YesToAll, QMessageBox::Yes, QMessageBox::Ok, QMessageBox::Apply,
        QMessageBox::SaveAll, QMessageBox::Save, QMessageBox::Retry, QMessageBox::Ignore,
        QMessageBox::Help, QMessageBox::RestoreDefaults, QMessageBox::Reset, QMessageBox::Open,
        QMessageBox::Cancel, QMessageBox::Close, QMessageBox::Abort, QMessageBox::Discard,
        QMessageBox::No, QMessageBox::NoToAll};
    return order;
}

// The static forms take the parent from the caller and use the shared instance, creating it if
// needed.
QMessageBox::StandardButton MessageBoxHandler::critical(QWidget *parent, const QString &identifier,
    const QString &title, const QString &text, QMessageBox::StandardButtons buttons,
    QMessageBox::StandardButton button)
{
    return instance()->showMessageBox(CriticalType, parent, identifier, title, text, buttons, button);
}

QMessageBox::StandardButton MessageBoxHandler::information(QWidget *parent, const QString &identifier,
    const QString &title, const QString &text, QMessageBox::StandardButtons buttons,
    QMessageBox::StandardButton button)
{
    return instance()->showMessageBox(InformationType, parent, identifier, title, text, buttons, button);
}

QMessageBox::StandardButton MessageBoxHandler::question(QWidget *parent, const QString &identifier,
    const QString &title, const QString &text, QMessageBox::StandardButtons buttons,
    QMessageBox::StandardButton button)
{
    return instance()->showMessageBox(QuestionType, parent, identifier, title, text, buttons, button);
}

QMessageBox::StandardButton MessageBoxHandler::warning(QWidget *parent, const QString &identifier,
    const QString &title, const QString &text, QMessageBox::StandardButtons buttons,
    QMessageBox::StandardButton button)
{
    return instance()->showMessageBox(WarningType, parent, identifier, title, text, buttons, button);
}

// The shorter script forms fill in defaults and call the longest one, which alone reaches
// showMessageBox.
int MessageBoxHandler::critical(const QString &identifier, const QString &title, const QString &text) const
{
    return critical(identifier, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

int MessageBoxHandler::critical(const QString &identifier, const QString &title, const QString &text,
                                int buttons) const
{
    return critical(identifier, title, text, buttons, QMessageBox::NoButton);
}

// The integers are cast without a check. The parent is chosen here because the script forms have
// no parameter for it.
int MessageBoxHandler::critical(const QString &identifier, const QString &title, const QString &text,
                                int buttons, int button) const
{
    return showMessageBox(CriticalType, currentBestSuitParent(), identifier, title, text,
                          QMessageBox::StandardButtons(buttons), QMessageBox::StandardButton(button));
}

int MessageBoxHandler::information(const QString &identifier, const QString &title, const QString &text) const
{
    return information(identifier, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

int MessageBoxHandler::information(const QString &identifier, const QString &title, const QString &text,
                                   int buttons) const
{
    return information(identifier, title, text, buttons, QMessageBox::NoButton);
}

int MessageBoxHandler::information(const QString &identifier, const QString &title, const QString &text,
                                   int buttons, int button) const
{
    return showMessageBox(InformationType, currentBestSuitParent(), identifier, title, text,
                          QMessageBox::StandardButtons(buttons), QMessageBox::StandardButton(button));
}

int MessageBoxHandler::question(const QString &identifier, const QString &title, const QString &text) const
{
    // With no default named, a process without a GUI answers No: NoButton is not an offered
    // answer, so rejectAnswer picks from Yes|No.
    return question(identifier, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
}

int MessageBoxHandler::question(const QString &identifier, const QString &title, const QString &text,
                                int buttons) const
{
    return question(identifier, title, text, buttons, QMessageBox::NoButton);
}

int MessageBoxHandler::question(const QString &identifier, const QString &title, const QString &text,
                                int buttons, int button) const
{
    return showMessageBox(QuestionType, currentBestSuitParent(), identifier, title, text,
                          QMessageBox::StandardButtons(buttons), QMessageBox::StandardButton(button));
}

int MessageBoxHandler::warning(const QString &identifier, const QString &title, const QString &text) const
{
    return warning(identifier, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

int MessageBoxHandler::warning(const QString &identifier, const QString &title, const QString &text,
                               int buttons) const
{
    return warning(identifier, title, text, buttons, QMessageBox::NoButton);
}

int MessageBoxHandler::warning(const QString &identifier, const QString &title, const QString &text,
                               int buttons, int button) const
{
    return showMessageBox(WarningType, currentBestSuitParent(), identifier, title, text,
                          QMessageBox::StandardButtons(buttons), QMessageBox::StandardButton(button));
}

// Redeclared as a private slot, it hides the public one of QObject, so other code cannot dispose
// of the shared object through a MessageBoxHandler pointer.
void MessageBoxHandler::deleteLater()
{
    QObject::deleteLater();
}

// Repeats the conditions under which showMessageBox skips the user. The two must stay in step, or
// retryAllowed would count a user's retries or let automatic ones run on.
bool MessageBoxHandler::answersItself(const QString &identifier) const
{
    return !isGuiApplication() || m_automaticAnswers.contains(identifier) || m_defaultAction != Interactive;
}

bool MessageBoxHandler::retryAllowed(const QString &identifier, int *automaticRetries) const
{
    static const int maxAutomaticRetries = 3;
    // The counter belongs to the caller and is touched only for boxes that answer themselves.
    // Starting at 0 it becomes 1, 2 and 3 for three permitted retries; the fourth call makes it 4
    // and is refused.
    if (!answersItself(identifier) || ++*automaticRetries <= maxAutomaticRetries)
        return true;
    qDebug() << "Giving up after" << maxAutomaticRetries << "automatic retries at" << identifier;
    return false;
}

QMessageBox::StandardButton MessageBoxHandler::showMessageBox(MessageType type, QWidget *parent,
    const QString &identifier, const QString &title, const QString &text, QMessageBox::StandardButtons buttons,
    QMessageBox::StandardButton button) const
{
    // Both tables are indexed by MessageType, so their order has to follow its values 0 to 3.
    static const char *const typeNames[] = {"critical", "information", "question", "warning"};
    static const QMessageBox::Icon icons[] = {QMessageBox::Critical, QMessageBox::Information,
                                              QMessageBox::Question, QMessageBox::Warning};

    qDebug().nospace() << "Created " << typeNames[type] << " message box " << identifier << ": " << title
                       << ", " << text;

    // An answer given without a user must be one the box offers: a caller that tests for one
    // button and repeats otherwise would ask again for ever. Anything else counts as rejecting.
    const auto offered = [buttons](QMessageBox::StandardButton answer) {
        return answer != QMessageBox::NoButton && buttons.testFlag(answer);
    };
    // The result can still be NoButton, but only when the set holds no standard button at all.
    const auto answered = [&](QMessageBox::StandardButton answer, const char *how) {
        const QMessageBox::StandardButton given = offered(answer) ? answer : rejectAnswer(buttons);
        qDebug().nospace() << "Answered message box " << identifier << " with " << buttonName(given) << " ("
                           << how << ")";
        return given;
    };

    // Comes first because no widget may be created without a QApplication. As a consequence,
    // stored answers and the default action have no effect in such a process.
    if (!isGuiApplication())
        return answered(button, "no GUI, default button");
    // An answer for one identifier takes precedence over the rule for all boxes.
    const auto preset = m_automaticAnswers.constFind(identifier);
    if (preset != m_automaticAnswers.constEnd())
        return answered(preset.value(), "automatic answer");
    if (m_defaultAction != Interactive)
        return answered(autoReply(buttons), m_defaultAction == AutoAccept ? "accept all" : "reject all");

    return showNewMessageBox(parent, icons[type], title, text, buttons, button, identifier);
}

} // namespace Ovrin
