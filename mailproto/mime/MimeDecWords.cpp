// Header unfolding and RFC 2047 encoded words.
#include "MimeDec.h"

#include "NetCharset.h"
#include "NetCodec.h"
#include "TextControls.h"

#include <algorithm>
#include <cstring>

namespace {

char byteAt(QByteArrayView s, qsizetype pos) { return pos < s.size() ? s[pos] : '\0'; }

bool isFoldByte(char c) { return c == MimeFoldMark || c == '\r' || c == '\n'; }

// The first `a` `b` pair at or after `from`, or -1; a plain byte search, as header text rarely
// holds even the first byte.
qsizetype indexOfPair(QByteArrayView s, qsizetype from, char a, char b)
{
    while (from < s.size()) {
        const void *hit = std::memchr(s.data() + from, a, std::size_t(s.size() - from));
        if (!hit)
            return -1;
        const qsizetype at = static_cast<const char *>(hit) - s.data();
        if (at + 1 < s.size() && s[at + 1] == b)
            return at;
        from = at + 1;
    }
    return -1;
}

// An encoded word "=?charset?e?text?=" starting at `start` (which holds "=?").
struct EncodedWord {
    enum class Found { Word, Unclosed, None };
    Found found = Found::None;
    qsizetype letterMark = 0;   // the "?" before the encoding letter
    qsizetype end = 0;          // the closing "="
};

// The charset ends at the first "?" that has another "?" two bytes later; the word ends at the
// first "?=" after the "?" that follows the letter, so a text starting with "=" stays inside.
// `None` and `Unclosed` also mean that no later word can be found, which keeps callers linear.
EncodedWord scanEncodedWord(QByteArrayView s, qsizetype start)
{
    EncodedWord w;
    qsizetype q = start + 2;
    for (;;) {
        q = s.indexOf('?', q);
        if (q < 0)
            return w;
        if (byteAt(s, q + 2) == '?')
            break;
        ++q;
    }
    w.letterMark = q;
    const qsizetype close = indexOfPair(s, q + 3, '?', '=');
    if (close < 0) {
        w.found = EncodedWord::Found::Unclosed;
        return w;
    }
    w.found = EncodedWord::Found::Word;
    w.end = close + 1;
    return w;
}

bool isLinearWhite(QByteArrayView s)
{
    for (const char c : s)
        if (c != ' ' && c != '\t' && !isFoldByte(c))
            return false;
    return true;
}

// RFC 2231 allows "charset*language" inside an encoded word.
QByteArrayView charsetName(QByteArrayView name)
{
    const qsizetype star = name.indexOf('*');
    return star < 0 ? name : name.first(star);
}

} // namespace

// A fold (CR LF blank, or LF blank, as bytes or fold marks) becomes one blank, several in a row
// one blank, a fold at the end nothing; a fold between two encoded words vanishes. A blank stands
// for at least two bytes of a fold, so the value never grows: it is written into a buffer of the
// input's size and cut to length at the end.
QByteArray UnfoldHdrValue(QByteArrayView value)
{
    if (std::none_of(value.begin(), value.end(), isFoldByte))
        return value.toByteArray();   // no fold: it unfolds to itself
    const QByteArrayView s = value;
    QByteArray out(s.size(), Qt::Uninitialized);
    char *const begin = out.data();
    char *o = begin;
    bool pendingBlank = false;
    bool afterWord = false;   // nothing but folds since the last encoded word
    bool wordsPossible = true;
    qsizetype i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (wordsPossible && c == '=' && byteAt(s, i + 1) == '?') {
            const EncodedWord w = scanEncodedWord(s, i);
            if (w.found == EncodedWord::Found::Word) {
                if (pendingBlank && !afterWord)
                    *o++ = ' ';
                pendingBlank = false;
                for (qsizetype k = i; k <= w.end; ++k)
                    if (!isFoldByte(s[k]))
                        *o++ = s[k];
                afterWord = true;
                i = w.end + 1;
                continue;
            }
            wordsPossible = false;
        }
        if (isFoldByte(c)) {
            const char c1 = byteAt(s, i + 1), c2 = byteAt(s, i + 2);
            const bool blank1 = c1 == MimeFoldMark || c1 == '\t' || c1 == ' ';
            const bool blank2 = c2 == MimeFoldMark || c2 == '\t' || c2 == ' ';
            if ((c == MimeFoldMark || c == '\r') && (c1 == MimeFoldMark || c1 == '\n') && blank2) {
                i += 3;
                pendingBlank = true;
            } else if ((c == MimeFoldMark || c == '\n') && blank1) {   // a fold after a bare LF
                i += 2;
                pendingBlank = true;
            } else {
                ++i;
            }
            continue;
        }
        if (pendingBlank)
            *o++ = ' ';
        pendingBlank = false;
        afterWord = false;
        // The plain run up to the next fold byte or "=" goes over at once.
        qsizetype end = i + 1;
        while (end < s.size() && s[end] != '=' && !isFoldByte(s[end]))
            ++end;
        std::memcpy(o, s.data() + i, std::size_t(end - i));
        o += end - i;
        i = end;
    }
    out.truncate(o - begin);
    return out;
}

// The "Q" encoding of RFC 2047 4.2; an "=" without two hex digits is kept as it stands.
QByteArray DecodeQuotedPrintable(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            out.append(' ');
        } else if (c == '=' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0
                   && HexDigitValue(text[i + 2]) >= 0) {
            out.append(char(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2])));
            i += 2;
        } else {
            out.append(c);
        }
    }
    return out;
}

QString DecodeMimeInlineValue(QByteArrayView value)
{
    QByteArray charset;
    return DecodeMimeInlineValueEx(value, charset);
}

QString DecodeMimeInlineValueEx(QByteArrayView value, QByteArray &charset)
{
    const QByteArrayView s = value;
    charset.clear();
    QString out;
    qsizetype plainStart = 0;
    qsizetype i = 0;
    uint tailCodePage = 0;   // 0: the tail is undeclared text
    bool prevWord = false;
    for (;;) {
        const qsizetype start = indexOfPair(s, i, '=', '?');
        if (start < 0)
            break;
        const EncodedWord w = scanEncodedWord(s, start);
        if (w.found == EncodedWord::Found::None)
            break;
        const QByteArrayView name = s.sliced(start + 2, w.letterMark - start - 2);
        charset = name.toByteArray();
        const uint codePage = MimeCharsetToCodePageExDef(charsetName(name));
        if (w.found == EncodedWord::Found::Unclosed) {   // converted as plain text
            tailCodePage = codePage;
            break;
        }
        const char letter = char(byteAt(s, w.letterMark + 1) | 0x20);
        if (letter != 'b' && letter != 'q') {   // unknown encoding: the word stays as it stands
            prevWord = false;
            i = w.end + 1;
            continue;
        }
        const QByteArrayView gap = s.sliced(plainStart, start - plainStart);
        if (!(prevWord && isLinearWhite(gap)))   // RFC 2047 6.2: blanks between words are not text
            out += NetUndeclaredToUnicode(gap);
        const QByteArrayView text = s.sliced(w.letterMark + 3, w.end - 1 - (w.letterMark + 3));
        out += NetBufferToUnicode(letter == 'b' ? Base64Decode(text) : DecodeQuotedPrintable(text), codePage);
        prevWord = true;
        plainStart = i = w.end + 1;
    }
    const QByteArrayView tail = s.sliced(plainStart);
    out += tailCodePage == 0 ? NetUndeclaredToUnicode(tail) : NetBufferToUnicode(tail, tailCodePage);
    return BlankControls(std::move(out));   // never a control character in a stored or shown value
}
