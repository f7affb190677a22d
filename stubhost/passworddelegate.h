// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef PASSWORDDELEGATE_H
#define PASSWORDDELEGATE_H

#include <QStyledItemDelegate>

// Item delegate of the repository list: masks its column's text unless passwords are shown,
// and opens no editor while editing is disabled. Both flags are set at construction.
class PasswordDelegate : public QStyledItemDelegate
{
    Q_OBJECT
    Q_DISABLE_COPY(PasswordDelegate)

public:
    explicit PasswordDelegate(QObject *parent);

    void showPasswords(bool show);
    void disableEditing(bool disable);

    // A line edit, masked unless passwords are shown; none while editing is disabled.
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    QString displayText(const QVariant &value, const QLocale &locale) const override;

    // One black circle for each character of text.
    static QString maskedText(const QString &text);

private:
    bool m_showPasswords = true;
    bool m_disabledEditing = true;
};

#endif // PASSWORDDELEGATE_H
