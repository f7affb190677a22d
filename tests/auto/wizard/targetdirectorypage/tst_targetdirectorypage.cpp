// SPDX-License-Identifier: LGPL-2.1-or-later
// The installation folder page: the path rules, the questions about folders that exist, the
// proposed folder, the delayed re-check while typing and the folder handed to the engine.

#include "constants.h"
#include "enginetestutils.h"
#include "environmentguard.h"
#include "filetestutils.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "permissionsenforced.h"
#include "targetdirectorypage.h"
#include "wizardtestutils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <sys/stat.h>

#include <memory>

using namespace Ovrin;
using namespace PageId;

namespace {

// Follows an installation folder from the text rules through the questions about what is on disk
// to the TargetDir value of the engine. Most tests use a page that is not shown: setTargetDir()
// puts a path in, targetDirWarning() and isComplete() give the verdict of the rules, and
// validatePage() goes on to the message boxes, which Boxes answers and records. The last two tests
// place the page in a wizard, because the pause while typing and the storing on Next and Back need
// one. Engines come from engine() and have to outlive their pages.
const char *const emptyText = "The installation path cannot be empty, please specify a valid directory.";
const char *const relativeText = "The installation path cannot be relative, please specify an absolute path.";
const char *const nonAsciiText = "The path or installation directory contains non ASCII characters. This is "
                                 "currently not supported! Please choose a different path or installation "
                                 "directory.";

// The path is the resolved one, so a link to the root folder is reported as "/" and not by its own
// name.
QString forbidden(const QString &path)
{
    return QStringLiteral("As the install directory is completely deleted, installing in %1 is forbidden.").arg(path);
}

QString ambiguous(const QString &character)
{
    return QStringLiteral("The installation path must not contain \"%1\", please specify a valid directory.")
        .arg(character);
}

// Every box is answered by the hook and noted by its identifier.
struct Boxes
{
    // The hook is shared by the whole process and captures this, so the object must stay in place
    // while boxes can appear, and only one should exist at a time.
    explicit Boxes(QMessageBox::StandardButton answer)
    {
        MessageBoxHandler::setShowHook([this, answer](QMessageBox *box, const QString &identifier) {
            shown.append(identifier);
            texts.append(box->text());
            // A box that does not offer the wanted button gets Ok, so one answer per row can serve
            // boxes with different buttons.
            return box->standardButtons().testFlag(answer) ? answer : QMessageBox::Ok;
        });
    }
    // Takes the hook away before the lists it writes to are gone, also when a failed check leaves
    // the test early.
    ~Boxes() { MessageBoxHandler::setShowHook({}); }
    // Filled together with texts: the same index in both means the same box.
    QStringList shown;
    QStringList texts;
};

} // namespace

class tst_TargetDirectoryPage : public QObject
{
    Q_OBJECT

private:
    // An installer engine with the demo configuration and the extra elements.
    std::unique_ptr<PackageManagerCore> engine(const QByteArray &extra = QByteArray())
    {
        // The extra elements are XML text that demoConfig() receives. The caller owns the result
        // and has to declare it before the page or wizard that points to it.
        auto core = std::make_unique<PackageManagerCore>(InstallerMarker);
        EngineTest::configure(core.get(), m_scratch.path(), QString(), EngineTest::demoConfig(extra));
        return core;
    }

    // Holds the two links used by pathRules() and provides paths that are never created, such as
    // "fresh" or "second".
    QTemporaryDir m_scratch;

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void pathRules_data();
    void pathRules();
    void existingDirectory_data();
    void existingDirectory();
    void presetAnswerDecides();
    void proposedFolder_data();
    void proposedFolder();
    void warningFollowsTyping();
    void folderReachesEngine();
};

void tst_TargetDirectoryPage::initTestCase()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("fusion")));
    QVERIFY(m_scratch.isValid());
    // Made once here, before the data functions run, so that rows can name a forbidden folder by a
    // harmless looking path.
    QVERIFY(QFile::link(QDir::rootPath(), m_scratch.filePath(QStringLiteral("to-root"))));
    QVERIFY(QFile::link(QDir::homePath(), m_scratch.filePath(QStringLiteral("to-home"))));
}

void tst_TargetDirectoryPage::cleanup()
{
    MessageBoxHandler::setShowHook({});
}

// An empty warning means that the path is accepted. The config column holds extra XML elements for
// engine().
void tst_TargetDirectoryPage::pathRules_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("warning");

    const QByteArray noSpaces = "<AllowSpaceInPath>false</AllowSpaceInPath>\n";
    // The warning names the resolved folder, so the expected text needs the canonical path too; it
    // differs from homePath() when the home folder is itself reached through a link.
    const QString home = QDir::toNativeSeparators(QDir(QDir::homePath()).canonicalPath());
    const QString scratch = m_scratch.path();

    QTest::newRow("acceptable") << "/opt/demo" << QByteArray() << QString();
    QTest::newRow("blanks around are trimmed") << "  /opt/demo \t" << QByteArray() << QString();
    QTest::newRow("empty") << "" << QByteArray() << emptyText;
    // Trimming comes before the test for emptiness, so three blanks count as no path at all.
    QTest::newRow("blanks only") << "   " << QByteArray() << emptyText;
    QTest::newRow("relative") << "install/here" << QByteArray() << relativeText;
    // Without expansion the path does not begin with a slash, so the relative rule catches it
    // before the tilde is looked at as a character; compare the row with the tilde inside.
    QTest::newRow("tilde is not expanded") << "~/Demo" << QByteArray() << relativeText;
    QTest::newRow("accented letter") << QStringLiteral("/opt/D\u00e9mo") << QByteArray() << nonAsciiText;
    QTest::newRow("accented letter allowed")
        << QStringLiteral("/opt/D\u00e9mo") << QByteArray("<AllowNonAsciiCharacters>true</AllowNonAsciiCharacters>\n")
        << QString();
    QTest::newRow("root") << "/" << QByteArray() << forbidden(QStringLiteral("/"));
    // The dot is resolved first: "/." and "/" name the same folder and give the same text.
    QTest::newRow("root with a dot") << "/." << QByteArray() << forbidden(QStringLiteral("/"));
    QTest::newRow("home") << QDir::homePath() << QByteArray() << forbidden(home);
    QTest::newRow("link to root") << scratch + "/to-root" << QByteArray() << forbidden(QStringLiteral("/"));
    QTest::newRow("link to home") << scratch + "/to-home" << QByteArray() << forbidden(home);
    // Only the home folder itself is refused, not what lies below it.
    QTest::newRow("inside home") << QDir::homePath() + "/Demo" << QByteArray() << QString();
    QTest::newRow("number sign") << "/opt/demo#2" << QByteArray() << ambiguous(QStringLiteral("#"));
    // The path contains both ":" and "|", but the warning names a single character.
    QTest::newRow("first ambiguous character wins") << "/opt/a:b|c" << QByteArray() << ambiguous(QStringLiteral(":"));
    QTest::newRow("tilde inside") << "/opt/~demo" << QByteArray() << ambiguous(QStringLiteral("~"));
    QTest::newRow("backslash") << "/opt/de\\mo" << QByteArray() << ambiguous(QStringLiteral("\\"));
    QTest::newRow("comma") << "/opt/a,b" << QByteArray() << ambiguous(QStringLiteral(","));
    QTest::newRow("asterisk") << "/opt/a*" << QByteArray() << ambiguous(QStringLiteral("*"));
    QTest::newRow("space allowed by default") << "/opt/my demo" << QByteArray() << QString();
    // With the option off the blank is treated as one more ambiguous character, so the same text
    // is used for it.
    QTest::newRow("space not allowed") << "/opt/my demo" << noSpaces << ambiguous(QStringLiteral(" "));
    QTest::newRow("other characters still refused without spaces")
        << "/opt/demo$" << noSpaces << ambiguous(QStringLiteral("$"));
    // "a b#" is relative and also contains a blank and a number sign; the warning about the
    // relative path is the one shown.
    QTest::newRow("empty before relative before ambiguous") << "a b#" << noSpaces << relativeText;
    QTest::newRow("non-ASCII before ambiguous") << QStringLiteral("/opt/\u00e9#") << QByteArray() << nonAsciiText;
}

void tst_TargetDirectoryPage::pathRules()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, config);
    QFETCH(QString, warning);

    auto core = engine(config);
    TargetDirectoryPage page(core.get());
    // Here the verdict is read without waiting, unlike text that is put into the edit, which is
    // re-checked after a pause.
    page.setTargetDir(path);
    QCOMPARE(page.targetDirWarning(), warning);
    // The page is complete exactly when there is no warning, and the label shows the same text.
    QCOMPARE(page.isComplete(), warning.isEmpty());
    QCOMPARE(page.findChild<QLabel *>(QStringLiteral("WarningLabel"))->text(), warning);
    // A path that breaks a rule never reaches the questions.
    Boxes boxes(QMessageBox::Yes);
    // Only refused paths are validated. An accepted one such as "/opt/demo" would be looked up on
    // the disk of the machine, and the result would depend on what is there.
    if (!warning.isEmpty())
        QVERIFY(!page.validatePage());
    QVERIFY(boxes.shown.isEmpty());
}

// The kind tells existingDirectory() what to create at the target path, and an empty box name
// means that no question may appear. Most rows without a box carry the answer No, so an unexpected
// question would be recorded.
void tst_TargetDirectoryPage::existingDirectory_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("box");

    const int yes = QMessageBox::Yes;
    const int no = QMessageBox::No;
    const QByteArray keep = "<RemoveTargetDir>false</RemoveTargetDir>\n";

    QTest::newRow("nothing there") << "missing" << QByteArray() << no << true << QString();
    QTest::newRow("empty directory") << "empty" << QByteArray() << no << true << QString();
    QTest::newRow("non-empty, yes") << "non-empty" << QByteArray() << yes << true << "OverwriteTargetDirectory";
    QTest::newRow("non-empty, no") << "non-empty" << QByteArray() << no << false << "OverwriteTargetDirectory";
    // An uninstallation wipes hidden entries as well.
    QTest::newRow("hidden entries only") << "hidden" << QByteArray() << no << false << "OverwriteTargetDirectory";
    // The answer is Yes and the path is still refused: this box reports a problem and leaves
    // nothing to decide.
    QTest::newRow("a file") << "file" << QByteArray() << yes << false << "WrongTargetDirectory";
    // The link itself exists although nothing is behind it, so the path does not count as free.
    QTest::newRow("dangling link") << "dangling" << QByteArray() << yes << false << "WrongTargetDirectory";
    QTest::newRow("link to an empty directory") << "link-empty" << QByteArray() << no << true << QString();
    QTest::newRow("link to a non-empty directory")
        << "link-full" << QByteArray() << no << false << "OverwriteTargetDirectory";
    // The folder holds a file and so is non-empty as well, but only the box about the installation
    // appears, not the question about overwriting.
    QTest::newRow("previous installation") << "installed" << QByteArray() << yes << false << "TargetDirectoryInUse";
    QTest::newRow("link to a previous installation")
        << "link-installed" << QByteArray() << yes << false << "TargetDirectoryInUse";
    // Missing write permission alone raises no box; what counts is whether the folder has entries.
    QTest::newRow("no write access, empty") << "read-only-empty" << QByteArray() << no << true << QString();
    QTest::newRow("no write access, non-empty")
        << "read-only-full" << QByteArray() << no << false << "OverwriteTargetDirectory";
    // What cannot be listed may hold anything.
    QTest::newRow("no access at all") << "closed" << QByteArray() << no << false << "OverwriteTargetDirectory";
    // With RemoveTargetDir off nothing is wiped later, so none of the boxes appears, not even for
    // a file or an earlier installation.
    QTest::newRow("kept on uninstallation, non-empty") << "non-empty" << keep << no << true << QString();
    QTest::newRow("kept on uninstallation, installation") << "installed" << keep << no << true << QString();
    QTest::newRow("kept on uninstallation, a file") << "file" << keep << no << true << QString();
}

void tst_TargetDirectoryPage::existingDirectory()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, config);
    QFETCH(int, answer);
    QFETCH(bool, accepted);
    QFETCH(QString, box);

    // A folder of its own for each row, because the rows create different things under the same
    // name "target".
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Only a name so far; for the kind "missing" it stays that way.
    const QString path = dir.filePath(QStringLiteral("target"));
    const QString other = dir.filePath(QStringLiteral("other"));
    // A check that fails in here is recorded but returns from the lambda only, so the test goes
    // on.
    const auto fill = [](const QString &directory, const QString &name) {
        QVERIFY(FileTest::writeFile(directory + QLatin1Char('/') + name, "x"));
    };
    // The kinds "non-empty", "hidden" and "installed" are not in this list; they rely on
    // writeFile() to create the folder along with the file.
    if (kind == QLatin1String("empty") || kind.startsWith(QLatin1String("read-only")) || kind == QLatin1String("closed"))
        QVERIFY(QDir().mkpath(path));
    if (kind == QLatin1String("non-empty") || kind == QLatin1String("read-only-full") || kind == QLatin1String("closed"))
        fill(path, QStringLiteral("readme.txt"));
    if (kind == QLatin1String("hidden"))
        fill(path, QStringLiteral(".settings"));
    // This file name is what makes the folder count as an earlier installation in the demo
    // configuration.
    if (kind == QLatin1String("installed"))
        fill(path, QStringLiteral("DemoMaintenance"));
    // Written into the parent, so that the target path itself is a file.
    if (kind == QLatin1String("file"))
        fill(dir.path(), QStringLiteral("target"));
    if (kind == QLatin1String("dangling"))
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")), path));
    // The content goes into "other" and the target is only a link to it, so the page has to look
    // through the link to find it.
    if (kind.startsWith(QLatin1String("link-"))) {
        QVERIFY(QDir().mkpath(other));
        if (kind == QLatin1String("link-full"))
            fill(other, QStringLiteral("readme.txt"));
        if (kind == QLatin1String("link-installed"))
            fill(other, QStringLiteral("DemoMaintenance"));
        QVERIFY(QFile::link(other, path));
    }
    // Permissions come after the files, since a folder with mode 0555 can be listed and entered
    // but takes no new entries.
    if (kind.startsWith(QLatin1String("read-only")))
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0555), 0);
    // With mode 0 the folder can neither be listed nor entered, so the page cannot learn that it
    // holds readme.txt.
    if (kind == QLatin1String("closed"))
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0), 0);

    auto core = engine(config);
    TargetDirectoryPage page(core.get());
    page.setTargetDir(path);
    // The data column is a plain int, hence the cast back to the button type.
    Boxes boxes(static_cast<QMessageBox::StandardButton>(answer));
    bool result = false;
    {
        // Lives only for the call of validatePage(); the block ends it before the mode is put
        // back.
        PermissionsEnforced enforced;
        // The page is not shown: a scripted run gets the same checks.
        QVERIFY(!page.isVisible());
        result = page.validatePage();
    }
    ::chmod(QFile::encodeName(path).constData(), 0755);
    // Compared only after the mode was restored, because a failed check returns at once and
    // QTemporaryDir could not remove a closed folder.
    QCOMPARE(result, accepted);
    // Compares the whole list, so a second box after the expected one fails as well.
    QCOMPARE(boxes.shown, box.isEmpty() ? QStringList() : QStringList(box));
    if (box == QLatin1String("OverwriteTargetDirectory")) {
        QCOMPARE(boxes.texts.first(),
                 QStringLiteral("You have selected an existing, non-empty directory for installation.\nNote that it "
                                "will be completely wiped on uninstallation of this application.\nIt is not "
                                "advisable to install into this directory as installation might fail.\nDo you want "
                                "to continue?"));
    }
}

// An automatic answer is used before any box is shown, so the hook is never asked.
void tst_TargetDirectoryPage::presetAnswerDecides()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(FileTest::writeFile(dir.filePath(QStringLiteral("readme.txt")), "x"));
    auto core = engine();
    TargetDirectoryPage page(core.get());
    page.setTargetDir(dir.path());
    Boxes boxes(QMessageBox::No);
    // The opposite of what the hook would say: acceptance can only come from the preset answer.
    MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("OverwriteTargetDirectory"), QMessageBox::Yes);
    QVERIFY(page.validatePage());
    // Replaces the first preset for the same identifier; the page and the folder are unchanged, so
    // only the answer can turn the result.
    MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("OverwriteTargetDirectory"), QMessageBox::No);
    QVERIFY(!page.validatePage());
    QVERIFY(boxes.shown.isEmpty());
}

// An empty targetDir stands for an engine without a value, where the proposal is built from the
// home folder and the product name.
void tst_TargetDirectoryPage::proposedFolder_data()
{
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("targetDir");
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("proposed");

    const QByteArray noSpaces = "<AllowSpaceInPath>false</AllowSpaceInPath>\n";
    // Neither home folder is created; the proposal is made from the path alone.
    const QString plain = m_scratch.filePath(QStringLiteral("home"));
    const QString spaced = m_scratch.filePath(QStringLiteral("my home"));

    // The engine's value is used in cleaned form: "/opt/../opt/chosen" becomes "/opt/chosen".
    QTest::newRow("engine value") << plain << "/opt/../opt/chosen" << QByteArray() << "/opt/chosen";
    QTest::newRow("home and product") << plain << "" << QByteArray() << plain + "/My Demo";
    // The blank is taken out of "My Demo", which gives "MyDemo". The row needs a scratch path
    // without blanks.
    QTest::newRow("no spaces: product without them") << plain << "" << noSpaces << plain + "/MyDemo";
    // Blanks can be removed from the product name but not from an existing folder's path, so the
    // home folder is dropped and the root takes its place.
    QTest::newRow("no spaces: home with one gives root") << spaced << "" << noSpaces << "/MyDemo";
    QTest::newRow("spaces allowed: home with one kept") << spaced << "" << QByteArray() << spaced + "/My Demo";
}

void tst_TargetDirectoryPage::proposedFolder()
{
    QFETCH(QString, home);
    QFETCH(QString, targetDir);
    QFETCH(QByteArray, config);
    QFETCH(QString, proposed);

    // Has to come before the page is initialized, because on Unix QDir::homePath() reads HOME.
    EnvironmentGuard guard("HOME", QFile::encodeName(home));
    auto core = engine(config);
    // Set after engine() has configured the core, so that these values replace the ones from the
    // demo configuration.
    core->setValue(QStringLiteral("ProductName"), QStringLiteral("My Demo"));
    core->setValue(QStringLiteral("TargetDir"), targetDir);
    TargetDirectoryPage page(core.get());
    // Called directly, as no wizard is there to do it when the page is entered.
    page.initializePage();
    QCOMPARE(page.targetDir(), proposed);
}

void tst_TargetDirectoryPage::warningFollowsTyping()
{
    auto core = engine();
    // A valid folder that does not exist, so the page starts without a warning and with Next
    // enabled.
    core->setValue(QStringLiteral("TargetDir"), m_scratch.filePath(QStringLiteral("fresh")));
    TestWizard wizard(core.get());
    auto *page = new TargetDirectoryPage(core.get());
    wizard.setPage(TargetDirectory, page);
    // Needed so that the folder page has a Next button to enable and disable.
    addPlainPage(&wizard, ComponentSelection, QStringLiteral("ComponentSelectionPage"));
    wizard.show();
    QCOMPARE(wizard.currentId(), int(TargetDirectory));
    QAbstractButton *next = wizard.button(QWizard::NextButton);
    auto *edit = page->findChild<QLineEdit *>(QStringLiteral("TargetDirectoryLineEdit"));
    auto *warning = page->findChild<QLabel *>(QStringLiteral("WarningLabel"));
    QVERIFY(edit && warning);
    QCOMPARE(edit->text(), m_scratch.filePath(QStringLiteral("fresh")));
    QTRY_VERIFY(next->isEnabled());
    // As the default button, Next is what the Enter key presses.
    QVERIFY(qobject_cast<QPushButton *>(next)->isDefault());

    // Typing does not re-check at once, only after the pause.
    edit->setText(QStringLiteral("relative"));
    // The event loop has not run since setText(), so no timer can have fired yet: the old verdict
    // must still stand.
    QVERIFY(warning->text().isEmpty());
    QVERIFY(next->isEnabled());
    // Waits with a running event loop until the delayed check has put its text into the label.
    QTRY_COMPARE(warning->text(), QString::fromLatin1(relativeText));
    QVERIFY(!next->isEnabled());

    edit->setText(m_scratch.filePath(QStringLiteral("again")));
    // The way back takes the same pause; by the time Next is enabled again the label has to be
    // empty already.
    QTRY_VERIFY(next->isEnabled());
    QVERIFY(warning->text().isEmpty());
}

void tst_TargetDirectoryPage::folderReachesEngine()
{
    auto core = engine();
    core->setValue(QStringLiteral("TargetDir"), m_scratch.filePath(QStringLiteral("first")));
    TestWizard wizard(core.get());
    auto *page = new TargetDirectoryPage(core.get());
    wizard.setPage(TargetDirectory, page);
    addPlainPage(&wizard, ComponentSelection, QStringLiteral("ComponentSelectionPage"));
    wizard.show();

    // The leading blanks must not reach the engine: the stored value is compared with the bare
    // path.
    page->setTargetDir(QStringLiteral("  ") + m_scratch.filePath(QStringLiteral("second")));
    // The folder "second" does not exist, so validation raises no question and the wizard moves on
    // without a hook.
    wizard.next();
    QCOMPARE(wizard.currentId(), int(ComponentSelection));
    QCOMPARE(core->value(QStringLiteral("TargetDir")), m_scratch.filePath(QStringLiteral("second")));

    // Going back shows the stored folder; going back from the page stores it too.
    wizard.back();
    QCOMPARE(page->targetDir(), m_scratch.filePath(QStringLiteral("second")));
    // Added only now, since the wizard had to open on the folder page before. After the restart it
    // begins at this page, which gives the folder page something to go back to.
    addPlainPage(&wizard, Introduction, QStringLiteral("IntroductionPage"));
    wizard.restart();
    QCOMPARE(wizard.currentId(), int(Introduction));
    wizard.next();
    QCOMPARE(wizard.currentId(), int(TargetDirectory));
    page->setTargetDir(m_scratch.filePath(QStringLiteral("third")));
    // QWizard does not validate a page on Back, so the value has to be stored on another way than
    // through validatePage().
    wizard.back();
    QCOMPARE(wizard.currentId(), int(Introduction));
    QCOMPARE(core->value(QStringLiteral("TargetDir")), m_scratch.filePath(QStringLiteral("third")));
}

QTEST_MAIN(tst_TargetDirectoryPage)
#include "tst_targetdirectorypage.moc"
