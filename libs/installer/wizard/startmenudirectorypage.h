// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_STARTMENUDIRECTORYPAGE_H
#define OVRIN_STARTMENUDIRECTORYPAGE_H

#include "packagemanagerpage.h"

QT_BEGIN_NAMESPACE
class QLineEdit;
class QListWidget;
class QListWidgetItem;
QT_END_NAMESPACE

namespace Ovrin {

// The page for the start-menu folder of the program's shortcuts: the existing program folders
// of the start menu in a list, and the folder name in a line edit. Leaving the page stores the
// full folder path as "StartMenuDir".
class StartMenuDirectoryPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(StartMenuDirectoryPage)

public:
    // Offers the folders of "UserStartMenuProgramsPath", and with "AllUsers" exactly "true"
    // also those of "AllUsersStartMenuProgramsPath", each name once, read once.
    explicit StartMenuDirectoryPage(PackageManagerCore *core);

    // The line edit's text without white space at either end.
    QString startMenuDir() const;
    void setStartMenuDir(const QString &startMenuDir);

protected:
    void leaving() override;

private Q_SLOTS:
    void currentItemChanged(QListWidgetItem *current);

private:
    QString m_programsPath;
    QLineEdit *m_lineEdit;
    QListWidget *m_list;
};

} // namespace Ovrin

#endif // OVRIN_STARTMENUDIRECTORYPAGE_H
