// SPDX-License-Identifier: LGPL-2.1-or-later
// Custom pages from component forms: names, script globals in both engines, the form's flags
// as seen by the wizard, and the title that follows the form.

#include "component.h"
#include "dynamicinstallerpage.h"
#include "packagemanagercore.h"
#include "scriptengine.h"
#include "wizardtestutils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLayout>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QWizard>
#include <QtTest>

#include <memory>

using namespace Ovrin;

// Each test gets a fresh core and a component with loaded forms, wraps a form in a page and checks
// that page, form and script engines agree. The flags complete, final and commit can be written
// from either side, so the tests write on one side and read on the other.
class tst_DynamicInstallerPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void freshPage();
    void scriptProperties_data();
    void scriptProperties();
    void flagsInTheWizard();
    void titleFollowsTheForm();
    void unnamedForm();

private:
    std::unique_ptr<PackageManagerCore> m_core;
    // Set anew by init() together with the core, so it carries nothing from one test to the next.
    Component *m_component = nullptr;
};

void tst_DynamicInstallerPage::initTestCase()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("fusion")));
}

// Runs before each test function and data row. If the form cannot be found, the check fails here
// and Qt Test skips the test itself.
void tst_DynamicInstallerPage::init()
{
    m_core.reset(new PackageManagerCore);
    m_component = formComponent(m_core.get(), QFINDTESTDATA("../forms"));
    QVERIFY(m_component->userInterface(QStringLiteral("FormA")));
}

// m_component keeps its old value until the next init() replaces it, so it must not be used in
// between.
void tst_DynamicInstallerPage::cleanup()
{
    m_core.reset();
}

void tst_DynamicInstallerPage::freshPage()
{
    // A watermark is configured, but a custom page never shows one.
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    QImage watermark(20, 40, QImage::Format_RGB32);
    watermark.fill(Qt::blue);
    QVERIFY(watermark.save(scratch.filePath(QStringLiteral("watermark.png"))));
    // The value is a file path, so the image is saved first; it is set before the page is
    // constructed, so that the page could pick it up.
    m_core->setValue(QStringLiteral("WatermarkPixmap"), scratch.filePath(QStringLiteral("watermark.png")));

    QWidget *form = m_component->userInterface(QStringLiteral("FormA"));
    DynamicInstallerPage page(form, m_core.get());
    QCOMPARE(page.objectName(), QStringLiteral("DynamicFormA"));
    QCOMPARE(page.widget(), form);
    QCOMPARE(form->parentWidget(), &page);
    // Without margins the form fills the whole page.
    QCOMPARE(page.layout()->contentsMargins(), QMargins());
    QVERIFY(page.pixmap(QWizard::WatermarkPixmap).isNull());
    // The page wraps its title in a font tag with its title color, so the comparison has to build
    // the same markup.
    QCOMPARE(page.title(), QStringLiteral("<font color=\"%1\">Your details</font>").arg(page.titleColor()));
    // The subtitle is a single space in the same markup, not an empty string.
    QCOMPARE(page.subTitle(), QStringLiteral("<font color=\"%1\"> </font>").arg(page.titleColor()));

    QVERIFY(page.isComplete());
    QVERIFY(!page.isFinal());
    QVERIFY(!page.isCommit());
    // The form carries the page's three flags as properties. Comparing with a typed QVariant also
    // fails when a property was not set at all, since that would be an invalid variant.
    QCOMPARE(form->property("complete"), QVariant(true));
    QCOMPARE(form->property("final"), QVariant(false));
    QCOMPARE(form->property("commit"), QVariant(false));
}

void tst_DynamicInstallerPage::scriptProperties_data()
{
    QTest::addColumn<bool>("controlEngine");

    // The page must be reachable from both engines, so the same checks run once in each.
    QTest::newRow("control script") << true;
    QTest::newRow("component scripts") << false;
}

void tst_DynamicInstallerPage::scriptProperties()
{
    QFETCH(bool, controlEngine);

    QWidget *form = m_component->userInterface(QStringLiteral("FormA"));
    DynamicInstallerPage page(form, m_core.get());
    ScriptEngine *engine = controlEngine ? m_core->controlScriptEngine() : m_core->componentScriptEngine();
    // A script error comes back as a value and not as a C++ exception. Printing it shows the cause
    // when the comparison that follows fails.
    auto run = [engine](const char *program) {
        const QJSValue result = engine->evaluate(QString::fromLatin1(program));
        if (result.isError())
            qWarning().noquote() << result.toString();
        return result;
    };

    // Both globals: the page with the form as a named child, and the form with its widgets.
    QCOMPARE(run("DynamicFormA.objectName").toString(), QStringLiteral("DynamicFormA"));
    QCOMPARE(run("DynamicFormA.FormA.objectName").toString(), QStringLiteral("FormA"));
    QCOMPARE(run("FormA.nameEdit.text").toString(), QStringLiteral("Ada"));
    // Joining the flags gives one string in the order complete, final, commit, so a single
    // comparison checks the three.
    QCOMPARE(run("[FormA.complete, FormA.final, FormA.commit].join()").toString(),
             QStringLiteral("true,false,false"));

    // Created after the page has its initial flags, so the count starts at zero for the script's
    // first write.
    QSignalSpy completeChanged(&page, &QWizardPage::completeChanged);
    QVERIFY(completeChanged.isValid());
    // Written on the form, read on the page: the change has to pass from the form's property to
    // the page and raise one completeChanged.
    run("FormA.complete = false");
    QVERIFY(!page.isComplete());
    QCOMPARE(completeChanged.count(), 1);
    QCOMPARE(form->property("complete"), QVariant(false));
    // A write that changes nothing causes no event.
    run("FormA.complete = false");
    QCOMPARE(completeChanged.count(), 1);

    run("FormA.final = true");
    QVERIFY(page.isFinal());
    // This time the write goes to the page, the opposite direction.
    run("DynamicFormA.commit = true");
    QVERIFY(page.isCommitPage());
    // complete was set to false and final to true through the form, commit to true through the
    // page. Reading "false,true,true" from the form proves that the page's write reached it.
    QCOMPARE(run("[FormA.complete, FormA.final, FormA.commit].join()").toString(),
             QStringLiteral("false,true,true"));

    // The form's own property, set by anybody, is followed too.
    form->setProperty("commit", false);
    QVERIFY(!page.isCommitPage());
    QCOMPARE(run("DynamicFormA.commit").toBool(), false);
}

// The custom page stands between two plain ones, so it is not final by its position and Finish
// appears on it only through the flag.
void tst_DynamicInstallerPage::flagsInTheWizard()
{
    QWizard wizard;
    wizard.setPage(1, new QWizardPage);
    auto *page = new DynamicInstallerPage(m_component->userInterface(QStringLiteral("FormA")), m_core.get());
    wizard.setPage(2, page);
    wizard.setPage(3, new QWizardPage);
    // Buttons count as visible only in a shown window; showing the wizard also starts it on page
    // 1.
    wizard.show();
    wizard.next();
    QCOMPARE(wizard.currentPage(), page);
    QAbstractButton *next = wizard.button(QWizard::NextButton);
    QAbstractButton *finish = wizard.button(QWizard::FinishButton);
    QVERIFY(next->isVisible() && next->isEnabled());
    QVERIFY(!finish->isVisible());

    ScriptEngine *engine = m_core->componentScriptEngine();
    engine->evaluate(QStringLiteral("FormA.complete = false"));
    // No event loop runs between the script and the check, so the wizard has to follow the flag at
    // once.
    QVERIFY(!next->isEnabled());
    // The page has to be complete again before the final flag is tried, because Finish is enabled
    // only on a complete page.
    engine->evaluate(QStringLiteral("FormA.complete = true"));
    QVERIFY(next->isEnabled());
    engine->evaluate(QStringLiteral("FormA.final = true"));
    QVERIFY(finish->isVisible());
    QVERIFY(finish->isEnabled());
    engine->evaluate(QStringLiteral("FormA.final = false"));
    QVERIFY(!finish->isVisible());
}

void tst_DynamicInstallerPage::titleFollowsTheForm()
{
    QWidget *form = m_component->userInterface(QStringLiteral("FormB"));
    DynamicInstallerPage page(form, m_core.get());
    // The brackets belong to the font tag around the title, so this matches the whole title text
    // and not a part of it.
    QVERIFY(page.title().contains(QLatin1String(">Options<")));
    // Changed after the page was built, so the new title must come from following the form and not
    // from the constructor.
    form->setWindowTitle(QStringLiteral("Statistics"));
    QCOMPARE(page.title(), QStringLiteral("<font color=\"%1\">Statistics</font>").arg(page.titleColor()));
}

void tst_DynamicInstallerPage::unnamedForm()
{
    Component *component = formComponent(m_core.get(), QFINDTESTDATA("data"), QStringLiteral("unnamed"));
    QWidget *form = component->userInterface(QString());
    QVERIFY(form);
    DynamicInstallerPage page(form, m_core.get());
    // The page's name is "Dynamic" plus the form's name, here nothing, whereas FormA gives
    // "DynamicFormA".
    QCOMPARE(page.objectName(), QStringLiteral("Dynamic"));
    ScriptEngine *engine = m_core->controlScriptEngine();
    QCOMPARE(engine->evaluate(QStringLiteral("Dynamic.objectName")).toString(), QStringLiteral("Dynamic"));
    // The flags work for the wizard, only scripts cannot reach the form by name.
    QCOMPARE(engine->evaluate(QStringLiteral("Dynamic.complete = false; Dynamic.complete")).toBool(), false);
    QVERIFY(!page.isComplete());
}

QTEST_MAIN(tst_DynamicInstallerPage)

#include "tst_dynamicinstallerpage.moc"
