/*
 * Calls the callback on each double click it sees and swallows that event.
 */
#include "adapters/DoubleClickFilter.h"

#include <QEvent>

bool TDoubleClickFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonDblClick) {
        m_onDoubleClick();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
