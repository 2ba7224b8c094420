// TNetMailQueue: the server list, start and stop with TLS, waiting, removing and clearing items,
// and the OAuth2 tokens before a start.
#include "MailQueue.h"

#include "MailQuDisk.h"
#include "MailQuThread.h"
#include "MailQueueShared.h"
#include "MsCertChainEngine.h"
#include "SecureFiles.h"
#include "SmtpProt.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <openssl/crypto.h>

using namespace Qt::Literals::StringLiterals;
using namespace MailQueueShared;

// The entry is copied onto the heap first, so the list holds pointers and an entry keeps its
// address while later entries are appended.
int TMailServers::Add(const TMailServer &entry)
{
    // Made whole before the lock is taken: a reader never meets a half-set entry.
    auto item = std::make_unique<TMailServer>(entry);
    std::lock_guard lock(m_lock);
    m_items.push_back(std::move(item));
    // The index is taken under the same lock as the push, so two Adds racing from different
    // threads each get their own index.
    return int(m_items.size()) - 1;
}

void TMailServers::Clear()
{
    std::lock_guard lock(m_lock);
    m_items.clear();
}

int TMailServers::Count() const
{
    std::lock_guard lock(m_lock);
    return int(m_items.size());
}

// The reference is used after the lock is released. An index out of range makes at() throw
// std::out_of_range. Clear frees every entry, so a reference kept across Clear must not be used.
TMailServer &TMailServers::Items(int index)
{
    std::lock_guard lock(m_lock);
    return *m_items.at(size_t(index));
}

// On a negative or too large index, out is left as it was and false is returned. Otherwise the
// whole entry is copied while the lock is held, so a concurrent Replace or SetToken is seen either
// entirely or not at all.
bool TMailServers::Copy(int index, TMailServer &out) const
{
    std::lock_guard lock(m_lock);
    if (index < 0 || size_t(index) >= m_items.size())
        return false;
    out = *m_items[size_t(index)];
    return true;
}

// A linear scan under the lock that returns the first match. Two entries with the same host
// differing only in case resolve to the lower index.
int TMailServers::IndexOfHost(const QString &host) const
{
    std::lock_guard lock(m_lock);
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i]->Host.compare(host, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

// An index out of range is ignored without notice. Token and expiry are written under one lock, so
// a Copy never pairs a new token with an old expiry.
void TMailServers::SetToken(int index, const QString &token, const QDateTime &expire)
{
    std::lock_guard lock(m_lock);
    if (index < 0 || size_t(index) >= m_items.size())
        return;
    m_items[size_t(index)]->OAuthToken = token;
    m_items[size_t(index)]->TokenExpireDT = expire;
}

// An index out of range is ignored. The entry is assigned in place, so its address and index stay
// the same.
void TMailServers::Replace(int index, const TMailServer &entry)
{
    std::lock_guard lock(m_lock);
    if (index < 0 || size_t(index) >= m_items.size())
        return;
    *m_items[size_t(index)] = entry;
}

// The table is given a function that returns now plus QuStartDelay plus one second, in epoch
// milliseconds. With QuStartDelay 3 and now 12:00:00 it returns 12:00:04. Because it reads
// QuStartDelay and Clock on each call, later changes to either take effect.
TNetMailQueue::TNetMailQueue(QObject *owner)
    : TNetWndControl(owner), m_htmlSmtp(std::make_unique<THtmlSmtpCli>(this)), m_mailServers(this),
      m_table([this] { return now().addSecs(QuStartDelay + 1).toMSecsSinceEpoch(); })
{
    m_htmlSmtp->SetContentType(smtpPlainText);
    m_htmlSmtp->SocketErrs = wsErrFriendly;
}

TNetMailQueue::~TNetMailQueue()
{
    // Returns at once for a queue that was never started, because m_fileQuItemsHdr is still empty
    // then.
    StopMailQu();
}

QDateTime TNetMailQueue::now() const
{
    return Clock ? Clock() : QDateTime::currentDateTime();
}

void TNetMailQueue::SetActive(bool value)
{
    // When StartMailQu fails, m_active stays false, so a later SetActive(true) tries the start
    // again.
    if (value == m_active)
        return;
    if (value)
        StartMailQu();
    else
        StopMailQu();
}

void TNetMailQueue::SetMailCliSecurity(TSslCliSecurity value)
{
    if (value == m_mailCliSecurity)
        return;
    m_mailCliSecurity = value;
    // The context takes the new level only when prepareTls rebuilds it at the next start. Sessions
    // that are already open keep the level they started with.
    m_mailSslContext.SslCliSecurity = value;
}

void TNetMailQueue::DoLogEvent(TMailLogLevel level, const QString &text)
{
    if (LogEvent)
        LogEvent(level, text);
}

QList<TMailQuItem> TNetMailQueue::CopyQuItems() const
{
    return m_table.CopyForViewer();
}

QString TNetMailQueue::dirFile(const QString &sub) const
{
    return withSlash(MailQuDir) + sub;
}

QString TNetMailQueue::spoolDir() const
{
    return dirFile(u"spool"_s);
}

bool TNetMailQueue::UnQueueMail(int ItemNr)
{
    // The table's lock is taken inside a block of its own, so flushLockedLog, DoLogEvent and
    // raiseChanged run after it has been released, as both flushLockedLog and raiseChanged
    // require.
    if (!m_active) {
        DoLogEvent(MLogLevelInfo, u"Mail Queue Not Yet Started"_s);
        return false;
    }
    bool ok = false;
    QString line;
    {
        const TMailQuTable::Held held = m_table.Lock();
        if (!m_folderOwned) {
            line = u"Mail Queue Directory in Use by Another Program: "_s + MailQuDir;
        } else {
            try {
                QString file;
                // The removal is refused while the item is being delivered. In the Removed case
                // the spool file is deleted and the index is rewritten while the same lock is
                // still held.
                switch (m_table.Remove(held, ItemNr, file)) {
                case TMailQuTable::Removal::Sending:
                    line = u"Mail Item Currently Being Sent, or Illegal"_s;
                    break;
                case TMailQuTable::Removal::NotFound:
                    line = u"Could Not Find Queue Record for Item "_s + QString::number(ItemNr);
                    break;
                case TMailQuTable::Removal::Removed:
                    QFile::remove(file);
                    SaveQuHdrs(held);
                    line = u"Removed Queue Record for Item "_s + QString::number(ItemNr);
                    ok = true;
                    break;
                }
            } catch (const std::exception &e) {
                // An exception from the table or the index rewrite becomes the logged line, and
                // the call returns false.
                line = u"Exception Updating Mail Queue - "_s + LineCliExceptionMessage(e);
            }
        }
    }
    flushLockedLog();
    DoLogEvent(MLogLevelInfo, line);
    raiseChanged();
    return ok;
}

bool TNetMailQueue::ClearQueue()
{
    // Unlike UnQueueMail, this does not check m_active. It needs only the folder to be owned,
    // which is false before the first start.
    if (!m_folderOwned) {
        DoLogEvent(MLogLevelInfo, u"Mail Queue Directory in Use by Another Program: "_s + MailQuDir);
        return false;
    }
    {
        const TMailQuTable::Held held = m_table.Lock();
        m_table.Clear(held);
        SaveQuHdrs(held);
    }
    flushLockedLog();
    raiseChanged();
    return true;
}

QString TNetMailQueue::BundleInUse(QString *missing) const
{
    return MailQuBundleInUse(SslVerMethod, SslRootFile, missing);
}

// A snapshot of the settings: changes made to these fields after the worker starts never reach it.
// MxSignOn comes from the message builder and not from a server entry.
TMailQuSettings TNetMailQueue::workerSettings(std::vector<int> attemptTimes) const
{
    TMailQuSettings s;
    s.MailQuDir = MailQuDir;
    s.ArchiveSent = ArchiveSent;
    s.DeleteFailed = DeleteFailed;
    s.Debug = Debug;
    s.BodyDebug = BodyDebug;
    s.LogQuSent = LogQuSent;
    s.FileQuSent = FileQuSent;
    s.AttemptTimes = std::move(attemptTimes);
    s.WorkerPollMs = WorkerPollMs;
    s.SslVerMethod = SslVerMethod;
    s.SslRevocation = SslRevocation;
    s.SslReportChain = SslReportChain;
    s.SslRootFile = SslRootFile;
    s.OcspCacheFile = OcspCacheFile;
    s.SslAcceptableHosts = SslAcceptableHosts;
    s.MailCliSecurity = m_mailCliSecurity;
    s.MxSrvUseSsl = MxSrvUseSsl;
    s.DnsServers = DnsServers;
    s.LocalAddr = LocalAddr;
    s.LocalAddr6 = LocalAddr6;
    s.MxSocketFamily = MxSocketFamily;
    s.MxSignOn = m_htmlSmtp->SignOn;
    return s;
}

// When no server uses TLS, the context is left untouched and the start goes on.
bool TNetMailQueue::prepareTls(bool anyTls)
{
    if (!anyTls) {
        DoLogEvent(MLogLevelInfo, u"SSL Not Needed by Any Servers"_s);
        return true;
    }
    try {
        TSslContext &ctx = m_mailSslContext;
        ctx.SslCliSecurity = m_mailCliSecurity;
        ctx.SslVerifyPeer = SslVerMethod != MailSslVerNone;
        // The CA lines are cleared, so trust comes only from the bundle file or, when there is
        // none, from the system's roots.
        ctx.SslCALines.clear();
        QString missing;
        ctx.SslCAFile = BundleInUse(&missing);
        if (!missing.isEmpty())   // the usual case without a bundle: the system's roots serve
            DoLogEvent(MLogLevelDiag, u"Can Not Find SSL CA Bundle File - "_s + missing);
        // Settings changed since an earlier start apply now (running sessions keep their own).
        const bool first = !ctx.IsCtxInitialized();
        // The context is torn down and built again on every start, so settings changed since the
        // previous start take effect. The version line is logged only the first time.
        ctx.DeInitContext();
        ctx.InitContext();
        if (first)
            DoLogEvent(MLogLevelInfo, u"SSL/TLS Version: "_s + QString::fromLatin1(OpenSSL_version(OPENSSL_VERSION))
                                          + u" - Linux: libssl.so."_s + QString::number(OPENSSL_VERSION_MAJOR)
                                          + u", Legacy Provider Not Loaded"_s);
    } catch (const std::exception &e) {
        DoLogEvent(MLogLevelInfo, u"Failed to Initialise SSL - "_s + LineCliExceptionMessage(e));
        return false;
    }
    return true;
}

bool TNetMailQueue::StartMailQu()
{
    // The thread pointer is checked as well as the flag, so a worker that has finished but has not
    // yet been cleaned up also blocks a second start.
    if (m_quThreadRunning || m_mailQuThread) {
        DoLogEvent(MLogLevelInfo, u"Mail Queue Already Running"_s);
        return false;
    }
    // m_active is cleared before any check, so every early return leaves the queue inactive.
    m_active = false;
    const int count = m_mailServers.Count();
    if (count == 0) {
        DoLogEvent(MLogLevelInfo, u"No Mail Servers Specified"_s);
        return false;
    }
    // TLS is needed when MX delivery uses it or when any one server entry has a TLS type. A single
    // entry with an empty host or port stops the whole start.
    bool anyTls = MxSrvUseSsl;
    for (int i = 0; i < count; ++i) {
        TMailServer s;
        m_mailServers.Copy(i, s);
        if (s.Host.isEmpty() || s.Port.isEmpty()) {
            DoLogEvent(MLogLevelInfo, u"Mail Server Properties Empty"_s);
            return false;
        }
        anyTls = anyTls || s.SslType != smtpTlsNone;
    }
    if (MailQuDir.isEmpty() || !QFileInfo(MailQuDir).isDir()) {
        DoLogEvent(MLogLevelInfo, u"Mail Queue Directory Not Found: "_s + MailQuDir);
        return false;
    }
    // Another user who may write in these folders could plant items that we would send with the
    // user's own login: nothing is read, written or sent from them.
    const QString control = dirFile(u"control"_s);
    QString why;
    if (!EnsurePrivateDir(MailQuDir, &why) || !EnsurePrivateDir(control, &why)
        || !EnsurePrivateDir(spoolDir(), &why)) {
        DoLogEvent(MLogLevelInfo, u"Mail Queue Directory Refused, "_s + why);
        return false;
    }
    m_fileQuItemsHdr = control + u"/MailQuItems.Hdr"_s;
    m_fileQuItemsCtl = control + u"/MailQuItems.Ctl"_s;
    m_folderFd = MailQuDisk::OpenDir(MailQuDir);
    m_controlFd = MailQuDisk::OpenDir(control);
    if (!m_folderFd.valid() || !m_controlFd.valid()) {
        DoLogEvent(MLogLevelInfo, u"Error Opening Directory: "_s + MailQuDir + u" - "_s + MailQuDisk::ErrnoText());
        m_folderFd.reset();
        m_controlFd.reset();
        return false;
    }
    // The folder itself is locked: one worker delivers its items, whichever program it runs in.
    m_folderOwned = MailQuDisk::TryLockFd(m_folderFd.get());
    // Marks the index as not yet read by this queue, so the next look treats the whole file as
    // unknown.
    m_indexKnownSize = -1;
    if (!m_folderOwned)
        DoLogEvent(MLogLevelInfo, u"Mail Queue Directory in Use by Another Program, Not Sending: "_s + MailQuDir);
    if (!prepareTls(anyTls)) {
        // A TLS failure gives back the folder's lock and both descriptors, so another program can
        // deliver.
        m_folderOwned = false;
        m_folderFd.reset();
        m_controlFd.reset();
        return false;
    }

    m_active = true;
    {
        const TMailQuTable::Held held = m_table.Lock();
        // m_zone is guarded by the table's lock, which is why it is assigned inside this block.
        m_zone = MailQuFiles::LocalTimeTable();   // the zone as it is at this start
    }
    removeLeftovers();
    ReadQuHdrs();
    try {
        std::vector<int> attemptTimes = MailQuFiles::ParseRetryList(RetryList);
        int mins = 0;
        QStringList capped;
        // Every entry except the last is summed. With three entries the first two waits are added
        // and two retries are reported. A wait changed by RetryWaitMins is listed as capped, and
        // the capped value is the one added to the total.
        for (size_t i = 0; i + 1 < attemptTimes.size(); ++i) {
            const int wait = MailQuFiles::RetryWaitMins(attemptTimes[i]);
            if (wait != attemptTimes[i])
                capped << QString::number(attemptTimes[i]);
            mins += wait;
        }
        // Said once a start: a wait longer than a day is kept to a day, never cut short.
        if (!capped.isEmpty())
            DoLogEvent(MLogLevelInfo, u"Retry Times Over "_s + QString::number(MaxRetryMins) + u" Minutes Wait "_s
                                          + QString::number(MaxRetryMins) + u" Minutes: "_s + capped.join(u", "_s));
        DoLogEvent(MLogLevelInfo, u"Mail will be retried "_s + QString::number(attemptTimes.size() - 1)
                                      + u" times over "_s + QString::number(mins) + u" minutes"_s);
        m_quThreadStopping = false;
        m_mailQuThread = new TMailQuThread(workerSettings(std::move(attemptTimes)), static_cast<TMailQuWorkerSide &>(*this));
        // The flag is set before start(), so StopMailQu and WaitSend treat the worker as running
        // from the moment it is launched.
        m_quThreadRunning = true;
        // When the thread finishes, onThreadTerminate runs in this object's thread.
        connect(m_mailQuThread, &QThread::finished, this, [this] { onThreadTerminate(); });
        m_mailQuThread->start();
    } catch (const std::exception &e) {
        DoLogEvent(MLogLevelInfo, u"Failed to Start Queue Thread - "_s + LineCliExceptionMessage(e));
        delete std::exchange(m_mailQuThread, nullptr);
        m_quThreadRunning = false;
        m_active = false;
        return false;
    }
    return m_active;
}

bool TNetMailQueue::StopMailQu()
{
    // A queue that was never started has nothing to stop and returns false.
    if (m_fileQuItemsHdr.isEmpty())
        return false;
    if (m_mailQuThread) {
        m_quThreadStopping = true;
        m_mailQuThread->requestStop();
        // Pump while waiting: the worker hands its log lines to this thread and waits for them.
        QElapsedTimer t;
        t.start();
        bool said = false;
        // Waits in 50 ms steps. The message is logged once, the first time the wait passes
        // QuStopWorkerWaitMs, and the loop then keeps waiting with no upper limit.
        while (m_mailQuThread && !m_mailQuThread->isFinished()) {
            TNetWndControl::WaitForMessage(50);
            if (!said && t.elapsed() > QuStopWorkerWaitMs) {
                said = true;
                DoLogEvent(MLogLevelInfo, u"Waiting for Mail Queue Thread to Stop"_s);
            }
        }
        // Events already posted to this object are handled before onThreadTerminate is called
        // directly.
        QCoreApplication::sendPostedEvents(this);
        onThreadTerminate();
    }
    {
        const TMailQuTable::Held held = m_table.Lock();
        // The index is rewritten only when the queue was active, so a failed start does not
        // overwrite it. The table is emptied either way.
        if (m_active)
            SaveQuHdrs(held);
        m_table.Clear(held);
    }
    flushLockedLog();
    m_active = false;
    // The folder's lock and descriptors are released only once no thread object remains.
    if (!m_mailQuThread) {
        // Another program may deliver the folder now.
        m_folderOwned = false;
        m_folderFd.reset();
        m_controlFd.reset();
    }
    return m_mailQuThread != nullptr;
}

bool TNetMailQueue::WaitSend(int Secs, bool Any)
{
    if (m_fileQuItemsHdr.isEmpty())
        return false;
    // Waits in 100 ms steps for up to Secs seconds; for Secs = 30 that is at most 30000 ms. With
    // Any, the wait lasts while any item is queued; otherwise only while items are due.
    QElapsedTimer t;
    t.start();
    // Items waiting here are another program's to deliver while it holds the folder.
    const auto pending = [&] { return m_folderOwned && (Any ? m_table.Total() > 0 : m_table.DueNow() > 0); };
    while (m_active && m_quThreadRunning && pending() && !Terminated() && t.elapsed() < qint64(Secs) * 1000)
        TNetWndControl::WaitForMessage(100);
    // When this queue does not own the folder, the loop does not wait, and the result still
    // reports whether items are due in the table.
    return m_table.DueNow() == 0;
}

bool TNetMailQueue::WaitSendandStop(int Secs)
{
    if (m_fileQuItemsHdr.isEmpty())
        return false;
    // The result of the wait is ignored; the return value is StopMailQu's.
    WaitSend(Secs, false);
    return StopMailQu();
}

bool TNetMailQueue::CheckOAuthLogins()
{
    // Tokens are fetched only before a start, calling OATokenEvent directly in this thread.
    if (m_quThreadRunning) {
        DoLogEvent(MLogLevelInfo, u"Mail Queue Already Running"_s);
        return false;
    }
    const int count = m_mailServers.Count();
    if (count == 0) {
        DoLogEvent(MLogLevelInfo, u"No Mail Servers Specified"_s);
        return false;
    }
    if (!OATokenEvent) {
        DoLogEvent(MLogLevelInfo, u"No OAuth2 Support for Mail Queue"_s);
        return false;
    }
    bool result = true;
    for (int i = 0; i < count; ++i) {
        TMailServer s;
        // Entries with no host or no username, and entries whose auth type needs no token, are
        // skipped without a log line.
        if (!m_mailServers.Copy(i, s) || s.Host.isEmpty() || s.Username.isEmpty()
            || !SmtpAuthNeedsToken(s.AuthType))
            continue;
        DoLogEvent(MLogLevelInfo, u"Geting Initial OAuth2 Access Token for "_s + s.Host);
        QString token;
        QString account = s.Username;
        QDateTime expire;
        OATokenEvent(i, token, account, expire);
        // An expiry that is invalid, or not later than now, counts as no token. An empty account
        // returned by the event is accepted. A failure on one entry does not stop the others from
        // being tried.
        if (!expire.isValid() || expire <= now()) {
            DoLogEvent(MLogLevelInfo, u"Failed to Get OAuth2 Access Token for Account: "_s + s.Username);
            result = false;
        } else if (!account.isEmpty() && account != s.Username) {
            DoLogEvent(MLogLevelInfo, u"OAuth2 Access Token for Wrong Account, Expected: "_s + s.Username
                                          + u", Got: "_s + account);
            result = false;
        } else {
            m_mailServers.SetToken(i, token, expire);
            DoLogEvent(MLogLevelInfo, u"Got New OAuth2 Access Token OK"_s);
        }
    }
    return result;
}
