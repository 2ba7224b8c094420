// The decoder's state machine: lines, folds, boundaries, parts and their events.
#include "MimeDec.h"
#include "mime/MimeTestSupport.h"

#include "NetCharset.h"

#include <QBuffer>

using namespace Qt::Literals::StringLiterals;

namespace {

// Turns Latin-1 names into the QStringList form that MimeTrace::events is compared against.
QStringList expectedEvents(std::initializer_list<const char *> names)
{
    QStringList l;
    for (const char *n : names)
        l << QString::fromLatin1(n);
    return l;
}

} // namespace

TEST(MimeDecode, FoldsBecomeMarksAndLookAheadCrossesReads)
{
    // Mixes a CR LF fold with TAB and a bare-LF fold with a blank, and ends the header with an
    // empty-valued X-Empty field.
    const QByteArray msg = "Subject: Hello\r\n\tworld\r\nTo: a@b\n folded\nX-Empty:\r\n\r\nbody\r\n"_ba;
    // Every read size ends a read right after each LF, so each fold is decided by look-ahead.
    const MimeTrace t = traceAllChunkings(msg);
    ASSERT_EQ(t.headerLines.size(), 3);
    // Each fold byte becomes one 0x01 mark: CR LF TAB gives three, LF plus blank gives two.
    EXPECT_EQ(t.headerLines[0], "Subject: Hello\x01\x01\x01world"_ba);
    EXPECT_EQ(t.headerLines[1], "To: a@b\x01\x01" "folded"_ba);
    TMimeDecode d;
    decodeChunked(d, msg, 1);
    // For the parsed value, the run of marks collapses to a single blank.
    EXPECT_EQ(d.Subject(), "Hello world"_ba);
    EXPECT_EQ(d.Dest(), "a@b folded"_ba);   // a fold after a bare LF is a blank too
    EXPECT_EQ(d.HeaderLines().value(0), u"Subject: Hello world"_s);
    EXPECT_EQ(d.LengthHeader(), int(qstrlen("Subject: Hello\x01\x01\x01world") + 2
                                    + qstrlen("To: a@b\x01\x01" "folded") + 2 + qstrlen("X-Empty:") + 2));
}

TEST(MimeDecode, HeaderFields)
{
    const QByteArray msg =
        "From: Ann <ann@example.org>\r\n"
        "Return-Path: <bounce@example.org>\r\n"
        "Content-Type: Text/HTML ; Charset=\"ISO-8859-1\" ; name=Report.htm; format=flowed\r\n"
        "Content-Transfer-Encoding: 8BIT (comment)\r\n"
        "Content-Disposition: inline; filename=\"a\r\n b.htm\"\r\n"
        "MIME-Version: 1.0\r\n\r\n"_ba;
    TMimeDecode d;
    // Five-byte reads, so parameters and folds are split across reads.
    decodeChunked(d, msg, 5);
    EXPECT_EQ(d.From(), "Ann <ann@example.org>"_ba);
    EXPECT_EQ(d.ReturnPath(), "bounce@example.org"_ba);
    // The type is lower-cased, and the blank before ";" is dropped.
    EXPECT_EQ(d.ContentType(), "text/html"_ba);
    EXPECT_EQ(d.Charset(), "ISO-8859-1"_ba);   // quoted: as written
    EXPECT_EQ(d.CodePage(), 28591u);
    EXPECT_EQ(d.HeaderName(), "Report.htm"_ba);   // a name keeps its case, quoted or not   // unquoted: lower-cased
    EXPECT_EQ(d.Format(), "flowed"_ba);
    // The parenthesised comment is removed and the value is lower-cased.
    EXPECT_EQ(d.Encoding(), "8bit"_ba);
    EXPECT_EQ(d.Disposition(), "inline"_ba);
    // A fold inside the quoted filename becomes a single blank.
    EXPECT_EQ(d.FileName(), "a b.htm"_ba);
    EXPECT_EQ(d.MimeVersion(), "1.0"_ba);
    EXPECT_FALSE(d.IsMultipart());

    TMimeDecode u;
    decodeChunked(u, "Content-Type: text/plain; charset=UTF-8\r\n\r\n"_ba, 100);
    // Unlike the quoted charset above, an unquoted one is lower-cased.
    EXPECT_EQ(u.Charset(), "utf-8"_ba);
    EXPECT_EQ(u.CodePage(), 65001u);
}

TEST(MimeDecode, SinglePartRawLinesEachEndWithCrLf)
{
    const MimeTrace t = traceAllChunkings("Subject: x\r\n\r\nline 1\r\nline 2\r\nline 3\r\n"_ba);
    // A single body is numbered part 0 and ends with exactly one PartEnd before MessageEnd.
    EXPECT_EQ(t.events, expectedEvents({"HeaderBegin", "HeaderEnd", "PartBegin 0", "PartEnd 0", "MessageEnd"}));
    ASSERT_EQ(t.parts.size(), 1);
    EXPECT_EQ(t.parts[0], "line 1\r\nline 2\r\nline 3\r\n"_ba);

    // The last line without LF is still a line; a CR at its end stays in it.
    const MimeTrace last = traceAllChunkings("Subject: x\r\n\r\na\r\nb\r"_ba);
    // The "b\r" line gains CR LF, so its own CR stays: "b\r\r\n".
    EXPECT_EQ(last.parts.value(0), "a\r\nb\r\r\n"_ba);

    // A NUL byte ends a header for parsing, but body bytes after it are kept.
    const QByteArray nul("Subject: ab\0cd\r\n\r\nx\0y\r\n", 23);
    const MimeTrace n = traceAllChunkings(nul);
    EXPECT_EQ(n.parts.value(0), QByteArray("x\0y\r\n", 5));
    TMimeDecode nd;
    decodeChunked(nd, nul, 100);
    EXPECT_EQ(nd.Subject(), "ab"_ba);

    // No body lines: the body still ends once.
    const MimeTrace empty = traceAllChunkings("Subject: x\r\n\r\n"_ba);
    EXPECT_EQ(empty.events, expectedEvents({"HeaderBegin", "HeaderEnd", "PartEnd 0", "MessageEnd"}));
    const MimeTrace noBlank = traceAllChunkings("Subject: x\r\nTo: y"_ba);
    // Without an empty line there is no HeaderEnd, yet part 0 and the message still end.
    EXPECT_EQ(noBlank.events, expectedEvents({"HeaderBegin", "PartEnd 0", "MessageEnd"}));
}

TEST(MimeDecode, MultipartEventsAndPartBytes)
{
    // The boundary is declared as "AbC", but "--aBc", "--ABC " and "--abc--" are all expected to
    // match it.
    const QByteArray msg =
        "Content-Type: MultiPart/Mixed; boundary=\"AbC\"\r\n\r\n"
        "preamble 1\r\npreamble 2\r\n"
        "--aBc\r\n"
        "Content-Type: text/plain; charset=iso-8859-1\r\n"
        "Content-ID: <id@x>\r\n\r\n"
        "line 1\r\nline 2\r\nline 3\r\n"
        "--ABC \t\r\n"   // trailing blanks after a boundary are allowed (RFC 2046 5.1.1)
        "Content-Type: application/PDF; name=\"=?utf-8?q?r=C3=A9sum=C3=A9.pdf?=\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n"
        "JVBE\r\nRi0=\r\n"
        "--abc--\r\n"
        "epilogue\r\n"_ba;
    const MimeTrace t = traceAllChunkings(msg);
    EXPECT_EQ(t.events, expectedEvents({"HeaderBegin", "HeaderEnd", "PartBegin 0", "PartEnd 0",
                                        "PartHeaderBegin 1", "PartHeaderEnd", "PartBegin 1", "PartEnd 1",
                                        "PartHeaderBegin 2", "PartHeaderEnd", "PartBegin 2", "PartEnd 2",
                                        // the epilogue is a part of its own, without a type
                                        "PartHeaderBegin 3", "PartHeaderEnd", "PartBegin 3", "PartEnd 3",
                                        "MessageEnd"}));
    ASSERT_EQ(t.parts.size(), 4);
    // The preamble loses its last CR LF, because those bytes belong to the first boundary.
    EXPECT_EQ(t.parts[0], "preamble 1\r\npreamble 2"_ba);
    EXPECT_EQ(t.parts[1], "line 1\r\nline 2\r\nline 3"_ba);   // the last CR LF belongs to the boundary
    EXPECT_EQ(t.parts[2], "%PDF-"_ba);
    EXPECT_EQ(t.parts[3], "epilogue"_ba);

    TMimeDecode d;
    QByteArray contentId, appType;
    bool text1 = false, text2 = true;
    // The callback reads the part's fields at its end; they differ per part, so they are captured
    // by part number.
    d.OnPartEnd = [&](TMimeDecode &s) {
        if (s.PartNumber() == 1) {
            contentId = s.PartContentID();
            text1 = s.IsTextpart();
        } else if (s.PartNumber() == 2) {
            appType = s.ApplicationType();
            text2 = s.IsTextpart();
        }
    };
    decodeChunked(d, msg, 1 << 20);
    EXPECT_TRUE(d.IsMultipart());
    EXPECT_TRUE(d.EndOfMime());
    EXPECT_EQ(contentId, "id@x"_ba);
    EXPECT_TRUE(text1);
    // ApplicationType is the lower-cased subtype of application/PDF.
    EXPECT_EQ(appType, "pdf"_ba);
    EXPECT_FALSE(text2);
}

TEST(MimeDecode, BoundaryEdgeCases)
{
    // Each case gives the message, the expected bytes of every part, and whether IsMultipart is
    // expected.
    struct Case { const char *name; QByteArray msg; QList<QByteArray> parts; bool multipart; };
    const Case cases[] = {
        {"boundary parameter on a non-multipart type keeps the single body",
         "Content-Type: text/plain; boundary=xx\r\n\r\n--xx\r\nbody\r\n"_ba, {"--xx\r\nbody\r\n"_ba}, true},
        {"last part never closed ends once",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nopen part\r\nmore"_ba,
         {""_ba, "open part\r\nmore"_ba}, true},
        {"boundary never seen: the preamble still ends and keeps its lines",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\nno\r\nboundary\r\n"_ba, {"no\r\nboundary"_ba}, true},
        {"blank before the semicolon still reads the parameters",
         "Content-Type: multipart/mixed ; boundary=b\r\n\r\n--b\r\n\r\nx\r\n--b--\r\n"_ba, {""_ba, "x"_ba}, true},
        {"a boundary parameter ending in blanks",
         "Content-Type: multipart/mixed; boundary=\"b  \"\r\n\r\n--b  \r\n\r\nx\r\n--b-- \r\n"_ba, {""_ba, "x"_ba}, true},
        {"a line longer than the boundary is data",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\n--bb\r\n--b x\r\n--b--\r\n"_ba,
         {""_ba, "--bb\r\n--b x"_ba}, true},
        {"part without header: first line begins with a blank",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n  indented\r\nnext\r\n--b--\r\n"_ba,
         {""_ba, "  indented\r\nnext"_ba}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is checked under every read size, then IsMultipart is checked once with a
        // single read.
        const MimeTrace t = traceAllChunkings(c.msg);
        EXPECT_EQ(t.parts, c.parts);
        TMimeDecode d;
        decodeChunked(d, c.msg, 1 << 20);
        EXPECT_EQ(d.IsMultipart(), c.multipart);
    }
}

TEST(MimeDecode, NestedMultipartNumbersPartsInOrder)
{
    const QByteArray msg =
        "Content-Type: multipart/mixed; boundary=outer\r\n\r\n"
        "--outer\r\n"
        "Content-Type: multipart/alternative; boundary=inner\r\n\r\n"
        "--inner\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
        "--inner\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n"
        "--inner--\r\n"
        "--outer\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw==\r\n"
        "--outer--\r\n"_ba;
    const MimeTrace t = traceAllChunkings(msg);
    // Part 1, the nested multipart/alternative, has no PartBegin because it has no body lines of
    // its own.
    EXPECT_EQ(t.events, expectedEvents({"HeaderBegin", "HeaderEnd", "PartBegin 0", "PartEnd 0",
                                        "PartHeaderBegin 1", "PartHeaderEnd", "PartEnd 1",
                                        "PartHeaderBegin 2", "PartHeaderEnd", "PartBegin 2", "PartEnd 2",
                                        "PartHeaderBegin 3", "PartHeaderEnd", "PartBegin 3", "PartEnd 3",
                                        // the line after a closing boundary starts the next part
                                        // header; "--outer" there is no header field, so that
                                        // part (the epilogue) has no header and ends at once
                                        "PartHeaderBegin 4", "PartHeaderEnd", "PartEnd 4",
                                        "PartHeaderBegin 5", "PartHeaderEnd", "PartBegin 5", "PartEnd 5",
                                        "MessageEnd"}));
    // Four entries, one for each part that had a PartBegin event (0, 2, 3 and 5).
    EXPECT_EQ(t.parts, (QList<QByteArray>{""_ba, "plain"_ba, "<p>html</p>"_ba, "\x89PNG"_ba}));
}

TEST(MimeDecode, DispositionParametersAfterAQuotedValue)
{
    // The quoted creation-date holds ";" and ":", which must not split the parameters. The
    // filename follows on a TAB-folded line.
    const QByteArray msg =
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
        "Content-Disposition: attachment; creation-date=\"Wed, 12 Feb 1997 16:29:51 -0500\";\r\n"
        "\tfilename=\"Report 2.PDF\"\r\n\r\ndata\r\n"
        "--b\r\nContent-Description: filename=\"desc.txt\"\r\n\r\nx\r\n--b--\r\n"_ba;
    QList<QByteArray> names;
    TMimeDecode d;
    d.OnPartEnd = [&](TMimeDecode &s) { names << s.PartFileName(); };
    decodeChunked(d, msg, 1 << 20);
    // The empty first entry is the preamble, which has no file name.
    EXPECT_EQ(names, (QList<QByteArray>{""_ba, "Report 2.PDF"_ba, "desc.txt"_ba}));
}

TEST(MimeDecode, SetDefaultCodePageRejectsUnknownAndKeepsOld)
{
    TMimeDecode d;
    d.SetDefaultCodePage(28591);
    try {
        // 4242 must be rejected with an exception that leaves 28591 in place.
        d.SetDefaultCodePage(4242);
        FAIL() << "no exception";
    } catch (const EMimeDecodeError &e) {
        EXPECT_STREQ(e.what(), "Code page \"4242\"is not a valid ANSI code page or currently not installed");
    }
    EXPECT_EQ(d.DefaultCodePage(), 28591u);
    // An unknown charset falls back to the default code page.
    decodeChunked(d, "Content-Type: text/plain; charset=x-unknown\r\n\r\n"_ba, 100);
    EXPECT_EQ(d.CodePage(), 28591u);
    EXPECT_THROW(d.DecodeFile(u"/nonexistent/mail.eml"_s), EMimeDecodeError);
}

TEST(MimeDecode, HostileSizesStayBounded)
{
    // A line with no LF at all longer than the line cap, in base64: handed on in pieces, and
    // the group carried across each piece keeps the bytes exact.
    QByteArray payload(3 * 1024 * 1024 + 7, '\0');
    for (qsizetype i = 0; i < payload.size(); ++i)
        payload[i] = char(i * 131 % 251);
    const QByteArray msg = "Content-Transfer-Encoding: base64\r\n\r\n"_ba + payload.toBase64();
    TMimeDecode d;
    QByteArray got;
    // The test gathers each handed-on piece of decoded data; their concatenation must equal the
    // payload byte for byte.
    d.OnPartLine = [&](TMimeDecode &, QByteArrayView data) { got += data; };
    QBuffer buf;
    buf.setData(msg);
    buf.open(QIODevice::ReadOnly);
    // A plain QBuffer, not a ChunkedDevice, so the line cap rather than the read size splits the
    // body.
    d.DecodeStream(buf);
    EXPECT_EQ(got, payload);

    // A line of exactly the cap is one line however the reads fall.
    const QByteArray longLine(MimeMaxLineLength, 'x');
    const QByteArray longMsg = "Subject: long\r\n\r\n"_ba + longLine + "\r\nnext\r\n"_ba;
    // One-byte reads and 2097152-byte reads must produce the same body.
    for (const qsizetype readSize : {qsizetype(1), qsizetype(1) << 21}) {
        TMimeDecode l;
        QByteArray body;
        l.OnPartLine = [&](TMimeDecode &, QByteArrayView data) { body += data; };
        decodeChunked(l, longMsg, readSize);
        EXPECT_TRUE(body == longLine + "\r\nnext\r\n"_ba) << "read size " << readSize;
    }

    // Thousands of parts each declaring its own nested boundary: nesting is capped and the
    // boundary test stays cheap per line.
    QByteArray many = "Content-Type: multipart/mixed; boundary=top\r\n\r\n"_ba;
    // Each outer part declares boundary n<i>, but its body always uses "--n0", which matches only
    // the nested boundary of part 0.
    for (int i = 0; i < 20000; ++i)
        many += "--top\r\nContent-Type: multipart/mixed; boundary=n"_ba + QByteArray::number(i)
                + "\r\n\r\n--n0\r\n\r\nx\r\n"_ba;
    many += "--top--\r\n"_ba;
    TMimeDecode m;
    int ends = 0;
    m.OnPartEnd = [&](TMimeDecode &) { ++ends; };
    QBuffer mb;
    mb.setData(many);
    mb.open(QIODevice::ReadOnly);
    m.DecodeStream(mb);
    // The preamble ends once, and each of the 20000 outer parts adds two part ends: 1 + 40000.
    EXPECT_EQ(ends, 1 + 20000 * 2);
}
