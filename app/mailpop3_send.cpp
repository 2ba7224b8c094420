// TMainForm: the send, relay and address book dialogs and their commands; queueing a composed
// message through the mail queue (StartSendMail).
#include "mailpop3.h"

#include "MailSending.h"
#include "MessageBoxes.h"
#include "debugwin.h"
#include "mailaddr.h"
#include "mailpref.h"
#include "mailrely.h"
#include "mailsend.h"
#include "mailserv.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>

using namespace Qt::Literals::StringLiterals;

namespace {

// The title must match exactly, including the ampersand; the result is nullptr when no menu has
// that title.
QMenu *menuNamed(QMenuBar *bar, const QString &title)
{
    for (QAction *action : bar->actions())
        if (action->menu() && action->text() == title)
            return action->menu();
    return nullptr;
}

} // namespace

// The send dialog's view of the main window.
class TMainFormSendHost final : public ISendFormHost {
public:
    explicit TMainFormSendHost(TMainForm &form) : m_form(form) {}
    [[nodiscard]] QString MailboxFrom() const override
    {
        // The From address is empty when there is no server dialog.
        return m_form.m_servForm ? m_form.m_servForm->Settings().ServMailFrom : QString();
    }
    void StartSendMail(const SendMailFields &fields, TSendForm &dialog) override;
    void EnableSendMailCommand() override { m_form.doSendMail->setEnabled(true); }
    void ShowHelp(int context) override { m_form.ShowHelp(context); }

private:
    TMainForm &m_form;
};

// Bundles the send host, the three dialogs and the mail queue behind m_send. The deleter is
// defined below, where this type is complete.
struct SendBinding {
    explicit SendBinding(TMainForm &form) : Host(form) {}
    TMainFormSendHost Host;
    TAddrForm *AddrForm = nullptr;     // owned by the window
    TRelayForm *RelayForm = nullptr;
    TSendForm *SendForm = nullptr;
    std::unique_ptr<IMailQueuePort> Queue;
};

void TMainForm::SendBindingDeleter::operator()(SendBinding *binding) const
{
    delete binding;
}

namespace {

// The queue before it is plugged in: it keeps the server entries but never starts.
class NoMailQueue final : public IMailQueuePort {
public:
    [[nodiscard]] bool Active() const override { return false; }
    [[nodiscard]] QList<QueueServerEntry> Servers() const override { return m_servers; }
    void AddServer(const QueueServerEntry &entry) override { m_servers.append(entry); }
    void ReplaceServer(int index, const QueueServerEntry &entry) override { m_servers[index] = entry; }
    void Start() override {}
    [[nodiscard]] int QueueMail(const OutgoingMessage &, const QString &) override { return 0; }

private:
    QList<QueueServerEntry> m_servers;
};

} // namespace

void TMainForm::BindSending()
{
    // The binding is created once, and only when settings stores exist.
    if (!m_stores || m_send)
        return;   // a second instance ends before it has settings
    m_send.reset(new SendBinding(*this));
    SendBinding &sb = *m_send;
    sb.Queue = std::make_unique<NoMailQueue>();
    // The address book is created first because the relay and send dialogs both take it.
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

    QMenu *mail = menuNamed(menuBar(), u"&Mailbox"_s);
    if (!mail)
        mail = menuNamed(menuBar(), u"&File"_s);
    if (mail) {
        // When Exit is not in the menu, the actions and separator are added at the end of the
        // menu.
        QAction *exit = mail->actions().contains(mmExit) ? mmExit : nullptr;
        mail->insertActions(exit, {mmRelayMessage, doSendMail});
        mail->insertSeparator(exit);
    }
    if (QMenu *options = menuNamed(menuBar(), u"&Options"_s))
        options->insertActions(mmDebugWindow, {mmAddrBook, ViewMailQueue});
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

void TMainForm::SetSendOpts()
{
    if (!m_send || !mmRelayMessage)
        return;
    // Relay is offered only while a mailbox is connected or an archive is open.
    mmRelayMessage->setEnabled(PopConnected() || ArchiveFlag);
}

void TMainForm::mmAddrBookClick()
{
    if (!m_send)
        return;
    TAddrForm &book = *m_send->AddrForm;
    book.PlaceBeside(*this);
    book.LoadAddrList();
    book.exec();
}

void TMainForm::doSendMailClick()
{
    if (!m_send)
        return;
    // Sending is refused until at least one server is defined.
    if (m_servers.TotServers == 0) {
        PopStatus->setText(u"Must Define a POP3 Server First"_s);
        m_env.messages->Beep();
        return;
    }
    const QRect g = geometry();
    (void)WriteWindowPlacement(m_stores->WindowStore(kMainWindowSection), kMainWindowSection,
                               {g.left(), g.top(), g.width(), g.height(), isMaximized()});
    // The server settings are read again so the From address offered to the dialog is current.
    if (m_servForm)
        (void)m_servForm->ProcIniServ(false, 0);   // a read never fails
    if (m_diag.debugflag() && m_debug)
        m_debug->show();
    // The command stays disabled while the dialog is open; the host's EnableSendMailCommand turns
    // it back on.
    doSendMail->setEnabled(false);   // the send dialog enables it again
    MailQuStart();
    TSendForm &form = *m_send->SendForm;
    form.Reset(m_servForm ? m_servForm->Settings().ServMailFrom : QString());
    form.show();
    form.raise();
    form.SendTo->setFocus();
}

void TMainForm::ComposeMail(const QStringList &to, const QString &subject, const QString &body)
{
    if (!m_send)
        return;
    if (!m_send->SendForm->isVisible()) {
        doSendMailClick();
        // If the dialog is still hidden, doSendMailClick refused because no server exists and has
        // already told the user.
        if (!m_send->SendForm->isVisible())
            return;   // no mailbox defined: said so
    }
    m_send->SendForm->ShowMessage(to, subject, body);
}

void TMainFormSendHost::StartSendMail(const SendMailFields &fields, TSendForm &dialog)
{
    Diagnostics &diag = m_form.m_diag;
    if (m_form.m_prefForm)
        diag.setDebugflag(m_form.m_prefForm->PrefDebugAll->isChecked()
                          || m_form.m_prefForm->PrefDebugSome->isChecked());
    if (diag.debugflag() && m_form.m_debug)
        m_form.m_debug->show();
    const ServSettings serv = m_form.m_servForm ? m_form.m_servForm->Settings() : ServSettings{};
    ::StartSendMail(*m_form.m_send->Queue, serv, fields, {}, [&](const QString &text) {
        dialog.SetStatusText(text);
        m_form.AddDebugTime(text);
    });
}

void TMainForm::mmRelayMessageClick()
{
}

void TMainForm::ViewMailQueueClick()
{
}
