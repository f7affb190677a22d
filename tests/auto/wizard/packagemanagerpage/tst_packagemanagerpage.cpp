// SPDX-License-Identifier: LGPL-2.1-or-later
// The page base: titles, pixmaps, completeness, validation, the licence-page rule, the layout
// operations and the page registry.

#include "componenttreefixture.h"
#include "constants.h"
#include "enginetestutils.h"
#include "filetestutils.h"
#include "packagemanagercore.h"
#include "packagemanagerpage.h"
#include "packagemanagerpagefactory.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWizard>
#include <QtTest>

#include <memory>

using namespace Ovrin;

// The pages column of licencePage_data() has this type, and Qt Test stores column values by their
// meta type.
Q_DECLARE_METATYPE(QList<int>)

namespace {

// Lists the object names in layout order. An item that is not a widget, such as a spacer or a
// nested layout, still takes a place in the list, as a null string.
QStringList childNames(const QLayout *layout)
{
    QStringList names;
    for (int i = 0; i < layout->count(); ++i)
        names.append(layout->itemAt(i)->widget() ? layout->itemAt(i)->widget()->objectName() : QString());
    return names;
}

// The widget becomes a child of the parent but joins no layout; insertWidget() needs that
// difference for its "loose" label.
QWidget *named(const QString &name, QWidget *parent)
{
    auto *widget = new QLabel(name, parent);
    widget->setObjectName(name);
    return widget;
}

} // namespace

// A slot ending in _data fills the rows for the slot of the same name, which then runs once per
// row. The tests build their own engine and pages, so what they share is the scratch directory,
// the application style and the page registry singleton.
class tst_PackageManagerPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void titles_data();
    void titles();
    void pixmaps_data();
    void pixmaps();
    void completeness();
    void validation_data();
    void validation();
    void licencePage_data();
    void licencePage();
    void insertWidget_data();
    void insertWidget();
    void findWidgetDepthFirst();
    void layoutOperations();
    void pageRegistry();

private:
    // One directory for the whole run, so files written by one row are still there for the next
    // unless they are removed.
    QTemporaryDir m_scratch;
};

void tst_PackageManagerPage::initTestCase()
{
    // A fixed style keeps the default text colour from depending on the desktop; the "style
    // colour" row compares against it. The application takes ownership of the style.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("fusion")));
    QVERIFY(m_scratch.isValid());
}

void tst_PackageManagerPage::titles_data()
{
    // With an empty configuration the expected colour is the style's; with a TitleColor element it
    // is the configured one.
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("color");

    // Fusion's text colour.
    QTest::newRow("style colour") << QByteArray() << "#000000";
    QTest::newRow("configured") << QByteArray("<TitleColor>#2060a0</TitleColor>") << "#2060a0";
}

void tst_PackageManagerPage::titles()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, color);

    PackageManagerCore core;
    EngineTest::configure(&core, m_scratch.path(), m_scratch.path(), EngineTest::demoConfig(config));
    PackageManagerPage page(&core);
    QCOMPARE(page.titleColor(), color);
    page.setColoredTitle(QStringLiteral("Welcome"));
    page.setColoredSubTitle(QStringLiteral("Setup of <b>Demo</b>"));
    // The whole text is wrapped in one font element. Markup already in it, like the bold name in
    // the subtitle, is passed on unescaped.
    QCOMPARE(page.title(), QStringLiteral("<font color=\"%1\">Welcome</font>").arg(color));
    QCOMPARE(page.subTitle(), QStringLiteral("<font color=\"%1\">Setup of <b>Demo</b></font>").arg(color));
    // The page exists before the value is set, and the second check still sees the new name. A
    // name remembered at construction would fail here.
    QCOMPARE(page.productName(), QString());
    core.setValue(QStringLiteral("ProductName"), QStringLiteral("Demo Studio"));
    QCOMPARE(page.productName(), QStringLiteral("Demo Studio"));
}

void tst_PackageManagerPage::pixmaps_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<bool>("files");
    QTest::addColumn<QSize>("banner");

    // A parentless page is as wide as any new window.
    const int pageWidth = QWidget().width();
    // The source banner is 200 by 50, so its height is a quarter of its width: a page 640 wide
    // expects 640 by 160, and the configured 300 in the next row expects 300 by 75.
    QTest::newRow("banner to the page's width") << QByteArray() << true << QSize(pageWidth, pageWidth / 4);
    QTest::newRow("banner to the configured width")
        << QByteArray("<WizardDefaultWidth>300</WizardDefaultWidth>") << true << QSize(300, 75);
    // A null pixmap has an empty size. The configured width must not turn a missing banner into a
    // scaled one.
    QTest::newRow("missing files") << QByteArray("<WizardDefaultWidth>300</WizardDefaultWidth>") << false
                                   << QPixmap().size();
}

void tst_PackageManagerPage::pixmaps()
{
    QFETCH(QByteArray, config);
    QFETCH(bool, files);
    QFETCH(QSize, banner);

    PackageManagerCore core;
    EngineTest::configure(&core, m_scratch.path(), m_scratch.path(), EngineTest::demoConfig(config));
    // The source sizes. The watermark and the logo are expected back unchanged, while the banner
    // is expected at the size from the row.
    const QHash<QString, QSize> images = { { QStringLiteral("WatermarkPixmap"), QSize(20, 30) },
                                           { QStringLiteral("BannerPixmap"), QSize(200, 50) },
                                           { QStringLiteral("LogoPixmap"), QSize(16, 16) } };
    for (auto it = images.cbegin(); it != images.cend(); ++it) {
        const QString path = m_scratch.filePath(it.key() + QLatin1String(".png"));
        // Rows share the scratch directory. Without this, "missing files" would find the images
        // saved by the rows before it. On the first row there is nothing to remove, and the result
        // is ignored.
        QFile::remove(path);
        if (files) {
            QImage image(it.value(), QImage::Format_RGB32);
            image.fill(Qt::darkCyan);
            QVERIFY(image.save(path));
        }
        // Set in both cases: without files, the value names a path that does not exist, which is a
        // different case from having no value at all.
        core.setValue(it.key(), path);
    }

    PackageManagerPage page(&core);
    const QPixmap watermark = page.pixmap(QWizard::WatermarkPixmap);
    const QPixmap logo = page.pixmap(QWizard::LogoPixmap);
    QCOMPARE(page.pixmap(QWizard::BannerPixmap).size(), banner);
    QCOMPARE(watermark.size(), files ? QSize(20, 30) : QPixmap().size());
    QCOMPARE(logo.size(), files ? QSize(16, 16) : QPixmap().size());
    QCOMPARE(watermark.isNull(), !files);
}

namespace {

// Notes the focus arriving at the watched widget.
class FocusWatcher : public QObject
{
public:
    // The log is borrowed and has to outlive the watcher. In completeness() it is declared first,
    // so it is destroyed last.
    FocusWatcher(QWidget *watched, QStringList *log) : m_log(log) { watched->installEventFilter(this); }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::FocusIn)
            m_log->append(QStringLiteral("focus on Next"));
        // The event is passed on, so the watched button really receives the focus.
        return false;
    }

private:
    QStringList *const m_log;
};

} // namespace

void tst_PackageManagerPage::completeness()
{
    PackageManagerCore core;
    QWizard wizard;
    auto *first = new PackageManagerPage(&core);
    // The wizard takes ownership of its pages. A second page is added so that the first one has a
    // Next button to go to.
    wizard.addPage(first);
    wizard.addPage(new PackageManagerPage(&core));
    wizard.show();
    wizard.activateWindow();
    // A widget reports hasFocus() only in the active window, so the focus checks below would fail
    // without this wait.
    QVERIFY(QTest::qWaitForWindowActive(&wizard));
    QVERIFY(first->isComplete());

    QAbstractButton *next = wizard.button(QWizard::NextButton);
    QAbstractButton *cancel = wizard.button(QWizard::CancelButton);
    // Starting from Cancel makes a move to Next visible; a button that already had the focus would
    // get no FocusIn event.
    cancel->setFocus();
    QTRY_VERIFY(cancel->hasFocus());
    QStringList log;
    FocusWatcher watcher(next, &log);
    // Both kinds of entry go into the same log, so comparing the list also checks their order.
    connect(first, &QWizardPage::completeChanged, this, [&] { log.append(QStringLiteral("complete changed")); });

    // The focus leaves Cancel before the wizard hears of the change.
    first->setComplete(true);
    QCOMPARE(log, QStringList({ "focus on Next", "complete changed" }));
    QVERIFY(next->hasFocus());

    // Emitted on every call, also without a change.
    log.clear();
    first->setComplete(true);
    first->setComplete(false);
    // No focus entry is expected here: Next has kept the focus since the first call, so the
    // repeated call moves nothing.
    QCOMPARE(log, QStringList({ "complete changed", "complete changed" }));
    QVERIFY(!first->isComplete());
    // The wizard disables and enables Next in answer to completeChanged, so this checks that the
    // signal arrives when isComplete() already gives the new value.
    QVERIFY(!next->isEnabled());
    first->setComplete(true);
    QVERIFY(next->isEnabled());
}

void tst_PackageManagerPage::validation_data()
{
    QTest::addColumn<QString>("callback");
    QTest::addColumn<bool>("valid");

    // The null string tells validation() to set no component at all. The empty string in the next
    // row is not null, so there the component is set but its callback has no name.
    QTest::newRow("no validator component") << QString() << true;
    QTest::newRow("no callback name") << "" << true;
    QTest::newRow("accepts") << "accept" << true;
    QTest::newRow("refuses") << "refuse" << false;
    QTest::newRow("throws") << "broken" << false;
}

void tst_PackageManagerPage::validation()
{
    QFETCH(QString, callback);
    QFETCH(bool, valid);

    QApplication::processEvents();
    PackageManagerCore core;
    PackageManagerPage page(&core);
    auto *component = new Component(&core);
    component->setValue(QStringLiteral("Name"), QStringLiteral("validated"));
    core.appendRootComponent(component);
    const QString script = QFINDTESTDATA("data/validator.qs");
    component->loadComponentScript(script);
    // isNull() and not isEmpty(): the "no callback name" row has to get past this test, or it
    // would repeat the row without a component.
    if (!callback.isNull()) {
        component->setValidatorCallbackName(callback);
        page.setValidatePageComponent(component);
    }
    // The expected message must be announced before validatePage() runs. Qt Test fails the row if
    // it never arrives, so it is announced for the throwing callback alone.
    if (callback == QLatin1String("broken")) {
        // The script's message with its file and line, and the page stays.
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression(QStringLiteral("the form is incomplete .*validator\\.qs:8\\)$")));
    }
    QCOMPARE(page.validatePage(), valid);
}

void tst_PackageManagerPage::licencePage_data()
{
    // Values streamed into a row must have exactly the type of their column, hence the qint64 and
    // int conversions in the rows below.
    QTest::addColumn<qint64>("marker");
    QTest::addColumn<QStringList>("components");
    QTest::addColumn<QStringList>("licensed");
    QTest::addColumn<QList<int>>("pages");
    QTest::addColumn<int>("from");
    // -1 is what QWizardPage::nextId() returns when no page follows.
    QTest::addColumn<int>("next");

    const int selection = PackageManagerCore::ComponentSelection;
    const int licence = PackageManagerCore::LicenseCheck;
    const int ready = PackageManagerCore::ReadyForInstallation;
    const QList<int> all = { selection, licence, ready };
    // In the component strings, going by the row names, "c" stands for selected and "i=1.0" for
    // installed. Here b is selected and has a licence, so the page after the selection stays the
    // licence page.
    QTest::newRow("selected component with a licence")
        << qint64(InstallerMarker) << QStringList { "a c", "b c" } << QStringList { "b" } << all << selection
        << licence;
    QTest::newRow("licensed component not selected")
        << qint64(InstallerMarker) << QStringList { "a", "b c" } << QStringList { "a" } << all << selection
        << ready;
    QTest::newRow("no licences") << qint64(InstallerMarker) << QStringList { "a c" } << QStringList() << all
                                 << selection << ready;
    QTest::newRow("uninstaller never shows it")
        << qint64(UninstallerMarker) << QStringList { "a c" } << QStringList { "a" } << all << selection << ready;
    // Both components are selected, but the licence belongs to a, which is already installed, so
    // the page is skipped. The next row moves the licence to the new component b, and the page
    // comes back.
    QTest::newRow("package manager, licence of an installed component")
        << qint64(PackageManagerMarker) << QStringList { "a c i=1.0", "b c" } << QStringList { "a" } << all
        << selection << ready;
    QTest::newRow("package manager, licence of a new component")
        << qint64(PackageManagerMarker) << QStringList { "a c i=1.0", "b c" } << QStringList { "b" } << all
        << selection << licence;
    // Skipping leads past the last page, so the answer is -1 and not the id of the skipped page.
    QTest::newRow("licence page last and skipped")
        << qint64(InstallerMarker) << QStringList { "a c" } << QStringList() << QList<int> { selection, licence }
        << selection << -1;
    // A licence is present, yet the page after the target directory is still the selection: the
    // rule acts when the licence page would come next.
    QTest::newRow("other successors unchanged")
        << qint64(InstallerMarker) << QStringList { "a c" } << QStringList { "a" }
        << QList<int> { int(PackageManagerCore::TargetDirectory), selection, licence }
        << int(PackageManagerCore::TargetDirectory) << selection;
}

void tst_PackageManagerPage::licencePage()
{
    QFETCH(qint64, marker);
    QFETCH(QStringList, components);
    QFETCH(QStringList, licensed);
    QFETCH(QList<int>, pages);
    QFETCH(int, from);
    QFETCH(int, next);

    ComponentTreeFixture tree(marker, components);
    FileTest::writeFile(tree.target.filePath(QStringLiteral("licence.txt")), "Terms of use.\n");
    for (const QString &name : qAsConst(licensed)) {
        tree[name]->loadLicenses(tree.target.path() + QLatin1Char('/'),
                                 { { QStringLiteral("Terms"), QStringLiteral("licence.txt") } });
        // Without this check, a licence that failed to load would let the rows that expect a skip
        // pass for the wrong reason.
        QCOMPARE(tree[name]->licenses().count(), 1);
    }

    // Declared after the tree, so the wizard and its pages are destroyed before the engine they
    // point to. It is never shown; nextId() can be asked of a page that is not the current one.
    QWizard wizard;
    for (int id : qAsConst(pages))
        wizard.setPage(id, new PackageManagerPage(tree.core.get()));
    QCOMPARE(wizard.page(from)->nextId(), next);
}

void tst_PackageManagerPage::insertWidget_data()
{
    QTest::addColumn<QString>("sibling");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QStringList>("layout");

    // The offset is added to the sibling's index in the layout. b has index 1, so 0 inserts at 1,
    // in front of it, and 1 inserts at 2, behind it.
    QTest::newRow("before the sibling") << "b" << 0 << QStringList { "a", "new", "b", "c" };
    QTest::newRow("after the sibling") << "b" << 1 << QStringList { "a", "b", "new", "c" };
    QTest::newRow("after the last") << "c" << 1 << QStringList { "a", "b", "c", "new" };
    // a has index 0, which gives -3; a box layout appends for a negative index.
    QTest::newRow("negative index appends") << "a" << -3 << QStringList { "a", "b", "c", "new" };
    QTest::newRow("no such sibling") << "none" << 0 << QStringList { "a", "b", "c" };
    // The sibling's parent lays out with a grid, not a box.
    QTest::newRow("sibling outside a box layout") << "cell" << 0 << QStringList { "a", "b", "c" };
    // A sibling outside the layout of its parent has the index -1.
    QTest::newRow("sibling outside its parent's layout") << "loose" << 3 << QStringList { "a", "b", "new", "c" };
}

void tst_PackageManagerPage::insertWidget()
{
    QFETCH(QString, sibling);
    QFETCH(int, offset);
    QFETCH(QStringList, layout);

    PackageManagerCore core;
    PackageManagerPage page(&core);
    auto *box = new QVBoxLayout(&page);
    for (const QString &name : { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") })
        box->addWidget(named(name, &page));
    // A child of the page that is not in the box, so its index there is -1. With the offset 3 of
    // its row the position is 2, between b and c.
    named(QStringLiteral("loose"), &page);
    // The grid widget is not in the box either. Its cell can be found below the page, but the
    // cell's own parent has no box layout to insert into.
    auto *grid = new QWidget(&page);
    auto *gridLayout = new QGridLayout(grid);
    gridLayout->addWidget(named(QStringLiteral("cell"), grid), 0, 0);

    // Created without a parent: a successful insertion hands it to the page, and otherwise it
    // still belongs to this test, which deletes it at the end.
    auto *widget = new QLabel;
    widget->setObjectName(QStringLiteral("new"));
    page.insertWidget(widget, sibling, offset);
    QStringList names = childNames(box);
    QCOMPARE(names, layout);
    if (!layout.contains(QLatin1String("new")))
        delete widget;
}

void tst_PackageManagerPage::findWidgetDepthFirst()
{
    PackageManagerCore core;
    PackageManagerPage page(&core);
    auto *first = new QWidget(&page);
    // The first x lies two levels further down, below an unnamed widget. A search level by level
    // would find the page's own child x first and fail the comparison.
    QWidget *deep = named(QStringLiteral("x"), new QWidget(first));
    named(QStringLiteral("x"), &page); // a later child of the page itself
    QCOMPARE(page.findWidget(QStringLiteral("x")), deep);
    QCOMPARE(page.findWidget(QStringLiteral("missing")), nullptr);
}

void tst_PackageManagerPage::layoutOperations()
{
    PackageManagerCore core;
    PackageManagerPage bare(&core);
    // Taken from an untouched page, as the reference for both pages in this test.
    const QMargins margins = bare.contentsMargins();
    bare.setSpacing(17);
    bare.setContentsMargins(1, 2, 3, 4);
    // Without a layout the calls do nothing: they neither create one nor fall back to the margins
    // of the widget itself.
    QVERIFY(!bare.layout());
    QCOMPARE(bare.contentsMargins(), margins);

    PackageManagerPage page(&core);
    auto *layout = new QVBoxLayout(&page);
    page.setSpacing(17);
    page.setContentsMargins(1, 2, 3, 4);
    QCOMPARE(layout->spacing(), 17);
    QCOMPARE(layout->contentsMargins(), QMargins(1, 2, 3, 4));
    // The margins went to the layout. The page's own margins still equal those of the untouched
    // page, although QWidget has a function of the same name.
    QCOMPARE(page.contentsMargins(), margins);

    // Scripts call them on the page object.
    QVERIFY(QMetaObject::invokeMethod(&page, "setSpacing", Q_ARG(int, 3)));
    QVERIFY(QMetaObject::invokeMethod(&page, "setContentsMargins", Q_ARG(int, 5), Q_ARG(int, 6), Q_ARG(int, 7),
                                      Q_ARG(int, 8)));
    QCOMPARE(layout->spacing(), 3);
    QCOMPARE(layout->contentsMargins(), QMargins(5, 6, 7, 8));
}

class ExtraPage : public PackageManagerPage
{
public:
    // The object name is the mark by which pageRegistry() recognises that this class was created.
    explicit ExtraPage(PackageManagerCore *core) : PackageManagerPage(core) { setObjectName(QStringLiteral("Extra")); }
};

void tst_PackageManagerPage::pageRegistry()
{
    PackageManagerPageFactory &factory = PackageManagerPageFactory::instance();
    QCOMPARE(&factory, &PackageManagerPageFactory::instance());
    QVERIFY(!factory.containsKey(PackageManagerCore::Introduction));
    // An unregistered id gives a null pointer. This has to come before the registration below,
    // which stays in the singleton afterwards.
    QCOMPARE(factory.createProduct(0x9000, nullptr), nullptr);

    factory.registerCreator<ExtraPage>(0x9000);
    PackageManagerCore core;
    // The caller owns the created page. It is declared after the engine and so is destroyed first.
    std::unique_ptr<PackageManagerPage> page(factory.createProduct(0x9000, &core));
    QVERIFY(page);
    QCOMPARE(page->objectName(), QStringLiteral("Extra"));
    QCOMPARE(page->packageManagerCore(), &core);
}

// Creates the QApplication that widgets need, then runs the slots in their declared order, with
// initTestCase() first.
QTEST_MAIN(tst_PackageManagerPage)

#include "tst_packagemanagerpage.moc"
