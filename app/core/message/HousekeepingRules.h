// HousekeepingRules: what the main window's one-second timer decides about the image downloads.
// The mailbox's keep-alive, its guard after QUIT and its request watchdog are the session's own
// (MailboxSession::TimerTick), ticked by the same timer.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <array>

inline constexpr int kHttpSlots = 4;           // image downloads running at once
inline constexpr quint32 kHttpStuckSecs = 14;  // a download older than this is stopped

// One image download slot as the timer sees it.
struct DownloadSlotView {
    bool requesting = false;   // state StateRequest
    quint32 startTick = 0;
};

// What the timer looks at. Ticks are tested against the program's tick source (SetTickSource
// replaces it in tests).
struct HousekeepingInput {
    std::array<DownloadSlotView, kHttpSlots> slots{};
};

// What the timer does, in this order.
struct HousekeepingActions {
    QList<int> stopDownloads;       // slot numbers to cancel, abort and free
    QStringList logLines;           // AddDebugTime, in order
};

[[nodiscard]] HousekeepingActions DecideHousekeeping(const HousekeepingInput &in);
