// How much the network clients (OCSP checker, token client, HTTP client) report through
// their progress events, from nothing to whole message bodies.
#pragma once

enum THttpDebugLevel { DebugNone, DebugConn, DebugParams, DebugSsl, DebugHdr, DebugBody, DebugSslLow };

// Kind of a progress line: information for the user, or protocol detail for diagnostics.
enum TNetLogOption { NetLogInfo, NetLogDiag };
