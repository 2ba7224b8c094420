// The queue's files on the disk: the control file and its item numbers, the header index (read
// whole, rewritten whole, added to a line at a time) and the locks shared with other programs.
#include "MailQueue.h"

#include "MailQuDisk.h"
#include "MailQuSpool.h"
#include "MailQueueShared.h"
#include "SecureFiles.h"
#include "TextControls.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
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
// Another program holds a lock of the queue only for a few writes: this long means it is stuck.
constexpr int kLockWaitMs = 10000;

using MailQuDisk::UniqueFd;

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
    const TMailQuTable::Held held = m_table.Lock();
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

bool TNetMailQueue::SaveQuHdrs(const TMailQuTable::Held &held, bool sync)
{
    // Only the program that delivers rewrites the index; the others add lines to it.
    if (m_fileQuItemsHdr.isEmpty() || !m_folderOwned)
        return false;
    QString error;
    if (!lockIndex(error)) {
        m_lockedLog.append(u"Failed to Save Queue Header File: "_s + m_fileQuItemsHdr + u" - "_s + error);
        return false;
    }
    mergeIndexTail(held);
    QByteArray data;
    m_table.ForEachDue(held, [&](const TMailQuItem &item) {
        if (item.NextAttemptDT.isNull() || item.AttemptNr < 0 || item.AttemptNr >= MaxAttempts)
            return;
        data += MailQuFiles::SaveOneHdr(item, &m_zone).toUtf8() + "\r\n";
    });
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

void TNetMailQueue::mergeIndexTail(const TMailQuTable::Held &held)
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
    std::unordered_set<int> known = m_table.ItemNumbers(held);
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
        m_table.Add(held, std::move(item));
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
        const TMailQuTable::Held held = m_table.Lock();
        loadIndex(held);
    }
    flushLockedLog();
    raiseChanged();
}

void TNetMailQueue::loadIndex(const TMailQuTable::Held &held)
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
    std::vector<TMailQuItem> items;
    items.reserve(size_t(lines.size()));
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
        items.push_back(std::move(item));
    }
    m_table.ReplaceAll(held, std::move(items));
    noteIndexFile();
    // Dropped lines go from the file too (only its deliverer rewrites it).
    if (m_folderOwned && dropped && locked)
        SaveQuHdrs(held, true);
    if (locked)
        unlockIndex();
    else
        m_lockedLog.append(u"Failed to Lock Queue Header File: "_s + m_fileQuItemsHdr + u" - "_s + error);
}

bool TNetMailQueue::AddtoQueue(const TMailQuItem &item, const QString &composed)
{
    bool ok = false;
    {
        const TMailQuTable::Held held = m_table.Lock();
        QString error;
        if (!lockIndex(error)) {
            m_lockedLog.append(u"Failed to Add to Mail Queue - "_s + m_fileQuItemsHdr + u" - "_s + error);
        } else {
            mergeIndexTail(held);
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
                m_table.Add(held, item);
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
