/*
 * Parses the lines a POP3 server sends. It reads number pairs from status and listing replies,
 * splits UIDL lines into a message number and an identifier, takes the bracketed stamp out of the
 * greeting, and removes dot-stuffing from message lines. HeaderCapture is reset by start(). It is
 * then fed header lines one at a time and keeps selected fields until the empty line that ends the
 * header block. Every number read goes through takeDigits, which saturates instead of overflowing.
 */
#include "Pop3Wire.h"

#include <limits>

namespace Pop3Wire {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isGap(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Runs of digits from a server: a hostile one may send more than fit, so saturate.
qint64 takeDigits(QByteArrayView s, qsizetype &i)
{
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    qint64 v = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
        const int d = s[i] - '0';
        // If v is already above (max - d) / 10, then v * 10 + d would exceed max, so v is pinned
        // at max. Once pinned it stays there for the rest of the digit run.
        v = v > (max - d) / 10 ? max : v * 10 + d;
    }
    return v;
}

} // namespace

Numbers ParseNumbers(QByteArrayView line, bool keepSingle)
{
    qsizetype i = 0;
    // Any non-digit prefix such as a status word is skipped. For example, "+OK 3 120" gives first
    // 3 and second 120.
    while (i < line.size() && !isDigit(line[i]))
        ++i;
    if (i >= line.size())
        return {};
    Numbers n;
    n.first = takeDigits(line, i);
    while (i < line.size() && isGap(line[i]))
        ++i;
    if (i >= line.size())
        return keepSingle ? Numbers{n.first, 0} : Numbers{};
    n.second = takeDigits(line, i);   // 0 when the next byte is no digit
    return n;
}

UidlLine ParseUidl(QByteArrayView line)
{
    UidlLine u;
    qsizetype i = 0;
    while (i < line.size() && !isDigit(line[i]))
        ++i;
    if (i >= line.size())
        return u;
    u.msgNum = takeDigits(line, i);
    while (i < line.size() && line[i] == ' ')
        ++i;
    const qsizetype start = i;
    // The identifier is the run of printable non-space ASCII bytes. It stops at the first space or
    // control byte, and it is empty when none follow the number.
    while (i < line.size() && line[i] >= '!' && line[i] <= '~')
        ++i;
    u.uidl = line.sliced(start, i - start).toByteArray();
    return u;
}

QByteArray GreetingStamp(QByteArrayView greeting)
{
    const qsizetype open = greeting.indexOf('<');
    if (open < 0)
        return {};
    // The search for '>' starts at the '<', so the stamp keeps both brackets. For example, "+OK
    // ready <1.2@host>" gives "<1.2@host>".
    const qsizetype close = greeting.indexOf('>', open);
    if (close < 0)
        return {};
    return greeting.sliced(open, close - open + 1).toByteArray();
}

QByteArrayView Unstuff(QByteArrayView line)
{
    // Only a doubled leading dot loses one dot, so a lone "." terminator passes through unchanged.
    return line.size() >= 2 && line.startsWith("..") ? line.sliced(1) : line;
}

void HeaderCapture::start()
{
    *this = HeaderCapture{};
    active = true;
}

bool HeaderCapture::feed(QByteArrayView line)
{
    if (!active)
        return false;
    // The blank line that ends the header block is the only input that returns true. Later feeds
    // do nothing until start() is called again.
    if (line.isEmpty()) {
        active = false;
        return true;
    }
    auto field = [this](const QByteArray &kw) -> QByteArray * {
        if (kw == "from") return &from;
        if (kw == "to") return &to;
        if (kw == "subject") return &subject;
        if (kw == "date") return &date;
        if (kw == "message-id") return &messageId;
        if (kw == "reply-to") return &replyTo;
        if (kw == "in-reply-to") return &inReplyTo;
        if (kw == "return-path") return &returnPath;
        if (kw == "cc") return &cc;
        return nullptr;
    };
    // A folded continuation line, leading blank included, is appended to the field of the most
    // recent keyword. Each piece is cut to MaxValue on its own, so a folded field can grow past
    // MaxValue.
    if (line[0] == ' ' || line[0] == '\t') {
        data = line.first(qMin(line.size(), MaxValue)).toByteArray();
        if (QByteArray *f = field(keyword))
            *f += data;
        return false;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon < 0)
        return false;
    // The keyword is lowercased, so "Subject", "SUBJECT" and "subject" all match one field.
    keyword = line.first(colon).trimmed().toByteArray().toLower();
    QByteArrayView value = line.sliced(colon + 1);
    if (value.startsWith(' '))
        value = value.sliced(1);
    data = value.first(qMin(value.size(), MaxValue)).toByteArray();
    if (QByteArray *f = field(keyword)) {
        // Repeated Cc headers accumulate with no separator between them. A duplicate of any other
        // field replaces the earlier value.
        if (f == &cc)
            cc += data;
        else
            *f = data;
    }
    return false;
}

} // namespace Pop3Wire
