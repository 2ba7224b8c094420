// HousekeepingRules: the decisions of the main window's one-second timer.
#pragma once

#include "DispState.h"

#include <QString>
#include <QStringList>

#include <array>

inline constexpr int kHttpSlots = 4;           // image downloads running at once
inline constexpr quint32 kHttpStuckSecs = 14;  // a download older than this is stopped
inline constexpr int kKeepAliveSecs = 60;      // a Noop after this long without a request
inline constexpr int kQuitGuardSecs = 5;       // abort a connection still open after Quit

// One image download slot as the timer sees it.
struct DownloadSlotView {
    bool requesting = false;   // state StateRequest
    quint32 startTick = 0;
};

// What the timer looks at. Ticks and triggers are tested against the program's tick source
// (SetTickSource replaces it in tests).
struct HousekeepingInput {
    TDispState dispState = DStateNone;
    quint32 keepAliveTrg = 0;
    quint32 closingMBTrg = 0;
    bool connected = false;
    // The client is ready for a request: no request runs and no completion is still on its way
    // to OnRequestDone.
    bool readyForRequest = false;
    std::array<DownloadSlotView, kHttpSlots> slots{};
};

// What the timer does, in this order.
struct HousekeepingActions {
    bool disarmKeepAlive = false;   // KeepAliveTrg := TriggerDisabled
    bool sendNoop = false;
    bool disarmClosing = false;     // ClosingMBTrg := TriggerDisabled
    bool abortAfterQuit = false;
    QList<int> stopDownloads;       // slot numbers to cancel, abort and free
    QStringList logLines;           // AddDebugTime, in order
};

[[nodiscard]] HousekeepingActions DecideHousekeeping(const HousekeepingInput &in);
