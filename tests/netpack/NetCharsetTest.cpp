/*
 * Tests the charset layer. It maps MIME charset names to code page numbers and back, converts
 * bytes to Unicode and Unicode to bytes in each listed code page, steps over whole characters, and
 * reads undeclared header bytes. The kSamples table pairs bytes with the text they hold; it drives
 * the round-trip test and the character-walk check. netcharset::allCodePages() drives the
 * table-wide checks. Per the row tables, undefined input decodes to U+FFFD and characters a code
 * page lacks encode as "?".
 */
#include "NetCharset.h"
#include "NetCharsetTable.h"

#include <QList>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <future>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// Comparing hex and UTF-8 std::string forms makes gtest print readable bytes and text on failure.
std::string hex(const QByteArray &b) { return b.toHex(' ').toStdString(); }
std::string utf8(const QString &s) { return s.toUtf8().toStdString(); }

struct Sample {
    const char *charset;
    QByteArray bytes;
    QString text;
    // When false, only decoding and the encode-then-decode round trip are checked, not the exact
    // bytes.
    bool encodesBack = true;   // our encoder writes exactly these bytes
};

// Also walked by NextCharStepsOverWholeCharacters, so each byte string must hold exactly the
// characters of its text.
const Sample kSamples[] = {
    {"utf-8", "Gr\xc3\xbc\xc3\x9f" "e, \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, "
              "\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"_ba,
     u"Grüße, Привет, 日本 😀"_s},
    {"iso-8859-1", "Gr\xfc\xdf" "e caf\xe9"_ba, u"Grüße café"_s},
    {"ISO-8859-2", "Za\xbf\xf3\xb3\xe6 g\xea\xb6l\xb1"_ba, u"Zażółć gęślą"_s},
    {"iso-8859-5", "\xbf\xe0\xd8\xd2\xd5\xe2"_ba, u"Привет"_s},
    {"iso-8859-15", "\xa4 \xbd \xbe"_ba, u"€ œ Ÿ"_s},
    {"windows-1251", "\xcf\xf0\xe8\xe2\xe5\xf2"_ba, u"Привет"_s},
    {"windows-1252", "\x93smart\x94 \x80"_ba, u"“smart” €"_s},
    {"koi8-r", "\xf0\xd2\xc9\xd7\xc5\xd4"_ba, u"Привет"_s},
    {"cp866", "\x8f\xe0\xa8\xa2\xa5\xe2"_ba, u"Привет"_s},
    {"shift_jis", "\x93\xfa\x96{\x8c\xea\xb6\xc5"_ba, u"日本語ｶﾅ"_s},
    {"euc-jp", "\xc6\xfc\xcb\xdc\xb8\xec"_ba, u"日本語"_s},
    {"iso-2022-jp", "\x1b$BF|K\\8l\x1b(B text"_ba, u"日本語 text"_s},
    {"gb2312", "\xd6\xd0\xce\xc4"_ba, u"中文"_s},
    {"gbk", "\xd6\xd0\xce\xc4\xe9" "F"_ba, u"中文镕"_s},
    {"gb18030", "\xd6\xd0\xce\xc4\x94\x39\xfc\x36"_ba, u"中文😀"_s},
    {"big5", "\xa4\xa4\xa4\xe5"_ba, u"中文"_s},
    {"euc-kr", "\xc7\xd1\xb1\xb9\xbe\xee"_ba, u"한국어"_s},
    {"ks_c_5601-1987", "\xc7\xd1\xb1\xb9\xbe\xee"_ba, u"한국어"_s},
    {"iso-2022-kr", "\x1b$)C\x0eGQ19>n\x0f"_ba, u"한국어"_s},
    {"hz-gb-2312", "~{VPND~} ~~ x"_ba, u"中文 ~ x"_s},
    {"utf-16le", QByteArray("a\x00\xe9\x00=\xd8\x00\xde", 8), u"aé😀"_s},
    {"utf-16be", QByteArray("\x00" "a\x00\xe9\xd8=\xde\x00", 8), u"aé😀"_s},
    {"utf-32be", QByteArray("\x00\x00\x00" "a\x00\x01\xf6\x00", 8), u"a😀"_s},
    {"utf-7", "Hi Mom -+Jjo--."_ba, u"Hi Mom -☺-."_s},
    // CP1258 writes a tone mark after its letter; the converter must be flushed or a word's
    // last letter is lost
    {"windows-1258", "Vi\xea\xf2t vi\xea"_ba, u"Vi\u1ec7t vi\u00ea"_s, false},
};

// For each sample, three checks run: decoding, with the result normalized to NFC before comparing;
// encoding back, when the sample allows it; and encoding then decoding again.
TEST(NetCharset, KnownTextInEachCodePage)
{
    for (const Sample &s : kSamples) {
        SCOPED_TRACE(s.charset);
        uint cp = 0;
        ASSERT_TRUE(MimeCharsetToCodePageEx(QByteArrayView(s.charset), cp));
        const TNetCsc csc(cp);
        EXPECT_EQ(utf8(csc.ToWc(s.bytes).normalized(QString::NormalizationForm_C)), utf8(s.text));
        if (s.encodesBack)
            EXPECT_EQ(hex(csc.FromWc(s.text)), hex(s.bytes));
        EXPECT_EQ(utf8(csc.ToWc(csc.FromWc(s.text)).normalized(QString::NormalizationForm_C)),
                  utf8(s.text));
    }
}

TEST(NetCharset, NamesAliasesAndCase)
{
    // A cp of 0 marks a name that must be refused.
    const struct { const char *name; uint cp; } rows[] = {
        {"UTF-8", 65001}, {"utf8", 65001}, {"unicode-1-1-utf-8", 65001}, {" utf-8\t", 65001},
        {"utf-8*en", 65001},   // RFC 2231 language suffix
        {"Latin1", 28591}, {"ISO_8859-1", 28591}, {"iso-8859-15", 28605}, {"iso-8859-16", 28606},
        {"CP1252", 1252}, {"Windows-1258", 1258}, {"tis-620", 874}, {"KOI8-U", 21866},
        {"IBM437", 437}, {"x-sjis", 932}, {"Shift_JIS", 932}, {"EUC-JP", 51932},
        {"iso-2022-jp", 50220}, {"csISO2022JP", 50221}, {"gbk", 936}, {"GB18030", 54936},
        {"HZ-GB-2312", 52936}, {"BIG5", 950}, {"ks_c_5601", 949}, {"EUC-KR", 51949},
        {"us-ascii", 20127}, {"x-mac-cyrillic", 10007}, {"utf-7", 65000},
        {"x-unknown", 0}, {"", 0}, {"utf-8x", 0}, {"8bit", 0}, {"*", 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // 4242 is a marker: an unknown name must leave cp untouched. MimeCharsetToCodePageExDef
        // returns the system code page instead.
        uint cp = 4242;
        EXPECT_EQ(MimeCharsetToCodePage(QByteArrayView(r.name), cp), r.cp != 0);
        EXPECT_EQ(cp, r.cp ? r.cp : 4242u);   // unknown leaves the code page alone
        EXPECT_EQ(MimeCharsetToCodePageExDef(QByteArrayView(r.name)),
                  r.cp ? r.cp : NetSystemCodePage());
    }
    // A 304-byte name is refused even by the Ex form.
    const QByteArray longName = QByteArray(300, 'u') + "tf-8";
    uint cp = 0;
    EXPECT_FALSE(MimeCharsetToCodePageEx(longName, cp));

    // UTF-16 and UTF-32 are no ANSI code pages: only the Ex form knows them
    for (const char *name : {"utf-16", "UTF-16BE", "utf-32"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(MimeCharsetToCodePage(QByteArrayView(name), cp));
        EXPECT_TRUE(MimeCharsetToCodePageEx(QByteArrayView(name), cp));
        EXPECT_FALSE(NetIsValidAnsiCodePage(cp));
    }

    // Each code page maps back to one MIME name; for example, 50222 maps to "iso-2022-jp". An
    // unlisted code page gives an empty array.
    EXPECT_EQ(CodePageToMimeCharset(65001), "utf-8"_ba);
    EXPECT_EQ(CodePageToMimeCharset(28591), "iso-8859-1"_ba);
    EXPECT_EQ(CodePageToMimeCharset(50222), "iso-2022-jp"_ba);
    EXPECT_EQ(CodePageToMimeCharset(936), "gb2312"_ba);
    EXPECT_EQ(CodePageToMimeCharset(12345), QByteArray());
    EXPECT_FALSE(NetIsValidAnsiCodePage(0));
    const QByteArray bytes = "caf\xc3\xa9 \xe9"_ba;   // 0 and unknown code pages: the system's
    // Code page 0 and an unlisted code page both decode exactly as the system code page does.
    EXPECT_EQ(NetBufferToUnicode(bytes, 0), NetBufferToUnicode(bytes, NetSystemCodePage()));
    EXPECT_EQ(NetBufferToUnicode(bytes, 12345), NetBufferToUnicode(bytes, NetSystemCodePage()));
    EXPECT_FALSE(NetIsValidAnsiCodePage(12345));
    EXPECT_TRUE(NetIsValidAnsiCodePage(NetSystemCodePage()));
}

TEST(NetCharset, EveryCodePageInTheTableConverts)
{
    // Also a check of the table: a misspelt iconv name shows up here.
    for (const netcharset::CodePageInfo &info : netcharset::allCodePages()) {
        SCOPED_TRACE(info.codePage);
        // Every table row must report itself available, and its MIME name must map to a code page.
        EXPECT_TRUE(info.available) << info.mimeName;
        uint cp = 0;
        EXPECT_TRUE(MimeCharsetToCodePageEx(QByteArrayView(info.mimeName), cp));
        // Only ANSI code pages get the ASCII decode check. UTF-16 and UTF-32 rows would not read
        // these bytes as the same text.
        if (NetIsValidAnsiCodePage(info.codePage)) {
            EXPECT_EQ(utf8(NetBufferToUnicode("Plain text.", info.codePage)), "Plain text.")
                << info.mimeName;
        }
    }
}

TEST(NetCharset, UndefinedBytesBecomeReplacementCharacters)
{
    // Each row's expected text shows one U+FFFD per undefined or incomplete sequence, including
    // input cut at the end and broken HZ shifts. The last row expects a tilde before a line end to
    // be dropped.
    const struct { uint cp; QByteArray bytes; QString text; } rows[] = {
        {1252, "a\x81" "b"_ba, u"a\ufffdb"_s},
        {20127, "caf\xe9!"_ba, u"caf\ufffd!"_s},
        {28598, "\xa1" "x"_ba, u"\ufffdx"_s},
        {65001, "a\xff" "b\xe6"_ba, u"a\ufffdb\ufffd"_s},
        {932, "\x93\xfa\xa0\x93"_ba, u"日\ufffd\ufffd"_s},    // undefined byte, cut at the end
        {51932, "\xc6\xfc\xc6"_ba, u"日\ufffd"_s},
        {936, "\xd6\xd0\xff" "a"_ba, u"中\ufffda"_s},
        {50220, "\x1b$BF|F"_ba, u"日\ufffd"_s},
        {1200, QByteArray("a\x00" "b", 3), u"a\ufffd"_s},
        {1200, QByteArray("\x00\xd8" "a\x00", 4), u"\ufffda"_s},   // lone surrogate
        {12001, QByteArray("\x00\x11\x00\x00\x00\x00\x00" "a", 8), u"\ufffda"_s},   // past U+10FFFF
        {52936, "~{VP~}~x\xb0"_ba, u"中\ufffdx\ufffd"_s},
        {52936, "~{VPN\nab"_ba, u"中\ufffd\nab"_s},    // a line ends GB mode
        {52936, "~{VP~\nx~"_ba, u"中\ufffd\nx\ufffd"_s},
        {52936, "a~\nb"_ba, u"ab"_s},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(hex(r.bytes) + " in " + std::to_string(r.cp));
        EXPECT_EQ(utf8(NetBufferToUnicode(r.bytes, r.cp)), utf8(r.text));
    }
}

// Raw header bytes nobody declared: UTF-8 when they are, else windows-1252; never U+FFFD.
TEST(NetCharset, UndeclaredBytesReadAsTheSingleByteSystemShowedThem)
{
    // The expected texts assume a UTF-8 locale; any other locale skips the test.
    if (NetSystemCodePage() != CP_UTF8)
        GTEST_SKIP() << "the locale's code page is not UTF-8";
    const struct { const char *name; QByteArray bytes; QString text; } rows[] = {
        {"ASCII", "plain"_ba, u"plain"_s},
        {"ASCII with NUL and DEL", "a\0b\x7f"_ba, u"a\0b\u007f"_s},
        {"valid UTF-8", "caf\xc3\xa9"_ba, u"café"_s},
        {"Latin-1 letters", "Andr\xe9 M\xfcller"_ba, u"André Müller"_s},
        {"windows-1252 signs", "\x80 5 \x93quoted\x94 \x85"_ba, u"€ 5 “quoted” …"_s},
        {"undefined bytes as C1 controls", "a\x81\x8d\x8f\x90\x9d"_ba, u"a\u0081\u008d\u008f\u0090\u009d"_s},
        {"UTF-8 mixed with a stray byte: all single-byte", "\xc3\xa9\xff"_ba, u"Ã©ÿ"_s},
        {"cut UTF-8 sequence", "ab\xe2\x82"_ba, u"abâ‚"_s},
        {"empty", ""_ba, u""_s},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(utf8(NetUndeclaredToUnicode(r.bytes)), utf8(r.text));
    }
}

TEST(NetCharset, UtfSixteenHonoursAByteOrderMark)
{
    // A byte order mark overrides the byte order asked for: both marks decode to "a" whichever
    // UTF-16 code page is given, and the mark itself is dropped.
    EXPECT_EQ(NetBufferToUnicode(QByteArray("\xfe\xff\x00" "a", 4), CP_UTF16LE), u"a"_s);
    EXPECT_EQ(NetBufferToUnicode(QByteArray("\xff\xfe" "a\x00", 4), CP_UTF16LE), u"a"_s);
    EXPECT_EQ(NetBufferToUnicode(QByteArray("\xff\xfe" "a\x00", 4), CP_UTF16BE), u"a"_s);
}

TEST(NetCharset, CharactersACodePageLacksAreReplaced)
{
    // Encoding side. Each unrepresentable character becomes one "?", including a whole surrogate
    // pair and a lone surrogate. In HZ a literal tilde is written doubled.
    const struct { uint cp; QString text; QByteArray bytes; } rows[] = {
        {28591, u"a€b"_s, "a?b"_ba},
        {1252, u"x😀y"_s, "x?y"_ba},                   // one "?" for a surrogate pair
        {1252, u"x"_s + QChar(0xD800) + u"y"_s, "x?y"_ba},
        {20127, u"café"_s, "caf?"_ba},
        // the "?" goes out in ASCII, between the shifts
        {50220, u"日😀本"_s, "\x1b$BF|\x1b(B?\x1b$BK\\\x1b(B"_ba},
        {50220, u"ｶﾞｰﾞ"_s, "\x1b$B%,!<!+\x1b(B"_ba},   // half-width katakana widened
        {52936, u"中😀文~"_s, "~{VP~}?~{ND~}~~"_ba},
        {1200, u"a😀"_s + QChar(0xDC00), QByteArray("a\x00=\xd8\x00\xde?\x00", 8)},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(utf8(r.text) + " in " + std::to_string(r.cp));
        EXPECT_EQ(hex(NetUnicodeToBuffer(r.text, r.cp)), hex(r.bytes));
    }
}

TEST(NetCharset, NextCharStepsOverWholeCharacters)
{
    // NetStrNextChar returns the offset after the character at pos, never past the end. A pos at
    // or beyond the end returns the size: 2 for "ab" at 7. A character cut off at the end stops at
    // the end. A lead byte followed by a byte that cannot continue it advances by one.
    const struct { uint cp; QByteArray s; qsizetype pos, next; } rows[] = {
        {65001, "a\xc3\xa9"_ba, 0, 1},
        {65001, "a\xc3\xa9"_ba, 1, 3},
        {65001, "\xe6\x97\xa5"_ba, 0, 3},
        {65001, "\xf0\x9f\x98\x80!"_ba, 0, 4},
        {65001, "\xe6\x97"_ba, 0, 2},           // cut at the end
        {65001, "\xf0\x9f"_ba, 1, 2},
        {65001, "\xe9t"_ba, 0, 1},              // stray Latin-1 byte keeps the "t"
        {65001, "\xe6" "ab"_ba, 0, 1},
        {65001, "\x80" "a"_ba, 0, 1},
        {65001, "ab"_ba, 2, 2},
        {65001, "ab"_ba, 7, 2},
        {932, "\x93\xfa" "a"_ba, 0, 2},
        {932, "\xb6\xc5"_ba, 0, 1},             // half-width katakana are single bytes
        {932, "a\x93"_ba, 1, 2},                // lead byte at the end
        {932, "\x5c\x93\x5c"_ba, 1, 3},         // a trail byte may look like ASCII
        {936, "\xd6\xd0"_ba, 0, 2},
        {54936, "\x81\x30\x89\x38x"_ba, 0, 4},
        {54936, "\x81\x30"_ba, 0, 2},
        {51932, "\x8f\xa1\xa1\x8e\xb6"_ba, 0, 3},
        {51932, "\x8f\xa1\xa1\x8e\xb6"_ba, 3, 5},
        {1200, QByteArray("=\xd8\x00\xde", 4), 0, 4},
        {1200, QByteArray("=\xd8", 2), 0, 2},
        {28591, "\xe9\xe9"_ba, 0, 1},
        {50220, "\x1b$B"_ba, 0, 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(hex(r.s) + " at " + std::to_string(r.pos) + " in " + std::to_string(r.cp));
        EXPECT_EQ(NetStrNextChar(r.s, r.pos, r.cp), r.next);
    }
    // Walking a multi-byte sample meets every character once.
    for (const Sample &s : kSamples) {
        uint cp = 0;
        ASSERT_TRUE(MimeCharsetToCodePageEx(QByteArrayView(s.charset), cp));
        const netcharset::CharKind kind = netcharset::codePageInfo(cp)->kind;
        // Single-byte, stateful and HZ code pages are skipped. In the latter two, escape bytes
        // count as steps of their own, so the step count would not match the character count.
        if (!NetIsMultiByteCodePage(cp) || kind == netcharset::CharKind::Stateful
            || kind == netcharset::CharKind::Hz)
            continue;
        SCOPED_TRACE(s.charset);
        qsizetype steps = 0;
        for (qsizetype pos = 0; pos < s.bytes.size(); pos = NetStrNextChar(s.bytes, pos, cp))
            ++steps;
        // toUcs4 counts code points, so a surrogate pair counts once, as one step over its bytes.
        EXPECT_EQ(steps, s.text.toUcs4().size());
    }
    EXPECT_FALSE(NetIsMultiByteCodePage(1252));
    EXPECT_FALSE(NetIsMultiByteCodePage(28605));
    EXPECT_TRUE(NetIsMultiByteCodePage(50220));
}

TEST(NetCharset, EachThreadConvertsOnItsOwn)
{
    // Four threads each decode and encode this 50220 string 300 times. Any mismatch while the
    // threads run at once makes that thread's result false.
    const QByteArray jis = "\x1b$BF|K\\8l\x1b(B"_ba;
    std::vector<std::future<bool>> runs;
    for (int t = 0; t < 4; ++t)
        runs.push_back(std::async(std::launch::async, [&] {
            bool ok = true;
            for (int i = 0; i < 300; ++i)
                ok = ok && NetBufferToUnicode(jis, 50220) == u"日本語"_s
                     && NetUnicodeToBuffer(u"日本語"_s, 50220) == jis;
            return ok;
        }));
    // get() waits for each thread, so jis, which the threads capture by reference, outlives them
    // all.
    for (auto &r : runs)
        EXPECT_TRUE(r.get());
}

TEST(NetCharset, GarbageNeverBreaksAConverter)
{
    // Every byte value once, 4 KB of seeded noise, and noise followed by an incomplete escape are
    // fed to every code page in the table.
    QByteArray all(256, '\0');
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    QByteArray noise(4096, '\0');
    // A fixed seed makes the noise the same on every run.
    QRandomGenerator rng(1843);
    for (char &c : noise)
        c = char(rng.bounded(256));
    for (const netcharset::CodePageInfo &info : netcharset::allCodePages()) {
        SCOPED_TRACE(info.mimeName);
        for (const QByteArray &in : {all, noise, noise + "\x1b$B\x8f"_ba}) {
            const QString text = NetBufferToUnicode(in, info.codePage);
            // Decoding must give at most two characters per input byte, plus two.
            EXPECT_LE(text.size(), in.size() * 2 + 2);
            (void)NetUnicodeToBuffer(text, info.codePage);
            for (qsizetype pos = 0, next = 0; pos < in.size(); pos = next) {
                next = NetStrNextChar(in, pos, info.codePage);
                // The walk must always move forward and never pass the end; otherwise the loop
                // would not end.
                ASSERT_GT(next, pos);
                ASSERT_LE(next, in.size());
            }
        }
    }
}

// Appending in place gives the text a whole conversion gives, behind what was there.
TEST(NetCharset, AppendingConvertsAsAWholeConversionDoes)
{
    // Appending to existing text must equal the prefix followed by a fresh whole conversion. The
    // inputs cover a BOM, a cut sequence, escapes, HZ shifts and noise.
    QByteArray noise(4096, '\0');
    QRandomGenerator rng(2026);
    for (char &c : noise)
        c = char(rng.bounded(256));
    const QByteArray inputs[] = {
        "Plain text.\r\n"_ba, "\xef\xbb\xbf" "caf\xc3\xa9"_ba, "\xff\xfe" "a\x00"_ba, "cut \xe6\x97"_ba,
        "\x1b$BF|\x1b(B ~{VP~}"_ba, noise,
    };
    for (const netcharset::CodePageInfo &info : netcharset::allCodePages()) {
        SCOPED_TRACE(info.mimeName);
        for (const QByteArray &in : inputs) {
            QString out = u"head: "_s;
            NetAppendBufferToUnicode(out, in, info.codePage);
            EXPECT_EQ(out, u"head: "_s + NetBufferToUnicode(in, info.codePage)) << hex(in.left(16));
        }
    }
}

} // namespace

// GetCharSetLang returns an empty string for code pages with no named script, including 0, and a
// script name for the others.
TEST(GetCharSetLang, Table)
{
    const std::pair<int, const char16_t *> cases[] = {
        {1252, u""}, {65001, u""}, {20127, u""}, {0, u""},
        {20866, u"Cyrillic"}, {866, u"Cyrillic"}, {1256, u"Arabic"}, {28597, u"Greek"},
        {1255, u"Hebrew"}, {1254, u"Turkish"}, {1257, u"Baltic"}, {949, u"Korean"},
        {936, u"Chinese"}, {932, u"Japanese"}, {1258, u"Vietnamese"},
        // Scripts the old table missed.
        {950, u"Chinese"}, {54936, u"Chinese"}, {50220, u"Japanese"}, {50221, u"Japanese"},
        {50222, u"Japanese"}, {874, u"Thai"},
    };
    for (const auto &[cp, lang] : cases)
        EXPECT_EQ(GetCharSetLang(cp), QString::fromUtf16(lang)) << cp;
}
