// TMainForm: the mail queue ZepMailQueue: starting it with the preferences' default server,
// stopping it, the queue as the sending logic sees it, and the queue's log, change and token
// events.
#include "mainwindow/mailpop3.h"

#include "ExceptionText.h"
#include "adapters/ZepQueuePort.h"

#include "security/CliSecurity.h"
#include "MailQueue.h"
#include "sending/MailQueueSetup.h"
#include "sending/MailSending.h"
#include "sending/QueueTokenEvents.h"
#include "security/RestEmailSource.h"
#include "debugwin.h"
#include "mailpref.h"
#include "zepsuba.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>

#include <exception>

using namespace Qt::Literals::StringLiterals;

std::unique_ptr<IMailQueuePort> TMainForm::MakeZepMailQueue()
{
    auto owned = std::make_unique<TNetMailQueue>();
    TNetMailQueue &q = *owned;
    q.SetMailCliSecurity(sslCliSecTls11);
    q.LogQuSent = false;
    q.MxSrvUseSsl = false;
    q.MxSocketFamily = sfIPv4;
    // In the per-user data folder; when that was refused, the worker keeps it in the queue's own
    // control folder (a bare name), which the queue checks before it starts.
    if (m_dataDirProblem.isEmpty())
        q.OcspCacheFile = QDir(m_env.appBaseDir).filePath(u"ocspmailqucache.recs"_s);
    q.LogEvent = [this](TMailLogLevel level, const QString &text) { ZepMailQueueLogEvent(level, text); };
    q.QuChangedEvent = [this](QObject *) { ZepMailQueueQuChangedEvent(); };
    q.OATokenEvent = [this](int servNr, QString &token, QString &account, QDateTime &expire) {
        ZepMailQueueOATokenEvent(servNr, token, account, expire);
    };
    auto port = std::make_unique<ZepQueuePort>(std::move(owned));
    m_zepPort = port.get();
    return port;
}

TNetMailQueue *TMainForm::ZepMailQueue() const
{
    return m_zepPort ? &m_zepPort->Queue() : nullptr;
}

void TMainForm::QueueStatus(const QString &text)
{
    // The queue ends some lines with a line break, which the one-line status must not show.
    QString shown = text;
    while (shown.endsWith(u'\n') || shown.endsWith(u'\r'))
        shown.chop(1);
    PopStatus->setText(shown);
    AddDebugTime(text);
}

void TMainForm::MailQuStart()
{
    if (m_diag.debugflag() && m_debug)
        m_debug->Present(false);
    TNetMailQueue *q = ZepMailQueue();
    if (!q || q->Active() || m_gate.Exiting())
        return;   // once Exit began the queue stays stopped
    try {
        const PrefSettings pref = Prefs();
        const MailQueueSetup setup = SetUpMailQueue(*q, pref, m_sslRootFile);
        if (!setup.Failure.isEmpty()) {
            QueueStatus(setup.Failure);
            return;
        }
        m_zepPort->ClearServers();
        if (!setup.DefaultServer)
            return;   // relaying or sending adds the mailbox's server and starts it then
        if (setup.SslSecurityDefaulted && m_prefForm)
            m_prefForm->PrefSslSecurity->setCurrentIndex(kDefaultSslSecurity);
        if (SmtpAuthNeedsToken(pref.PrefSmtpAuth)
            && !PrepareSmtpOAuth(pref.PrefSmtpAddr, pref.PrefSmtpUser, pref.PrefSmtpPass, pref.PrefSmtpUserAuth)) {
            QueueStatus(queuetext::kStartOAuthFail.toString());
            return;
        }
        m_zepPort->AddServer(*setup.DefaultServer);
        q->SetActive(true);
        QueueStatus(q->Active() ? u"Mail Queue Started OK"_s : u"Failed to Start Mail Queue"_s);
    } catch (const std::exception &e) {
        QueueStatus(u"Failed to Start Mail Queue - "_s + ExceptionText(e));
    }
}

void TMainForm::MailQuStop()
{
    TNetMailQueue *q = ZepMailQueue();
    if (!q || !q->Active())
        return;
    QueueStatus(u"Stopping Mail Queue"_s);
    if (q->MailImmItems() > 0)
        QueueStatus(u"Waiting up to 30 seconds to send Queued Mail Items"_s);
    // The worker is joined before this returns: nothing of it is left to wait for.
    q->WaitSendandStop(QuStopSendWaitSecs);
}

void TMainForm::ZepMailQueueLogEvent(int level, const QString &text)
{
    RouteQueueLog(level == MLogLevelDiag, text,
                  {[this](const QString &t) { AddDebug(t); }, [this](const QString &t) { QueueStatus(t); }});
}

void TMainForm::ZepMailQueueOATokenEvent(int, QString &token, QString &account, QDateTime &expire)
{
    TNetRestEmail *rest = RestEmail();
    if (!rest) {
        token.clear();
        expire = {};
        return;
    }
    const CommandGate::Scope waiting(m_gate, [rest] { rest->CancelWait(); });
    RestEmailSource source(*rest, this);
    QueueTokenRequest request{token, account, expire};
    QueueGetNewToken(source, request, [this](const QString &t) { QueueStatus(t); });
    token = request.Token;
    account = request.TokAccount;
    expire = request.TokExpireDT;
}
