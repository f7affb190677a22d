// SPDX-License-Identifier: LGPL-2.1-or-later
#include "repositoryitem.h"

#include "passworddelegate.h"

#include <QCoreApplication>
#include <QStringList>

namespace {

// The text the URL column edits: the URL without credentials, which have columns of their own.
QString editableUrl(const Ovrin::Repository &repository)
{
    // Drops user name and password together: "user:pw@host" is edited as "host".
    return repository.url().toString(QUrl::RemoveUserInfo);
}

} // namespace

// The empty repository is marked as default, so Qt::UserRole answers true for a group row just as
// for a default repository. The settings dialog relies on this to keep both from being removed.
RepositoryItem::RepositoryItem(const QString &label)
    : QTreeWidgetItem(Type), m_repository(QUrl(), true)
{
    setText(TitleColumn, label);
}

RepositoryItem::RepositoryItem(const Ovrin::Repository &repository)
    : QTreeWidgetItem(Type), m_repository(repository)
{
    // Tree items are not editable by default, so only this flag opens the text columns. A default
    // repository can still be switched on and off, as the check box does not depend on it.
    if (!repository.isDefault())
        setFlags(flags() | Qt::ItemIsEditable);
}

RepositoryItem::~RepositoryItem() = default;

// Answers from m_repository wherever a column mirrors it, and from the generic store of the row
// otherwise. The repository is therefore the single source for these columns, and a value left in
// the store cannot override it.
QVariant RepositoryItem::data(int column, int role) const
{
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        switch (column) {
        case TitleColumn: {
            const QString text = QTreeWidgetItem::data(column, role).toString();
            // Repository rows are given no title, so their first column reads as one space.
            return text.isEmpty() ? QStringLiteral(" ") : text;
        }
        case UsernameColumn:
            return m_repository.username();
        case PasswordColumn:
            // Only the editor, which masks its input, gets the password itself; whatever reads
            // the shown text sees it masked.
            if (role == Qt::EditRole)
                return m_repository.password();
            return PasswordDelegate::maskedText(m_repository.password());
        case UrlColumn:
            // Editing starts from the URL: committing a display name unchanged would make it the URL.
            return role == Qt::EditRole ? editableUrl(m_repository) : m_repository.displayname();
        default:
            break;
        }
        break;
    case Qt::ToolTipRole:
        switch (column) {
        case UseColumn:
            return QCoreApplication::translate("SettingsDialog",
                                               "Check this to use repository during fetch.");
        case UsernameColumn:
            return QCoreApplication::translate("SettingsDialog",
                                               "Add the username to authenticate on the server.");
        case PasswordColumn:
            return QCoreApplication::translate("SettingsDialog",
                                               "Add the password to authenticate on the server.");
        case UrlColumn:
            return QCoreApplication::translate("SettingsDialog",
                                               "The servers URL that contains a valid repository.");
        default:
            return QVariant();
        }
    case Qt::CheckStateRole:
        // The other columns fall through to the store, which holds no check state for them, so
        // they show no box.
        if (column == UseColumn)
            return m_repository.isEnabled() ? Qt::Checked : Qt::Unchecked;
        break;
    case Qt::UserRole:
        // Read by the settings dialog to decide whether the row may be removed.
        if (column == TitleColumn)
            return m_repository.isDefault();
        break;
    default:
        break;
    }
    return QTreeWidgetItem::data(column, role);
}

// Updates m_repository first and then passes a value to the base class, which stores it and
// notifies the view. By the time the view asks again, data() already answers with the new state.
// What is stored can differ from what was entered, so that credentials do not end up there.
void RepositoryItem::setData(int column, int role, const QVariant &value)
{
    QVariant stored = value;
    if (role == Qt::CheckStateRole && column == UseColumn) {
        // Only the full check counts as enabled; a partial one switches the repository off.
        m_repository.setEnabled(value.toInt() == Qt::Checked);
    } else if (role == Qt::EditRole) {
        switch (column) {
        case UrlColumn:
            setUrlFromUserInput(value.toString());
            // Taken after the update, so it is the accepted URL without credentials, not the typed
            // text.
            stored = editableUrl(m_repository);
            break;
        case PasswordColumn:
            m_repository.setPassword(value.toString());
            // The generic store of the row keeps no secret.
            stored = PasswordDelegate::maskedText(m_repository.password());
            break;
        case UsernameColumn:
            m_repository.setUsername(value.toString());
            break;
        default:
            break;
        }
    }
    QTreeWidgetItem::setData(column, role, stored);
}

void RepositoryItem::setUrlFromUserInput(const QString &text)
{
    // Committing the editor unchanged must not touch the repository: its text lacks any user info
    // the stored URL has, and writing it back would lose that.
    if (text == editableUrl(m_repository))
        return;
    // Credentials typed into the URL move into their columns, where the password stays masked.
    const Ovrin::Repository typed = Ovrin::Repository::fromUserInput(text, QStringList());
    m_repository.setUrl(typed.url());
    if (typed.username().isEmpty() && typed.password().isEmpty())
        return;
    if (!typed.username().isEmpty())
        m_repository.setUsername(typed.username());
    if (!typed.password().isEmpty())
        m_repository.setPassword(typed.password());
    // The base class reports a change of the URL column only, while the user name and password
    // columns have changed too.
    emitDataChanged();
}

// Bypasses setData(), so the view has to be told explicitly. The generic store keeps its old
// values, which does no harm because data() reads these columns from m_repository.
void RepositoryItem::setRepository(const Ovrin::Repository &repository)
{
    m_repository = repository;
    emitDataChanged();
}

// Being a set, the result holds equal repositories once, even when several rows contain them. Only
// direct children are visited.
QSet<Ovrin::Repository> RepositoryItem::repositories() const
{
    QSet<Ovrin::Repository> result;
    for (int i = 0; i < childCount(); ++i) {
        const QTreeWidgetItem *item = child(i);
        // The type check is what makes the cast below valid.
        if (item->type() == Type)
            result.insert(static_cast<const RepositoryItem *>(item)->repository());
    }
    return result;
}
