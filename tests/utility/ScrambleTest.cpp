/*
 * Checks Base64 encoding and decoding, the salted byte scrambling of strREncrypt and strRDecrypt,
 * and the printable form of strBEncrypt and strBDecrypt. The printable form is a two-digit length
 * prefix followed by the scrambled bytes, all Base64-encoded. fixedSalt replaces the random salt
 * source, so outputs are fixed and can be compared byte for byte. Faulty input gives an empty
 * result rather than an error throughout.
 */
#include "zepsubs4.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {
// Returns a salt source that always yields d; the lambda keeps d by value, so it stays valid after
// this call returns.
ScrambleSaltSource fixedSalt(quint16 d)
{
    return [d] { return d; };
}
} // namespace

TEST(Base64, EncodeAndDecodeTable)
{
    const struct { const char *name; QByteArray bytes; QString text; } rows[] = {
        {"empty", ""_ba, u""_s},
        {"one byte", "a"_ba, u"YQ=="_s},
        {"two bytes", "ab"_ba, u"YWI="_s},
        {"three bytes", "abc"_ba, u"YWJj"_s},
        {"high bytes", "\xff\xfe\x00\x80"_ba, u"//4AgA=="_s},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(ZepBase64encode(r.bytes), r.text);
        EXPECT_EQ(ZepBase64decode(r.text), r.bytes);
    }
}

TEST(Base64, DecodeFaultsGiveEmpty)
{
    // Most faults give empty bytes. The last two rows show input that is still accepted even
    // though the padding sits in unusual places.
    const struct { const char *name; QString text; QByteArray bytes; } rows[] = {
        {"trailing CR LF", u"YWJj\r\n"_s, {}},
        {"short last group", u"YWJ"_s, {}},
        {"blank inside", u"Y WJj"_s, {}},
        {"non-ASCII", u"YWJé"_s, {}},
        {"four padding characters", u"YWJj===="_s, {}},
        {"padded groups in a row", u"YQ==YWI="_s, "aab"_ba},
        {"padding mid-group", u"Y=Jj"_s, QByteArray("\x60\x02", 2)},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(ZepBase64decode(r.text), r.bytes);
    }
    // The lower-level decodeb64 reports a fault as count -1, both for a character outside the
    // alphabet and for a group made only of padding.
    EXPECT_EQ(decodeb64("YW?j").count, -1);
    EXPECT_EQ(decodeb64("====").count, -1);
}

TEST(Scramble, KnownAnswerAndRoundTrip)
{
    // Stored settings depend on this exact output (salt low byte first, then the bytes).
    EXPECT_EQ(strREncrypt("Secret", 0x1234, fixedSalt(0x0102)).toHex(), "021c54a38dacb751"_ba);
    EXPECT_EQ(strRDecrypt(QByteArray::fromHex("021c54a38dacb751"), 0x1234), "Secret"_ba);
    EXPECT_NE(strRDecrypt(QByteArray::fromHex("021c54a38dacb751"), 0x1235), "Secret"_ba);

    QByteArray all;
    // Every length from 1 to 253 is tried, and each scrambled form is exactly two salt bytes
    // longer than its input.
    for (int n = 1; n <= 253; ++n) {
        all.append(char((n * 37) & 0xFF));
        const QByteArray s = strREncrypt(all, 0xA5A5);
        ASSERT_EQ(s.size(), n + 2);
        ASSERT_EQ(strRDecrypt(s, 0xA5A5), all) << n;
    }
    // Empty input scrambles to nothing, and two bytes, which is the salt alone, unscramble to
    // nothing.
    EXPECT_EQ(strREncrypt("", 1), QByteArray());
    EXPECT_EQ(strRDecrypt("ab", 1), QByteArray());
    // The random salt makes scramblings of one text differ (four alike: odds 1 in 65,535^3).
    QSet<QByteArray> seen;
    for (int i = 0; i < 4; ++i)
        seen.insert(strREncrypt("pw", 7));
    EXPECT_GT(seen.size(), 1);
    // The largest salt is 65,534 even when the source offers more.
    EXPECT_EQ(strREncrypt("x", 0, fixedSalt(65535)).left(2), "\xfe\xff"_ba);
}

TEST(Scramble, PrintableForm)
{
    // 97 characters is the longest text accepted: its length plus two, 99, still fits the
    // two-digit prefix, while 98 would need three digits and gives empty.
    const QString ascii97(97, u'k');
    const QString enc = strBEncrypt(ascii97, 0x4321);
    ASSERT_FALSE(enc.isEmpty());
    EXPECT_EQ(strBDecrypt(enc, 0x4321), ascii97);
    EXPECT_EQ(strBEncrypt(QString(98, u'k'), 0x4321), QString());

    EXPECT_EQ(strBEncrypt(u"", 5), u"MDA="_s);   // Base64 of "00"
    EXPECT_EQ(strBDecrypt(u"MDA=", 5), QString());

    // Characters beyond U+00FF survive: the UTF-8 bytes are scrambled (here 13 bytes + 2 salt).
    const QString wide = u"pässwörd€"_s;
    EXPECT_EQ(strBEncrypt(wide, 0xBEEF, fixedSalt(40000)), u"MTVAnCvJUQSL+eJOQWeHz5M="_s);
    EXPECT_EQ(strBDecrypt(u"MTVAnCvJUQSL+eJOQWeHz5M="_s, 0xBEEF), wide);
    // 49 euro signs take 3 UTF-8 bytes each, 147 in all, which is past the two-digit limit.
    EXPECT_EQ(strBEncrypt(QString(49, QChar(0x20AC)), 1), QString());   // 147 UTF-8 bytes

    // Bytes that are not UTF-8 (an 8-bit password) come back one character per byte.
    const QByteArray latin = "\xe9t\xe9"_ba;
    // Builds the stored form by hand as the byte length plus two, in two digits, followed by the
    // scrambled bytes, so raw 8-bit bytes can be fed to strBDecrypt.
    const QByteArray stored = QByteArray::number(latin.size() + 2).rightJustified(2, '0')
                              + strREncrypt(latin, 9, fixedSalt(77));
    EXPECT_EQ(strBDecrypt(ZepBase64encode(stored), 9), u"été"_s);
}

TEST(Scramble, PrintableFaultsGiveEmpty)
{
    const QString good = strBEncrypt(u"secret", 3, fixedSalt(1000));
    QByteArray wrongPrefix = ZepBase64decode(good);
    // Changes the second digit of the prefix, so the stated length no longer matches the bytes
    // that follow.
    wrongPrefix[1] = '9';
    const struct { const char *name; QString text; } rows[] = {
        {"not Base64", u"not base64!"_s},
        {"two bytes", ZepBase64encode("10")},
        {"wrong length prefix", ZepBase64encode(wrongPrefix)},
        {"zero prefix", ZepBase64encode("00abc")},
        {"garbage prefix", ZepBase64encode("x1abc")},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(strBDecrypt(r.text, 3), QString());
    }
    // The unaltered text still decodes, which shows that the faults above come only from the
    // edits.
    EXPECT_EQ(strBDecrypt(good, 3), u"secret"_s);
}
