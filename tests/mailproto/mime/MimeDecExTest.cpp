// The part collector, the Unicode views and the sample mail corpora.
#include "MimeDec.h"
#include "mime/MimeTestSupport.h"
#include "SampleMail.h"

#include <QBuffer>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>

using namespace Qt::Literals::StringLiterals;

namespace {

// Wraps the message in a ChunkedDevice capped at maxRead bytes per read and runs the extended
// decode on it. The default of 1 << 20 (1048576) is far above the size of the built messages here.
void decodeEx(TMimeDecodeEx &ex, const QByteArray &message, qsizetype maxRead = 1 << 20)
{
    ChunkedDevice dev(message, maxRead);
    ex.DecodeStreamEx(dev);
}

// Gives an empty array for a part without a stream, so tests compare bytes instead of
// dereferencing a null PartStream.
QByteArray partBytes(const TPartInfo &p)
{
    return p.PartStream ? p.PartStream->data() : QByteArray();
}

// Three parts: the preamble line, the utf-8 text, and a part with two Content-Type fields whose
// later image/gif is the one expected. Its base64 body is expected to decode to "GIF8".
const QByteArray kPreambleAndTwo =
    "Subject: two\r\nContent-Type: multipart/mixed; boundary=zz\r\n\r\n"
    "This is a multi-part message.\r\n"
    "--zz\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nhello\r\n"
    "--zz\r\nContent-Type: text/html\r\nContent-ID: <cid@x>\r\n"
    "Content-Type: image/gif; name=\"=?iso-8859-1?q?caf=E9.gif?=\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nR0lGOA==\r\n"
    "--zz--\r\n"_ba;

} // namespace

TEST(MimeDecodeEx, SinglePartTextMessage)
{
    TMimeDecodeEx ex;
    // A read size of 3 splits the header and body lines across reads, so the part must come out
    // whole regardless of where reads end.
    decodeEx(ex, "Subject: =?utf-8?q?caf=C3=A9?=\r\nContent-Type: text/plain; charset=\"ISO-8859-1\"\r\n\r\n"
                 "a\r\nb\r\n"_ba, 3);
    ASSERT_EQ(ex.DecParts(), 1);
    EXPECT_EQ(ex.TotParts(), 1);
    const TPartInfo &p = ex.PartInfos[0];
    EXPECT_EQ(p.PContentType, "text/plain"_ba);
    EXPECT_EQ(p.PCharset, "ISO-8859-1"_ba);
    // 28591 is the code page expected for the declared ISO-8859-1.
    EXPECT_EQ(p.PCodePage, 28591u);
    EXPECT_TRUE(p.PIsTextpart);
    // PSize 6 counts the body bytes a, CR, LF, b, CR, LF.
    EXPECT_EQ(p.PSize, 6);
    EXPECT_EQ(partBytes(p), "a\r\nb\r\n"_ba);
    // The collected stream is expected back at position 0, ready to be read from the start.
    EXPECT_EQ(p.PartStream->pos(), 0);
    EXPECT_EQ(ex.SubjectW(), u"café"_s);
    EXPECT_EQ(ex.TotHeaders(), 2);
    EXPECT_EQ(ex.WideHeaders.value(0), u"Subject: café"_s);
    // The header charset comes from the encoded word in Subject, not from the body's ISO-8859-1.
    EXPECT_EQ(ex.HeaderCharset(), "utf-8"_ba);
}

TEST(MimeDecodeEx, PreambleAndPartsWithAndWithoutSkipBlankParts)
{
    TMimeDecodeEx ex;
    // Without blank-part skipping all three entries are kept, and the preamble entry carries the
    // message's own multipart/mixed type.
    decodeEx(ex, kPreambleAndTwo, 7);
    ASSERT_EQ(ex.DecParts(), 3);
    EXPECT_EQ(ex.PartInfos[0].PContentType, "multipart/mixed"_ba);
    EXPECT_EQ(partBytes(ex.PartInfos[0]), "This is a multi-part message."_ba);
    EXPECT_EQ(partBytes(ex.PartInfos[1]), "hello"_ba);
    EXPECT_EQ(ex.PartInfos[1].PCodePage, 65001u);

    // The same object is decoded again; the expected count of 2 shows that the first decode's
    // parts do not carry over.
    ex.SetSkipBlankParts(true);
    decodeEx(ex, kPreambleAndTwo, 1);
    // With skipping, the preamble entry is gone, leaving the text part at 0 and the image at 1.
    ASSERT_EQ(ex.DecParts(), 2);
    EXPECT_EQ(ex.TotParts(), 2);
    const TPartInfo &img = ex.PartInfos[1];
    EXPECT_EQ(img.PContentType, "image/gif"_ba);
    EXPECT_EQ(img.PName, u"café.gif"_s);
    EXPECT_EQ(img.PContentId, "cid@x"_ba);
    EXPECT_EQ(img.PEncoding, "base64"_ba);
    EXPECT_FALSE(img.PIsTextpart);
    EXPECT_EQ(partBytes(img), "GIF8"_ba);
}

TEST(MimeDecodeEx, NestedAlternativeSkipsTheContainer)
{
    const QByteArray msg =
        "Content-Type: multipart/mixed; boundary=outer\r\n\r\n"
        "--outer\r\nContent-Type: multipart/alternative; boundary=inner\r\n\r\n"
        "--inner\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
        "--inner\r\nContent-Type: text/html\r\n\r\n<b>html</b>\r\n"
        "--inner--\r\n\r\n"
        "--outer\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"=?utf-8?b?w6k=?=.pdf\"\r\n\r\n%PDF\r\n"
        "--outer--\r\n"_ba;
    TMimeDecodeEx ex;
    ex.SetSkipBlankParts(true);
    // Two bytes per read. The multipart/alternative container and both preambles are absent; only
    // the three leaf parts are listed.
    decodeEx(ex, msg, 2);
    ASSERT_EQ(ex.DecParts(), 3);
    EXPECT_EQ(ex.PartInfos[0].PContentType, "text/plain"_ba);
    EXPECT_EQ(partBytes(ex.PartInfos[0]), "plain"_ba);
    EXPECT_EQ(ex.PartInfos[1].PContentType, "text/html"_ba);
    EXPECT_EQ(partBytes(ex.PartInfos[1]), "<b>html</b>"_ba);
    // The encoded word inside the quoted filename is decoded, and the literal ".pdf" after it is
    // kept.
    EXPECT_EQ(ex.PartInfos[2].PFileName, u"é.pdf"_s);
    EXPECT_EQ(ex.PartInfos[2].PDisposition, "attachment"_ba);
}

TEST(MimeDecodeEx, MaxPartsKeepsCountingBeyondCapacity)
{
    QByteArray msg = "Content-Type: multipart/mixed; boundary=p\r\n\r\n"_ba;
    for (int i = 1; i <= 8; ++i)
        msg += "--p\r\nContent-Type: text/plain\r\n\r\npart "_ba + QByteArray::number(i) + "\r\n"_ba;
    msg += "--p--\r\n"_ba;
    TMimeDecodeEx ex;
    ex.SetMaxParts(5);
    ex.SetSkipBlankParts(true);
    decodeEx(ex, msg);
    // Five parts are stored, but counting goes on to all 8 parts seen. The empty preamble is
    // skipped, so entry i holds "part i+1".
    EXPECT_EQ(ex.DecParts(), 5);
    EXPECT_EQ(ex.TotParts(), 8);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(partBytes(ex.PartInfos[size_t(i)]), "part "_ba + QByteArray::number(i + 1));
}

TEST(MimeDecodeEx, WideHeadersAndHeaderCharset)
{
    const QByteArray msg =
        "X-Plain: ok\r\n"
        "Subject: =?koi8-r?b?68HL?=\r\n"
        "\t=?utf-8?q?_d=C3=A9j=C3=A0?=\r\n"
        "From: =?iso-8859-1?q?Andr=E9?= <a@b>\r\n"
        "X-Raw: \xff\xfe raw bytes\r\n\r\n"_ba;
    TMimeDecodeEx ex;
    // A read size of 1 forces every fold to be decided across reads.
    decodeEx(ex, msg, 1);
    // Four headers: X-Plain, the folded Subject, From and X-Raw.
    ASSERT_EQ(ex.TotHeaders(), 4);
    // The expected length is the raw line with one 0x01 mark for each fold byte (CR, LF, TAB).
    EXPECT_EQ(ex.HeaderLines().value(1).size(), qsizetype(qstrlen("Subject: =?koi8-r?b?68HL?=\x01\x01\x01=?utf-8?q?_d=C3=A9j=C3=A0?=")));
    EXPECT_EQ(ex.WideHeaders.value(1), u"Subject: Как déjà"_s);   // the fold between the words vanished
    EXPECT_EQ(ex.WideHeaders.value(2), u"From: André <a@b>"_s);
    EXPECT_EQ(ex.HeaderCharset(), "utf-8"_ba);   // the last word of the first line with words
    EXPECT_EQ(ex.FromW(), u"André <a@b>"_s);
    EXPECT_EQ(ex.WideHeaders.value(3), u"X-Raw: ÿþ raw bytes"_s);   // undeclared: windows-1252
    EXPECT_EQ(ex.HeaderLines().value(3), u"X-Raw: ÿþ raw bytes"_s);

    // Reset empties everything; a later decode starts fresh.
    ex.Reset();
    EXPECT_EQ(ex.TotHeaders(), 0);
    EXPECT_TRUE(ex.PartInfos.empty());
    EXPECT_TRUE(ex.WideHeaders.isEmpty());
    EXPECT_TRUE(ex.HeaderCharset().isEmpty());
}

// Undeclared 8-bit header bytes that are not UTF-8 read as windows-1252, one stretch of text
// (between encoded words) at a time; valid UTF-8 stays UTF-8.
TEST(MimeDecodeEx, RawHeaderBytesAreWindows1252WhenNotUtf8)
{
    TMimeDecodeEx ex;
    // Decodes directly from a file path; no read size applies.
    ex.DecodeFileEx(QStringLiteral(TV_SOURCE_DIR "/tests/data/mime/raw-8bit-header.eml"));
    EXPECT_EQ(ex.FromW(), u"André Müller <andre@example.test>"_s);
    EXPECT_EQ(ex.SubjectW(), u"Price € 5, café and résumé"_s);
    ASSERT_EQ(ex.TotHeaders(), 4);
    EXPECT_EQ(ex.WideHeaders.value(3), u"X-Undefined: a b"_s);   // an undefined byte: a control, blanked
    // No line may contain U+FFFD, so no raw byte is left as a replacement character.
    for (const QString &line : std::as_const(ex.WideHeaders))
        EXPECT_FALSE(line.contains(QChar(0xFFFD))) << line.toStdString();
}

TEST(MimeDecodeEx, FileDecode)
{
    TMimeDecodeEx ex;
    // A missing file must throw EMimeDecodeError before any sample mail is needed.
    EXPECT_THROW(ex.DecodeFileEx(u"/nonexistent/x.eml"_s), EMimeDecodeError);
    TV_REQUIRE_SAMPLE_MAIL(corpora);
    ex.DecodeFileEx(corpora + u"/enmime/mail/attachment.raw"_s);
    ex.SetSkipBlankParts(true);
    ASSERT_GE(ex.DecParts(), 2);
    // trimmed() removes the line ends around the text section before comparing.
    EXPECT_EQ(partBytes(ex.PartInfos[1]).trimmed(), "A text section"_ba);
    EXPECT_EQ(ex.PartInfos[2].PFileName, u"test.html"_s);
    EXPECT_EQ(partBytes(ex.PartInfos[2]), "<html>\n"_ba);
}

// Every sample message decodes to the end with sound events, whatever the read sizes.
TEST(MimeCorpora, DecodeWithoutCrashOrHang)
{
    TV_REQUIRE_SAMPLE_MAIL(corpora);
    QDirIterator it(corpora, QDir::Files, QDirIterator::Subdirectories);
    int files = 0;
    // A fixed seed gives the same skip settings and read sizes on every run, so a failure can be
    // reproduced.
    QRandomGenerator rng(20261212);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(u"LICENSE"_s) || path.endsWith(u".md"_s))
            continue;
        SCOPED_TRACE(path.toStdString());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray data = f.readAll();
        ++files;
        traceAllChunkings(data);

        TMimeDecodeEx ex;
        ex.SetMaxParts(999);
        ex.SetSkipBlankParts(rng.bounded(2) == 1);
        // Read sizes range over 1 to 300 bytes.
        decodeEx(ex, data, 1 + rng.bounded(300));
        // Invariants: stored parts never exceed the PartInfos entries or the total counted, and
        // each PSize equals its stream's size.
        ASSERT_LE(size_t(ex.DecParts()), ex.PartInfos.size());
        EXPECT_LE(ex.DecParts(), ex.TotParts());
        for (int i = 0; i < ex.DecParts(); ++i)
            EXPECT_EQ(ex.PartInfos[size_t(i)].PSize, ex.PartInfos[size_t(i)].PartStream->size());
    }
    // More than 100 files must have been decoded, so an empty or misplaced corpus cannot pass.
    EXPECT_GT(files, 100);
}

TEST(MimeCorpora, PlainAnswers)
{
    TV_REQUIRE_SAMPLE_MAIL(corpora);
    const auto load = [&corpora](const char *rel) {
        QFile f(corpora + u'/' + QString::fromLatin1(rel));
        // EXPECT rather than ASSERT: a missing file fails the test and yields empty data instead
        // of aborting the lambda.
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << rel;
        return f.readAll();
    };
    TMimeDecodeEx ex;
    ex.SetSkipBlankParts(true);
    decodeEx(ex, load("enmime/mail/qp-utf8-header.raw"), 17);
    EXPECT_EQ(ex.SubjectW(), u"MIME UTF8 Test ¢ More Text"_s);
    EXPECT_EQ(ex.FromW(), u"James Hillyerd <jamehi03@jamehi03lx.noa.com>, André Pirard <PIRARD@vm1.ulg.ac.be>"_s);
    ASSERT_GE(ex.DecParts(), 1);
    EXPECT_TRUE(partBytes(ex.PartInfos[0]).startsWith(
        "Lorem ipsum dolor sit amet, consectetur adipiscing elit. Nullam venenatis ante"));

    // The same object, still skipping blank parts, is reused with 5-byte reads; its earlier parts
    // must not leak into this decode.
    decodeEx(ex, load("enmime/mail/quoted-printable.raw"), 5);
    ASSERT_EQ(ex.DecParts(), 1);
    const QByteArray text = partBytes(ex.PartInfos[0]);
    EXPECT_TRUE(text.startsWith("Lorem ipsum dolor sit amet, consectetur adipiscing elit. Phasellus sit amet arcu"));
    // Quoted-printable soft breaks ("=" before CR LF) must be removed from the decoded text.
    EXPECT_FALSE(text.contains("=\r\n"));
}
