// The worker's delivery attempt, certificate check, token requests and the settling of the item.
#include "MailQuThread.h"

#include "MailQuCertCheck.h"
#include "MailQuSpool.h"
#include "MailQuTexts.h"
#include "MsCertChainEngine.h"
#include "SecureFiles.h"
#include "OcspHttp.h"
#include "SmtpProt.h"
#include "TextControls.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kMinSpoolLines = 6;
constexpr qsizetype kMaxEnvelopeValue = 999;

// The queue's chain engine as the certificate verdict sees it: made on first use, kept by the queue.
class QueueChainChecker : public ICertChainChecker {
public:
    QueueChainChecker(std::unique_ptr<TMsCertChainEngine> &engine, std::function<void()> notice,
                      std::function<bool()> cancelled)
        : m_engine(engine), m_notice(std::move(notice)), m_cancelled(std::move(cancelled))
    {
    }
    quint32 VerifyCert(const TX509Base &cert, TX509List &chain, bool revocation, const QString &host,
                       int securityLevel, QString &text) override
    {
        if (revocation)
            m_notice();
        if (!m_engine)
            m_engine = std::make_unique<TMsCertChainEngine>();
        TMsCertChainEngine &e = *m_engine;
        e.VerifyOptions = revocation ? TMsVerifyOptions(mvoRevocationCheckChainExcludeRoot) : TMsVerifyOptions();
        e.UrlRetrievalTimeoutMsec = QuUrlRetrievalMs;
        e.SecurityLevel = securityLevel;
        quint32 result = CERT_TRUST_IS_PARTIAL_CHAIN;
        // The engine outlives this worker: its look-ups ask this one's stop only meanwhile.
        e.SetLookupCancelled(m_cancelled);
        const std::unique_ptr<TMsCertChainEngine, void (*)(TMsCertChainEngine *)> forget(
            &e, [](TMsCertChainEngine *engine) { engine->SetLookupCancelled({}); });
        e.VerifyCert(cert, chain, result, true, host);
        text = MsChainVerifyErrorToStr(result);
        return result;
    }

private:
    std::unique_ptr<TMsCertChainEngine> &m_engine;
    std::function<void()> m_notice;
    std::function<bool()> m_cancelled;
};

// Takes "Name: value" when it is the next line; any other line is left for the message.
bool takeEnvelope(MailQuSpoolReader &spool, const QByteArray &name, QString &value, qint64 &taken)
{
    QByteArray line;
    if (!spool.readLine(line))
        return false;
    if (!line.startsWith(name)) {
        spool.unread(std::move(line));
        return false;
    }
    value = QString::fromUtf8(line.mid(name.size())).left(kMaxEnvelopeValue).trimmed();
    taken += line.size() + 2;
    return true;
}

// The verb of a command the client sent ("MAIL", "RCPT", ".", ...); empty for a login payload.
QString commandVerb(const QString &cmd)
{
    static const QStringList verbs = {u"HELO"_s, u"EHLO"_s, u"STARTTLS"_s, u"AUTH"_s, u"MAIL"_s,
                                      u"RCPT"_s, u"DATA"_s, u"."_s, u"QUIT"_s, u"RSET"_s};
    const QString verb = cmd.section(u' ', 0, 0).toUpper();
    return verbs.contains(verb) ? verb : QString();
}

// A refusal that no later attempt changes: the server's own 5xx answer to the mail
// transaction. A login refusal, a failure of the connection and a 500 the client makes up
// itself keep the retry schedule.
bool permanentRefusal(const QString &error, const QString &reply, const QString &replyTo)
{
    static const QStringList transaction = {u"MAIL"_s, u"RCPT"_s, u"DATA"_s, u"."_s};
    return error.size() >= 3 && error[0] == u'5' && error[1].isDigit() && error[2].isDigit() && error == reply
        && transaction.contains(replyTo);
}

bool moveReplacing(const QString &from, const QString &to)
{
    QFile::remove(to);
    return QFile::rename(from, to);
}

} // namespace

bool TMailQuThread::SendOneEmail(int Servnr)
{
    TMailQuItem &it = FMailQuItem;
    FCurServerIndex = -1;
    if (!openSpool())
        return false;
    std::unique_ptr<TSslSmtpCli> cli = newClient();
    bool result = false;
    try {
        setServer(*cli, Servnr);
        const qint64 messageSize = takeEnvelopeInto(*cli);
        if (messageSize < 0) {
            it.LastResp = mailqutext::kNoReceivers.toString();
            ThreadLogEvent(MLogLevelInfo, it.LastResp);
            it.AttemptNr = MaxAttempts;   // no later attempt can send it
            FBodyLines.close();
            return false;
        }
        QString to;
        for (const QString &r : std::as_const(cli->RcptName))
            to += r + u' ';
        ThreadLogEvent(MLogLevelInfo, mailqutext::StartingSend(it.ItemNr, to, it.Subject, it.XSender));
        result = runCall(*cli, messageSize);
        endCall(cli, result);
    } catch (const std::exception &e) {
        it.LastResp = mailqutext::SendException(it.ItemNr, LineCliExceptionMessage(e));
        ThreadLogEvent(MLogLevelInfo, it.LastResp);
        try {
            cli->QuitSync();
        } catch (...) {
        }
    }
    if (cli) {
        std::lock_guard lock(FClientLock);
        FClient = nullptr;
    }
    cli.reset();
    FBodyLines.close();
    return result;
}

bool TMailQuThread::openSpool()
{
    TMailQuItem &it = FMailQuItem;
    if (!QFileInfo::exists(it.FName)) {
        it.LastResp = mailqutext::SpoolNotFound(it.FName);
        ThreadLogEvent(MLogLevelInfo, it.LastResp);
        return false;
    }
    // The spool file is read a line at a time while the message goes out, never whole.
    if (!FBodyLines.open(it.FName)) {
        it.LastResp = mailqutext::SpoolLoadFailed(it.FName, FBodyLines.errorString());
        ThreadLogEvent(MLogLevelInfo, it.LastResp);
        return false;
    }
    if (FBodyLines.hasLines(kMinSpoolLines))
        return true;
    it.LastResp = FBodyLines.failed()
                      ? mailqutext::SpoolLoadFailed(it.FName, FBodyLines.errorString())
                      : mailqutext::SpoolTooShort(it.FName);
    ThreadLogEvent(MLogLevelInfo, it.LastResp);
    if (!FBodyLines.failed() || FBodyLines.lineTooLong())
        it.AttemptNr = MaxAttempts;   // no later attempt can send it
    FBodyLines.close();
    return false;
}

std::unique_ptr<TSslSmtpCli> TMailQuThread::newClient()
{
    auto cli = std::make_unique<TSslSmtpCli>();
    cli->SetMultiThreaded(true);
    cli->OwnHeaders = true;
    cli->SocketErrs = wsErrFriendly;
    cli->OnGetData = [this](TCustomSmtpClient *, int, QByteArray &msgLine, int, bool &more) {
        if (FBodyLines.readLine(msgLine))
            return;
        // A spool file that cannot be read to its end is never ended with "." as if whole.
        if (FBodyLines.failed())
            throw std::runtime_error(FBodyLines.errorString().toStdString());
        more = false;
        FDataComplete = true;   // the final "." follows
    };
    cli->OnSslHandshakeDone = [this](QObject *s, quint16 e, TX509Base *c, bool &d) { SmtpSslHandshakeDone(s, e, c, d); };
    // What the server answered to which command, for the failure text and the retry policy.
    FLastCommand.clear();
    FLastReply.clear();
    FReplyTo.clear();
    FCertVerdict.clear();
    cli->OnCommand = [this](TCustomSmtpClient *, const QString &cmd) {
        const QString verb = commandVerb(cmd);
        if (!verb.isEmpty())
            FLastCommand = verb;
    };
    cli->OnResponse = [this](TCustomSmtpClient *sender, const QByteArray &line) {
        FLastReply = QString::fromUtf8(line);
        FReplyTo = FLastCommand;
        // The server took the mail: recorded on the disk before anything else happens (a log
        // line waits for the owning thread), so that a crash from here on never sends it again.
        // Every line of the reply must say so: "554-refused" then "250 ok" took nothing.
        if (FDataComplete && FReplyTo == u"."_s && !FDelivered && sender->ReplyCode() / 100 == 2
            && (line.size() < 4 || line[3] != '-'))
            FDelivered = MailQuSpoolRemover::markDone(FMailQuItem.FName);
    };
    if (FSettings.Debug) {
        cli->OnDisplay = [this](TCustomSmtpClient *sender, const QString &msg) {
            if (!FHdrDone && msg.size() <= 2)
                FHdrDone = true;
            if (!FSettings.BodyDebug && FHdrDone)
                return;
            // Passwords and login payloads never reach the log: "> AUTH PLAIN #####".
            if (sender->DisplayIsCredential()) {
                const qsizetype blank = msg.indexOf(u' ', 2);
                ThreadLogEvent(MLogLevelDiag, (blank > 0 ? msg.left(blank + 1) : u"> "_s) + u"#####"_s);
                return;
            }
            ThreadLogEvent(MLogLevelDiag, msg);
        };
    }
    return cli;
}

void TMailQuThread::setServer(TSslSmtpCli &cli, int Servnr)
{
    const TMailQuSettings &q = FSettings;
    const TMailQuItem &it = FMailQuItem;
    TSslContext &ctx = FSide.SslContext();
    // The bundle is looked for at each connection: one put there (or changed) while the queue
    // runs counts from the next call on.
    const auto useSecurity = [&ctx, &q](TSslCliSecurity level) {
        const QString roots = q.BundleInUse();
        if (ctx.SslCliSecurity != level || !ctx.IsCtxInitialized() || ctx.SslCAFile != roots || ctx.CAFileChanged()) {
            ctx.SslCliSecurity = level;
            ctx.SslCAFile = roots;
            ctx.DeInitContext();
            ctx.InitContext();
        }
    };
    TMailServer entry;
    bool found = false;
    if (it.SmtpMeth == MailSmtpRelay || it.SmtpSrvTot == 0) {
        found = FSide.Servers().Copy(Servnr, entry);
        FCurServerIndex = found ? Servnr : -1;
        FCurSmtpSrv = entry.Host;
    } else {
        FCurSmtpSrv = it.SmtpSrvs[size_t(std::clamp(Servnr, 0, MaxSmtpSrv - 1))];
        // Host names compare without regard to case (RFC 4343).
        FCurServerIndex = FSide.Servers().IndexOfHost(FCurSmtpSrv);
        found = FCurServerIndex >= 0 && FSide.Servers().Copy(FCurServerIndex, entry);
    }
    if (found) {
        cli.Host = entry.Host;
        FCurSmtpSrv = entry.Host;
        cli.Port = FSkipSsl ? u"25"_s : entry.Port;
        cli.AuthType = entry.AuthType;
        cli.Username = entry.Username;
        cli.Password = entry.Password;
        cli.SignOn = entry.SignOn;
        cli.SslType = FSkipSsl ? smtpTlsNone : entry.SslType;
        if (!FSkipSsl && entry.SslType != smtpTlsNone)
            useSecurity(entry.SslCliSecurity);
        cli.SocketFamily = entry.SocketFamily;
        const bool fixed = entry.SocketFamily == sfIPv4 || entry.SocketFamily == sfIPv6;
        cli.LocalAddr = fixed ? entry.LocalAddr : u"0.0.0.0"_s;
        cli.LocalAddr6 = fixed ? entry.LocalAddr6 : u"::"_s;
        cli.Tag = FCurServerIndex;
        if (SmtpAuthNeedsToken(entry.AuthType)) {
            cli.OAuthToken = entry.OAuthToken;
            cli.TokenExpireDT = entry.TokenExpireDT;
            cli.OnGetNewToken = [this](TCustomSmtpClient *s) { GetNewToken(static_cast<TSslSmtpCli &>(*s)); };
        }
    } else {
        cli.Host = FCurSmtpSrv;
        cli.Port = u"25"_s;
        cli.AuthType = smtpAuthNone;
        cli.SignOn = q.MxSignOn;
        cli.SslType = q.MxSrvUseSsl && !FSkipSsl ? smtpTlsExplicit : smtpTlsNone;
        if (cli.SslType == smtpTlsExplicit)
            useSecurity(q.MailCliSecurity);
        cli.SocketFamily = q.MxSocketFamily;
        const bool fixed = q.MxSocketFamily == sfIPv4 || q.MxSocketFamily == sfIPv6;
        cli.LocalAddr = fixed && !q.LocalAddr.isEmpty() ? q.LocalAddr : u"0.0.0.0"_s;
        cli.LocalAddr6 = fixed && !q.LocalAddr6.isEmpty() ? q.LocalAddr6 : u"::"_s;
    }
    if (cli.SslType != smtpTlsNone)
        cli.SslSocket().SslContext = &ctx;
}

qint64 TMailQuThread::takeEnvelopeInto(TSslSmtpCli &cli)
{
    QString sender;
    qint64 envelope = 0;
    takeEnvelope(FBodyLines, "X-Sender:", sender, envelope);
    cli.FromName = sender;
    cli.RcptName.clear();
    QString rcpt;
    while (takeEnvelope(FBodyLines, "X-Receiver:", rcpt, envelope) && !rcpt.isEmpty())
        cli.RcptName << rcpt;
    return cli.RcptName.isEmpty() ? -1 : FBodyLines.size() - envelope;
}

QString TMailQuThread::callFailureText(TSslSmtpCli &cli) const
{
    // Why the call failed, in words the user can act on.
    if (FCertRejected && !FCertVerdict.isEmpty())
        return FCertVerdict;
    if (!cli.ErrorMessage().isEmpty())
        return cli.ErrorMessage();
    if (stopAsked())
        return mailqutext::kStopping.toString();
    if (FLastCommand == u"DATA"_s || FLastCommand == u"."_s)
        return mailqutext::kClosedWhileSending.toString();
    if (!FLastCommand.isEmpty())
        return mailqutext::ClosedAfter(FLastCommand);
    return mailqutext::kClosed.toString();
}

bool TMailQuThread::runCall(TSslSmtpCli &cli, qint64 messageSize)
{
    TMailQuItem &it = FMailQuItem;
    {
        std::lock_guard lock(FClientLock);
        FClient = &cli;
        FDataComplete = false;
    }
    FDelivered = false;
    FHdrDone = false;
    const auto address = [&cli] {
        const QString a = cli.CtrlSocket()->PeerAddr();
        if (a.isEmpty())
            return QString();   // never connected: no address to show
        return u" ("_s + (a.contains(u':') ? u'[' + a + u']' : a) + u')';
    };
    if (stopAsked() || !cli.OpenSync() || !cli.ErrorMessage().isEmpty()) {
        it.LastResp = MailQuFiles::StoredReply(callFailureText(cli));
        ThreadLogEvent(MLogLevelInfo, mailqutext::OpenFailed(FCurSmtpSrv, cli.Port, address(), it.LastResp));
        cli.AbortSync();
        return false;
    }
    ThreadLogEvent(MLogLevelInfo, mailqutext::Connected(FCurSmtpSrv, cli.Port, address()));
    // RFC 1870: a message larger than the server takes is never sent to it.
    const qint64 limit = cli.SizeSupported() ? cli.MaxMessageSize() : 0;
    if (limit > 0 && messageSize > limit) {
        it.LastResp = mailqutext::TooLarge(messageSize, limit);
        ThreadLogEvent(MLogLevelInfo, mailqutext::SendFailed(it.ItemNr, it.LastResp));
        it.AttemptNr = MaxAttempts;   // it will not shrink: no further attempts
        return false;
    }
    // A delivery recorded at the server's answer stands whatever the call makes of it later.
    const bool sent = cli.MailSync() || FDelivered;
    FHdrDone = false;
    if (sent) {
        ThreadLogEvent(MLogLevelInfo,
                       mailqutext::SentOk(it.ItemNr, BlankControls(QString::fromUtf8(cli.LastResponse()))));
        return true;
    }
    it.LastResp = MailQuFiles::StoredReply(callFailureText(cli));
    ThreadLogEvent(MLogLevelInfo, mailqutext::SendFailed(it.ItemNr, it.LastResp));
    // The server refused the mail itself: the same mail gets the same answer later; a line too
    // long to read will never be read.
    if (it.LastResp.startsWith(u"552"_s) || FBodyLines.lineTooLong()
        || permanentRefusal(cli.ErrorMessage(), FLastReply, FReplyTo))
        it.AttemptNr = MaxAttempts;
    return false;
}

void TMailQuThread::endCall(std::unique_ptr<TSslSmtpCli> &cli, bool delivered)
{
    if (!delivered) {
        cli->QuitSync();
        return;
    }
    // The mail is the server's now: its QUIT goes out, and the reply is taken after the
    // delivery is recorded (finishQuit), which a crash meanwhile thus cannot undo. A stop
    // ends the session at once: the delivery is recorded all the same.
    cli->Quit();
    FDataComplete = false;
    FQuitting = std::move(cli);   // FClient stays, for the stop
}

void TMailQuThread::finishQuit()
{
    if (!FQuitting)
        return;
    TSslSmtpCli &cli = *FQuitting;
    // RFC 5321 4.1.1.10: the reply to QUIT is awaited; then this end closes, as the server
    // would right after it.
    QElapsedTimer waited;
    waited.start();
    const qint64 limitMs = qint64(std::max(cli.Timeout, 1)) * 1000;
    const auto answered = [this] { return FReplyTo == u"QUIT"_s && (FLastReply.size() < 4 || FLastReply[3] != u'-'); };
    while (!answered() && cli.State() != smtpReady && waited.elapsed() < limitMs)
        TNetWndControl::WaitForMessage(int(limitMs - waited.elapsed()));
    try {
        if (cli.State() != smtpReady && answered())
            cli.CtrlSocket()->Close();
        else if (cli.State() != smtpReady)
            cli.Abort();
    } catch (const std::exception &) {   // the client goes in any case
    }
    {
        std::lock_guard lock(FClientLock);
        FClient = nullptr;
    }
    FQuitting.reset();
}

void TMailQuThread::SmtpSslHandshakeDone(QObject *sender, quint16 errCode, TX509Base *peerCert, bool &disconnect)
{
    FHandshakeDone = true;
    auto *sock = qobject_cast<TSslWSocket *>(sender);
    const TMailQuSettings &q = FSettings;
    if (!sock)
        return;
    MailCertFacts f;
    f.ServerName = sock->SslServerName.isEmpty() ? FCurSmtpSrv : sock->SslServerName;
    f.ErrCode = errCode;
    f.Disconnect = disconnect;
    f.Reused = sock->SslSessionReused();
    f.ResumedVerifiedMode = sock->SslResumedVerifiedMode();
    f.SecurityLevel = sock->SslSecurityLevel();
    f.VerifyPeer = sock->SslContext && sock->SslContext->SslVerifyPeer;
    f.PeerCert = peerCert;
    f.Chain = sock->SslCertChain();
    f.StapleRaw = sock->OcspStapleRaw();
    f.StapleStatus = sock->OcspStapleStatus();
    MailCertOptions o;
    o.Method = q.SslVerMethod;
    o.Revocation = q.SslRevocation;
    o.ReportChain = q.SslReportChain;

    // The status line says why a delivery may pause here (revocation answers can take seconds).
    const auto checking = [this, &f] {
        ThreadLogEvent(MLogLevelInfo, mailqutext::CheckingRevocation(f.ServerName));
    };
    QueueChainChecker chain(FSide.ChainEngine(), checking, [this] { return stopAsked(); });
    OcspRevocationChecker revoked(*FOcspHttp, sock->SslContext ? sock->SslContext->X509Store() : nullptr,
                                  FSettings.Debug, checking);
    const MailCertVerdict v = MailQuCertCheck(f, o, FAcceptable, &chain, &revoked);
    sock->SslVerifiedMode = v.VerifiedMode;
    for (const QString &line : v.Lines)
        ThreadLogEvent(MLogLevelDiag, line);
    // The verdict, not the handshake's summary, says why the mail was not sent: in one short
    // reason when there is one ("Certificate Revoked"), else by its failure line.
    if (v.Disconnect && !v.Refusal.isEmpty()) {
        FCertVerdict = mailqutext::ChainFailed(f.ServerName, v.Refusal);
    } else if (v.Disconnect && !v.Lines.isEmpty()) {
        FCertVerdict = v.Lines.constFirst();
        for (const QString &line : v.Lines) {
            if (line.contains(u"Verification Failed"_s) || line.contains(u"No Certificate"_s)) {
                FCertVerdict = line;
                break;
            }
        }
        FCertVerdict = FCertVerdict.trimmed();
    }
    if (!v.Accepted.isEmpty() && !FAcceptable.contains(v.Accepted))
        FAcceptable << v.Accepted;
    if (v.RevocationUnknown)
        ThreadLogEvent(MLogLevelInfo, mailqutext::RevocationUnknown(f.ServerName));
    if (v.Disconnect) {
        disconnect = true;
        FCertRejected = true;
        sock->SslCertRefusal = v.Refusal;
    }
}

void TMailQuThread::GetNewToken(TSslSmtpCli &cli)
{
    const int servNr = cli.Tag;
    TMailServer entry;
    if (!FSide.Servers().Copy(servNr, entry))
        return;
    QString token;
    QString account = entry.Username;
    QDateTime expire;
    ThreadLogEvent(MLogLevelDiag, mailqutext::kGettingToken.toString());
    // Asked in the owning thread; the worker waits (never holding the table's lock here).
    if (!FSide.TokenFromOwner(servNr, token, account, expire)) {
        ThreadLogEvent(MLogLevelDiag, mailqutext::kTokenNotAllowed.toString());
        return;
    }
    if (!expire.isValid() || expire <= FSide.Now()) {
        ThreadLogEvent(MLogLevelDiag, mailqutext::kNoNewToken.toString());
    } else if (!account.isEmpty() && account != entry.Username) {
        ThreadLogEvent(MLogLevelDiag, mailqutext::TokenWrongAccount(entry.Username, account));
    } else {
        FSide.Servers().SetToken(servNr, token, expire);
        cli.OAuthToken = token;
        cli.TokenExpireDT = expire;
        ThreadLogEvent(MLogLevelDiag, mailqutext::kGotToken.toString());
    }
}

void TMailQuThread::settleSpool(bool ok)
{
    const TMailQuSettings &q = FSettings;
    TMailQuItem &it = FMailQuItem;
    const QString name = QFileInfo(it.FName).fileName();
    // A delivered mail's file already carries its finished name (FDelivered).
    const QString current = ok && FDelivered ? it.FName + QLatin1StringView(MailQuSpoolRemover::Suffix) : it.FName;
    const auto moveTo = [&](const QString &sub, const QString &failText) {
        const QString dir = QDir(q.MailQuDir).filePath(sub);
        QString why;
        if (!EnsurePrivateDir(dir, &why)) {
            ThreadLogEvent(MLogLevelInfo, mailqutext::DirFailed(dir, why));
            QFile::remove(current);
            return;
        }
        const QString target = QDir(dir).filePath(name);
        if (!moveReplacing(current, target)) {
            ThreadLogEvent(MLogLevelInfo, failText + target);
            QFile::remove(current);
            return;
        }
        it.FName = target;
    };
    if (ok) {
        if (q.ArchiveSent) {
            moveTo(u"archive"_s, mailqutext::kArchiveSentFailed.toString());
        } else {
            if (FDelivered)
                FSpoolRemover.removeMarked(it.FName);
            else
                FSpoolRemover.remove(it.FName);
            it.FName = name;
        }
        return;
    }
    if (it.AttemptNr < FAttemptTot && it.AttemptNr < MaxAttempts)
        return;
    if (q.DeleteFailed || it.AttemptNr >= MaxAttempts) {
        if (it.AttemptNr < MaxAttempts)
            ThreadLogEvent(MLogLevelInfo, mailqutext::kExceededDeleted.toString());
        QFile::remove(it.FName);
    } else {
        ThreadLogEvent(MLogLevelInfo, mailqutext::kExceeded.toString());
        moveTo(u"badmail"_s, mailqutext::kMoveFailedFailed.toString());
    }
    it.AttemptNr = MaxAttempts;
}

void TMailQuThread::settleLeftOvers()
{
    const TMailQuSettings &q = FSettings;
    const QString spool = FSide.SpoolDir();
    // Mail delivered just before a crash: kept as a sent one is.
    if (q.ArchiveSent) {
        const QString suffix = QLatin1StringView(MailQuSpoolRemover::Suffix);
        const QStringList names = QDir(spool).entryList({u"item*.eml"_s + suffix}, QDir::Files);
        const QString archive = QDir(q.MailQuDir).filePath(u"archive"_s);
        if (!names.isEmpty() && EnsurePrivateDir(archive)) {
            for (const QString &n : names)
                moveReplacing(QDir(spool).filePath(n), QDir(archive).filePath(n.chopped(suffix.size())));
        }
    }
    FSpoolRemover.removeLeftOvers(spool);
}

void TMailQuThread::reschedule(TMailQuItem &entry, QStringList &log)
{
    const int n = entry.AttemptNr;
    const int m = MailQuFiles::RetryWaitMins(FSettings.AttemptTimes[size_t(std::clamp(n - 1, 0, FAttemptTot - 1))]);
    QDateTime next = entry.NextAttemptDT.isValid() ? entry.NextAttemptDT.addSecs(qint64(m) * 60) : QDateTime();
    if (!next.isValid() || next <= FSide.Now())
        next = entry.LastAttemptDT.addSecs(qint64(m) * 60);
    entry.NextAttemptDT = next;
    log << mailqutext::Requeued(n + 1, MailQuFiles::DateTimeText(next));
}

void TMailQuThread::writeSentLog(const TMailQuItem &copy)
{
    const TMailQuSettings &q = FSettings;
    QString mask = q.FileQuSent;
    // A mask that begins with a quoted literal carries the queue folder inside that literal.
    if (mask.startsWith(u'\''))
        mask = u'\'' + QDir(q.MailQuDir).absolutePath() + u'/' + mask.mid(1);
    const QDateTime now = FSide.Now();
    QString path = now.date().toString(mask);
    if (QFileInfo(path).isRelative())
        path = QCoreApplication::applicationDirPath() + u'/' + path;
    QFile f;
    if (!OpenRegularFile(f, path, QIODevice::WriteOnly | QIODevice::Append))
        return;   // the sent log never stops a delivery
    f.write(now.time().toString(u"HH:mm:ss"_s).toUtf8() + " ," + MailQuFiles::SaveOneHdr(copy).toUtf8() + "\r\n");
}

void TMailQuThread::saveIndexLocked(const TMailQuTable::Held &held)
{
    FSide.SaveIndex(held);
    FIndexDirty = false;
    FLastIndexSave.start();
}

void TMailQuThread::saveIndexIfDirty()
{
    if (!FIndexDirty)
        return;
    {
        const TMailQuTable::Held held = FSide.Table().Lock();
        saveIndexLocked(held);
    }
    FSide.FlushLockedLog();
}

void TMailQuThread::updateQueue(bool ok)
{
    const TMailQuSettings &q = FSettings;
    TMailQuTable &table = FSide.Table();
    QStringList log;
    {
        const TMailQuTable::Held held = table.Lock();
        try {
            TMailQuItem attempt = FMailQuItem;
            attempt.LastResp = MailQuFiles::StoredReply(FMailQuItem.LastResp);
            const bool found = table.Settle(held, attempt, [&](TMailQuItem &entry) {
                if (q.LogQuSent) {
                    // The line names the server of this attempt: the one that took the mail.
                    TMailQuItem logged = FMailQuItem;
                    if (!FCurSmtpSrv.isEmpty()) {
                        logged.SmtpSrvs[0] = FCurSmtpSrv;
                        logged.SmtpSrvTot = std::max(logged.SmtpSrvTot, 1);
                    }
                    writeSentLog(logged);
                }
                if (ok || entry.AttemptNr >= FAttemptTot || entry.AttemptNr >= MaxAttempts)
                    return false;
                reschedule(entry, log);
                return true;
            });
            if (!found) {
                if (table.Total() > 0)
                    log << mailqutext::NoQueueRecord(FMailQuItem.ItemNr);
            } else {
                // While more items are due the rewrite waits (at most a second): a file that
                // still lists a finished item is harmless, since its spool file is gone and a
                // restart drops it; a lost reschedule only repeats an attempt.
                FIndexDirty = true;
                if (table.DueNow() == 0 || !FLastIndexSave.isValid() || FLastIndexSave.elapsed() >= QuIndexSaveMs)
                    saveIndexLocked(held);
            }
        } catch (const std::exception &e) {
            log << mailqutext::UpdateException(LineCliExceptionMessage(e));
        }
    }
    for (const QString &line : std::as_const(log))
        ThreadLogEvent(MLogLevelInfo, line);
    FSide.FlushLockedLog();
    FSide.RaiseChanged();
}
