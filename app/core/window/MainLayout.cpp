#include "window/MainLayout.h"

#include <algorithm>

MainLayoutRects ComputeMainLayout(const MainLayoutInput &in)
{
    MainLayoutRects r;
    const int w = std::max(0, in.clientWidth - 4);
    const int h = std::max(0, in.clientHeight - in.panelButtons.height() - 4);
    r.listv = QRect(2, 2, w, h);
    r.title = QRect(r.listv.left(), r.listv.top(), w, in.titleHeight);
    const QRect belowTitle(r.listv.left(), r.listv.top() + in.titleHeight, w,
                           std::max(0, h - in.titleHeight));
    r.read = in.showRaw ? r.listv : belowTitle;
    r.html = belowTitle;
    // A window wider than the panel widens it to the list's width, so the status line shows long
    // texts whole; the buttons stay together in the middle.
    const int panelWidth = std::max(in.panelButtons.width(), w);
    const int panelLeft = panelWidth > in.panelButtons.width() ? r.listv.left()
                                                                : (in.clientWidth - panelWidth - 4) / 2;
    r.panelButtons = QRect(panelLeft, h + 10, panelWidth, in.panelButtons.height());
    r.buttonsRowLeft = (panelWidth - in.panelButtons.width()) / 2;
    r.popPanelWidth = panelWidth - 7;
    r.popStatusWidth = std::max(0, r.popPanelWidth - in.popStatusLeft - 2);
    r.progressPos = QPoint((w - in.panelProgress.width()) / 2, (h - in.panelProgress.height()) / 2);
    return r;
}
