// MailQuTimings: the mail queue's timings in one place: when a new item is first tried, the minutes
// between attempts and their caps, how often the worker looks and rewrites the index, how long it
// waits for an MX answer and may spend on certificate look-ups, and how long a stop waits. The
// queue, its worker and the main window read them here.
#pragma once

#include <QStringView>

// Seconds from queueing to an item's first attempt: the queue's own default, and what the main
// window sets before it starts the queue.
inline constexpr int QuStartDelaySecs = 3;
inline constexpr int WindowQuStartDelaySecs = 2;

// The minutes between attempts when none are set (a new queue, new preferences), and the minutes
// of an attempt whose entry is unusable or missing.
inline constexpr QStringView DefaultRetryList = u"5,5,10,10,30,30,60,90,300,300,300,300";
inline constexpr int DefaultRetryMins = 5;
// Attempts of DefaultRetryMins each when a retry list holds no usable time.
inline constexpr int DefaultRetryCount = 5;
// The caps of a retry list: the times it may hold, and the minutes of one wait (a longer one
// counts as DefaultRetryMins).
inline constexpr int MaxRetryTimes = 998;
inline constexpr int MaxRetryMins = 1440;

// How long the worker sleeps between looks at the queue (the queue's default).
inline constexpr int QuWorkerPollMs = 500;
// While more items are due the worker rewrites the index at most this often.
inline constexpr int QuIndexSaveMs = 1000;
// The wait for one MX answer, and the MX questions of one look-up.
inline constexpr int MXWaitSecs = 4;
inline constexpr int MXRetryAttempts = 4;
// One limit for the worker's certificate look-ups (OCSP and issuer fetches) of one chain.
inline constexpr int QuUrlRetrievalMs = 10000;

// Stopping the queue from the main window: it waits this long while items are due, then stops
// the worker, which says so in the log when it has not ended after QuStopWorkerWaitMs (and is
// still waited for), and pauses QuStopPauseMs when the worker still ran.
inline constexpr int QuStopSendWaitSecs = 30;
inline constexpr int QuStopWorkerWaitMs = 2000;
inline constexpr int QuStopPauseMs = 2000;
