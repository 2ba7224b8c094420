// zepsubs1: tick triggers over a 32-bit millisecond counter that wraps after about 49.7 days.
#include "zepsubs1.h"

#include <algorithm>
#include <chrono>

namespace {

quint32 systemTicks()
{
    // CLOCK_MONOTONIC counts from boot, like the Windows tick counter.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return quint32(quint64(ms.count()) & 0xFFFFFFFFu);
}

std::function<quint32()> &tickSource()
{
    static std::function<quint32()> source;
    return source;
}

} // namespace

void SetTickSource(std::function<quint32()> source)
{
    tickSource() = std::move(source);
}

quint32 GetTickCountX()
{
    const auto &source = tickSource();
    const quint32 now = source ? source() : systemTicks();
    return (now == TriggerImmediate || now == TriggerDisabled) ? 1 : now;
}

quint32 DiffTicks(quint32 startTick, quint32 endTick)
{
    if (startTick == TriggerImmediate || startTick == TriggerDisabled)
        return 0;
    if (endTick >= startTick)
        return endTick - startTick;
    return MaxLongWord - startTick + endTick;
}

quint32 ElapsedSecs(quint32 startTick)
{
    return DiffTicks(startTick, GetTickCountX()) / TicksPerSecond;
}

quint32 AddTrgMsecs(quint32 tickCount, quint32 milliSecs)
{
    const quint32 trg = tickCount + milliSecs;   // unsigned: wraps modulo 2^32
    // A trigger on a marker would fire at once or never; one tick later is close enough.
    return (trg == TriggerImmediate || trg == TriggerDisabled) ? 1 : trg;
}

quint32 GetTrgMSecs(qint32 milliSecs)
{
    if (milliSecs < 0)
        return TriggerImmediate;
    return AddTrgMsecs(GetTickCountX(), quint32(milliSecs));
}

quint32 GetTrgSecs(qint32 durSecs)
{
    if (durSecs < 0)
        return TriggerImmediate;
    // Past 2^31 - 1 ms a trigger would read as already reached: keep it at the farthest future.
    const quint64 ms = std::min<quint64>(quint64(durSecs) * TicksPerSecond, 0x7FFFFFFFu);
    return AddTrgMsecs(GetTickCountX(), quint32(ms));
}

bool TestTrgTick(quint32 trgTick)
{
    if (trgTick == TriggerDisabled)
        return false;
    if (trgTick == TriggerImmediate)
        return true;
    // The signed distance stays right across a wrap of the counter, so a trigger set just before
    // the wrap still fires just after it rather than 49.7 days later.
    return qint32(GetTickCountX() - trgTick) >= 0;
}
