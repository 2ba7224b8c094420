/*
 * Text helpers for QString that mirror 1-based string routines: positions count from 1 and 0 means
 * not found. They quote-strip, filter characters, trim or pad with a chosen character and manage a
 * trailing PathDelim. LowerCased lowercases pure-ASCII text by hand and hands anything else to
 * QString::toLower.
 */
#include "zepsubs4.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// Position (from 1) of an index (from 0) that QString returned; -1 becomes 0.
int toPos(qsizetype index)
{
    return index < 0 ? 0 : int(index + 1);
}

} // namespace

QString StripQuotes(const QString &text)
{
    if (text.size() < 2)
        return text;
    const QChar first = text.front();
    const QChar last = text.back();
    // Quotes must match at both ends, so "'a'" becomes "a" but "'a\"" is kept; angle brackets pair
    // as '<' with '>'.
    const bool quoted = (first == u'"' || first == u'\'') && last == first;
    if (quoted || (first == u'<' && last == u'>'))
        return text.mid(1, text.size() - 2);
    return text;
}

QString StripChar(const QString &text, QChar ch)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        // When ch equals StripControlChars, every code unit below 32 is dropped instead of ch
        // itself.
        const bool drop = ch == StripControlChars ? c.unicode() < 32 : c == ch;
        if (!drop)
            out += c;
    }
    return out;
}

QString StripCommas(const QString &text)
{
    return StripChar(text, u',');
}

QString CopyFrom(const QString &text, int start)
{
    // start counts from 1, and anything below 1 acts as 1: CopyFrom("abc", 0) gives "abc",
    // CopyFrom("abc", 2) gives "bc".
    return text.mid(qMax(start, 1) - 1);
}

QString CopyLeft(const QString &text, int count)
{
    return count <= 0 ? QString() : text.left(count);   // left() of a negative count is the whole
}

QString FillStr(QChar ch, int n)
{
    return n <= 0 ? QString() : QString(n, ch);
}

QString PadChLeftStr(const QString &text, QChar ch, int len)
{
    return strPadChL(text, ch, len);
}

QString strTrim(const QString &text)
{
    qsizetype b = 0;
    qsizetype e = text.size();
    // Only spaces are trimmed, not tabs or other whitespace.
    while (b < e && text.at(b) == u' ')
        ++b;
    while (e > b && text.at(e - 1) == u' ')
        --e;
    return text.mid(b, e - b);
}

QString strTrimChL(const QString &text, QChar ch)
{
    qsizetype b = 0;
    while (b < text.size() && text.at(b) == ch)
        ++b;
    return text.mid(b);
}

QString strTrimChR(const QString &text, QChar ch)
{
    qsizetype e = text.size();
    while (e > 0 && text.at(e - 1) == ch)
        --e;
    return text.left(e);
}

QString strPadChL(const QString &text, QChar ch, int len)
{
    if (text.size() >= len)
        return text;
    // Text is never cut: strPadChL("7", '0', 3) gives "007", while "1234" comes back unchanged.
    return QString(len - text.size(), ch) + text;
}

QString strPadZeroL(const QString &text, int len)
{
    return strPadChL(strTrim(text), u'0', len);
}

bool strContains(QStringView s1, QStringView s2)
{
    // Looks for s1 inside s2, and an empty s1 gives false.
    return !s1.isEmpty() && s2.contains(s1);
}

QChar strLastCh(const QString &text)
{
    return text.isEmpty() ? QChar(0) : text.back();
}

QString strAddSlash(const QString &text)
{
    return text.endsWith(PathDelim) ? text : text + PathDelim;
}

QString strDelSlash(const QString &text)
{
    // Removes just one trailing delimiter.
    return text.endsWith(PathDelim) ? text.chopped(1) : text;
}

int CharPos(char ch, QByteArrayView text)
{
    return toPos(text.indexOf(ch));
}

int PosRev(QStringView subStr, QStringView s)
{
    if (subStr.isEmpty())
        return 0;
    return toPos(s.lastIndexOf(subStr));
}

QString LowerCased(const QString &text)
{
    const QChar *const chars = text.constData();
    const qsizetype size = text.size();
    qsizetype i = 0;
    // Scans up to the first uppercase ASCII letter; if none is found, the input is returned
    // without allocating.
    for (; i < size; ++i) {   // the part that needs no change
        const char16_t u = chars[i].unicode();
        // Any non-ASCII code unit falls back to toLower for full Unicode mapping.
        if (u >= 0x80)
            return text.toLower();
        if (u >= u'A' && u <= u'Z')
            break;
    }
    if (i == size)
        return text;
    QString lower(size, Qt::Uninitialized);
    QChar *const out = lower.data();
    std::copy(chars, chars + i, out);
    for (; i < size; ++i) {
        const char16_t u = chars[i].unicode();
        // A late non-ASCII character throws away the partly built buffer.
        if (u >= 0x80)
            return text.toLower();
        // 'A' plus 32 gives 'a'.
        out[i] = QChar(u >= u'A' && u <= u'Z' ? char16_t(u + (u'a' - u'A')) : u);
    }
    return lower;
}
