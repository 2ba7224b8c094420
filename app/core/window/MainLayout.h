// MainLayout: where the main window's parts go for a client size.
#pragma once

#include <QRect>
#include <QSize>

struct MainLayoutInput {
    int clientWidth = 0;
    int clientHeight = 0;
    QSize panelButtons;     // PanelButtons keeps its own size
    int titleHeight = 0;    // MBTitle
    QSize panelProgress;    // PanelProgress, centred in PanelUpdating
    int popStatusLeft = 0;  // PopStatus's left inside PopPanel
    bool showRaw = false;   // "Show &Raw": the raw text covers the whole list area
};

struct MainLayoutRects {
    QRect listv;            // MBListv, and PanelUpdating over it
    QRect title;            // MBTitle (unused while showRaw)
    QRect read;             // MBRead
    QRect html;             // HtmlViewer
    QRect panelButtons;
    int popPanelWidth = 0;
    int popStatusWidth = 0;
    QPoint progressPos;     // PanelProgress inside PanelUpdating
};

[[nodiscard]] MainLayoutRects ComputeMainLayout(const MainLayoutInput &in);
