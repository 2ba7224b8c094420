/*
 * Reads header tokens, parameter values and quoted strings from a byte view by position, and each
 * reader returns the position where the next read should start. GetToken, GetTokenEx and GetValue
 * all finish through delimiterTail, which records the byte that ended the item and steps past it
 * and the blanks after it. Callers chain readers by passing each returned position into the next
 * call, as forEachParameter does. Reads past the end see NUL through byteAt, so every reader stops
 * at the end of the text.
 */
#include "MimeDecTokens.h"

namespace MimeTokens {
namespace {

char byteAt(QByteArrayView s, qsizetype pos) { return pos < s.size() ? s[pos] : '\0'; }

// Only ASCII capitals are lowered; every other byte, non-ASCII included, is kept as it is.
char lowerByte(char c) { return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c; }

bool endsToken(char c) { return c == '\0' || c == '\t' || c == ' ' || c == ':' || c == ';' || c == '='; }

// `pos` is on the delimiter (or the end): a blank may be followed by the real delimiter.
qsizetype delimiterTail(QByteArrayView s, qsizetype pos, char &delim)
{
    delim = byteAt(s, pos);
    // For "charset = x" the token stops on the blank, the blanks are skipped, delim becomes '='
    // and the result is the position of "x"; for "a b" delim stays ' ' and the result is the
    // position of "b".
    if (delim == '\t' || delim == ' ') {
        pos = SkipBlanks(s, pos);
        const char c = byteAt(s, pos);
        if (c == '\t' || c == ':' || c == ';' || c == '=') {
            delim = c;
            ++pos;
        }
    } else if (delim != '\0') {
        // A ':', ';' or '=' is consumed; at the end or on an embedded NUL the position does not
        // move.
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
    token.clear();
    pos = SkipBlanks(s, pos);
    while (pos < s.size() && !endsToken(s[pos]))
        token.append(lowerByte(s[pos++]));
    return delimiterTail(s, pos, delim);
}

qsizetype GetTokenEx(QByteArrayView s, qsizetype pos, QByteArray &token, char &delim)
{
    token.clear();
    pos = SkipBlanks(s, pos);
    // Counts open parentheses; a ')' at depth zero is dropped. "A(B;)c;" gives "ab;c" with delim
    // ';', because inside a comment only NUL stops the token.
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
            token.append(lowerByte(c));
        } else if (endsToken(c)) {
            break;
        } else {
            token.append(lowerByte(c));
        }
    }
    return delimiterTail(s, pos, delim);
}

qsizetype GetValue(QByteArrayView s, qsizetype pos, QByteArray &value, char &delim)
{
    value.clear();
    pos = SkipBlanks(s, pos);
    // A quoted value keeps its case and may hold blanks and delimiters; an unclosed quote runs to
    // the end or to a NUL. "\"A B\"; x" gives "A B" with delim ';'.
    if (byteAt(s, pos) == '"') {
        ++pos;
        while (pos < s.size() && s[pos] != '"' && s[pos] != '\0')
            value.append(s[pos++]);
        if (byteAt(s, pos) == '"')
            ++pos;
    } else {
        while (pos < s.size() && !endsToken(s[pos]))
            value.append(lowerByte(s[pos++]));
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

bool IsCutHereLine(QByteArrayView line)
{
    // Lowering the copy makes "CUT HERE" match; the two parts may be anywhere in the line, in
    // either order.
    const QByteArray lower = line.toByteArray().toLower();
    return lower.contains("--") && lower.contains("cut here");
}

} // namespace MimeTokens
