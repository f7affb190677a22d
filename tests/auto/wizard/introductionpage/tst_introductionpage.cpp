// SPDX-License-Identifier: LGPL-2.1-or-later
// The welcome page: its widgets, the metadata fetch on Next from a local and an HTTP
// repository, failures and their reasons, the maintenance modes and the installation-path row.

#include "constants.h"
#include "enginetestutils.h"
#include "filetestutils.h"
#include "introductionpage.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "repository.h"
#include "repositorytestutils.h"
#include "settings.h"
#include "testhttpserver.h"
#include "wizardtestutils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using namespace Ovrin;
using namespace PageId;

namespace {

// The id as a plain int, so that it can key the page table in build() and stand in the test rows
// and comparisons beside TargetDirectory and ComponentSelection.
constexpr int ReadyForInstallation = PackageManagerCore::ReadyForInstallation;

// Boxes are answered by the hook and noted by their identifiers.
struct Boxes
{
    // The hook captures this, so a Boxes object must stay where it was built while the hook is
    // set. There is one hook for the whole program: a second Boxes replaces the first, and the
    // destructor of either clears it without restoring another. Tests that need different answers
    // therefore put each object in its own block.
    explicit Boxes(QMessageBox::StandardButton answer = QMessageBox::Ok)
    {
        MessageBoxHandler::setShowHook([this, answer](QMessageBox *box, const QString &identifier) {
            shown.append(identifier);
            // A button that the box does not offer is not returned: Boxes(QMessageBox::No) answers
            // a box that has just an Ok button with Ok.
            return box->standardButtons().testFlag(answer) ? answer : QMessageBox::Ok;
        });
    }
    ~Boxes() { MessageBoxHandler::setShowHook({}); }
    // Identifiers in the order of appearance, repeats included, so comparing the whole list also
    // proves that no further box came up.
    QStringList shown;
};

// Wraps ready <Package> elements in the document that the tests store as components.xml in the
// target directory, which is where the engine finds the installed packages.
QByteArray componentsXml(const QByteArray &packages)
{
    return "<Packages><ApplicationName>Demo</ApplicationName><ApplicationVersion>1.0</ApplicationVersion>"
        + packages + "</Packages>";
}

} // namespace

// A test calls engine(), then setRepository() if it fetches, then build(), and drives the page
// through m_wizard. The order matters: setRepository() and build() both use the engine that
// engine() creates. The metadata fetch runs inside the wizard's next(), so results are checked
// right after that call without waiting.
class tst_IntroductionPage : public QObject
{
    Q_OBJECT

private:
    // An engine of the mode with the demo configuration, target and proxies off; repositories
    // are added by the test.
    void engine(qint64 marker)
    {
        // Each engine gets an empty target directory of its own, so files such as components.xml
        // or DemoMaintenance from one test do not reach the next.
        m_target.reset(new QTemporaryDir);
        // A failing QVERIFY in a helper returns from the helper alone; the test function that
        // called it carries on, already marked as failed.
        QVERIFY(m_target->isValid());
        m_core.reset(new PackageManagerCore(marker));
        EngineTest::configure(m_core.get(), m_scratch.path(), m_target->path());
        EngineTest::wireMetadataJob(m_core.get());
        // The page texts are built from this value; construction() expects "Setup - Demo" and
        // "Welcome to the Demo Setup Wizard."
        m_core->setValue(QStringLiteral("ProductName"), QStringLiteral("Demo"));
    }

    void setRepository(const QUrl &url)
    {
        m_core->settings().setDefaultRepositories({ Repository(url, true) });
    }

    // The page in a wizard with plain pages behind it for every page it may lead to.
    IntroductionPage *build()
    {
        // The wizard and its pages work on m_core, so engine() has to come first.
        m_wizard.reset(new TestWizard(m_core.get()));
        m_wizard->useSettingsButton(true);
        m_wizard->resize(700, 500);
        m_page = new IntroductionPage(m_core.get());
        // From here the wizard owns the page. m_page is just a borrowed pointer, valid until
        // m_wizard is reset.
        m_wizard->setPage(Introduction, m_page);
        const QHash<int, QString> names = { { TargetDirectory, QStringLiteral("TargetDirectoryPage") },
                                            { ComponentSelection, QStringLiteral("ComponentSelectionPage") },
                                            { ReadyForInstallation, QStringLiteral("ReadyForInstallationPage") } };
        // The hash gives the pages in no fixed order, which does no harm because each page is
        // registered under its own id.
        for (auto it = names.cbegin(); it != names.cend(); ++it)
            addPlainPage(m_wizard.get(), it.key(), it.value());
        return m_page;
    }

    template<typename T>
    T *child(const QString &name) const
    {
        // Searches the page and not the whole wizard, so a widget of the same name on another page
        // is not found. For a missing widget the warning gives its name before the caller uses the
        // null pointer.
        T *widget = m_page->findChild<T *>(name);
        if (!widget)
            qWarning("no %s", qPrintable(name));
        return widget;
    }

    // Browses with the page's button, picking the directory in the chooser (cancelling it for
    // an empty one); false when no chooser opened.
    bool browse(const QString &pick)
    {
        // The chooser is modal and click() does not return until it closes, so the answer has to
        // come from a timer that fires inside the chooser's event loop.
        bool answered = false;
        QTimer answer;
        connect(&answer, &QTimer::timeout, this, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            // No chooser yet, or some other modal widget in front: the timer keeps running and
            // looks again at the next tick.
            if (!dialog)
                return;
            // Stopped before the dialog is closed, so that a later tick cannot answer the same
            // dialog twice.
            answer.stop();
            answered = true;
            if (pick.isEmpty()) {
                dialog->reject();
                return;
            }
            dialog->setDirectory(pick);
            // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so
            // the file dialog's own version still runs and takes the directory set above.
            static_cast<QDialog *>(dialog)->accept();
        });
        answer.start(20);
        // When no chooser opens, click() returns at once, answered is still false, and the timer
        // ends with this function.
        child<QPushButton>(QStringLiteral("BrowseDirectoryButton"))->click();
        return answered;
    }

    // The label's raw text with its markup, so the tests can tell the red and bold messages from
    // the plain engine error.
    QString errorText() const { return child<QLabel>(QStringLiteral("ErrorLabel"))->text(); }
    QAbstractButton *next() const { return m_wizard->button(QWizard::NextButton); }

    // The directory lies in m_scratch, which all tests share, so each caller passes a name of its
    // own. The returned path can be turned into a file URL or served over HTTP.
    QString servedRepository(const QString &name, const QList<RepositoryTest::ServedPackage> &packages)
    {
        const QString directory = m_scratch.filePath(name);
        RepositoryTest::writeServedRepository(directory, packages);
        return directory;
    }

    QTemporaryDir m_scratch;
    // Members are destroyed in reverse order, so the wizard goes first, then the engine, then the
    // directories they worked in. Keep this order when adding members. cleanup() leaves the target
    // directory alone; the next engine() replaces it.
    std::unique_ptr<QTemporaryDir> m_target;
    std::unique_ptr<PackageManagerCore> m_core;
    std::unique_ptr<TestWizard> m_wizard;
    IntroductionPage *m_page = nullptr;

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void construction_data();
    void construction();
    void fetchOnNext_data();
    void fetchOnNext();
    void fetchFailure();
    void noValidRepository();
    void localPackageManagement();
    void updater();
    void maintenanceModes();
    void uninstallerPassesAtOnce();
    void targetPathRow();
    void browseKeepsProductFolder();
};

void tst_IntroductionPage::initTestCase()
{
    // One fixed style, so that the widgets do not depend on the desktop the test runs on.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("fusion")));
    // browse() looks for a QFileDialog among the modal widgets. A native chooser would not appear
    // there, and the test would wait in it for ever.
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QVERIFY(m_scratch.isValid());
}

void tst_IntroductionPage::cleanup()
{
    MessageBoxHandler::setShowHook({});
    // The wizard's pages hold a pointer to the engine, so the wizard must be gone before the
    // engine is.
    m_wizard.reset();
    m_core.reset();
    m_page = nullptr;
}

void tst_IntroductionPage::construction_data()
{
    QTest::addColumn<qint64>("marker");
    // Name of the radio button that must be checked. The installer row leaves it empty, which
    // equals no button name, so all three buttons must then be unchecked.
    QTest::addColumn<QString>("checked");
    QTest::addColumn<bool>("radioButtonsShown");
    QTest::addColumn<int>("nextId");

    // The installer goes to the target directory page, the package manager and the updater go to
    // the component selection, and the uninstaller skips both.
    QTest::newRow("installer") << qint64(InstallerMarker) << QString() << false << int(TargetDirectory);
    QTest::newRow("package manager") << qint64(PackageManagerMarker) << "PackageManagerRadioButton" << true
                                     << int(ComponentSelection);
    QTest::newRow("updater") << qint64(UpdaterMarker) << "UpdaterRadioButton" << true << int(ComponentSelection);
    QTest::newRow("uninstaller") << qint64(UninstallerMarker) << "UninstallerRadioButton" << true
                                 << int(ReadyForInstallation);
}

void tst_IntroductionPage::construction()
{
    QFETCH(qint64, marker);
    QFETCH(QString, checked);
    QFETCH(bool, radioButtonsShown);
    QFETCH(int, nextId);

    engine(marker);
    build();
    QCOMPARE(m_page->objectName(), QStringLiteral("IntroductionPage"));
    QVERIFY(m_page->title().contains(QLatin1String("Setup - Demo")));
    QCOMPARE(child<QLabel>(QStringLiteral("MessageLabel"))->text(), QStringLiteral("Welcome to the Demo Setup Wizard."));
    for (const QString &name : { QStringLiteral("PackageManagerRadioButton"), QStringLiteral("UpdaterRadioButton"),
                                 QStringLiteral("UninstallerRadioButton") }) {
        // Checked for all modes: the radio buttons exist even in the installer, where their parent
        // widget is merely hidden.
        QCOMPARE(child<QRadioButton>(name)->parentWidget()->objectName(), QStringLiteral("MaintenanceWidget"));
        // Compares both ways, so the expected button must be checked and the two others must not
        // be.
        QCOMPARE(child<QRadioButton>(name)->isChecked(), name == checked);
    }
    QCOMPARE(child<QProgressBar>(QStringLiteral("InformationProgressBar"))->parentWidget()->objectName(),
             QStringLiteral("UpdaterParentWidget"));
    // The path row is not built with the page; showTargetPath() creates it on demand.
    QVERIFY(!m_page->findChild<QWidget *>(QStringLiteral("TargetPathWidget")));

    // isVisible() is false for everything in a window that is not shown, so the visibility checks
    // have to follow this call.
    m_wizard->show();
    QCOMPARE(m_wizard->currentId(), int(Introduction));
    QCOMPARE(child<QWidget>(QStringLiteral("MaintenanceWidget"))->isVisible(), radioButtonsShown);
    QVERIFY(!child<QWidget>(QStringLiteral("UpdaterParentWidget"))->isVisible());
    QCOMPARE(m_wizard->button(QWizard::CancelButton)->text(), QStringLiteral("Quit"));
    QCOMPARE(m_page->nextId(), nextId);
    QCOMPARE(m_page->needsSettingsButton(), marker != UninstallerMarker);
}

void tst_IntroductionPage::fetchOnNext_data()
{
    QTest::addColumn<bool>("http");
    QTest::newRow("local repository") << false;
    QTest::newRow("HTTP repository") << true;
}

void tst_IntroductionPage::fetchOnNext()
{
    QFETCH(bool, http);

    // The row's flag goes into the name, giving "fetch-0" and "fetch-1", so the two rows do not
    // share a repository.
    const QString repository = servedRepository(QStringLiteral("fetch-%1").arg(http),
                                                { { "org.demo", "1.0", {} }, { "org.demo.tools", "1.0", {} } });
    TestHttpServer server;
    engine(InstallerMarker);
    if (http) {
        // The server's root is the parent of the repository, so the repository appears under its
        // folder name, as "/fetch-1". Starting the server comes first because its URL is needed
        // for the repository.
        QVERIFY2(server.start(QFileInfo(repository).absolutePath()), qPrintable(server.errorString()));
        setRepository(QUrl(server.url(QLatin1Char('/') + QFileInfo(repository).fileName())));
    } else {
        setRepository(QUrl::fromLocalFile(repository));
    }
    build();
    m_wizard->show();
    // Next must be usable before the fetch; otherwise finding it disabled during the fetch would
    // prove nothing.
    QVERIFY(next()->isEnabled());

    // While the fetch runs, its messages stand on the page and Next is off.
    QStringList messages;
    bool nextEnabledDuringFetch = false;
    bool informationShown = false;
    connect(m_core.get(), &PackageManagerCore::metaJobInfoMessage, this, [&](const QString &message) {
        messages.append(message);
        // Accumulates over all messages: Next being enabled at a single one of them is enough to
        // fail the test. informationShown, in contrast, keeps the state at the last message.
        nextEnabledDuringFetch = nextEnabledDuringFetch || next()->isEnabled();
        informationShown = child<QWidget>(QStringLiteral("UpdaterParentWidget"))->isVisible();
    });
    Boxes boxes;
    m_wizard->next();
    QCOMPARE(m_wizard->currentId(), int(TargetDirectory));
    // On failure the identifiers of the unexpected boxes are printed, which tells more than a
    // plain comparison would.
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.shown.join(QLatin1Char(' '))));
    QCOMPARE(m_core->status(), PackageManagerCore::Success);
    QVERIFY(!messages.isEmpty());
    QVERIFY(!nextEnabledDuringFetch);
    QVERIFY(informationShown);
    // The status alone does not show that the metadata was read. A component known by its name
    // does.
    QVERIFY(m_core->componentByName(QStringLiteral("org.demo.tools")));
    // Leaving gives Cancel its own text back.
    QCOMPARE(m_page->buttonText(QWizard::CancelButton), m_wizard->defaultButtonText(QWizard::CancelButton));

    // Coming back and pressing Next again fetches nothing until the network settings change.
    m_wizard->back();
    QVERIFY(!child<QWidget>(QStringLiteral("UpdaterParentWidget"))->isVisible());
    // Emptied so that the second Next is judged on its own; the lambda above is still connected
    // and would append here.
    messages.clear();
    m_wizard->next();
    QCOMPARE(m_wizard->currentId(), int(TargetDirectory));
    QVERIFY(messages.isEmpty());
    // Taken after the repeat without a fetch, as the number that the forced fetch must exceed. A
    // local repository has no requests to count, so it stays 0 and is not used.
    const int requests = http ? RepositoryTest::requestPaths(server).size() : 0;

    m_wizard->back();
    // Makes the engine treat the fetched metadata as out of date. Without this call the third Next
    // would pass as silently as the second.
    m_core->networkSettingsChanged();
    m_wizard->next();
    QCOMPARE(m_wizard->currentId(), int(TargetDirectory));
    QVERIFY(!messages.isEmpty());
    // The messages show that a fetch ran; the higher request count shows that it went to the
    // server again.
    if (http)
        QVERIFY(RepositoryTest::requestPaths(server).size() > requests);
}

void tst_IntroductionPage::fetchFailure()
{
    const QString served = m_scratch.filePath(QStringLiteral("served-later"));
    // The served folder exists but has no "later" in it, so the server runs and answers while the
    // repository itself is missing.
    QVERIFY(QDir().mkpath(served));
    TestHttpServer server;
    QVERIFY2(server.start(served), qPrintable(server.errorString()));
    engine(InstallerMarker);
    setRepository(QUrl(server.url(QStringLiteral("/later"))));
    build();
    m_wizard->show();

    // Any box raised by the failure is answered with Ok, as an open modal box would block the
    // test. Which boxes come is not checked here, but they are printed if the second try fails.
    Boxes boxes;
    m_wizard->next();
    QCOMPARE(m_wizard->currentId(), int(Introduction));
    QCOMPARE(m_core->status(), PackageManagerCore::Failure);
    QVERIFY(!m_core->error().isEmpty());
    // The reason stands on the page exactly as the engine gives it. The red comes from the label's
    // palette, not from markup as in noValidRepository().
    QCOMPARE(errorText(), m_core->error());
    QCOMPARE(child<QLabel>(QStringLiteral("ErrorLabel"))->palette().color(QPalette::WindowText), QColor(Qt::red));
    QVERIFY(!child<QWidget>(QStringLiteral("UpdaterParentWidget"))->isVisible());

    // Next stays usable for another try, which fetches again: the repository is there now.
    QVERIFY(next()->isEnabled());
    // Written to the very folder that the repository URL names, so the retry succeeds without a
    // change of settings.
    RepositoryTest::writeServedRepository(served + QStringLiteral("/later"), { { "org.demo", "1.0", {} } });
    m_wizard->next();
    QVERIFY2(m_wizard->currentId() == TargetDirectory, qPrintable(errorText() + boxes.shown.join(QLatin1Char(' '))));
    QCOMPARE(m_core->status(), PackageManagerCore::Success);
    QVERIFY(m_core->componentByName(QStringLiteral("org.demo")));
}

void tst_IntroductionPage::noValidRepository()
{
    engine(InstallerMarker);
    setRepository(QUrl(QStringLiteral("file:///nowhere")));
    // The URL names a folder that exists, so this is a repository that is there but switched off.
    Repository disabled(QUrl::fromLocalFile(m_scratch.path()), true);
    disabled.setEnabled(false);
    m_core->settings().setDefaultRepositories({ disabled });
    build();
    m_wizard->show();
    QVERIFY(!m_page->validRepositoriesAvailable());
    // Zero messages at the end show that Next was refused before a fetch began, and not by a fetch
    // that failed.
    QSignalSpy messages(m_core.get(), &PackageManagerCore::metaJobInfoMessage);
    m_wizard->next();
    QCOMPARE(m_wizard->currentId(), int(Introduction));
    QCOMPARE(errorText(), QStringLiteral("<font color=\"red\">At least one valid and enabled repository required for "
                                         "this action to succeed.</font>"));
    QCOMPARE(messages.count(), 0);
    QVERIFY(next()->isEnabled());
}

// The repositories fail, but the installed packages can be read: the package manager goes on.
void tst_IntroductionPage::localPackageManagement()
{
    engine(PackageManagerMarker);
    // Has to be in the target before Next, because the fallback to the installed packages reads it
    // during that call.
    QVERIFY(FileTest::writeFile(m_target->filePath(QStringLiteral("components.xml")),
                                componentsXml("<Package><Name>org.demo</Name><Version>1.0</Version></Package>")));
    // Nothing creates this folder, so fetching from it must fail.
    setRepository(QUrl::fromLocalFile(m_scratch.filePath(QStringLiteral("missing-repository"))));
    build();
    m_wizard->show();
    Boxes boxes;
    m_wizard->next();
    QCOMPARE(m_wizard->currentId(), int(ComponentSelection));
    QVERIFY2(errorText().startsWith(QLatin1String("<font color=\"red\">")), qPrintable(errorText()));
    QVERIFY(errorText().endsWith(QLatin1String(" Only local package management available.</font>")));
    // The fixed start has 18 characters and the fixed end 48, 66 together. More than 70 means that
    // a reason of at least five characters stands between them.
    QVERIFY(errorText().size() > 70);
    QVERIFY(m_core->componentByName(QStringLiteral("org.demo")));

    // The next Next tries the repositories again.
    m_wizard->back();
    // Created after the first run, so that whatever it records comes from the second Next. After a
    // local fallback the metadata does not count as fetched, unlike after a success.
    QSignalSpy status(m_core.get(), &PackageManagerCore::statusChanged);
    m_wizard->next();
    QVERIFY(!status.isEmpty());
}

void tst_IntroductionPage::updater()
{
    // The same version as in the components.xml written below, so the first check must find no
    // update.
    const QString repository = servedRepository(QStringLiteral("updates"), { { "org.demo", "1.0", {} } });
    engine(UpdaterMarker);
    QVERIFY(FileTest::writeFile(m_target->filePath(QStringLiteral("components.xml")),
                                componentsXml("<Package><Name>org.demo</Name><Version>1.0</Version>"
                                              "<LastUpdateDate>2024-01-01</LastUpdateDate></Package>")));
    setRepository(QUrl::fromLocalFile(repository));
    build();
    m_wizard->show();
    Boxes boxes;
    QSignalSpy messages(m_core.get(), &PackageManagerCore::metaJobInfoMessage);
    m_wizard->next();
    QCOMPARE(m_wizard->currentId(), int(Introduction));
    QCOMPARE(errorText(), QStringLiteral("<b>No updates available.</b>"));
    QVERIFY(!messages.isEmpty());
    // The radio buttons are back and usable.
    QVERIFY(child<QWidget>(QStringLiteral("MaintenanceWidget"))->isVisible());
    // Next switches the controls off while it fetches, and staying on the page must bring them
    // back.
    QVERIFY(child<QRadioButton>(QStringLiteral("PackageManagerRadioButton"))->isEnabled());

    // Another Next checks again without fetching.
    messages.clear();
    // The metadata is kept even though the page was not left, so the same answer comes without a
    // message.
    m_wizard->next();
    QCOMPARE(m_wizard->currentId(), int(Introduction));
    QCOMPARE(errorText(), QStringLiteral("<b>No updates available.</b>"));
    QCOMPARE(messages.count(), 0);

    // A newer version is an update.
    RepositoryTest::writeServedRepository(repository, { { "org.demo", "2.0", {} } });
    m_core->networkSettingsChanged();
    m_wizard->next();
    QCOMPARE(m_wizard->currentId(), int(ComponentSelection));
    // Version 2.0 against the installed 1.0 gives org.demo as the single update.
    QCOMPARE(m_core->components(PackageManagerCore::RootComponents).size(), 1);
}

void tst_IntroductionPage::maintenanceModes()
{
    engine(PackageManagerMarker);
    build();
    QSignalSpy changed(m_page, &IntroductionPage::packageManagerCoreTypeChanged);
    m_wizard->show();
    QVERIFY(m_wizard->isSettingsButtonShown() || !m_wizard->testOption(QWizard::HaveCustomButton1));
    // Starts from a shown button, so that its disappearance for the uninstaller is a real change.
    m_wizard->showSettingsButton(true);

    auto *updater = child<QRadioButton>(QStringLiteral("UpdaterRadioButton"));
    auto *uninstaller = child<QRadioButton>(QStringLiteral("UninstallerRadioButton"));
    auto *packageManager = child<QRadioButton>(QStringLiteral("PackageManagerRadioButton"));

    // A marker text: finding it gone after the click is the proof that the page was entered anew.
    child<QLabel>(QStringLiteral("ErrorLabel"))->setText(QStringLiteral("old"));
    updater->click();
    QVERIFY(m_core->isUpdater());
    // A click toggles two radio buttons, the chosen one and the one left. The count rises by one
    // per click, so the switch is announced once and not for both.
    QCOMPARE(changed.count(), 1);
    QVERIFY(errorText().isEmpty()); // entering() ran
    QVERIFY(m_wizard->isSettingsButtonShown());
    QCOMPARE(m_page->nextId(), int(ComponentSelection));

    uninstaller->click();
    QVERIFY(m_core->isUninstaller());
    QCOMPARE(changed.count(), 2);
    // The wizard's button follows the new mode at once, while the page's own flag, checked below,
    // lags one switch behind.
    QVERIFY(!m_wizard->isSettingsButtonShown());
    QCOMPARE(m_page->nextId(), int(ReadyForInstallation));
    // entering() ran before the switch, so the flag follows the mode before.
    QVERIFY(m_page->needsSettingsButton());

    packageManager->click();
    QVERIFY(m_core->isPackageManager());
    QCOMPARE(changed.count(), 3);
    QVERIFY(m_wizard->isSettingsButtonShown());
    // The same lag: the flag still holds the uninstaller's false, although the button is shown for
    // the package manager.
    QVERIFY(!m_page->needsSettingsButton());
    QVERIFY(child<QWidget>(QStringLiteral("MaintenanceWidget"))->isVisible());
    QVERIFY(packageManager->isEnabled());
}

void tst_IntroductionPage::uninstallerPassesAtOnce()
{
    engine(UninstallerMarker);
    build();
    m_page->showTargetPath();
    // For an installer this file would raise the TargetDirectoryInUse box, as in targetPathRow().
    // The uninstaller must pass without a question even with the path row shown.
    QVERIFY(FileTest::writeFile(m_target->filePath(QStringLiteral("DemoMaintenance")), "tool"));
    m_wizard->show();
    Boxes boxes;
    QSignalSpy status(m_core.get(), &PackageManagerCore::statusChanged);
    m_wizard->next();
    QCOMPARE(m_wizard->currentId(), int(ReadyForInstallation));
    QVERIFY(boxes.shown.isEmpty());
    // No status change means that no fetch was started; no repository was set for one either.
    QCOMPARE(status.count(), 0);
}

void tst_IntroductionPage::targetPathRow()
{
    const QString repository = servedRepository(QStringLiteral("row"), { { "org.demo", "1.0", {} } });
    engine(InstallerMarker);
    setRepository(QUrl::fromLocalFile(repository));
    QTemporaryDir chosen;
    // One ordinary file makes the folder non-empty, which is what leads to the overwrite question.
    QVERIFY(FileTest::writeFile(chosen.filePath(QStringLiteral("readme.txt")), "x"));
    // Set before showTargetPath(), because the new line edit takes its text from this value.
    m_core->setValue(QStringLiteral("TargetDir"), chosen.path());
    build();
    auto *layout = qobject_cast<QVBoxLayout *>(m_page->layout());

    m_page->showTargetPath();
    // The second call must reuse the row, not add another.
    m_page->showTargetPath();
    QCOMPARE(m_page->findChildren<QWidget *>(QStringLiteral("TargetPathWidget")).size(), 1);
    auto *row = child<QWidget>(QStringLiteral("TargetPathWidget"));
    QCOMPARE(child<QLineEdit>(QStringLiteral("TargetDirectoryLineEdit"))->text(), chosen.path());
    // At first the spacer stands above the row and pushes it down: the row has the last index and
    // the spacer the one before.
    QCOMPARE(layout->indexOf(row), layout->count() - 1);
    QVERIFY(layout->itemAt(layout->count() - 2)->spacerItem());
    m_page->setTopDisplay(true);
    // Top display moves the spacer to the end, so the row slides one place forward. Switching it
    // off again puts the spacer at index 0.
    QCOMPARE(layout->indexOf(row), layout->count() - 2);
    QVERIFY(layout->itemAt(layout->count() - 1)->spacerItem());
    m_page->setTopDisplay(false);
    QVERIFY(layout->itemAt(0)->spacerItem());

    // The folder holds files: the question comes also without a window, and No stops Next
    // before any fetch.
    QSignalSpy messages(m_core.get(), &PackageManagerCore::metaJobInfoMessage);
    {
        // Ends with its block, so that the hook is free before the next Boxes sets its own.
        Boxes no(QMessageBox::No);
        QVERIFY(!m_page->isVisible());
        // Called directly because the wizard has not been shown yet; with Next it would have to be
        // on the page first.
        QVERIFY(!m_page->validatePage());
        QCOMPARE(no.shown, QStringList(QStringLiteral("OverwriteTargetDirectory")));
        QCOMPARE(messages.count(), 0);
    }
    m_wizard->show();
    {
        Boxes installed(QMessageBox::Yes);
        QVERIFY(FileTest::writeFile(chosen.filePath(QStringLiteral("DemoMaintenance")), "tool"));
        m_wizard->next();
        QCOMPARE(m_wizard->currentId(), int(Introduction));
        // The folder still holds readme.txt as well, yet one box comes: a folder with a
        // maintenance tool is refused before the overwrite question is reached.
        QCOMPARE(installed.shown, QStringList(QStringLiteral("TargetDirectoryInUse")));
    }
    QTemporaryDir other;
    // The blanks around the path must be trimmed. The value of TargetDir checked below is the bare
    // path.
    child<QLineEdit>(QStringLiteral("TargetDirectoryLineEdit"))->setText(QStringLiteral(" ") + other.path() + QStringLiteral(" "));
    // An empty folder needs no question. Should one come all the same, No would stop Next and the
    // page comparison would fail.
    Boxes none(QMessageBox::No);
    m_wizard->next();
    QCOMPARE(m_wizard->currentId(), int(TargetDirectory));
    QVERIFY(none.shown.isEmpty());
    QCOMPARE(m_core->value(QStringLiteral("TargetDir")), other.path());
    // isHidden() tells whether the row itself was hidden. isVisible() would be false here anyway,
    // because the wizard has left the page.
    QVERIFY(row->isHidden());
    m_page->showTargetPath();
    QVERIFY(!row->isHidden());
}

void tst_IntroductionPage::browseKeepsProductFolder()
{
    engine(InstallerMarker);
    build();
    QTemporaryDir disk;
    // Both product folders are created for real, since the chooser has to be able to enter the
    // picked directories.
    QVERIFY(QDir().mkpath(disk.filePath(QStringLiteral("Applications/Product"))));
    QVERIFY(QDir().mkpath(disk.filePath(QStringLiteral("Volumes/Disk/Product"))));
    m_page->showTargetPath();
    auto *edit = child<QLineEdit>(QStringLiteral("TargetDirectoryLineEdit"));
    const QString start = disk.filePath(QStringLiteral("Applications/Product"));

    struct Case
    {
        QString pick; // empty: cancel
        QString expected;
    };
    // The product folder is the last part of the path, here "Product". Picking "Volumes/Disk"
    // gives "Volumes/Disk/Product", picking a folder already called "Product" adds nothing, and
    // cancelling leaves the text alone. Picking the parent "Applications" leads back to the start.
    const QList<Case> cases = {
        { disk.filePath(QStringLiteral("Volumes/Disk")), disk.filePath(QStringLiteral("Volumes/Disk/Product")) },
        { disk.filePath(QStringLiteral("Volumes/Disk/Product")), disk.filePath(QStringLiteral("Volumes/Disk/Product")) },
        { QString(), start },
        { disk.filePath(QStringLiteral("Applications")), start },
    };
    for (const Case &c : cases) {
        // Each case starts from the same path, so the result of one does not feed the next.
        edit->setText(start);
        QVERIFY(browse(c.pick));
        QCOMPARE(edit->text(), c.expected);
    }
    // The product folder was taken at the first browse; a new path does not change it.
    edit->setText(disk.filePath(QStringLiteral("Volumes/Other")));
    // The text now ends in "Other", yet the picked directory gets "/Product". Had the name been
    // taken again from the text, the result would end in "/Other".
    QVERIFY(browse(disk.path()));
    QCOMPARE(edit->text(), disk.path() + QStringLiteral("/Product"));
}

QTEST_MAIN(tst_IntroductionPage)
#include "tst_introductionpage.moc"
