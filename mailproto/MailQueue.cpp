#include "MailQueue.h"

#include "CommaText.h"
#include "MailQuThread.h"
#include "MsCertChainEngine.h"
#include "SmtpProt.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <openssl/crypto.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kTableStep = 32;
// The control file is only ever a number: read no more than this.
constexpr qint64 kCtlReadMax = 32;
// Random item numbers when the control file cannot be used.
constexpr quint32 kRandomBase = 1048576;
constexpr quint32 kRandomSpan = 104857600;
// Free numbers tried before QueueMail gives up (every one holding another item's spool file).
constexpr int kMaxNumberTries = 1000;
// How long a stop waits for the worker before it says so in the log (it still waits).
constexpr int kStopWaitMs = 2000;

QString withSlash(const QString &dir)
{
    return dir.endsWith(u'/') ? dir : dir + u'/';
}

QString errnoText()
{
    return QString::fromLocal8Bit(strerror(errno));
}

bool writeAllFd(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// The whole file written beside its name and renamed over it, so a crash leaves the old or the
// new file, never a mix; with `sync` the data is on the disk before the rename. Every write is
// checked: a full disk keeps the old file and says so.
bool saveAtomically(const QString &path, const QByteArray &data, bool sync, QString &error)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temp = target + ".tmp" + QByteArray::number(QRandomGenerator::global()->generate(), 16);
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = errnoText();
        return false;
    }
    bool ok = writeAllFd(fd, data) && (!sync || ::fdatasync(fd) == 0);
    if (!ok)
        error = errnoText();
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errnoText();
    }
    if (ok && ::rename(temp.constData(), target.constData()) != 0) {
        ok = false;
        error = errnoText();
    }
    if (!ok)
        ::unlink(temp.constData());
    return ok;
}

// One line added at the end of the file and on the disk before it returns.
bool appendSynced(const QString &path, const QByteArray &line, QString &error)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = errnoText();
        return false;
    }
    bool ok = writeAllFd(fd, line) && ::fdatasync(fd) == 0;
    if (!ok)
        error = errnoText();
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errnoText();
    }
    return ok;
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

int TNetMailQueue::NewMailSeq()
{
    const QString &path = m_fileQuItemsCtl;
    qint64 number = 0;
    const QByteArray name = QFile::encodeName(path);
    const bool existed = QFileInfo::exists(path);
    const int fd = ::open(name.constData(), O_RDWR | O_CLOEXEC | (existed ? 0 : O_CREAT), 0600);
    // Others may read but not write while we hold it (a second instance, a copy tool).
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        if (existed) {
            char buf[kCtlReadMax];
            const ssize_t got = ::read(fd, buf, sizeof buf);
            if (got > 0) {
                QByteArray text(buf, got);
                if (text.startsWith("\xEF\xBB\xBF"))
                    text.remove(0, 3);
                number = MailQuFiles::LenientNumber(QString::fromLatin1(text));
            }
        } else {
            number = 1;
        }
    }
    if (number <= 0 || number >= std::numeric_limits<int>::max()) {
        number = QRandomGenerator::global()->bounded(kRandomSpan) + kRandomBase;
        DoLogEvent(MLogLevelInfo, u"Failed to Open Queue Control File: "_s + path);
        if (fd >= 0)
            ::close(fd);
        return int(number);
    }
    ::close(fd);
    // The next number goes in through a new file renamed over the old one: a crash or a full
    // disk leaves the old number, never an empty file.
    QString error;
    // A lost increment after a crash is harmless: a number whose spool file exists is skipped.
    if (!saveAtomically(path, MailQuFiles::ControlText(number + 1), false, error))
        DoLogEvent(MLogLevelInfo, u"Failed to Open Queue Control File: "_s + path + u" - "_s + error);
    return int(number);
}

qint64 TNetMailQueue::dueKey(const TMailQuItem &item)
{
    const QDateTime &dt = item.NextAttemptDT;
    return dt.isNull() ? std::numeric_limits<qint64>::max() : dt.toMSecsSinceEpoch();
}

void TNetMailQueue::BuildQuIdx()
{
    m_mailQuIdx.clear();
    const int tot = m_mailTotItems;
    // The keys are kept beside the items: converting a local time costs far more than the
    // sort, and the index is rebuilt on every change.
    if (m_quKeys.size() != m_mailQuItems.size()) {
        m_quKeys.clear();
        for (const TMailQuItem &item : m_mailQuItems)
            m_quKeys.push_back(dueKey(item));
    }
    for (int i = 0; i < tot; ++i)
        m_mailQuIdx.push_back(i);
    const std::vector<qint64> &keys = m_quKeys;
    std::stable_sort(m_mailQuIdx.begin(), m_mailQuIdx.end(),
                     [&](int a, int b) { return keys[size_t(a)] < keys[size_t(b)]; });
    const qint64 limit = now().addSecs(QuStartDelay + 1).toMSecsSinceEpoch();
    int imm = 0;
    for (int i : m_mailQuIdx) {
        if (keys[size_t(i)] > limit)
            break;
        ++imm;
    }
    m_mailImmItems = imm;
    m_changedPending = true;
}

bool TNetMailQueue::SaveQuHdrs(bool sync)
{
    if (m_fileQuItemsHdr.isEmpty())
        return false;
    if (size_t(m_mailTotItems) != m_mailQuIdx.size())
        BuildQuIdx();
    QByteArray data;
    for (int i : m_mailQuIdx) {
        const TMailQuItem &item = m_mailQuItems[size_t(i)];
        if (item.NextAttemptDT.isNull() || item.AttemptNr < 0 || item.AttemptNr >= MaxAttempts)
            continue;
        data += MailQuFiles::SaveOneHdr(item).toUtf8() + "\r\n";
    }
    QString error;
    if (saveAtomically(m_fileQuItemsHdr, data, sync, error)) {
        m_appendOk = true;
        return true;
    }
    m_lockedLog.append(u"Failed to Save Queue Header File: "_s + m_fileQuItemsHdr + u" - "_s + error);
    return false;
}

bool TNetMailQueue::appendQuHdr(const TMailQuItem &item)
{
    // After a failed append the file may end in a cut line: only a whole rewrite mends that.
    if (!m_appendOk || m_fileQuItemsHdr.isEmpty() || item.NextAttemptDT.isNull() || item.AttemptNr >= MaxAttempts)
        return false;
    QString error;
    if (appendSynced(m_fileQuItemsHdr, MailQuFiles::SaveOneHdr(item).toUtf8() + "\r\n", error))
        return true;
    m_appendOk = false;
    m_lockedLog.append(u"Failed to Save Queue Header File: "_s + m_fileQuItemsHdr + u" - "_s + error);
    return false;
}

void TNetMailQueue::RemoveQuItem(int index)
{
    if (index < 0 || index >= m_mailTotItems)
        return;
    m_mailQuItems.erase(m_mailQuItems.begin() + index);
    if (size_t(index) < m_quKeys.size())
        m_quKeys.erase(m_quKeys.begin() + index);
    m_mailTotItems = m_mailTotItems - 1;
}

void TNetMailQueue::ReadQuHdrs()
{
    QList<QByteArray> lines;
    if (QFileInfo::exists(m_fileQuItemsHdr)) {
        QFile f(m_fileQuItemsHdr);
        if (f.open(QIODevice::ReadOnly)) {
            lines = f.readAll().split('\n');
            lines.removeLast();   // after the last line end: empty, or a line cut by a crash
        } else {
            DoLogEvent(MLogLevelInfo, u"Failed to Load Queue Header File: "_s + m_fileQuItemsHdr + u" - "_s
                                          + f.errorString());
        }
    }
    {
        std::lock_guard lock(m_quItemsCritSect);
        m_mailQuItems.clear();
        m_quKeys.clear();
        m_mailQuItems.reserve(size_t(lines.size()) + kTableStep);
        for (QByteArray &line : lines) {
            if (line.endsWith('\r'))
                line.chop(1);
            TMailQuItem item;
            if (line.isEmpty() || !MailQuFiles::ParseHdrLine(QString::fromUtf8(line), item)
                || item.AttemptNr >= MaxAttempts)
                continue;
            m_mailQuItems.push_back(std::move(item));
        }
        m_mailTotItems = int(m_mailQuItems.size());
        BuildQuIdx();
        // Lines are added at the end of the file; write it whole and in order once at start.
        if (!lines.isEmpty())
            SaveQuHdrs(true);
    }
    flushLockedLog();
    raiseChanged();
}

bool TNetMailQueue::AddtoQueue(const TMailQuItem &item)
{
    bool ok = true;
    {
        std::lock_guard lock(m_quItemsCritSect);
        try {
            m_mailQuItems.push_back(item);
            if (m_quKeys.size() + 1 == m_mailQuItems.size())
                m_quKeys.push_back(dueKey(item));
            m_mailTotItems = m_mailTotItems + 1;
            BuildQuIdx();
            // An item that is not in the index on disk is not queued: a crash would lose it
            // while the caller believes it safe. Take it out again; its spool file stays.
            // Adding writes one line; the whole file is rewritten only when that fails.
            if (!appendQuHdr(item) && !SaveQuHdrs(true)) {
                RemoveQuItem(m_mailTotItems - 1);
                BuildQuIdx();
                throw std::runtime_error("the header index could not be written");
            }
        } catch (const std::exception &e) {
            m_lockedLog.append(u"Failed to Add to Mail Queue - "_s + QString::fromUtf8(e.what()));
            ok = false;
        }
    }
    flushLockedLog();
    raiseChanged();
    return ok;
}

void TNetMailQueue::flushLockedLog()
{
    QStringList lines;
    {
        std::lock_guard lock(m_quItemsCritSect);
        lines.swap(m_lockedLog);
    }
    for (const QString &line : std::as_const(lines)) {
        if (QThread::currentThread() == thread())
            DoLogEvent(MLogLevelInfo, line);
        else
            logFromWorker(MLogLevelInfo, line);
    }
}

void TNetMailQueue::raiseChanged()
{
    if (!m_changedPending.exchange(false))
        return;
    if (QThread::currentThread() == thread()) {
        if (QuChangedEvent)
            QuChangedEvent(this);
        return;
    }
    QMetaObject::invokeMethod(this, [this] {
            if (QuChangedEvent)
                QuChangedEvent(this);
        }, Qt::QueuedConnection);
}

void TNetMailQueue::logFromWorker(TMailLogLevel level, const QString &text)
{
    if ((level != MLogLevelInfo && level != MLogLevelDiag) || !LogEvent)
        return;
    if (QThread::currentThread() == thread()) {
        DoLogEvent(level, text);
        return;
    }
    // The worker waits until the owning thread has taken the line (never under the lock).
    QMetaObject::invokeMethod(this, [this, level, text] { DoLogEvent(level, text); },
                              Qt::BlockingQueuedConnection);
}

QList<TMailQuItem> TNetMailQueue::CopyQuItems() const
{
    std::lock_guard lock(m_quItemsCritSect);
    QList<TMailQuItem> out;
    for (int i : m_mailQuIdx) {
        if (i < m_mailTotItems)
            out.append(m_mailQuItems[size_t(i)]);
    }
    return out;
}

int TNetMailQueue::QueueMail(const QString &Srv1, const QString &Srv2, const QString &Srv3)
{
    if (!m_active) {
        DoLogEvent(MLogLevelInfo, u"Mail Queue Not Yet Started"_s);
        return 0;
    }
    const QString spool = spoolDir();
    if (!MailQuFiles::MakePrivateDir(spool)) {
        DoLogEvent(MLogLevelInfo, u"Error creating directory: "_s + spool);
        return 0;
    }
    THtmlSmtpCli &b = *m_htmlSmtp;
    const QStringList rcpts = b.RcptName;
    if (rcpts.isEmpty() || !rcpts.first().contains(u'@')) {
        DoLogEvent(MLogLevelInfo, u"Failed to Queue Email, No Recipients Specified"_s);
        return 0;
    }

    // Never delete a file to reuse its number: after a reset control file or a random number
    // that file is another waiting item's mail. Take the next number whose name is free.
    int itemNr = 0;
    QString path;
    for (int tries = 0; tries < kMaxNumberTries; ++tries) {
        itemNr = NewMailSeq();
        path = withSlash(spool) + MailQuFiles::SpoolFileName(itemNr);
        if (!QFileInfo::exists(path))
            break;
        path.clear();
    }
    if (path.isEmpty()) {
        DoLogEvent(MLogLevelInfo, u"Queued Mail Failed: No Free Item Number - "_s + spool + u" = "_s + b.HdrSubject);
        return 0;
    }

    QString failure;
    if (!composeSpool(path, failure)) {
        DoLogEvent(MLogLevelInfo, u"Queued Mail Failed: "_s + failure + u" - "_s + path + u" = "_s + b.HdrSubject);
        return 0;
    }

    TMailQuItem item;
    item.ItemNr = itemNr;
    item.FName = path;
    item.XReceivers = CommaTextJoin(rcpts);
    item.XSender = b.FromName;
    item.Subject = b.HdrSubject;
    item.Priority = int(b.HdrPriority);
    item.QueuedDT = now();
    item.NextAttemptDT = item.QueuedDT.addSecs(QuStartDelay);
    item.BodySize = qint32(std::min<qint64>(QFileInfo(path).size(), std::numeric_limits<qint32>::max()));
    item.SmtpMeth = SmtpMethod;
    if (SmtpMethod == MailSmtpSpecific) {
        for (const QString &s : {Srv1, Srv2, Srv3}) {
            if (!s.isEmpty())
                item.SmtpSrvs[size_t(item.SmtpSrvTot++)] = s;
        }
        if (item.SmtpSrvTot == 0) {
            DoLogEvent(MLogLevelInfo, u"Queued Mail Failed: No SMTP Servers Supplied  = "_s + b.HdrSubject);
            return 0;
        }
    } else if (SmtpMethod == MailSmtpMXLookup && DnsServers.isEmpty()) {
        DoLogEvent(MLogLevelInfo, u"Queued Mail Failed: No DNS Servers Supplied  = "_s + b.HdrSubject);
        return 0;
    }

    // The envelope goes in front of the message as X- lines; the file is replaced whole.
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        DoLogEvent(MLogLevelInfo, u"Failed to Process Mail File: "_s + path + u" - "_s + in.errorString());
        return 0;
    }
    QByteArray body = in.readAll();
    in.close();
    QByteArray head = "X-Sender: " + b.FromName.toUtf8() + "\r\n";
    for (const QString &r : rcpts)
        head += "X-Receiver: " + r.toUtf8() + "\r\n";
    if (!body.isEmpty() && !body.endsWith('\n'))
        body += "\r\n";
    QString error;
    if (!saveAtomically(path, head + body, true, error)) {
        DoLogEvent(MLogLevelInfo, u"Failed to Process Mail File: "_s + path + u" - "_s + error);
        return 0;
    }

    if (!AddtoQueue(item))
        return 0;   // logged; the spool file stays, as for the other failures
    DoLogEvent(MLogLevelInfo, u"Queued Mail OK, Item "_s + QString::number(itemNr) + u" = "_s + b.HdrSubject);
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
        if (ItemNr <= 0 || ItemNr == m_sendInProgress) {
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
                    RemoveQuItem(found);
                    BuildQuIdx();
                    SaveQuHdrs();
                    line = u"Removed Queue Record for Item "_s + QString::number(ItemNr);
                    ok = true;
                }
            } catch (const std::exception &e) {
                line = u"Exception Updating Mail Queue - "_s + QString::fromUtf8(e.what());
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
        DoLogEvent(MLogLevelInfo, u"Failed to Initialise SSL - "_s + QString::fromUtf8(e.what()));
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
    const QString control = dirFile(u"control"_s);
    if (!MailQuFiles::MakePrivateDir(control)) {
        DoLogEvent(MLogLevelInfo, u"Error Creating Directory: "_s + control);
        return false;
    }
    m_fileQuItemsHdr = control + u"/MailQuItems.Hdr"_s;
    m_fileQuItemsCtl = control + u"/MailQuItems.Ctl"_s;
    if (!prepareTls(anyTls))
        return false;

    m_active = true;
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
        DoLogEvent(MLogLevelInfo, u"Failed to Start Queue Thread - "_s + QString::fromUtf8(e.what()));
        delete std::exchange(m_mailQuThread, nullptr);
        m_quThreadRunning = false;
        m_active = false;
        return false;
    }
    return m_active;
}

void TNetMailQueue::onThreadTerminate()
{
    if (!m_mailQuThread || !m_mailQuThread->isFinished())
        return;
    m_mailQuThread->wait();
    delete std::exchange(m_mailQuThread, nullptr);
    if (m_quThreadRunning.exchange(false))
        DoLogEvent(MLogLevelInfo, u"Mail Queue Processing Stopped"_s);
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
    return m_mailQuThread != nullptr;
}

bool TNetMailQueue::WaitSend(int Secs, bool Any)
{
    if (m_fileQuItemsHdr.isEmpty())
        return false;
    QElapsedTimer t;
    t.start();
    const auto pending = [&] { return Any ? m_mailTotItems > 0 : m_mailImmItems > 0; };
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
            || (s.AuthType != smtpAuthXOAuth2 && s.AuthType != smtpAuthOAuthBearer))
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
