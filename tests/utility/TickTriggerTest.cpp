#include "zepsubs1.h"

#include <gtest/gtest.h>

namespace {

// Drives the tick counter by hand for one test.
class FakeTicks : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetTickSource([this] { return now; });
    }
    void TearDown() override { SetTickSource({}); }

    quint32 now = 1000;
};

} // namespace

TEST_F(FakeTicks, ArithmeticAcrossTheWrap)
{
    EXPECT_EQ(AddTrgMsecs(0xFFFFFF00u, 0x200), 0x100u);
    EXPECT_EQ(AddTrgMsecs(5, 10), 15u);
    EXPECT_EQ(AddTrgMsecs(0xFFFFFFF0u, 0x10), 1u);   // would land on "fire at once"
    EXPECT_EQ(AddTrgMsecs(0xFFFFFFF0u, 0x0F), 1u);   // would land on "never"
    EXPECT_EQ(DiffTicks(0xFFFFFFF0u, 0x10), 0x1Fu);
    EXPECT_EQ(DiffTicks(100, 250), 150u);
    EXPECT_EQ(DiffTicks(TriggerImmediate, 500), 0u);
    EXPECT_EQ(DiffTicks(TriggerDisabled, 500), 0u);

    now = 0;
    EXPECT_EQ(GetTickCountX(), 1u);
    now = 0xFFFFFFFFu;
    EXPECT_EQ(GetTickCountX(), 1u);

    now = 0xFFFFF000u;
    const quint32 start = GetTickCountX();
    now += 7'500;   // wraps
    EXPECT_EQ(ElapsedSecs(start), 7u);
    EXPECT_EQ(GetTrgSecs(5), 0xFFFFF000u + 7'500 + 5'000);
    EXPECT_EQ(GetTrgMSecs(250), 0xFFFFF000u + 7'500 + 250);
    EXPECT_EQ(GetTrgSecs(-1), TriggerImmediate);
    EXPECT_EQ(GetTrgMSecs(-1), TriggerImmediate);
    EXPECT_FALSE(TestTrgTick(GetTrgSecs(30 * 86'400)));   // 30 days stays in the future
}

TEST_F(FakeTicks, TriggersFireOnceReachedAcrossTheWrap)
{
    EXPECT_TRUE(TestTrgTick(TriggerImmediate));
    EXPECT_FALSE(TestTrgTick(TriggerDisabled));
    EXPECT_TRUE(TestTrgTick(GetTrgSecs(-1)));

    const struct { const char *name; quint32 trigger, before, after; } rows[] = {
        {"no wrap", 5'000, 4'999, 5'000},
        {"trigger wrapped past 0", 0x100, 0xFFFFFF80u, 0x100},
        {"both in the upper half", 0x80000100u, 0x800000FFu, 0x80000100u},
        {"crossing the half", 0x80000010u, 0x7FFFFFF0u, 0x80000010u},
        // The counter wraps between two tests of a trigger set just before the top: the trigger
        // still fires, instead of 49.7 days later.
        {"counter wrapped past the trigger", 0xFFFFFFF0u, 0xFFFFFFE0u, 0x10},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        now = r.before;
        EXPECT_FALSE(TestTrgTick(r.trigger));
        now = r.after;
        EXPECT_TRUE(TestTrgTick(r.trigger));
        now = r.after + 60'000;   // and stays fired
        EXPECT_TRUE(TestTrgTick(r.trigger));
    }

    now = 0xFFFFFFFFu - 100;
    const quint32 trg = GetTrgMSecs(1'000);   // lands just past the wrap
    EXPECT_FALSE(TestTrgTick(trg));
    now = 0xFFFFFFFFu - 1;
    EXPECT_FALSE(TestTrgTick(trg));
    now = 899;
    EXPECT_TRUE(TestTrgTick(trg));
}

TEST(Ticks, SystemCounterMovesForward)
{
    const quint32 a = GetTickCountX();
    EXPECT_FALSE(TestTrgTick(GetTrgSecs(60)));
    EXPECT_TRUE(TestTrgTick(a));
    EXPECT_LT(DiffTicks(a, GetTickCountX()), 60'000u);
}
