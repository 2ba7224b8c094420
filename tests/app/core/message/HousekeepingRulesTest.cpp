#include "message/HousekeepingRules.h"
#include "zepsubs1.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Sets the program's tick counter for the life of the object.
struct FakeTicks {
    quint32 now = 1000000;
    FakeTicks() { SetTickSource([this] { return now; }); }
    ~FakeTicks() { SetTickSource({}); }
};

// The keep-alive and the guard after QUIT are the mailbox session's (its scripted-server tests).
TEST(Housekeeping, DownloadsRunningTooLongAreStopped)
{
    FakeTicks ticks;
    HousekeepingInput in;
    in.slots[0] = {true, ticks.now - 14999};   // 14 whole seconds: still waits
    in.slots[1] = {true, ticks.now - 15000};   // 15: stopped
    in.slots[2] = {false, ticks.now - 60000};  // not requesting
    in.slots[3] = {true, 0xFFFFF000u};         // started before the counter wrapped
    ticks.now = 20000;
    in.slots[0].startTick = 20000 - 14999;
    in.slots[1].startTick = 20000 - 15000;
    const HousekeepingActions a = DecideHousekeeping(in);
    EXPECT_EQ(a.stopDownloads, (QList<int>{1, 3}));
    EXPECT_EQ(a.logLines, (QStringList{u"!! Stopping HTTP 1 Image Download"_s, u"!! Stopping HTTP 3 Image Download"_s}));
}

} // namespace
