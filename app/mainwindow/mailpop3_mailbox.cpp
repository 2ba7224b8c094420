// TMainForm: the binding of the mailbox session. The session decides; the window forwards its
// commands and paints what the session reports (IMailboxView).
#include "mainwindow/mailpop3.h"

#include "SecureFiles.h"

#include "ExceptionText.h"
#include "MainFormMailboxView.h"

#include "security/CliSecurity.h"

#include "headerlist/HeaderListModel.h"
#include "session/MailboxSession.h"
#include "MailQueue.h"
#include "MessageBoxes.h"
#include "Pop3Prot.h"
#include "SslContext.h"
#include "SslWSocket.h"
#include "AppVersion.h"
#include "debugwin.h"
#include "mailpref.h"
#include "mailhdrlist.h"
#include "mainwindow/mailpop3_tls.h"
#include "mailserv.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

using namespace Qt::Literals::StringLiterals;

struct MailboxBinding {
    TSslContext SslContextPop3;      // before the client: its socket refers to it
    TSslPop3Cli Pop;
    SystemSessionClock Clock;
    std::unique_ptr<TMainFormMailboxView> View;
    std::unique_ptr<MailboxSession> Session;
    std::unique_ptr<TMainFormTlsEvents> Tls;   // last: its events refer to the client and session
};

void TMainForm::MailboxBindingDeleter::operator()(MailboxBinding *binding) const
{
    delete binding;
}

MailboxSession *TMainForm::Mailbox() const
{
    return m_mailbox ? m_mailbox->Session.get() : nullptr;
}

TNetRestEmail *TMainForm::RestEmail() const
{
    return m_mailbox && m_mailbox->Tls ? &m_mailbox->Tls->RestEmail() : nullptr;
}

QString TMainForm::PopOcspCacheFile() const
{
    return m_mailbox && m_mailbox->Tls ? m_mailbox->Tls->OcspCacheFile() : QString();
}

void TMainForm::SetPopOcspCacheFile()
{
    if (!m_mailbox || !m_mailbox->Tls)
        return;
    // Beside the queue's files; before the queue has a folder, in the per-user data folder (a
    // bare name would land wherever the program was started from). Only a folder of the user's
    // own that nobody else may write in: with neither, the answers stay in memory.
    const TNetMailQueue *q = ZepMailQueue();
    QString dir;
    if (q && !q->MailQuDir.isEmpty() && PrivateDirProblem(q->MailQuDir).isEmpty())
        dir = q->MailQuDir;
    else if (m_dataDirProblem.isEmpty())
        dir = m_env.appBaseDir;
    m_mailbox->Tls->SetOcspCacheFile(dir.isEmpty() ? QString() : QDir(dir).filePath(u"ocspop3cache.recs"_s));
}

TSslContext *TMainForm::PopSslContext() const
{
    return m_mailbox ? &m_mailbox->SslContextPop3 : nullptr;
}

TCustomPop3Cli &TMainForm::PopClient()
{
    return m_mailbox->Pop;
}

void TMainForm::BindMailboxSession()
{
    m_mailbox.reset(new MailboxBinding);
    MailboxBinding &b = *m_mailbox;
    b.Pop.SslSocket().SslContext = &b.SslContextPop3;
    b.View = std::make_unique<TMainFormMailboxView>(*this, MailboxViewPort{
        .Messages = m_env.messages,
        .Exiting = [this] { return m_exiting; },
        .PresentDebug = [this] { PresentDebugWindow(); },
        .EnableMessage = [this](bool on) { EnableMessageButton(on); },
        .ReadBodyCommandsChanged = [this] { SetReadBodyOpts(); },
        .EndHeaderArchiving = [this] { EndHeaderArchiving(); },
        .ReleaseArchiving = [this] { ReleaseArchiving(); },
        .ArchiveProblem = [this] { return ArchiveProblem(); },
        .SaveColumnWidths = [this] { SaveColumnWidths(); },
    });
    b.Session = std::make_unique<MailboxSession>(*b.View, b.Pop, b.Clock, SessionExtractor());
    // The header list shows the session's own items: ticks in the list are the session's.
    b.View->m_model = MailListModel;
    b.View->m_session = b.Session.get();
    b.Tls = std::make_unique<TMainFormTlsEvents>(*this, b.Pop, b.SslContextPop3, *b.Session);
    // The debug window opened from the menu, or the debug preferences changed, while a mailbox
    // is open: the session records from its next line on.
    m_diag.OnDebugflagChanged = [this](bool on) {
        if (MailboxSession *session = Mailbox())
            session->SetDebugFlag(on);
    };

    b.Session->PrepareTls = [this](const SessionSetup &setup, QString *error) {
        TSslContext &ctx = m_mailbox->SslContextPop3;
        const bool verify = setup.Pref.PrefVerifyCertMode > kVerifyCertNone;
        const TSslCliSecurity security = CliSecurityFor(setup.Serv.ServPop3SslSecurity);
        // Only "PEM Bundle File" reads the bundle, and it is looked for at each opening: one put
        // there (or changed) while the program runs counts from the next opening on.
        const QString roots = setup.Pref.PrefVerifyCertMode == kVerifyCertBundle && !m_sslRootFile.isEmpty()
                && QFileInfo::exists(m_sslRootFile) ? m_sslRootFile : QString();
        if (ctx.IsCtxInitialized()
            && (ctx.SslVerifyPeer != verify || ctx.SslCliSecurity != security || ctx.SslCAFile != roots
                || ctx.CAFileChanged()))
            ctx.DeInitContext();   // changed settings apply to a new context
        ctx.SslVerifyPeer = verify;
        ctx.SslVerifyPeerModes = verify ? SslVerifyMode_PEER : 0;
        ctx.SslCliSecurity = security;
        ctx.SslCAFile = roots;
        if (!ctx.IsCtxInitialized()) {
            try {
                ctx.InitContext();
            } catch (const std::exception &e) {
                *error = ExceptionText(e);
                return false;
            }
        }
        return true;
    };

    connect(doOpen, &QPushButton::clicked, this, &TMainForm::doOpenClick);
    QMenu *mailbox = new QMenu(u"&Mailbox"_s, this);
    const QList<QAction *> menus = menuBar()->actions();
    menuBar()->insertMenu(menus.size() > 1 ? menus[1] : nullptr, mailbox);   // after "File"
    QAction *open = mailbox->addAction(u"&Open Mailbox"_s);
    open->setObjectName(u"mmMailboxOpen"_s);
    open->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_O));
    connect(open, &QAction::triggered, this, [this] {
        if (doOpen->isEnabled())
            doOpenClick();
    });
    QAction *close = mailbox->addAction(u"&Close Mailbox"_s);
    close->setObjectName(u"mmMailboxClose"_s);
    close->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_P));
    connect(close, &QAction::triggered, this, &TMainForm::doCloseCommand);
    QAction *again = mailbox->addAction(u"Download Headers A&gain"_s);
    again->setObjectName(u"mmDownloadHeadersAgain"_s);
    again->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_D));
    again->setEnabled(false);
    connect(again, &QAction::triggered, this, &TMainForm::mmDownloadHeadersAgainClick);
    b.View->m_downloadAgain = again;
}

void TMainForm::doOpenClick()
{
    if (m_gate.Admit(TCmdKind::Work) != TGateVerdict::Run)
        return;   // something runs, or the program is ending
    const CommandGate::Scope busy(m_gate);   // a password or a token may be awaited
    SessionSetup setup;
    setup.HaveServers = m_servers.TotServers > 0;
    if (setup.HaveServers && m_servForm) {
        (void)m_servForm->ProcIniServ(false, 0);   // the selected mailbox; sets its files
        setup.Serv = m_servForm->Settings();
    }
    if (m_prefForm)
        setup.Pref = m_prefForm->Values();
    setup.Files = m_files;
    setup.DisPwFlag = m_diag.ShowPasswords();
    m_diag.setDebugflag(DiagnosticsOn(setup.Pref));
    if (!PrepareFilters(setup))
        return;
    if (DispState == DStateNone)
        SaveWindowStorage();   // the placement (and the selected mailbox) at each opening
    MBListv->setVisible(true);
    m_mailbox->Session->doOpenClick(setup);
}

void TMainForm::ClearTokenClient()
{
    if (!m_mailbox)
        return;
    if (m_mailbox->Tls)
        m_mailbox->Tls->RestEmail().Clear();
    m_mailbox->Pop.OAuthToken.clear();
    m_mailbox->Pop.TokenExpireDT = {};
}

void TMainForm::doCloseClick()
{
    m_mailbox->Session->doCloseClick();
}

void TMainForm::mmDownloadHeadersAgainClick()
{
    if (RelayRunning())
        return;   // the run is reading bodies of this list
    if (m_gate.Admit(TCmdKind::Work) != TGateVerdict::Run)
        return;   // something runs, or the program is ending
    m_mailbox->Session->mmDownloadHeadersAgainClick();
}

bool TMainForm::PopConnected() const
{
    return m_mailbox && m_mailbox->Pop.Connected();
}

void TMainForm::PopAbort()
{
    if (m_mailbox)
        m_mailbox->Pop.Abort();
}
