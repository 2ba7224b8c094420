// The one control character rule and its named variants.
#include "TextControls.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

TEST(TextControls, WhichCharactersEachSetBlanks)
{
    using enum ControlSet;
    const struct {
        char16_t c;
        bool controls, butTab, lineSeps;
    } rows[] = {
        {0x00, true, true, true},    {u'\t', true, false, true},  {u'\n', true, true, true},
        {0x1F, true, true, true},    {u' ', false, false, false}, {u'~', false, false, false},
        {0x7F, true, true, true},    {0x80, true, true, true},    {0x85, true, true, true},
        {0x9F, true, true, true},    {0xA0, false, false, false}, {0xE9, false, false, false},
        {0x2028, false, false, true}, {0x2029, false, false, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(int(r.c));
        EXPECT_EQ(IsControlChar(r.c, Controls), r.controls);
        EXPECT_EQ(IsControlChar(r.c, ControlsButTab), r.butTab);
        EXPECT_EQ(IsControlChar(r.c, ControlsAndLineSeparators), r.lineSeps);
        EXPECT_EQ(IsControlChar(r.c, ControlsButFormat), r.controls);
        const QString text = u"a"_s + QChar(r.c) + u"b"_s;
        EXPECT_EQ(BlankControls(text), r.controls ? u"a b"_s : text);
        EXPECT_EQ(StripControls(text, ControlsAndLineSeparators), r.lineSeps ? u"ab"_s : text);
        EXPECT_EQ(HasControls(text, ControlsButTab), r.butTab);
    }
}

TEST(TextControls, TextWithoutControlsIsNotCopied)
{
    const QString clean = u"Subject without controls"_s;
    EXPECT_EQ(BlankControls(clean).constData(), clean.constData());
    EXPECT_EQ(BlankControls(u"\r\n"_s), u"  "_s);
    EXPECT_EQ(UndeclaredText("type\r\n/x\x01"), u"type  /x "_s);
}

// The direction format characters that reorder the text after them are controls to the rule;
// the marks, joiners, non-joiners and zero-width characters that words of many scripts are written
// with are not, nor are the letters of right-to-left scripts and their neighbours in the tables.
TEST(TextControls, DirectionFormatCharactersAreControls)
{
    const struct {
        char16_t c;
        bool control;
    } rows[] = {
        {0x061B, false}, {0x061C, false}, {0x061D, false},                    // Arabic letter mark
        {0x200A, false}, {0x200B, false}, {0x200C, false}, {0x200D, false},   // zero-width characters
        {0x200E, false}, {0x200F, false}, {0x2010, false},                    // LRM, RLM; a hyphen
        {0x2029, false}, {0x202A, true},  {0x202B, true},  {0x202C, true},    // embeddings, pop
        {0x202D, true},  {0x202E, true},  {0x202F, false},                    // overrides
        {0x205F, false}, {0x2060, false}, {0x2061, false},                    // word joiner
        {0x2065, false}, {0x2066, true},  {0x2067, true},  {0x2068, true},    // isolates
        {0x2069, true},  {0x206A, false},
        {0xFEFE, false}, {0xFEFF, false}, {0xFFFD, false},                    // byte-order mark
        {0x05D0, false}, {0x0627, false}, {0x064E, false}, {0x06CC, false},   // Hebrew, Arabic, Persian
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(int(r.c));
        EXPECT_EQ(IsControlChar(r.c), r.control);
        EXPECT_EQ(IsInvisibleFormatChar(r.c), r.control);
        for (const ControlSet set : {ControlSet::Controls, ControlSet::ControlsButTab,
                                     ControlSet::ControlsAndLineSeparators})
            EXPECT_EQ(IsControlChar(r.c, set), r.control || (set == ControlSet::ControlsAndLineSeparators
                                                              && (r.c == 0x2028 || r.c == 0x2029)));
        EXPECT_FALSE(IsControlChar(r.c, ControlSet::ControlsButFormat));   // the files' own variant
    }
    // Every character the table names, and above C1 no other.
    int named = 0;
    for (const InvisibleFormatRange &r : kInvisibleFormatChars) {
        SCOPED_TRACE(r.what);
        for (char32_t c = r.first; c <= r.last; ++c, ++named)
            EXPECT_TRUE(IsControlChar(char16_t(c)));
    }
    int found = 0;
    for (char32_t c = 0xA0; c <= 0xFFFF; ++c)
        found += IsControlChar(char16_t(c)) ? 1 : 0;
    EXPECT_EQ(found, named);

    // A reversed file name reads as it is; words of other scripts stay as they were written.
    EXPECT_EQ(BlankControls(u"Pay\u202Etxt.exe"_s), u"Pay txt.exe"_s);
    EXPECT_EQ(StripControls(u"\u2067Re: x\u2069"_s), u"Re: x"_s);
    EXPECT_EQ(UndeclaredText("Pay\xE2\x80\xAEtxt.exe"), u"Pay txt.exe"_s);
    const QString kept[] = {
        u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD 2024"_s,            // Hebrew
        u"\u0645\u0631\u062D\u0628\u0627\u064B \u0628\u0643\u0645"_s,           // Arabic
        u"\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645"_s,                  // Persian, non-joiner
        u"\u0915\u094D\u200D\u0937"_s,                                           // Hindi, joiner
        u"\u0D28\u0D4D\u200D"_s,                                                 // Malayalam chillu
        u"\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35\u200B\u0E04\u0E23\u0E31\u0E1A"_s,  // Thai, zero-width space
        u"\U0001F469\u200D\U0001F4BB \u2764\uFE0F"_s,                            // emoji sequences
        u"\u200Fab\u200E\u2060c\uFEFF\u061C"_s,                                 // marks, word joiner
    };
    for (const QString &text : kept) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(BlankControls(text).constData(), text.constData());
        EXPECT_EQ(UndeclaredText(text.toUtf8()), text);
    }
}
