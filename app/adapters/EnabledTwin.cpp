/*
 * Mirrors a widget's enabled state onto an action: the state is copied once at construction, then
 * again on each EnabledChange of the widget, which owns this filter.
 */
#include "adapters/EnabledTwin.h"

#include <QAction>
#include <QEvent>
#include <QWidget>

EnabledTwin::EnabledTwin(QWidget *button, QAction *twin) : QObject(button), m_button(button), m_twin(twin)
{
    button->installEventFilter(this);
    twin->setEnabled(button->isEnabled());
}

bool EnabledTwin::eventFilter(QObject *watched, QEvent *e)
{
    if (watched == m_button && e->type() == QEvent::EnabledChange && m_twin)
        m_twin->setEnabled(m_button->isEnabled());
    return false;
}
