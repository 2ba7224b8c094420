// Encoders for outgoing mail: attachment readers, wrapping, encoded words and folding.
#include "MimeDec.h"
#include "mime/MimeTestSupport.h"
#include "MimeUtils.h"
#include "NetCharset.h"
#include "NetCharsetTable.h"

#include <QBuffer>
#include <QTemporaryFile>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

QByteArrayList allPieces(QByteArrayView line, QByteArrayView breakStr, QByteArrayView breaking,
                         int maxCol, QByteArrayView quotes, bool force, uint cp = 0, bool mb = false)
{
    QByteArrayList out;
    qsizetype pos = 0;
    while (pos < line.size())
        out.append(NetWrapTextEx(line, breakStr, breaking, maxCol, quotes, pos, force, cp, mb));
    return out;
}

QByteArrayList readAll(QByteArray data, QByteArray (*reader)(QIODevice &, bool &))
{
    QBuffer buf(&data);
    buf.open(QIODevice::ReadOnly);
    QByteArrayList lines;
    bool more = true;
    while (more)
        lines.append(reader(buf, more));
    return lines;
}

// The words of a header value (separated by CR LF TAB), checking each line's length.
QByteArrayList wordsOf(const QByteArray &value, int maxLine)
{
    const QByteArrayList words = value.split('\n');
    QByteArrayList out;
    for (QByteArray w : words) {
        if (w.endsWith('\r'))
            w.chop(1);
        w = w.trimmed();
        EXPECT_LE(w.size(), maxLine) << w.toStdString();
        out.append(w);
    }
    return out;
}

// One encoded word's text decoded to bytes ("=?cs?X?text?=").
QByteArray wordBytes(const QByteArray &word)
{
    const QByteArrayList parts = word.split('?');
    if (parts.size() != 5)
        return "<bad word " + word + '>';
    const QByteArray &text = parts[3];
    if (parts[2].toUpper() == "B")
        return QByteArray::fromBase64(text);
    QByteArray qp = text;
    qp.replace('_', ' ');
    return DecodeQuotedPrintable(qp);
}

} // namespace

TEST(MimeEncode, AttachmentReaders)
{
    // a 1500-byte text line comes out as 1022 + 478 bytes, whatever the line end
    const QByteArray longLine(1500, 'x');
    for (const QByteArray &eol : {"\r\n"_ba, "\n"_ba}) {
        const QByteArrayList lines = readAll(longLine + eol + "end" + eol, DoTextFileReadNoEncoding);
        ASSERT_EQ(lines.size(), 3);
        EXPECT_EQ(lines[0].size(), 1022);
        EXPECT_EQ(lines[1].size(), 478);
        EXPECT_EQ(lines[2], "end");
    }
    EXPECT_EQ(readAll("a.b", DoFileEncQuotedPrintable), QByteArrayList{"a=2Eb="});
    // a line ended by its length needs one more call that returns nothing
    const QByteArrayList qp = readAll(QByteArray(73, 'q'), DoFileEncQuotedPrintable);
    EXPECT_EQ(qp, (QByteArrayList{QByteArray(73, 'q') + '=', ""}));
    EXPECT_EQ(readAll("=\r\n", DoFileEncQuotedPrintable), QByteArrayList{"=3D=0D=0A="});

    EXPECT_EQ(CalcBase64AttachmentGrow(57), 78);
    EXPECT_EQ(CalcBase64AttachmentGrow(58), 84);
    EXPECT_EQ(CalcBase64AttachmentGrow(0), 0);
    // base64 chunks: 26 lines of 76, CR LF between them, none after; sizes match the estimate
    for (const int size : {0, 1, 57, 58, 1482, 1483, 5000}) {
        SCOPED_TRACE(size);
        QByteArray data(size, '\0');
        for (int i = 0; i < size; ++i)
            data[i] = char(i * 7 + 3);
        const QByteArrayList chunks = readAll(data, DoFileEncBase64);
        qint64 wire = 0;
        QByteArray joined;
        for (const QByteArray &c : chunks) {
            EXPECT_LE(c.size(), 2026);
            EXPECT_FALSE(c.endsWith("\r\n"));
            for (const QByteArray &l : c.split('\n'))
                EXPECT_LE(l.size(), 77);
            if (!c.isEmpty())
                wire += c.size() + 2;
            joined += c;
        }
        EXPECT_EQ(wire, CalcBase64AttachmentGrow(size));
        EXPECT_EQ(QByteArray::fromBase64(joined.replace("\r\n", "")), data);
    }
}

TEST(MimeEncode, WrapText)
{
    const QByteArray name = "To: \"Smith, John\" <john@example.org>, \"Doe, Jane\" <jane@example.org>";
    // quoted display names are never broken, even when the width falls inside them
    for (const QByteArray &p : allPieces(name, "\r\n", " ,", 10, "\"", false))
        EXPECT_EQ(p.count('"') % 2, 0) << p.toStdString();
    const QByteArray word(200, 'w');
    EXPECT_EQ(allPieces(word, "\r\n", " ", 76, "", false), QByteArrayList{word});
    const QByteArrayList forced = allPieces(word, "\r\n", " ", 76, "", true);
    ASSERT_EQ(forced.size(), 3);
    EXPECT_EQ(forced[0].size(), 76);
    EXPECT_EQ(forced.join(), word);
    // existing line breaks always end a piece; the break string itself is dropped
    EXPECT_EQ(allPieces("one two\r\nthree\r\n\r\nfour", "\r\n", " ", 76, "", false),
              (QByteArrayList{"one two", "three", "", "four"}));
    // a break character directly before CR LF takes the line end with it
    EXPECT_EQ(allPieces("aaaa bbbb \r\ncc", "\r\n", " ", 6, "", false),
              (QByteArrayList{"aaaa ", "bbbb ", "cc"}));
    // UTF-8 characters are stepped over whole
    const QByteArray utf8 = u"ééééé ééééé"_s.toUtf8();
    const QByteArrayList u = allPieces(utf8, "\r\n", " ", 6, "", true, CP_UTF8, true);
    EXPECT_EQ(u.join(), utf8);
    for (const QByteArray &p : u)
        EXPECT_EQ(QString::fromUtf8(p).toUtf8(), p);
    // the UTF-16 form
    qsizetype pos = 0;
    EXPECT_EQ(NetWrapTextEx(u"ab cd ef"_s, u"\r\n", " ", 4, "", pos, false), u"ab "_s);
    EXPECT_EQ(NetWrapTextEx(u"ab cd ef"_s, u"\r\n", " ", 4, "", pos, false), u"cd "_s);
    EXPECT_EQ(NetWrapTextEx(u"ab cd ef"_s, u"\r\n", " ", 4, "", pos, false), u"ef"_s);
    EXPECT_EQ(pos, WrapTextDone);
}

TEST(MimeEncode, QuotedPrintablePieces)
{
    qsizetype pos = 0;
    EXPECT_EQ(StrEncodeQPEx("a b=c\xe9", 76, "", false, pos, true, 1252, false), "a b=3Dc=E9");
    EXPECT_EQ(pos, 6);
    // folded pieces: at most MaxCol characters with a soft break, never inside a UTF-8 character
    const QByteArray text = u"Prüfung äöü ÄÖÜ ß €€€ Prüfung äöü ÄÖÜ ß €€€ Prüfung"_s.toUtf8();
    for (const int width : {16, 20, 23, 30}) {
        pos = 0;
        QByteArray joined;
        while (pos < text.size()) {
            QByteArray piece = StrEncodeQPEx(text, width, "", false, pos, true, CP_UTF8, true);
            EXPECT_LE(piece.size(), width);
            if (pos < text.size()) {
                ASSERT_TRUE(piece.endsWith('='));
                piece.chop(1);
            }
            const QByteArray bytes = DecodeQuotedPrintable(piece);
            EXPECT_EQ(QString::fromUtf8(bytes).toUtf8(), bytes) << "split character, width " << width;
            joined += bytes;
        }
        EXPECT_EQ(joined, text);
    }
}

TEST(MimeEncode, EncodedWordEdgeCases)
{
    EXPECT_EQ(HdrEncodeInLine("a \xe9", SpecialsRFC822, 'Q', "ISO-8859-1", 67, true, 28591, false),
              "=?iso-8859-1?Q?a_=E9?=");
    EXPECT_EQ(HdrEncodeInLine("a=?_", "", 'Q', "utf-8", 67, true, CP_UTF8, true), "=?utf-8?Q?a=3D=3F=5F?=");
    EXPECT_EQ(HdrEncodeInLine("", "", 'B', "utf-8", 67, true, 1252, false), "=?utf-8?B?" "?=");
    EXPECT_EQ(HdrEncodeInLine("", "", 'Q', "utf-8", 67, true, 1252, false), "");
    EXPECT_THROW((void)HdrEncodeInLine("x", "", 'Q', "u", 67, true, 1252, false), std::invalid_argument);
    EXPECT_THROW((void)HdrEncodeInLine("x", "", 'X', "utf-8", 67, true, 1252, false), std::invalid_argument);
    // without folding a long value is one word
    const QByteArray longValue(300, '\xe9');
    EXPECT_EQ(HdrEncodeInLine(longValue, "", 'Q', "iso-8859-1", 67, false, 28591, false).count("=?"), 1);
    EXPECT_EQ(HdrEncodeInLine(longValue, "", 'B', "iso-8859-1", 67, false, 28591, false).count("=?"), 1);

    // a long ISO-2022-JP text: several words, each line at most maxLen - 4, each word whole
    const QString jp = QString(u"日本語のテキストを送ります。"_s).repeated(8);
    for (const char enc : {'B', 'Q'}) {
        const QByteArray v = EncodeMbcsInline(50220, u"ISO-2022-JP"_s, enc, jp, true, 76);
        const QByteArrayList words = wordsOf(v, 72);
        EXPECT_GT(words.size(), 2);
        QString back;
        for (const QByteArray &w : words)
            back += NetBufferToUnicode(wordBytes(w), 50220);
        EXPECT_EQ(back, jp);
        EXPECT_TRUE(v.startsWith("=?iso-2022-jp?"));
    }
    EXPECT_EQ(EncodeMbcsInline(50220, u"iso-2022-jp"_s, 'B', u"", true, 76), "");
}

// Every code page that iconv has: the words of a long header value decode, one by one, to whole
// characters, and together to the value.
TEST(MimeEncode, EncodedWordsRoundTripEveryCodePage)
{
    const QString sample = u"Grüße, Ελλάδα! Привет мир; 日本語のテキスト 한국어 中文简体繁體 שלום "
                           u"مرحبا ไทย Tiếng Việt ¿Qué? Œuvre €5 "_s;
    int tested = 0;
    for (const netcharset::CodePageInfo &info : netcharset::allCodePages()) {
        const uint cp = info.codePage;
        if (!info.available || !NetIsValidAnsiCodePage(cp))
            continue;
        const QByteArray charset = CodePageToMimeCharset(cp);
        if (charset.size() < 2)
            continue;
        SCOPED_TRACE(charset.toStdString() + " " + std::to_string(cp));
        QString text;   // the sample's characters this code page can carry, in sequence
        for (const QChar ch : sample) {
            const QString longer = text + ch;
            if (NetBufferToUnicode(NetUnicodeToBuffer(longer, cp), cp) == longer)
                text = longer;
        }
        text = text.repeated(4);
        const bool mb = NetIsMultiByteCodePage(cp);
        for (const char enc : {'B', 'Q'}) {
            QByteArray value;
            if (IsMbcsEncodeCodePage(cp))
                value = EncodeMbcsInline(cp, QString::fromLatin1(charset), enc, text, true, 67);
            else
                value = HdrEncodeInLine(NetUnicodeToBuffer(text, cp), SpecialsRFC822, enc, charset,
                                        67, true, cp, mb);
            QString joined;
            for (const QByteArray &w : wordsOf(value, 76)) {
                const QString piece = NetBufferToUnicode(wordBytes(w), cp);
                EXPECT_FALSE(piece.contains(QChar(0xFFFD))) << w.toStdString();
                joined += piece;
            }
            // (windows-1258 may carry a tone mark apart from its letter in the next word)
            const auto nfc = [](const QString &s) { return s.normalized(QString::NormalizationForm_C); };
            EXPECT_EQ(nfc(joined), nfc(text)) << enc;
            EXPECT_EQ(nfc(DecodeMimeInlineValue(UnfoldHdrValue(value))), nfc(text)) << enc;
        }
        ++tested;
    }
    EXPECT_GT(tested, 40);
}

TEST(MimeEncode, Folding)
{
    QByteArray to = "To: ";
    for (int i = 0; i < 8; ++i)
        to += "person" + QByteArray::number(i) + "@example.org, ";
    to.chop(2);
    QByteArrayList lines;
    FoldHdrLine(lines, to, CP_UTF8, true);
    ASSERT_GT(lines.size(), 1);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), 77);
        if (i + 1 < lines.size()) {
            EXPECT_TRUE(lines[i].endsWith(',')) << lines[i].toStdString();
        }
        EXPECT_EQ(lines[i].startsWith('\t'), i > 0);
    }
    QStringList text;
    FoldHdrLine(text, QString::fromLatin1(to));
    EXPECT_EQ(text.join(u'|').toLatin1(), lines.join('|'));
    QStringList none;
    FoldHdrLine(none, QString());
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(FoldString("a long attachment name.txt", " ", 8, 0, false),
              "a long\r\n\tattachment\r\n\tname.txt");
}
