#include "MailQuThread.h"

#include "CommaText.h"
#include "DnsQuery.h"
#include "OcspCacheFile.h"
#include "OcspHttp.h"
#include "SmtpProt.h"
#include "ThreadHandOff.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kMaxErrors = 10000;
constexpr int kMaxMxDomain = 88;
constexpr int kMaxMxHost = 99;

// A host holding ":" but no "." and no "[" is an IPv6 literal: shown in square brackets.
QString hostForLog(const QString &host)
{
    if (host.contains(u':') && !host.contains(u'.') && !host.contains(u'['))
        return u'[' + host + u']';
    return host;
}

} // namespace

TMailQuThread::TMailQuThread(TMailQuSettings settings, TMailQuWorkerSide &side)
    : FSettings(std::move(settings)), FSide(side), FAttemptTot(int(FSettings.AttemptTimes.size())),
      FAcceptable(FSettings.SslAcceptableHosts)
{
}

TMailQuThread::~TMailQuThread() = default;

void TMailQuThread::requestStop()
{
    FStop = true;
    requestInterruption();
    std::lock_guard lock(FClientLock);
    if (FClient) {
        // Runs in the worker while its blocking call pumps; dropped if the client is gone. Once
        // the whole message went out the server's answer decides whether it was delivered:
        // cutting the call then would send it again after the next start, so it gets a while.
        TSslSmtpCli *c = FClient;
        const bool wait = FDataComplete;
        handoff::Post(c, [c, wait] {
            if (wait)
                QTimer::singleShot(QuFinishReplyMs, c, [c] { c->Abort(); });
            else
                c->Abort();
        });
    }
    if (FNetWndControl) {
        TNetWndControl *w = FNetWndControl.get();
        handoff::Post(w, [w] { w->SetTerminated(true); });
    }
}

bool TMailQuThread::stopAsked() const
{
    return FStop || isInterruptionRequested() || !FSide.KeepRunning()
        || (FNetWndControl && FNetWndControl->Terminated());
}

void TMailQuThread::sleepMs(int ms)
{
    QElapsedTimer t;
    t.start();
    while (!stopAsked() && t.elapsed() < ms)
        TNetWndControl::WaitForMessage(int(ms - t.elapsed()));
}

void TMailQuThread::ThreadLogEvent(TMailLogLevel level, const QString &info)
{
    FSide.LogFromWorker(level, info);
}

void TMailQuThread::run()
{
    try {
        execute();
    } catch (const std::exception &e) {
        ThreadLogEvent(MLogLevelInfo, u"Exception in Mail Queue Thread, Stopped - "_s + LineCliExceptionMessage(e));
        FSide.WorkerFailed();
    }
    FSide.Table().EndSending();
    try {
        saveIndexIfDirty();
        finishQuit();
    } catch (const std::exception &) {
    }
    {
        std::lock_guard lock(FClientLock);
        FNetWndControl.reset();
    }
    DnsQuery.reset();
    FOcspHttp.reset();
    FSpoolRemover.finish();
    handoff::Release(this);   // the owning thread frees the worker once it has ended
}

void TMailQuThread::execute()
{
    const TMailQuSettings &q = FSettings;
    try {
        {
            std::lock_guard lock(FClientLock);
            FNetWndControl = std::make_unique<TNetWndControl>();
            FNetWndControl->SetMultiThreaded(true);
            if (FStop)
                FNetWndControl->SetTerminated(true);
        }
        DnsQuery = std::make_unique<TDnsQuery>();
        DnsQuery->SetMultiThreaded(true);
        DnsQuery->OnRequestDone = [this](QObject *s, int e) { DnsQueryRequestDone(s, e); };
        FOcspHttp = std::make_unique<TOcspHttp>();
        QString cache = q.OcspCacheFile;
        if (!cache.isEmpty() && QFileInfo(cache).isRelative())
            cache = QDir(q.MailQuDir).filePath(u"control/"_s + cache);
        KeepOcspCacheInPrivateFile(*FOcspHttp, cache);
        FOcspHttp->OnOcspProg = [this](TOcspHttp *, TOcspHttp::TLogOption, const QString &msg) {
            ThreadLogEvent(MLogLevelInfo, msg);
        };
        // A stop ends a revocation look-up at once (requestStop wakes the worker's wait).
        FOcspHttp->Cancelled = [this] { return stopAsked(); };
        FSide.Table().EndSending();

        ThreadLogEvent(MLogLevelInfo, u"Starting Mail Queue"_s);
        const TMailServers &servers = FSide.Servers();
        const int count = servers.Count();
        ThreadLogEvent(MLogLevelInfo,
                       u"Mail Queue Processing Started, using Total Mail Servers: "_s + QString::number(count));
        for (int i = 0; i < count; ++i) {
            TMailServer s;
            if (servers.Copy(i, s))
                ThreadLogEvent(MLogLevelInfo, u"Mail Server "_s + QString::number(i + 1) + u": "_s
                                                  + hostForLog(s.Host) + u":"_s + s.Port);
        }
        if (const int total = FSide.Table().Total(); total > 0)
            ThreadLogEvent(MLogLevelInfo, u"Pending items in mail queue: "_s + QString::number(total));
    } catch (const std::exception &e) {
        ThreadLogEvent(MLogLevelInfo, u"Exception Starting Mail Queue Thread - "_s + LineCliExceptionMessage(e));
        FSide.WorkerFailed();
        return;
    }
    FSide.WorkerRunning();
    FErrors = 0;
    while (turn()) {
    }
}

bool TMailQuThread::turn()
{
    const TMailQuSettings &q = FSettings;
    TMailQuTable &table = FSide.Table();
    TNetWndControl::ProcessMessages();
    if (stopAsked())
        return false;
    // One worker delivers a folder: while another program's does, this one only waits.
    if (!FSide.TakeFolder()) {
        FSide.FollowIndex();
        sleepMs(q.WorkerPollMs);
        return true;
    }
    // The folder's own now: the start (or the take-over) has read what its files say.
    if (!std::exchange(FLeftOversDone, true))
        settleLeftOvers();
    FSide.PickUpOthers();
    if (table.Total() < 1) {
        saveIndexIfDirty();
        FSpoolRemover.flush();
        sleepMs(q.WorkerPollMs);
        return true;
    }
    const QDateTime now = FSide.Now();
    // A due time far ahead means the clock was put back: the item is tried now.
    if (!table.TakeNextDue(now, now.addSecs(QuFarFutureSecs), FMailQuItem)) {
        saveIndexIfDirty();
        FSpoolRemover.flush();
        sleepMs(q.WorkerPollMs);
        return true;
    }

    FMailQuItem.LastAttemptDT = now;
    ++FMailQuItem.AttemptNr;
    FCurSmtpSrv.clear();
    bool ok = false;
    if (!QFileInfo::exists(FMailQuItem.FName)) {
        ThreadLogEvent(MLogLevelInfo, u"Failed to Load Message Body: "_s + FMailQuItem.FName + u" - File Not Found"_s);
        FMailQuItem.AttemptNr = MaxAttempts;
        ++FErrors;
    } else if (FMailQuItem.AttemptNr < MaxAttempts) {
        ok = deliver();
    }

    TNetWndControl::ProcessMessages();
    // A stop during the attempt forgets a failure (the call was cut short by us), but never a
    // delivery: the server has the mail, so it must not be sent again after the next start.
    if ((stopAsked() && !ok) || FErrors > kMaxErrors) {
        table.EndSending();
        finishQuit();
        return false;
    }
    settleSpool(ok);
    updateQueue(ok);
    table.EndSending();
    finishQuit();
    return !stopAsked();
}

bool TMailQuThread::deliver()
{
    const TMailQuSettings &q = FSettings;
    TMailSmtpMethod method = FMailQuItem.SmtpMeth;
    if (method == MailSmtpMXLookup && FMailQuItem.SmtpSrvTot == 0 && q.DnsServers.isEmpty())
        method = MailSmtpRelay;

    // TLS falls back to a plain call only where the entry allows it, never after the
    // certificate was refused (that would hand the mail to the interceptor) and never with a
    // login (the password would go in clear).
    const auto mayRetryPlain = [this] {
        if (!FHandshakeDone || FCertRejected || FCurServerIndex < 0)
            return false;
        TMailServer s;
        return FSide.Servers().Copy(FCurServerIndex, s) && s.RetryWithoutSsl
            && s.AuthType == smtpAuthNone;
    };
    const auto tryServer = [&](int nr) {
        FHandshakeDone = false;
        FCertRejected = false;
        FSkipSsl = false;
        if (SendOneEmail(nr))
            return true;
        if (stopAsked() || !mayRetryPlain())
            return false;
        ThreadLogEvent(MLogLevelInfo, u"SSL Handshake Failed, Retrying Without SSL"_s);
        FHandshakeDone = false;
        FSkipSsl = true;
        return SendOneEmail(nr);
    };

    if (method == MailSmtpRelay) {
        const int count = FSide.Servers().Count();
        if (count == 0) {
            FMailQuItem.LastResp = u"Failed No Mail Servers Specified"_s;
            ThreadLogEvent(MLogLevelInfo, FMailQuItem.LastResp);
            ++FErrors;
            return false;
        }
        for (int i = 0; i < count && !stopAsked(); ++i) {
            if (tryServer(i))
                return true;
        }
        return false;
    }
    if (method == MailSmtpMXLookup && FMailQuItem.SmtpSrvTot == 0)
        mxLookup();
    if (FMailQuItem.SmtpSrvTot <= 0) {
        FMailQuItem.SmtpSrvTot = 0;
        FMailQuItem.LastResp = u"Failed No MX Mail Servers Found"_s;
        ThreadLogEvent(MLogLevelInfo, FMailQuItem.LastResp);
        ++FErrors;
        return false;
    }
    for (int i = 0; i < FMailQuItem.SmtpSrvTot && !stopAsked(); ++i) {
        if (tryServer(i)) {
            FErrors = 0;
            return true;
        }
    }
    return false;
}

void TMailQuThread::mxLookup()
{
    const TMailQuSettings &q = FSettings;
    // The domain of the first recipient's address only (the list may hold several).
    const QStringList rcpts = CommaTextSplit(FMailQuItem.XReceivers);
    QString first = rcpts.isEmpty() ? QString() : rcpts.first();
    QString friendly;
    const QString addr = ParseEmail(first, friendly);
    const qsizetype at = addr.indexOf(u'@');
    const QString domain = at < 0 ? QString() : addr.mid(at + 1, kMaxMxDomain);
    const QStringList servers = q.DnsServers;
    if (domain.isEmpty() || servers.isEmpty())
        return;
    int dnsNr = 0;
    for (int t = 0; t < MXRetryAttempts && !stopAsked(); ++t) {
        if (dnsNr >= servers.size())
            dnsNr = 0;
        DnsQuery->Addr = servers[dnsNr++];
        ThreadLogEvent(MLogLevelDiag, u"Looking-up "_s + domain + u" at "_s + DnsQuery->Addr);
        FMailQuItem.SmtpSrvTot = 0;
        FDNSReqId = DnsQuery->MXLookup(domain);
        FMxItem = FMailQuItem.ItemNr;
        QElapsedTimer waited;
        waited.start();
        while (FMailQuItem.SmtpSrvTot == 0 && waited.elapsed() < MXWaitSecs * 1000 && !stopAsked())
            TNetWndControl::WaitForMessage(int(MXWaitSecs * 1000 - waited.elapsed()));
        // An answer that comes after this belongs to no item.
        FMxItem = 0;
        FDNSReqId = 0;
        if (FMailQuItem.SmtpSrvTot > 0)
            return;
        FMailQuItem.SmtpSrvTot = 0;
    }
}

void TMailQuThread::DnsQueryRequestDone(QObject *, int error)
{
    // Only the answer the item being sent waits for may touch it: a late one for an item that
    // already gave up would route the next item's mail to another domain's servers.
    if (FDNSReqId == 0 || DnsQuery->ResponseID() != FDNSReqId || FMxItem != FMailQuItem.ItemNr) {
        ThreadLogEvent(MLogLevelDiag, u"DNS MX Response Out of Sequence, Ignored"_s);
        return;
    }
    FMailQuItem.SmtpSrvTot = 0;
    if (error != 0) {
        FMailQuItem.SmtpSrvTot = -1;
        ThreadLogEvent(MLogLevelDiag, u"DNS MX Error "_s + WSocketErrorDesc(error));
        return;
    }
    QStringList found;
    for (int i = 0; i < DnsQuery->ResponseANCount(); ++i) {
        const int tag = DnsQuery->AnswerTag(i);
        if (tag >= 0 && DnsQuery->AnswerType(i) == TDnsQuery::kTypeMX)
            found << QString::number(DnsQuery->MXPreference(tag) + 1000) + u'=' + DnsQuery->MXExchange(tag);
    }
    if (found.isEmpty()) {
        FMailQuItem.SmtpSrvTot = -1;
        ThreadLogEvent(MLogLevelDiag, u"No DNS MX Records Found"_s);
        return;
    }
    found.sort();
    int tot = 0;
    for (const QString &f : std::as_const(found)) {
        if (tot >= MaxSmtpSrv)
            break;
        FMailQuItem.SmtpSrvs[size_t(tot++)] = f.mid(f.indexOf(u'=') + 1, kMaxMxHost);
    }
    FMailQuItem.SmtpSrvTot = tot;
    ThreadLogEvent(MLogLevelDiag, u"DNS MX Result:\r\n"_s + found.join(u"\r\n"_s));
}
