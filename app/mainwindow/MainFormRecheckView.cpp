/*
 * Serves the filters' recheck through the main window: items, rows and message numbers come from
 * the header list model, text goes to the status line and diagnostics, and events run on request.
 */
#include "MainFormRecheckView.h"

#include "mainwindow/mailpop3.h"

#include "headerlist/HeaderListModel.h"

#include <QAction>
#include <QApplication>
#include <QLabel>

TMainFormRecheckView::~TMainFormRecheckView()
{
    // Clears the busy state so the wait cursor does not outlive the view.
    SetBusyCursor(false);
}

void TMainFormRecheckView::SetRecheckEnabled(bool enabled)
{
    if (m_menuItem)
        m_menuItem->setEnabled(enabled);
}

void TMainFormRecheckView::SetBusyCursor(bool busy)
{
    m_wait.Set(busy);
}

void TMainFormRecheckView::ShowStatus(const QString &text)
{
    m_form.PopStatus->setText(text);
}

void TMainFormRecheckView::AddDebugTime(const QString &text)
{
    m_form.AddDebugTime(text);
}

void TMainFormRecheckView::AddDebug(const QString &text)
{
    m_form.AddDebug(text);
}

void TMainFormRecheckView::ProcessMessages()
{
    QCoreApplication::processEvents();
}

bool TMainFormRecheckView::StopRequested()
{
    // The recheck stops when the command gate was cancelled or the window no longer shows a header
    // list, either a mailbox's or an archive's.
    return m_form.Gate().Cancelled()
        || (m_form.DispState != DStateShowHeaders && m_form.DispState != DStateShowArchHdrs);
}

int TMainFormRecheckView::MailTot()
{
    return model().MailTot();
}

TMailItem *TMainFormRecheckView::MailItem(int index)
{
    return model().Item(index);
}

int TMainFormRecheckView::RowCount()
{
    return model().rowCount();
}

int TMainFormRecheckView::GetMessNr(int row)
{
    return model().GetMessNr(row);
}

void TMainFormRecheckView::RepaintRow(int row)
{
    // A row with no item behind it gives a negative index and repaints nothing.
    if (const int index = model().ItemIndexOfRow(row); index >= 0)
        model().ItemChanged(index);
}

void TMainFormRecheckView::RepaintList()
{
    model().RefreshAll();
}

HeaderListModel &TMainFormRecheckView::model()
{
    return *m_form.MailListModel;
}
