// MailQuTimings: the mail queue's timings in one place: when a new item is first tried, the minutes
// between attempts, their caps and the attempts' limit, how often the worker looks and rewrites
// the index, when a due time is too far ahead to be true, how long it waits for an MX answer and
// may spend on certificate look-ups, and how long a stop waits (for the worker, and for the
// server's answer to a message sent in full). The queue, its worker and the main window read
// them here.
#pragma once

#include <QStringView>
#include <QtGlobal>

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
// waits this long).
inline constexpr int MaxRetryTimes = 998;
inline constexpr int MaxRetryMins = 1440;

// The AttemptNr of an item finished or given up: no attempt is made at or above it.
inline constexpr int MaxAttempts = 999;

// How long the worker sleeps between looks at the queue (the queue's default).
inline constexpr int QuWorkerPollMs = 500;
// A due time further ahead than this means the clock was put back: the item is tried now.
inline constexpr qint64 QuFarFutureSecs = 2 * 86400;
// While more items are due the worker rewrites the index at most this often.
inline constexpr int QuIndexSaveMs = 1000;
// The wait for one MX answer, and the MX questions of one look-up.
inline constexpr int MXWaitSecs = 4;
inline constexpr int MXRetryAttempts = 4;
// One limit for the worker's certificate look-ups (OCSP and issuer fetches) of one chain.
inline constexpr int QuUrlRetrievalMs = 10000;

// Stopping the queue from the main window: it waits this long while items are due, then stops
// the worker and joins it, saying so in the log when it has not ended after QuStopWorkerWaitMs.
inline constexpr int QuStopSendWaitSecs = 30;
inline constexpr int QuStopWorkerWaitMs = 2000;
// How long a stop lets the server answer a message already sent in full (cutting the call then
// would send it again after the next start).
inline constexpr int QuFinishReplyMs = 30000;
