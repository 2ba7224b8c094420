#include "session/HousekeepingRules.h"

#include "zepsubs1.h"

using namespace Qt::Literals::StringLiterals;

HousekeepingActions DecideHousekeeping(const HousekeepingInput &in)
{
    HousekeepingActions act;

    // Keep-alive only once the headers are in: while they are read, requests keep the line busy.
    if (in.keepAliveTrg != TriggerDisabled && in.dispState > DStateGetHeaders
        && TestTrgTick(in.keepAliveTrg)) {
        act.disarmKeepAlive = true;
        // A request still running (or its completion still pending) re-arms the keep-alive
        // when it completes; a Noop now would collide with it.
        act.sendNoop = in.connected && in.readyForRequest;
    }

    if (in.closingMBTrg != TriggerDisabled && TestTrgTick(in.closingMBTrg)) {
        act.disarmClosing = true;
        if (in.connected) {
            act.abortAfterQuit = true;
            act.logLines.append(u"Still connected after QUIT, try ABORT"_s);
        }
    }

    for (int i = 0; i < kHttpSlots; ++i) {
        const DownloadSlotView &s = in.slots[std::size_t(i)];
        if (s.requesting && ElapsedSecs(s.startTick) > kHttpStuckSecs) {
            act.stopDownloads.append(i);
            act.logLines.append(u"!! Stopping HTTP "_s + QString::number(i) + u" Image Download"_s);
        }
    }
    return act;
}
