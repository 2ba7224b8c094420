/*
 * Names, writes and reads archive files in which each record starts with a "!MF:\r\nMemo #" head
 * giving a sequence number and a byte length in parentheses. Files are named from the mailbox
 * folder and the user name with its path characters replaced: one file per message by sequence
 * number, or one per day. AppendArchiveRecord writes the head, the message and ArchiveRecordTail
 * in one append and cuts the file back if any write fails. GetArchBody walks the file record by
 * record, jumping by the stated lengths and rescanning for the marker where a head is damaged.
 */
#include "ArchiveFiles.h"

#include "zepsubs1.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

// Matches the head that ArchiveRecordHead writes, lower-cased so that searches on lower-cased
// bytes ignore case.
constexpr QByteArrayView RecordMarker = "!mf:\r\nmemo #";   // compared in lower case
constexpr qsizetype RecordHeadProbe = 64;                     // marker + number line
constexpr qint64 SearchChunk = 1024 * 1024;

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
    // maxDigits caps the digits read, so 12 digits at most keeps n well inside qint64.
    for (; i < text.size() && digits < maxDigits && text[i] >= '0' && text[i] <= '9'; ++i, ++digits)
        n = n * 10 + (text[i] - '0');
    // "  42 (" gives 42; "(" gives -1.
    return digits == 0 ? -1 : n;
}

std::optional<RecordHead> parseHead(QByteArrayView head, qint64 pos)
{
    if (head.size() < RecordMarker.size() || head.first(RecordMarker.size()).toByteArray().toLower() != RecordMarker)
        return std::nullopt;
    // Only the 32 bytes after the marker are searched, so a head whose '(' or line end lies
    // further on is rejected.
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
    // For rest "12 (345)\r\n" the line end is at 9, so the body starts at pos + 12 + 10 = pos + 22
    // and is 345 bytes long.
    return RecordHead{seq, pos + RecordMarker.size() + lf + 1, length};
}

// The next record marker at or after from, letters compared without regard to case; -1 if none.
qint64 findMarker(QFile &f, qint64 from)
{
    const qint64 size = f.size();
    while (from < size) {
        if (!f.seek(from))
            return -1;
        // Each chunk is lower-cased so the lower-case marker matches in any case.
        const QByteArray chunk = f.read(SearchChunk).toLower();
        if (chunk.isEmpty())
            return -1;
        const qsizetype hit = chunk.indexOf(RecordMarker);
        if (hit >= 0)
            return from + hit;
        // Without this, a chunk shorter than 11 bytes would move from backwards or not at all.
        if (chunk.size() < RecordMarker.size())
            return -1;
        // With a 1 MiB chunk, the next read starts 11 bytes before that chunk's end.
        from += chunk.size() - (RecordMarker.size() - 1);   // a marker may straddle the chunks
    }
    return -1;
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
    // Backslash, colon and slash become underscores, so "dom\me" gives "dom_me" and the user name
    // cannot add path parts.
    for (QChar &c : user)
        if (c == u'\\' || c == u':' || c == u'/')
            c = u'_';
    return user;
}

QString ArchiveFileName(const QString &folder, const QString &servUser, int mode,
                        qint32 sequential, bool spam, QDate today)
{
    // An empty folder, or a mode other than per message or per day, gives an empty name.
    if (folder.isEmpty() || (mode != MailArchItem && mode != MailArchDay))
        return {};
    const QString user = ArchiveUserName(servUser);
    const QString day = today.toString(u"yyyyMMdd"_s);
    // Spam goes to that day's spam file whatever the mode is.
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
    // Only files directly in the archive folder count. Paths are compared after cleaning, so
    // "a/./b" and "a/b" match.
    if (QDir::cleanPath(fi.absolutePath()) != QDir::cleanPath(QFileInfo(folder).absoluteFilePath()))
        return false;
    // Eight digits match the per-day and spam names; nine match the per-message names.
    static const QRegularExpression pattern(u"^.+-(\\d{8}|\\d{9})\\.txt$"_s,
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern.match(fi.fileName()).hasMatch();
}

QByteArray ArchiveRecordHead(qint32 sequential, qint64 messageSize)
{
    // The length counts the message plus the 8 tail bytes, so a 1000-byte message gives "(1008)".
    return "!MF:\r\nMemo #"_ba + QByteArray::number(sequential) + " ("_ba
         + QByteArray::number(messageSize + 8) + ")\r\n"_ba;
}

QString AppendArchiveRecord(const QString &path, qint32 sequential, const QByteArray &message)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append,
                QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return f.errorString();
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
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return u"Error Reading Message - "_s + f.errorString();
    const qint64 size = f.size();
    qint64 pos = 0;
    while (pos >= 0 && pos < size) {
        if (!f.seek(pos))
            return u"Error Reading Message - "_s + f.errorString();
        const QByteArray probe = f.read(RecordHeadProbe);
        const std::optional<RecordHead> head = parseHead(probe, pos);
        if (!head) {   // damaged or foreign bytes: look for the next record start
            pos = findMarker(f, pos + 1);
            continue;
        }
        // Compared against the remaining bytes rather than by adding, so large stated lengths
        // cannot overflow.
        const bool fits = head->length <= size - head->bodyStart;
        if (head->sequential == sequential) {
            if (!fits)
                return u"Error Reading Message - Record Length Beyond End of File"_s;
            if (!f.seek(head->bodyStart))
                return u"Error Reading Message - "_s + f.errorString();
            body = f.read(head->length);
            if (body.size() != head->length) {
                body.clear();
                return u"Error Reading Message - "_s + f.errorString();
            }
            log(u"Read Archived Message, Size "_s + LInt2CEStr(qint32(head->length)));
            return {};
        }
        // A record that fits is skipped by its length. One that claims more than the file holds is
        // treated like damage, and the marker search starts again.
        pos = fits ? head->bodyStart + head->length : findMarker(f, pos + 1);
    }
    // A record that is not found still returns no error text; the empty body is the only sign.
    log(u"Can Not Find Mail Body in File"_s);
    return {};
}
