#include "headerlist/ColumnLayout.h"
#include "headerlist/HeaderSort.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>

using namespace Qt::Literals::StringLiterals;

namespace {

// Items in array order; message numbers count down from the size, as in a mailbox.
struct Mailbox {
    std::vector<TMailItem> items;

    TMailItem &add(const std::function<void(TMailItem &)> &fill)
    {
        items.emplace_back();
        fill(items.back());
        return items.back();
    }
    std::vector<int> sorted(int kind, bool reverse, std::vector<int> order = {}) const
    {
        if (order.empty())
            for (int k = 0; k < int(items.size()); ++k)
                order.push_back(k);
        SortItemList(items, order, kind, reverse);
        std::vector<int> numbers;
        for (const int idx : order)
            numbers.push_back(items[size_t(idx)].HdMessNr);
        return numbers;
    }
};

struct SortCase {
    const char *name;
    int kind;
    std::vector<int> ascending;    // message numbers in display order
    std::vector<int> descending;
};

// Five messages chosen so every key class has ties, case pairs and non-ASCII letters.
Mailbox sampleBox()
{
    Mailbox box;
    box.add([](TMailItem &m) {
        m.HdMessNr = 5; m.HdrFrom = u"Éva"_s; m.HdrDT = 45000.5; m.HdrSize = 900;
        m.HdrXFrom = u"x@b.example"_s; m.BodyFName = u"SPAM"_s; m.MState = MStateRead;
        m.DeleteFlag = true; m.Sequential = 7;
    });
    box.add([](TMailItem &m) {
        m.HdMessNr = 4; m.HdrFrom = u"éva"_s; m.HdrDT = 45000.5; m.HdrSize = 100;
        m.HdrXFrom = u"y@a.example"_s; m.BodyFName = u"spam"_s; m.MState = MStateNone;
        m.Sequential = 3;
    });
    box.add([](TMailItem &m) {
        m.HdMessNr = 3; m.HdrFrom = u"ann"_s; m.HdrDT = 44000; m.HdrSize = 100;
        m.HdrXFrom = u"a@c.example"_s; m.BodyFName = u"SPAM"_s; m.MState = MStateRead;
        m.Sequential = 9;
    });
    box.add([](TMailItem &m) {
        m.HdMessNr = 2; m.HdrFrom = u"Bob"_s; m.HdrDT = 46000; m.HdrSize = 5000;
        m.HdrXFrom = u"z@a.example"_s; m.BodyFName = QString(); m.MState = MStateDeleted;
        m.DeleteFlag = true; m.Sequential = 1;
    });
    box.add([](TMailItem &m) {
        m.HdMessNr = 1; m.HdrFrom = u"Ann"_s; m.HdrDT = 0; m.HdrSize = 100;
        m.HdrXFrom = u"b@c.example"_s; m.BodyFName = u"spam"_s; m.MState = MStateRead;
        m.Sequential = 5;
    });
    return box;
}

TEST(HeaderListSort, EachKeyClassAscendingAndDescending)
{
    const Mailbox box = sampleBox();
    const SortCase cases[] = {
        {"item number", KindItem, {1, 2, 3, 4, 5}, {5, 4, 3, 2, 1}},
        // equal dates keep their previous order in both directions
        {"date ties", KindDate, {1, 3, 5, 4, 2}, {2, 5, 4, 3, 1}},
        {"size ties", KindSize, {4, 3, 1, 5, 2}, {2, 5, 4, 3, 1}},
        {"seqnr", KindSeqnr, {2, 4, 1, 5, 3}, {3, 5, 1, 4, 2}},
        // only ASCII letters fold: "ann"/"Ann" tie on the text and part by number, while "É"
        // (U+00C9) and "é" (U+00E9) stay apart
        {"from, ASCII folding", KindFrom, {1, 3, 2, 5, 4}, {4, 5, 2, 3, 1}},
        // reversed addresses group by domain: a.example, then b, then c
        {"x-From by domain", KindXFrom, {4, 2, 5, 3, 1}, {1, 3, 5, 2, 4}},
        // the tick, then the number as six digits
        {"del tick", KindDel, {1, 3, 4, 2, 5}, {5, 2, 4, 3, 1}},
        {"state", KindState, {4, 1, 3, 5, 2}, {2, 5, 3, 1, 4}},
        // the field alone: "SPAM" and "spam" are equal and keep their order
        {"file name ties", KindFileName, {2, 5, 4, 3, 1}, {5, 4, 3, 1, 2}},
        {"charset: no key", KindCharset, {5, 4, 3, 2, 1}, {5, 4, 3, 2, 1}},
        {"code page: no key", KindCodePage, {5, 4, 3, 2, 1}, {5, 4, 3, 2, 1}},
    };
    for (const SortCase &c : cases) {
        EXPECT_EQ(box.sorted(c.kind, false), c.ascending) << c.name;
        EXPECT_EQ(box.sorted(c.kind, true), c.descending) << c.name;
        // the one-pair comparison agrees with the sort, its sign changed in reverse
        const auto &a = box.items[size_t(5 - c.ascending.front())];
        const auto &z = box.items[size_t(5 - c.ascending.back())];
        if (c.ascending != c.descending) {
            EXPECT_LE(CompareItems(a, z, c.kind, false), 0) << c.name;
            EXPECT_GE(CompareItems(a, z, c.kind, true), 0) << c.name;
        } else {
            EXPECT_EQ(CompareItems(a, z, c.kind, false), 0) << c.name;
        }
    }
}

TEST(HeaderListSort, TieBreakUsesFirstSixDigitsOfTheNumber)
{
    EXPECT_EQ(SixDigits(1234567), u"123456"_s);
    EXPECT_EQ(SixDigits(42), u"000042"_s);
    Mailbox box;
    box.add([](TMailItem &m) { m.HdMessNr = 1234567; m.HdrFrom = u"same"_s; });
    box.add([](TMailItem &m) { m.HdMessNr = 200000; m.HdrFrom = u"same"_s; });
    // "123456" sorts before "200000" although the number is larger
    EXPECT_EQ(box.sorted(KindFrom, false), (std::vector<int>{1234567, 200000}));
}

TEST(HeaderListSort, NanDateSortsAsNoDateAndBadIndexesDoNotCrash)
{
    Mailbox box;
    box.add([](TMailItem &m) { m.HdMessNr = 3; m.HdrDT = 5; });
    box.add([](TMailItem &m) { m.HdMessNr = 2; m.HdrDT = std::nan(""); });
    box.add([](TMailItem &m) { m.HdMessNr = 1; m.HdrDT = -1; });
    EXPECT_EQ(box.sorted(KindDate, false), (std::vector<int>{1, 2, 3}));
    std::vector<int> order{2, 99, -4, 0};
    SortItemList(box.items, order, KindItem, false);
    EXPECT_EQ(order.size(), 4u);
}

// The sort with keys computed once must order exactly as the pair comparison does, also for
// numbers of more than six digits and for negative numbers, whose padded text holds a "-".
TEST(HeaderListSort, PrecomputedKeysAgreeWithPairComparison)
{
    Mailbox box;
    const QString names[] = {u"ann"_s,         u"Ann"_s,         u"éva"_s,
                             u"b@x.example"_s, u"a@y.example"_s, u""_s};
    for (int k = 0; k < 60; ++k) {
        box.add([&](TMailItem &m) {
            m.HdMessNr = k % 10 == 0 ? -k : (k % 7 == 0 ? 1'000'000 + k * 98765 : 60 - k);
            m.HdrFrom = names[k % 6];
            m.HdrXTo = names[(k + 3) % 6];
            m.HdrSubject = names[(k * 5) % 6] + QString::number(k % 3);
            m.HdrDT = double(k % 4);
            m.MState = TMailState(k % MStateCount);
            m.DeleteFlag = k % 3 == 0;
            m.BodyFName = names[k % 4];
        });
    }
    for (int kind = KindDel; kind <= KindCodePage; ++kind) {
        for (const bool reverse : {false, true}) {
            std::vector<int> expected;
            for (int k = 0; k < int(box.items.size()); ++k)
                expected.push_back(k);
            std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
                return CompareItems(box.items[size_t(a)], box.items[size_t(b)], kind, reverse) < 0;
            });
            std::vector<int> numbers;
            for (const int idx : expected)
                numbers.push_back(box.items[size_t(idx)].HdMessNr);
            EXPECT_EQ(box.sorted(kind, reverse), numbers) << kind << (reverse ? " reverse" : "");
        }
    }
}

// Kept keys sort as keys built afresh, through a run of clicks with rows changing in between
// (a text assigned, edited in place, set back to its old value, a message number moved), and
// only the changed rows get new keys.
TEST(HeaderListSort, KeptKeysFollowChangedRows)
{
    Mailbox box;
    const QString names[] = {u"ann"_s, u"Ann"_s, u"éva"_s, u"b@x.example"_s, u"a@y.example"_s, u""_s};
    for (int k = 0; k < 300; ++k) {
        box.add([&](TMailItem &m) {
            m.HdMessNr = 300 - k;
            m.HdrFrom = names[k % 6];
            m.HdrXFrom = names[(k + 2) % 6];
            m.HdrSubject = names[(k * 5) % 6] + QString::number(k % 7);
            m.BodyFName = names[k % 4];
        });
    }
    SortKeyCache cache;
    std::vector<int> order(box.items.size()), fresh;
    std::iota(order.begin(), order.end(), 0);
    const auto click = [&](int kind, bool reverse) {
        SCOPED_TRACE(kind);
        fresh = order;
        SortItemList(box.items, fresh, kind, reverse);
        cache.Sort(box.items, order, kind, reverse);
        EXPECT_EQ(order, fresh);
    };
    const struct {
        const char *name;
        std::function<void(std::vector<TMailItem> &)> change;
        qint64 keysBuilt;   // by the next click on the same column
    } steps[] = {
        {"nothing changed", [](auto &) {}, 0},
        {"subject assigned", [](auto &items) { items[7].HdrSubject = u"Zed"_s; }, 1},
        {"subject edited in place", [](auto &items) { items[9].HdrSubject[0] = u'a'; }, 1},
        {"text set to an equal copy",
         [](auto &items) {
             const QString &old = items[11].HdrSubject;
             items[11].HdrSubject = QString(old.constData(), old.size());
         },
         0},
        {"message number moved", [](auto &items) { std::swap(items[3].HdMessNr, items[4].HdMessNr); }, 2},
        {"many rows changed", [](auto &items) { for (auto &m : items) m.HdrSubject += u'!'; }, 300},
    };
    for (const int kind : {KindSubject, KindFileName}) {
        click(kind, false);
        for (const auto &step : steps) {
            SCOPED_TRACE(step.name);
            step.change(box.items);
            const qint64 before = cache.KeysBuilt();
            click(kind, true);
            click(kind, false);
            if (kind == KindSubject) {
                EXPECT_EQ(cache.KeysBuilt() - before, step.keysBuilt);
            }
        }
    }
    const qint64 before = cache.KeysBuilt();
    click(KindXFrom, false);   // another column: its own keys
    EXPECT_EQ(cache.KeysBuilt() - before, 300);
    click(KindDate, false);    // a number column sorts without text keys
    click(KindXFrom, true);
    EXPECT_EQ(cache.KeysBuilt() - before, 300);
}

TEST(HeaderListSort, EachColumnHasItsOwnToggle)
{
    SortState s;
    ASSERT_TRUE(s.Click(1));   // "Item"
    EXPECT_FALSE(s.RevSort);
    EXPECT_EQ(s.ColumnToSort, 0);
    ASSERT_TRUE(s.Click(1));
    EXPECT_TRUE(s.RevSort);
    ASSERT_TRUE(s.Click(2));   // first header column: ascending, never sorted before
    EXPECT_FALSE(s.RevSort);
    ASSERT_TRUE(s.Click(0));   // "Del?"
    EXPECT_EQ(s.ColumnToSort, -1);
    EXPECT_FALSE(s.Click(20));
    EXPECT_FALSE(s.Click(-1));
    s.Clear();
    ASSERT_TRUE(s.Click(1));
    EXPECT_FALSE(s.RevSort);
}

} // namespace
