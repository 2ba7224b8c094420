/*
 * Reads MIME header text byte by byte: blanks, tokens, tokens with parenthesised comments,
 * parameter values and quoted strings. Each reader returns the position after its delimiter and
 * the blanks that follow, so calls can be chained along a line. ReadParameters runs GetToken and
 * GetValue across a "; name=value" list and groups RFC 2231 sections by base name. It then sorts,
 * percent-decodes and joins those sections into one MimeParam per name. ParamText turns a result
 * that carries a charset into an encoded word, and IsCutHereLine tests uuencode marker lines.
 */
#include "MimeDecTokens.h"
#include "MimeDec.h"

#include "NetCodec.h"

#include <algorithm>

namespace MimeTokens {
namespace {

// A read past the end gives NUL, which endsToken and the quote loops treat as the end of the text,
// so callers can peek one byte ahead without a bounds check.
char byteAt(QByteArrayView s, qsizetype pos) { return pos < s.size() ? s[pos] : '\0'; }

// ASCII only: bytes above 'Z', including those above 127, pass unchanged whatever the locale.
char lowerByte(char c) { return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c; }

bool endsToken(char c) { return c == '\0' || c == '\t' || c == ' ' || c == ':' || c == ';' || c == '='; }

// `pos` is on the delimiter (or the end): a blank may be followed by the real delimiter.
qsizetype delimiterTail(QByteArrayView s, qsizetype pos, char &delim)
{
    // Example: in "a ; b" the token "a" ends at the blank, the blanks are skipped and ';' becomes
    // the delimiter, and the position of 'b' is returned. In "a b" the delimiter stays ' ' and 'b'
    // is next. At the end of the text the delimiter is NUL and the position is not advanced.
    delim = byteAt(s, pos);
    if (delim == '\t' || delim == ' ') {
        pos = SkipBlanks(s, pos);
        const char c = byteAt(s, pos);
        if (c == '\t' || c == ':' || c == ';' || c == '=') {
            delim = c;
            ++pos;
        }
    } else if (delim != '\0') {
        ++pos;
    }
    return SkipBlanks(s, pos);
}

} // namespace

bool IsBlank(char c) { return c == '\x01' || c == '\t' || c == '\n' || c == '\r' || c == ' '; }

qsizetype SkipBlanks(QByteArrayView s, qsizetype pos)
{
    while (pos < s.size() && IsBlank(s[pos]))
        ++pos;
    return pos;
}

qsizetype GetToken(QByteArrayView s, qsizetype pos, QByteArray &token, char &delim)
{
    pos = SkipBlanks(s, pos);
    const qsizetype start = pos;
    while (pos < s.size() && !endsToken(s[pos]))
        ++pos;
    // A delimiter right at the start gives an empty token; the delimiter is still reported, so
    // callers see for example "=value" as an empty name with '='.
    if (pos == start) {
        token.clear();
    } else {
        token.resize(pos - start);
        char *o = token.data();
        for (qsizetype i = start; i < pos; ++i)
            *o++ = lowerByte(s[i]);
    }
    return delimiterTail(s, pos, delim);
}

qsizetype GetTokenEx(QByteArrayView s, qsizetype pos, QByteArray &token, char &delim)
{
    pos = SkipBlanks(s, pos);
    // Sized to the rest of the text, the most a token can hold, so bytes go through a raw pointer
    // and the array is cut to length afterwards.
    token.resize(s.size() - qMin(pos, s.size()));   // at most the rest of the text; cut below
    char *const begin = token.data();
    char *o = begin;
    // Inside parentheses the delimiters are kept as token bytes and only NUL stops; an unmatched
    // ')' is dropped. Example: "Text(plain; X)/y;" gives "textplain; x/y", with delimiter ';'.
    int depth = 0;
    for (; pos < s.size(); ++pos) {
        const char c = s[pos];
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth > 0)
                --depth;
        } else if (depth > 0) {
            if (c == '\0')
                break;
            *o++ = lowerByte(c);
        } else if (endsToken(c)) {
            break;
        } else {
            *o++ = lowerByte(c);
        }
    }
    if (o == begin)
        token.clear();
    else
        token.truncate(o - begin);
    return delimiterTail(s, pos, delim);
}

qsizetype GetValue(QByteArrayView s, qsizetype pos, QByteArray &value, char &delim, bool keepCase,
                   bool *quoted)
{
    value.clear();
    pos = SkipBlanks(s, pos);
    // A quoted value runs to the next quote or NUL, with no backslash escapes, and always keeps
    // its case; a missing closing quote takes the rest of the text.
    const bool isQuoted = byteAt(s, pos) == '"';
    if (quoted)
        *quoted = isQuoted;
    if (isQuoted) {
        ++pos;
        while (pos < s.size() && s[pos] != '"' && s[pos] != '\0')
            value.append(s[pos++]);
        if (byteAt(s, pos) == '"')
            ++pos;
    } else {
        while (pos < s.size() && !endsToken(s[pos])) {
            const char c = s[pos++];
            value.append(keepCase ? c : lowerByte(c));
        }
    }
    return delimiterTail(s, pos, delim);
}

QByteArray GetQuoted(QByteArrayView s, qsizetype pos)
{
    const qsizetype from = SkipBlanks(s, pos);
    if (byteAt(s, from) != '"')
        return s.sliced(qMin(pos, s.size())).toByteArray();
    qsizetype end = from + 1;
    while (end < s.size() && s[end] != '"' && s[end] != '\0')
        ++end;
    return s.sliced(from + 1, end - from - 1).toByteArray();
}

namespace {

constexpr int kMaxSections = 100;      // RFC 2231 sections of one parameter; more are ignored
constexpr int kMaxParameters = 200;    // parameters of one header line; more are not read

QByteArray percentDecoded(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // "%41" becomes 'A'; a '%' without two hex digits after it, as in "%4" at the end or
        // "%zz", is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()
            && HexDigitValue(text[i + 1]) >= 0 && HexDigitValue(text[i + 2]) >= 0) {
            out.append(char(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2])));
            i += 2;
        } else {
            out.append(text[i]);
        }
    }
    return out;
}

// One "name*N*=value" as read: its base name, section number (-1: none) and whether it is
// extended (percent-encoded, the first carrying charset'language').
struct Section {
    QByteArray base;
    int number = -1;
    bool extended = false;
    bool quoted = false;
    QByteArray value;
};

// Examples: "title*1*" gives base "title", section 1, extended; "title*" gives extended with no
// section; "a*1234" has more than three digits and stays a plain name "a*1234". A leading '*' is
// never split off because star must be above 0.
Section splitName(const QByteArray &name, const QByteArray &value, bool quoted)
{
    Section sec{name, -1, false, quoted, value};
    QByteArray n = name;
    if (n.endsWith('*')) {
        sec.extended = true;
        n.chop(1);
    }
    const qsizetype star = n.lastIndexOf('*');
    if (star > 0) {
        bool ok = false;
        const int number = n.sliced(star + 1).toInt(&ok);
        if (ok && number >= 0 && n.size() - star - 1 <= 3) {
            sec.number = number;
            n.truncate(star);
        }
    }
    sec.base = n;
    return sec;
}

// A charset name that can stand inside an encoded word (RFC 2047 2: a token without "?").
bool isCharsetName(QByteArrayView name)
{
    // The length limit and the character set keep the name from breaking the "=?charset?B?...?="
    // word that ParamText builds around it.
    if (name.isEmpty() || name.size() > 64)
        return false;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
              || c == '-' || c == '_' || c == '.' || c == ':' || c == '+'))
            return false;
    return true;
}

} // namespace

std::vector<MimeParam> ReadParameters(QByteArrayView s, qsizetype pos)
{
    std::vector<MimeParam> out;
    if (pos < 0)
        return out;
    struct Joined {
        MimeParam param;
        bool rfc2231 = false;
        std::vector<Section> sections;
    };
    std::vector<Joined> joined;
    // A linear search by name keeps `joined` in order of first appearance, and `out` keeps that
    // order.
    const auto entry = [&joined](const QByteArray &base) -> Joined & {
        for (Joined &j : joined)
            if (j.param.name == base)
                return j;
        joined.push_back({});
        joined.back().param.name = base;
        return joined.back();
    };
    int read = 0;
    // At most kMaxParameters steps; reading also stops at any delimiter but ';' and when the
    // position does not advance, so a malformed tail cannot loop.
    while (pos < s.size() && read++ < kMaxParameters) {
        QByteArray name;
        char delim = 0;
        qsizetype next = GetToken(s, pos, name, delim);
        if (delim == '=') {
            QByteArray value;
            bool quoted = false;
            next = GetValue(s, next, value, delim, true, &quoted);
            if (quoted)   // a quoted value may be folded (RFC 5322 3.2.2)
                value = UnfoldHdrValue(value);
            const Section sec = splitName(name, value, quoted);
            Joined &j = entry(sec.base);
            // A plain value counts only while no RFC 2231 section of that name has been seen, so
            // the first plain duplicate wins. A later section replaces it because the value is
            // rebuilt below. A "name*" section has number -1, passes the kMaxSections test and
            // sorts first.
            if (sec.number < 0 && !sec.extended) {
                if (!j.rfc2231 && j.sections.empty()) {
                    j.param.value = value;
                    j.param.quoted = quoted;
                }
            } else if (sec.number < kMaxSections) {
                j.rfc2231 = true;
                j.sections.push_back(sec);
            }
        }
        if (delim != ';' || next <= pos)
            break;
        pos = next;
    }
    for (Joined &j : joined) {
        if (j.rfc2231) {
            // Stable, so sections with equal numbers join in the order read. Example: "n*1=b;
            // n*0*=utf-8''a%41" sorts to 0 then 1, giving value "aAb" and charset "utf-8".
            std::stable_sort(j.sections.begin(), j.sections.end(),
                             [](const Section &a, const Section &b) { return a.number < b.number; });
            MimeParam &p = j.param;
            p.value.clear();
            p.charset.clear();
            p.quoted = j.sections.front().quoted;
            for (std::size_t k = 0; k < j.sections.size(); ++k) {
                const Section &sec = j.sections[k];
                if (!sec.extended) {
                    p.value += sec.value;
                    continue;
                }
                QByteArrayView text = sec.value;
                // Charset and language are peeled off only from the first section after sorting,
                // and only when two quotes are found; the prefix is dropped even when
                // isCharsetName rejects the charset, leaving the charset empty.
                if (k == 0) {   // charset'language'text
                    const qsizetype q1 = text.indexOf('\'');
                    const qsizetype q2 = q1 < 0 ? -1 : text.indexOf('\'', q1 + 1);
                    if (q2 >= 0) {
                        if (isCharsetName(text.first(q1)))
                            p.charset = text.first(q1).toByteArray();
                        text = text.sliced(q2 + 1);
                    }
                }
                p.value += percentDecoded(text);
            }
        }
        out.push_back(std::move(j.param));
    }
    return out;
}

QByteArray ParamText(const MimeParam &param)
{
    if (param.charset.isEmpty())
        return param.value;
    // The raw bytes go through base64, so any byte value survives inside the encoded word.
    return "=?" + param.charset + "?B?" + param.value.toBase64() + "?=";
}

bool IsCutHereLine(QByteArrayView line)
{
    // Lowering the copy makes the test case-insensitive; "--" and "cut here" may appear anywhere
    // and in either order.
    const QByteArray lower = line.toByteArray().toLower();
    return lower.contains("--") && lower.contains("cut here");
}

} // namespace MimeTokens
