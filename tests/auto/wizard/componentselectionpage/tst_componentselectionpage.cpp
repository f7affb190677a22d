// SPDX-License-Identifier: LGPL-2.1-or-later
// The component page: the tree of the mode, the buttons for the defaults, everything and
// nothing, completeness, the current item's description and size, the script methods, the
// check states given back on return, and compressed repositories fetched from the disk.

#include "component.h"
#include "componentmodel.h"
#include "componentselectionpage.h"
#include "componenttreefixture.h"
#include "constants.h"
#include "enginetestutils.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "repository.h"
#include "repositorytestutils.h"
#include "sevenziptestutils.h"
#include "wizardtestutils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using namespace Ovrin;
using namespace PageId;

namespace {

// An int, so that QCOMPARE can set it against currentId(); both sides of QCOMPARE need the same
// type.
constexpr int ReadyForInstallation = PackageManagerCore::ReadyForInstallation;

// A small product: a parent with a checked and an unchecked child, and a second root.
const QStringList sampleTree = { "app", "app.core p=app c", "app.docs p=app", "extras" };

} // namespace

// Each test calls build() for a tree and a mode, acts through the real buttons, mouse clicks or
// the page's script methods, and compares shownChecked() and the state of the Next button. The
// helpers look widgets up by object name in the current page, so they work after a further build()
// within the same test.
class tst_ComponentSelectionPage : public QObject
{
    Q_OBJECT

private:
    // The tree in the engine of the mode and its models, the page in a wizard behind a page
    // that leads to it, followed by the ready page. The wizard is shown on the component page.
    // prepare runs on the engine before the page is made.
    void build(qint64 marker, const QStringList &lines, bool updates = false,
               const std::function<void(PackageManagerCore *)> &prepare = {})
    {
        // A test may build several times. The old wizard and its page go first, because they use
        // the core that the old tree owns.
        m_wizard.reset();
        m_tree.reset(new ComponentTreeFixture(marker, lines));
        PackageManagerCore *core = m_tree->core.get();
        // m_tree is already set here, so the callback may use it, as compressedRepository() does
        // for the target directory.
        if (prepare)
            prepare(core);
        // Created without a parent; setPage() below hands it to the wizard, which then deletes it.
        m_page = new ComponentSelectionPage(core);
        const QList<Component *> roots = core->components(PackageManagerCore::RootComponents);
        // Emitted by hand, because the tree comes from the fixture and no fetch announces it. The
        // updater's signal is sent on request alone.
        Q_EMIT core->finishAllComponentsReset(roots);
        if (updates)
            Q_EMIT core->finishUpdaterComponentsReset(roots);
        m_wizard.reset(new TestWizard(core));
        m_wizard->resize(800, 500);
        m_wizard->setPage(ComponentSelection, m_page);
        // Gives the component page a successor, without which the wizard would have no Next button
        // to judge completeness by.
        addPlainPage(m_wizard.get(), ReadyForInstallation, QStringLiteral("ReadyForInstallationPage"));
        m_wizard->show();
    }

    template<typename T>
    T *child(const QString &name) const
    {
        // Returns null after the warning. Callers use the result unchecked, so for a misspelt name
        // the warning is the last hint before the crash.
        T *widget = m_page->findChild<T *>(name);
        if (!widget)
            qWarning("no %s", qPrintable(name));
        return widget;
    }

    // Looked up on each call instead of stored, since build() replaces the page and its view.
    QTreeView *view() const { return child<QTreeView>(QStringLiteral("ComponentsTreeView")); }
    QAbstractButton *next() const { return m_wizard->button(QWizard::NextButton); }
    QPushButton *selectAll() const { return child<QPushButton>(QStringLiteral("SelectAllComponentsButton")); }
    QPushButton *deselectAll() const { return child<QPushButton>(QStringLiteral("DeselectAllComponentsButton")); }

    // The check states the view shows, by component name, for every row of the model.
    QStringList shownChecked() const
    {
        QStringList names;
        auto *model = qobject_cast<ComponentModel *>(view()->model());
        // A std::function rather than auto, because the lambda has to call itself for the children
        // of each row.
        std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
            for (int row = 0; row < model->rowCount(parent); ++row) {
                const QModelIndex index = model->index(row, 0, parent);
                Component *component = model->componentFromIndex(index);
                // Components the user cannot change show no check box.
                const QVariant state = index.data(Qt::CheckStateRole);
                // Falls back to the component where the model gives no state. A partly checked
                // parent is not counted: with one of its two children checked, app stays out of
                // the list.
                if ((state.isValid() ? state.toInt() : component->checkState()) == Qt::Checked)
                    names.append(component->name());
                walk(index);
            }
        };
        walk(QModelIndex());
        // Sorted by name, so expected lists do not depend on the order of the rows.
        names.sort();
        return names;
    }

    // Clicks the check box of the component's row in the view.
    void clickCheckBox(const QString &name)
    {
        auto *model = qobject_cast<ComponentModel *>(view()->model());
        const QModelIndex index = model->indexFromComponentName(name);
        // On failure this leaves the helper alone. The test is marked as failed, but its caller
        // goes on with the next line.
        QVERIFY(index.isValid());
        // Without scrolling, the row could lie outside the viewport, and the click would miss it.
        view()->scrollTo(index);
        const QRect rect = view()->visualRect(index);
        QStyleOptionViewItem option;
        option.initFrom(view());
        option.rect = rect;
        // The style reserves room for a check box only when the option says that the item has one.
        option.features |= QStyleOptionViewItem::HasCheckIndicator;
        // Asks the style for the place of the box instead of assuming an offset, since indentation
        // and margins differ between styles.
        const QRect box = view()->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, view());
        // Sent to the viewport, which receives the mouse events of an item view and to whose
        // coordinates visualRect() refers.
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
    }

    // Picks the file in the next file chooser (cancels it for none); false when none opened.
    bool pickFile(const QString &file, QAbstractButton *button)
    {
        // The chooser is modal, so click() below does not return until it is closed. The answer
        // therefore has to come from a timer started beforehand, which fires inside the chooser's
        // own event loop.
        bool answered = false;
        QTimer answer;
        connect(&answer, &QTimer::timeout, this, [&] {
            // An unexpected message box would block the test for good, so it is reported and
            // dismissed.
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                qWarning("unexpected box: %s", qPrintable(box->text()));
                box->reject();
                return;
            }
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            // The timer goes on firing while the chooser closes; answered keeps it from filling in
            // the same dialog twice.
            if (!dialog || answered)
                return;
            answered = true;
            if (file.isEmpty()) {
                dialog->reject();
                return;
            }
            dialog->setDirectory(QFileInfo(file).absolutePath());
            // The line edit belongs to Qt's own file dialog. A native one would not have it, which
            // is why initTestCase() turns native dialogs off.
            dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(QFileInfo(file).fileName());
            // Queued, so that a box the chooser may open meets this timer again.
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        });
        answer.start(20);
        // Returns once the chooser is closed and the page has dealt with the file, so callers can
        // check the outcome at once.
        button->click();
        return answered;
    }

    // Declared before the wizard, so that on destruction the wizard goes first and the core last.
    std::unique_ptr<ComponentTreeFixture> m_tree;
    std::unique_ptr<TestWizard> m_wizard;
    // Not owned: the wizard deletes the page, and build() and cleanup() set the pointer anew.
    ComponentSelectionPage *m_page = nullptr;

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void modes_data();
    void modes();
    void installerButtons();
    void forcedComponentsOnly_data();
    void forcedComponentsOnly();
    void packageManagerCompleteness();
    void actionColumn();
    void currentItem_data();
    void currentItem();
    void scriptMethods();
    void checkStatesGivenBack();
    void compressedRepository();
};

// A fixed style gives the same check box geometry on each platform.
void tst_ComponentSelectionPage::initTestCase()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("fusion")));
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
}

void tst_ComponentSelectionPage::cleanup()
{
    // The hook and the flag are static and would outlive the test that set them. Resetting them
    // here also covers a test that ended early with a failure.
    MessageBoxHandler::setShowHook({});
    PackageManagerCore::setNoForceInstallation(false);
    m_wizard.reset();
    m_tree.reset();
    m_page = nullptr;
}

// defaultButton is the button that leads the row in this mode. It exists even where defaultShown
// is false and is then just hidden.
void tst_ComponentSelectionPage::modes_data()
{
    QTest::addColumn<qint64>("marker");
    QTest::addColumn<QString>("defaultButton");
    QTest::addColumn<bool>("defaultShown");
    QTest::addColumn<QString>("subTitle");
    QTest::addColumn<QString>("model");

    QTest::newRow("installer") << qint64(InstallerMarker) << "SelectDefaultComponentsButton" << true
                               << "Please select the components you want to install." << "AllComponentsModel";
    QTest::newRow("package manager")
        << qint64(PackageManagerMarker) << "ResetComponentsButton" << true
        << "Select the components to install. Deselect installed components to uninstall them. Any components "
           "already installed will not be updated."
        << "AllComponentsModel";
    QTest::newRow("updater") << qint64(UpdaterMarker) << "ResetComponentsButton" << false
                             << "Please select the components you want to update." << "UpdaterComponentsModel";
    QTest::newRow("uninstaller") << qint64(UninstallerMarker) << "ResetComponentsButton" << false
                                 << "Please select the components you want to uninstall." << "AllComponentsModel";
}

void tst_ComponentSelectionPage::modes()
{
    QFETCH(qint64, marker);
    QFETCH(QString, defaultButton);
    QFETCH(bool, defaultShown);
    QFETCH(QString, subTitle);
    QFETCH(QString, model);

    // The updater's list is flat.
    const bool updater = marker == UpdaterMarker;
    // Both reset signals are sent in each mode, so the two models have been filled and the
    // comparison of the model's name shows that the page picked the right one.
    build(marker, updater ? QStringList({ "up.a u", "up.b" }) : sampleTree, true);
    QCOMPARE(m_page->objectName(), QStringLiteral("ComponentSelectionPage"));
    QVERIFY(m_page->title().contains(QLatin1String("Select Components")));
    QVERIFY(m_page->pixmap(QWizard::WatermarkPixmap).isNull());
    QVERIFY(m_page->subTitle().contains(subTitle));
    QCOMPARE(view()->model()->objectName(), model);
    QCOMPARE(child<QPushButton>(defaultButton)->isVisible(), defaultShown);
    QCOMPARE(view()->isHeaderHidden(), marker == InstallerMarker);
    // The first root is open, and roots with children get decorations.
    QCOMPARE(view()->isExpanded(view()->model()->index(0, 0)), !updater);
    QCOMPARE(view()->rootIsDecorated(), !updater);
    QCOMPARE(view()->currentIndex(), view()->model()->index(0, 0));
    const QStringList buttonRow = { defaultButton, QStringLiteral("SelectAllComponentsButton"),
                                    QStringLiteral("DeselectAllComponentsButton") };
    // Item 1 of the page's layout is the row of buttons. An item put in front of it would shift
    // the index and end in a null pointer here.
    auto *buttons = qobject_cast<QBoxLayout *>(m_page->layout()->itemAt(1)->layout());
    for (int i = 0; i < buttonRow.size(); ++i)
        QCOMPARE(buttons->itemAt(i)->widget()->objectName(), buttonRow.at(i));
}

// Walks through the states of the three buttons. Each one is disabled exactly when clicking it
// would change nothing, and Next needs at least one checked component.
void tst_ComponentSelectionPage::installerButtons()
{
    build(InstallerMarker, sampleTree);
    auto *defaults = child<QPushButton>(QStringLiteral("SelectDefaultComponentsButton"));
    QCOMPARE(shownChecked(), QStringList({ "app.core" }));
    QVERIFY(next()->isEnabled());
    // Off because the page starts with the defaults already selected.
    QVERIFY(!defaults->isEnabled());
    QVERIFY(selectAll()->isEnabled());
    QVERIFY(deselectAll()->isEnabled());

    selectAll()->click();
    QCOMPARE(shownChecked(), QStringList({ "app", "app.core", "app.docs", "extras" }));
    QVERIFY(!selectAll()->isEnabled());
    QVERIFY(defaults->isEnabled());
    QVERIFY(next()->isEnabled());

    deselectAll()->click();
    QCOMPARE(shownChecked(), QStringList());
    QVERIFY(!deselectAll()->isEnabled());
    QVERIFY(selectAll()->isEnabled());
    QVERIFY(!next()->isEnabled());
    QVERIFY(!m_page->isComplete());

    // One click in the tree makes the page complete again.
    clickCheckBox(QStringLiteral("extras"));
    QCOMPARE(shownChecked(), QStringList({ "extras" }));
    QVERIFY(next()->isEnabled());

    defaults->click();
    QCOMPARE(shownChecked(), QStringList({ "app.core" }));
    QVERIFY(!defaults->isEnabled());
    QVERIFY(next()->isEnabled());
}

void tst_ComponentSelectionPage::forcedComponentsOnly_data()
{
    QTest::addColumn<bool>("noForceInstallation");
    QTest::newRow("forced stay") << false;
    QTest::newRow("forced may be deselected") << true;
}

// In both rows fixed stays checked after the click and free does not. The flag shows in the button
// alone: it stays enabled with the flag set and is disabled without it. Next is enabled either
// way, as one component remains checked.
void tst_ComponentSelectionPage::forcedComponentsOnly()
{
    QFETCH(bool, noForceInstallation);
    PackageManagerCore::setNoForceInstallation(noForceInstallation);
    build(InstallerMarker, { "fixed n c", "free c" });
    QVERIFY(deselectAll()->isEnabled());
    deselectAll()->click();
    QCOMPARE(shownChecked(), QStringList({ "fixed" }));
    QCOMPARE(deselectAll()->isEnabled(), noForceInstallation);
    QVERIFY(next()->isEnabled());
}

// In the package manager, completeness means a difference from what is installed. Next is off at
// the start although kept is checked, goes on with other, and off again after the reset.
void tst_ComponentSelectionPage::packageManagerCompleteness()
{
    build(PackageManagerMarker, { "kept i=1.0 c", "other" });
    auto *reset = child<QPushButton>(QStringLiteral("ResetComponentsButton"));
    QVERIFY(!reset->isEnabled());
    QVERIFY(!next()->isEnabled());

    clickCheckBox(QStringLiteral("other"));
    QCOMPARE(shownChecked(), QStringList({ "kept", "other" }));
    QVERIFY(next()->isEnabled());
    QVERIFY(reset->isEnabled());

    reset->click();
    QCOMPARE(shownChecked(), QStringList({ "kept" }));
    QVERIFY(!next()->isEnabled());
    QVERIFY(!reset->isEnabled());

    // Removing an installed component is a change as well.
    m_page->deselectComponent(QStringLiteral("kept"));
    QVERIFY(next()->isEnabled());
}

void tst_ComponentSelectionPage::actionColumn()
{
    build(InstallerMarker, sampleTree);
    QVERIFY(view()->isColumnHidden(1));
    // Columns 2 to 5 are hidden in the installer, leaving the name column; the package manager
    // below shows column 2. Column 1 is hidden in both.
    for (int column = 2; column < 6; ++column)
        QVERIFY(view()->isColumnHidden(column));
    QVERIFY(!view()->isColumnHidden(0));
    // Roots without children need no decoration.
    build(InstallerMarker, { "one c", "two" });
    QVERIFY(!view()->rootIsDecorated());
    // The maintenance tool shows its columns with a header.
    build(PackageManagerMarker, sampleTree);
    QVERIFY(!view()->isHeaderHidden());
    QVERIFY(!view()->isColumnHidden(2));
    QVERIFY(view()->isColumnHidden(1));
}

void tst_ComponentSelectionPage::currentItem_data()
{
    QTest::addColumn<qint64>("marker");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("sizeSum");
    QTest::addColumn<QString>("sizeText");

    const QString occupies = QStringLiteral("This component will occupy approximately %1 on your hard disk drive.");
    // 2048 bytes divided by 1024 give 2.00 KiB. The next row's 5368709120 is 5 times 1024 to the
    // third power, 5.00 GiB, and too large for a 32-bit integer.
    QTest::newRow("checked with a size") << qint64(InstallerMarker) << "sized c" << "2048" << occupies.arg("2.00 KiB");
    QTest::newRow("large") << qint64(InstallerMarker) << "sized c" << "5368709120" << occupies.arg("5.00 GiB");
    QTest::newRow("not checked") << qint64(InstallerMarker) << "sized" << "2048" << QString();
    QTest::newRow("size 0") << qint64(InstallerMarker) << "sized c" << "0" << QString();
    // With an empty text the test does not set the value at all, unlike the row before, which sets
    // it to "0".
    QTest::newRow("no size") << qint64(InstallerMarker) << "sized c" << "" << QString();
    QTest::newRow("not a number") << qint64(InstallerMarker) << "sized c" << "12kB" << QString();
    // Checked and with a valid size, yet without a text, as nothing is going to be occupied when
    // removing.
    QTest::newRow("uninstaller") << qint64(UninstallerMarker) << "sized i=1.0 c" << "2048" << QString();
}

void tst_ComponentSelectionPage::currentItem()
{
    QFETCH(qint64, marker);
    QFETCH(QString, line);
    QFETCH(QString, sizeSum);
    QFETCH(QString, sizeText);

    // The second component gives the current index somewhere to go. The values are set when the
    // page is already shown with row 0 current, so the test moves away and back to have them read.
    build(marker, { line, "plain" });
    Component *sized = (*m_tree)[QStringLiteral("sized")];
    sized->setValue(QStringLiteral("Description"), QStringLiteral("What it is"));
    if (!sizeSum.isEmpty())
        sized->setValue(QStringLiteral("UncompressedSizeSum"), sizeSum);
    auto *description = child<QLabel>(QStringLiteral("ComponentDescriptionLabel"));
    auto *size = child<QLabel>(QStringLiteral("ComponentSizeLabel"));

    view()->setCurrentIndex(view()->model()->index(1, 0));
    QVERIFY(size->text().isEmpty());
    // Column 2 instead of 0: the description belongs to the row, whichever of its cells is
    // current.
    view()->setCurrentIndex(view()->model()->index(0, 2));
    QVERIFY(description->text().contains(QLatin1String("What it is")));
    QCOMPARE(size->text(), sizeText);
}

void tst_ComponentSelectionPage::scriptMethods()
{
    build(InstallerMarker, sampleTree);
    m_page->selectComponent(QStringLiteral("extras"));
    // An unknown name is ignored; the list below contains just the known component besides the
    // default.
    m_page->selectComponent(QStringLiteral("not.there"));
    QCOMPARE(shownChecked(), QStringList({ "app.core", "extras" }));
    // Selecting the parent takes its children along, so app.docs is checked as well.
    m_page->selectComponent(QStringLiteral("app"));
    QCOMPARE(shownChecked(), QStringList({ "app", "app.core", "app.docs", "extras" }));
    m_page->deselectComponent(QStringLiteral("app.docs"));
    m_page->deselectComponent(QStringLiteral("not.there"));
    // With app.docs gone, app is no longer fully checked and disappears from the list too, though
    // it was not named in the call.
    QCOMPARE(shownChecked(), QStringList({ "app.core", "extras" }));
    m_page->deselectAll();
    QCOMPARE(shownChecked(), QStringList());
    m_page->selectAll();
    QCOMPARE(shownChecked().size(), 4);
    m_page->selectDefault();
    QCOMPARE(shownChecked(), QStringList({ "app.core" }));

    // Outside the installer, the script's default does nothing; the Reset button does.
    build(PackageManagerMarker, { "kept i=1.0 c", "other" });
    m_page->selectComponent(QStringLiteral("other"));
    m_page->selectDefault();
    QCOMPARE(shownChecked(), QStringList({ "kept", "other" }));
    child<QPushButton>(QStringLiteral("ResetComponentsButton"))->click();
    QCOMPARE(shownChecked(), QStringList({ "kept" }));
}

// Going back from the ready page shows the check states its calculation saved.
void tst_ComponentSelectionPage::checkStatesGivenBack()
{
    build(InstallerMarker, sampleTree);
    m_page->selectComponent(QStringLiteral("extras"));
    m_wizard->next();
    QCOMPARE(m_wizard->currentId(), ReadyForInstallation);
    QString summary;
    // Saves the check states. The two changes after it stand for whatever happens to the
    // components later, and going back must undo both: extras is checked again, app.docs is not.
    QVERIFY(m_tree->core->calculateComponents(&summary));
    (*m_tree)[QStringLiteral("extras")]->setCheckState(Qt::Unchecked);
    (*m_tree)[QStringLiteral("app.docs")]->setCheckState(Qt::Checked);
    m_wizard->back();
    QCOMPARE(m_wizard->currentId(), int(ComponentSelection));
    QCOMPARE(shownChecked(), QStringList({ "app.core", "extras" }));
}

void tst_ComponentSelectionPage::compressedRepository()
{
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString source = scratch.filePath(QStringLiteral("packed"));
    RepositoryTest::writeServedRepository(source, { { "org.packed", "1.0", {} }, { "org.packed.tool", "1.0", {} } });
    const QString archive = scratch.filePath(QStringLiteral("product.7z"));
    // The pattern is resolved in the source directory, so the repository's files lie at the top of
    // the archive and not inside a folder called packed.
    const SevenZipTest::ProcessResult packed =
        SevenZipTest::run7z({ QStringLiteral("a"), QStringLiteral("-t7z"), archive, QStringLiteral("*") }, source);
    QVERIFY2(packed.exitCode == 0, packed.output.constData());
    const QString broken = scratch.filePath(QStringLiteral("broken.zpak"));
    // The text is no archive content, so reading the file must fail, and the page has to show the
    // reason.
    QVERIFY(FileTest::writeFile(broken, "7z\xBC\xAF\x27\x1C not an archive"));

    // The installer has fetched its online repository before it comes to the page.
    const QString online = scratch.filePath(QStringLiteral("online"));
    RepositoryTest::writeServedRepository(online, { { "org.online", "1.0", {} } });
    // Answers message boxes with Ok, so that none waits for a user.
    MessageBoxHandler::setShowHook([](QMessageBox *, const QString &) { return QMessageBox::Ok; });
    // The tree starts empty; its single component comes from the fetch inside the callback, which
    // runs before the page exists.
    build(InstallerMarker, {}, false, [&](PackageManagerCore *core) {
        EngineTest::configure(core, scratch.path(), m_tree->target.path());
        EngineTest::wireMetadataJob(core);
        core->settings().setDefaultRepositories({ Repository(QUrl::fromLocalFile(online), true) });
        QVERIFY2(core->fetchRemotePackagesTree(), qPrintable(core->error()));
    });
    PackageManagerCore *core = m_tree->core.get();

    m_page->allowCompressedRepositoryInstall();
    // The second call must add nothing, as a script may ask for the feature more than once. The
    // search below still finds one button.
    m_page->allowCompressedRepositoryInstall();
    QCOMPARE(m_page->findChildren<QPushButton *>(QStringLiteral("InstallCompressedPackageButton")).size(), 1);
    auto *column = m_page->findChild<QVBoxLayout *>(QStringLiteral("VerticalLayout"));
    auto *hint = child<QLabel>(QStringLiteral("CompressedButtonLabel"));
    auto *browse = child<QPushButton>(QStringLiteral("InstallCompressedPackageButton"));
    auto *progress = child<QProgressBar>(QStringLiteral("CompressedInstallProgressBar"));
    // Exactly one item lies between the hint and the button.
    QCOMPARE(column->indexOf(hint) + 2, column->indexOf(browse));
    QVERIFY(!progress->isVisible());
    const QString hintText =
        QStringLiteral("To install new compressed repository, browse the repositories from your computer");
    QCOMPARE(hint->text(), hintText);
    QVERIFY(!next()->isEnabled());

    // Cancelling the chooser changes nothing.
    QVERIFY(pickFile(QString(), browse));
    // The one row is org.online, the component fetched before the page was made.
    QCOMPARE(view()->model()->rowCount(), 1);

    // A broken archive: the reason stands in the hint, the tree stays.
    bool progressShown = false;
    // The bar is visible only while the job runs and hidden again when pickFile() returns, so its
    // state is sampled on each message of the job. One message with the bar shown and the button
    // hidden is enough.
    connect(core, &PackageManagerCore::metaJobInfoMessage, this,
            [&] { progressShown = progressShown || (progress->isVisible() && !browse->isVisible()); });
    QVERIFY(pickFile(broken, browse));
    QVERIFY(!core->error().isEmpty());
    QCOMPARE(hint->text(), core->error());
    QCOMPARE(view()->model()->rowCount(), 1);
    QVERIFY(browse->isVisible());
    QVERIFY(!progress->isVisible());
    // Nothing is checked, so Next stays off.
    QVERIFY(!next()->isEnabled());

    // The same page accepts a good archive after the failed one, and the hint returns from the
    // error to its first text.
    QVERIFY(pickFile(archive, browse));
    QVERIFY(progressShown);
    QCOMPARE(hint->text(), hintText);
    QVERIFY(core->componentByName(QStringLiteral("org.packed.tool")));
    QVERIFY(qobject_cast<ComponentModel *>(view()->model())->indexFromComponentName(QStringLiteral("org.packed")).isValid());
    // Components from the archive are added unchecked, so Next waits for a selection.
    QVERIFY(!next()->isEnabled());
    m_page->selectComponent(QStringLiteral("org.packed"));
    QVERIFY(next()->isEnabled());
}

QTEST_MAIN(tst_ComponentSelectionPage)
#include "tst_componentselectionpage.moc"
