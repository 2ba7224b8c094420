/*
 * Checks reading integers from text, with saturation and hex prefixes, and formatting integers
 * with thousands separators taken from the global MyFormatSettings. LocaleSeparators fills those
 * settings from a locale and puts the saved copy back when its scope ends. Tests that print
 * separators therefore run in a known locale and leave nothing behind for later tests.
 */
#include "zepsubs1.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

// Captures the separators of a given locale for one test, then puts the old ones back.
class LocaleSeparators {
public:
    // The old settings are copied in the initializer, before GetMyFormatSettings overwrites them.
    explicit LocaleSeparators(const QLocale &locale) : m_saved(MyFormatSettings)
    {
        GetMyFormatSettings(locale);
    }
    ~LocaleSeparators() { MyFormatSettings = m_saved; }
    // Copying is deleted so that exactly one object restores the saved settings.
    LocaleSeparators(const LocaleSeparators &) = delete;
    LocaleSeparators &operator=(const LocaleSeparators &) = delete;

private:
    TFormatSettings m_saved;
};

const QLocale kUs(QLocale::English, QLocale::UnitedStates);

} // namespace

TEST(NumberText, AscToIntReadsLeadingDigits)
{
    constexpr int kMax = std::numeric_limits<int>::max();
    constexpr int kMin = std::numeric_limits<int>::min();
    // "$" and "0x" both mark hex; "$FFFFFFFF" gives -1 because the 32-bit pattern is kept, while
    // "$123456789" needs more than 32 bits and saturates to kMax.
    const struct { QString in; int out; } rows[] = {
        {u"-12"_s, -12},
        {u"-12x"_s, 12},               // the sign counts only for a whole number
        {u"  42"_s, 42},
        {u"+7"_s, 7},
        {u"12 34"_s, 12},
        {u"$1F"_s, 31},
        {u"0x1f"_s, 31},
        {u"-$10"_s, -16},
        {u"$FFFFFFFF"_s, -1},
        {u"abc"_s, 0},
        {u""_s, 0},
        {u"-"_s, 0},
        {u"0x"_s, 0},
        {u"2147483647"_s, kMax},
        {u"2147483648"_s, kMax},       // saturates, never wraps
        {u"99999999999999999999"_s, kMax},
        {u"-2147483648"_s, kMin},
        {u"-99999999999999999999"_s, kMin},
        {u"-99999999999999999999x"_s, kMax},
        {u"$123456789"_s, kMax},
    };
    for (const auto &r : rows)
        EXPECT_EQ(AscToInt(r.in), r.out) << r.in.toStdString();
    EXPECT_EQ(AscToIntAnsi("98"), 98);
    // Str2Int and Str2LInt read past surrounding blanks and control characters such as tab and CR
    // LF.
    EXPECT_EQ(Str2Int(u" 12x "_s), 12);
    EXPECT_EQ(Str2LInt(u"\t-5\r\n"_s), -5);
    // Str2Word clamps to 0..65535, so 70000 and a huge value both give 65535 and a negative value
    // gives 0.
    EXPECT_EQ(Str2Word(u"70000"_s), 65535);
    EXPECT_EQ(Str2Word(u"-3"_s), 0);
    EXPECT_EQ(Str2Word(u"99999999999"_s), 65535);
}

TEST(NumberText, ThousandsSeparatorsComeFromTheCapturedLocale)
{
    {
        const LocaleSeparators us(kUs);
        EXPECT_EQ(IntToCStr(1234567), u"1,234,567"_s);
        EXPECT_EQ(IntToCStr(-1234), u"-1,234"_s);
        EXPECT_EQ(IntToCStr(-123), u"-123"_s);
        EXPECT_EQ(IntToCStr(std::numeric_limits<int>::min()), u"-2,147,483,648"_s);
        EXPECT_EQ(AddThouSeps(u"123456"_s), u"123,456"_s);
        EXPECT_EQ(LInt2CEStr(1000), u"1,000"_s);
        // LInt2EStr prints with no separators, unlike the "C" forms.
        EXPECT_EQ(LInt2EStr(-1000), u"-1000"_s);
    }
    // The us object was destroyed at the closing brace above, so this second object starts from
    // the restored settings and swaps in German separators.
    const LocaleSeparators de(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(IntToCStr(1234567), u"1.234.567"_s);
}

TEST(NumberText, FixedWidthTexts)
{
    const LocaleSeparators us(kUs);
    // A number wider than the field keeps its leftmost digits: 1234567890 in width 9 gives
    // "123456789".
    EXPECT_EQ(Int2StrZ(42, 9), u"000000042"_s);
    EXPECT_EQ(Int2StrZ(1234567890, 9), u"123456789"_s);
    // The zeros are put in front of the minus sign, giving "0000-5".
    EXPECT_EQ(LInt2ZStr(-5, 6), u"0000-5"_s);
    EXPECT_EQ(LInt2CStr(1234, 7), u"  1,234"_s);
    // Sizes keep every digit: "1,000,0" would show a thousandth of the size.
    EXPECT_EQ(LInt2CStr(1000000, 7), u"1,000,000"_s);

    // Int2Kbytes rounds to the nearest K, so 1499 gives 1K and 1500 gives 2K. Positive values
    // under 1000 and negative values show "< 1K", and zero shows " 0". Results are padded to eight
    // characters, and longer ones are kept whole.
    const struct { int in; QString out; } kb[] = {
        {999, u"  < 1K"_s},
        {1000, u"      1K"_s},
        {1499, u"      1K"_s},
        {1500, u"      2K"_s},
        {0, u" 0"_s},
        {-5, u"  < 1K"_s},
        {1234567, u"  1,235K"_s},
        {1000000000, u"1,000,000K"_s},
        {std::numeric_limits<int>::max(), u"2,147,484K"_s},
    };
    for (const auto &r : kb)
        EXPECT_EQ(Int2Kbytes(r.in), r.out) << r.in;
}
