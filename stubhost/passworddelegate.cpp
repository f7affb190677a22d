// SPDX-License-Identifier: LGPL-2.1-or-later
#include "passworddelegate.h"

#include <QLineEdit>

// Controls how a view column shows and edits its text, through two flags that the view's calls
// consult each time. displayText() replaces the text with circles unless passwords are shown, and
// createEditor() gives a line edit with the matching echo mode, or none. With the initial flags
// the text is plain and nothing can be edited, so a column of secrets needs both setters called.
PasswordDelegate::PasswordDelegate(QObject *parent) : QStyledItemDelegate(parent)
{
}

void PasswordDelegate::showPasswords(bool show)
{
    m_showPasswords = show;
}

void PasswordDelegate::disableEditing(bool disable)
{
    m_disabledEditing = disable;
}

QWidget *PasswordDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                        const QModelIndex &index) const
{
    Q_UNUSED(option)
    Q_UNUSED(index)
    if (m_disabledEditing)
        return nullptr;
    auto *editor = new QLineEdit(parent);
    editor->setEchoMode(m_showPasswords ? QLineEdit::Normal : QLineEdit::Password);
    return editor;
}

QString PasswordDelegate::displayText(const QVariant &value, const QLocale &locale) const
{
    const QString text = QStyledItemDelegate::displayText(value, locale);
    return m_showPasswords ? text : maskedText(text);
}

QString PasswordDelegate::maskedText(const QString &text)
{
    return QString(text.length(), QChar(0x25CF));
}
