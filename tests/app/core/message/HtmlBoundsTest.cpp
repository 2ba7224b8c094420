// BoundHtmlForView: the walk that keeps a message's nesting, tables and images within what the
// HTML view lays out promptly; and the image pixel budget.
#include "message/HtmlBounds.h"

#include <QTextDocument>
#include <QTextFrame>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace {

QString repeated(const QString &s, int n)
{
    QString out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

} // namespace

TEST(BoundHtmlForView, KeepsWhatFitsAndFlattensWhatDoesNot)
{
    const auto none = std::function<bool(const QString &)>();
    struct Case {
        const char *name;
        QString in;
        QString out;   // the HTML after the notes
        int flattened;
    };
    const QString deepDivs = repeated(u"<div>"_s, 6) + u"x"_s + repeated(u"</div>"_s, 6) + u"<div>after</div>"_s;
    const Case cases[] = {
        // Markup in comments, scripts and styles, quoted '>' and a '<' of the text are no tags.
        {"not tags", u"<!-- <table><table> --><script>if (a<b) x='<div>';</script><style>p>b{}</style>"
                     u"<a title=\"x>y\">1 < 2</a><!doctype html>"_s,
         u"<!-- <table><table> --><script>if (a&lt;b) x='&lt;div>';</script><style>p>b{}</style>"
         u"<a title=\"x>y\">1 < 2</a><!doctype html>"_s,
         0},
        // Elements that end themselves and void elements never count as open.
        {"paragraphs and breaks", repeated(u"<p>a<br><li>b"_s, 10), repeated(u"<p>a<br><li>b"_s, 10), 0},
        // Four levels of <div> kept; the two inside them go with their ends, and a later one is kept.
        {"deep nesting", deepDivs,
         repeated(u"<div>"_s, 4) + u"x"_s + repeated(u"</div>"_s, 4) + u"<div>after</div>"_s, 2},
        // An end tag closes what was left out inside it.
        {"unclosed inside", u"<div><div><div><div><b><i>x</div></div></div></div><i>y</i>"_s,
         u"<div><div><div><div>x</div></div></div></div><i>y</i>"_s, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TBoundedHtml b = BoundHtmlForView(c.in, none, 4);
        EXPECT_EQ(b.Flattened, c.flattened);
        EXPECT_EQ(b.Html.endsWith(c.out), true) << b.Html.toStdString();
        EXPECT_EQ(b.Html.contains(u"nested too deeply for the HTML view"_s), c.flattened > 0);
    }
}

// Tables hidden where the walk and the view would part ways over where a tag ends (quotes in an
// end tag or a declaration, a quote not after "name=", the content of an element the view may
// read as markup) are weighed all the same: the view never gets more than the bound.
TEST(BoundHtmlForView, MarkupHiddenFromTheWalkIsBoundedAllTheSame)
{
    const QString tables = repeated(u"<table><tr><td>"_s, 20) + u"core"_s + repeated(u"</td></tr></table>"_s, 20);
    const struct {
        const char *name;
        QString html;
    } cases[] = {
        {"quotes in an end tag", u"</x \">"_s + tables + u"</x \">"_s},
        {"quotes in a declaration", u"<! \">"_s + tables + u"<! \">"_s},
        {"a quote after an empty name", u"<div =\">"_s + tables + u"<i \">"_s},
        {"a quote after a blank", u"<div \">"_s + tables + u"\">"_s},
        {"content of xmp", u"<xmp>"_s + tables + u"</xmp>"_s},
        {"content of textarea", u"<textarea>"_s + tables + u"</textarea>"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTextDocument doc;
        doc.setHtml(BoundHtmlForView(c.html, {}).Html);
        std::function<int(QTextFrame *)> depth = [&](QTextFrame *f) {
            int deepest = 0;
            for (QTextFrame *child : f->childFrames())
                deepest = std::max(deepest, depth(child));
            return deepest + 1;
        };
        EXPECT_LE(depth(doc.rootFrame()), 1 + 6) << BoundHtmlForView(c.html, {}).Html.toStdString();
    }
}

TEST(BoundHtmlForView, NestedTablesCostTwiceAsMuchEachLevelAndImagesMayBeLeftOut)
{
    // Budget 15: tables of depth 1 to 4 cost 1 + 2 + 4 + 8 with no cell; the fifth is flattened,
    // its row a line break and its cell a blank, and its end tags go.
    const QString nested = repeated(u"<table><tr><td>"_s, 6) + u"core"_s + repeated(u"</td></tr></table>"_s, 6);
    const TBoundedHtml tables = BoundHtmlForView(nested, {}, 48, 15 + 0);
    EXPECT_EQ(tables.Html.count(u"<table>"_s), 3) << tables.Html.toStdString();   // the cells cost too
    EXPECT_EQ(tables.Html.count(u"<table>"_s), tables.Html.count(u"</table>"_s));
    EXPECT_TRUE(tables.Html.contains(u"core"_s));
    EXPECT_GT(tables.Flattened, 0);

    // A wide table past the budget: its late cells join the cell before them.
    const QString wide = u"<table><tr>"_s + repeated(u"<td>c</td>"_s, 10) + u"</tr></table>"_s;
    const TBoundedHtml cells = BoundHtmlForView(wide, {}, 48, 5);
    EXPECT_EQ(cells.Html.count(u"<td>"_s), 4);
    EXPECT_EQ(cells.Html.count(u"c</td>"_s), 10);

    const TBoundedHtml images = BoundHtmlForView(
        u"<p>x<img src=\"cid:big\" alt=a><IMG SRC='cid:small'><img src=cid:big></p>"_s,
        [](const QString &src) { return src != u"cid:big"_s; });
    EXPECT_EQ(images.LeftOutImages, 2);
    EXPECT_TRUE(images.Html.endsWith(u"<p>x<IMG SRC='cid:small'></p>"_s)) << images.Html.toStdString();
    EXPECT_TRUE(images.Html.contains(u"2 images are left out."_s));
}

TEST(TImagePixelBudget, EachSourceJudgedOnceUntilTheBudgetIsSpent)
{
    TImagePixelBudget budget(1000);
    EXPECT_TRUE(budget.Admit(u"a"_s, QSize(20, 30)));    // 600
    EXPECT_TRUE(budget.Admit(u"a"_s, QSize(20, 30)));    // the same source costs nothing more
    EXPECT_FALSE(budget.Admit(u"b"_s, QSize(20, 30)));   // 1200 > 1000
    EXPECT_TRUE(budget.Refused(u"b"_s));
    EXPECT_TRUE(budget.Admit(u"c"_s, QSize(20, 20)));    // 1000 fits exactly
    EXPECT_TRUE(budget.Admit(u"d"_s, QSize()));          // unknown size decodes to nothing
    EXPECT_FALSE(budget.Admit(u"b"_s, QSize(1, 1)));     // judged once
    EXPECT_EQ(budget.RefusedCount(), 1);
    EXPECT_EQ(budget.Used(), 1000);
    budget.Reset();
    EXPECT_TRUE(budget.Admit(u"b"_s, QSize(20, 30)));
}
