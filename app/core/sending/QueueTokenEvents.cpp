/*
 * Answers the queue worker's requests for an access token by asking the token client and filling
 * the request, and sends each queue log line either to the debug lines or to the status line.
 */
#include "sending/QueueTokenEvents.h"

using namespace Qt::Literals::StringLiterals;

void QueueGetNewToken(IOAuthTokenSource &client, QueueTokenRequest &request, const TokenStatusFn &status)
{
    // The request is cleared first, so a failed attempt leaves an empty token and a null expiry.
    request.Token.clear();
    request.TokExpireDT = {};
    if (client.GetNewToken(true)) {
        request.Token = client.AccToken();
        request.TokExpireDT = client.AccExpireDT();
        request.TokAccount = client.NewAccEmail();
        status(u"Got New OAuth2 Token OK"_s);
    } else {
        status(u"Failed to get OAuth2 Bearer Token: "_s + client.LastError());
    }
}

void RouteQueueLog(bool diag, const QString &text, const QueueLogRoute &route)
{
    // A diagnostics line with no AddDebug handler is dropped and never falls through to the status
    // line.
    if (diag) {
        if (route.AddDebug)
            route.AddDebug(text);
    } else if (route.StatusLogged) {
        route.StatusLogged(text);
    }
}
