// Parts without a Content-Type, types without a subtype, RFC 2231 parameters and headerless
// parts and messages, each on a small sample message of tests/data/mime.
#include "MimeDec.h"
#include "mime/MimeTestSupport.h"

#include <QFile>

using namespace Qt::Literals::StringLiterals;

namespace {

// Reads a sample message from tests/data/mime below TV_SOURCE_DIR; a file that cannot be opened
// only records a non-fatal failure, and the case then goes on with whatever readAll returns for
// the unopened file.
QByteArray sample(const char *name)
{
    QFile f(QStringLiteral(TV_SOURCE_DIR "/tests/data/mime/") + QString::fromLatin1(name));
    if (!f.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "missing sample " << name;
    return f.readAll();
}

// What one decoded part should show: type and charset as raw bytes, file name and name as decoded
// text, the stored body bytes, and whether the part counts as text; an empty charset means none is
// recorded.
struct Expected {
    QByteArray type, charset;
    QString fileName, name;
    QByteArray data;
    bool text;
};

// One sample message, named for SCOPED_TRACE, with the parts it should decode to, in order.
struct PartsCase {
    const char *name;
    QByteArray message;
    std::vector<Expected> parts;   // with SkipBlankParts, as the program decodes
};

// The "_ba" literals keep embedded zero bytes such as "\x00\x01\x02\x03", which a plain C string
// would end at the first zero. Bodies inside a multipart lose the CR LF before the next boundary
// ("in\r\n--simple boundary--" gives "in"), while a single-part body keeps its final CR LF.
const PartsCase kCases[] = {
    {"a part without a header is text/plain in US-ASCII", sample("untyped-part.eml"),
     {{"text/plain", "us-ascii", {}, {}, "Hello", true},
      {"application/octet-stream", "", {}, u"a.bin"_s, "\x00\x01\x02\x03"_ba, false}}},
    {"a part without a type inside a digest is a message; the epilogue is no part", sample("digest.eml"),
     {{"message/rfc822", "", {}, {}, "From: ann@example.test\r\nSubject: one\r\n\r\nFirst message.\r\n", false},
      {"message/rfc822", "", {}, {}, "From: cid@example.test\r\nSubject: two\r\n\r\nSecond message.\r\n", false}}},
    {"\"text\" without a subtype is text/plain", sample("text-no-subtype.eml"),
     {{"text/plain", "iso-8859-1", {}, {}, "Gr\xfc\xdf" "e\r\n"_ba, true}}},
    {"RFC 2231: boundary, charset, file name, continued name with the first section's charset",
     sample("rfc2231.eml"),
     {{"text/plain", "utf-8", {}, {}, "Caf\xc3\xa9", true},
      {"application/pdf", "", u"été.pdf"_s, {}, "%PDF", false},
      {"application/octet-stream", "", u"Long Name Part Two.txt"_s, u"Résumé of the Year à.doc"_s,
       "\x00\x01\x02"_ba, false}}},
    {"a part whose first line is no header field has no header",
     "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nNo header here\r\n\r\nsecond line\r\n"
     "--b\r\nContent-Type: text/html\r\n\r\n<p>x</p>\r\n--b--\r\n"_ba,
     {{"text/plain", "us-ascii", {}, {}, "No header here\r\n\r\nsecond line", true},
      {"text/html", "", {}, {}, "<p>x</p>", true}}},
    {"a message whose first line is no header field is all body",
     "This message has no header.\r\nSecond line.\r\n"_ba,
     {{"text/plain", "us-ascii", {}, {}, "This message has no header.\r\nSecond line.\r\n", true}}},
    {"an empty Content-Type is text/plain", "Subject: x\r\nContent-Type: ; charset=koi8-r\r\n\r\nbody\r\n"_ba,
     {{"text/plain", "koi8-r", {}, {}, "body\r\n", true}}},
    {"a folded quoted boundary keeps its blank", "Content-Type: multipart/mixed; boundary=\"simple\r\n"
     " boundary\"\r\n\r\n--simple boundary\r\nContent-Type: text/plain\r\n\r\nin\r\n--simple boundary--\r\n"_ba,
     {{"text/plain", "", {}, {}, "in", true}}},
};

} // namespace

TEST(MimePartTypes, SampleMessages)
{
    for (const PartsCase &c : kCases) {
        SCOPED_TRACE(c.name);
        // Its returned trace is not used here; only the checks it makes itself apply.
        traceAllChunkings(c.message);   // sound events whatever the read sizes
        TMimeDecodeEx ex;
        ex.SetSkipBlankParts(true);
        // Five-byte reads make header lines, parameters and boundaries cross read boundaries.
        ChunkedDevice dev(c.message, 5);
        ex.DecodeStreamEx(dev);
        // A hard assert, so the indexing of PartInfos below stays in range.
        ASSERT_EQ(size_t(ex.DecParts()), c.parts.size());
        for (size_t i = 0; i < c.parts.size(); ++i) {
            SCOPED_TRACE(i);
            const TPartInfo &p = ex.PartInfos[i];
            const Expected &e = c.parts[i];
            EXPECT_EQ(p.PContentType, e.type);
            EXPECT_EQ(p.PCharset, e.charset);
            EXPECT_EQ(p.PFileName, e.fileName);
            EXPECT_EQ(p.PName, e.name);
            // The body bytes as stored after transfer decoding, compared exactly, line ends
            // included.
            EXPECT_EQ(p.PartStream->data(), e.data);
            EXPECT_EQ(p.PIsTextpart, e.text);
        }
    }
}

// The default type does not switch off the inline uuencode detection of an untyped part, and a
// part that names text/plain itself is not searched.
TEST(MimePartTypes, InlineDetectionFollowsTheMissingTypeNotTheDefault)
{
    // A uuencoded block whose data the trace below must show as "abc".
    const QByteArray uu = "begin 644 a.txt\r\n#86)C\r\n`\r\nend\r\n"_ba;
    // The blank line right after the boundary gives this part an empty header, so it has no
    // Content-Type.
    const QByteArray untyped = "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nsee below\r\n"_ba
        + uu + "--b--\r\n"_ba;
    const QByteArray typed = "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                             "Content-Type: text/plain\r\n\r\nsee below\r\n"_ba + uu + "--b--\r\n"_ba;

    const MimeTrace t = traceAllChunkings(untyped);
    EXPECT_TRUE(t.events.contains(u"InlineBegin a.txt"_s)) << t.events.join(u'|').toStdString();
    ASSERT_EQ(t.inlineData.size(), 1);
    EXPECT_EQ(t.inlineData[0], "abc"_ba);
    // The same body with an explicit text/plain header must raise no inline begin event.
    EXPECT_FALSE(traceAllChunkings(typed).events.contains(u"InlineBegin a.txt"_s));

    TMimeDecodeEx ex;
    ex.SetSkipBlankParts(true);
    // One read of up to 1 << 20 bytes takes the whole message at once.
    ChunkedDevice dev(untyped, 1 << 20);
    ex.DecodeStreamEx(dev);
    ASSERT_EQ(ex.DecParts(), 1);
    // The default type is still reported for the untyped part, even though detection ran.
    EXPECT_EQ(ex.PartInfos[0].PContentType, "text/plain"_ba);
    // The uuencoded lines are taken out of the text body.
    EXPECT_FALSE(ex.PartInfos[0].PartStream->data().contains("begin 644"));
}

// Hostile parameter lists: sections far apart, too many of them, a cut percent escape.
TEST(MimePartTypes, Rfc2231EdgeCases)
{
    struct Case {
        const char *name;
        QByteArray header;
        QString fileName;
    };
    // Each header is appended after "Content-Disposition: attachment; " and must yield the given
    // file name. Sections are joined by number, not by position ("a" from *0 then "b.txt" from *1
    // gives "ab.txt"), and a section numbered 99999 is skipped, leaving "a".
    const Case cases[] = {
        {"sections out of order", "filename*1=\"b.txt\"; filename*0=\"a\"", u"ab.txt"_s},
        {"cut escape kept", "filename*=utf-8''100%2", u"100%2"_s},
        {"no charset: bytes as they stand", "filename*=''caf%C3%A9", u"café"_s},
        {"unknown charset", "filename*=x-none''a%41", u"aA"_s},
        {"a charset that cannot name one is dropped", "filename*=a?b''x%41", u"xA"_s},
        {"language only", "filename*=utf-8'en'%E2%82%AC.txt", u"€.txt"_s},
        {"case kept when unquoted", "filename=Report.PDF", u"Report.PDF"_s},
        {"section number too large is ignored", "filename*0=a; filename*99999=b", u"a"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray msg = "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                               "Content-Type: application/octet-stream\r\n"
                               "Content-Disposition: attachment; "_ba + c.header + "\r\n\r\nx\r\n--b--\r\n"_ba;
        TMimeDecodeEx ex;
        ex.SetSkipBlankParts(true);
        ChunkedDevice dev(msg, 1 << 20);
        ex.DecodeStreamEx(dev);
        ASSERT_EQ(ex.DecParts(), 1);
        EXPECT_EQ(ex.PartInfos[0].PFileName, c.fileName);
    }
    // 20000 numbered x parameters after the charset, far more than the decoder reads.
    QByteArray many = "Content-Type: text/plain; charset=utf-8"_ba;
    for (int i = 0; i < 20000; ++i)
        many += "; x*"_ba + QByteArray::number(i) + "=y"_ba;
    TMimeDecodeEx ex;
    // A single-part message, so blank-part skipping is not needed here.
    ChunkedDevice dev(many + "\r\n\r\nbody\r\n"_ba, 1 << 20);
    ex.DecodeStreamEx(dev);   // finishes quickly; the parameters after the cap are not read
    // The charset comes before the flood of parameters, so it must still be read.
    EXPECT_EQ(ex.DecodeW().Charset(), "utf-8"_ba);
}
