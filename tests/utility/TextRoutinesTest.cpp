/*
 * Checks small string helpers: removing a matching quote pair, removing chosen characters,
 * trimming, copying and padding with positions counted from one, adding and removing a trailing
 * slash, and LowerCased, which must agree with QString::toLower. Each test compares calls with
 * expected literals and shares no state with the others.
 */
#include "zepsubs4.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

TEST(TextRoutines, StripQuotesRemovesOnlyAMatchingPair)
{
    // Double quotes, single quotes and angle brackets each count as a pair; mixed or reversed ends
    // are left alone.
    const struct { QString in, out; } rows[] = {
        {u"\"Ann\""_s, u"Ann"_s},
        {u"'Ann'"_s, u"Ann"_s},
        {u"<a@b>"_s, u"a@b"_s},
        {u"\"\""_s, u""_s},
        {u"<>"_s, u""_s},
        {u"'Ann\""_s, u"'Ann\""_s},    // different quotes stay
        {u">a<"_s, u">a<"_s},
        {u"\""_s, u"\""_s},            // one character is no pair
        {u""_s, u""_s},
    };
    for (const auto &r : rows)
        EXPECT_EQ(StripQuotes(r.in), r.out) << r.in.toStdString();
}

TEST(TextRoutines, StripCharAndTrims)
{
    EXPECT_EQ(StripCommas(u"1,234,567"_s), u"1234567"_s);
    // The literal is split after "\x1f" so the hex escape does not swallow the "d". Characters
    // below 0x20 go, while 0x7F is expected to stay.
    EXPECT_EQ(StripChar(u"a\r\nb\tc\x1f" "d\x7f"_s, StripControlChars), u"abcd\x7f"_s);
    EXPECT_EQ(StripChar(u"\u00ffa"_s, u'a'), u"\u00ff"_s);
    EXPECT_EQ(strTrim(u"  a b\t "_s), u"a b\t"_s);   // blanks only
    EXPECT_EQ(strTrimChL(u"00120"_s, u'0'), u"120"_s);
    EXPECT_EQ(strTrimChR(u"00120"_s, u'0'), u"0012"_s);
}

TEST(TextRoutines, CopyPadAndFillKeepWholeTexts)
{
    // Positions count from 1, so position 3 starts at "c". Zero gives the whole text, and a
    // position past the end gives empty.
    EXPECT_EQ(CopyFrom(u"abcdef"_s, 3), u"cdef"_s);
    EXPECT_EQ(CopyFrom(u"abc"_s, 0), u"abc"_s);
    EXPECT_EQ(CopyFrom(u"abc"_s, 9), u""_s);
    EXPECT_EQ(CopyLeft(u"abc"_s, 2), u"ab"_s);
    // A negative count, like a negative fill length, gives empty text.
    EXPECT_EQ(CopyLeft(u"abc"_s, -1), u""_s);
    EXPECT_EQ(FillStr(u'-', 3), u"---"_s);
    EXPECT_EQ(FillStr(u'-', -2), u""_s);
    EXPECT_EQ(PadChLeftStr(u"7"_s, u'*', 3), u"**7"_s);
    // A text longer than the width is never cut.
    EXPECT_EQ(PadChLeftStr(u"12345"_s, u'*', 3), u"12345"_s);
    // Blanks are trimmed before the zeros are added, so " 7 " becomes "007".
    EXPECT_EQ(strPadZeroL(u" 7 "_s, 3), u"007"_s);
    EXPECT_EQ(strPadZeroL(u"1234"_s, 3), u"1234"_s);   // mailbox numbers are never cut
}

TEST(TextRoutines, PositionsCountFromOne)
{
    // PosRev finds the last match, counting from 1, so "ab" in "abxab" is at position 4. An empty
    // pattern gives 0.
    EXPECT_EQ(PosRev(u"ab", u"abxab"), 4);
    EXPECT_EQ(PosRev(u"z", u"abc"), 0);
    EXPECT_EQ(PosRev(u"", u"abc"), 0);
    EXPECT_EQ(CharPos('@', "ann@example"), 4);
    EXPECT_EQ(CharPos('@', ""), 0);
    EXPECT_TRUE(strContains(u"b", u"abc"));
    // An empty pattern and a pattern longer than the text both give false.
    EXPECT_FALSE(strContains(u"", u"abc"));
    EXPECT_FALSE(strContains(u"abcd", u"abc"));
    EXPECT_EQ(strLastCh(u"ab"_s), QChar(u'b'));
    // An empty text gives the null character.
    EXPECT_EQ(strLastCh(QString()), QChar(0));
}

TEST(TextRoutines, SlashesAddAndRemoveOne)
{
    EXPECT_EQ(strAddSlash(QString()), u"/"_s);
    EXPECT_EQ(strAddSlash(u"/tmp"_s), u"/tmp/"_s);
    EXPECT_EQ(strAddSlash(u"/tmp/"_s), u"/tmp/"_s);
    // Only one trailing slash is removed.
    EXPECT_EQ(strDelSlash(u"/tmp//"_s), u"/tmp/"_s);
    EXPECT_EQ(strDelSlash(u"/tmp"_s), u"/tmp"_s);
}

// The quick ASCII path must give what toLower gives; anything else goes to toLower whole.
TEST(LowerCased, SameAsToLower)
{
    // The non-ASCII rows make LowerCased leave its quick ASCII path, including case mappings that
    // change a character into more than one, or into a character outside ASCII.
    const struct { const char *name; QString text; } rows[] = {
        {"ASCII mixed case", u"Subject: HeLLo [WORLD] @Z"_s},
        {"already lower", u"to: ann@example.org"_s},
        {"empty", QString()},
        {"Turkish dotted capital I", u"X-TAG: \u0130STANBUL"_s},
        {"Kelvin sign", u"\u212Aelvin"_s},
        {"sharp s and Greek sigma", u"STRASSE \u00DF \u039F\u0394\u039F\u03A3"_s},
        {"one accented capital at the end", u"FROM: ANDR\u00C9"_s},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(LowerCased(r.text), r.text.toLower());
    }
    EXPECT_EQ(LowerCased(u"Subject: HeLLo"_s), u"subject: hello"_s);
    EXPECT_EQ(LowerCased(u"FROM: ANDR\u00C9"_s), u"from: andr\u00e9"_s);
}
