#include "store/ArchiveFiles.h"

#include "SecureFiles.h"
#include "zepsubs1.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr QByteArrayView RecordMarker = "!mf:\r\nmemo #";   // compared in lower case
constexpr qsizetype RecordHeadProbe = 64;                     // marker + number line
constexpr qsizetype ReadWindow = 64 * 1024;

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

// True when text starts with the record marker in any letter case.
bool startsWithMarker(QByteArrayView text)
{
    if (text.size() < RecordMarker.size())
        return false;
    for (qsizetype i = 0; i < RecordMarker.size(); ++i) {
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

QString readError(const QIODevice &file)
{
    return u"Error Reading Message - "_s + file.errorString();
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

QString AppendArchiveRecord(const QString &path, qint32 sequential, const QByteArray &message)
{
    QFile f;
    QString error;
    if (!OpenRegularFile(f, path, QIODevice::WriteOnly | QIODevice::Append, &error))
        return error;
    const qint64 oldSize = f.size();
    const QByteArray head = ArchiveRecordHead(sequential, message.size());
    const QByteArrayView tail(ArchiveRecordTail, 8);
    if (f.write(head) != head.size() || f.write(message) != message.size()
        || f.write(tail.data(), tail.size()) != tail.size() || !f.flush()) {
        const QString err = f.errorString();
        f.resize(oldSize);   // no half record stays behind
        return err;
    }
    return {};
}

QString GetArchBody(const QString &fileName, qint32 sequential, QByteArray &body, const LogFn &log)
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
    return ReadArchBody(f, sequential, body, log);
}

QString ReadArchBody(QIODevice &archive, qint32 sequential, QByteArray &body, const LogFn &log)
{
    body.clear();
    const qint64 size = archive.size();
    ForwardReader reader(archive, size);
    qint64 pos = 0;
    while (pos >= 0 && pos < size) {
        const std::optional<QByteArrayView> probe = reader.From(pos, RecordHeadProbe);
        if (!probe)
            return readError(archive);
        const std::optional<RecordHead> head = parseHead(probe->first(std::min(probe->size(), RecordHeadProbe)), pos);
        if (!head) {   // damaged or foreign bytes: look for the next record start
            pos = reader.FindMarker(pos + 1);
            continue;
        }
        const bool fits = head->length <= size - head->bodyStart;
        if (head->sequential == sequential) {
            if (!fits)
                return u"Error Reading Message - Record Length Beyond End of File"_s;
            if (!archive.seek(head->bodyStart))
                return readError(archive);
            body = archive.read(head->length);
            if (body.size() != head->length) {
                body.clear();
                return readError(archive);
            }
            log(u"Read Archived Message, Size "_s + LInt2CEStr(qint32(head->length)));
            return {};
        }
        pos = fits ? head->bodyStart + head->length : reader.FindMarker(pos + 1);
    }
    if (pos == -2)
        return readError(archive);
    log(u"Can Not Find Mail Body in File"_s);
    return {};
}
