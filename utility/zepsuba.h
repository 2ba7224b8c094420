// zepsuba: the program's only wait, which keeps the application's events flowing meanwhile.
#pragma once

#include <QtGlobal>

// Waits aMs milliseconds (a value of 2^31 or more is due at once) on the calling thread's event
// loop, handling timers, socket events and user commands meanwhile: the caller must expect the
// program's state to change. Always handles the waiting events once; returns early when the
// application or thread is quitting. Nested waits deeper than sysDelayMaxDepth return at once.
void sysDelay(quint32 aMs);

inline constexpr int sysDelayMaxDepth = 8;
