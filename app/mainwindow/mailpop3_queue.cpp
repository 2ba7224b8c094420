// TMainForm: the mail queue ZepMailQueue: starting it with the preferences' default server,
// stopping it, the queue as the sending logic sees it, and the queue's log, change and token
// events.
#include "mainwindow/mailpop3.h"

#include "security/CliSecurity.h"
#include "MailQueue.h"
#include "sending/MailSending.h"
#include "sending/QueueTokenEvents.h"
#include "security/RestEmailSource.h"
#include "SecureFiles.h"
#include "debugwin.h"
#include "mailpref.h"
#include "zepsuba.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>

#include <exception>

using namespace Qt::Literals::StringLiterals;

namespace {

TSocketFamily familyFor(int index)
{
    switch (index) {
    case 1: return sfAnyIPv4;
    case 2: return sfAnyIPv6;
    default: return sfAny;
    }
}

TMailServer serverFor(const QueueServerEntry &e)
{
    TMailServer s;
    s.Host = e.Host;
    s.Port = e.Port;
    s.AuthType = TSmtpAuthType(qBound(0, e.AuthType, int(smtpAuthOAuthBearer)));
    s.SslType = TSmtpSslType(qBound(0, e.SslType, int(smtpTlsExplicit)));
    s.Username = e.Username;
    s.Password = e.Password;
    s.SocketFamily = familyFor(e.SocketFamily);
    s.SslCliSecurity = CliSecurityFor(e.SslCliSecurity);
    s.RetryWithoutSsl = e.RetryWithoutSsl;
    return s;
}

// The queue's lines as the relay and send logic reads them back: the fields it set.
QueueServerEntry entryFor(const TMailServer &s, const QueueServerEntry &made)
{
    QueueServerEntry e = made;
    e.Host = s.Host;
    e.Username = s.Username;
    return e;
}

} // namespace

// TNetMailQueue as the sending logic sees it. The entries as they were made are kept beside the
// queue's, whose fields hold converted values.
class ZepQueuePort final : public IMailQueuePort {
public:
    explicit ZepQueuePort(std::unique_ptr<TNetMailQueue> queue)
        : m_owned(std::move(queue)), m_queue(*m_owned)
    {
    }
    ~ZepQueuePort() override
    {
        // No event of a stopping worker may reach the window being taken down.
        m_queue.LogEvent = nullptr;
        m_queue.QuChangedEvent = nullptr;
        m_queue.OATokenEvent = nullptr;
    }
    [[nodiscard]] TNetMailQueue &Queue() { return m_queue; }

    [[nodiscard]] bool Active() const override { return m_queue.Active(); }
    [[nodiscard]] QList<QueueServerEntry> Servers() const override
    {
        QList<QueueServerEntry> out;
        const int count = m_queue.MailServers().Count();
        for (int i = 0; i < count; ++i) {
            TMailServer s;
            if (m_queue.MailServers().Copy(i, s))
                out.append(entryFor(s, m_made.value(i)));
        }
        return out;
    }
    void AddServer(const QueueServerEntry &entry) override
    {
        m_queue.MailServers().Add() = serverFor(entry);
        m_made.resize(m_queue.MailServers().Count() - 1);
        m_made.append(entry);
    }
    void ReplaceServer(int index, const QueueServerEntry &entry) override
    {
        m_queue.MailServers().Replace(index, serverFor(entry));
        if (index >= 0 && index < m_made.size())
            m_made[index] = entry;
    }
    void ClearServers()
    {
        m_queue.MailServers().Clear();
        m_made.clear();
    }
    // MailQuStart has set the queue up (without a default server it leaves it stopped): the
    // mailbox's server is in the list now, so the queue can run.
    void Start() override { m_queue.SetActive(true); }
    [[nodiscard]] int QueueMail(const OutgoingMessage &m, const QString &server) override
    {
        THtmlSmtpCli &b = m_queue.QuHtmlSmtp();
        b.XMailer.clear();
        b.OwnHeaders = m.OwnHeaders;
        b.RcptName = m.RcptName;
        b.HdrTo = m.HdrTo;
        b.FromName = m.FromName;
        b.HdrSubject = m.HdrSubject;
        b.PlainText.clear();
        b.OwnHeadersText.clear();
        if (m.OwnHeaders) {
            // The message's own bytes, whatever their charset, go to the spool file as they are.
            b.OwnHeadersText = m.OwnText;
        } else {
            b.HdrSender = m.HdrSender;
            b.HdrFrom = m.HdrFrom;
            b.HdrReplyTo = m.HdrReplyTo;
            b.PlainText = m.PlainText;
        }
        const int itemNr = m_queue.QueueMail(server);
        b.OwnHeadersText.clear();   // the spool file has it; the builder need not hold it
        return itemNr;
    }
    [[nodiscard]] std::vector<TMailQuItem> WaitingItems() const override
    {
        const QList<TMailQuItem> items = m_queue.CopyQuItems();
        return {items.begin(), items.end()};
    }
    [[nodiscard]] bool UnQueueMail(int itemNr) override { return m_queue.UnQueueMail(itemNr); }

private:
    std::unique_ptr<TNetMailQueue> m_owned;
    TNetMailQueue &m_queue;
    QList<QueueServerEntry> m_made;
};

std::unique_ptr<IMailQueuePort> TMainForm::MakeZepMailQueue()
{
    auto owned = std::make_unique<TNetMailQueue>();
    TNetMailQueue &q = *owned;
    q.SetMailCliSecurity(sslCliSecTls11);
    q.LogQuSent = false;
    q.MxSrvUseSsl = false;
    q.MxSocketFamily = sfIPv4;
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

void TMainForm::queueStatus(const QString &text)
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
        m_debug->show();
    TNetMailQueue *q = ZepMailQueue();
    if (!q || q->Active() || m_gate.Exiting())
        return;   // once Exit began the queue stays stopped
    try {
        const PrefSettings pref = m_prefForm ? m_prefForm->Values() : PrefSettings{};
        const QString dir = pref.PrefDirHdr;
        if (dir.isEmpty() || !QFileInfo(dir).isDir()) {
            queueStatus(dir.isEmpty() ? u"Failed to Start Mail Queue, Need to Specify Headers Directory in Preferences"_s
                                      : u"Failed to Start Mail Queue, Can Not Find Directory: "_s + dir);
            return;
        }
        q->RetryList = pref.PrefSmtpQuAttempts;
        q->ArchiveSent = false;
        q->DeleteFailed = true;
        q->Debug = pref.PrefDebugAll || pref.PrefDebugSome;
        q->BodyDebug = false;
        q->QuStartDelay = 2;
        q->MailQuDir = SlashSep(dir, u"mailqu"_s) + u'/';
        if (!EnsurePrivateDir(q->MailQuDir)) {
            queueStatus(u"Failed to Start Mail Queue, Can Not Create Directory: "_s + q->MailQuDir);
            return;
        }
        q->SslVerMethod = TMailVerifyMethod(qBound(0, pref.PrefVerifyCertMode, int(MailSslVerWinStore)));
        q->SslRevocation = pref.PrefRevokeCheck;
        q->SslReportChain = pref.PrefReportChain;
        q->SslRootFile = m_sslRootFile;
        q->SmtpMethod = MailSmtpSpecific;
        m_zepPort->ClearServers();
        if (pref.PrefSmtpAddr.isEmpty())
            return;   // relaying or sending adds the mailbox's server and starts it then
        PrefSettings used = pref;
        if (used.PrefSslSecurity <= 0) {
            used.PrefSslSecurity = kDefaultSslSecurity;
            if (m_prefForm)
                m_prefForm->PrefSslSecurity->setCurrentIndex(kDefaultSslSecurity);
        }
        if (IsSmtpOAuth(used.PrefSmtpAuth)
            && !PrepareSmtpOAuth(used.PrefSmtpAddr, used.PrefSmtpUser, used.PrefSmtpPass, used.PrefSmtpUserAuth)) {
            queueStatus(queuetext::kStartOAuthFail.toString());
            return;
        }
        m_zepPort->AddServer(DefaultServerEntry(used));
        q->SetActive(true);
        queueStatus(q->Active() ? u"Mail Queue Started OK"_s : u"Failed to Start Mail Queue"_s);
    } catch (const std::exception &e) {
        queueStatus(u"Failed to Start Mail Queue - "_s + QString::fromUtf8(e.what()).trimmed());
    }
}

void TMainForm::MailQuStop()
{
    TNetMailQueue *q = ZepMailQueue();
    if (!q || !q->Active())
        return;
    queueStatus(u"Stopping Mail Queue"_s);
    if (q->MailImmItems() > 0)
        queueStatus(u"Waiting up to 30 seconds to send Queued Mail Items"_s);
    bool running = q->WaitSendandStop(30);
    if (running)
        running = q->StopMailQu();
    // The pause only gives a worker that did not end in time a last chance; a joined one needs none.
    if (running)
        sysDelay(quint32(QueueStopPauseMs), [this] { return m_gate.Cancelled() && !m_exiting; });
}

void TMainForm::ZepMailQueueLogEvent(int level, const QString &text)
{
    RouteQueueLog(level == MLogLevelDiag, text,
                  {[this](const QString &t) { AddDebug(t); }, [this](const QString &t) { queueStatus(t); }});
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
    QueueGetNewToken(source, request, [this](const QString &t) { queueStatus(t); });
    token = request.Token;
    account = request.TokAccount;
    expire = request.TokExpireDT;
}
