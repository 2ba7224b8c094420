/*
 * Binds F1 to a window through a shortcut scoped to that window; the button overload passes a
 * callback that clicks the button.
 */
#include "HelpKey.h"

#include <QAbstractButton>
#include <QKeySequence>
#include <QShortcut>

void AddHelpKey(QWidget &window, std::function<void()> openHelp)
{
    auto *key = new QShortcut(QKeySequence(Qt::Key_F1), &window);
    key->setContext(Qt::WindowShortcut);   // only while this window has the keyboard
    QObject::connect(key, &QShortcut::activated, &window, std::move(openHelp));
}

void AddHelpKey(QWidget &window, QAbstractButton &helpButton)
{
    AddHelpKey(window, [button = &helpButton] { button->click(); });
}
