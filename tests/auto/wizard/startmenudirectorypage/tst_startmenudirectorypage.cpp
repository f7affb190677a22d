// SPDX-License-Identifier: LGPL-2.1-or-later
// The start-menu folder page: the offered folders, the picked or typed name and the folder
// path handed to the engine.

#include "constants.h"
#include "packagemanagercore.h"
#include "startmenudirectorypage.h"
#include "wizardtestutils.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using namespace Ovrin;

namespace {

// Runs the page in a small wizard and checks both ends of it: the folder names it lists and the
// StartMenuDir value the engine holds afterwards. init() makes a new engine for each row, the test
// sets further values on it, and only then build() shows the page, because the page takes its list
// and its first name from what the engine holds at that point. leave() presses Next and reads the
// engine. The folder trees are made once in initTestCase() and shared by all tests.
constexpr int StartMenuSelection = PackageManagerCore::StartMenuSelection;
constexpr int ReadyForInstallation = PackageManagerCore::ReadyForInstallation;

// Keeps the order in which the list shows the names, so that a caller can check positions; callers
// that only care about the content sort their copy.
QStringList items(const QListWidget *list)
{
    QStringList names;
    for (int i = 0; i < list->count(); ++i)
        names.append(list->item(i)->text());
    return names;
}

} // namespace

class tst_StartMenuDirectoryPage : public QObject
{
    Q_OBJECT

private:
    // The page in a wizard, followed by another page so that Next leaves it.
    StartMenuDirectoryPage *build()
    {
        m_wizard.reset(new TestWizard(m_core.get()));
        auto *page = new StartMenuDirectoryPage(m_core.get());
        // From here the wizard owns the page, so the returned pointer ends with m_wizard in
        // cleanup().
        m_wizard->setPage(StartMenuSelection, page);
        addPlainPage(m_wizard.get(), ReadyForInstallation, QStringLiteral("ReadyForInstallationPage"));
        // The first show also starts the wizard, which makes the page current; next() in leave()
        // needs that.
        m_wizard->show();
        return page;
    }

    // Asks the engine and not the page, so a test sees what was really stored on leaving.
    QString leave()
    {
        m_wizard->next();
        return m_core->value(QStringLiteral("StartMenuDir"));
    }

    QTemporaryDir m_scratch;
    QString m_user;
    QString m_all;
    std::unique_ptr<PackageManagerCore> m_core;
    // Declared after m_core because it holds a plain pointer to the engine and has to be destroyed
    // first.
    std::unique_ptr<TestWizard> m_wizard;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_scratch.isValid());
        m_user = m_scratch.filePath(QStringLiteral("user"));
        m_all = m_scratch.filePath(QStringLiteral("all"));
        // "Games" is in both trees, which gives the duplicate that has to be offered once.
        for (const char *name : { "user/Tools", "user/Games", "all/Games", "all/Office" })
            QVERIFY(QDir().mkpath(m_scratch.filePath(QString::fromLatin1(name))));
        // A plain file among the folders: "notes.txt" is in no expected list, so listing files
        // would fail the tests.
        QFile file(m_scratch.filePath(QStringLiteral("user/notes.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    void init()
    {
        m_core.reset(new PackageManagerCore(InstallerMarker));
        m_core->setValue(QStringLiteral("ProductName"), QStringLiteral("Demo"));
        m_core->setValue(QStringLiteral("UserStartMenuProgramsPath"), m_user);
        m_core->setValue(QStringLiteral("AllUsersStartMenuProgramsPath"), m_all);
    }

    void cleanup()
    {
        m_wizard.reset();
        m_core.reset();
    }

    void construction()
    {
        StartMenuDirectoryPage *page = build();
        QCOMPARE(page->objectName(), QStringLiteral("StartMenuDirectoryPage"));
        QVERIFY(page->title().contains(QLatin1String("Start Menu shortcuts")));
        QVERIFY(page->pixmap(QWizard::WatermarkPixmap).isNull());
        auto *edit = page->findChild<QLineEdit *>(QStringLiteral("StartMenuPathLineEdit"));
        QVERIFY(edit);
        // With no StartMenuDir in the engine the product name is proposed, and without AllUsers it
        // ends up under the user's path.
        QCOMPARE(edit->text(), QStringLiteral("Demo"));
        QCOMPARE(leave(), m_user + QStringLiteral("/Demo"));
    }

    // The offered names are written in sorted order, since they are compared with a sorted copy;
    // programsPath is relative to the scratch folder.
    void offeredFolders_data()
    {
        QTest::addColumn<QString>("allUsers");
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QString>("programsPath");

        QTest::newRow("user only") << "false" << QStringList({ "Games", "Tools" }) << "user";
        // Tools and Games of the user plus Games and Office of all users make three names, and the
        // result goes below "all".
        QTest::newRow("all users, each name once")
            << "true" << QStringList({ "Games", "Office", "Tools" }) << "all";
        QTest::newRow("only the exact word") << "True" << QStringList({ "Games", "Tools" }) << "user";
        QTest::newRow("anything else") << "yes" << QStringList({ "Games", "Tools" }) << "user";
    }

    void offeredFolders()
    {
        QFETCH(QString, allUsers);
        QFETCH(QStringList, offered);
        QFETCH(QString, programsPath);

        m_core->setValue(QStringLiteral("AllUsers"), allUsers);
        StartMenuDirectoryPage *page = build();
        auto *list = page->findChild<QListWidget *>();
        QStringList names = items(list);
        QCOMPARE(names.size(), offered.size());
        names.sort();
        QCOMPARE(names, offered);
        // A name of the user's folders comes before those of all users.
        if (allUsers == QLatin1String("true"))
            QVERIFY(items(list).indexOf(QStringLiteral("Office")) > items(list).indexOf(QStringLiteral("Tools")));

        // "Games" is offered in each row, so first() has an item to return; only the folder in
        // front of it differs.
        list->setCurrentItem(list->findItems(QStringLiteral("Games"), Qt::MatchExactly).first());
        QCOMPARE(leave(), m_scratch.filePath(programsPath) + QStringLiteral("/Games"));
    }

    void pickThenType()
    {
        StartMenuDirectoryPage *page = build();
        auto *list = page->findChild<QListWidget *>();
        auto *edit = page->findChild<QLineEdit *>(QStringLiteral("StartMenuPathLineEdit"));
        list->setCurrentItem(list->findItems(QStringLiteral("Tools"), Qt::MatchExactly).first());
        QCOMPARE(edit->text(), QStringLiteral("Tools"));
        // The keys are appended to the picked name. The edit keeps the trailing blanks, while
        // startMenuDir() and the stored value drop them.
        QTest::keyClicks(edit, QStringLiteral(" 2  "));
        QCOMPARE(edit->text(), QStringLiteral("Tools 2  "));
        QCOMPARE(page->startMenuDir(), QStringLiteral("Tools 2"));
        QCOMPARE(leave(), m_user + QStringLiteral("/Tools 2"));

        page->setStartMenuDir(QStringLiteral("  Spaced  "));
        QCOMPARE(edit->text(), QStringLiteral("Spaced"));
    }

    void engineValueFirst()
    {
        m_core->setValue(QStringLiteral("StartMenuDir"), QStringLiteral("Configured"));
        StartMenuDirectoryPage *page = build();
        QCOMPARE(page->startMenuDir(), QStringLiteral("Configured"));
    }

    // No programs path: the current directory is listed and the value starts with the separator.
    void noProgramsPath()
    {
        m_core->setValue(QStringLiteral("UserStartMenuProgramsPath"), QString());
        const QString previous = QDir::currentPath();
        // The list is filled inside build(), so the directory has to be changed before it and can
        // be restored right after; it belongs to the whole process.
        QVERIFY(QDir::setCurrent(m_user));
        StartMenuDirectoryPage *page = build();
        QDir::setCurrent(previous);
        QStringList names = items(page->findChild<QListWidget *>());
        names.sort();
        QCOMPARE(names, QStringList({ "Games", "Tools" }));
        // An empty programs path, the separator and the product name give "/Demo".
        QCOMPARE(leave(), QStringLiteral("/Demo"));
    }
};

QTEST_MAIN(tst_StartMenuDirectoryPage)
#include "tst_startmenudirectorypage.moc"
