/*
 * Keeps top-level windows whole on their screen. FitRectOnScreen does the rectangle arithmetic,
 * WindowFrame supplies the frame margins (the real ones, or at least the assumed ones), and
 * FitOnScreen applies both to a live window on its parent's or its own screen. An application-wide
 * event filter, installed once, calls FitOnScreen as each plain window, dialog or tool window is
 * shown. ScrollWhenShort and SizeForContent let a tall window first take the size of all its
 * fields and later shrink, with the fields scrolling.
 */
#include "ScreenFit.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QWidget>

#include <algorithm>

QRect FitRectOnScreen(const QRect &wanted, const QRect &avail, const QMargins &frame)
{
    // The frame comes off the available area, so the client rectangle is fitted where the frame
    // still fits around it.
    const QRect room = avail.marginsRemoved(frame);
    QRect g = wanted;
    // Each size is capped by the room but kept at least 1 pixel.
    g.setWidth(std::max(1, std::min(g.width(), room.width())));
    g.setHeight(std::max(1, std::min(g.height(), room.height())));
    // Example: avail 0,0 1920x1080 with frame {8,32,8,8} gives room x 8..1911 and y 32..1071. A
    // 1000x1200 window at (1500,0) becomes 1000x1040, its left clamped to 1911-1000+1 = 912 and
    // its top to 32.
    g.moveLeft(std::clamp(g.left(), room.left(), room.right() - g.width() + 1));
    g.moveTop(std::clamp(g.top(), room.top(), room.bottom() - g.height() + 1));
    return g;
}

QMargins WindowFrame(const QWidget &window)
{
    const QRect outer = window.frameGeometry();
    const QRect inner = window.geometry();
    // Each side is the gap between the outer and inner rectangles; QRect's inclusive right and
    // bottom edges cancel in the differences.
    const QMargins real(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                        outer.bottom() - inner.bottom());
    // Offscreen, or before the window manager framed the window, the frame reads as none.
    return {std::max(real.left(), kAssumedWindowFrame.left()), std::max(real.top(), kAssumedWindowFrame.top()),
            std::max(real.right(), kAssumedWindowFrame.right()),
            std::max(real.bottom(), kAssumedWindowFrame.bottom())};
}

void FitOnScreen(QWidget &window, std::optional<QPoint> topLeft)
{
    const QWidget *parent = window.parentWidget();
    // A dialog is fitted on the screen of the window it belongs to, not where Qt first placed it.
    QScreen *screen = parent ? parent->screen() : window.screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect wanted = window.geometry();
    if (topLeft)
        wanted.moveTopLeft(*topLeft);
    const QRect fitted = FitRectOnScreen(wanted, screen->availableGeometry(), WindowFrame(window));
    // A window that already fits gets no extra move or resize.
    if (fitted != window.geometry())
        window.setGeometry(fitted);
}

QScrollArea *ScrollWhenShort(QWidget *content, QWidget *parent)
{
    auto *area = new QScrollArea(parent);
    area->setObjectName(QStringLiteral("FieldsScroll"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setWidget(content);
    return area;
}

void SizeForContent(QWidget &window, QScrollArea &area)
{
    // A scroll area asks for little room of its own; for a moment it asks for all its fields.
    area.setMinimumSize(area.widget()->sizeHint());
    // The window's size hint now includes every field at full size.
    window.resize(window.sizeHint());
    // The minimum is dropped again, so the window can later be shrunk and the area scrolls.
    area.setMinimumSize(0, 0);
}

namespace {

class ScreenFitter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The filter only watches, so it returns false and the Show event still reaches the
        // window.
        if (event->type() != QEvent::Show || !watched->isWidgetType())
            return false;
        auto *w = static_cast<QWidget *>(watched);
        if (!w->isWindow())
            return false;
        const Qt::WindowType type = w->windowType();
        if (type != Qt::Window && type != Qt::Dialog && type != Qt::Tool)
            return false;
        // A maximised, full-screen or minimised window is left with the geometry its state gives
        // it.
        if (w->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))
            return false;
        FitOnScreen(*w);
        return false;
    }
};

} // namespace

void InstallScreenFitter(QObject &owner)
{
    // The filter is a child of `owner`, and Qt drops an event filter when it is destroyed. Without
    // an application object, nothing is installed.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(new ScreenFitter(&owner));
}
