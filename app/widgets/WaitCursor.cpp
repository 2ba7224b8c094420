/*
 * Pushes and pops Qt's override cursor only when the busy state changes.
 */
#include "WaitCursor.h"

#include <QApplication>

void TWaitCursor::Set(bool busy)
{
    if (busy == m_shown)
        return;
    m_shown = busy;
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}
