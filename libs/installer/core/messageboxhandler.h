// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_MESSAGEBOXHANDLER_H
#define OVRIN_MESSAGEBOXHANDLER_H

#include <QList>
#include <QHash>
#include <QMessageBox>
#include <QObject>
#include <QString>

#include <functional>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

namespace Ovrin {

// Every dialog box of the program goes through this process-wide object under a fixed
// identifier, so that boxes can be answered without a user: by an answer stored for the
// identifier, by a rule for all boxes, or, in a process without a GUI, by the box's default.
class MessageBoxHandler : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(MessageBoxHandler)

public:
    enum DefaultAction { Interactive = 0, AutoAccept = 1, AutoReject = 2 };
    Q_ENUM(DefaultAction)

    enum MessageType { CriticalType = 0, InformationType = 1, QuestionType = 2, WarningType = 3 };
    Q_ENUM(MessageType)

    // Test hook: while set, a box that would be shown is built and handed to the hook instead of
    // being run; the hook's answer is the box's answer. An empty function removes the hook.
    using ShowHook = std::function<QMessageBox::StandardButton(QMessageBox *box, const QString &identifier)>;
    static void setShowHook(const ShowHook &hook);

    // Created on first use, with the application object as parent.
    static MessageBoxHandler *instance();
    ~MessageBoxHandler() override;

    // The active modal widget or the active window of a GUI application; null otherwise.
    static QWidget *currentBestSuitParent();

    void setDefaultAction(DefaultAction action);
    DefaultAction defaultAction() const { return m_defaultAction; }
    // Stores or replaces the answer for boxes of this identifier (case-sensitive).
    void setAutomaticAnswer(const QString &identifier, QMessageBox::StandardButton button);
    // Whether a box of this identifier is answered without asking anybody.
    bool answersItself(const QString &identifier) const;
    // Whether a Retry given to a box of this identifier may be followed. Retries nobody was
    // asked for are counted in automaticRetries and end after a few (logged); a user's never do.
    bool retryAllowed(const QString &identifier, int *automaticRetries) const;

    // The first button of the current order (fixed order for AutoAccept, reversed for
    // AutoReject) that buttons holds; NoButton when there is none.
    QMessageBox::StandardButton autoReply(QMessageBox::StandardButtons buttons) const;

    // The box's reject answer: Cancel, Abort or No, whichever is offered first in that order;
    // else the answer of the reversed order; NoButton for an empty set.
    static QMessageBox::StandardButton rejectAnswer(QMessageBox::StandardButtons buttons);

    // The fixed order of buttons that automatic answers are taken from.
    static QList<QMessageBox::StandardButton> orderedButtons();

    static QMessageBox::StandardButton critical(QWidget *parent, const QString &identifier,
        const QString &title, const QString &text, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
        QMessageBox::StandardButton button = QMessageBox::NoButton);
    static QMessageBox::StandardButton information(QWidget *parent, const QString &identifier,
        const QString &title, const QString &text, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
        QMessageBox::StandardButton button = QMessageBox::NoButton);
    static QMessageBox::StandardButton question(QWidget *parent, const QString &identifier,
        const QString &title, const QString &text,
        QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
        QMessageBox::StandardButton button = QMessageBox::NoButton);
    static QMessageBox::StandardButton warning(QWidget *parent, const QString &identifier,
        const QString &title, const QString &text, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
        QMessageBox::StandardButton button = QMessageBox::NoButton);

    // Script forms: buttons and answers as standard-button values.
    Q_INVOKABLE int critical(const QString &identifier, const QString &title, const QString &text) const;
    Q_INVOKABLE int critical(const QString &identifier, const QString &title, const QString &text,
                             int buttons) const;
    Q_INVOKABLE int critical(const QString &identifier, const QString &title, const QString &text,
                             int buttons, int button) const;
    Q_INVOKABLE int information(const QString &identifier, const QString &title, const QString &text) const;
    Q_INVOKABLE int information(const QString &identifier, const QString &title, const QString &text,
                                int buttons) const;
    Q_INVOKABLE int information(const QString &identifier, const QString &title, const QString &text,
                                int buttons, int button) const;
    Q_INVOKABLE int question(const QString &identifier, const QString &title, const QString &text) const;
    Q_INVOKABLE int question(const QString &identifier, const QString &title, const QString &text,
                             int buttons) const;
    Q_INVOKABLE int question(const QString &identifier, const QString &title, const QString &text,
                             int buttons, int button) const;
    Q_INVOKABLE int warning(const QString &identifier, const QString &title, const QString &text) const;
    Q_INVOKABLE int warning(const QString &identifier, const QString &title, const QString &text,
                            int buttons) const;
    Q_INVOKABLE int warning(const QString &identifier, const QString &title, const QString &text,
                            int buttons, int button) const;

private Q_SLOTS:
    void deleteLater();

private:
    explicit MessageBoxHandler(QObject *parent);

    QMessageBox::StandardButton showMessageBox(MessageType type, QWidget *parent, const QString &identifier,
        const QString &title, const QString &text, QMessageBox::StandardButtons buttons,
        QMessageBox::StandardButton button) const;

    DefaultAction m_defaultAction = Interactive;
    QList<QMessageBox::StandardButton> m_buttonOrder;
    QHash<QString, QMessageBox::StandardButton> m_automaticAnswers;
};

} // namespace Ovrin

#endif // OVRIN_MESSAGEBOXHANDLER_H
