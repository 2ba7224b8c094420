// The command gate: what each kind of command gets while nothing runs, while a command or nested
// wait runs, and once Exit began; deferred commands run once, after the waits returned.
#include "window/CommandGate.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace {

// A gate whose posted work is collected and run by the test.
struct PostedGate {
    PostedGate()
    {
        gate.Post = [this](std::function<void()> fn) { posted.push_back(std::move(fn)); };
        gate.OnBusyChanged = [this](bool busy) { busyCalls.push_back(busy); };
    }
    void runPosted()
    {
        auto now = std::move(posted);
        posted.clear();
        for (auto &fn : now)
            fn();
    }
    CommandGate gate;
    std::vector<std::function<void()>> posted;
    std::vector<bool> busyCalls;
};

enum class Phase { Idle, Busy, Exiting };

} // namespace

TEST(CommandGate, VerdictsByKindAndPhase)
{
    struct Case {
        Phase phase;
        TCmdKind kind;
        TGateVerdict verdict;
        bool cancelled;   // the running waits were told to end
    };
    const Case cases[] = {
        {Phase::Idle, TCmdKind::Work, TGateVerdict::Run, false},
        {Phase::Idle, TCmdKind::Close, TGateVerdict::Run, false},
        {Phase::Idle, TCmdKind::Exit, TGateVerdict::Run, false},
        {Phase::Busy, TCmdKind::Work, TGateVerdict::Refused, false},
        {Phase::Busy, TCmdKind::Stop, TGateVerdict::Run, true},
        {Phase::Busy, TCmdKind::Close, TGateVerdict::Deferred, true},
        {Phase::Busy, TCmdKind::Exit, TGateVerdict::Deferred, true},
        {Phase::Exiting, TCmdKind::Work, TGateVerdict::Refused, true},
        {Phase::Exiting, TCmdKind::Stop, TGateVerdict::Refused, true},
        {Phase::Exiting, TCmdKind::Close, TGateVerdict::Refused, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.phase) * 10 + int(c.kind));
        PostedGate g;
        int hookCalls = 0;
        std::optional<CommandGate::Scope> scope;
        if (c.phase == Phase::Busy)
            scope.emplace(g.gate, [&] { ++hookCalls; });
        if (c.phase == Phase::Exiting)
            g.gate.BeginExit();
        EXPECT_EQ(g.gate.Admit(c.kind, [] {}), c.verdict);
        EXPECT_EQ(g.gate.Cancelled(), c.cancelled);
        if (c.phase == Phase::Busy) {
            EXPECT_EQ(hookCalls, c.cancelled ? 1 : 0);
        }
    }
}

TEST(CommandGate, DeferredCloseRunsOnceAfterTheOuterWaitAndExitOutranksIt)
{
    PostedGate g;
    std::vector<const char *> ran;
    {
        const CommandGate::Scope outer(g.gate);
        {
            const CommandGate::Scope inner(g.gate);   // a wait inside the command
            EXPECT_EQ(g.gate.Admit(TCmdKind::Close, [&] { ran.push_back("close"); }), TGateVerdict::Deferred);
            EXPECT_EQ(g.gate.Admit(TCmdKind::Close, [&] { ran.push_back("close again"); }), TGateVerdict::Deferred);
        }
        EXPECT_TRUE(g.posted.empty()) << "nothing runs while the command is still under way";
        EXPECT_TRUE(g.gate.Cancelled());
    }
    EXPECT_FALSE(g.gate.Cancelled()) << "the cancel ends with the waits";
    ASSERT_EQ(g.posted.size(), 1u);
    g.runPosted();
    EXPECT_EQ(ran, std::vector<const char *>{"close"});
    EXPECT_EQ(g.busyCalls, (std::vector<bool>{true, false}));

    {
        const CommandGate::Scope wait(g.gate);
        (void)g.gate.Admit(TCmdKind::Close, [&] { ran.push_back("close 2"); });
        (void)g.gate.Admit(TCmdKind::Exit, [&] { ran.push_back("exit"); });
        EXPECT_TRUE(g.gate.Exiting());
        EXPECT_EQ(g.gate.Admit(TCmdKind::Work), TGateVerdict::Refused);
    }
    // Posted, but a new wait began before it ran: it waits for that one too.
    {
        const CommandGate::Scope again(g.gate);
        g.runPosted();
        EXPECT_EQ(ran.size(), 1u);
    }
    g.runPosted();
    EXPECT_EQ(ran, (std::vector<const char *>{"close", "exit"}));
}
