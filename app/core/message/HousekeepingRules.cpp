/*
 * Turns the timer's snapshot of the download slots into a list of slots to stop, with one log line
 * for each stopped slot.
 */
#include "message/HousekeepingRules.h"

#include "zepsubs1.h"

using namespace Qt::Literals::StringLiterals;

HousekeepingActions DecideHousekeeping(const HousekeepingInput &in)
{
    HousekeepingActions act;

    for (int i = 0; i < kHttpSlots; ++i) {
        const DownloadSlotView &s = in.slots[std::size_t(i)];
        // The test is strictly greater, so a download exactly kHttpStuckSecs old survives this
        // tick.
        if (s.requesting && ElapsedSecs(s.startTick) > kHttpStuckSecs) {
            act.stopDownloads.append(i);
            act.logLines.append(u"!! Stopping HTTP "_s + QString::number(i) + u" Image Download"_s);
        }
    }
    return act;
}
