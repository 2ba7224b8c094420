// TMainForm: the window's own commands: the mailbox dialog, the header list's commands, the
// message button and the message's popup menu, and the enabled-command table applied to all of
// them in every display state.
#include "mainwindow/mailpop3.h"

#include "adapters/ForwardFontChooser.h"

#include "ColorButton.h"
#include "headerlist/HeaderListModel.h"
#include "session/MailboxSession.h"
#include "settings/Preferences.h"
#include "window/ReadBodyOpts.h"
#include "mailcols.h"
#include "mailhdrlist.h"
#include "mainwindow/mailpop3_tls.h"
#include "mailpref.h"
#include "mailserv.h"
#include "mailspam.h"
#include "zepsubs1.h"

#include <QAction>
#include <QCheckBox>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBrowser>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <algorithm>
#include <array>
#include <climits>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

// The commands of the enabled-command table by the names the window gives them. A command that is
// not (yet) in the window is left out.
constexpr std::array<std::pair<TBodyCmd, const char16_t *>, BodyCmdCount> kCommandNames = {{
    {TBodyCmd::mmMailboxOpen, u"mmMailboxOpen"},
    {TBodyCmd::mmOpenArchive, u"mmOpenArchive"},
    {TBodyCmd::doOpen, u"doOpen"},
    {TBodyCmd::mmPrefs, u"mmPrefs"},
    {TBodyCmd::mmServersEdit, u"mmServersEdit"},
    {TBodyCmd::mmServersNew, u"mmServersNew"},
    {TBodyCmd::ServList, u"ServList"},
    {TBodyCmd::mmSelectHeaders, u"mmSelectHeaders"},
    {TBodyCmd::mmMailboxClose, u"mmMailboxClose"},
    {TBodyCmd::doExit, u"doExit"},
    {TBodyCmd::mmExit, u"mmExit"},
    {TBodyCmd::mmHeaderBody, u"mmHeaderBody"},
    {TBodyCmd::mmRelayMessage, u"mmRelayMessage"},
    {TBodyCmd::mmHdrDelSel, u"mmHdrDelSel"},
    {TBodyCmd::mmHdrDelClr, u"mmHdrDelClr"},
    {TBodyCmd::mmHdrDelAll, u"mmHdrDelAll"},
    {TBodyCmd::mmHdrClrAll, u"mmHdrClrAll"},
    {TBodyCmd::mmRecheckforSpam, u"mmRecheckforSpam"},
    {TBodyCmd::mmDownloadHeadersAgain, u"mmDownloadHeadersAgain"},
    {TBodyCmd::mmMailReply, u"mmMailReply"},
    {TBodyCmd::mmBodyClose, u"mmBodyClose"},
    {TBodyCmd::mmAttachments, u"mmAttachments"},
    {TBodyCmd::mmPrint, u"mmPrint"},
    {TBodyCmd::mmSaveAs, u"mmSaveAs"},
}};

const QString kReadHint = u"Read the full text of the specified\nmessage from the server.  Double\n"
                          u"clicking on the header line also\nreads a message"_s;

// The popup's twins of the four display formats: each clicks its main item in the window's
// menu, and shows that item's mark.
void addFormatTwins(const QWidget &window, QMenu &popup)
{
    const std::array<std::pair<const char16_t *, const char16_t *>, 4> twins = {{
        {u"mpShowRaw", u"Show &Raw"}, {u"mpShowSimple", u"Show &Simple"},
        {u"mpShowDecoded", u"Show Decoded"}, {u"mpShowHTML", u"Show HTML"}}};
    const std::array<const char16_t *, 4> mains = {u"mShowRaw", u"mShowSimple", u"mShowDecoded", u"mShowHTML"};
    for (std::size_t i = 0; i < twins.size(); ++i) {
        QAction *main = window.findChild<QAction *>(QString::fromUtf16(mains[i]));
        QAction *twin = popup.addAction(QString::fromUtf16(twins[i].second));
        twin->setObjectName(QString::fromUtf16(twins[i].first));
        twin->setCheckable(true);
        if (!main)
            continue;
        twin->setChecked(main->isChecked());
        // The twin clicks its main item, which redisplays; the main item's mark comes back.
        QObject::connect(twin, &QAction::triggered, main, [main, twin] {
            twin->setChecked(main->isChecked());
            main->trigger();
        });
        QObject::connect(main, &QAction::toggled, twin, &QAction::setChecked);
    }
}

} // namespace

struct WindowCommands {
    HeaderListCommands Header;
    WidgetFontChooser Fonts;
    ForwardFontChooser Forward;
    bool MessageAllowed = false;   // the session enabled doMessage (headers were read)
    QAction *mpBodyClose = nullptr;
    QAction *mBodySelectAll = nullptr;
    QAction *mBodyCopy = nullptr;
    QAction *mBodyCallAll = nullptr;
};

void TMainForm::WindowCommandsDeleter::operator()(WindowCommands *commands) const
{
    delete commands;
}

void TMainForm::BuildWindowCommands()
{
    if (m_commands || !m_stores)
        return;   // a second instance ends before it has settings
    m_commands.reset(new WindowCommands);
    WindowCommands &c = *m_commands;

    // The mailbox dialog's two commands, before the preferences.
    mmServersNew = new QAction(u"&New POP3 Mailbox"_s, this);
    mmServersNew->setObjectName(u"mmServersNew"_s);
    connect(mmServersNew, &QAction::triggered, this, &TMainForm::mmServersNewClick);
    mmServersEdit = new QAction(u"&Edit POP3 Mailbox "_s, this);
    mmServersEdit->setObjectName(u"mmServersEdit"_s);
    connect(mmServersEdit, &QAction::triggered, this, &TMainForm::mmServersEditClick);
    if (QMenu *options = MenuTitled(u"&Options"_s)) {
        options->insertActions(mmPrefs, {mmServersNew, mmServersEdit});
        options->insertSeparator(mmPrefs);
    }

    BuildHeaderListCommands(c);

    // The progress bar of a message body under the progress text.
    PanelProgress->setFixedSize(300, 84);
    ProgressRead = new QProgressBar(PanelProgress);
    ProgressRead->setObjectName(u"ProgressRead"_s);
    ProgressRead->setRange(0, 100);
    ProgressRead->setGeometry(8, 56, 284, 20);

    // The read-message button, after the close button.
    doMessage = new QPushButton(u"Read Message"_s, PanelButtons);
    doMessage->setObjectName(u"doMessage"_s);
    doMessage->setToolTip(kReadHint);
    doMessage->setEnabled(false);
    connect(doMessage, &QPushButton::clicked, this, &TMainForm::doMessageClick);
    if (auto *row = qobject_cast<QHBoxLayout *>(doClose->parentWidget()->layout()))
        row->insertWidget(row->indexOf(doClose) + 1, doMessage);

    BuildBodyPopup(c);

    setMinimumSize(PanelButtons->width() + 8, PanelButtons->height() + menuBar()->sizeHint().height() + 160);
    MBListv->FitDateColumns();   // the user's locale is known now
    LoadWindowStorage();
    SetReadBodyOpts();
}

// The header list's commands, in their own menu before "View"; the column dialog.
void TMainForm::BuildHeaderListCommands(WindowCommands &c)
{
    ColsForm = new TColsForm(this);
    ColsForm->setObjectName(u"ColsForm"_s);
    ColsForm->SetHelpHandler([this](int context) { ShowHelp(context); });
    FontChooser = &c.Fonts;
    c.Forward.Target = &FontChooser;
    c.Header = CreateHeaderListCommands(*MBListv, *ColsForm, c.Forward, *this);
    QMenu *headers = new QMenu(u"&Headers"_s, this);
    headers->setObjectName(u"HeadersMenu"_s);
    headers->addActions({c.Header.mmHdrDelSel, c.Header.mmHdrDelClr, c.Header.mmHdrDelAll,
                         c.Header.mmHdrClrAll});
    headers->addSeparator();
    headers->addActions({c.Header.mmSelectHeaders, c.Header.mmHeaderListFont});
    if (QMenu *view = MenuTitled(u"&View"_s))
        menuBar()->insertMenu(view->menuAction(), headers);
    else
        menuBar()->addMenu(headers);
    MBListv->OnColWidthsSaved = [this] {
        SaveWindowStorage();
        if (m_servForm && m_servers.TotServers > 0)
            (void)m_servForm->ProcIniServ(false, 0);   // brings the archive commands up to date
    };
}

// The message's popup menu: the format twins, Close Message, the clipboard commands, and the
// HTML view's Remote Image and Print; the body views open it and take its shortcuts.
void TMainForm::BuildBodyPopup(WindowCommands &c)
{
    BodyPopup = new QMenu(this);
    BodyPopup->setObjectName(u"BodyPopup"_s);
    addFormatTwins(*this, *BodyPopup);
    BodyPopup->addSeparator();
    c.mpBodyClose = BodyPopup->addAction(u"Close &Message"_s);
    c.mpBodyClose->setObjectName(u"mBodyClose"_s);
    c.mpBodyClose->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    connect(c.mpBodyClose, &QAction::triggered, this, &TMainForm::mmBodyCloseClick);
    // The clipboard commands work on the view shown: the HTML view or the text.
    const auto addClipboardCommand = [this](const QString &caption, const QString &name, const QKeySequence &keys,
                                            auto act) {
        QAction *a = BodyPopup->addAction(caption);
        a->setObjectName(name);
        a->setShortcut(keys);
        connect(a, &QAction::triggered, this, [this, act] {
            if (HtmlViewer->isVisible())
                act(static_cast<QTextEdit &>(*HtmlViewer));
            else
                act(*MBRead);
        });
        return a;
    };
    c.mBodySelectAll = addClipboardCommand(u"Select &All"_s, u"mBodySelectAll"_s, QKeySequence(Qt::CTRL | Qt::Key_A),
                                           [](auto &view) { view.selectAll(); });
    c.mBodyCopy = addClipboardCommand(u"&Copy"_s, u"mBodyCopy"_s, QKeySequence(Qt::CTRL | Qt::Key_C),
                                      [](auto &view) { view.copy(); });
    c.mBodyCallAll = addClipboardCommand(u"C&opy All"_s, u"mBodyCallAll"_s,
                                         QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C), [](auto &view) {
                                             view.selectAll();
                                             view.copy();
                                         });
    AddHtmlPopupItems(BodyPopup);   // "Remote Image" and "Print"
    for (QAbstractScrollArea *view : {static_cast<QAbstractScrollArea *>(MBRead), static_cast<QAbstractScrollArea *>(HtmlViewer)}) {
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        view->addActions(BodyPopup->actions());   // the shortcuts work while the text has focus
        for (QAction *a : BodyPopup->actions())
            a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(view, &QWidget::customContextMenuRequested, this,
                [this, view](const QPoint &pos) { BodyPopup->popup(view->mapToGlobal(pos)); });
    }
}

void TMainForm::SetCommandOpts()
{
    if (!m_commands)
        return;
    const bool spamChecks = m_servForm
        && (m_servForm->ServDelInvAddr->isChecked() || m_servForm->ServDelSpam->isChecked());
    const TReadBodyOpts opts = ReadBodyOptsFor(DispState, spamChecks);
    for (const auto &[cmd, name] : kCommandNames) {
        const bool on = opts.Enabled(cmd);
        const QString objectName = QString::fromUtf16(name);
        if (QAction *a = findChild<QAction *>(objectName))
            a->setEnabled(on);
        else if (QWidget *w = findChild<QWidget *>(objectName))
            w->setEnabled(on);
    }
    // The close command is one command in two places: the menu item follows the button.
    if (QAction *closeMenu = findChild<QAction *>(u"mmMailboxClose"_s))
        closeMenu->setEnabled(doClose->isEnabled());
    // Work that runs events keeps its own commands off while it runs.
    if (m_archiveBusy) {
        mmOpenArchive->setEnabled(false);
        mmHeaderBody->setEnabled(false);
    }
    // The recheck needs the settings of the mailbox that was opened, not of the one selected now.
    SetFilterOpts();
    m_commands->Header.mmHeaderListFont->setEnabled(true);

    const bool shown = DispState == DStateShowHeaders || DispState == DStateShowBody
        || DispState == DStateShowArchHdrs || DispState == DStateShowArchBody;
    doMessage->setEnabled(shown && (m_commands->MessageAllowed || ArchiveFlag));
    const bool body = DispState == DStateShowBody || DispState == DStateShowArchBody;
    m_commands->mpBodyClose->setEnabled(body);
    doMessage->setText(body ? u"Close Message"_s : u"Read Message"_s);
    doMessage->setToolTip(body ? u"Finish reading a message and\nreturn to view headers. Double\n"
                                 u"clicking on the message also\ndisplays the headers"_s
                               : kReadHint);

    // The state label follows at once, not only with the next tick.
    PopState->setText(LitDState(DispState));
}

void TMainForm::ShowBodyProgress(int percent, qint64 doneBytes)
{
    if (!ProgressRead)
        return;
    ProgressRead->setValue(std::clamp(percent, 0, 100));
    LabelProgress->setText(u"Downloading Message Body\n"_s + QString::number(percent) + u"%    "_s
                           + IntToCStr(int(std::min<qint64>(doneBytes, INT_MAX))) + u" bytes"_s);
}

void TMainForm::doMessageClick()
{
    if (!doMessage->isEnabled())
        return;
    if (DispState == DStateShowBody || DispState == DStateShowArchBody)
        mmBodyCloseClick();
    else if (DispState != DStateNone)
        mmHeaderBodyClick();
}

void TMainForm::doCloseCommand()
{
    if (!doClose->isEnabled())
        return;   // the button and its menu twin share one state
    // "Stop Headers", "Stop Relaying" and "Stop Delete" only set flags: they act at once. A close
    // that arrives inside a nested wait ends the wait and runs when it has returned.
    const MailboxSession *session = Mailbox();
    const bool stop = RelayRunning() || (ArchiveFlag && m_archiveBusy)
        || (!ArchiveFlag && session && PopConnected() && !session->StopFlag());
    if (m_gate.Admit(stop ? TCmdKind::Stop : TCmdKind::Close, [this] { doCloseCommand(); }) != TGateVerdict::Run)
        return;
    if (RelayStopCommand() || ArchiveCloseCommand())
        return;
    if (DispState == DStateNone)
        return;   // nothing is open
    const CommandGate::Scope busy(m_gate);   // the deletion question waits with events flowing
    doCloseClick();
}

void TMainForm::EnableMessageButton(bool on)
{
    if (!m_commands)
        return;
    m_commands->MessageAllowed = on;
    SetCommandOpts();
}

void TMainForm::mmServersNewClick()
{
    if (!m_servForm || DispState != DStateNone)
        return;
    m_servForm->PlaceBeside(*this);
    m_servForm->SetNewServer();
    ClearTokenClient();   // a changed login asks for a new token
    m_servForm->exec();
    SetReadBodyOpts();
}

void TMainForm::mmServersEditClick()
{
    if (!m_servForm || DispState != DStateNone || ServList->currentText().isEmpty())
        return;
    m_servForm->PlaceBeside(*this);
    m_servForm->EditServer();
    ClearTokenClient();
    m_servForm->exec();
    SetReadBodyOpts();
}

void TMainForm::ApplyPreferences()
{
    if (!m_prefForm)
        return;
    const PrefSettings pref = m_prefForm->Values();
    MailListModel->SetMarkColours(ColorFromStored(pref.PrefColorDeleteMail), ColorFromStored(pref.PrefColorNewMail));
    std::array<QString, 3> titles;
    const QStringList defaults = DefaultHeaderStrings();
    for (std::size_t k = 0; k < titles.size(); ++k)
        titles[k] = defaults.value(int(KindExtra1 - 1 + k));
    if (const auto extra = ExtraHdrsFrom(pref.PrefExtraHdr))
        for (std::size_t k = 0; k < titles.size(); ++k)
            if (!(*extra)[k].Title.trimmed().isEmpty())
                titles[k] = (*extra)[k].Title.trimmed();
    MailListModel->SetExtraTitles(titles);
    ApplyFilterKeys(pref);
}
