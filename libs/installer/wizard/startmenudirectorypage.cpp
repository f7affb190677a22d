// SPDX-License-Identifier: LGPL-2.1-or-later
#include "startmenudirectorypage.h"

#include "packagemanagercore.h"

#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>
#include <QWizard>

namespace Ovrin {

namespace {

// Lets the user pick or type the start-menu folder for the shortcuts. The constructor fills the
// list from the disk, and picking an entry copies its name into the line edit, the one place
// startMenuDir() reads. leaving() joins that name to m_programsPath and stores the result.
QStringList subdirectories(const QString &path)
{
    return QDir(path).entryList(QDir::AllDirs | QDir::NoDotAndDotDot, QDir::Unsorted);
}

} // namespace

StartMenuDirectoryPage::StartMenuDirectoryPage(PackageManagerCore *core)
    : PackageManagerPage(core)
    , m_lineEdit(new QLineEdit(this))
    , m_list(new QListWidget(this))
{
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(QStringLiteral("StartMenuDirectoryPage"));
    setColoredTitle(tr("Start Menu shortcuts"));
    setColoredSubTitle(tr("Select the Start Menu in which you would like to create the program's shortcuts. You "
                          "can also enter a name to create a new directory."));

    m_lineEdit->setObjectName(QStringLiteral("StartMenuPathLineEdit"));
    m_lineEdit->setText(core->value(QStringLiteral("StartMenuDir"), productName()));

    m_programsPath = core->value(QStringLiteral("UserStartMenuProgramsPath"));
    QStringList names = subdirectories(m_programsPath);
    if (core->value(QStringLiteral("AllUsers"), QStringLiteral("false")) == QLatin1String("true")) {
        // From here on m_programsPath is the shared folder, so leaving() builds its path there
        // even for a name that was found in the user's own folder.
        m_programsPath = core->value(QStringLiteral("AllUsersStartMenuProgramsPath"));
        names += subdirectories(m_programsPath);
    }
    names.removeDuplicates();
    for (const QString &name : qAsConst(names))
        new QListWidgetItem(name, m_list);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_lineEdit);
    layout->addWidget(m_list);

    // Connected after the list is filled, so that nothing done while filling it can replace the
    // initial text.
    connect(m_list, &QListWidget::currentItemChanged, this, &StartMenuDirectoryPage::currentItemChanged);
}

QString StartMenuDirectoryPage::startMenuDir() const
{
    return m_lineEdit->text().trimmed();
}

void StartMenuDirectoryPage::setStartMenuDir(const QString &startMenuDir)
{
    m_lineEdit->setText(startMenuDir.trimmed());
}

void StartMenuDirectoryPage::leaving()
{
    packageManagerCore()->setValue(QStringLiteral("StartMenuDir"),
                                   m_programsPath + QDir::separator() + startMenuDir());
}

void StartMenuDirectoryPage::currentItemChanged(QListWidgetItem *current)
{
    // There is no current item when the list loses its selection target, for example when it is
    // emptied; the typed name is then kept.
    if (current)
        setStartMenuDir(current->text());
}

} // namespace Ovrin
