// ScreenFit: top-level windows open whole on the screen, title bar and frame included.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>

#include <optional>

class QObject;
class QScrollArea;
class QWidget;

// What the window manager's frame takes around a window whose frame is not known yet (before
// it is first shown): a title bar above, thin borders elsewhere.
inline constexpr QMargins kAssumedWindowFrame{8, 32, 8, 8};

// The client rectangle of a window of `wanted` size and place that, frame included, lies whole in
// `avail`: shrunk where it is larger than the room, then moved inside.
[[nodiscard]] QRect FitRectOnScreen(const QRect &wanted, const QRect &avail,
                                    const QMargins &frame = kAssumedWindowFrame);

// Fits a top-level window onto the available area of its screen (or its parent's): its client
// area goes to `topLeft` when given, else stays where it is, and it is shrunk or moved so that
// its frame and title bar are whole on the screen.
void FitOnScreen(QWidget &window, std::optional<QPoint> topLeft = std::nullopt);

// The frame the window has now, or the assumed one while the window manager has not told.
[[nodiscard]] QMargins WindowFrame(const QWidget &window);

// Fits every top-level window and dialog of the application onto the screen as it is shown
// (menus, tool tips and maximised windows are left alone). Made once by the main window, which
// owns it; it stops when destroyed.
void InstallScreenFitter(QObject &owner);

// A tall dialog's fields in a frameless scroll area: shown whole where the screen has room, and
// scrolled where it has not, so that the dialog's buttons stay in view. The caller places the
// area in its layout; SizeForContent then gives the window the size that shows the fields whole.
[[nodiscard]] QScrollArea *ScrollWhenShort(QWidget *content, QWidget *parent);
void SizeForContent(QWidget &window, QScrollArea &area);
