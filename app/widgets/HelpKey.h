// HelpKey: F1 in a window opens the help at the section of that window, as its Help button does.
#pragma once

#include <functional>

class QAbstractButton;
class QWidget;

// F1 while `window` (or any of its controls) has the keyboard runs `openHelp`. The window owns
// what this installs.
void AddHelpKey(QWidget &window, std::function<void()> openHelp);
// F1 in `window` does what its Help button does.
void AddHelpKey(QWidget &window, QAbstractButton &helpButton);
