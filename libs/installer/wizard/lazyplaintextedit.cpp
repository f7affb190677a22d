// SPDX-License-Identifier: LGPL-2.1-or-later
#include "lazyplaintextedit.h"

#include <QScrollBar>
#include <QTextCursor>
#include <QTimerEvent>

namespace {
// Gathers appended text in m_cachedOutput and moves it into the document from a timer that runs
// once per batch. An append to a visible view starts the timer, and showing the view starts it
// too, which brings in the lines gathered while it was hidden. m_timerId is 0 while no flush is
// pending.
constexpr int scFlushInterval = 20;
} // namespace

LazyPlainTextEdit::LazyPlainTextEdit(QWidget *parent) : QPlainTextEdit(parent)
{ }

void LazyPlainTextEdit::append(const QString &text)
{
    m_cachedOutput.append(text + QLatin1Char('\n'));
    if (isVisible() && m_timerId == 0)
        scheduleFlush();
}

void LazyPlainTextEdit::clear()
{
    cancelFlush();
    m_cachedOutput.clear();
    QPlainTextEdit::clear();
}

void LazyPlainTextEdit::setVisible(bool visible)
{
    // Stopping the old timer first keeps a second show from leaving two running, of which
    // m_timerId would know one.
    cancelFlush();
    if (visible)
        scheduleFlush();
    QPlainTextEdit::setVisible(visible);
    updateCursor(KeepCursor);
}

void LazyPlainTextEdit::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timerId) {
        QPlainTextEdit::timerEvent(event);
        return;
    }
    cancelFlush();
    // appendPlainText() starts a new paragraph itself: "a\nb\n" goes in as "a\nb", without a blank
    // line after it.
    if (m_cachedOutput.endsWith(QLatin1Char('\n')))
        m_cachedOutput.chop(1);
    if (m_cachedOutput.isEmpty())
        return;
    appendPlainText(m_cachedOutput);
    updateCursor(KeepCursor);
    // Following the cursor to the end of a long line may have scrolled the view to the right.
    horizontalScrollBar()->setValue(0);
    m_cachedOutput.clear();
}

void LazyPlainTextEdit::updateCursor(TextCursorPosition position)
{
    QTextCursor cursor = textCursor();
    if (position == MoveToEnd || cursor.atEnd()) {
        const Qt::ScrollBarPolicy policy = horizontalScrollBarPolicy();
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        cursor.movePosition(QTextCursor::End, QTextCursor::MoveAnchor);
        setTextCursor(cursor);
        ensureCursorVisible();
        setHorizontalScrollBarPolicy(policy);
    }
}

void LazyPlainTextEdit::scheduleFlush()
{
    m_timerId = startTimer(scFlushInterval, Qt::CoarseTimer);
}

void LazyPlainTextEdit::cancelFlush()
{
    if (m_timerId != 0) {
        killTimer(m_timerId);
        m_timerId = 0;
    }
}
