#include "MailQueue.h"

#include "CommaText.h"
#include "MailQuDisk.h"
#include "MailQuSpool.h"
#include "MailQuThread.h"
#include "MailQueueShared.h"
#include "MsCertChainEngine.h"
#include "SecureFiles.h"
#include "SmtpProt.h"
#include "TextControls.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QThread>

#include <openssl/crypto.h>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

using namespace Qt::Literals::StringLiterals;
using namespace MailQueueShared;

namespace {

// Free numbers tried before QueueMail gives up (every one holding another item's spool file).
constexpr int kMaxNumberTries = 1000;
// How long a stop waits for the worker before it says so in the log (it still waits).
constexpr int kStopWaitMs = 2000;

// Spool files this process is composing now: a start of another queue over the same folder in
// this process must not take them for leftovers of a killed one.
std::mutex g_composingLock;
std::set<QString> g_composing;

struct ComposingMark {
    explicit ComposingMark(const QString &path) : m_path(path)
    {
        std::lock_guard lock(g_composingLock);
        g_composing.insert(m_path);
    }
    ~ComposingMark()
    {
        std::lock_guard lock(g_composingLock);
        g_composing.erase(m_path);
    }
    ComposingMark(const ComposingMark &) = delete;
    ComposingMark &operator=(const ComposingMark &) = delete;
    QString m_path;
};

// The file, or a temporary file of a save into it, is being composed in this process now.
bool composingHere(const QString &path)
{
    std::lock_guard lock(g_composingLock);
    return std::any_of(g_composing.begin(), g_composing.end(), [&](const QString &p) { return path.startsWith(p); });
}

bool hasLineBreak(const QString &text)
{
    return text.contains(u'\r') || text.contains(u'\n') || text.contains(QChar(0));
}

} // namespace

QString TMailServer::DisplayName() const
{
    return Host.isEmpty() ? u"TMailServer"_s : Host;
}

TMailServer &TMailServers::Add()
{
    std::lock_guard lock(m_lock);
    m_items.push_back(std::make_unique<TMailServer>());
    return *m_items.back();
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

TMailServer &TMailServers::Items(int index)
{
    std::lock_guard lock(m_lock);
    return *m_items.at(size_t(index));
}

bool TMailServers::Copy(int index, TMailServer &out) const
{
    std::lock_guard lock(m_lock);
    if (index < 0 || size_t(index) >= m_items.size())
        return false;
    out = *m_items[size_t(index)];
    return true;
}

int TMailServers::IndexOfHost(const QString &host) const
{
    std::lock_guard lock(m_lock);
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i]->Host.compare(host, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

void TMailServers::SetToken(int index, const QString &token, const QDateTime &expire)
{
    std::lock_guard lock(m_lock);
    if (index < 0 || size_t(index) >= m_items.size())
        return;
    m_items[size_t(index)]->OAuthToken = token;
    m_items[size_t(index)]->TokenExpireDT = expire;
}

void TMailServers::Replace(int index, const TMailServer &entry)
{
    std::lock_guard lock(m_lock);
    if (index < 0 || size_t(index) >= m_items.size())
        return;
    *m_items[size_t(index)] = entry;
}

TNetMailQueue::TNetMailQueue(QObject *owner)
    : TNetWndControl(owner), m_htmlSmtp(std::make_unique<THtmlSmtpCli>(this)), m_mailServers(this)
{
    m_htmlSmtp->SetContentType(smtpPlainText);
    m_htmlSmtp->SocketErrs = wsErrFriendly;
    m_mailQuItems.reserve(kTableStep);
}

TNetMailQueue::~TNetMailQueue()
{
    StopMailQu();
}

QDateTime TNetMailQueue::now() const
{
    return Clock ? Clock() : QDateTime::currentDateTime();
}

void TNetMailQueue::SetActive(bool value)
{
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
    m_mailSslContext.SslCliSecurity = value;
}

void TNetMailQueue::DoLogEvent(TMailLogLevel level, const QString &text)
{
    if (LogEvent)
        LogEvent(level, text);
}

QString TNetMailQueue::dirFile(const QString &sub) const
{
    return withSlash(MailQuDir) + sub;
}

QString TNetMailQueue::spoolDir() const
{
    return dirFile(u"spool"_s);
}

void TNetMailQueue::removeLeftovers()
{
    QStringList removed;
    {
        std::lock_guard lock(m_quItemsCritSect);
        QString error;
        if (!lockIndex(error))
            return;
        // Files a QueueMail composes in are named for its process: the process gone (or this
        // one, no longer composing), nothing of them was ever reported queued.
        const QString spool = spoolDir();
        const QStringList names = QDir(spool).entryList({u"item*.tmp*"_s}, QDir::Files | QDir::System | QDir::Hidden,
                                                        QDir::NoSort);
        for (const QString &name : names) {
            const qint64 pid = MailQuDisk::UnfinishedSpoolOwner(name);
            const QString path = withSlash(spool) + name;
            if (pid == 0 || (pid == qint64(::getpid()) ? composingHere(path) : MailQuDisk::ProcessRuns(pid)))
                continue;
            if (QFile::remove(path))
                removed << path;
        }
        // Whole-file rewrites of the index happen under the index lock: any temporary is dead.
        const QString control = dirFile(u"control"_s);
        for (const QString &name : QDir(control).entryList({u"MailQuItems.Hdr.tmp*"_s, u"MailQuItems.Ctl.tmp*"_s},
                                                            QDir::Files, QDir::NoSort)) {
            const QString path = withSlash(control) + name;
            if (QFile::remove(path))
                removed << path;
        }
        unlockIndex();
    }
    for (const QString &path : std::as_const(removed))
        DoLogEvent(MLogLevelInfo, u"Removed Unfinished Queue File: "_s + path);
}

bool TNetMailQueue::queueableEnvelope(const QStringList &rcpts, const QString &subject, const QStringList &servers)
{
    if (rcpts.isEmpty() || !rcpts.first().contains(u'@')) {
        DoLogEvent(MLogLevelInfo, u"Failed to Queue Email, No Recipients Specified"_s);
        return false;
    }
    // The envelope goes into the spool file as X- lines: a line break would add recipients.
    for (const QString &address : QStringList{m_htmlSmtp->FromName} + rcpts) {
        if (hasLineBreak(address)) {
            DoLogEvent(MLogLevelInfo, u"Failed to Queue Email, Line Break in Sender or Recipient: "_s
                                          + BlankControls(address) + u" = "_s + subject);
            return false;
        }
    }
    // The worker reads recipients up to the first blank one: those after it would be lost from
    // the envelope and sent as a line of the message.
    if (std::any_of(rcpts.begin(), rcpts.end(), [](const QString &r) { return r.trimmed().isEmpty(); })) {
        DoLogEvent(MLogLevelInfo, u"Failed to Queue Email, Blank Recipient = "_s + subject);
        return false;
    }
    // The servers go into the item's index line: a line break there would cut the line in two,
    // and the item would be gone at the next start.
    if (SmtpMethod == MailSmtpSpecific) {
        for (const QString &server : servers) {
            if (hasLineBreak(server)) {
                DoLogEvent(MLogLevelInfo, u"Failed to Queue Email, Line Break in SMTP Server: "_s
                                              + BlankControls(server) + u" = "_s + subject);
                return false;
            }
        }
    }
    return true;
}

int TNetMailQueue::freeSpoolItem(const QString &spool, const QString &subject, QString &path, QString &composed)
{
    // Never delete a file to reuse its number: after a reset control file or a random number
    // that file is another waiting item's mail. Take the next number whose name is free.
    bool randomLogged = false;
    for (int tries = 0; tries < kMaxNumberTries; ++tries) {
        QString failure;
        const int itemNr = NewMailSeq(failure, randomLogged);
        if (itemNr == 0) {
            DoLogEvent(MLogLevelInfo, u"Queued Mail Failed: "_s + failure + u" = "_s + subject);
            return 0;
        }
        path = withSlash(spool) + MailQuFiles::SpoolFileName(itemNr);
        composed = withSlash(spool) + MailQuDisk::UnfinishedSpoolName(itemNr);
        if (!QFileInfo::exists(path) && !QFileInfo::exists(composed))
            return itemNr;
    }
    DoLogEvent(MLogLevelInfo, u"Queued Mail Failed: No Free Item Number - "_s + spool + u" = "_s + subject);
    return 0;
}

int TNetMailQueue::QueueMail(const QString &Srv1, const QString &Srv2, const QString &Srv3)
{
    if (!m_active) {
        DoLogEvent(MLogLevelInfo, u"Mail Queue Not Yet Started"_s);
        return 0;
    }
    const QString spool = spoolDir();
    QString why;
    if (!EnsurePrivateDir(spool, &why)) {
        DoLogEvent(MLogLevelInfo, u"Error creating directory: "_s + spool + u" - "_s + why);
        return 0;
    }
    THtmlSmtpCli &b = *m_htmlSmtp;
    const QStringList rcpts = b.RcptName;
    // The subject goes into log lines and the index: a line break there would forge lines.
    const QString subject = BlankControls(b.HdrSubject);
    if (!queueableEnvelope(rcpts, subject, {Srv1, Srv2, Srv3}))
        return 0;
    QString path;
    QString composed;
    const int itemNr = freeSpoolItem(spool, subject, path, composed);
    if (itemNr == 0)
        return 0;

    // Composed under a name of its own; what a failed or killed call leaves there is removed at
    // the next start. The envelope goes in front of the message as X- lines, written first.
    const ComposingMark composing(composed);
    QByteArray envelope = "X-Sender: " + b.FromName.toUtf8() + "\r\n";
    for (const QString &r : rcpts)
        envelope += "X-Receiver: " + r.toUtf8() + "\r\n";
    // A message whose first line reads like one more of them would give the worker its value as
    // a recipient: an empty one ends the envelope there (the worker drops it). Only a message
    // with its own headers can begin so; the builder's header block never does.
    const bool ownFirstLooksLikeEnvelope = b.OwnHeaders
        && (b.OwnHeadersText.isEmpty() ? !b.PlainText.isEmpty() && b.PlainText.first().startsWith(u"X-Receiver:"_s)
                                       : b.OwnHeadersText.startsWith("X-Receiver:"));
    if (ownFirstLooksLikeEnvelope)
        envelope += "X-Receiver:\r\n";
    QString failure;
    qint64 bodySize = 0;
    if (!composeSpool(composed, envelope, bodySize, failure)) {
        DoLogEvent(MLogLevelInfo, u"Queued Mail Failed: "_s + failure + u" - "_s + path + u" = "_s + subject);
        return 0;
    }

    TMailQuItem item;
    item.ItemNr = itemNr;
    item.FName = path;
    item.XReceivers = CommaTextJoin(rcpts);
    item.XSender = b.FromName;
    item.Subject = subject;
    item.Priority = int(b.HdrPriority);
    item.QueuedDT = now();
    item.NextAttemptDT = item.QueuedDT.addSecs(QuStartDelay);
    item.BodySize = qint32(std::clamp<qint64>(bodySize, 0, std::numeric_limits<qint32>::max()));
    item.SmtpMeth = SmtpMethod;
    if (SmtpMethod == MailSmtpSpecific) {
        for (const QString &s : {Srv1, Srv2, Srv3}) {
            if (!s.isEmpty())
                item.SmtpSrvs[size_t(item.SmtpSrvTot++)] = s;
        }
        if (item.SmtpSrvTot == 0) {
            DoLogEvent(MLogLevelInfo, u"Queued Mail Failed: No SMTP Servers Supplied  = "_s + subject);
            return 0;
        }
    } else if (SmtpMethod == MailSmtpMXLookup && DnsServers.isEmpty()) {
        DoLogEvent(MLogLevelInfo, u"Queued Mail Failed: No DNS Servers Supplied  = "_s + subject);
        return 0;
    }

    if (!AddtoQueue(item, composed))
        return 0;   // logged; what was composed is removed at the next start
    DoLogEvent(MLogLevelInfo, u"Queued Mail OK, Item "_s + QString::number(itemNr) + u" = "_s + subject);
    return itemNr;
}

bool TNetMailQueue::UnQueueMail(int ItemNr)
{
    if (!m_active) {
        DoLogEvent(MLogLevelInfo, u"Mail Queue Not Yet Started"_s);
        return false;
    }
    bool ok = false;
    QString line;
    {
        std::lock_guard lock(m_quItemsCritSect);
        // Checked under the lock: the worker marks its item before it lets the lock go.
        if (!m_folderOwned) {
            line = u"Mail Queue Directory in Use by Another Program: "_s + MailQuDir;
        } else if (ItemNr <= 0 || ItemNr == m_sendInProgress) {
            line = u"Mail Item Currently Being Sent, or Illegal"_s;
        } else {
            try {
                int found = -1;
                for (int i = 0; i < m_mailTotItems; ++i) {
                    if (m_mailQuItems[size_t(i)].ItemNr == ItemNr) {
                        found = i;
                        break;
                    }
                }
                if (found < 0) {
                    line = u"Could Not Find Queue Record for Item "_s + QString::number(ItemNr);
                } else {
                    QFile::remove(m_mailQuItems[size_t(found)].FName);
                    dropQuItem(found);
                    SaveQuHdrs();
                    line = u"Removed Queue Record for Item "_s + QString::number(ItemNr);
                    ok = true;
                }
            } catch (const std::exception &e) {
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
    if (!m_folderOwned) {
        DoLogEvent(MLogLevelInfo, u"Mail Queue Directory in Use by Another Program: "_s + MailQuDir);
        return false;
    }
    {
        std::lock_guard lock(m_quItemsCritSect);
        m_mailQuIdx.clear();
        m_mailQuItems.clear();
        m_quKeys.clear();
        m_mailQuItems.shrink_to_fit();
        m_mailQuItems.reserve(kTableStep);
        m_mailTotItems = 0;
        BuildQuIdx();
        SaveQuHdrs();
    }
    flushLockedLog();
    raiseChanged();
    return true;
}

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
        ctx.SslCAFile.clear();
        ctx.SslCALines.clear();
        if (!SslRootFile.isEmpty()) {
            QString name = SslRootFile;
            if (QFileInfo(name).isRelative())
                name = QCoreApplication::applicationDirPath() + u'/' + name;
            if (QFileInfo::exists(name))
                ctx.SslCAFile = name;
            else
                DoLogEvent(MLogLevelInfo, u"Can Not Find SSL CA Bundle File - "_s + name);
        }
        // Settings changed since an earlier start apply now (running sessions keep their own).
        const bool first = !ctx.IsCtxInitialized();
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
    if (m_quThreadRunning || m_mailQuThread) {
        DoLogEvent(MLogLevelInfo, u"Mail Queue Already Running"_s);
        return false;
    }
    m_active = false;
    const int count = m_mailServers.Count();
    if (count == 0) {
        DoLogEvent(MLogLevelInfo, u"No Mail Servers Specified"_s);
        return false;
    }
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
    m_indexKnownSize = -1;
    if (!m_folderOwned)
        DoLogEvent(MLogLevelInfo, u"Mail Queue Directory in Use by Another Program, Not Sending: "_s + MailQuDir);
    if (!prepareTls(anyTls)) {
        m_folderOwned = false;
        m_folderFd.reset();
        m_controlFd.reset();
        return false;
    }

    m_active = true;
    {
        std::lock_guard lock(m_quItemsCritSect);
        m_zone = MailQuFiles::LocalTimeTable();   // the zone as it is at this start
    }
    removeLeftovers();
    ReadQuHdrs();
    try {
        m_attemptTimes = MailQuFiles::ParseRetryList(RetryList);
        int mins = 0;
        for (size_t i = 0; i + 1 < m_attemptTimes.size(); ++i)
            mins += m_attemptTimes[i];
        DoLogEvent(MLogLevelInfo, u"Mail will be retried "_s + QString::number(m_attemptTimes.size() - 1)
                                      + u" times over "_s + QString::number(mins) + u" minutes"_s);
        m_quThreadStopping = false;
        m_mailQuThread = new TMailQuThread(*this, m_attemptTimes);
        m_quThreadRunning = true;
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
    if (m_fileQuItemsHdr.isEmpty())
        return false;
    if (m_mailQuThread) {
        m_quThreadStopping = true;
        m_mailQuThread->requestStop();
        // Pump while waiting: the worker hands its log lines to this thread and waits for them.
        QElapsedTimer t;
        t.start();
        bool said = false;
        while (m_mailQuThread && !m_mailQuThread->isFinished()) {
            TNetWndControl::WaitForMessage(50);
            if (!said && t.elapsed() > kStopWaitMs) {
                said = true;
                DoLogEvent(MLogLevelInfo, u"Waiting for Mail Queue Thread to Stop"_s);
            }
        }
        QCoreApplication::sendPostedEvents(this);
        onThreadTerminate();
    }
    if (m_active) {
        std::lock_guard lock(m_quItemsCritSect);
        SaveQuHdrs();
    }
    {
        std::lock_guard lock(m_quItemsCritSect);
        m_mailTotItems = 0;
        m_mailImmItems = 0;
        m_mailQuItems.clear();
        m_quKeys.clear();
        m_mailQuIdx.clear();
    }
    flushLockedLog();
    m_active = false;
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
    QElapsedTimer t;
    t.start();
    // Items waiting here are another program's to deliver while it holds the folder.
    const auto pending = [&] { return m_folderOwned && (Any ? m_mailTotItems > 0 : m_mailImmItems > 0); };
    while (m_active && m_quThreadRunning && pending() && !Terminated() && t.elapsed() < qint64(Secs) * 1000)
        TNetWndControl::WaitForMessage(100);
    return m_mailImmItems == 0;
}

bool TNetMailQueue::WaitSendandStop(int Secs)
{
    if (m_fileQuItemsHdr.isEmpty())
        return false;
    WaitSend(Secs, false);
    return StopMailQu();
}

bool TNetMailQueue::CheckOAuthLogins()
{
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
        if (!m_mailServers.Copy(i, s) || s.Host.isEmpty() || s.Username.isEmpty()
            || !SmtpAuthNeedsToken(s.AuthType))
            continue;
        DoLogEvent(MLogLevelInfo, u"Geting Initial OAuth2 Access Token for "_s + s.Host);
        QString token;
        QString account = s.Username;
        QDateTime expire;
        OATokenEvent(i, token, account, expire);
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
