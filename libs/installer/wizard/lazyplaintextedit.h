// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef LAZYPLAINTEXTEDIT_H
#define LAZYPLAINTEXTEDIT_H

#include <QPlainTextEdit>
#include <QString>

// A read-only log view that gathers appended lines and adds them to its document in one go
// every 20 ms, and not at all while it is hidden, so that many lines cost one layout.
class LazyPlainTextEdit : public QPlainTextEdit
{
    Q_OBJECT
    Q_DISABLE_COPY(LazyPlainTextEdit)

public:
    enum TextCursorPosition {
        // Follows new lines only when the cursor is at the end already.
        KeepCursor,
        MoveToEnd
    };

    explicit LazyPlainTextEdit(QWidget *parent = nullptr);

    void updateCursor(TextCursorPosition position);

public Q_SLOTS:
    void append(const QString &text);
    // Also drops the lines not shown yet.
    virtual void clear();
    void setVisible(bool visible) override;

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void scheduleFlush();
    void cancelFlush();

    int m_timerId = 0;
    QString m_cachedOutput;
};

#endif // LAZYPLAINTEXTEDIT_H
