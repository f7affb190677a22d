// SPDX-License-Identifier: LGPL-2.1-or-later
// What the wizard shows, compared with stored pictures on a real X server: a page of the page
// base, a custom page from a component form, and the frameless title bar.

#include "constants.h"
#include "enginetestutils.h"
#include "packagemanagercore.h"
#include "scriptengine.h"
#include "windowpicture.h"
#include "wizardtestutils.h"

#include <QApplication>
#include <QCursor>
#include <QFontInfo>
#include <QLabel>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using namespace Ovrin;

// Builds a core and a small wizard for each picture, brings the wizard to a known state on screen
// and compares the window with a stored picture by name. A test calls build() first, then makes
// its own additions, and only then showAndSettle(), so the window is first shown with everything
// in place. The core and the wizard live in members that cleanup() empties between tests, while
// the scratch directory serves the whole run. Style, palette, font and text cursor are fixed once
// in initTestCase(), because any of them would change the pixels.
class tst_WizardPictures : public QObject
{
    Q_OBJECT

private:
    // Expects both pointers to be empty, as cleanup() leaves them: replacing the core under a
    // living wizard would leave that wizard with a dangling pointer.
    void build(Qt::WindowFlags flags = Qt::Window)
    {
        m_core.reset(new PackageManagerCore(InstallerMarker));
        EngineTest::configure(m_core.get(), m_scratch.path(), m_scratch.path(),
                              EngineTest::demoConfig("<Title>Demo</Title><WizardStyle>Modern</WizardStyle>"));
        m_core->setValue(QStringLiteral("Title"), QStringLiteral("Demo"));
        m_wizard.reset(new TestWizard(m_core.get()));

        auto *introduction = new PackageManagerPage(m_core.get());
        introduction->setObjectName(QStringLiteral("IntroductionPage"));
        introduction->setColoredTitle(QStringLiteral("Welcome to the Demo Setup"));
        introduction->setColoredSubTitle(QStringLiteral("This wizard installs Demo on your computer."));
        auto *layout = new QVBoxLayout(introduction);
        auto *text = new QLabel(QStringLiteral("Click Next to continue or Cancel to leave the setup."));
        text->setWordWrap(true);
        layout->addWidget(text);
        layout->addStretch();
        m_wizard->setPage(PackageManagerCore::Introduction, introduction);

        auto *finished = new PackageManagerPage(m_core.get());
        finished->setObjectName(QStringLiteral("FinishedPage"));
        finished->setColoredTitle(QStringLiteral("Completing the Demo Setup"));
        m_wizard->setPage(PackageManagerCore::InstallationFinished, finished);

        m_wizard->setWindowFlags(flags);
        // A fixed size keeps the picture's dimensions and the line breaks of the wrapped text the
        // same from run to run.
        m_wizard->setFixedSize(640, 460);
        m_wizard->move(20, 20);
        // Parks the mouse pointer outside the window, which spans roughly x 20 to 660 and y 20 to
        // 480, so that no button is drawn in its hover state.
        QCursor::setPos(QPoint(1270, 1010));
    }

    void showAndSettle()
    {
        m_wizard->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_wizard.get()));
        // Active and inactive windows can differ in focus frames and colours, so the picture has
        // to wait for activation and not just for exposure.
        m_wizard->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_wizard.get()));
    }

    std::unique_ptr<PackageManagerCore> m_core;
    std::unique_ptr<TestWizard> m_wizard;
    QTemporaryDir m_scratch;

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void basePage();
    void customPage();
    void titleBar();
};

void tst_WizardPictures::initTestCase()
{
    // A skip in initTestCase() skips all the test functions, so no picture is compared on another
    // platform.
    if (!WindowPicture::onXServer())
        QSKIP("Window pictures are compared on a real X server (the test's _xvfb variant).");
    QVERIFY(m_scratch.isValid());
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("fusion")));
    QApplication::setPalette(QApplication::style()->standardPalette());
    const QFont font(QStringLiteral("DejaVu Sans"), 9);
    QApplication::setFont(font);
    // QFontInfo reports the font really in use. Without this check a silently substituted font
    // would show up as puzzling picture differences.
    QVERIFY2(QFontInfo(font).family() == QLatin1String("DejaVu Sans"), "Debian's fonts-dejavu-core is missing.");
    // A steady text cursor: a blinking one would make two pictures of one window differ.
    QApplication::setCursorFlashTime(0);
}

void tst_WizardPictures::cleanup()
{
    // The wizard was given a raw pointer to the core, so it has to go first.
    m_wizard.reset();
    m_core.reset();
}

void tst_WizardPictures::basePage()
{
    build();
    showAndSettle();
    OVRIN_COMPARE_WINDOW_PICTURE(m_wizard.get(), QStringLiteral("base-page"));
}

void tst_WizardPictures::customPage()
{
    build();
    Component *component = formComponent(m_core.get(), QFINDTESTDATA("../forms"));
    QVERIFY(m_core->addWizardPage(component, QStringLiteral("FormA"), PackageManagerCore::InstallationFinished));
    QVERIFY(m_core->addWizardPage(component, QStringLiteral("FormB"), PackageManagerCore::InstallationFinished));
    // FormA was added first and sits directly before the finished page, at InstallationFinished -
    // 1; FormB was then put in front of it. The item therefore lands on FormA, and the walk below
    // meets FormB first, without the item.
    QVERIFY(m_core->addWizardPageItem(component, QStringLiteral("FormItem"), PackageManagerCore::InstallationFinished - 1));
    showAndSettle();
    m_wizard->next();
    QCOMPARE(m_wizard->currentPage()->objectName(), QStringLiteral("DynamicFormB"));
    OVRIN_COMPARE_WINDOW_PICTURE(m_wizard.get(), QStringLiteral("custom-page"));
    m_wizard->next();
    QCOMPARE(m_wizard->currentPage()->objectName(), QStringLiteral("DynamicFormA"));
    OVRIN_COMPARE_WINDOW_PICTURE(m_wizard.get(), QStringLiteral("custom-page-with-item"));
}

void tst_WizardPictures::titleBar()
{
    build(Qt::Window | Qt::FramelessWindowHint);
    // Fixed colours and button sizes make the title bar's look depend on this sheet instead of on
    // defaults.
    m_wizard->setStyleSheet(QStringLiteral(
        "#TitleHeadWidget { background: #2d4f73; } #HeadTitleLabel { color: white; padding-right: 8px; }"
        "#HeadCloseButton { min-width: 24px; max-width: 24px; min-height: 24px; }"));
    m_core->controlScriptEngine()->evaluate(QStringLiteral("gui.showHeadTitle(true, 'Demo Setup'); gui.setDragHeight(30)"));
    showAndSettle();
    OVRIN_COMPARE_WINDOW_PICTURE(m_wizard.get(), QStringLiteral("title-bar"));
}

QTEST_MAIN(tst_WizardPictures)

#include "tst_wizardpictures.moc"
