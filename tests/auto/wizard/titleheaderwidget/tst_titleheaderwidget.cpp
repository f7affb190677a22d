// SPDX-License-Identifier: LGPL-2.1-or-later
// The frameless title bar: its parts, the drag band, the hover icon of its close button and
// what closing through it asks.

#include "constants.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "titleheaderwidget.h"
#include "wizardtestutils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Ovrin;

// Sends mouse and hover events to a frameless wizard to check how its title bar moves the window,
// changes its icon and closes it. build() makes the engine, a wizard of two pages and the bar, and
// has to come before anything that uses m_bar. send() imitates a cursor in screen coordinates
// while the window moves under it. cleanup() removes the message box hook, then the wizard
// together with its bar, and the engine last, because the wizard points to it.
class tst_TitleHeaderWidget : public QObject
{
    Q_OBJECT

private:
    // Returns only after the window is on the screen, so that tests can rely on real positions.
    void build()
    {
        m_core.reset(new PackageManagerCore(InstallerMarker));
        m_wizard.reset(new TestWizard(m_core.get()));
        m_wizard->setPage(PackageManagerCore::Introduction,
                          new RecordingPage(m_core.get(), QStringLiteral("IntroductionPage"), nullptr));
        // The second page is there for closeButton(), which compares closing on the first page
        // with closing on a later one.
        m_wizard->setPage(PackageManagerCore::TargetDirectory,
                          new RecordingPage(m_core.get(), QStringLiteral("TargetDirectoryPage"), nullptr));
        m_wizard->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        // A known size to compare with: parts() later widens the window from 600 to 750.
        m_wizard->resize(600, 400);
        m_wizard->move(100, 100);
        // Presses at y 10 fall into this band and presses at y 60 below it; drag() sets its own
        // height afterwards.
        m_wizard->setDragHeight(40);
        m_wizard->showHeadTitle(true, QStringLiteral("Demo"));
        m_wizard->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_wizard.get()));
        // The cast is unchecked, so it depends on showHeadTitle() having put a TitleHeaderWidget
        // there.
        m_bar = static_cast<TitleHeaderWidget *>(m_wizard->headTitle());
        QVERIFY(m_bar);
    }

    // A mouse event at a place given in the coordinates the window had when the test began,
    // delivered to the window where it is now: the cursor moves, the window follows.
    void send(QEvent::Type type, const QPoint &place, Qt::MouseButtons buttons, const QPoint &origin)
    {
        const QPoint global = origin + place;
        // A move event names no button of its own; what is held down is told by the buttons
        // argument alone.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        // The local position is worked out at the time of sending. If the window has already moved
        // by 30,5, the place 120,25 becomes 90,20 inside it, just as with a real cursor.
        QMouseEvent event(type, m_wizard->mapFromGlobal(global), global, button, buttons, Qt::NoModifier);
        // Goes straight to the wizard and is handled before the call returns; no child widget
        // under the point gets it first.
        QApplication::sendEvent(m_wizard.get(), &event);
    }

    std::unique_ptr<PackageManagerCore> m_core;
    std::unique_ptr<TestWizard> m_wizard;
    // Not owned: the bar is a child of the wizard, so the pointer is stale after cleanup() until
    // build() sets it again.
    TitleHeaderWidget *m_bar = nullptr;
    QTemporaryDir m_scratch;

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void parts();
    void drag_data();
    void drag();
    void eventsReachTheirWidgets();
    void hoverIcon();
    void closeButton_data();
    void closeButton();
};

void tst_TitleHeaderWidget::initTestCase()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("fusion")));
    QVERIFY(m_scratch.isValid());
}

void tst_TitleHeaderWidget::cleanup()
{
    // Comes first because the hook of closeButton() refers to a local variable that no longer
    // exists by now.
    MessageBoxHandler::setShowHook(MessageBoxHandler::ShowHook());
    m_wizard.reset();
    m_core.reset();
}

void tst_TitleHeaderWidget::parts()
{
    // Without a window there is nothing to build.
    TitleHeaderWidget orphan(nullptr);
    // Without a window the constructor leaves the widget without children, layout or name.
    QVERIFY(orphan.children().isEmpty());
    QVERIFY(orphan.objectName().isEmpty());

    build();
    QCOMPARE(m_bar->objectName(), QStringLiteral("TitleHeadWidget"));
    // Being a child of the wizard at 0,0, the bar covers the top of the window and does not take
    // part in the page's layout.
    QCOMPARE(m_bar->parentWidget(), m_wizard.get());
    QCOMPARE(m_bar->pos(), QPoint(0, 0));
    QCOMPARE(m_bar->width(), m_wizard->width());
    QVERIFY(m_bar->isVisible());
    auto *layout = qobject_cast<QHBoxLayout *>(m_bar->layout());
    QVERIFY(layout);
    QCOMPARE(layout->objectName(), QStringLiteral("horizontalLayout"));
    QCOMPARE(layout->spacing(), 0);
    QCOMPARE(layout->contentsMargins(), QMargins());
    auto *close = m_bar->findChild<QPushButton *>(QStringLiteral("HeadCloseButton"));
    auto *label = m_bar->findChild<QLabel *>(QStringLiteral("HeadTitleLabel"));
    QVERIFY(close && label);
    QCOMPARE(label->text(), QStringLiteral("Demo"));
    // Close button at the left end, a stretch, the title at the right end.
    QCOMPARE(layout->count(), 3);
    QCOMPARE(layout->itemAt(0)->widget(), close);
    QVERIFY(layout->itemAt(1)->spacerItem());
    QCOMPARE(layout->itemAt(2)->widget(), label);
    // The layout is applied by the event loop, so the geometry is waited for.
    QTRY_VERIFY(close->geometry().right() < label->x());
    auto *icon = close->findChild<BtnIcon *>(QStringLiteral("HoverBtnIcon"));
    QVERIFY(icon);
    // The hover widget covers the whole button, which is why clicks and hovering meet it first.
    QTRY_COMPARE(icon->geometry(), close->rect());

    // As wide as the window, whatever its width.
    m_wizard->resize(750, 420);
    QTRY_COMPARE(m_wizard->width(), 750);
    QCOMPARE(m_bar->width(), 750);
    // The minimum width grows along, so the layout cannot make the bar narrower than the window.
    QCOMPARE(m_bar->minimumWidth(), 750);
}

void tst_TitleHeaderWidget::drag_data()
{
    QTest::addColumn<int>("dragHeight");
    QTest::addColumn<QStringList>("events");
    // The offset of the window between its start and the end of all events, not the sum of the
    // cursor's way.
    QTest::addColumn<QPoint>("moved");

    // "press", "move" (button held), "hover" (no button), "release" at x,y of the window as it
    // was at the start.
    QTest::newRow("drag from the band") << 40 << QStringList { "press 50,10", "move 80,15", "move 120,25" }
                                        << QPoint(70, 15);
    // The cursor may leave the band while the window follows it.
    QTest::newRow("fast move below the band") << 40 << QStringList { "press 50,10", "move 90,200" }
                                              << QPoint(40, 190);
    // The place of the press decides: the later move to y 10 is inside the band but starts
    // nothing.
    QTest::newRow("press below the band") << 40 << QStringList { "press 50,60", "move 80,10", "move 90,20" }
                                          << QPoint(0, 0);
    QTest::newRow("no button held") << 40 << QStringList { "hover 50,10", "hover 80,20" } << QPoint(0, 0);
    QTest::newRow("after the release") << 40 << QStringList { "press 50,10", "release 50,10", "hover 80,20" }
                                       << QPoint(0, 0);
    // With height 0 not even the topmost row of pixels, y 0, belongs to the band.
    QTest::newRow("band of no height") << 0 << QStringList { "press 50,0", "move 80,10" } << QPoint(0, 0);
    // The first move shifts the window by 10,0. The second press is at y 60, so the last move adds
    // nothing and 10,0 remains.
    QTest::newRow("a press below the band ends the drag")
        << 40 << QStringList { "press 50,10", "move 60,10", "press 50,60", "move 90,90" } << QPoint(10, 0);
    // The first press is below the band and has no effect; the second drag goes from 20,5 to
    // 25,25, which gives 5,20.
    QTest::newRow("a later drag from the band")
        << 40 << QStringList { "press 50,60", "move 70,70", "release 70,70", "press 20,5", "move 25,25" }
        << QPoint(5, 20);
}

void tst_TitleHeaderWidget::drag()
{
    QFETCH(int, dragHeight);
    QFETCH(QStringList, events);
    QFETCH(QPoint, moved);

    build();
    m_wizard->setDragHeight(dragHeight);
    // The height is set on the wizard and has to arrive at the bar.
    QCOMPARE(m_bar->dragHeight(), dragHeight);
    // Taken once before the first event. Reading it again after a move would add the window's own
    // movement to the cursor's.
    const QPoint origin = m_wizard->mapToGlobal(QPoint(0, 0));
    const QPoint start = m_wizard->pos();
    for (const QString &event : qAsConst(events)) {
        // "press 50,10" is split at the blank into the kind and "50,10", and that at the comma
        // into x and y.
        const QString kind = event.section(QLatin1Char(' '), 0, 0);
        const QStringList xy = event.section(QLatin1Char(' '), 1).split(QLatin1Char(','));
        const QPoint place(xy.at(0).toInt(), xy.at(1).toInt());
        if (kind == QLatin1String("press"))
            send(QEvent::MouseButtonPress, place, Qt::LeftButton, origin);
        else if (kind == QLatin1String("move"))
            send(QEvent::MouseMove, place, Qt::LeftButton, origin);
        else if (kind == QLatin1String("hover"))
            send(QEvent::MouseMove, place, Qt::NoButton, origin);
        else
            send(QEvent::MouseButtonRelease, place, Qt::NoButton, origin);
    }
    // Compares a difference, so it does not matter where the window manager placed the window; the
    // new position may arrive late.
    QTRY_COMPARE(m_wizard->pos() - start, moved);
}

void tst_TitleHeaderWidget::eventsReachTheirWidgets()
{
    build();
    const QPoint start = m_wizard->pos();
    // A button of the wizard inside the band still gets its clicks, and they start no drag.
    auto *button = new QPushButton(QStringLiteral("Help"), m_wizard.get());
    // Occupies y 5 to 29, entirely inside the band of 40.
    button->setGeometry(300, 5, 80, 25);
    button->show();
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    // The window sees a move with the button held but never saw the press, which went to the Help
    // button, so it has nothing to drag from.
    send(QEvent::MouseMove, QPoint(330, 30), Qt::LeftButton, m_wizard->mapToGlobal(QPoint()));
    QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(m_wizard->pos(), start);

    // The bar's title passes a press on to the window, so the bar is a handle too.
    auto *label = m_bar->findChild<QLabel *>(QStringLiteral("HeadTitleLabel"));
    // Waits until the layout has placed the label; its middle has to lie inside the band for the
    // press to count.
    QTRY_VERIFY(label->y() + label->height() / 2 < 40);
    // Read before the drag begins, for the same reason as in drag().
    const QPoint origin = m_wizard->mapToGlobal(QPoint());
    // QLabel does not accept the press, so Qt offers it to the parents until it reaches the
    // window.
    QTest::mousePress(label, Qt::LeftButton, Qt::NoModifier, QPoint(2, label->height() / 2));
    const QPoint pressed = label->mapTo(m_wizard.get(), QPoint(2, label->height() / 2));
    send(QEvent::MouseMove, pressed + QPoint(-30, 12), Qt::LeftButton, origin);
    QTRY_COMPARE(m_wizard->pos() - start, QPoint(-30, 12));
    QTest::mouseRelease(label, Qt::LeftButton);
}

void tst_TitleHeaderWidget::hoverIcon()
{
    build();
    const QString normal = m_scratch.filePath(QStringLiteral("close-normal.png"));
    const QString hover = m_scratch.filePath(QStringLiteral("close-hover.png"));
    // Two images of one colour each, so a single pixel is enough to tell which file the button
    // shows.
    for (const auto &file : { qMakePair(normal, QColor(Qt::red)), qMakePair(hover, QColor(Qt::blue)) }) {
        QImage image(16, 16, QImage::Format_RGB32);
        image.fill(file.second);
        QVERIFY(image.save(file.first));
    }
    auto *close = m_bar->findChild<QPushButton *>(QStringLiteral("HeadCloseButton"));
    auto *icon = close->findChild<BtnIcon *>(QStringLiteral("HoverBtnIcon"));
    auto iconColor = [close] {
        // Asks for the On state and reads a pixel near the middle; a button without an icon gives
        // an invalid colour instead.
        const QImage image = close->icon().pixmap(16, 16, QIcon::Normal, QIcon::On).toImage();
        return image.isNull() ? QColor() : image.pixelColor(8, 8);
    };

    // The paths come from the style sheet, as a packager would set them.
    m_wizard->setStyleSheet(QStringLiteral("#HoverBtnIcon { qproperty-iconnormal: \"%1\"; qproperty-iconhover: \"%2\"; }")
                                .arg(normal, hover));
    // Style sheet properties are written when a widget is polished, so this has to happen before
    // they are read.
    icon->ensurePolished();
    QCOMPARE(icon->property("iconnormal").toString(), normal);
    QCOMPARE(icon->property("iconhover").toString(), hover);

    // Collects the announcements of both ways, from the hover widget and from the button; they are
    // counted together below.
    QSignalSpy hovered(icon, &BtnIcon::hoverMouse);
    // Sent by hand to the hover widget, so the result does not depend on where the real cursor is.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(icon, &enter);
    QCOMPARE(iconColor(), QColor(Qt::blue));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(icon, &leave);
    QCOMPARE(iconColor(), QColor(Qt::red));
    // Hovering the button itself is only announced.
    QHoverEvent hoverEnter(QEvent::HoverEnter, QPointF(2, 2), QPointF(-1, -1));
    QApplication::sendEvent(close, &hoverEnter);
    QHoverEvent hoverLeave(QEvent::HoverLeave, QPointF(-1, -1), QPointF(2, 2));
    QApplication::sendEvent(close, &hoverLeave);
    QCOMPARE(iconColor(), QColor(Qt::red));
    // Two signals from the hover widget and two from the button, each pair true on entering and
    // false on leaving.
    QCOMPARE(hovered.count(), 4);
    QCOMPARE(hovered.at(0).at(0).toBool(), true);
    QCOMPARE(hovered.at(1).at(0).toBool(), false);
    QCOMPARE(hovered.at(2).at(0).toBool(), true);
    QCOMPARE(hovered.at(3).at(0).toBool(), false);

    // The bar's slot shows the end of a path as its title.
    m_bar->hoverMouse(true);
    // The last 15 characters are kept: "close-hover.png" fits exactly, while "close-normal.png"
    // has 16 and loses its first letter.
    QCOMPARE(m_bar->titleLabel()->text(), hover.right(15));
    m_bar->hoverMouse(false);
    QCOMPARE(m_bar->titleLabel()->text(), normal.right(15));

    // Without paths a hover clears the icon.
    icon->setProperty("iconhover", QString());
    // Only the hover path was emptied. The icon is cleared all the same and does not fall back to
    // the normal one.
    QApplication::sendEvent(icon, &enter);
    QVERIFY(close->icon().isNull());
}

void tst_TitleHeaderWidget::closeButton_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("asks");

    QTest::newRow("introduction") << int(PackageManagerCore::Introduction) << false;
    QTest::newRow("later page") << int(PackageManagerCore::TargetDirectory) << true;
}

void tst_TitleHeaderWidget::closeButton()
{
    QFETCH(int, page);
    QFETCH(bool, asks);

    build();
    // The wizard opens on the introduction, so the other row needs a single Next to get to its
    // page.
    if (page != m_wizard->currentId())
        m_wizard->next();
    QCOMPARE(m_wizard->currentId(), page);
    int asked = 0;
    // Counts the questions and answers No, which has to keep the wizard open. It captures a local
    // by reference, so it must not be called after this test has ended.
    MessageBoxHandler::setShowHook([&](QMessageBox *, const QString &) {
        ++asked;
        return QMessageBox::No;
    });
    // Clicked where the user clicks: through the invisible hover widget over the button.
    auto *close = m_bar->findChild<QPushButton *>(QStringLiteral("HeadCloseButton"));
    auto *icon = close->findChild<BtnIcon *>(QStringLiteral("HoverBtnIcon"));
    // Before the layout has settled the centre of the hover widget might not lie over the button.
    QTRY_COMPARE(icon->geometry(), close->rect());
    QSignalSpy rejected(m_wizard.get(), &QDialog::rejected);
    QTest::mouseClick(icon, Qt::LeftButton, Qt::NoModifier, icon->rect().center());
    // Both outcomes exclude each other: the introduction closes unasked with one rejected signal,
    // and the later page asks once and, after No, stays visible without that signal.
    QCOMPARE(asked, asks ? 1 : 0);
    QCOMPARE(rejected.count(), asks ? 0 : 1);
    QCOMPARE(m_wizard->isVisible(), asks);
}

QTEST_MAIN(tst_TitleHeaderWidget)

#include "tst_titleheaderwidget.moc"
