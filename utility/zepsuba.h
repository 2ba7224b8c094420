// zepsuba: the program's only wait, which keeps the application's events flowing meanwhile.
#pragma once

#include <QtGlobal>

#include <functional>

// Waits aMs milliseconds (a value of 2^31 or more is due at once) on the calling thread's event
// loop, handling timers, socket events and user commands meanwhile: the caller must expect the
// program's state to change. Always handles the waiting events once; returns early when the
// application or thread is quitting. Nested waits deeper than sysDelayMaxDepth return at once.
void sysDelay(quint32 aMs);
// The same wait, ended early once `stop` says so (asked at least every 100 ms).
void sysDelay(quint32 aMs, const std::function<bool()> &stop);

inline constexpr int sysDelayMaxDepth = 8;
