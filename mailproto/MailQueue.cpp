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

// The control file is only ever a number: read no more than this.
constexpr qint64 kCtlReadMax = 32;
// Random item numbers when the control file cannot be used.
constexpr quint32 kRandomBase = 1048576;
constexpr quint32 kRandomSpan = 104857600;
// Free numbers tried before QueueMail gives up (every one holding another item's spool file).
constexpr int kMaxNumberTries = 1000;
// How long a stop waits for the worker before it says so in the log (it still waits).
constexpr int kStopWaitMs = 2000;
// Another program holds a lock of the queue only for a few writes: this long means it is stuck.
constexpr int kLockWaitMs = 10000;

using MailQuDisk::UniqueFd;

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
bool saveAtomically(const QString &path, const QByteArray &data, bool sync, QString &error, bool syncDir = true)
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
    // The new name is durable once the folder is.
    if (ok && sync && syncDir && !MailQuDisk::SyncDir(QFileInfo(path).absolutePath(), error))
        ok = false;
    return ok;
}

// One line added at the end of the index and on the disk before it returns; the caller holds
// the index lock. A line cut by a program that died while adding it is dropped first (it was
// never reported queued), and a failed write is taken back, so the file always ends whole.
bool appendIndexLine(const QString &path, const QByteArray &line, qint64 &sizeBefore, bool &created,
                     QString &error)
{
    const QByteArray name = QFile::encodeName(path);
    created = false;
    RegularFile opened = OpenRegularFile(path, O_RDWR);
    if (opened.fd < 0 && opened.err == ENOENT) {
        opened = OpenRegularFile(path, O_RDWR | O_CREAT | O_EXCL);
        created = opened.fd >= 0;
    }
    UniqueFd fd(opened.fd);
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
        error = fd.valid() ? errnoText() : opened.error;
        return false;
    }
    qint64 end = st.st_size;
    while (end > 0) {
        char buf[4096];
        const qint64 from = std::max<qint64>(0, end - qint64(sizeof buf));
        const ssize_t got = ::pread(fd.get(), buf, size_t(end - from), from);
        if (got != end - from) {
            error = errnoText();
            return false;
        }
        const void *nl = memrchr(buf, '\n', size_t(got));
        if (nl) {
            end = from + (static_cast<const char *>(nl) - buf) + 1;
            break;
        }
        end = from;
    }
    if (end != st.st_size && ::ftruncate(fd.get(), end) != 0) {
        error = errnoText();
        return false;
    }
    sizeBefore = end;
    qsizetype done = 0;
    bool ok = true;
    while (done < line.size()) {
        const ssize_t n = ::pwrite(fd.get(), line.constData() + done, size_t(line.size() - done), end + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += n;
    }
    ok = ok && ::fdatasync(fd.get()) == 0;
    if (!ok) {
        error = errnoText();
        (void)::ftruncate(fd.get(), end);
        return false;
    }
    return true;
}

// The spool names (without the mark) of files an earlier run marked done: a delivery the worker
// recorded, whose item the index may still list.
QSet<QString> markedDone(const QString &spool)
{
    QSet<QString> names;
    DIR *d = ::opendir(QFile::encodeName(spool).constData());
    if (!d)
        return names;
    const std::string_view suffix(MailQuSpoolRemover::Suffix);
    while (const dirent *e = ::readdir(d)) {
        const std::string_view n(e->d_name);
        if (n.size() > suffix.size() && n.ends_with(suffix))
            names.insert(QFile::decodeName(QByteArray(n.data(), qsizetype(n.size() - suffix.size()))));
    }
    ::closedir(d);
    return names;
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

bool TNetMailQueue::lockIndex(QString &error)
{
    if (m_indexLockDepth == 0 && !MailQuDisk::LockFd(m_controlFd.get(), kLockWaitMs)) {
        error = MailQuDisk::ErrnoText();
        return false;
    }
    ++m_indexLockDepth;
    return true;
}

void TNetMailQueue::unlockIndex()
{
    if (m_indexLockDepth > 0 && --m_indexLockDepth == 0)
        MailQuDisk::UnlockFd(m_controlFd.get());
}

bool TNetMailQueue::createControlFile(QString &error)
{
    std::lock_guard lock(m_quItemsCritSect);
    if (!lockIndex(error))
        return false;
    const QString &path = m_fileQuItemsCtl;
    const QByteArray temp = QFile::encodeName(path) + ".tmp" + QByteArray::number(::getpid());
    // Put in place whole by a link, which never replaces a file another program made meanwhile.
    bool ok = QFileInfo::exists(path);
    if (!ok) {
        ::unlink(temp.constData());
        UniqueFd fd(::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        ok = fd.valid() && writeAllFd(fd.get(), MailQuFiles::ControlText(1)) && ::fdatasync(fd.get()) == 0
            && (::link(temp.constData(), QFile::encodeName(path).constData()) == 0 || errno == EEXIST);
        if (!ok)
            error = errnoText();
        ::unlink(temp.constData());
        ok = ok && MailQuDisk::SyncDir(m_controlFd.get(), error);
    }
    unlockIndex();
    return ok;
}

int TNetMailQueue::NewMailSeq(QString &failure, bool &randomLogged)
{
    const QString &path = m_fileQuItemsCtl;
    RegularFile opened = OpenRegularFile(path, O_RDWR);
    if (opened.fd < 0 && opened.err == ENOENT) {
        QString error;
        if (!createControlFile(error)) {
            failure = u"Failed to Create Queue Control File: "_s + path + u" - "_s + error;
            return 0;
        }
        opened = OpenRegularFile(path, O_RDWR);
    }
    UniqueFd fd(opened.fd);
    // Held until the next number is on the disk: another program waits for it.
    qint64 number = 0;
    struct stat st {};
    if (fd.valid() && MailQuDisk::LockFd(fd.get(), kLockWaitMs) && ::fstat(fd.get(), &st) == 0) {
        char buf[kCtlReadMax];
        const ssize_t got = ::pread(fd.get(), buf, sizeof buf, 0);
        if (got > 0) {
            QByteArray text(buf, got);
            if (text.startsWith("\xEF\xBB\xBF"))
                text.remove(0, 3);
            number = MailQuFiles::LenientNumber(QString::fromLatin1(text));
        }
    }
    if (number <= 0 || number >= std::numeric_limits<int>::max()) {
        if (!std::exchange(randomLogged, true))
            DoLogEvent(MLogLevelInfo, u"Failed to Open Queue Control File: "_s + path);
        return int(QRandomGenerator::global()->bounded(kRandomSpan) + kRandomBase);
    }
    // Written in place: the file others lock is never replaced.
    const QByteArray next = MailQuFiles::ControlText(number + 1);
    if (::pwrite(fd.get(), next.constData(), size_t(next.size()), 0) != next.size()
        || (st.st_size > next.size() && ::ftruncate(fd.get(), next.size()) != 0) || ::fdatasync(fd.get()) != 0) {
        failure = u"Failed to Write Queue Control File: "_s + path + u" - "_s + errnoText();
        return 0;
    }
    return int(number);
}

bool TNetMailQueue::SaveQuHdrs(bool sync)
{
    // Only the program that delivers rewrites the index; the others add lines to it.
    if (m_fileQuItemsHdr.isEmpty() || !m_folderOwned)
        return false;
    QString error;
    if (!lockIndex(error)) {
        m_lockedLog.append(u"Failed to Save Queue Header File: "_s + m_fileQuItemsHdr + u" - "_s + error);
        return false;
    }
    mergeIndexTail();
    if (size_t(m_mailTotItems) != m_mailQuIdx.size())
        BuildQuIdx();
    QByteArray data;
    for (int i : m_mailQuIdx) {
        const TMailQuItem &item = m_mailQuItems[size_t(i)];
        if (item.NextAttemptDT.isNull() || item.AttemptNr < 0 || item.AttemptNr >= MaxAttempts)
            continue;
        data += MailQuFiles::SaveOneHdr(item, &m_zone).toUtf8() + "\r\n";
    }
    // Its data is always on the disk before the rename: a file system may keep a renamed file
    // whose data never reached it, and an empty index loses every waiting item. Only the new
    // name waits for `sync` (until then a crash brings back the old file, whole).
    const bool ok = saveAtomically(m_fileQuItemsHdr, data, true, error, sync);
    noteIndexFile();
    unlockIndex();
    if (!ok)
        m_lockedLog.append(u"Failed to Save Queue Header File: "_s + m_fileQuItemsHdr + u" - "_s + error);
    return ok;
}

void TNetMailQueue::noteIndexFile()
{
    struct stat st {};
    if (::stat(QFile::encodeName(m_fileQuItemsHdr).constData(), &st) == 0) {
        m_indexKnownSize = st.st_size;
        m_indexIno = quint64(st.st_ino);
        m_indexModified = modifiedNs(st);
    } else {
        m_indexKnownSize = 0;
        m_indexIno = 0;
        m_indexModified = 0;
    }
}

void TNetMailQueue::followIndex()
{
    {
        std::lock_guard lock(m_quItemsCritSect);
        struct stat st {};
        const bool same = ::stat(QFile::encodeName(m_fileQuItemsHdr).constData(), &st) == 0
                              ? quint64(st.st_ino) == m_indexIno && st.st_size == m_indexKnownSize
                                    && modifiedNs(st) == m_indexModified
                              : m_indexKnownSize == 0 && m_indexIno == 0;
        if (same)
            return;
        loadIndex();
    }
    flushLockedLog();
    raiseChanged();
}

void TNetMailQueue::mergeIndexTail()
{
    struct stat st {};
    if (!m_folderOwned || ::stat(QFile::encodeName(m_fileQuItemsHdr).constData(), &st) != 0)
        return;
    const bool same = quint64(st.st_ino) == m_indexIno && m_indexKnownSize >= 0 && st.st_size >= m_indexKnownSize;
    const qint64 from = same ? m_indexKnownSize : 0;
    if (same && from == st.st_size)
        return;
    QFile f;
    QString error;
    if (!OpenRegularFile(f, m_fileQuItemsHdr, QIODevice::ReadOnly, &error) || !f.seek(from)) {
        if (!error.isEmpty())
            m_lockedLog.append(u"Failed to Load Queue Header File: "_s + m_fileQuItemsHdr + u" - "_s + error);
        return;
    }
    const QByteArray data = f.read(st.st_size - from);
    const qsizetype whole = data.lastIndexOf('\n') + 1;   // a cut line is a dead writer's
    std::unordered_set<int> known;
    for (int i = 0; i < m_mailTotItems; ++i)
        known.insert(m_mailQuItems[size_t(i)].ItemNr);
    qsizetype p = 0;
    while (p < whole) {
        const qsizetype nl = data.indexOf('\n', p);
        QByteArray line = data.mid(p, nl - p);
        p = nl + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        TMailQuItem item;
        // Lines another program added since our last look: items it queued.
        if (line.isEmpty() || !MailQuFiles::ParseHdrLine(QString::fromUtf8(line), item, &m_zone)
            || item.AttemptNr >= MaxAttempts || known.count(item.ItemNr) || !acceptReadItem(item)
            || !QFileInfo::exists(item.FName))
            continue;
        known.insert(item.ItemNr);
        m_mailQuItems.push_back(std::move(item));
        m_quKeys.push_back(dueKey(m_mailQuItems.back()));
        m_mailTotItems = m_mailTotItems + 1;
        insertIdx(m_mailTotItems - 1);
    }
    m_indexKnownSize = from + whole;
    m_indexIno = quint64(st.st_ino);
}

bool TNetMailQueue::acceptReadItem(TMailQuItem &item)
{
    // Only files of the spool folder are ever sent (and deleted): the line's file name, there.
    const qsizetype slash = std::max(item.FName.lastIndexOf(u'/'), item.FName.lastIndexOf(u'\\'));
    const QString name = item.FName.mid(slash + 1);
    if (!MailQuFiles::IsSpoolFileName(name)) {
        m_lockedLog.append(u"Ignored Queue Item "_s + QString::number(item.ItemNr) + u", Not a Spool File: "_s
                           + BlankControls(item.FName.left(MaxLastResp)));
        return false;
    }
    item.FName = withSlash(spoolDir()) + name;
    return true;
}

void TNetMailQueue::ReadQuHdrs()
{
    {
        std::lock_guard lock(m_quItemsCritSect);
        loadIndex();
    }
    flushLockedLog();
    raiseChanged();
}

void TNetMailQueue::loadIndex()
{
    QString error;
    const bool locked = lockIndex(error);
    QList<QByteArray> lines;
    if (QFileInfo::exists(m_fileQuItemsHdr) || QFileInfo(m_fileQuItemsHdr).isSymLink()) {
        QFile f;
        QString why;
        if (OpenRegularFile(f, m_fileQuItemsHdr, QIODevice::ReadOnly, &why))
            lines = f.readAll().split('\n');
        else
            m_lockedLog.append(u"Failed to Load Queue Header File: "_s + m_fileQuItemsHdr + u" - "_s + why);
    }
    // After the last line end: empty, or a line cut by a crash.
    bool dropped = !lines.isEmpty() && !lines.constLast().isEmpty();
    if (!lines.isEmpty())
        lines.removeLast();
    m_mailQuItems.clear();
    m_quKeys.clear();
    m_mailQuItems.reserve(size_t(lines.size()) + kTableStep);
    const QSet<QString> delivered = markedDone(spoolDir());
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        TMailQuItem item;
        if (line.isEmpty() || !MailQuFiles::ParseHdrLine(QString::fromUtf8(line), item, &m_zone)
            || item.AttemptNr >= MaxAttempts || !acceptReadItem(item)) {
            dropped = true;
            continue;
        }
        if (!delivered.isEmpty() && delivered.contains(QFileInfo(item.FName).fileName())
            && !QFileInfo::exists(item.FName)) {
            // The server took it before the program ended: never sent again.
            if (m_folderOwned)
                m_lockedLog.append(u"Sent Mail Item "_s + QString::number(item.ItemNr)
                                   + u" Already Delivered, Removed from Queue"_s);
            dropped = true;
            continue;
        }
        m_mailQuItems.push_back(std::move(item));
    }
    m_mailTotItems = int(m_mailQuItems.size());
    BuildQuIdx();
    noteIndexFile();
    // Dropped lines go from the file too (only its deliverer rewrites it).
    if (m_folderOwned && dropped && locked)
        SaveQuHdrs(true);
    if (locked)
        unlockIndex();
    else
        m_lockedLog.append(u"Failed to Lock Queue Header File: "_s + m_fileQuItemsHdr + u" - "_s + error);
}

bool TNetMailQueue::AddtoQueue(const TMailQuItem &item, const QString &composed)
{
    bool ok = false;
    {
        std::lock_guard lock(m_quItemsCritSect);
        QString error;
        if (!lockIndex(error)) {
            m_lockedLog.append(u"Failed to Add to Mail Queue - "_s + m_fileQuItemsHdr + u" - "_s + error);
        } else {
            mergeIndexTail();
            // The line first, then the name: the file shows under its spool name only when its
            // item is in the index, and both are on the disk before the caller hears "queued".
            qint64 sizeBefore = 0;
            bool created = false;
            const QByteArray path = QFile::encodeName(item.FName);
            const QByteArray from = QFile::encodeName(composed);
            bool placed = appendIndexLine(m_fileQuItemsHdr, MailQuFiles::SaveOneHdr(item, &m_zone).toUtf8() + "\r\n",
                                          sizeBefore, created, error);
            if (!placed) {
                m_lockedLog.append(u"Failed to Save Queue Header File: "_s + m_fileQuItemsHdr + u" - "_s + error);
                m_lockedLog.append(u"Failed to Add to Mail Queue - "_s + error);
            } else {
                bool linked = false;
                placed = !created || MailQuDisk::SyncDir(m_controlFd.get(), error);
                if (placed) {
                    // A link never replaces a file that is there (that one is not ours).
                    linked = ::link(from.constData(), path.constData()) == 0;
                    if (!linked)
                        error = errnoText();
                    placed = linked && MailQuDisk::SyncDir(spoolDir(), error);
                }
                if (!placed) {
                    // Not queued after all: neither the line nor our name may stay.
                    if (linked)
                        ::unlink(path.constData());
                    if (::truncate(QFile::encodeName(m_fileQuItemsHdr).constData(), sizeBefore) != 0)
                        m_lockedLog.append(u"Failed to Save Queue Header File: "_s + m_fileQuItemsHdr + u" - "_s
                                           + errnoText());
                    m_lockedLog.append(u"Failed to Add to Mail Queue - "_s + item.FName + u" - "_s + error);
                }
            }
            if (placed) {
                ::unlink(from.constData());
                m_mailQuItems.push_back(item);
                m_quKeys.push_back(dueKey(item));
                m_mailTotItems = m_mailTotItems + 1;
                insertIdx(m_mailTotItems - 1);
                ok = true;
            }
            if (m_folderOwned)
                noteIndexFile();
            unlockIndex();
        }
    }
    flushLockedLog();
    raiseChanged();
    return ok;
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

void TNetMailQueue::pickUpOthers()
{
    {
        std::lock_guard lock(m_quItemsCritSect);
        struct stat st {};
        if (::stat(QFile::encodeName(m_fileQuItemsHdr).constData(), &st) != 0
            || (quint64(st.st_ino) == m_indexIno && st.st_size == m_indexKnownSize))
            return;
        QString error;
        if (!lockIndex(error))
            return;
        mergeIndexTail();
        unlockIndex();
    }
    flushLockedLog();
    raiseChanged();
}

bool TNetMailQueue::takeFolder()
{
    if (m_folderOwned)
        return true;
    if (!MailQuDisk::TryLockFd(m_folderFd.get()))
        return false;
    {
        std::lock_guard lock(m_quItemsCritSect);
        m_folderOwned = true;
        // What the other program left: the index is the whole truth now.
        loadIndex();
        m_lockedLog.append(u"Mail Queue Directory Free Again, Sending: "_s + MailQuDir);
    }
    flushLockedLog();
    raiseChanged();
    return true;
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
    // One announcement waiting in the owning thread covers the changes made before it runs.
    if (m_changedPosted.exchange(true))
        return;
    QMetaObject::invokeMethod(this, [this] {
            m_changedPosted = false;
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
