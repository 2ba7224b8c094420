/*
 * Serves a relay run through the main window. Items come from the header list model. Archived
 * bodies are read from their files, and live bodies are fetched with the POP3 client from the
 * port. Progress and the outcome go to the status line and the debug log. SetRelaying and
 * RelayFinished also tell the mailbox session, when there is one, that a run starts or ends, and
 * both make the sending commands follow through the port.
 */
#include "MainFormRelayWindow.h"

#include "session/SessionTexts.h"

#include "ExceptionText.h"
#include "mainwindow/mailpop3.h"

#include "Pop3Prot.h"
#include "headerlist/HeaderListModel.h"
#include "session/MailboxSession.h"
#include "store/ArchiveFiles.h"
#include "zepsubs1.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>

using namespace Qt::Literals::StringLiterals;

int TMainFormRelayWindow::MailTot() const
{
    return m_form.MailListModel->MailTot();
}

TMailItem *TMainFormRelayWindow::Item(int index)
{
    return m_form.MailListModel->Item(index);
}

bool TMainFormRelayWindow::Connected() const
{
    return m_port.Connected();
}

bool TMainFormRelayWindow::ArchiveOpen() const
{
    return m_form.ArchiveFlag;
}

QString TMainFormRelayWindow::ReadArchiveBody(int index, const ServSettings &mailbox, QByteArray &body)
{
    const TMailItem *item = m_form.MailListModel->Item(index);
    // Each failure to locate the body gives the same error text: no item, no file name, a name of
    // "SPAM", or a file that no longer exists.
    if (!item)
        return u"Can Not Find Archived Message"_s;
    const QString fileName = item->BodyFName;
    if (fileName.isEmpty() || fileName == u"SPAM"_s || !QFileInfo::exists(fileName))
        return u"Can Not Find Archived Message"_s;
    // The archived entry is found by an id made from the item and the mailbox's user and address;
    // read messages go to the debug log with the time.
    const QString error = GetArchBody(fileName, ArchivedIdOf(*item, {mailbox.ServUser, mailbox.ServAddr}), body,
                                      [this](const QString &text) { m_form.AddDebugTime(text); });
    // The archive tail is cut only from a body that was read without error.
    if (error.isEmpty())
        CutArchiveTail(*item, body);
    return error;
}

bool TMainFormRelayWindow::StartRetr(qint64 messNr)
{
    // Without a connection the client is not touched and the run is told the fetch did not start.
    if (!m_port.Connected())
        return false;
    try {
        TCustomPop3Cli &pop = m_port.Client();
        if (MailboxSession *session = m_form.Mailbox()) {
            // Message numbers count from the list's end: with MailTot 10, message 10 is item 0 and
            // message 1 is item 9. A missing item makes the session expect a header size of 0.
            const TMailItem *item = m_form.MailListModel->Item(int(m_form.MailListModel->MailTot() - messNr));
            session->ExpectRelayBody(item ? item->HdrSize : 0);
        }
        // The body progress starts at zero before RETR is sent.
        m_form.ShowBodyProgress(0, 0);
        pop.MsgNum = messNr;
        pop.Retr();
    } catch (const std::exception &e) {
        // An exception while starting the fetch is logged and reported as false.
        m_form.AddDebugTime(ExceptionText(e));
        return false;
    }
    return true;
}

qint64 TMainFormRelayWindow::MaxBodyBytes() const
{
    const MailboxSession *session = m_form.Mailbox();
    // Without a session, the class-wide body size cap applies.
    return session ? session->BodyBytesCap() : MailboxSession::MaxBodyBytes;
}

void TMainFormRelayWindow::Progress(const QString &text)
{
    // The overlay's label is hidden between runs: the status line says it too.
    m_form.LabelProgress->setText(text);
    m_form.PopStatus->setText(text);
    m_form.AddDebugTime(text);
}

void TMainFormRelayWindow::Log(const QString &text)
{
    m_form.AddDebugTime(text);
}

void TMainFormRelayWindow::SetRelaying(bool running)
{
    if (running) {
        // An open archive is not a live mailbox, so its session is not told a relay starts.
        if (MailboxSession *session = m_form.Mailbox(); session && !m_form.ArchiveFlag)
            session->RelayStarting();
        m_form.doClose->setText(u"Stop Relaying"_s);
        // The hint texts keep carriage returns; the tooltip gets line feeds instead.
        m_form.doClose->setToolTip(sessiontext::kStopHint.toString().replace(u'\r', u'\n'));
        m_form.doClose->setEnabled(true);
        m_form.PanelUpdating->show();
        m_form.PanelUpdating->raise();
    } else {
        m_form.doClose->setText(sessiontext::kCloseCaption.toString());
        m_form.PanelUpdating->hide();
        m_form.doClose->setToolTip(sessiontext::kCloseHint.toString().replace(u'\r', u'\n'));
    }
    m_port.SendCommandsChanged();
}

void TMainFormRelayWindow::ItemChanged(int index)
{
    m_form.MailListModel->ItemChanged(index);
}

void TMainFormRelayWindow::RelayFinished(const QString &outcome)
{
    m_form.AddDebugTime(m_form.PopStatus->text());
    MailboxSession *session = m_form.Mailbox();
    // The session's RelayDone runs only for a live, connected mailbox whose headers are shown.
    if (!m_form.ArchiveFlag && session && m_port.Connected() && m_form.DispState == DStateShowHeaders)
        session->RelayDone();   // saves the headers file with the relay marks and dates
    m_form.PopStatus->setText(outcome);
    // The plain finished text goes to the status line only; any other outcome is also logged.
    if (outcome != relaytext::kFinished)
        m_form.AddDebugTime(outcome);
    m_port.SendCommandsChanged();
}

QString TMainFormRelayWindow::NowPacked() const
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    // The packed stamp is local time to the second; milliseconds are dropped.
    return Date2Packed(EncodeDateTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second()));
}
