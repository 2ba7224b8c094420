// QueueTokenEvents: the main window's answers to the mail queue's reports: its log lines and
// the access tokens its worker asks for (ZepMailQueueLogEvent, ZepMailQueueOATokenEvent).
#pragma once

#include "security/OAuthTokenEvents.h"

#include <QDateTime>
#include <QString>

#include <functional>

// The worker's token request: the token, its account and its expiry, empty and 0 unless one came.
struct QueueTokenRequest {
    QString Token;
    QString TokAccount;
    QDateTime TokExpireDT;
};

// Asks the token client (interactively) and fills `request`; `status` shows and logs the outcome,
// which never holds the token itself.
void QueueGetNewToken(IOAuthTokenSource &client, QueueTokenRequest &request, const TokenStatusFn &status);

// Routes one queue log line: diagnostics lines (`diag`) go to the debug lines without the time,
// every other line to the status line and the timed log.
struct QueueLogRoute {
    std::function<void(const QString &)> AddDebug;
    std::function<void(const QString &)> StatusLogged;
};
void RouteQueueLog(bool diag, const QString &text, const QueueLogRoute &route);
