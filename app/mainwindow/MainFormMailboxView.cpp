/*
 * Implements the mailbox session's view by writing to the main window's controls, and reaches what
 * the window keeps private through the MailboxViewPort callbacks. The model and session pointers
 * are set from outside, and each use checks them for null. Status repaints are throttled by
 * m_repainted. A session that ends, meaning the display state moves to DStateNone, releases
 * archiving, saves the column widths and restarts the timer.
 */
#include "MainFormMailboxView.h"

#include "mainwindow/mailpop3.h"

#include "AppVersion.h"
#include "MessageBoxes.h"
#include "headerlist/HeaderListModel.h"
#include "mailhdrlist.h"
#include "session/MailboxSession.h"

#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

void TMainFormMailboxView::SetStatus(const QString &text, bool repaintNow)
{
    m_form.PopStatus->setText(text);
    // Progress painted at once, but not more often than the eye can follow: on a long
    // list the painting would cost more than the work it reports.
    if (repaintNow && (!m_repainted.isValid() || m_repainted.elapsed() >= kRepaintMs)) {
        m_form.PopStatus->repaint();
        m_repainted.start();
    }
}

void TMainFormMailboxView::SetItemsSize(const QString &items, const QString &size)
{
    m_form.PopItems->setText(items);
    m_form.PopSize->setText(size);
}

void TMainFormMailboxView::SetDispState(TDispState state)
{
    // A session that ends stores the column widths (and with them the window).
    const bool ended = state == DStateNone && m_form.DispState != DStateNone;
    m_form.DispState = state;
    if (state == DStateClosing || state == DStateNone)
        RefreshHeaders();   // rows deleted on the server show it at once
    if (ended) {
        m_port.ReleaseArchiving();
        m_port.SaveColumnWidths();
        restartTimer();
    }
    m_port.ReadBodyCommandsChanged();
    // Download-again is available only while headers are shown.
    if (m_downloadAgain)
        m_downloadAgain->setEnabled(state == DStateShowHeaders);
}

void TMainFormMailboxView::EnableOpen(bool on)
{
    m_form.doOpen->setEnabled(on);
}

void TMainFormMailboxView::EnableClose(bool on)
{
    m_form.doClose->setEnabled(on);
}

void TMainFormMailboxView::SetCloseCaption(const QString &caption, const QString &hint)
{
    m_form.doClose->setText(caption);
    // Carriage returns become newlines so the hint shows its line breaks in the tooltip.
    m_form.doClose->setToolTip(QString(hint).replace(u'\r', u'\n'));
}

void TMainFormMailboxView::EnableMessage(bool on)
{
    m_port.EnableMessage(on);
}

void TMainFormMailboxView::Beep()
{
    m_port.Messages->Beep();
}

void TMainFormMailboxView::SetBusy(bool busy)
{
    m_wait.Set(busy);
}

void TMainFormMailboxView::ShowDebugWindow()
{
    m_port.PresentDebug();
}

void TMainFormMailboxView::AddDebug(const QString &line)
{
    m_form.AddDebug(line);
}

void TMainFormMailboxView::SetHeaderRows(int rows)
{
    if (rows == 0 && m_model)
        m_model->Sort().Clear();   // a new mailbox starts without sort marks
    m_form.MailTot = rows;
    // The model is given the session's item list again whenever the row count is set.
    if (m_model && m_session)
        m_model->AttachMailItems(m_session->MailItems());
}

void TMainFormMailboxView::RefreshHeaders()
{
    if (m_model)
        m_model->RefreshAll();
}

void TMainFormMailboxView::HeadersDone()
{
    // The timer restarts, header archiving ends and the rows refresh before the list is shown in
    // place of the progress panel.
    restartTimer();
    m_port.EndHeaderArchiving();
    RefreshHeaders();
    m_form.PanelUpdating->hide();
    m_form.MBListv->show();
    if (m_model && m_model->rowCount() > 0)
        m_form.MBListv->scrollToTop();
}

QString TMainFormMailboxView::ArchiveProblem() const
{
    return m_port.ArchiveProblem ? m_port.ArchiveProblem() : QString();
}

void TMainFormMailboxView::ShowProgress(int percent, qint64 doneBytes)
{
    m_form.ShowBodyProgress(percent, doneBytes);
}

TConfirmAnswer TMainFormMailboxView::Confirm(const QString &question)
{
    switch (m_port.Messages->Ask(kAppTitle.toString(), question, MsgIcon::Question,
                                       {MsgButton::Yes, MsgButton::No, MsgButton::Cancel})) {
    case MsgButton::Yes: return TConfirmAnswer::Yes;
    case MsgButton::No: return TConfirmAnswer::No;
    // Any answer other than Yes or No, including closing the box, counts as Cancel.
    default: return TConfirmAnswer::Cancel;
    }
}

std::optional<QString> TMainFormMailboxView::AskPassword()
{
    QInputDialog dialog(&m_form);
    dialog.setWindowTitle(u"Password"_s);
    dialog.setLabelText(u"Enter the mailbox password:"_s);
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.move(m_form.geometry().topLeft() + QPoint(20, 20));
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

void TMainFormMailboxView::restartTimer()
{
    // The timer is not started during shut-down, and a timer that is already running is left
    // alone.
    if (!m_port.Exiting() && !m_form.Timer->isActive())
        m_form.Timer->start();
}
