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
        {0x2028, false, false, true}, {0x2029, false, false, true}, {0xFEFF, false, false, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(int(r.c));
        EXPECT_EQ(IsControlChar(r.c, Controls), r.controls);
        EXPECT_EQ(IsControlChar(r.c, ControlsButTab), r.butTab);
        EXPECT_EQ(IsControlChar(r.c, ControlsAndLineSeparators), r.lineSeps);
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
