// TMainForm: reading a message of the open mailbox. TMessageReading decides; the window paints
// what it is told (IMessageWindow) and hands it the body the mailbox session received.
#include "mainwindow/mailpop3.h"

#include "MainFormMessageWindow.h"
#include "adapters/DoubleClickFilter.h"

#include "AppVersion.h"
#include "headerlist/HeaderListModel.h"
#include "session/MailboxSession.h"
#include "store/ArchiveBrowser.h"
#include "MessageBoxes.h"
#include "message/MessageReading.h"
#include "Pop3Prot.h"
#include "settings/SettingsStores.h"
#include "mailhdrlist.h"
#include "mailpart.h"
#include "mailpref.h"
#include "mailserv.h"

#include <QAction>
#include <QEvent>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTableView>
#include <QTextBrowser>
#include <QTextDocument>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QUrl>

#include <algorithm>
#include <array>
#include <functional>

using namespace Qt::Literals::StringLiterals;

// Connects the open mailbox's message reading to the main window: BindMessageReading builds one
// MessageViewBinding from a window port of callbacks and the POP client, then creates the title
// labels, the format actions, the Attachments command and the double-click handlers. The session's
// OnBodyDone hands each received body to the reader line by line, and the reader's completion
// shows it. The commands below only forward to TMessageReading, and each returns early while no
// binding exists, so BindMessageReading must run first. SetMessageOpts enables the commands by
// display state and hides the view once the mailbox closes.
struct MessageViewBinding {
    // Window is declared before Reading, so it is built first; Reading is given a reference to it,
    // which is only valid in this order.
    MessageViewBinding(TMainForm &form, MessageWindowPort port, TCustomPop3Cli &pop)
        : Window(form, std::move(port)), Reading(Window, pop)
    {
    }
    TMainFormMessageWindow Window;
    TMessageReading Reading;
    // Set in BindMessageReading right after the binding is made; SetMessageOpts uses it without a
    // null check on that basis.
    QAction *Attachments = nullptr;
    // Null until BuildPartForm runs, which mmAttachmentsClick does on first use.
    TPartForm *PartForm = nullptr;   // made once the preferences are there; owned by the window
};

// Defined here, where MessageViewBinding is a complete type, so that a unique_ptr with this
// deleter can hold the binding without the type being complete elsewhere.
void TMainForm::MessageViewDeleter::operator()(MessageViewBinding *binding) const
{
    delete binding;
}

// Without a mailbox session nothing is bound: m_message stays null and every command below does
// nothing.
void TMainForm::BindMessageReading()
{
    MailboxSession *session = Mailbox();
    if (!session)
        return;
    // Each port member is a lambda over this, so the binding reads the window's current server
    // form, preferences and archive on every call rather than copies taken now.
    m_message.reset(new MessageViewBinding(*this, MessageWindowPort{
        .Messages = m_env.messages,
        .OpenUrl = [this](const QUrl &url) { return m_env.openUrl(url); },
        .Mailbox = [this]() -> std::optional<ServSettings> {
            // No server form yet gives no mailbox settings rather than empty ones.
            if (!m_servForm)
                return std::nullopt;
            return m_servForm->Settings();
        },
        .Prefs = [this] { return Prefs(); },
        .ArchiveItems = [this]() -> std::vector<TMailItem> * { return m_archive ? &m_archive->MailItems() : nullptr; },
        .ReadBodyCommandsChanged = [this] { SetReadBodyOpts(); },
        .ShowHtml = [this](const QString &html) { HtmlShowPart(html); },
        .StopImages = [this] { HtmlStopImages(); },
        .LayOut = [this] { FormResize(); },
    }, PopClient()));
    MessageViewBinding &b = *m_message;
    TMainFormMessageWindow &w = b.Window;

    // The session owns the client's events and collects the body; its end of message hands the
    // body over here, and the reader's completion shows it.
    session->OnBodyDone = [this](qsizetype index, const QByteArray &message, bool cut) {
        if (!m_message)
            return;   // the window is being taken down
        TMessageReading &reading = m_message->Reading;
        TMessageReader &reader = reading.Reader();
        // A body is ignored when the reader is idle, when it is relaying, or when it belongs to a
        // different item than the one being read, as after the user moved to another message.
        if (!reader.Busy() || reader.Relay() || index != reading.CurMessItem())
            return;
        reader.MessageBegin();
        qsizetype from = 0;
        // Splits on CRLF: "a\r\n\r\nb" gives "a", "" and "b"; a trailing CRLF leaves from equal to
        // the size, so no empty last line is passed.
        while (from < message.size()) {
            qsizetype end = message.indexOf("\r\n", from);
            if (end < 0)
                end = message.size();
            reader.MessageLine(QByteArrayView(message).sliced(from, end - from));
            from = end + 2;
        }
        // The cut flag is reported after all lines, so the reader knows the body it already has is
        // incomplete.
        if (cut)
            reader.MessageCut();
        // Only the request this reader started completes it; the other name is a no-op.
        if (!reader.RequestDone(pop3Retr, 0))
            (void)reader.RequestDone(pop3Top, 0);
    };

    // The labels and the attachment button live in the title bar MBTitle; the button stays hidden
    // until the window shows it.
    w.TitleFrom = new QLabel(MBTitle);
    w.TitleFrom->setObjectName(u"TitleFrom"_s);
    w.TitleDate = new QLabel(MBTitle);
    w.TitleDate->setObjectName(u"TitleDate"_s);
    w.doAttachment = new QPushButton(MBTitle);
    w.doAttachment->setObjectName(u"doAttachment"_s);
    w.doAttachment->resize(100, 26);
    w.doAttachment->hide();
    connect(w.doAttachment, &QPushButton::clicked, this, &TMainForm::mmAttachmentsClick);

    // The display formats: one radio group whose checked item may be clicked off again.
    QMenu *view = qobject_cast<QMenu *>(mShowRaw->parent());
    // The designer's mShowRaw fills slot 0; the other three formats are created for slots 1 to 3
    // in this order.
    w.m_formats[0] = mShowRaw;
    const std::array<std::pair<const char16_t *, const char16_t *>, 3> more = {{
        {u"mShowSimple", u"Show &Simple"}, {u"mShowDecoded", u"Show &Decoded"}, {u"mShowHTML", u"Show &HTML"}}};
    for (std::size_t i = 0; i < more.size(); ++i) {
        // When mShowRaw has no menu as parent, the actions are still made, parented to the form,
        // so m_formats is always full.
        QAction *a = view ? view->addAction(QString::fromUtf16(more[i].second))
                          : new QAction(QString::fromUtf16(more[i].second), this);
        a->setObjectName(QString::fromUtf16(more[i].first));
        a->setCheckable(true);
        w.m_formats[i + 1] = a;
    }
    for (QAction *a : w.m_formats) {
        // Checking one format unchecks the rest; clicking the checked one off leaves none checked;
        // in both cases the reader is told to redisplay.
        connect(a, &QAction::triggered, this, [this, a](bool checked) {
            if (!m_message)
                return;
            for (QAction *other : m_message->Window.m_formats)
                if (other != a && checked)
                    other->setChecked(false);
            m_message->Reading.ShowTypeChanged();
        });
    }

    QMenu *file = qobject_cast<QMenu *>(mmExit->parent());
    b.Attachments = new QAction(u"&Attachments"_s, this);
    b.Attachments->setObjectName(u"mmAttachments"_s);
    b.Attachments->setShortcut(QKeySequence(u"Ctrl+Alt+H"_s));
    connect(b.Attachments, &QAction::triggered, this, &TMainForm::mmAttachmentsClick);
    if (file)
        file->insertAction(mmBodyClose, b.Attachments);   // before "Close Message"

    // A double click on the header list opens the body only while headers are shown.
    connect(MBListv, &QTableView::doubleClicked, this, [this] {
        if (DispState == DStateShowHeaders)
            mmHeaderBodyClick();
    });
    // One filter serves both the plain and the HTML viewer; a double click in either closes a
    // mailbox or archive body.
    auto *closeOnDoubleClick = new TDoubleClickFilter(this, [this] {
        if (DispState == DStateShowBody || DispState == DStateShowArchBody)
            mmBodyCloseClick();
    });
    MBRead->viewport()->installEventFilter(closeOnDoubleClick);
    HtmlViewer->viewport()->installEventFilter(closeOnDoubleClick);
}

void TMainForm::FinishReadView()
{
    if (m_message)
        m_message->Window.FinishFill();
}

TMessageReading *TMainForm::MessageReading() const
{
    return m_message ? &m_message->Reading : nullptr;
}

void TMainForm::mmHeaderBodyClick()
{
    if (m_gate.Admit(TCmdKind::Work) != TGateVerdict::Run)
        return;   // a double click arrives here without a command's signal
    // No body is read while the archive is busy.
    if (m_message && !m_archiveBusy)
        m_message->Reading.ReadDispBody();
}

void TMainForm::mmBodyCloseClick()
{
    if (m_message)
        m_message->Reading.CloseBody();
}

// item is left unchanged and an empty array returned when nothing is bound; cut may be null.
QByteArray TMainForm::ShownMessage(int &item, bool *cut) const
{
    if (!m_message)
        return {};
    item = m_message->Reading.CurMessItem();
    if (cut)
        *cut = m_message->Reading.Body().Truncated();
    return m_message->Reading.Body().BodyStream();
}

void TMainForm::mmAttachmentsClick()
{
    if (!m_message || !m_message->Reading.CanShowAttachments())
        return;
    if (!m_message->PartForm)
        BuildPartForm();
    TMessageReading &reading = m_message->Reading;
    TPartForm &dialog = *m_message->PartForm;
    // The part list is told whether HTML is the chosen format.
    dialog.LoadPartList(reading.MimeDecode(), m_message->Window.ShowFormat() == TShowFormat::Html);
    dialog.PlaceBeside(*this);
    // Only an accepted dialog with a selected part shows that part.
    if (dialog.exec() == QDialog::Accepted && dialog.SelOpt() >= 0 && m_message)
        reading.ShowPart(dialog.SelOpt());
}

void TMainForm::BuildPartForm()
{
    // A second call is a no-op, so the dialog keeps the save folder it was built with.
    if (!m_message || m_message->PartForm)
        return;
    // Built once, like the other dialogs: its save folder is the preferences' at this moment.
    m_message->PartForm = new TPartForm(m_message->Window.SaveFolder(), nullptr, this,
                                        m_stores ? &m_stores->WindowStore(kPartFormSection) : nullptr);
    connect(m_message->PartForm, &TPartForm::helpRequested, this, &TMainForm::ShowHelp);
}

TPartForm *TMainForm::PartForm() const
{
    return m_message ? m_message->PartForm : nullptr;
}

void TMainForm::SetMessageOpts()
{
    if (!m_message)
        return;
    // Which commands are on follows from the display state and whether spam checks are ticked.
    const TReadBodyOpts opts = ReadBodyOptsFor(DispState, m_message->Window.SpamChecksTicked());
    if (mmHeaderBody)
        mmHeaderBody->setEnabled(opts.Enabled(TBodyCmd::mmHeaderBody));
    if (mmBodyClose)
        mmBodyClose->setEnabled(opts.Enabled(TBodyCmd::mmBodyClose));
    m_message->Attachments->setEnabled(opts.Enabled(TBodyCmd::mmAttachments));
    // The mailbox closed (or began to) under an open message: the view goes with it.
    if ((DispState == DStateNone || DispState == DStateClosing)
        && (!MBRead->isHidden() || !HtmlViewer->isHidden() || !MBTitle->isHidden())) {
        m_message->Window.HideMessage();
        m_message->Window.HideProgress();
        MBListv->setVisible(true);
    }
}
