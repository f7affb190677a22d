// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef TITLEHEADERWIDGET_H
#define TITLEHEADERWIDGET_H

#include <QPoint>
#include <QString>
#include <QWidget>

QT_BEGIN_NAMESPACE
class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QMouseEvent;
class QPushButton;
class QSpacerItem;
QT_END_NAMESPACE

class BtnIcon;

// The title bar of a frameless wizard: a close button at the left, the title at the right, and
// a band along the top edge of the window ("drag height" pixels high) by which the user drags
// the window. It lies over the window's contents, in no layout, as wide as the window; style
// sheets address its parts by their object names.
class TitleHeaderWidget : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(TitleHeaderWidget)

public:
    // Builds the bar on the window; without a parent it stays an empty widget.
    explicit TitleHeaderWidget(QWidget *parent);

    int dragHeight() const { return m_dragHeight; }
    void setDragHeight(int height) { m_dragHeight = height; }
    QLabel *titleLabel() const { return m_titleLabel; }

public Q_SLOTS:
    // Closes the window, which asks as Cancel does.
    void closeButtonClicked(bool checked = false);
    // Shows the end of the hover (true) or normal (false) icon path as the title.
    void hoverMouse(bool hoverstatus);

protected:
    bool eventFilter(QObject *object, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

    virtual void mousePressEvent1(QMouseEvent *event);
    virtual void mouseMoveEvent1(QMouseEvent *event);
    virtual void mouseReleaseEvent1(QMouseEvent *event);

private:
    bool inDragBand(const QPoint &position) const;

    QPoint m_dragPosition;
    int m_dragHeight = 0;
    QHBoxLayout *m_layout = nullptr;
    QLabel *m_titleLabel = nullptr;
    QSpacerItem *m_spacer = nullptr;
    QPushButton *m_closeButton = nullptr;
    BtnIcon *m_hoverIcon = nullptr;
    // A drag lasts from a press inside the band until the button is released.
    bool m_dragging = false;
};

// An invisible widget over a button that switches the button's icon between the files named
// by "iconnormal" and "iconhover" as the cursor enters and leaves it. Clicks reach the button.
class BtnIcon : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(BtnIcon)
    Q_PROPERTY(QString iconnormal READ iconNormal WRITE setIconNormal)
    Q_PROPERTY(QString iconhover READ iconHover WRITE setIconHover)

public:
    explicit BtnIcon(QAbstractButton *button);

    QString iconNormal() const { return m_iconNormal; }
    void setIconNormal(const QString &path) { m_iconNormal = path; }
    QString iconHover() const { return m_iconHover; }
    void setIconHover(const QString &path) { m_iconHover = path; }

    // The button's icon from the hover or the normal file; an empty path clears it.
    void setHover(bool hover);

Q_SIGNALS:
    void hoverMouse(bool hoverstatus);

protected:
    bool eventFilter(QObject *object, QEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QString m_iconNormal;
    QString m_iconHover;
    QAbstractButton *const m_button;
};

#endif // TITLEHEADERWIDGET_H
