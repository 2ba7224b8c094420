/*
 * Lays out the main window's parts for a client size as a pure function of MainLayoutInput. The
 * list area takes the client less a 2-pixel margin and the button panel. The title sits at its
 * top, the HTML view fills the rest below it, and the read view takes either area.
 */
#include "window/MainLayout.h"

#include <algorithm>

MainLayoutRects ComputeMainLayout(const MainLayoutInput &in)
{
    MainLayoutRects r;
    const int w = std::max(0, in.clientWidth - 4);
    // Example: an 800x600 client with 40-pixel-high buttons gives w = 796 and h = 556.
    const int h = std::max(0, in.clientHeight - in.panelButtons.height() - 4);
    r.listv = QRect(2, 2, w, h);
    r.title = QRect(r.listv.left(), r.listv.top(), w, in.titleHeight);
    const QRect belowTitle(r.listv.left(), r.listv.top() + in.titleHeight, w,
                           std::max(0, h - in.titleHeight));
    r.read = in.showRaw ? r.listv : belowTitle;
    r.html = belowTitle;
    // The buttons are centred horizontally and placed 10 pixels below the list area.
    r.panelButtons = QRect((in.clientWidth - in.panelButtons.width() - 4) / 2, h + 10,
                           in.panelButtons.width(), in.panelButtons.height());
    r.popPanelWidth = in.panelButtons.width() - 7;
    r.popStatusWidth = std::max(0, r.popPanelWidth - in.popStatusLeft - 2);
    r.progressPos = QPoint((w - in.panelProgress.width()) / 2, (h - in.panelProgress.height()) / 2);
    return r;
}
