// OcspCacheFile: the revocation answers' cache file of a TOcspHttp kept as one of the program's
// private files, for the POP3 certificate check and the mail queue's alike.
#pragma once

#include <QString>

class TOcspHttp;

// Keeps the checker's answers in `fileName`: read only when its folder is the user's own and
// private (PrivateDirProblem) and only as a regular file (never through a link, never waiting on
// a FIFO), written whole by the atomic save, which replaces a link rather than writing through it
// and refuses a folder that is not private. Otherwise, and with an empty name, the answers are
// kept in memory only.
void KeepOcspCacheInPrivateFile(TOcspHttp &ocsp, const QString &fileName);
