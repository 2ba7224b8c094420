/*
 * Parses the POP3 reply bytes the client reads: the numbers and UIDL identifiers of status and
 * data lines, the APOP greeting stamp, dot-unstuffing, and the capped capture of a message header.
 * Every digit run goes through takeDigits, which stops at the qint64 maximum instead of wrapping.
 * HeaderCapture::feed passes each header line to its HeaderBudget first, and only the part the
 * budget allows can reach a captured field. start must run before feed does anything, and the
 * first empty line switches capture off again.
 */
#include "Pop3Wire.h"

#include <algorithm>
#include <iterator>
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
        // Saturates: once the next digit would pass the maximum, v stays at max, and later digits
        // are still consumed.
        v = v > (max - d) / 10 ? max : v * 10 + d;
    }
    return v;
}

} // namespace

Numbers ParseNumbers(QByteArrayView line, bool keepSingle)
{
    qsizetype i = 0;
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
    // The identifier ends at the first byte outside 33..126; for "1 abc\r\n" it is "abc".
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
    const qsizetype close = greeting.indexOf('>', open);
    if (close < 0)
        return {};
    // From "+OK ready <1.2@host>" this gives "<1.2@host>"; a "<" with no ">" after it gives
    // nothing.
    return greeting.sliced(open, close - open + 1).toByteArray();
}

QByteArrayView Unstuff(QByteArrayView line)
{
    // "..x" becomes ".x"; a lone "." is left as it is.
    return line.size() >= 2 && line.startsWith("..") ? line.sliced(1) : line;
}

qsizetype HeaderBudget::take(QByteArrayView line)
{
    const bool continued = !line.isEmpty() && (line[0] == ' ' || line[0] == '\t');
    // A line that does not start with a blank or TAB begins a new field: its count restarts, and
    // its name, up to the colon and at most 64 bytes, is kept for the cut note.
    if (!continued) {
        m_field = 0;
        const qsizetype colon = line.indexOf(':');
        m_nameSize = qMin(colon < 0 ? line.size() : colon, NameMax);
        std::copy_n(line.data(), m_nameSize, m_name);
    }
    // The tighter of the two limits applies; with 65000 bytes of a field kept, a 1000-byte line
    // fits 536 and 464 are counted as cut.
    const qsizetype fit = qBound<qsizetype>(0, qMin(MaxField - m_field, MaxBlock - m_block), line.size());
    m_field += fit;
    m_block += fit;
    if (fit < line.size()) {
        // Only the first field cut at MaxField is named; a cut caused only by MaxBlock names none.
        if (m_cut == 0 && m_field >= MaxField) {
            m_cutFieldSize = m_nameSize;
            std::copy_n(m_name, m_nameSize, m_cutField);
        }
        m_cut += line.size() - fit;
    }
    return fit;
}

void HeaderCapture::start()
{
    *this = HeaderCapture{};
    active = true;
}

namespace {

// The captured fields by name, in the order of HeaderCapture::captured.
constexpr QByteArrayView kCapturedNames[] = {"from", "to", "subject", "date", "message-id", "reply-to",
                                            "in-reply-to", "return-path", "cc"};

bool sameAsciiNoCase(QByteArrayView a, QByteArrayView lower)
{
    if (a.size() != lower.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != lower[i])
            return false;
    }
    return true;
}

int capturedIndex(QByteArrayView name)
{
    for (int i = 0; i < int(std::size(kCapturedNames)); ++i)
        if (sameAsciiNoCase(name, kCapturedNames[i]))
            return i;
    return -1;
}

} // namespace

QByteArray *HeaderCapture::captured(int index)
{
    QByteArray *const fields[] = {&from, &to, &subject, &date, &messageId, &replyTo, &inReplyTo, &returnPath, &cc};
    static_assert(std::size(fields) == std::size(kCapturedNames));
    // Index -1, a field that is not captured, gives null.
    return index >= 0 ? fields[index] : nullptr;
}

QByteArray HeaderCapture::keyword() const
{
    return m_keyLine.isEmpty() ? QByteArray() : QByteArrayView(m_keyLine).first(m_colon).trimmed().toByteArray().toLower();
}

QByteArray HeaderCapture::data() const
{
    const QByteArrayView value = QByteArrayView(m_dataLine).sliced(m_dataFrom);
    return value.first(qMin(value.size(), MaxValue)).toByteArray();
}

bool HeaderCapture::feed(const QByteArray &line)
{
    if (!active)
        return false;
    if (line.isEmpty()) {
        active = false;
        return true;
    }
    // What the caps leave of the line; what lies past it is never captured.
    const QByteArrayView fit = QByteArrayView(line).first(m_budget.take(line));
    // A continuation line, blank included, is appended to the current field when that field is
    // captured.
    if (line[0] == ' ' || line[0] == '\t') {
        m_dataLine = line;
        m_dataFrom = 0;
        if (QByteArray *f = captured(m_field))
            *f += fit.first(qMin(fit.size(), MaxValue));
        return false;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon < 0)
        return false;
    m_keyLine = line;
    m_colon = colon;
    m_dataLine = line;
    // The value starts after ": ", or right after the colon when no space follows it.
    m_dataFrom = colon + 1 < line.size() && line[colon + 1] == ' ' ? colon + 2 : colon + 1;
    m_field = capturedIndex(QByteArrayView(line).first(colon).trimmed());
    if (QByteArray *f = captured(m_field)) {
        const QByteArrayView value = fit.sliced(qMin(m_dataFrom, fit.size()));
        const QByteArrayView kept = value.first(qMin(value.size(), MaxValue));
        // Repeated Cc lines add up; any other captured field takes the value of its latest line.
        if (f == &cc)
            cc += kept;
        else
            *f = kept.toByteArray();
    }
    return false;
}

} // namespace Pop3Wire
