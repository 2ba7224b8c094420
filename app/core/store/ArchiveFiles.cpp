#include "store/ArchiveFiles.h"

#include "store/ArchiveTexts.h"
#include "store/LockedFile.h"

#include "SecureFiles.h"
#include "zepsubs1.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr QByteArrayView RecordMarker = "!mf:\r\nmemo #";   // compared in lower case
constexpr qsizetype RecordHeadProbe = 64;                     // marker + number line
constexpr qsizetype ReadWindow = 64 * 1024;

// A tag record: number 0, "Archive-Tag: " and the tag's 32 hexadecimal digits on one line.
constexpr qint32 TagRecordNumber = 0;
constexpr QByteArrayView TagLineKey = "Archive-Tag: ";
constexpr qsizetype TagDigits = 32;
constexpr qsizetype TagBodySize = TagLineKey.size() + TagDigits + 2;

// A record start at pos: its sequence number, where its body begins and the body's length.
struct RecordHead {
    qint64 sequential = 0;
    qint64 bodyStart = 0;
    qint64 length = 0;
};

// Reads the number at the start of text (leading blanks skipped); -1 when there is none.
qint64 leadingNumber(QByteArrayView text, qsizetype maxDigits)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    qint64 n = 0;
    qsizetype digits = 0;
    for (; i < text.size() && digits < maxDigits && text[i] >= '0' && text[i] <= '9'; ++i, ++digits)
        n = n * 10 + (text[i] - '0');
    return digits == 0 ? -1 : n;
}

// True when text starts with the record marker in any letter case; with `cutShort`, a text ending
// inside the marker counts too (the end of a file holding the start of a head).
bool startsWithMarker(QByteArrayView text, bool cutShort = false)
{
    if (text.isEmpty() || (text.size() < RecordMarker.size() && !cutShort))
        return false;
    for (qsizetype i = 0; i < std::min(text.size(), RecordMarker.size()); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != RecordMarker[i])
            return false;
    }
    return true;
}

std::optional<RecordHead> parseHead(QByteArrayView head, qint64 pos)
{
    if (!startsWithMarker(head))
        return std::nullopt;
    const QByteArrayView rest = head.sliced(RecordMarker.size()).first(
        std::min<qsizetype>(32, head.size() - RecordMarker.size()));
    const qint64 seq = leadingNumber(rest, 10);
    const qsizetype open = rest.indexOf('(');
    const qsizetype lf = rest.indexOf('\n');
    if (seq < 0 || open < 0 || lf < 0 || lf < open)
        return std::nullopt;
    const qint64 length = leadingNumber(rest.sliced(open + 1), 12);
    if (length < 0)
        return std::nullopt;
    return RecordHead{seq, pos + RecordMarker.size() + lf + 1, length};
}

// The archive read forward through one window. The walk only moves forward, so a damaged file
// full of marker-like lines costs no more reading than a sound one: a byte is read again only
// when a request straddles the window's end (at most a head's probe or a marker's length).
class ForwardReader {
public:
    ForwardReader(QIODevice &file, qint64 size) : m_file(file), m_size(size) {}

    // The bytes from pos to the end of the window, at least `atLeast` of them unless the file
    // ends first; empty past its end. The window is read anew from pos only when it holds fewer.
    // Null after a read error.
    std::optional<QByteArrayView> From(qint64 pos, qsizetype atLeast)
    {
        const qint64 want = std::min<qint64>(atLeast, m_size - pos);
        if (want <= 0)
            return QByteArrayView();
        if (pos < m_start || pos + want > m_start + m_window.size()) {
            if (!m_file.seek(pos))
                return std::nullopt;
            m_start = pos;
            m_window = m_file.read(std::max<qint64>(want, ReadWindow));
            if (m_window.size() < want)
                return std::nullopt;   // the file shrank, or the read failed
        }
        return QByteArrayView(m_window).sliced(pos - m_start);
    }

    // Up to n bytes at pos (fewer where the file ends), from the window when it holds them, else
    // read on their own, leaving the window as it is: a look far ahead costs the bytes looked at,
    // not a window. Null after a read error.
    std::optional<QByteArray> Peek(qint64 pos, qsizetype n)
    {
        const qint64 want = std::min<qint64>(n, m_size - pos);
        if (want <= 0)
            return QByteArray();
        if (pos >= m_start && pos + want <= m_start + m_window.size())
            return m_window.sliced(pos - m_start, want);
        if (!m_file.seek(pos))
            return std::nullopt;
        QByteArray bytes = m_file.read(want);
        if (bytes.size() != want)
            return std::nullopt;   // the file shrank, or the read failed
        return bytes;
    }

    // The next record marker at or after from, letters compared without regard to case; -1 when
    // there is none, -2 after a read error.
    qint64 FindMarker(qint64 from)
    {
        while (from < m_size) {
            const std::optional<QByteArrayView> chunk = From(from, RecordMarker.size());
            if (!chunk)
                return -2;
            if (chunk->size() < RecordMarker.size())
                return -1;
            const qsizetype last = chunk->size() - RecordMarker.size();   // a marker may start here
            for (qsizetype i = 0; i <= last; ++i) {
                const void *const at = std::memchr(chunk->data() + i, '!', size_t(last - i + 1));
                if (!at)
                    break;
                i = static_cast<const char *>(at) - chunk->data();
                if (startsWithMarker(chunk->sliced(i)))
                    return from + i;
            }
            from += last + 1;   // a marker may straddle the window's end
        }
        return -1;
    }

private:
    QIODevice &m_file;
    const qint64 m_size;
    qint64 m_start = 0;
    QByteArray m_window;
};

// One record met by the walk. A record ends well when its length stays within the file and its
// last eight bytes are the closing ones; one that does not was cut short (a kill or a full disk
// while it was written) and holds no message.
struct WalkedRecord {
    RecordHead head;
    qint64 start = 0;
    bool endsWell = false;
};

// Walks the records of an archive from its start. A record that ends well and is followed by the
// end of the file or the next record's marker is passed by its length, so a message quoting a
// record marker cannot hide a later record. Any other record, and bytes that are no record, are
// passed by searching for the next marker: a record cut short and then followed by later ones
// claims a length reaching into them, and jumping by it would skip the records behind it.
class RecordWalker {
public:
    explicit RecordWalker(QIODevice &file) : m_size(file.size()), m_reader(file, m_size) {}

    // The next record; null at the end of the file or after a read error (Failed).
    std::optional<WalkedRecord> Next()
    {
        while (m_pos >= 0 && m_pos < m_size) {
            const std::optional<QByteArray> probe = m_reader.Peek(m_pos, RecordHeadProbe);
            if (!probe)
                return fail();
            const std::optional<RecordHead> head = parseHead(*probe, m_pos);
            if (!head) {   // damaged or foreign bytes: look for the next record start
                m_pos = m_reader.FindMarker(m_pos + 1);
                continue;
            }
            WalkedRecord r{*head, m_pos, false};
            constexpr qsizetype tail = sizeof ArchiveRecordTail - 1;
            bool followed = false;
            if (head->length >= tail && head->length <= m_size - head->bodyStart) {
                const qint64 end = head->bodyStart + head->length;
                const std::optional<QByteArray> around = m_reader.Peek(end - tail, tail + RecordMarker.size());
                if (!around)
                    return fail();
                r.endsWell = around->startsWith(QByteArrayView(ArchiveRecordTail, tail));
                followed = end == m_size || startsWithMarker(QByteArrayView(*around).sliced(tail), true);
            }
            if (r.endsWell) {
                m_claimedEnd = std::max(m_claimedEnd, head->bodyStart + head->length);
                m_tornStart = -1;
            } else if (m_tornStart < 0 && r.start >= m_claimedEnd) {
                m_tornStart = r.start;
            }
            m_pos = r.endsWell && followed ? head->bodyStart + head->length : m_reader.FindMarker(r.start + 1);
            return r;
        }
        if (m_pos == -2)
            m_failed = true;
        return std::nullopt;
    }

    [[nodiscard]] bool Failed() const { return m_failed; }

    // Up to n bytes at pos; null after a read error.
    std::optional<QByteArray> Bytes(qint64 pos, qsizetype n) { return m_reader.Peek(pos, n); }

    // After the whole walk: where the record cut short at the end of the file starts (its head
    // may be cut too), behind every byte a record that ends well claims; -1 when there is none.
    // Bytes that are no record are never taken for one. Null after a read error.
    std::optional<qint64> TornFrom()
    {
        if (m_tornStart >= 0)
            return m_tornStart;
        if (m_size - m_claimedEnd <= 0 || m_size - m_claimedEnd > RecordHeadProbe)
            return -1;
        const std::optional<QByteArray> rest = m_reader.Peek(m_claimedEnd, RecordHeadProbe);
        if (!rest)
            return std::nullopt;
        return startsWithMarker(*rest, true) ? m_claimedEnd : -1;   // a head cut short
    }

private:
    std::optional<WalkedRecord> fail()
    {
        m_failed = true;
        m_pos = -1;
        return std::nullopt;
    }

    const qint64 m_size;
    ForwardReader m_reader;
    qint64 m_pos = 0;
    qint64 m_claimedEnd = 0;   // the furthest end of a record that ends well
    qint64 m_tornStart = -1;   // a record cut short behind it
    bool m_failed = false;
};

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// True when the name still leads to the open file (it was neither removed nor replaced).
bool sameFile(int fd, const QString &path)
{
    struct stat byFd {};
    struct stat byName {};
    return ::fstat(fd, &byFd) == 0 && ::lstat(QFile::encodeName(path).constData(), &byName) == 0
        && byFd.st_ino == byName.st_ino && byFd.st_dev == byName.st_dev;
}

// An archive file open for reading and writing under an exclusive lock, so that two programs
// archiving into one folder append one record after the other.
using ArchiveLock = LockedFile;

// Removes the file while its lock is still held; a program waiting for it then finds the name
// gone and opens the file anew.
void unlinkLocked(const ArchiveLock &file, const QString &path)
{
    if (sameFile(file.fd(), path))
        ::unlink(QFile::encodeName(path).constData());
}

// Another program holds an archive file only while it appends one record.
constexpr qint64 LockWaitMs = 10000;
constexpr long LockPollNs = 2'000'000;

// Opens (or creates) the archive file and takes its lock, waiting while another program holds it.
ArchiveLock LockArchiveFile(const QString &path, QString &error)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        RegularFile f = OpenRegularFile(path, O_RDWR | O_CREAT | O_EXCL);
        if (f.fd < 0 && f.err == EEXIST)
            f = OpenRegularFile(path, O_RDWR);
        if (f.fd < 0 && f.err != ENOENT) {   // ENOENT: removed between the two opens
            error = f.error;
            return {};
        }
        ArchiveLock file(f.fd);
        if (file.isOpen()) {
            if (::flock(file.fd(), LOCK_EX | LOCK_NB) == 0) {
                if (sameFile(file.fd(), path))
                    return file;
            } else if (errno != EWOULDBLOCK && errno != EINTR) {
                error = errnoText(errno);
                return {};
            }
        }
        if (waited.elapsed() > LockWaitMs) {
            error = u"Archive File Locked by Another Program"_s;
            return {};
        }
        const timespec pause{0, LockPollNs};
        ::nanosleep(&pause, nullptr);
    }
}

// Writes the parts one after the other from offset on; 0 or the error number.
int writeAllAt(int fd, std::vector<iovec> rest, qint64 offset)
{
    const int count = int(rest.size());
    int first = 0;
    while (first < count) {
        const ssize_t n = ::pwritev(fd, rest.data() + first, count - first, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return ENOSPC;
        offset += n;
        size_t done = size_t(n);
        while (first < count && done >= rest[size_t(first)].iov_len) {
            done -= rest[size_t(first)].iov_len;
            ++first;
        }
        if (first < count) {
            iovec &part = rest[size_t(first)];
            part.iov_base = static_cast<char *>(part.iov_base) + done;
            part.iov_len -= done;
        }
    }
    return 0;
}

// The archive files this program appended to last, each as it was right after its record reached
// the disk. A file still exactly so (the same file, size and times) holds only whole records, and
// its next append need not walk it again; another program's append, or a kill in the middle of
// one, changes the size and times and brings the walk back.
class WholeFiles {
public:
    bool Holds(const struct stat &st)
    {
        const std::lock_guard lock(m_mutex);
        return std::any_of(m_files.begin(), m_files.end(), [&st](const struct stat &k) { return same(k, st); });
    }
    void Remember(const struct stat &st)
    {
        const std::lock_guard lock(m_mutex);
        const auto known = std::find_if(m_files.begin(), m_files.end(), [&st](const struct stat &k) {
            return k.st_dev == st.st_dev && k.st_ino == st.st_ino;
        });
        if (known != m_files.end()) {
            *known = st;
            return;
        }
        m_files[m_next] = st;
        m_next = (m_next + 1) % m_files.size();
    }

private:
    static bool same(const struct stat &a, const struct stat &b)
    {
        return a.st_ino != 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size
            && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec
            && a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
    }

    std::mutex m_mutex;
    std::array<struct stat, 4> m_files{};   // the daily file, the spam file and a few more
    size_t m_next = 0;
};

WholeFiles &wholeFiles()
{
    static WholeFiles files;
    return files;
}

QString readError(const QIODevice &file)
{
    return u"Error Reading Message - "_s + file.errorString();
}

QByteArray tagRecordBody(const QByteArray &tag)
{
    return TagLineKey.toByteArray() + tag + "\r\n"_ba;
}

bool isTagDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// The tag a record holds when it is a tag record, else empty; null after a read error.
std::optional<QByteArray> tagOf(RecordWalker &walker, const WalkedRecord &r)
{
    constexpr qsizetype tail = sizeof ArchiveRecordTail - 1;
    if (r.head.sequential != TagRecordNumber || !r.endsWell || r.head.length != TagBodySize + tail)
        return QByteArray();
    const std::optional<QByteArray> bytes = walker.Bytes(r.head.bodyStart, TagBodySize);
    if (!bytes)
        return std::nullopt;
    if (!bytes->startsWith(TagLineKey) || !bytes->endsWith("\r\n"))
        return QByteArray();
    QByteArray tag = bytes->sliced(TagLineKey.size(), TagDigits);
    return std::all_of(tag.cbegin(), tag.cend(), isTagDigit) ? tag : QByteArray();
}

} // namespace

QString ArchiveFolder(const QString &servMailDir)
{
    if (servMailDir.isEmpty())
        return {};
    return servMailDir.endsWith(u'/') ? servMailDir : servMailDir + u'/';
}

QString ArchiveUserName(const QString &servUser)
{
    QString user = servUser;
    for (QChar &c : user)
        if (c == u'\\' || c == u':' || c == u'/')
            c = u'_';
    return user;
}

QString ArchiveFileName(const QString &folder, const QString &servUser, int mode,
                        qint32 sequential, bool spam, QDate today)
{
    if (folder.isEmpty() || (mode != MailArchItem && mode != MailArchDay))
        return {};
    const QString user = ArchiveUserName(servUser);
    const QString day = today.toString(u"yyyyMMdd"_s);
    if (spam)
        return folder + user + u"-spam-"_s + day + u".txt"_s;
    if (mode == MailArchItem)
        return folder + user + u'-' + Int2StrZ(sequential, 9) + u".txt"_s;
    return folder + user + u'-' + day + u".txt"_s;
}

bool IsArchiveBodyFile(const QString &folder, const QString &path)
{
    if (folder.isEmpty() || path.isEmpty())
        return false;
    const QFileInfo fi(path);
    if (QDir::cleanPath(fi.absolutePath()) != QDir::cleanPath(QFileInfo(folder).absoluteFilePath()))
        return false;
    static const QRegularExpression pattern(u"^.+-(\\d{8}|\\d{9})\\.txt$"_s,
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern.match(fi.fileName()).hasMatch();
}

QByteArray ArchiveRecordHead(qint32 sequential, qint64 messageSize)
{
    return "!MF:\r\nMemo #"_ba + QByteArray::number(sequential) + " ("_ba
         + QByteArray::number(messageSize + 8) + ")\r\n"_ba;
}

QByteArray ArchiveRecordTag(const ArchiveOwner &owner, const QString &uidl)
{
    // The server's name in any letter case is the same server.
    const QByteArray named = (owner.User + u'@' + owner.Addr.toLower() + u'\n' + uidl).toUtf8();
    return QCryptographicHash::hash(named, QCryptographicHash::Sha256).toHex().left(TagDigits);
}

ArchivedMessageId ArchivedIdOf(const TMailItem &item, const ArchiveOwner &owner)
{
    return {item.Sequential, ArchiveRecordTag(owner, item.Uidl), item.HdrSize};
}

QString AppendArchiveRecord(const QString &path, qint32 sequential, const QByteArray &message,
                            const QByteArray &tag)
{
    QString error;
    const ArchiveLock file = LockArchiveFile(path, error);
    if (!file.isOpen())
        return error;
    const int fd = file.fd();
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return errnoText(errno);
    qint64 end = st.st_size;
    // A record cut short (a kill or a full disk while it was written) is cut off before the next
    // one goes behind it, so the file keeps only whole records. A file as this program left it
    // after its last append is whole without a look.
    if (end > 0 && !wholeFiles().Holds(st)) {
        QFile reader;
        if (!reader.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
            return reader.errorString();
        RecordWalker walker(reader);
        qint64 tagStart = -1, tagEnd = -1;   // the last tag record
        bool readFailed = false;
        while (const std::optional<WalkedRecord> r = walker.Next()) {
            const std::optional<QByteArray> heldTag = tagOf(walker, *r);
            if (!heldTag) {
                readFailed = true;
                break;
            }
            if (!heldTag->isEmpty()) {
                tagStart = r->start;
                tagEnd = r->head.bodyStart + r->head.length;
            }
        }
        const std::optional<qint64> torn = walker.Failed() || readFailed ? std::nullopt : walker.TornFrom();
        if (!torn)
            return reader.errorString();
        if (*torn >= 0) {
            // The tag record written with the record cut short names nothing any more: it goes too.
            const qint64 cut = *torn == tagEnd ? tagStart : *torn;
            if (::ftruncate(fd, cut) != 0)
                return errnoText(errno);
            end = cut;
        }
    }
    const QByteArray head = ArchiveRecordHead(sequential, message.size());
    const auto part = [](const char *data, qsizetype size) { return iovec{const_cast<char *>(data), size_t(size)}; };
    const qsizetype tail = sizeof ArchiveRecordTail - 1;
    std::vector<iovec> parts;
    // The tag record and its message's record go in one write: neither lands without the other
    // unless the write fails, and a failed write is cut off whole.
    QByteArray tagRecord;
    if (!tag.isEmpty()) {
        const QByteArray body = tagRecordBody(tag);
        tagRecord = ArchiveRecordHead(TagRecordNumber, body.size()) + body + QByteArray(ArchiveRecordTail, tail);
        parts.push_back(part(tagRecord.constData(), tagRecord.size()));
    }
    parts.push_back(part(head.constData(), head.size()));
    parts.push_back(part(message.constData(), message.size()));
    parts.push_back(part(ArchiveRecordTail, tail));
    int err = writeAllAt(fd, std::move(parts), end);
    // Only a record the disk has taken is a record: a full disk may only show here.
    if (err == 0 && ::fdatasync(fd) != 0)
        err = errno;
    if (err == 0) {
        if (::fstat(fd, &st) == 0)
            wholeFiles().Remember(st);
        return {};
    }
    // No half record stays behind, and no empty file: the message is not in the archive.
    if (::ftruncate(fd, end) == 0 && end == 0)
        unlinkLocked(file, path);
    return errnoText(err);
}

QString GetArchBody(const QString &fileName, const ArchivedMessageId &wanted, QByteArray &body, const LogFn &log)
{
    body.clear();
    const QFileInfo fi(fileName);
    if (!fi.exists() || fi.isDir())
        return u"Can Not Find Archive File"_s;
    log(u"Reading Archived Message from "_s + fileName);
    QFile f;
    QString error;
    if (!OpenRegularFile(f, fileName, QIODevice::ReadOnly, &error))
        return u"Error Reading Message - "_s + error;
    return ReadArchBody(f, wanted, body, log);
}

QString ReadArchBody(QIODevice &archive, const ArchivedMessageId &wanted, QByteArray &body, const LogFn &log)
{
    body.clear();
    RecordWalker walker(archive);
    QByteArray tag;             // the tag of the record that starts at tagged
    qint64 tagged = -1;
    std::optional<RecordHead> found;
    // Whole records of the number written before records carried tags: the first, one of the
    // entry's size, and how many of each there are.
    std::optional<RecordHead> untagged, untaggedSized;
    int untaggedCount = 0, sizedCount = 0;
    bool cutShort = false;      // the record was found, but not whole
    bool other = false;         // the number holds another message
    while (const std::optional<WalkedRecord> r = walker.Next()) {
        const std::optional<QByteArray> ownTag = tagOf(walker, *r);
        if (!ownTag)
            return readError(archive);
        if (!ownTag->isEmpty()) {
            tag = *ownTag;
            tagged = r->head.bodyStart + r->head.length;
            continue;
        }
        const QByteArray recordTag = r->start == tagged ? tag : QByteArray();
        if (r->head.sequential != wanted.Sequential)
            continue;
        if (!wanted.Tag.isEmpty() && !recordTag.isEmpty() && recordTag != wanted.Tag) {
            other = true;
            continue;
        }
        if (!r->endsWell) {
            cutShort = true;   // a later copy under the same number may still be whole
            continue;
        }
        if (wanted.Tag.isEmpty() || !recordTag.isEmpty()) {
            found = r->head;
            break;
        }
        if (!untagged)
            untagged = r->head;
        ++untaggedCount;
        constexpr qsizetype tail = sizeof ArchiveRecordTail - 1;
        if (wanted.Size >= 0 && r->head.length == wanted.Size + tail) {
            untaggedSized = r->head;
            ++sizedCount;
        }
    }
    if (walker.Failed())
        return readError(archive);
    if (!found && untaggedCount == 1)
        found = untagged;
    else if (!found && sizedCount == 1)
        found = untaggedSized;
    if (!found) {
        if (untaggedCount > 1 || (other && !cutShort)) {
            const QStringView why = untaggedCount > 1 ? archivetext::kSeveralRecords : archivetext::kOtherMessage;
            const QString text = why.toString();
            log(text);
            return text;
        }
        if (cutShort)
            return u"Error Reading Message - Archived Record Cut Short"_s;
        log(u"Can Not Find Mail Body in File"_s);
        return {};
    }
    if (!archive.seek(found->bodyStart))
        return readError(archive);
    body = archive.read(found->length);
    if (body.size() != found->length) {
        body.clear();
        return readError(archive);
    }
    log(u"Read Archived Message, Size "_s + LInt2CEStr(qint32(found->length)));
    return {};
}
