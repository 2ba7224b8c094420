/*
 * Status bar that turns a left-button press and release inside its rectangle into clicked, and
 * signals resized after each base-class resize.
 */
#include "SStatBrU.h"

#include <QMouseEvent>

TSStatusBar::TSStatusBar(QWidget *parent)
    : QStatusBar(parent)
{
}

void TSStatusBar::mousePressEvent(QMouseEvent *e)
{
    m_pressed = e->button() == Qt::LeftButton;
    QStatusBar::mousePressEvent(e);
}

void TSStatusBar::mouseReleaseEvent(QMouseEvent *e)
{
    // A release outside the bar, or after another button's press, emits nothing.
    const bool click = m_pressed && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    m_pressed = false;
    QStatusBar::mouseReleaseEvent(e);
    if (click)
        Q_EMIT clicked();
}

void TSStatusBar::resizeEvent(QResizeEvent *e)
{
    QStatusBar::resizeEvent(e);
    Q_EMIT resized();
}
