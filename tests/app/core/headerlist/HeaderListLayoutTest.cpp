#include "headerlist/ColumnKinds.h"
#include "headerlist/ColumnLayout.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

std::vector<int> headerKinds(const ColumnMap &map)
{
    std::vector<int> kinds;
    for (int i = 1; i <= map.TotMapCols; ++i)
        kinds.push_back(map.Colmap(i));
    return kinds;
}

TEST(HeaderListLayout, LayoutCodes)
{
    struct Case {
        QString code;
        std::vector<int> kinds;
    };
    const Case cases[] = {
        {u""_s, {6, 5, 4, 1, 3, 2}},
        {u"ABC"_s, {6, 5, 4, 1, 3, 2}},            // three letters stand for the default
        {u"ABCD"_s, {1, 2, 3, 4}},
        {u"Ra?S"_s, {18, 0, 0, 0}},                // lower case and unknown letters: kind 0
        {u"AAAB"_s, {1, 1, 1, 2}},                 // repeats are kept as columns
        // 25 letters: the map holds 18 header columns, the rest is dropped
        {u"ABCDEFGHIJKLMNOPQRABCDEFG"_s, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                          17, 18}},
    };
    for (const Case &c : cases) {
        const ColumnMap map = ParseLayoutCode(c.code);
        EXPECT_EQ(headerKinds(map), c.kinds) << c.code.toStdString();
        EXPECT_EQ(map.Colmap(-1), KindDel);
        EXPECT_EQ(map.Colmap(0), KindItem);
        EXPECT_EQ(map.ListColumnCount(), int(c.kinds.size()) + 2);
        EXPECT_EQ(map.Colmap(map.TotMapCols + 1), 0);   // past the map
        EXPECT_EQ(map.Colmap(-2), 0);
    }
    EXPECT_EQ(ParseLayoutCode(QString(40, u'B')).Code, QString(18, u'B'));
}

TEST(HeaderListLayout, WidthsCodeRoundTrip)
{
    // 2 px stores character 64, 10 px 66: neither restores; 15 to 500 px do
    const QChar chars[] = {QChar(64), QChar(66), QChar(67), QChar(71), QChar(164), QChar(165)};
    const QString expected(chars, 6);
    EXPECT_EQ(WidthsCode({2, 10, 15, 35, 500, 505}), expected);
    EXPECT_EQ(WidthFromCode(QChar(64)), std::nullopt);
    EXPECT_EQ(WidthFromCode(QChar(66)), std::nullopt);
    EXPECT_EQ(WidthFromCode(QChar(67)), 15);
    EXPECT_EQ(WidthFromCode(QChar(164)), 500);
    EXPECT_EQ(WidthFromCode(QChar(165)), std::nullopt);
    // a huge width still gives one character below the surrogates
    EXPECT_LT(WidthsCode({1'000'000}).at(0).unicode(), 0xD800);
    EXPECT_EQ(WidthsCode({-5}), u"@"_s);
}

TEST(HeaderListLayout, PlanRetitlesOrRebuilds)
{
    // the same code as last built: stored widths where the code has one character per column
    ColumnPlan p = PlanListViewCols(u"FEDACB"_s, u"GKZZZZZ@"_s, u"FEDACB"_s);
    EXPECT_FALSE(p.Rebuild);
    ASSERT_EQ(p.Widths.size(), 8);
    EXPECT_EQ(p.Widths[0], 35);
    EXPECT_EQ(p.Widths[1], 55);
    EXPECT_EQ(p.Widths[7], std::nullopt);   // "@": keep

    p = PlanListViewCols(u"FEDACB"_s, u"GKZ"_s, u"FEDACB"_s);   // wrong length: keep all
    EXPECT_FALSE(p.Rebuild);
    for (const auto &w : p.Widths)
        EXPECT_EQ(w, std::nullopt);

    // a new code rebuilds at the class widths
    p = PlanListViewCols(u"DQRK"_s, u"GKZZZZ"_s, u"FEDACB"_s);
    EXPECT_TRUE(p.Rebuild);
    EXPECT_EQ(p.Widths, (QList<std::optional<int>>{35, 50, 120, 95, 50, 200}));
    EXPECT_EQ(p.Map.Code, u"DQRK"_s);

    // a short code is the default and drops the widths
    p = PlanListViewCols(u"AB"_s, u"GKZZZZZZ"_s, u"FEDACB"_s);
    EXPECT_FALSE(p.Rebuild);
    for (const auto &w : p.Widths)
        EXPECT_EQ(w, std::nullopt);
}

TEST(HeaderListLayout, ColumnDialogList)
{
    const QStringList titles = DefaultHeaderStrings();
    const QList<ColsLine> lines = BuildColsList(u"BZAB"_s, titles);
    ASSERT_EQ(lines.size(), 18);
    EXPECT_EQ(lines[0], (ColsLine{u"To"_s, true}));
    EXPECT_EQ(lines[1], (ColsLine{u"From"_s, true}));   // "Z" skipped, the second "B" too
    EXPECT_EQ(lines[2], (ColsLine{u"Subject"_s, false}));
    EXPECT_EQ(lines[17], (ColsLine{u"CodePage"_s, false}));

    const QList<ColsLine> def = BuildColsList(QString(), titles);
    EXPECT_EQ(CodeFromColsList(def, titles), u"FEDACB"_s);
    EXPECT_EQ(def[0].Title, u"Size"_s);

    // three ticked titles give the default; unknown titles are skipped; case does not matter
    QList<ColsLine> three{{u"from"_s, true}, {u"To"_s, true}, {u"Date"_s, true}, {u"CC"_s, false}};
    EXPECT_EQ(CodeFromColsList(three, titles), u"FEDACB"_s);
    three.append({u"Nonsense"_s, true});
    EXPECT_EQ(CodeFromColsList(three, titles), u"FEDACB"_s);
    three[3].Ticked = true;
    EXPECT_EQ(CodeFromColsList(three, titles), u"ABDH"_s);
}

} // namespace

// The kinds' table gives the letters, the titles and the width classes the layout code, the
// column dialog and a rebuilt list use.
TEST(HeaderListLayout, KindsByLetterTitleAndWidthClass)
{
    const QString classes = QString::fromUtf16(TypesHeaders.data(), TypesHeaders.size());
    EXPECT_EQ(classes, u"SSSDMNSSSNSDDSSSCN"_s);
    const QStringList titles = DefaultHeaderStrings();
    ASSERT_EQ(titles.size(), MaxColKinds);
    EXPECT_EQ(titles.first(), u"From"_s);
    EXPECT_EQ(titles.last(), u"CodePage"_s);
    const struct {
        QChar letter;
        int kind, width;
    } rows[] = {
        {u'A', KindFrom, 200}, {u'D', KindDate, 120}, {u'E', KindState, 60}, {u'F', KindSize, 50},
        {u'Q', KindCharset, 95}, {u'R', KindCodePage, 50}, {u'S', 0, 200}, {u'@', 0, 200},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.letter.toLatin1());
        EXPECT_EQ(KindOfLetter(r.letter), r.kind);
        EXPECT_EQ(DefaultKindWidth(r.kind), r.width);
        if (r.kind > 0) {
            EXPECT_EQ(LetterOfKind(r.kind), r.letter);
        }
    }
}

TEST(HeaderListLayout, EveryKindHasACellTextAndASourceForItsSortKey)
{
    for (const ColumnKindInfo &k : kColumnKinds)
        EXPECT_TRUE(columnkinds::sourcesFitTheirKeys(k)) << "kind " << k.kind;
}
