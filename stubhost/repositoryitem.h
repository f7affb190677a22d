// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef REPOSITORYITEM_H
#define REPOSITORYITEM_H

#include "repository.h"

#include <QSet>
#include <QTreeWidgetItem>

// A row of the settings dialog's repository list: a group row with a title, or a repository
// row holding its working copy of the repository. Edits through the view change the copy.
class RepositoryItem : public QTreeWidgetItem
{
public:
    enum { Type = QTreeWidgetItem::UserType };

    enum Column { TitleColumn = 0, UseColumn = 1, UsernameColumn = 2, PasswordColumn = 3, UrlColumn = 4 };

    // A group row; it counts as a default repository with an empty URL.
    explicit RepositoryItem(const QString &label);
    // A repository row, editable unless the repository is a default one.
    explicit RepositoryItem(const Ovrin::Repository &repository);
    ~RepositoryItem() override;

    // The password shows masked; the URL column shows the display name and edits the URL.
    QVariant data(int column, int role) const override;
    void setData(int column, int role, const QVariant &value) override;

    Ovrin::Repository repository() const { return m_repository; }
    void setRepository(const Ovrin::Repository &repository);

    // The repositories of the child rows.
    QSet<Ovrin::Repository> repositories() const;

private:
    void setUrlFromUserInput(const QString &text);

    Ovrin::Repository m_repository;
};

#endif // REPOSITORYITEM_H
