// Content decoders, inline uuencode/yEnc and encoded words.
#include "MimeDec.h"
#include "mime/MimeTestSupport.h"

#include "NetCodec.h"

#include <QRandomGenerator>

using namespace Qt::Literals::StringLiterals;

namespace {

// A header-only message whose single octet-stream body has the given transfer encoding; the blank
// line ends the headers.
QByteArray singlePart(const QByteArray &encoding, const QByteArray &body)
{
    return "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: "_ba + encoding
           + "\r\n\r\n"_ba + body;
}

// The decoded body of a single-part message, checked for every read chunking.
QByteArray decodedBody(const QByteArray &encoding, const QByteArray &body)
{
    const MimeTrace t = traceAllChunkings(singlePart(encoding, body));
    // value(0) gives an empty array instead of failing when no part was reported.
    return t.parts.value(0);
}

QByteArray sampleBytes(qsizetype n, quint32 seed)
{
    // Seeded, so each size yields the same bytes on every run; bounded(256) gives 0 to 255.
    QRandomGenerator rng(seed);
    QByteArray b(n, '\0');
    for (char &c : b)
        c = char(rng.bounded(256));
    return b;
}

// Minimal encoders, independent of the decoder, for the exact-bytes round trips.
QByteArray encodeQp(const QByteArray &in)
{
    // line holds the output line being built; flush ends it with a soft break "=\r\n" or a hard CR
    // LF.
    QByteArray out, line;
    const auto flush = [&](bool soft) {
        out += line + (soft ? "=\r\n"_ba : "\r\n"_ba);
        line.clear();
    };
    for (qsizetype i = 0; i < in.size(); ++i) {
        const uchar c = uchar(in[i]);
        // Only a CR LF pair is a hard line end; a lone CR or LF is below 32 and is escaped below.
        if (c == '\r' && i + 1 < in.size() && in[i + 1] == '\n') {
            if (line.endsWith(' ') || line.endsWith('\t')) {   // a trailing blank must be encoded
                // Example: "a " before CR LF becomes "a=20".
                const char last = line.back();
                line.chop(1);
                line += "="_ba + QByteArray(1, last).toHex().toUpper();
            }
            flush(false);
            ++i;
            continue;
        }
        // Printable bytes other than '=' are kept; everything else becomes =XX in upper-case hex,
        // e.g. '=' gives "=3D" and 0xE9 gives "=E9".
        QByteArray piece = (c == '=' || c < 32 || c > 126) && c != ' ' ? "="_ba + QByteArray(1, char(c)).toHex().toUpper()
                                                                       : QByteArray(1, char(c));
        // 75 characters plus the soft "=" make 76 per line, and a piece is never split, so =XX
        // stays whole.
        if (line.size() + piece.size() > 75)
            flush(true);
        line += piece;
    }
    // The final soft break is needed for an exact round trip: a last line without it decodes with
    // CR LF added, as the "last line without soft break" case shows. Input ending in CR LF leaves
    // line empty here, so out ends with the hard break.
    if (!line.isEmpty()) {
        if (line.endsWith(' ') || line.endsWith('\t')) {
            const char last = line.back();
            line.chop(1);
            line += "="_ba + QByteArray(1, last).toHex().toUpper();
        }
        out += line + "=\r\n"_ba;   // no line end after the data
    }
    return out;
}

// Uuencodes 45 bytes per line, each line led by its byte count; zero is written as a backquote.
// Example: "abc" gives "#86)C", with '#' for 3 and 'a','b','c' split into the 6-bit values 24, 22,
// 9, 35.
QByteArray encodeUu(const QByteArray &in)
{
    const auto enc = [](int v) { return char(v == 0 ? '`' : v + 32); };
    QByteArray out = "begin 644 data.bin\r\n"_ba;
    for (qsizetype pos = 0; pos < in.size(); pos += 45) {
        const QByteArray chunk = in.mid(pos, 45);
        // The last group is padded with 0 bytes; the count character tells the decoder how many to
        // keep.
        QByteArray line(1, enc(int(chunk.size())));
        for (qsizetype i = 0; i < chunk.size(); i += 3) {
            const uchar a = uchar(chunk[i]), b = i + 1 < chunk.size() ? uchar(chunk[i + 1]) : 0,
                        c = i + 2 < chunk.size() ? uchar(chunk[i + 2]) : 0;
            line += enc(a >> 2);
            line += enc(((a & 3) << 4) | (b >> 4));
            line += enc(((b & 15) << 2) | (c >> 6));
            line += enc(c & 63);
        }
        out += line + "\r\n"_ba;
    }
    // A zero-count line, then end.
    out += "`\r\nend\r\n"_ba;
    return out;
}

// Adds 42 to each byte modulo 256; a result of NUL, LF, CR or '=' (and '.', blank or tab at line
// start) is written as '=' plus the result plus 64. Example: byte 0 gives '*', byte 214 wraps to 0
// and gives "=@", byte 19 gives '=' and so "=}".
QByteArray encodeYEnc(const QByteArray &in, int lineLen)
{
    // The name holds blanks, and the test expects it reported whole.
    QByteArray out = "=ybegin line="_ba + QByteArray::number(lineLen) + " size="_ba
                     + QByteArray::number(in.size()) + " name=my data file.bin\r\n"_ba;
    QByteArray line;
    for (const char ch : in) {
        const uchar e = uchar(uchar(ch) + 42);
        if (e == 0 || e == '\n' || e == '\r' || e == '=' || (line.isEmpty() && (e == '.' || e == ' ' || e == '\t'))) {
            line += '=';
            line += char(uchar(e + 64));
        } else {
            line += char(e);
        }
        // A line closes once it reaches lineLen, so an escape pair can make it one character
        // longer.
        if (line.size() >= lineLen) {
            out += line + "\r\n"_ba;
            line.clear();
        }
    }
    if (!line.isEmpty())
        out += line + "\r\n"_ba;
    out += "=yend size="_ba + QByteArray::number(in.size()) + "\r\n"_ba;
    return out;
}

QByteArray inlineMessage(const QByteArray &text)
{
    // The text is the only part, with no Content-Type, which is the untyped case scanned for
    // inline sections.
    return "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\n"_ba + text + "--b--\r\n"_ba;
}

} // namespace

TEST(MimeContent, QuotedPrintableLines)
{
    struct Case { const char *name; QByteArray in, out; };
    const Case cases[] = {
        {"soft break joins lines", "ab=\r\ncd\r\n"_ba, "abcd\r\n"_ba},
        {"lower-case hex", "=e9t=C3=a9\r\n"_ba, "\xe9t\xc3\xa9\r\n"_ba},
        {"bare = kept", "a = b\r\n"_ba, "a = b\r\n"_ba},
        {"= and one char at the end kept", "x=4\r\n"_ba, "x=4\r\n"_ba},
        {"= before non-hex kept", "=ZZ=3\r\n"_ba, "=ZZ=3\r\n"_ba},
        {"trailing blanks are not data", "x \t \r\ny\r\n"_ba, "x\r\ny\r\n"_ba},
        {"= followed by blanks is a soft break", "x= \t\r\ny\r\n"_ba, "xy\r\n"_ba},
        {"last line without soft break", "end"_ba, "end\r\n"_ba},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Example: "=e9t=C3=a9" shows that lower-case hex is decoded as well.
        EXPECT_EQ(decodedBody("quoted-printable"_ba, c.in), c.out);
    }
}

TEST(MimeContent, Base64Lines)
{
    struct Case { const char *name; QByteArray in, out; };
    const Case cases[] = {
        {"trailing blanks and padding", "SGVsbG8=  \t\r\n"_ba, "Hello"_ba},
        {"group cut by the line end carries on", "SGVs\r\nbG8g\r\nd29y\r\nbGQ\r\n=\r\n"_ba, "Hello world"_ba},
        {"odd split inside groups", "SGV\r\nsbG8gd\r\n29ybGQh\r\n"_ba, "Hello world!"_ba},
        {"bytes outside the alphabet are skipped", "SG*Vs\x80" "bG8=\r\n"_ba, "Hello"_ba},
        {"missing padding at the end", "SGVsbG8\r\n"_ba, "Hello"_ba},
        {"leading blanks", "   QUJD\r\n"_ba, "ABC"_ba},
        {"concatenated padded groups", "QQ==Qg==\r\n"_ba, "AB"_ba},
        {"stray bytes between whole groups", "QU*JD RE\tVG!QUJD\r\n"_ba, "ABCDEFABC"_ba},
        {"a lone character before padding is dropped", "Q=QUJD\r\n"_ba, "ABC"_ba},
        {"a lone character at the end is dropped", "QUJDR\r\n"_ba, "ABC"_ba},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Example: in "Q=QUJD" the lone Q before the padding is dropped, and QUJD still decodes to
        // "ABC".
        EXPECT_EQ(decodedBody("base64"_ba, c.in), c.out);
    }
    // An empty base64 line is still reported, with no bytes.
    TMimeDecode d;
    QList<qsizetype> counts;
    // Collects the byte count of each decoded line: "QUJD" gives 3 and the empty line after it
    // gives 0, read in chunks of 100.
    d.OnPartLine = [&](TMimeDecode &, QByteArrayView data) { counts << data.size(); };
    decodeChunked(d, singlePart("base64"_ba, "QUJD\r\n\r\n"_ba), 100);
    EXPECT_EQ(counts, (QList<qsizetype>{3, 0}));
}

TEST(MimeContent, UuencodedBody)
{
    struct Case { const char *name; QByteArray in, out; };
    const Case cases[] = {
        {"lines before begin are dropped", "M86%C\r\nbegin 644 a.txt\r\n#86)C\r\nend\r\n"_ba, "abc"_ba},
        {"count 0 line decodes nothing", "begin 644 a.txt\r\n`\r\n#86)C\r\nend\r\n"_ba, "abc"_ba},
        {"short line counts missing bytes as 0", "begin 644 a.txt\r\n#86\r\nend\r\n"_ba, QByteArray("a`\0", 3)},
        {"cut here markers are not sections", "begin -- cut here --\r\n#86)C\r\n"_ba, ""_ba},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Example: the short line "#86" claims 3 bytes but has two characters, 24 and 22, which
        // give 'a', then (22&15)<<4 = 96 '`', then a 0 byte.
        EXPECT_EQ(decodedBody("x-uuencode"_ba, c.in), c.out);
    }
}

TEST(MimeContent, ExactRoundTrips)
{
    // Sizes around the 3-byte base64 group and the 45-byte uuencode line; seed n+1 gives each size
    // its own data.
    for (const qsizetype n : {0, 1, 2, 3, 44, 45, 46, 1000, 4099}) {
        SCOPED_TRACE(n);
        const QByteArray data = sampleBytes(n, quint32(n + 1));
        QByteArray b64;
        const QByteArray flat = data.toBase64();
        for (qsizetype i = 0; i < flat.size(); i += 76)
            b64 += flat.mid(i, 76) + "\r\n"_ba;
        EXPECT_EQ(decodedBody("base64"_ba, b64), data);
        EXPECT_EQ(decodedBody("x-uuencode"_ba, encodeUu(data)), data);

        // Quoted-printable carries text: line ends inside the data are CR LF.
        QByteArray text = data;
        for (char &c : text)
            if (c == '\r' || c == '\n')
                c = 'x';
        // Turning every CR and LF into 'x' and then each "xx" into CR LF leaves only paired line
        // ends, which encodeQp takes as hard breaks; example: "ax\r" becomes "axx", then "a\r\n".
        text.replace("xx", "\r\n");
        const QByteArray qp = encodeQp(text);
        EXPECT_EQ(decodedBody("quoted-printable"_ba, qp), text);

        // Line length 5 gives many short lines and many line-start escapes, 128 only a few long
        // lines.
        for (const int lineLen : {128, 5}) {
            MimeTrace t = traceAllChunkings<TMimeDecode>(inlineMessage(encodeYEnc(data, lineLen)),
                                                         [](TMimeDecode &d) { d.SetInlineDecodeLine(true); });
            ASSERT_EQ(t.inlineData.size(), 1);
            EXPECT_EQ(t.inlineData[0], data);
            // Exactly one begin and one end, each named with the blanks of the name kept.
            EXPECT_EQ(t.events.filter(u"Inline"_s),
                      (QStringList{u"InlineBegin my data file.bin"_s, u"InlineEnd my data file.bin"_s}));
        }
        const MimeTrace u = traceAllChunkings(inlineMessage(encodeUu(data)));
        ASSERT_EQ(u.inlineData.size(), 1);
        EXPECT_EQ(u.inlineData[0], data);
    }
}

TEST(MimeContent, InlineSectionsInUntypedText)
{
    // The one-digit mode line stays text; only "begin 644 my notes.txt" opens a section.
    const QByteArray text =
        "Hello\r\nbegin 6 notes.txt\r\n"        // one-digit mode: ordinary text
        "begin 644 my notes.txt\r\n#86)C\r\n`\r\nend\r\n"
        "after\r\n"_ba;
    const MimeTrace t = traceAllChunkings(inlineMessage(text));
    EXPECT_EQ(t.events.filter(u"Inline"_s),
              (QStringList{u"InlineBegin my notes.txt"_s, u"InlineEnd my notes.txt"_s}));
    // "#86)C" decodes to "abc" and the "`" line adds nothing.
    EXPECT_EQ(t.inlineData.value(0), "abc"_ba);
    // The section's lines are taken out of the text; the line ends stay.
    EXPECT_EQ(t.parts.value(1), "Hello\r\nbegin 6 notes.txt\r\n\r\n\r\n\r\n\r\nafter"_ba);

    // Without a line handler and without InlineDecodeLine, section lines are only dropped.
    TMimeDecode d;
    // With no line handler the begin event still fires, exactly once.
    int begins = 0;
    d.OnInlineDecodeBegin = [&](TMimeDecode &, const QByteArray &) { ++begins; };
    decodeChunked(d, inlineMessage(text), 100);
    EXPECT_EQ(begins, 1);

    // Typed text is never scanned; a single-part body through the Unicode decoder neither.
    const MimeTrace typed = traceAllChunkings(
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"_ba + text);
    // A part typed text/plain is not scanned, so no inline data appears.
    EXPECT_TRUE(typed.inlineData.isEmpty());
    const MimeTrace single = traceAllChunkings<TMimeDecodeW>("Subject: x\r\n\r\n"_ba + text);
    EXPECT_TRUE(single.inlineData.isEmpty());
}

TEST(MimeContent, HostileYEncHeadersAndLines)
{
    struct Case { const char *name; QByteArray text; QByteArray file; QByteArray data; };
    const Case cases[] = {
        {"huge numbers saturate", "=ybegin line=99999999999999999999999 size=99999999999999999999 name=n\r\n*+,\r\n=yend size=3\r\n"_ba,
         "n"_ba, "\x00\x01\x02"_ba},
        {"keyword cut at the end of the line", "=ybegin line=12 nam\r\n*\r\n=yend \r\n"_ba, ""_ba, "\x00"_ba},
        {"escape at the end of the line reads nothing past it", "=ybegin line=128 name=e\r\n*=\r\n=yend \r\n"_ba,
         "e"_ba, "\x00"_ba},
        {"line= limits the bytes read", "=ybegin line=2 name=l\r\n***=}*\r\n=yend \r\n"_ba, "l"_ba, "\x00\x00"_ba},
        {"an escape begun inside the limit completes", "=ybegin line=2 name=l\r\n*=}*\r\n=yend \r\n"_ba, "l"_ba,
         "\x00\x13"_ba},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each hostile header must still yield one section with the listed bytes and name.
        const MimeTrace t = traceAllChunkings<TMimeDecode>(inlineMessage(c.text),
                                                           [](TMimeDecode &d) { d.SetInlineDecodeLine(true); });
        ASSERT_EQ(t.inlineData.size(), 1);
        // Examples: with line=2, "***=}*" gives two 0 bytes from the first two characters, while
        // in "*=}*" the escape begun at the second character completes, adding 125-64-42 = 19.
        EXPECT_EQ(t.inlineData[0], c.data);
        EXPECT_EQ(t.events.filter(u"InlineBegin"_s).value(0), u"InlineBegin "_s + QString::fromLatin1(c.file));
    }
}

TEST(MimeWords, UnfoldHdrValue)
{
    struct Case { const char *name; QByteArray in, out; };
    const Case cases[] = {
        {"fold becomes one blank", "a\x01\x01\x01" "b"_ba, "a b"_ba},
        {"bare-LF fold becomes one blank", "a\x01\x01" "b"_ba, "a b"_ba},
        {"real CR LF blank", "a\r\n\tb"_ba, "a b"_ba},
        {"several folds in a row", "a\x01\x01\x01\x01\x01\x01" "b"_ba, "a b"_ba},
        {"fold at the end", "a\x01\x01\x01"_ba, "a"_ba},
        {"lone mark dropped", "a\x01" "b"_ba, "ab"_ba},
        {"fold between encoded words vanishes", "=?utf-8?q?a?=\x01\x01\x01=?utf-8?q?b?="_ba,
         "=?utf-8?q?a?==?utf-8?q?b?="_ba},
        {"fold between word and text stays", "=?utf-8?q?a?=\x01\x01\x01" "b"_ba, "=?utf-8?q?a?= b"_ba},
        {"word text starting with =", "x\x01\x01\x01=?utf-8?q?=C3=A9?=\x01\x01\x01=?utf-8?q?=C3=A9?="_ba,
         "x =?utf-8?q?=C3=A9?==?utf-8?q?=C3=A9?="_ba},
        {"fold marks inside a word removed", "=?utf-8?q?a\x01\x01\x01" "b?="_ba, "=?utf-8?q?ab?="_ba},
        {"unclosed word is text", "=?utf-8?q?a\x01\x01\x01" "b"_ba, "=?utf-8?q?a b"_ba},
        {"CR LF runs before a fold", "a\r\n\r\n b\r\rc"_ba, "a bc"_ba},
        {"TAB after a fold's blank is text", "a\r\n\t\tb\tc"_ba, "a \tb\tc"_ba},
        {"= after a start that cannot close is text", "a=?b\x01\x01\x01" "c=d=?e?="_ba, "a=?b c=d=?e?="_ba},
        {"text runs around a word", "ab =?x?q?c?= de=f"_ba, "ab =?x?q?c?= de=f"_ba},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fold next to a word that is not closed counts as text, so it becomes one blank.
        EXPECT_EQ(UnfoldHdrValue(c.in), c.out);
    }
}

TEST(MimeWords, DecodeMimeInlineValue)
{
    struct Case { const char *name; QByteArray in; QString out; QByteArray charset; };
    const Case cases[] = {
        {"Q in ISO-8859-1 with _ and =E9", "=?ISO-8859-1?Q?caf=E9_au_lait?="_ba, u"café au lait"_s, "ISO-8859-1"_ba},
        {"upper-case B", "=?utf-8?B?w6k=?="_ba, u"é"_s, "utf-8"_ba},
        {"text starting with =", "=?utf-8?q?=C3=A9?="_ba, u"é"_s, "utf-8"_ba},
        {"blanks between words dropped", "=?utf-8?q?a?= \t =?utf-8?q?b?="_ba, u"ab"_s, "utf-8"_ba},
        {"text between words kept", "=?utf-8?q?a?= and =?utf-8?q?b?="_ba, u"a and b"_s, "utf-8"_ba},
        {"plain text around words", "Re: =?utf-8?q?x?= !"_ba, u"Re: x !"_s, "utf-8"_ba},
        {"unknown charset uses the system code page", "=?x-nothing?q?=C3=A9?="_ba, u"é"_s, "x-nothing"_ba},
        {"language suffix", "=?utf-8*en?q?hi?="_ba, u"hi"_s, "utf-8*en"_ba},
        {"= before non-hex kept", "=?utf-8?q?a=ZZ=4?="_ba, u"a=ZZ=4"_s, "utf-8"_ba},
        {"word cut short is text", "Hi =?utf-8?q?abc"_ba, u"Hi =?utf-8?q?abc"_s, "utf-8"_ba},
        {"no word", "plain \xc3\xa9"_ba, u"plain é"_s, ""_ba},
        {"unknown encoding letter kept", "=?utf-8?x?abc?= z"_ba, u"=?utf-8?x?abc?= z"_s, "utf-8"_ba},
        {"control characters become blanks", "=?utf-8?q?a=0D=0Ab=00c?="_ba, u"a  b c"_s, "utf-8"_ba},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Preset to "stale", so the "no word" case proves the charset is overwritten, here with an
        // empty array.
        QByteArray charset = "stale"_ba;
        EXPECT_EQ(DecodeMimeInlineValueEx(c.in, charset), c.out);
        EXPECT_EQ(charset, c.charset);
        // The plain variant must return the same text as the Ex variant.
        EXPECT_EQ(DecodeMimeInlineValue(c.in), c.out);
    }
    // Underscore becomes a blank, =3D becomes '=', and the cut "=3" is kept as it stands.
    EXPECT_EQ(DecodeQuotedPrintable("a_b=3D=3"_ba), "a b==3"_ba);
    // Missing padding is accepted.
    EXPECT_EQ(Base64Decode("w6k"_ba), "\xc3\xa9"_ba);
    EXPECT_EQ(htoi2("  aF"_ba), 0xaf);
    // Per these cases, leading blanks are skipped and reading stops at a non-hex byte, so "4x"
    // yields 4.
    EXPECT_EQ(htoi2("4x"_ba), 4);
}
