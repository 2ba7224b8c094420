// TMainForm: the HTML view of a message (its images from the parts and from remote downloads),
// links, Reply, printing, Save As, word wrap, fonts and the Settings menu items that go with them.
// The decisions are HtmlImages', SendFill's and HtmlText's; this joins them to the widgets.
#include "mainwindow/mailpop3.h"

#include "ExceptionText.h"
#include "AppVersion.h"
#include "message/HtmlBounds.h"
#include "message/HtmlImages.h"
#include "message/HtmlText.h"
#include "HtmlViewer.h"
#include "PrintToFile.h"
#include "SecureFiles.h"
#include "session/MailboxSession.h"
#include "MessageBoxes.h"
#include "message/MessageDisplay.h"
#include "message/MessageReading.h"
#include "sending/SendFill.h"
#include "settings/SettingsStores.h"
#include "SslContext.h"
#include "TextControls.h"
#include "ViewDialogs.h"
#include "mailpref.h"
#include "mailsend.h"
#include "mailserv.h"
#include "zepsubs1.h"

#include <QAction>
#include <QFileInfo>
#include <QFrame>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPrinter>
#include <QTextDocument>
#include <QTextEdit>
#include <QUrl>

#include <exception>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr double kPrintTopMargin = 3.5;   // cm: room for the page header on page 1
// These three values and kPrintMaxPages go to PrintHtml in this order: top margin, the other
// margins, scale and page limit. Only page 1 gets a header from the callback there, so the top
// margin is the only larger one.
constexpr double kPrintMargin = 1.0;
constexpr double kPrintScale = 1.25;
constexpr int kPrintMaxPages = 99;

// The settings key for an action's mark is its object name plus "_Checked", for example
// "mmBodyWrap_Checked". It is used both to read and to write the mark, so renaming an action's
// object name leaves its stored mark behind.
QString checkedKey(const QAction *a)
{
    return a->objectName() + u"_Checked"_s;
}

} // namespace

// Holds the HTML view's state behind m_html: the image fetcher, the dialogs in use, the viewer,
// and the actions made by AddHtmlSettingsItems and AddHtmlFileCommands. The action pointers stay
// null until those two have run.
struct HtmlViewBinding {
    explicit HtmlViewBinding(THtmlImages::Host host) : Images(std::move(host)) {}
    THtmlImages Images;
    TQtViewDialogs QtDialogs;
    // Points either to m_env.viewDialogs or to QtDialogs in this same struct (see BindHtmlView),
    // so it is valid only as long as the binding is.
    IViewDialogs *Dialogs = nullptr;
    THtmlViewer *Viewer = nullptr;
    QAction *mmRemoteLinks = nullptr;
    QAction *mmRemoteImages = nullptr;
    QAction *mmTrackingImages = nullptr;
    QAction *mmBodyWrap = nullptr;
    QAction *mmBodyFont = nullptr;
    QAction *mmSendFont = nullptr;
    QAction *mmMailReply = nullptr;
    QAction *mmPrint = nullptr;
    QAction *mmSaveAs = nullptr;
    QAction *mpPrint = nullptr;
    QAction *mpRemoteImage = nullptr;
    // Set by OnImageOver only for addresses starting with "http", and cleared whenever the pointer
    // is over anything else. The popup and mpRemoteImageClick read it.
    QString LastHoverImage;
    QStringList HtmlHeaderBody = HtmlHeaderBodyLines();
    // The parts of the message shown, taken when its HTML is loaded: image requests may still
    // arrive while the view lays out, and must never reach a decoder that moved on.
    QList<TImagePart> Parts;
    // Aligned by index with Parts: PartBytes[i] is the data of Parts[i], or empty when that part
    // had no stream. Lookups use value(), which gives an empty array for an index out of range.
    QList<QByteArray> PartBytes;
};

// The viewer's callbacks capture this and read m_html, so they are cleared before the binding is
// deleted; a viewer that outlived it would otherwise call into freed state.
void TMainForm::HtmlViewDeleter::operator()(HtmlViewBinding *binding) const
{
    if (binding && binding->Viewer) {
        binding->Viewer->OnImageRequest = nullptr;
        binding->Viewer->OnHotSpotClick = nullptr;
        binding->Viewer->OnHotSpotCovered = nullptr;
        binding->Viewer->OnImageOver = nullptr;
    }
    delete binding;
}

THtmlImages &TMainForm::HtmlImages()
{
    return m_html->Images;
}

// When HtmlViewer is not a THtmlViewer, or the form is terminated, m_html stays null; the other
// methods here check for that. The binding is created before the viewer events, because those
// callbacks dereference m_html, and the actions exist before SetHtmlOpts enables them.
void TMainForm::BindHtmlView()
{
    auto *viewer = qobject_cast<THtmlViewer *>(HtmlViewer);
    if (!viewer || m_terminated)
        return;
    THtmlImages::Host host;
    host.logTime = [this](const QString &line) { AddDebugTime(line); };
    host.status = [this](const QString &text) { PopStatus->setText(text); };
    host.viewVisible = [this] { return !HtmlViewer->isHidden(); };
    // A finished download is inserted into this viewer under its source address; the pointer is
    // captured here rather than looked up later.
    host.displayImage = [viewer](const QString &src, const QByteArray &bytes) { viewer->InsertImage(src, bytes); };
    host.sslContext = [this]() -> TSslContext * { return PopSslContext(); };
    m_html.reset(new HtmlViewBinding(std::move(host)));
    HtmlViewBinding &b = *m_html;
    b.Viewer = viewer;
    b.Dialogs = m_env.viewDialogs ? m_env.viewDialogs : &b.QtDialogs;
    BindHtmlViewerEvents(*viewer);
    AddHtmlSettingsItems();
    AddHtmlFileCommands();
    SetHtmlOpts();
}

// The viewer asks for images, reports the link and image under the pointer, and passes link
// clicks on.
void TMainForm::BindHtmlViewerEvents(THtmlViewer &viewer)
{
    // Only images from the message's parts are returned directly, decoded at once. A remote image
    // is at most queued and arrives later through displayImage. A part image that AdmitImage
    // refuses, or that fails to decode, shows nothing. Both remote settings are read again at each
    // request.
    viewer.OnImageRequest = [this](const QString &src) -> std::optional<QImage> {
        HtmlViewBinding &hb = *m_html;
        const TImageAnswer a = ResolveImageRequest(src, hb.Parts, hb.mmRemoteImages->isChecked(),
                                                   hb.mmTrackingImages->isChecked());
        for (const QString &line : a.logs)
            AddDebugTime(line);
        if (a.kind == TImageAnswer::Part) {
            const QByteArray bytes = hb.PartBytes.value(a.part);
            QImage image;
            if (hb.Viewer->AdmitImage(src, bytes) && image.loadFromData(bytes))
                return image;
            return std::nullopt;
        }
        if (a.queue)
            hb.Images.Queue(src, u"Html Image Queued for Download: "_s);
        return std::nullopt;
    };
    viewer.OnHotSpotCovered = [this](const QString &src) {
        // The address comes from the mail: an override in it would turn the shown text around.
        PopStatus->setText(src.isEmpty() ? QString() : u"URL: "_s + BlankControls(src) + u"     "_s);
    };
    viewer.OnHotSpotClick = [this](const QString &src) {
        try {
            // The test is case-insensitive and matches "mailto:" anywhere in the address, so such
            // links go to the send form whatever the Remote Links setting is. Other links open
            // only when Remote HTML Links is checked and IsWebLink accepts them.
            if (src.toLower().contains(u"mailto:"_s)) {
                MailToLink(src);
            } else if (m_html->mmRemoteLinks->isChecked()) {
                if (IsWebLink(src)) {
                    AddDebugTime(u"Launching URL: "_s + BlankControls(src));
                    (void)m_env.openUrl(QUrl(src));
                }
            } else {
                PopStatus->setText(u"External Links Not Enabled"_s);
                AddDebugTime(u"External Links Not Enabled"_s);
            }
        } catch (...) {
            // Any failure while handling a link is only logged; nothing is thrown back into the
            // viewer.
            AddDebugTime(u"Exception handling link: "_s + BlankControls(src));
        }
    };
    viewer.OnImageOver = [this](const QString &src) {
        m_html->LastHoverImage.clear();
        // "http" also covers "https"; a cid: part image or anything else leaves the field empty,
        // which disables Remote Image.
        if (src.startsWith(u"http"_s) && !src.startsWith(u"cid:"_s))
            m_html->LastHoverImage = src;
        m_html->mpRemoteImage->setEnabled(!m_html->LastHoverImage.isEmpty());
    };
}

// The Settings menu items live with the display formats; the first four keep their marks.
void TMainForm::AddHtmlSettingsItems()
{
    HtmlViewBinding &b = *m_html;
    // The items go into the menu that owns mShowRaw. If that parent is not a QMenu, add creates
    // actions owned by the window that sit in no menu.
    QMenu *view = qobject_cast<QMenu *>(mShowRaw->parent());
    const auto add = [this](QMenu *menu, const char16_t *name, const QString &caption, bool checkable) {
        QAction *a = menu ? menu->addAction(caption) : new QAction(caption, this);
        a->setObjectName(QString::fromUtf16(name));
        a->setCheckable(checkable);
        return a;
    };
    if (view)
        view->addSeparator();
    b.mmRemoteLinks = add(view, u"mmRemoteLinks", u"Remote HTML &Links"_s, true);
    b.mmRemoteImages = add(view, u"mmRemoteImages", u"Remote HTML &Images"_s, true);
    b.mmTrackingImages = add(view, u"mmTrackingImages", u"Allow Tracking HTML Images"_s, true);
    b.mmBodyWrap = add(view, u"mmBodyWrap", u"&Word Wrap"_s, true);
    b.mmBodyFont = add(view, u"mmBodyFont", u"Set &Body Font"_s, false);
    b.mmSendFont = add(view, u"mmSendFont", u"Set S&end Font"_s, false);
    if (m_stores) {
        const IniStore &store = m_stores->WindowStore(kMainWindowSection);
        // Only the exact string "True" checks an item; a missing key reads as "False" and leaves
        // it unchecked.
        for (QAction *a : {b.mmRemoteLinks, b.mmRemoteImages, b.mmTrackingImages, b.mmBodyWrap})
            a->setChecked(store.ReadString(kMainWindowSection, checkedKey(a), u"False"_s) == u"True"_s);
    }
    // Each toggle writes its mark and flushes the file at once; the result of UpdateFile is
    // ignored.
    const auto storeMark = [this](QAction *a) {
        if (!m_stores)
            return;
        IniStore &store = m_stores->WindowStore(kMainWindowSection);
        store.WriteString(kMainWindowSection, checkedKey(a), a->isChecked() ? u"True"_s : u"False"_s);
        (void)store.UpdateFile();
    };
    // Links and remote images change how the shown message is displayed, so both redisplay it.
    // Tracking images is only stored and applies from the next image request on.
    const auto redisplay = [this] {
        if (TMessageReading *reading = MessageReading())
            reading->ShowTypeChanged();
    };
    connect(b.mmRemoteLinks, &QAction::triggered, this, [storeMark, redisplay, a = b.mmRemoteLinks] {
        storeMark(a);
        redisplay();
    });
    connect(b.mmRemoteImages, &QAction::triggered, this, [storeMark, redisplay, a = b.mmRemoteImages] {
        storeMark(a);
        redisplay();
    });
    connect(b.mmTrackingImages, &QAction::triggered, this, [storeMark, a = b.mmTrackingImages] { storeMark(a); });
    const auto applyWrap = [this] {
        MBRead->setLineWrapMode(m_html->mmBodyWrap->isChecked() ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    };
    // Run once here so that the stored mark applies to MBRead from the start, not only after the
    // first toggle.
    applyWrap();
    connect(b.mmBodyWrap, &QAction::triggered, this, [storeMark, applyWrap, a = b.mmBodyWrap] {
        storeMark(a);
        applyWrap();
    });
    connect(b.mmBodyFont, &QAction::triggered, this, &TMainForm::mmBodyFontClick);
    connect(b.mmSendFont, &QAction::triggered, this, &TMainForm::mmSendFontClick);
}

// Reply, Print and Save As in the File menu, and the body popup's Print and Remote Image.
void TMainForm::AddHtmlFileCommands()
{
    HtmlViewBinding &b = *m_html;
    b.mmMailReply = new QAction(u"Re&ply to Message"_s, this);
    b.mmMailReply->setObjectName(u"mmMailReply"_s);
    b.mmPrint = new QAction(u"&Print"_s, this);
    b.mmPrint->setObjectName(u"mmPrint"_s);
    b.mmPrint->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    b.mmSaveAs = new QAction(u"Save As"_s, this);
    b.mmSaveAs->setObjectName(u"mmSaveAs"_s);
    b.mmSaveAs->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S));
    // The three commands go before mmBodyClose in the menu that owns mmExit; when that parent is
    // not a QMenu they are placed in no menu.
    if (auto *file = qobject_cast<QMenu *>(mmExit->parent()))
        file->insertActions(mmBodyClose, {b.mmMailReply, b.mmPrint, b.mmSaveAs});
    connect(b.mmMailReply, &QAction::triggered, this, &TMainForm::mmMailReplyClick);
    connect(b.mmPrint, &QAction::triggered, this, &TMainForm::mmPrintClick);
    connect(b.mmSaveAs, &QAction::triggered, this, &TMainForm::mmSaveAsClick);

    // The body popup's print and remote image commands; AddHtmlPopupItems puts them in the popup.
    b.mpPrint = new QAction(u"Print"_s, this);
    b.mpPrint->setObjectName(u"mpPrint"_s);
    b.mpRemoteImage = new QAction(u"Remote Image"_s, this);
    b.mpRemoteImage->setObjectName(u"mpRemoteImage"_s);
    b.mpRemoteImage->setEnabled(false);
    connect(b.mpPrint, &QAction::triggered, this, &TMainForm::mmPrintClick);
    connect(b.mpRemoteImage, &QAction::triggered, this, &TMainForm::mpRemoteImageClick);
}

void TMainForm::AddHtmlPopupItems(QMenu *popup)
{
    if (!m_html || !popup)
        return;
    popup->addSeparator();
    popup->addAction(m_html->mpRemoteImage);
    popup->addAction(m_html->mpPrint);
    // As the popup opens: "Remote Image" only for a remote image under the pointer.
    connect(popup, &QMenu::aboutToShow, this, [this] {
        // Reset each time the popup opens, so it is enabled only while a remote image was the last
        // thing hovered.
        m_html->mpRemoteImage->setText(u"Remote Image"_s);
        m_html->mpRemoteImage->setEnabled(!m_html->LastHoverImage.isEmpty());
    });
}

void TMainForm::SetHtmlOpts()
{
    if (!m_html)
        return;
    // Reply, both Print items and Save As are enabled only while a body is shown, live or
    // archived. DispState must already hold the new state when this is called.
    const bool shown = DispState == DStateShowBody || DispState == DStateShowArchBody;
    m_html->mmMailReply->setEnabled(shown);
    m_html->mmPrint->setEnabled(shown);
    m_html->mpPrint->setEnabled(shown);
    m_html->mmSaveAs->setEnabled(shown);
}

void TMainForm::HtmlShowPart(const QString &html)
{
    auto *viewer = qobject_cast<THtmlViewer *>(HtmlViewer);
    TMessageReading *reading = MessageReading();
    if (!m_html || !viewer || !reading)
        return;
    HtmlViewBinding &b = *m_html;
    try {
        AddDebug(u"!! Display HTML Content"_s);
        b.Parts.clear();
        b.PartBytes.clear();
        const TMimeDecodeEx &mime = reading->MimeDecode();
        // The count is capped by both sources, so indexing PartInfos stays in range. For example,
        // DecParts 5 with 3 PartInfos gives 3 parts.
        const int parts = std::min<int>(mime.DecParts(), int(mime.PartInfos.size()));
        for (int i = 0; i < parts; ++i) {
            const TPartInfo &p = mime.PartInfos[std::size_t(i)];
            // The name falls back to the file name when the part has none.
            b.Parts.append({p.PName.isEmpty() ? p.PFileName : p.PName, p.PContentId, p.PSize});
            b.PartBytes.append(p.PartStream ? p.PartStream->data() : QByteArray());
        }
        // The log reports the original size with thousands separators, for example 1,234,567,
        // while the view gets only the first HtmlViewMaxChars characters.
        const TViewHtml shown = HtmlForView(html, HtmlViewMaxChars);
        if (shown.Cut)
            AddDebugTime(u"HTML Too Large for the View, Showing Only Its First Part of "_s
                         + AddThouSeps(QString::number(html.size())) + u" Characters"_s);
        viewer->Clear();
        // The images of the message's parts are judged before anything is laid out, so the note
        // can say what is left out; a remote image is judged when it arrives.
        const TBoundedHtml bounded = BoundHtmlForView(shown.Html, [&b, viewer](const QString &src) {
            const TImageAnswer a = ResolveImageRequest(src, b.Parts, false, false);
            // Keeps anything that is not a part, and any part that AdmitImage accepts. Remote
            // checks are passed as false so that no remote image is decided at this point.
            return a.kind != TImageAnswer::Part || viewer->AdmitImage(src, b.PartBytes.value(a.part));
        });
        if (bounded.Flattened > 0)
            AddDebugTime(u"HTML Nested Too Deeply for the View, "_s + QString::number(bounded.Flattened)
                         + u" Tables or Elements Shown Flattened"_s);
        if (bounded.LeftOutImages > 0)
            AddDebugTime(u"HTML Images Too Large for the View, "_s + QString::number(bounded.LeftOutImages)
                         + u" Left Out"_s);
        viewer->show();
        viewer->LoadHtml(bounded.Html);
        // Started after LoadHtml, by which time the layout has asked for its images and queued the
        // remote ones.
        b.Images.StartQueued();
    } catch (const std::exception &e) {
        const QString text = u"Error Displaying HTML Email - "_s + ExceptionText(e);
        PopStatus->setText(text);
        AddDebugTime(text);
    }
}

void TMainForm::HtmlStopImages()
{
    if (!m_html)
        return;
    // Downloads stop and the parts are forgotten, so an image request arriving late resolves to
    // nothing from the old message.
    m_html->Images.HttpStopSessions();
    m_html->Images.ResetCounters();
    m_html->Parts.clear();   // the parts of the message shown go with it
    m_html->PartBytes.clear();
    m_html->LastHoverImage.clear();
    m_html->mpRemoteImage->setEnabled(false);
}

DownloadSlotView TMainForm::HttpSlot(int slot) const
{
    // Gives an empty slot view when there is no HTML binding.
    return m_html ? m_html->Images.Slot(slot) : DownloadSlotView{};
}

void TMainForm::HttpStopSlot(int slot)
{
    if (m_html)
        m_html->Images.HttpStopSlot(slot);
}

void TMainForm::HttpAbortAll()
{
    if (m_html)
        m_html->Images.HttpStopSessions();
}

void TMainForm::mpRemoteImageClick()
{
    if (!m_html || !m_html->LastHoverImage.startsWith(u"http"_s))
        return;
    // Clearing the address means a second click without hovering again queues nothing.
    const QString address = std::exchange(m_html->LastHoverImage, QString());
    m_html->Images.QueueSingle(address);
}

namespace {

QString mailFrom(TServForm *serv)
{
    // Gives an empty sender without a server form; FillSendForm then leaves the From field as it
    // is.
    return serv ? serv->Settings().ServMailFrom : QString();
}

} // namespace

void TMainForm::MailToLink(const QString &link)
{
    // The global MailToLink is called here, not this member. When it gives no fill, nothing opens.
    if (const std::optional<TSendFill> fill = ::MailToLink(link, mailFrom(m_servForm)))
        FillSendForm(*fill);
}

void TMainForm::mmMailReplyClick()
{
    if (DispState != DStateShowBody && DispState != DStateShowArchBody)
        return;
    TMessageReading *reading = MessageReading();
    // Needs a shown header and a current item of 0 or more.
    if (!reading || !reading->ShownHeader() || reading->CurMessItem() < 0)
        return;
    // An embedded message shown through the attachments is answered to its own sender.
    const TShownHeader &shown = *reading->ShownHeader();
    FillSendForm(MailReply(shown.From, shown.Subject, mailFrom(m_servForm)));
}

void TMainForm::mmPrintClick()
{
    TMessageReading *reading = MessageReading();
    if (!m_html || !reading || reading->CurMessItem() < 0)
        return;
    // The header block is the shown message's, also of an embedded one.
    const std::optional<TShownHeader> &shown = reading->ShownHeader();
    const auto printFailed = [this](const QPrinter &printer, const QString &why) {
        if (why.isEmpty())
            return;
        const QString text = u"Failed to Print to File "_s + printer.outputFileName() + u" - "_s + why;
        PopStatus->setText(text);
        AddDebugTime(text);
    };
    // The text view is printed when it is visible; otherwise the HTML view is printed when it is
    // visible. With neither shown, nothing prints.
    if (!MBRead->isHidden()) {
        QPrinter printer;
        if (!m_html->Dialogs->Print(printer, this) || MBRead->isHidden())
            return;   // a message closed while the dialog was up prints nothing
        FinishReadView();   // the whole text is printed, not the part filled so far (after the dialog,
                            // in which another fill may have begun)
        QTextDocument doc;
        doc.setDefaultFont(MBRead->font());
        QString text = MBRead->toPlainText();
        // The header block is prepended only when the title strip is visible and a header exists.
        if (!MBTitle->isHidden() && shown)
            text.prepend(PrintHeaderBlock(shown->From, shown->To, shown->CC, shown->DateText, shown->Subject));
        doc.setPlainText(text);
        printer.setDocName(u"Tarvolin"_s);
        // PrintSafely gives error text, where empty means success, and printFailed ignores empty
        // text.
        printFailed(printer, PrintSafely(printer, [&doc](QPrinter &to) { doc.print(&to); }));
        return;
    }
    if (HtmlViewer->isHidden())
        return;
    QPrinter printer;
    if (!m_html->Dialogs->Print(printer, this))
        return;
    try {
        printer.setDocName(u"Tarvolin"_s);
        // Without a shown header the text is empty, so even page 1 prints with no header.
        const QString header = shown ? PrintHeaderHtml(m_html->HtmlHeaderBody.join(u"\r\n"_s), shown->From,
                                                       shown->To, shown->CC, shown->DateText, shown->Subject)
                                     : QString();
        printFailed(printer, PrintSafely(printer, [this, &header](QPrinter &to) {
                        m_html->Viewer->PrintHtml(to, [header](int page) { return page == 1 ? header : QString(); },
                                                  kPrintTopMargin, kPrintMargin, kPrintScale, kPrintMaxPages);
                    }));
    } catch (const std::exception &e) {
        AddDebugTime(u"!! Exception Printing Page: "_s + ExceptionText(e));
    }
}

void TMainForm::mmSaveAsClick()
{
    if (!m_html || (DispState != DStateShowBody && DispState != DStateShowArchBody))
        return;
    // The proposed folder is empty when there is no preferences form.
    const QString folder = m_prefForm ? m_prefForm->Values().PrefDirSave : QString();
    TMessageReading *reading = MessageReading();
    const TMailItem *item = reading ? reading->ShownItem() : nullptr;
    const std::optional<TSaveChoice> choice
        = m_html->Dialogs->SaveMessageAs(this, folder, SaveAsProposedName(item ? item->HdrSubject : QString()));
    if (!choice || choice->Path.isEmpty())
        return;
    const QString path = SaveAsFileName(choice->Path, choice->FilterIndex);
    // The dialog asked about the name typed, not about the one ".txt" made of it.
    if (path != choice->Path && QFileInfo::exists(path)
        && m_env.messages->Ask(kAppTitle.toString(), path + u" already exists.\nDo you want to replace it?"_s,
                               MsgIcon::Warning, {MsgButton::Yes, MsgButton::No})
            != MsgButton::Yes)
        return;
    // The HTML view shown: its text, not the empty text view; the whole text, not the part filled.
    FinishReadView();
    // Takes the HTML viewer's text when that view is shown, otherwise MBRead's.
    const QString text = HtmlViewer->isHidden() ? MBRead->toPlainText() : HtmlViewer->toPlainText();
    // A link or FIFO planted under the name is replaced, never written through nor waited on.
    const SaveResult saved = SaveFileAtomically(path, text.toUtf8(), FileAccess::Shared);
    // On failure the status and the log get the reason, and no success message follows.
    if (!saved.ok) {
        const QString why = u"Failed to Save Message As "_s + path + u" - "_s + saved.error;
        PopStatus->setText(why);
        AddDebugTime(why);
        return;
    }
    PopStatus->setText(u"Message Saved As "_s + path);
}

void TMainForm::mmBodyFontClick()
{
    if (!m_html)
        return;
    // In the HTML view only the document's default font changes. In the text view MBRead and
    // MBTitle change together. A cancelled dialog (nullopt) changes nothing.
    if (!HtmlViewer->isHidden()) {
        if (const std::optional<QFont> font = m_html->Dialogs->Font(this, HtmlViewer->document()->defaultFont()))
            HtmlViewer->document()->setDefaultFont(*font);
        return;
    }
    if (const std::optional<QFont> font = m_html->Dialogs->Font(this, MBRead->font())) {
        MBRead->setFont(*font);
        MBTitle->setFont(*font);
    }
}

void TMainForm::mmSendFontClick()
{
    TSendForm *send = SendForm();
    if (!m_html || !send)
        return;
    // Does nothing when there is no send form yet.
    if (const std::optional<QFont> font = m_html->Dialogs->Font(this, send->SendBody->font()))
        send->SetTextFont(*font);
}

void TMainForm::FillSendForm(const TSendFill &fill)
{
    // The text starts empty; the sender is the mailbox's, also when the dialog was open already.
    ComposeMail(fill.SendTo, fill.SendSubject, QString());
    // When the send form is not visible after ComposeMail, From and focus are left untouched.
    if (TSendForm *send = SendForm(); send && send->isVisible()) {
        if (!fill.SendFrom.isEmpty())
            send->SendFrom->setText(fill.SendFrom);
        send->SendSubject->setFocus();
    }
}
