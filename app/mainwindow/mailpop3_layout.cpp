// TMainForm: the layout of the main window.
#include "mainwindow/mailpop3.h"

#include "window/MainLayout.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include "mailhdrlist.h"

#include <QTableView>
#include <QTextBrowser>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace {

// Posted to lay the window out once more after a change of window state.
QEvent::Type wmTvResize()
{
    // Registered once, on the first call. registerEventType may return a type other than the one
    // hinted, so callers compare against this function's value, not against the number.
    static const auto type = QEvent::Type(QEvent::registerEventType(QEvent::User + 1868));
    return type;
}

} // namespace

// Reads the current widget sizes, gets every rectangle from ComputeMainLayout, and places the
// widgets. The title is placed only when the raw view is off.
void TMainForm::FormResize()
{
    const QWidget *area = centralWidget();
    MainLayoutInput in;
    in.clientWidth = area->width();
    in.clientHeight = area->height();
    in.panelButtons = PanelButtons->size();
    in.titleHeight = MBTitle->height();
    in.panelProgress = PanelProgress->size();
    in.popStatusLeft = PopStatus->x();
    in.showRaw = mShowRaw->isChecked();
    const MainLayoutRects r = ComputeMainLayout(in);

    MBListv->setGeometry(r.listv);
    MBListv->update();
    // PanelUpdating covers exactly the list's area.
    PanelUpdating->setGeometry(r.listv);
    if (!in.showRaw)
        MBTitle->setGeometry(r.title);
    MBRead->setGeometry(r.read);
    HtmlViewer->setGeometry(r.html);
    PanelButtons->move(r.panelButtons.topLeft());
    PopPanel->resize(r.popPanelWidth, PopPanel->height());
    PopStatus->resize(r.popStatusWidth, PopStatus->height());
    PanelProgress->move(r.progressPos);

    // OldWinState limits this to one posted layout per state change. When the posted event runs
    // FormResize again, the states compare equal and nothing more is posted.
    if (windowState() != OldWinState) {
        OldWinState = windowState();
        QCoreApplication::postEvent(this, new QEvent(wmTvResize()));
    }
}

void TMainForm::resizeEvent(QResizeEvent *e)
{
    QMainWindow::resizeEvent(e);
    FormResize();
}

void TMainForm::changeEvent(QEvent *e)
{
    QMainWindow::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange)
        FormResize();
}

bool TMainForm::event(QEvent *e)
{
    if (e->type() == wmTvResize()) {   // the layout once more, after a change of window state
        FormResize();
        return true;
    }
    return QMainWindow::event(e);
}
