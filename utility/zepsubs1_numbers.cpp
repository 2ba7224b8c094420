// zepsubs1: number reading and number texts for people.
#include "zepsubs1.h"

#include <algorithm>
#include <limits>

using namespace Qt::Literals::StringLiterals;

// Built once at static start-up from the system locale; only ThousandSeparator is set, and
// AddThouSeps reads it each time it runs.
TFormatSettings MyFormatSettings = [] {
    TFormatSettings fs;
    const QLocale locale = QLocale::system();
    fs.ThousandSeparator = locale.groupSeparator();
    return fs;
}();

// Replaces the separator for later AddThouSeps calls; texts that were already built keep the old
// separator.
void GetMyFormatSettings(const QLocale &locale)
{
    MyFormatSettings.ThousandSeparator = locale.groupSeparator();
}

void GetMyFormatSettings()
{
    GetMyFormatSettings(QLocale::system());
}

namespace {

// Gives 0 to 15 for a hex digit in either case and -1 for anything else; AscToInt also rejects
// digits at or above its base, so a decimal read stops at 'a'.
int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

} // namespace

// Skips leading blanks (not tabs), reads a sign and a "$" or "0x" prefix, then takes digits up to
// the first stray character. Text without digits gives 0. A minus sign counts only when the digits
// run to the end: "-12" gives -12 but "-12x" gives 12.
int AscToInt(QStringView text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < n && text[i] == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }

    // Accumulate in 64 bits and stop growing once past every 32-bit result.
    constexpr quint64 cap = quint64(1) << 33;
    quint64 value = 0;
    qsizetype digits = 0;
    while (i < n) {
        const int d = hexValue(text[i]);
        if (d < 0 || d >= base)
            break;
        // The cap of 2^33 keeps value * 16 far inside 64 bits, so long digit runs cannot wrap.
        value = std::min(value * quint64(base) + quint64(d), cap);
        ++digits;
        ++i;
    }
    const bool wholeText = i == n && digits > 0;
    constexpr qint64 intMax = std::numeric_limits<int>::max();

    qint64 result;
    if (base == 16) {
        // Hexadecimal takes the 32-bit pattern, as "$FFFFFFFF" for -1.
        result = value > 0xFFFFFFFFu ? intMax : qint64(qint32(quint32(value)));
    } else {
        // One past intMax is let through so that "-2147483648" reaches the int minimum; any result
        // that stays positive is cut back, so "2147483648" gives 2147483647.
        result = qint64(std::min<quint64>(value, quint64(intMax) + 1));
        if (!(negative && wholeText))
            result = std::min(result, intMax);
    }
    if (negative && wholeText)
        result = -result;
    // The clamp catches negated hex patterns: "-$80000000" gives -2147483648 after the cast,
    // 2147483648 after negation, and so intMax here.
    return int(std::clamp<qint64>(result, std::numeric_limits<int>::min(), intMax));
}

int AscToIntAnsi(QByteArrayView text)
{
    return AscToInt(QString::fromUtf8(text));   // the system code page is UTF-8 here
}

int Str2LInt(QStringView text)
{
    // trimmed() drops all whitespace at both ends, so a trailing blank no longer counts as a stray
    // character that would cancel a minus sign.
    return AscToInt(text.trimmed());
}

int Str2Int(QStringView text)
{
    return Str2LInt(text);
}

quint16 Str2Word(QStringView text)
{
    // Out-of-range values are clamped to the MinWord to MaxWord range rather than wrapped.
    return quint16(std::clamp<int>(Str2LInt(text), int(MinWord), int(MaxWord)));
}

QString AddThouSeps(const QString &digits)
{
    // A leading '-' is kept ahead of the groups. With a comma separator, "-1234567" has count 7
    // and gets separators before digits 1 and 4: "-1,234,567".
    const qsizetype start = digits.startsWith(u'-') ? 1 : 0;
    const qsizetype count = digits.size() - start;
    if (count <= 3)
        return digits;
    QString out = digits.left(start);
    const QString &sep = MyFormatSettings.ThousandSeparator;
    for (qsizetype k = 0; k < count; ++k) {
        if (k > 0 && (count - k) % 3 == 0)
            out += sep;
        out += digits.at(start + k);
    }
    return out;
}

QString IntToCStr(int value)
{
    return AddThouSeps(QString::number(value));
}

QString LInt2EStr(int value)
{
    return QString::number(value);
}

QString LInt2CEStr(int value)
{
    return IntToCStr(value);
}

QString Int2StrZ(int value, quint8 len)
{
    // left(len) keeps the leading digits, so 12345 with len 3 gives "123", and 7 gives "007".
    return QString::number(value).left(len).rightJustified(len, u'0');
}

QString LInt2ZStr(int value, quint8 len)
{
    return Int2StrZ(value, len);
}

QString LInt2CStr(int value, quint8 len)
{
    // rightJustified pads without truncating.
    return LInt2CEStr(value).rightJustified(len, u' ');   // never cut: a size keeps its digits
}

QString Int2Kbytes(int bytes)
{
    // Rounds to the nearest thousand (1499 gives 1, 1500 gives 2); the 64-bit sum cannot overflow
    // near the int maximum. Any other value below 1000, negatives included, gives "  < 1K".
    if (bytes >= 1000)
        return LInt2CStr(int((qint64(bytes) + 500) / 1000), 7) + u'K';
    if (bytes == 0)
        return u" 0"_s;
    return u"  < 1K"_s;
}
