// TMainForm: the send, relay and address book dialogs and their commands; queueing a composed
// message through the mail queue (StartSendMail).
#include "mainwindow/mailpop3.h"

#include "mainwindow/SendBinding.h"

#include "store/ArchiveFiles.h"
#include "headerlist/HeaderListModel.h"
#include "sending/MailSending.h"
#include "session/MailboxSession.h"
#include "session/SessionTexts.h"
#include "sending/RelayRun.h"
#include "mailhdrlist.h"
#include "zepsubs1.h"
#include "MessageBoxes.h"
#include "NetRestEmail.h"
#include "security/OAuthClients.h"
#include "debugwin.h"
#include "mailaddr.h"
#include "mailqu.h"
#include "mailpref.h"
#include "mailrely.h"
#include "mailsend.h"
#include "mailserv.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QDateTime>
#include <QFileInfo>
#include <QLineEdit>

#include "Pop3Prot.h"

using namespace Qt::Literals::StringLiterals;

// Binds the send, relay, address book and mail queue commands to the main window. BindSending
// builds one SendBinding with a host port and a relay window port of callbacks, then the mail
// queue, the relay run over that queue, and the address book, relay and send dialogs, and adds the
// actions to the menus. Relay bodies from the mailbox session go to the relay run. doSendMailClick
// opens the send dialog and ComposeMail fills it; mmRelayMessageClick asks for a target, then
// relays either the message on screen or the selected ones. PrepareSmtpOAuth fills the OAuth REST
// client for an SMTP login, and every entry point does nothing while no binding exists.
void TMainForm::SendBindingDeleter::operator()(SendBinding *binding) const
{
    delete binding;
}

void TMainForm::BindSending()
{
    if (!m_stores || m_send)
        return;   // a second instance ends before it has settings
    // The binding must exist before any port callback runs: Queue dereferences m_send, whose queue
    // is set just below.
    m_send.reset(new SendBinding(*this, SendHostPort{
        .AdmitWork = [this] { return m_gate.Admit(TCmdKind::Work) == TGateVerdict::Run; },
        .DebugFromPrefs = [this] { return DebugFromPrefs(); },
        .PresentDebug = [this] { PresentDebugWindow(); },
        .Mailbox = [this] { return m_servForm ? m_servForm->Settings() : ServSettings{}; },
        .Queue = [this]() -> IMailQueuePort & { return *m_send->Queue; },
        .PrepareOAuth = [this](const QString &h, const QString &u, const QString &p, const QString &t) {
            return PrepareSmtpOAuth(h, u, p, t);
        },
        .Log = [this](const QString &text) { AddDebugTime(text); },
        .EnableSendCommand = [this] { doSendMail->setEnabled(true); },
        .ShowHelp = [this](int context) { ShowHelp(context); },
    }, RelayWindowPort{
        .Connected = [this] { return PopConnected(); },
        .Client = [this]() -> TCustomPop3Cli & { return PopClient(); },
        .SendCommandsChanged = [this] { SetSendOpts(); },
    }));
    SendBinding &sb = *m_send;
    sb.Queue = MakeZepMailQueue();
    // The relay run needs the queue, so it is made after it.
    sb.Relay = std::make_unique<RelayRun>(sb.RelayWin, *sb.Queue);
    // Relay bodies reach the run only if a session existed when sending was bound.
    if (MailboxSession *session = Mailbox())
        session->OnRelayBody = [this](qint64 messNr, const QByteArray &message, bool cut) {
            if (m_send)
                m_send->Relay->BodyArrived(messNr, message, cut);
        };
    // The address book comes first because the relay and send dialogs are given references to it.
    sb.AddrForm = new TAddrForm(m_stores->Gen(), this);
    connect(sb.AddrForm, &TAddrForm::helpRequested, this, &TMainForm::ShowHelp);
    sb.RelayForm = new TRelayForm(*sb.AddrForm, *this);
    sb.SendForm = new TSendForm(sb.Host, *sb.AddrForm, m_stores->WindowStore(kSendFormSection),
                                *m_env.messages, *this);

    doSendMail = new QAction(u"&Send Mail"_s, this);
    doSendMail->setObjectName(u"doSendMail"_s);
    connect(doSendMail, &QAction::triggered, this, &TMainForm::doSendMailClick);
    mmRelayMessage = new QAction(u"Re&lay Message(s)"_s, this);
    mmRelayMessage->setObjectName(u"mmRelayMessage"_s);
    connect(mmRelayMessage, &QAction::triggered, this, &TMainForm::mmRelayMessageClick);
    mmAddrBook = new QAction(u"Address Book"_s, this);
    mmAddrBook->setObjectName(u"mmAddrBook"_s);
    connect(mmAddrBook, &QAction::triggered, this, &TMainForm::mmAddrBookClick);
    ViewMailQueue = new QAction(u"View Mail Queue"_s, this);
    ViewMailQueue->setObjectName(u"ViewMailQueue"_s);
    connect(ViewMailQueue, &QAction::triggered, this, &TMainForm::ViewMailQueueClick);

    // The commands go into the Mailbox menu, or the File menu when there is none, before Exit;
    // without Exit in that menu they and the separator are appended at the end.
    QMenu *mail = MenuTitled(u"&Mailbox"_s);
    if (!mail)
        mail = MenuTitled(u"&File"_s);
    if (mail) {
        QAction *exit = mail->actions().contains(mmExit) ? mmExit : nullptr;
        mail->insertActions(exit, {mmRelayMessage, doSendMail});
        mail->insertSeparator(exit);
    }
    if (QMenu *options = MenuTitled(u"&Options"_s))
        options->insertActions(mmDebugWindow, {mmAddrBook, ViewMailQueue});
    // Sets the relay command's initial state.
    SetSendOpts();
}

TSendForm *TMainForm::SendForm() const
{
    return m_send ? m_send->SendForm : nullptr;
}

TAddrForm *TMainForm::AddrForm() const
{
    return m_send ? m_send->AddrForm : nullptr;
}

TRelayForm *TMainForm::RelayForm() const
{
    return m_send ? m_send->RelayForm : nullptr;
}

bool TMainForm::RelayRunning() const
{
    // Relay is always set once m_send exists.
    return m_send && m_send->Relay->Running();
}

void TMainForm::SetSendOpts()
{
    if (!m_send || !mmRelayMessage)
        return;
    // A mailbox that closed while a body was awaited ends the run.
    if (!(PopConnected() || ArchiveFlag) && m_send->Relay->Running())
        m_send->Relay->ConnectionLost();
    // The enabled-command table decides by display state; a running relay keeps the command off.
    if (m_send->Relay->Running())
        mmRelayMessage->setEnabled(false);
}

bool TMainForm::RelayStopCommand()
{
    if (!RelayRunning())
        return false;
    m_send->Relay->Stop();
    AddDebugTime(u"Stop Relaying Button Pressed"_s);
    return true;
}

// Returns false, leaving the REST client unchanged, when there is no REST client or no OAuth setup
// for this host and account. The client ids are read from the deployment on each call.
bool TMainForm::PrepareSmtpOAuth(const QString &host, const QString &user, const QString &password,
                                 const QString &tenant)
{
    TNetRestEmail *rest = RestEmail();
    const OAuthClients clients = ReadDeploymentOAuthClients(m_env.baseDir, m_env.appBaseDir);
    const std::optional<SmtpOAuthSetup> setup = SmtpOAuthSetupFor(host, user, password, tenant, clients);
    if (!rest || !setup)
        return false;
    rest->RestEmailType = setup->Microsoft ? TNetRestEmail::RestEmailMSSmtp : TNetRestEmail::RestEmailGoogle;
    rest->ClientId = setup->Client.ClientId;
    rest->ClientSecret = setup->Client.ClientSecret;
    rest->MsUserAuth = setup->UserAuth;
    rest->AccountHint = setup->AccountHint;
    rest->RefrToken = setup->RefreshToken;
    // Without a preference form the debug level and the browser type stay as they were.
    if (m_prefForm) {
        const PrefSettings pref = m_prefForm->Values();
        if (DiagnosticsOn(pref))
            rest->DebugLevel = TNetRestEmail::DebugConn;
        rest->OAAuthType = pref.PrefExtBrowser ? TNetRestEmail::OAuthTypeWeb : TNetRestEmail::OAuthTypeEmbed;
    }
    return true;
}

void TMainForm::mmAddrBookClick()
{
    if (!m_send)
        return;
    TAddrForm &book = *m_send->AddrForm;
    // The list is reloaded on each opening, so changes made elsewhere are shown.
    book.LoadAddrList();
    (void)book.ExecFor(*this, *this);
}

void TMainForm::doSendMailClick()
{
    if (!m_send)
        return;
    if (m_gate.Admit(TCmdKind::Work) != TGateVerdict::Run)
        return;   // something runs, or the program is ending
    // With no mailbox defined the status line says so and nothing opens.
    if (m_servers.TotServers == 0) {
        PopStatus->setText(sessiontext::kNoServer.toString());
        m_env.messages->Beep();
        return;
    }
    // The window placement is written before the dialog opens.
    const QRect g = geometry();
    (void)WriteWindowPlacement(m_stores->WindowStore(kMainWindowSection), kMainWindowSection,
                               {g.left(), g.top(), g.width(), g.height(), isMaximized()});
    if (m_servForm)
        (void)m_servForm->ProcIniServ(false, 0);   // a read never fails
    if (m_diag.debugflag() && m_debug)
        m_debug->Present(false);
    doSendMail->setEnabled(false);   // the send dialog enables it again
    MailQuStart();
    TSendForm &form = *m_send->SendForm;
    // The From field starts with the current mailbox's sender address, or empty without a server
    // form.
    form.Reset(m_servForm ? m_servForm->Settings().ServMailFrom : QString());
    form.show();
    form.raise();
    form.SendTo->setFocus();
}

void TMainForm::ComposeMail(const QStringList &to, const QString &subject, const QString &body)
{
    if (!m_send)
        return;
    // If the dialog is hidden it is opened first; it may stay hidden, as when the gate refuses or
    // no mailbox is defined.
    if (!m_send->SendForm->isVisible()) {
        doSendMailClick();
        if (!m_send->SendForm->isVisible())
            return;   // no mailbox defined: said so
    }
    m_send->SendForm->ShowMessage(to, subject, body);
}

void TMainForm::mmRelayMessageClick()
{
    // An empty list has nothing to relay; a non-empty one with no selection gets a message and a
    // beep.
    if (!m_send || MailListModel->rowCount() == 0)
        return;
    const QList<int> rows = MBListv->SelectedRows();
    if (rows.isEmpty()) {
        PopStatus->setText(relaytext::kMustSelect.toString());
        AddDebugTime(relaytext::kMustSelect.toString());
        m_env.messages->Beep();
        return;
    }
    // Nothing starts while a relay runs or while neither a mailbox nor an archive is open.
    if (m_send->Relay->Running() || !(PopConnected() || ArchiveFlag))
        return;
    if (m_gate.Admit(TCmdKind::Work) != TGateVerdict::Run)
        return;   // something runs, or the program is ending
    // Close or Exit arriving while the dialog is open closes it: nothing is sent.
    const CommandGate::Scope busy(m_gate, [dialog = QPointer<TRelayForm>(m_send->RelayForm)] {
        if (dialog && dialog->isVisible())
            dialog->reject();
    });
    if (m_diag.debugflag() && m_debug)
        m_debug->Present(false);
    MailQuStart();

    TRelayForm &dialog = *m_send->RelayForm;
    dialog.PlaceBeside();
    dialog.RelayTo->setText(m_relayTo);
    // Cancelled dialog or cancelled gate: nothing is saved or sent.
    if (dialog.exec() != QDialog::Accepted || m_gate.Cancelled())
        return;
    // The target is remembered for the next opening and saved with the mailbox settings.
    m_relayTo = dialog.RelayTo->text();
    if (m_servForm && !m_servForm->ProcIniServ(true, 0))   // keeps RelayTo with the mailbox
        AddDebugTime(u"Failed to Save Mailbox Settings"_s);
    if (!(PopConnected() || ArchiveFlag) || m_send->Relay->Running())
        return;   // the mailbox closed while the dialog was open

    RelayRun::Target target;
    target.RelayTo = m_relayTo;
    target.Serv = m_servForm ? m_servForm->Settings() : ServSettings{};
    // The relay run calls back here to prepare an OAuth login for the SMTP server.
    target.OAuth = [this](const QString &h, const QString &u, const QString &p, const QString &t) {
        return PrepareSmtpOAuth(h, u, p, t);
    };

    // The message shown, when its whole text is at hand.
    if ((DispState == DStateShowBody || DispState == DStateShowArchBody) && target.Serv.ServMaxMess == 0) {
        int item = -1;
        bool cut = false;
        QByteArray body = ShownMessage(item, &cut);
        // For an archive item the body is trimmed by CutArchiveTail before relaying.
        if (const TMailItem *shown = MailListModel->Item(item); shown && ArchiveFlag)
            CutArchiveTail(*shown, body);
        if (!body.isEmpty() && item >= 0) {
            // The body is closed before the relay of that one item starts; an empty body or no
            // item falls through to the selection.
            mmBodyCloseClick();
            m_send->Relay->StartShown(item, body, target, cut);
            return;
        }
    }
    QList<int> messNrs;
    // Otherwise each selected row is turned into its message number, in selection order.
    for (const int row : rows)
        messNrs.append(MBListv->GetMessNr(row));
    m_send->Relay->StartSelected(messNrs, target);
}

void TMainForm::ViewMailQueueClick()
{
    if (!m_send)
        return;
    // The queue viewer is made on first use and kept for later openings.
    if (!m_send->ViewQuForm) {
        m_send->ViewQuForm = new TViewQuForm(*m_send->Queue, *m_env.messages,
                                             m_stores->WindowStore(kQueueViewerSection), this);
        connect(m_send->ViewQuForm, &TViewQuForm::helpRequested, this, &TMainForm::ShowHelp);
    }
    m_send->ViewQuForm->show();
    m_send->ViewQuForm->raise();
    m_send->ViewQuForm->UpdateList();
}

TViewQuForm *TMainForm::ViewQuForm() const
{
    return m_send ? m_send->ViewQuForm.data() : nullptr;
}

void TMainForm::ZepMailQueueQuChangedEvent()
{
    // A queue change refreshes the viewer only if it has been made.
    if (m_send && m_send->ViewQuForm)
        m_send->ViewQuForm->UpdateList();
}
