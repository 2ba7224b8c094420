/*
 * Checks sysDelay, a wait that keeps handling the current thread's events. A zero wait handles
 * pending events once, a longer wait sleeps on the event loop instead of spinning, a quitting
 * thread ends the wait early, and nested waits started from event handlers stay within
 * sysDelayMaxDepth. The tests rely on qApp existing in the main thread.
 */
#include "zepsuba.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <time.h>

namespace {

// Reads CPU time for this thread alone, in milliseconds. A blocking wait shows almost none of it,
// while a busy loop uses about as much as the wall time.
qint64 threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

} // namespace

TEST(SysDelay, ZeroHandlesWaitingEventsOnceAndReturns)
{
    int handled = 0;
    // The call is queued, so it runs only when something handles events.
    QMetaObject::invokeMethod(qApp, [&] { ++handled; }, Qt::QueuedConnection);
    QElapsedTimer clock;
    clock.start();
    sysDelay(0);
    EXPECT_EQ(handled, 1);
    sysDelay(0x80000000u);   // taken as negative: due at once
    EXPECT_LT(clock.elapsed(), 1000);
}

TEST(SysDelay, WaitsOnTheEventLoopWithoutSpinning)
{
    int fired = 0;
    QTimer::singleShot(30, qApp, [&] { ++fired; });
    QElapsedTimer clock;
    clock.start();
    const qint64 cpuBefore = threadCpuMs();
    sysDelay(300);
    const qint64 cpu = threadCpuMs() - cpuBefore;
    EXPECT_GE(clock.elapsed(), 290);
    EXPECT_EQ(fired, 1);   // timers run during the wait
    // A 300 ms wait may use less than 150 ms of CPU.
    EXPECT_LT(cpu, 150) << "the wait kept a core busy";
}

TEST(SysDelay, ReturnsWhenItsThreadIsQuitting)
{
    qint64 waited = -1;
    // The single-shot timer is created inside the worker thread, so quit stops that thread's own
    // wait.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        QTimer::singleShot(50, [] { QThread::currentThread()->quit(); });
        QElapsedTimer clock;
        clock.start();
        sysDelay(20'000);
        waited = clock.elapsed();
        sysDelay(20'000);   // still quitting: one pass and back
        waited = clock.elapsed();
    }));
    worker->start();
    // Waiting at most 10 s keeps a sysDelay that never returns from hanging the whole run.
    ASSERT_TRUE(worker->wait(10'000));
    EXPECT_GE(waited, 0);
    EXPECT_LT(waited, 5'000);
}

TEST(SysDelay, NestedWaitsStayBounded)
{
    // Every handled event posts the next one and waits again from inside the wait.
    int depth = 0;
    int maxDepth = 0;
    int calls = 0;
    // The handler posts its next call and then waits, so that call can run inside the wait; depth
    // counts how deep the nesting goes.
    std::function<void()> handler = [&] {
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        if (++calls < 100)
            QMetaObject::invokeMethod(qApp, handler, Qt::QueuedConnection);
        sysDelay(5);
        --depth;
    };
    QMetaObject::invokeMethod(qApp, handler, Qt::QueuedConnection);
    QElapsedTimer clock;
    clock.start();
    // The main thread keeps waiting until all 100 calls have run, or 10 s have passed.
    while (calls < 100 && clock.elapsed() < 10'000)
        sysDelay(10);
    EXPECT_EQ(calls, 100);
    EXPECT_EQ(depth, 0);
    EXPECT_LE(maxDepth, sysDelayMaxDepth);
}
