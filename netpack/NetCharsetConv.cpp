// Conversions between code pages and UTF-16 through glibc iconv, plus our own HZ-GB-2312 codec.
#include "NetCharset.h"
#include "NetCharsetTable.h"

#include <QStringDecoder>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <iconv.h>
#include <vector>

using namespace netcharset;

namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr const char *kUtf16Host = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? "UTF-16LE" : "UTF-16BE";
const iconv_t kNoHandle = reinterpret_cast<iconv_t>(-1);

enum class Dir : quint8 { Decode, Encode };

// One iconv handle per (thread, code page, direction), opened on first use and closed when the
// thread ends. iconv handles carry shift state, so they are never shared between threads.
class IconvCache {
public:
    IconvCache() = default;
    IconvCache(const IconvCache &) = delete;
    IconvCache &operator=(const IconvCache &) = delete;
    ~IconvCache()
    {
        for (const Entry &e : m_entries)
            if (e.cd != kNoHandle)
                iconv_close(e.cd);
    }

    // A handle reset to its initial state, or kNoHandle when iconv cannot open it.
    iconv_t get(const CodePageInfo &info, Dir dir)
    {
        for (const Entry &e : m_entries)
            if (e.codePage == info.codePage && e.dir == dir)
                return reset(e.cd);
        const iconv_t cd = dir == Dir::Decode ? iconv_open(kUtf16Host, info.iconvDecode)
                                              : iconv_open(info.iconvEncode, kUtf16Host);
        m_entries.push_back({info.codePage, dir, cd});   // bounded by the table's size
        return cd;
    }

private:
    struct Entry {
        uint codePage;
        Dir dir;
        iconv_t cd;
    };
    static iconv_t reset(iconv_t cd)
    {
        if (cd != kNoHandle)
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        return cd;
    }
    std::vector<Entry> m_entries;
};

thread_local IconvCache t_iconv;

// The table entry to convert with: 0 (the Windows CP_ACP) and unknown code pages mean the system's.
const CodePageInfo *converterFor(uint codePage)
{
    const CodePageInfo *info = codePage != 0 ? codePageInfo(codePage) : nullptr;   // 0 is no entry
    if (!info || !info->available)
        info = codePageInfo(NetSystemCodePage());
    return info;
}

bool isAscii(QByteArrayView bytes)
{
    uchar any = 0;
    for (const char c : bytes)
        any |= uchar(c);
    return any < 0x80;
}

// Growth step for an output buffer: half again, at least `floor`.
qsizetype grown(qsizetype size, qsizetype floor) { return size + std::max(size / 2, floor); }

// One pass of a conversion loop: convert what is left of the input or, once it is all taken,
// flush the handle's shift state. `Failed` leaves errno as iconv set it (EILSEQ or EINVAL).
enum class IconvStep { More, Full, Failed, Done };

IconvStep iconvStep(iconv_t cd, bool &flushing, char *&in, size_t &inLeft, char *&o, size_t &oLeft)
{
    const size_t r = flushing ? iconv(cd, nullptr, nullptr, &o, &oLeft) : iconv(cd, &in, &inLeft, &o, &oLeft);
    if (r != size_t(-1)) {
        if (flushing)
            return IconvStep::Done;
        flushing = true;
        return IconvStep::More;
    }
    return errno == E2BIG ? IconvStep::Full : IconvStep::Failed;
}

// Bytes -> UTF-16 through a reset handle. A byte sequence the code page does not define becomes
// one U+FFFD and `errorSkip` bytes are stepped over; an incomplete sequence at the end becomes one
// U+FFFD. The handle is flushed at the end (CP1258 holds back a base letter for a combining mark).
// Drives iconv over the input into a growable buffer `out` that holds `used` units of `unitBytes`
// bytes, growing it when full and flushing the handle once the input is taken. A failed step goes
// to `onFailure(err, flushing)`, which writes a stand-in and steps over the input, or returns
// false to stop.
template <typename Buffer, typename OnFailure>
void iconvRun(iconv_t cd, char *&in, size_t &inLeft, Buffer &out, qsizetype &used, int unitBytes,
              OnFailure onFailure)
{
    bool flushing = false;
    for (;;) {
        char *const base = reinterpret_cast<char *>(out.data());
        char *o = base + used * unitBytes;
        size_t oLeft = size_t(out.size() - used) * size_t(unitBytes);
        const IconvStep step = iconvStep(cd, flushing, in, inLeft, o, oLeft);
        used = (o - base) / unitBytes;
        if (step == IconvStep::Done)
            return;
        if (step == IconvStep::Full)
            out.resize(grown(out.size(), 64));
        else if (step == IconvStep::Failed && !onFailure(errno, flushing))
            return;
    }
}

// The text is appended to `out`, converted in place behind what it holds.
void decodeInto(QString &out, iconv_t cd, QByteArrayView bytes, qsizetype errorSkip)
{
    qsizetype used = out.size();
    out.resize(used + bytes.size() + 16);
    char *in = const_cast<char *>(bytes.data());   // iconv's signature; it never writes here
    size_t inLeft = size_t(bytes.size());
    iconvRun(cd, in, inLeft, out, used, 2, [&](int err, bool flushing) {
        if (used == out.size())
            out.resize(grown(out.size(), 64));
        out[used++] = QChar(kReplacement);
        if (flushing)
            return false;
        if (err == EILSEQ) {
            const size_t skip = std::min(size_t(errorSkip), inLeft);
            in += skip;
            inLeft -= skip;
        } else {   // EINVAL: the input ends inside a character
            in += inLeft;
            inLeft = 0;
        }
        return true;
    });
    out.truncate(used);
}

QString decodeWith(iconv_t cd, QByteArrayView bytes, qsizetype errorSkip)
{
    QString out;
    out.reserve(bytes.size() + 16);
    decodeInto(out, cd, bytes, errorSkip);
    return out;
}

// UTF-16 -> bytes through a reset handle. A character the code page cannot hold becomes "?",
// written through the same handle so a stateful encoding (ISO-2022-JP) shifts back first. The
// handle is flushed at the end so a stateful encoding returns to ASCII.
QByteArray encodeWith(iconv_t cd, QStringView text)
{
    QByteArray out(text.size() * 2 + 16, Qt::Uninitialized);
    qsizetype used = 0;
    char *in = const_cast<char *>(reinterpret_cast<const char *>(text.utf16()));
    size_t inLeft = size_t(text.size()) * 2;
    const char *const inBase = in;
    iconvRun(cd, in, inLeft, out, used, 1, [&](int err, bool flushing) {
        if (flushing)
            return false;
        // Step over the character (a whole surrogate pair, or one lone unit) and write "?".
        const qsizetype unit = (in - inBase) / 2;
        qsizetype skip = 1;
        if (unit + 1 < text.size() && text[unit].isHighSurrogate() && text[unit + 1].isLowSurrogate())
            skip = 2;
        if (err == EINVAL)
            skip = text.size() - unit;
        in += skip * 2;
        inLeft -= size_t(skip) * 2;
        if (out.size() - used < 16)
            out.resize(grown(out.size(), 64));
        char16_t question = u'?';
        char *q = reinterpret_cast<char *>(&question);
        size_t qLeft = sizeof(question);
        char *o = out.data() + used;
        size_t oLeft = size_t(out.size() - used);
        iconv(cd, &q, &qLeft, &o, &oLeft);
        used = o - out.data();
        return true;
    });
    out.truncate(used);
    return out;
}

// RFC 1843: ASCII by default; "~{" starts GB2312 pairs written as two 7-bit bytes, "~}" ends them;
// "~~" is "~" and "~" + newline is a line continuation.
QString decodeHz(iconv_t gb, QByteArrayView bytes)
{
    QString out;
    out.reserve(bytes.size());
    QByteArray pairs;   // the current run of GB pairs with the high bits set again (EUC-CN)
    const auto flushPairs = [&] {
        if (pairs.isEmpty())
            return;
        if (gb == kNoHandle)
            out += QString(pairs.size() / 2, QChar(kReplacement));
        else
            out += decodeWith(gb, pairs, 2);
        if (gb != kNoHandle)
            iconv(gb, nullptr, nullptr, nullptr, nullptr);
        pairs.clear();
    };
    bool gbMode = false;
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        const quint8 b = quint8(bytes[i]);
        const int next = i + 1 < n ? quint8(bytes[i + 1]) : -1;
        if (b == '~') {
            if (!gbMode && next == '~') {
                out += u'~';
                ++i;
            } else if (!gbMode && next == '\n') {
                ++i;
            } else if (!gbMode && next == '{') {
                gbMode = true;
                ++i;
            } else if (gbMode && next == '}') {
                flushPairs();
                gbMode = false;
                ++i;
            } else {
                flushPairs();
                out += QChar(kReplacement);
            }
            continue;
        }
        if (gbMode) {
            if (b >= 0x21 && b <= 0x7E && next >= 0x21 && next <= 0x7E) {
                pairs += char(b | 0x80);
                pairs += char(next | 0x80);
                ++i;
                continue;
            }
            flushPairs();
            if (b == '\r' || b == '\n') {   // a line never continues GB mode past its end
                gbMode = false;
                out += QChar(char16_t(b));
            } else {
                out += QChar(kReplacement);
            }
            continue;
        }
        out += QChar(b < 0x80 ? char16_t(b) : kReplacement);
    }
    flushPairs();
    return out;
}

QByteArray encodeHz(iconv_t gb, QStringView text)
{
    QByteArray out;
    out.reserve(text.size() * 2 + 8);
    bool gbMode = false;
    const auto toAscii = [&] {
        if (gbMode)
            out += "~}";
        gbMode = false;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {
            toAscii();
            if (c == u'~')
                out += "~~";
            else
                out += char(c);
            continue;
        }
        QByteArray pair;
        if (gb != kNoHandle && !QChar::isSurrogate(c)) {
            iconv(gb, nullptr, nullptr, nullptr, nullptr);
            pair = encodeWith(gb, text.sliced(i, 1));
        }
        if (pair.size() == 2 && quint8(pair[0]) >= 0xA1 && quint8(pair[1]) >= 0xA1) {
            if (!gbMode)
                out += "~{";
            gbMode = true;
            out += char(pair[0] & 0x7F);
            out += char(pair[1] & 0x7F);
        } else {
            toAscii();
            out += '?';
            if (i + 1 < text.size() && text[i].isHighSurrogate() && text[i + 1].isLowSurrogate())
                ++i;
        }
    }
    toAscii();
    return out;
}

// UTF-16 text may open with a byte-order mark; one that names the other order wins, and the mark
// itself is not text (RFC 2781 §3.2).
QString decodeUtf16(QByteArrayView bytes, bool bigEndian, const CodePageInfo &info)
{
    if (bytes.size() >= 2) {
        const quint8 b0 = quint8(bytes[0]), b1 = quint8(bytes[1]);
        if ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF)) {
            const bool markBig = b0 == 0xFE;
            bytes = bytes.sliced(2);
            if (markBig != bigEndian) {
                const CodePageInfo *other = codePageInfo(markBig ? CP_UTF16BE : CP_UTF16LE);
                return decodeWith(t_iconv.get(*other, Dir::Decode), bytes, 2);
            }
        }
    }
    return decodeWith(t_iconv.get(info, Dir::Decode), bytes, 2);
}

// ISO-2022-JP has no half-width katakana: write them as their full-width forms (a voiced mark
// joins its letter), as Windows senders do, rather than as "?".
QString widenHalfWidthKana(QStringView text)
{
    const auto isHalfKana = [](QChar c) { return c.unicode() >= 0xFF61 && c.unicode() <= 0xFF9F; };
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        if (!isHalfKana(text[i])) {
            out += text[i++];
            continue;
        }
        qsizetype end = i;
        while (end < text.size() && isHalfKana(text[end]))
            ++end;
        QString wide = text.sliced(i, end - i).toString().normalized(QString::NormalizationForm_KC);
        wide.replace(QChar(0x3099), QChar(0x309B));   // a lone voiced mark
        wide.replace(QChar(0x309A), QChar(0x309C));
        out += wide;
        i = end;
    }
    return out;
}

bool hasHalfWidthKana(QStringView text)
{
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() >= 0xFF61 && c.unicode() <= 0xFF9F; });
}

} // namespace

QString NetBufferToUnicode(QByteArrayView bytes, uint codePage)
{
    if (bytes.isEmpty())
        return {};
    const CodePageInfo *info = converterFor(codePage);
    if (!info || info->kind == CharKind::Utf8)
        return QString::fromUtf8(bytes);   // invalid sequences become U+FFFD
    switch (info->kind) {
    case CharKind::Hz:
        return decodeHz(t_iconv.get(*info, Dir::Decode), bytes);
    case CharKind::Utf16:
        return decodeUtf16(bytes, info->codePage == CP_UTF16BE, *info);
    default:
        break;
    }
    const iconv_t cd = t_iconv.get(*info, Dir::Decode);
    if (cd == kNoHandle)
        return QString::fromUtf8(bytes);
    return decodeWith(cd, bytes, info->kind == CharKind::Utf32 ? 4 : 1);   // stay in step
}

void NetAppendBufferToUnicode(QString &out, QByteArrayView bytes, uint codePage)
{
    if (bytes.isEmpty())
        return;
    const CodePageInfo *info = converterFor(codePage);
    const iconv_t cd = !info || info->kind == CharKind::Utf8 || info->kind == CharKind::Hz
                            || info->kind == CharKind::Utf16
                           ? kNoHandle
                           : t_iconv.get(*info, Dir::Decode);
    if (cd != kNoHandle) {
        decodeInto(out, cd, bytes, info->kind == CharKind::Utf32 ? 4 : 1);
        return;
    }
    if (info && (info->kind == CharKind::Hz || info->kind == CharKind::Utf16)) {
        out += NetBufferToUnicode(bytes, codePage);
        return;
    }
    // As QString::fromUtf8 reads it (a leading byte-order mark dropped), written in place.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const qsizetype start = out.size();
    out.resize(start + utf8.requiredSpace(bytes.size()));
    QChar *const begin = out.data();
    out.truncate(utf8.appendToBuffer(begin + start, bytes) - begin);
}

QString NetUndeclaredToUnicode(QByteArrayView bytes)
{
    constexpr uint kWindowsLatin1 = 1252;
    const CodePageInfo *info = converterFor(0);
    if (info && info->kind != CharKind::Utf8)
        return NetBufferToUnicode(bytes, info->codePage);
    if (!bytes.isEmpty() && isAscii(bytes))   // most header text: what the UTF-8 decoder gives
        return QString::fromLatin1(bytes);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    text = NetBufferToUnicode(bytes, kWindowsLatin1);
    if (text.size() == bytes.size()) {   // one character per byte: mend the undefined ones
        for (qsizetype i = 0; i < text.size(); ++i)
            if (text[i] == QChar(kReplacement))
                text[i] = QChar(char16_t(uchar(bytes[i])));
    }
    return text;
}

QByteArray NetUnicodeToBuffer(QStringView text, uint codePage)
{
    if (text.isEmpty())
        return {};
    const CodePageInfo *info = converterFor(codePage);
    if (!info || info->kind == CharKind::Utf8)
        return text.toUtf8();
    const iconv_t cd = t_iconv.get(*info, Dir::Encode);
    if (info->kind == CharKind::Hz)
        return encodeHz(cd, text);
    if (cd == kNoHandle)
        return text.toUtf8();
    if (info->codePage >= 50220 && info->codePage <= 50222 && hasHalfWidthKana(text))
        return encodeWith(cd, widenHalfWidthKana(text));
    return encodeWith(cd, text);
}

TNetCsc::TNetCsc(uint codePage)
    : m_codePage(codePage)
{
}

QByteArray TNetCsc::FromWc(QStringView text) const { return NetUnicodeToBuffer(text, m_codePage); }

QString TNetCsc::ToWc(QByteArrayView bytes) const { return NetBufferToUnicode(bytes, m_codePage); }
