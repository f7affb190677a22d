// SPDX-License-Identifier: LGPL-2.1-or-later
#include "titleheaderwidget.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyle>
#include <QStyleOption>

// Builds a bar over its parent window and drags that window through an event filter. The filter on
// the parent sends its mouse events to the three drag handlers, which share m_dragging and
// m_dragPosition, and its resize events to the bar's width. Dragging stays off until a drag height
// above 0 is set. The second class lies over the close button, follows its size through a filter
// of its own, and swaps the button's icon on enter and leave.
TitleHeaderWidget::TitleHeaderWidget(QWidget *parent) : QWidget(parent)
{
    // All the pointers stay null in this case, so hoverMouse() tests them before use.
    if (!parent)
        return;
    // The bar ignores presses on itself, so Qt passes them up to the window, where the filter sees
    // them in window coordinates.
    parent->installEventFilter(this);
    setObjectName(QStringLiteral("TitleHeadWidget"));

    m_layout = new QHBoxLayout(this);
    m_layout->setSpacing(0);
    m_layout->setObjectName(QStringLiteral("horizontalLayout"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_titleLabel = new QLabel(this);
    m_titleLabel->setObjectName(QStringLiteral("HeadTitleLabel"));
    // The expanding spacer takes the spare width, which keeps the button and the title at opposite
    // ends.
    m_spacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    m_closeButton = new QPushButton(this);
    m_closeButton->setObjectName(QStringLiteral("HeadCloseButton"));
    m_layout->addWidget(m_closeButton);
    m_layout->addItem(m_spacer);
    m_layout->addWidget(m_titleLabel);

    m_hoverIcon = new BtnIcon(m_closeButton);
    m_hoverIcon->setObjectName(QStringLiteral("HoverBtnIcon"));

    // No layout manages the bar, so its width is copied here once and then on each resize of the
    // window.
    setFixedWidth(parent->width());
    move(0, 0);
    connect(m_closeButton, SIGNAL(clicked(bool)), this, SLOT(closeButtonClicked(bool)));
}

void TitleHeaderWidget::closeButtonClicked(bool checked)
{
    Q_UNUSED(checked)
    if (QWidget *window = parentWidget())
        window->close();
}

void TitleHeaderWidget::hoverMouse(bool hoverstatus)
{
    if (!m_titleLabel || !m_hoverIcon)
        return;
    const QString path = hoverstatus ? m_hoverIcon->iconHover() : m_hoverIcon->iconNormal();
    // Only the last 15 characters are shown: ":/img/close_hover.png" gives "close_hover.png". A
    // shorter path appears whole.
    m_titleLabel->setText(path.right(15));
}

bool TitleHeaderWidget::eventFilter(QObject *object, QEvent *event)
{
    if (object == parentWidget()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            mousePressEvent1(static_cast<QMouseEvent *>(event));
            break;
        case QEvent::MouseMove:
            mouseMoveEvent1(static_cast<QMouseEvent *>(event));
            break;
        case QEvent::MouseButtonRelease:
            mouseReleaseEvent1(static_cast<QMouseEvent *>(event));
            break;
        case QEvent::Resize:
            setFixedWidth(parentWidget()->width());
            break;
        default:
            break;
        }
    }
    // The window handles every event as usual.
    return QWidget::eventFilter(object, event);
}

void TitleHeaderWidget::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    // Lets style-sheet backgrounds and borders apply to a plain widget.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

bool TitleHeaderWidget::inDragBand(const QPoint &position) const
{
    const QWidget *window = parentWidget();
    // With a height of 30, rows 0 to 29 belong to the band and row 30 does not.
    return window && m_dragHeight > 0 && QRect(0, 0, window->width(), m_dragHeight).contains(position);
}

void TitleHeaderWidget::mousePressEvent1(QMouseEvent *event)
{
    if (event->buttons() == Qt::NoButton)
        return;
    // Only a press inside the band starts a drag; one elsewhere ends any drag in progress.
    m_dragging = inDragBand(event->pos());
    if (m_dragging)
        m_dragPosition = event->pos();
}

// Subtracts the pressed point from the cursor's screen position: pressed at (100, 10) with the
// cursor now at (500, 300), the window moves to (400, 290).
void TitleHeaderWidget::mouseMoveEvent1(QMouseEvent *event)
{
    // A release can be missed, so a move with no button held also ends the drag.
    if (event->buttons() == Qt::NoButton) {
        m_dragging = false;
        return;
    }
    // The window follows the cursor, so the point under it stays the same point of the window.
    if (m_dragging)
        parentWidget()->move(event->globalPos() - m_dragPosition);
}

void TitleHeaderWidget::mouseReleaseEvent1(QMouseEvent *event)
{
    // buttons() no longer counts the released button; if another one is still held, the drag goes
    // on.
    if (event->buttons() == Qt::NoButton)
        m_dragging = false;
}

BtnIcon::BtnIcon(QAbstractButton *button) : QWidget(button), m_button(button)
{
    if (!button)
        return;
    button->installEventFilter(this);
    // Sets the first size only; later sizes come through the filter.
    setGeometry(button->rect());
}

void BtnIcon::setHover(bool hover)
{
    if (!m_button)
        return;
    QIcon icon;
    const QString &path = hover ? m_iconHover : m_iconNormal;
    // With an empty path the icon stays null, and setting it removes the old one.
    if (!path.isEmpty())
        icon.addFile(path, QSize(), QIcon::Normal, QIcon::On);
    m_button->setIcon(icon);
}

bool BtnIcon::eventFilter(QObject *object, QEvent *event)
{
    if (object == m_button) {
        switch (event->type()) {
        // The button's own hover events emit the signal but leave the icon alone; enterEvent() and
        // leaveEvent() do both.
        case QEvent::HoverEnter:
            Q_EMIT hoverMouse(true);
            break;
        case QEvent::HoverLeave:
            Q_EMIT hoverMouse(false);
            break;
        case QEvent::Resize:
            // Lies over the whole button.
            setGeometry(m_button->rect());
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(object, event);
}

void BtnIcon::enterEvent(QEvent *event)
{
    QWidget::enterEvent(event);
    Q_EMIT hoverMouse(true);
    setHover(true);
}

void BtnIcon::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    Q_EMIT hoverMouse(false);
    setHover(false);
}
