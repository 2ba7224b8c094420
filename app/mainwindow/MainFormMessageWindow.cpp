/*
 * Implements the message display's window interface over the main window's controls. State comes
 * from TMainForm, and server settings and preferences come through MessageWindowPort. Text goes
 * into MBRead through TTextViewFill, which may fill it in steps. While a fill runs, new status
 * text is held in m_heldStatus and shown when the fill ends, and the progress panel stays up until
 * then. Mail items come from the archive when one is open, otherwise from the session, otherwise
 * from an empty list.
 */
#include "MainFormMessageWindow.h"

#include "mainwindow/mailpop3.h"

#include "AppVersion.h"
#include "HtmlViewer.h"
#include "MessageBoxes.h"
#include "headerlist/HeaderListModel.h"
#include "mailhdrlist.h"
#include "session/MailboxSession.h"
#include "TextViewFill.h"

#include <QAction>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace Qt::Literals::StringLiterals;

// The filler is bound to MBRead for the whole life of this object.
TMainFormMessageWindow::TMainFormMessageWindow(TMainForm &form, MessageWindowPort port)
    : m_form(form), m_port(std::move(port)), m_fill(std::make_unique<TTextViewFill>(*form.MBRead))
{
}

TMainFormMessageWindow::~TMainFormMessageWindow() = default;

bool TMainFormMessageWindow::Filling() const
{
    return m_fill->Filling();
}

void TMainFormMessageWindow::FinishFill()
{
    m_fill->Finish();
}

TDispState TMainFormMessageWindow::DispState() const
{
    return m_form.DispState;
}

void TMainFormMessageWindow::SetDispState(TDispState state)
{
    // With a live session and no archive open, the state goes through the session so its view
    // paints it and updates the commands. Otherwise the state is set here and the commands are
    // updated directly.
    if (MailboxSession *session = m_form.Mailbox(); session && !m_form.ArchiveFlag) {
        session->SetDispState(state);   // paints through the session's view
        return;
    }
    m_form.DispState = state;
    m_port.ReadBodyCommandsChanged();
}

bool TMainFormMessageWindow::ReadButtonEnabled() const
{
    const TDispState s = m_form.DispState;
    const bool shown = s == DStateShowHeaders || s == DStateShowBody || s == DStateShowArchHdrs
        || s == DStateShowArchBody;
    // A missing read button does not block reading; a present one must be enabled.
    return shown && (!m_form.doMessage || m_form.doMessage->isEnabled());
}

bool TMainFormMessageWindow::RelayRunning() const
{
    return m_form.RelayRunning();
}

bool TMainFormMessageWindow::ArchiveOpen() const
{
    return m_form.ArchiveFlag;
}

bool TMainFormMessageWindow::SpamChecksTicked() const
{
    const std::optional<ServSettings> s = m_port.Mailbox();
    return s && (s->ServDelInvAddr || s->ServDelSpam);
}

int TMainFormMessageWindow::MaxMessLines() const
{
    const std::optional<ServSettings> s = m_port.Mailbox();
    // A negative limit counts as 0, and so does having no mailbox.
    return s ? qMax(0, s->ServMaxMess) : 0;
}

QString TMainFormMessageWindow::SaveFolder() const
{
    return m_port.Prefs().PrefDirSave;
}

bool TMainFormMessageWindow::DebugOn() const
{
    return m_form.Diags().debugflag();
}

ArchiveOwner TMainFormMessageWindow::ArchiveMailbox() const
{
    const std::optional<ServSettings> s = m_port.Mailbox();
    return s ? ArchiveOwner{s->ServUser, s->ServAddr} : ArchiveOwner{};
}

TShowFormat TMainFormMessageWindow::ShowFormat() const
{
    // The first checked format in the order of Formats wins; None when no format is checked.
    for (std::size_t i = 0; i < Formats.size(); ++i)
        if (m_formats[i] && m_formats[i]->isChecked())
            return Formats[i];
    return TShowFormat::None;
}

int TMainFormMessageWindow::SelectedRow() const
{
    // Returns the lowest selected row, or -1 when nothing is selected.
    return m_form.MBListv->SelectedRows().value(0, -1);
}

qint64 TMainFormMessageWindow::GetMessNr(int row) const
{
    return m_form.MBListv->GetMessNr(row);
}

qint64 TMainFormMessageWindow::MailTot() const
{
    return m_form.MailTot;
}

std::vector<TMailItem> &TMainFormMessageWindow::MailItems()
{
    if (std::vector<TMailItem> *archived = m_form.ArchiveFlag ? m_port.ArchiveItems() : nullptr)
        return *archived;
    if (MailboxSession *session = m_form.Mailbox())
        return session->MailItems();
    // m_noItems is an empty member, so the returned reference stays valid even with no source of
    // items.
    return m_noItems;
}

void TMainFormMessageWindow::ApplyReadBodyOpts(const TReadBodyOpts &)
{
    m_port.ReadBodyCommandsChanged();
}

void TMainFormMessageWindow::ShowProgress(qint64 expectedSize)
{
    if (MailboxSession *session = m_form.Mailbox())
        session->SetBodySize(expectedSize);   // CurBodySize: the session counts the lines
    m_form.ShowBodyProgress(0, 0);
    m_form.PanelUpdating->show();
    m_form.PanelUpdating->raise();
}

void TMainFormMessageWindow::HideProgress()
{
    // While a fill runs the panel stays up; fillEnded hides it.
    if (!m_fill->Filling())
        m_form.PanelUpdating->hide();
}

void TMainFormMessageWindow::UpdateProgress(qint64 done, qint64 expected)
{
    // For example, 250 of 1000 gives 25. Bytes beyond the expected size are capped at 100, and an
    // unknown size of 0 shows 100.
    const qint64 percent = expected > 0 ? std::clamp<qint64>(done * 100 / expected, 0, 100) : 100;
    m_form.ShowBodyProgress(int(percent), done);
}

void TMainFormMessageWindow::ShowHeaderList(bool show)
{
    m_form.MBListv->setVisible(show);
}

void TMainFormMessageWindow::FocusRow(int row)
{
    // Rows outside the model are ignored.
    if (row < 0 || row >= m_form.MailListModel->rowCount())
        return;
    m_form.MBListv->selectRow(row);
    m_form.MBListv->setFocus();
}

void TMainFormMessageWindow::HideMessage()
{
    // The size is measured before the views are cleared. Plain text counts above kAtOnceChars, and
    // HTML above half that.
    const bool big = m_fill->Filling() || m_form.MBRead->document()->characterCount() > TTextViewFill::kAtOnceChars
        || m_form.HtmlViewer->document()->characterCount() > TTextViewFill::kAtOnceChars / 2;
    if (m_fill->Filling()) {
        // Stopping a fill skips its own end, so fillEnded is called here to hide the panel and
        // restore the held status.
        m_fill->Stop();
        fillEnded();
    }
    m_form.MBRead->clear();
    m_form.MBRead->hide();
    // The HTML view drops its document and the images it was given, not only its text.
    if (auto *viewer = qobject_cast<THtmlViewer *>(m_form.HtmlViewer))
        viewer->Clear();
    else
        m_form.HtmlViewer->clear();
    m_form.HtmlViewer->hide();
    m_form.MBTitle->hide();
#if defined(__GLIBC__)
    // The layout of a big text leaves hundreds of megabytes freed in the heap: they go back to
    // the system in a turn of the event loop of their own, rather than when the next message
    // happens to reuse them.
    if (big)
        QTimer::singleShot(0, m_form.MBRead, [] { malloc_trim(0); });
#endif
}

void TMainFormMessageWindow::ShowTitle(const TDispTitle &title, bool visible)
{
    // For example, a title 600 pixels wide gives labels 480 pixels wide and puts the button at x
    // 492. The labels are never narrower than 100 pixels.
    const int width = qMax(100, m_form.MBTitle->width() - 120);
    TitleFrom->setGeometry(6, 6, width, 22);
    TitleDate->setGeometry(6, 32, width, 22);
    doAttachment->move(m_form.MBTitle->width() - 108, 16);
    TitleFrom->setText(title.From);
    TitleDate->setText(title.Date);
    m_form.MBTitle->setVisible(visible);
}

void TMainFormMessageWindow::SetPartsButton(const QString &caption)
{
    doAttachment->setText(caption);
    // An empty caption hides the parts button.
    doAttachment->setVisible(!caption.isEmpty());
}

void TMainFormMessageWindow::ShowText(const QString &text)
{
    m_form.MBRead->show();
    m_fill->Start(text, [this](int percent) { fillProgress(percent); }, [this] { fillEnded(); });
    // A short text is filled at once and leaves no fill running, so no panel appears. For a longer
    // text, the current status is held until the fill ends.
    if (m_fill->Filling()) {
        m_heldStatus = m_form.PopStatus->text();
        fillProgress(m_fill->Percent());
        m_form.PanelUpdating->show();
        m_form.PanelUpdating->raise();
    }
}

void TMainFormMessageWindow::fillProgress(int percent)
{
    if (m_form.ProgressRead)
        m_form.ProgressRead->setValue(percent);
    if (m_form.LabelProgress)
        m_form.LabelProgress->setText(u"Showing Message\n"_s + QString::number(percent) + u"%"_s);
}

void TMainFormMessageWindow::fillEnded()
{
    m_form.PanelUpdating->hide();
    // The exchange empties the held status, so a later fillEnded does not restore it a second
    // time.
    if (m_heldStatus)
        m_form.PopStatus->setText(*std::exchange(m_heldStatus, std::nullopt));
}

void TMainFormMessageWindow::ShowHtml(const QString &html)
{
    m_port.ShowHtml(html);
}

void TMainFormMessageWindow::ShowImage(const QByteArray &bytes, const QString &name)
{
    QImage image;
    // Data that does not load as an image is reported as text instead.
    if (!image.loadFromData(bytes)) {
        ShowText(u"!! Image Could Not Be Shown: "_s + name);
        return;
    }
    const QUrl url(u"tv-part:image"_s);
    // Clearing first drops the previous document. The image is then registered under the
    // tv-part:image URL that the HTML refers to.
    m_form.HtmlViewer->clear();
    m_form.HtmlViewer->document()->addResource(QTextDocument::ImageResource, url, image);
    m_form.HtmlViewer->setHtml(u"<img src=\"tv-part:image\">"_s);
    m_form.HtmlViewer->show();
}

void TMainFormMessageWindow::StopImages()
{
    m_port.StopImages();
}

void TMainFormMessageWindow::LayOut()
{
    m_port.LayOut();
}

void TMainFormMessageWindow::Status(const QString &text)
{
    // During a fill the text is only held; fillEnded shows it.
    if (m_fill->Filling())
        m_heldStatus = text;
    else
        m_form.PopStatus->setText(text);
}

void TMainFormMessageWindow::Log(const QString &text, bool timed)
{
    if (timed)
        m_form.AddDebugTime(text);
    else
        m_form.AddDebug(text);
}

void TMainFormMessageWindow::Beep()
{
    m_port.Messages->Beep();
}

bool TMainFormMessageWindow::ConfirmOpen(const QString &path)
{
    // Only Yes confirms; No or closing the box means do not open.
    return m_port.Messages->Ask(kAppTitle.toString(), u"Open the Attachment "_s + path + u"?"_s,
                                      MsgIcon::Question, {MsgButton::Yes, MsgButton::No})
        == MsgButton::Yes;
}

void TMainFormMessageWindow::OpenFile(const QString &path)
{
    (void)m_port.OpenUrl(QUrl::fromLocalFile(path));
}
